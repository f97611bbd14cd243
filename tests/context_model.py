"""The model-based test of the graphics-context rule on real raylib.

A seed gives a random sequence of the steps that change raylib's context
state (InitWindow and CloseWindow through ctypes, on this module's copy of
raylib and on a second copy; this module's and raylib's own rlgl_init,
rlgl_close and rlLoadExtensions; an EGL context of the test's own),
interleaved with this module's context-checked calls. The model follows
raylib's state exactly, since it sees every step, and says from raylib's
code whether each call is safe there. Then:

- the sequence runs through the module: a call the model calls unsafe must
  be refused, a safe one must pass, except where raylib's state cannot tell
  the module (the limits below, counted);
- the same sequence runs with raylib called directly, the calls the module
  refused left out: each passed call must give the module's result;
- each unsafe call (up to a bound) runs directly after the same steps: raylib
  must crash, report (under the AddressSanitizer runtime), or write into its
  freed batch.

Every child runs under the AddressSanitizer runtime, so that raylib's frees
and copies are checked where its code is reached.
"""

import functools
import json
import os
import random
import re
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

from harness import run

NO_CONTEXT = "No graphics context: open a window (or call rlgl_init) first"
CLOSED = "rlgl is already closed"
ELSEWHERE = ("No graphics context: the window is open in another copy of raylib ({other}), not in "
             "the one this module calls ({ours})")

# What raylib's state cannot tell the module, by the model's name for it.
LIMITS = {
    "unseen rlglInit": "raylib's own rlglInit after this module's rlgl_close: calls stay refused",
    "blend mode unknown": "begin_blend_mode of the mode already current after the first rlglInit",
    "double close ahead": "CloseWindow while this module's rlgl_close stands (left out: it frees "
                          "rlgl's batch twice)",
    "own context set up by other code": "an own context after a closed window whose GL or rlgl "
                                        "other code set up: calls stay refused",
    "stale GL that works again": "a GL call refused after a closed window, before GL is loaded "
                                 "again, that raylib's stale pointers ran because the GL library "
                                 "was loaded again at its old address",
}

KINDS = ("windows", "own context", "own context after a window")

# The module's context-checked calls: (module code, direct code, what raylib
# needs there). Direct code sees `L` (this module's copy of raylib, through
# ctypes) and the record types of the child.
CALLS = {
    "draw_triangle": ("rl.draw_triangle((0, 0), (0, 10), (10, 0), (255, 0, 0, 255))",
                      "L.DrawTriangle(V(0, 0), V(0, 10), V(10, 0), RED)", "batch"),
    "draw_circle_lines": ("rl.draw_circle_lines(5, 5, 3.0, (255, 0, 0, 255))",
                          "L.DrawCircleLines(5, 5, ctypes.c_float(3.0), RED)", "batch"),
    "strip_of_three": ("rl.draw_triangle_strip([(0, 0), (0, 9), (9, 0)], 3, (1, 2, 3, 4))",
                       "L.DrawTriangleStrip(POINTS, 3, RED)", "batch"),
    "strip_of_two": ("rl.draw_triangle_strip([(0, 0), (0, 9)], 2, (1, 2, 3, 4))",
                     "L.DrawTriangleStrip(POINTS, 2, RED)", "nothing"),
    "blend_additive": ("rl.begin_blend_mode(1)", "L.BeginBlendMode(1)", "blend 1"),
    "blend_alpha": ("rl.begin_blend_mode(0)", "L.BeginBlendMode(0)", "blend 0"),
    "end_blend_mode": ("rl.end_blend_mode()", "L.EndBlendMode()", "blend 0"),
    "flush": ("rl.rl_draw_render_batch_active()", "L.rlDrawRenderBatchActive()", "batch"),
    "set_texture": ("rl.rl_set_texture(0)", "L.rlSetTexture(0)", "batch"),
    "rotate": ("rl.rl_rotatef(90, 0, 0, 1)",
               "L.rlRotatef(*map(ctypes.c_float, (90, 0, 0, 1)))", "matrices"),
    "upload": ("rl.rl_load_texture(bytes(64), 4, 4, 7, 1)",
               "L.rlLoadTexture(bytes(64), 4, 4, 7, 1)", "gl"),
    "unload": ("rl.rl_unload_texture(0)", "L.rlUnloadTexture(0)", "gl"),
    "framebuffer": ("rl.rl_disable_framebuffer()", "L.rlDisableFramebuffer()", "gl"),
    "texture_file": ("rl.load_texture(PNG)", "L.LoadTexture(PNG.encode())", "gl"),
    "missing_texture": ("rl.load_texture('/missing.png')", "L.LoadTexture(b'/missing.png')",
                        "nothing"),
    "font_file": ("rl.load_font(FONT)", "L.LoadFont(FONT.encode())", "font atlas"),
    "missing_font": ("rl.load_font('/missing.ttf')", "L.LoadFont(b'/missing.ttf')", "nothing"),
    "screen": ("rl.load_image_from_screen()", "L.LoadImageFromScreen()", "window"),
    "rlgl_init": ("rl.rlgl_init(64, 64)", "L.rlglInit(64, 64)", "gl"),
    "rlgl_close": ("rl.rlgl_close()", "L.rlglClose()", "rlgl close"),
    "load_extensions": ("rl.rl_load_extensions(EGL.loader)",
                        "L.rlLoadExtensions(ctypes.c_void_p(EGL.loader))", "own context"),
}

# The steps that change the state, made through ctypes alike in both runs.
STEPS = {
    "InitWindow": "open_window(L)",
    "CloseWindow": "L.CloseWindow()",
    "InitWindow on the copy": "open_window(COPY)",
    "CloseWindow on the copy": "COPY.CloseWindow()",
    "raylib's rlglInit": "L.rlglInit(64, 64)",
    "raylib's rlLoadExtensions": "L.rlLoadExtensions(ctypes.c_void_p(EGL.loader))",
    "EGL context": "EGL = Context(64, 64)",
}


@dataclass
class Library:
    """raylib's context state in one copy, as its code keeps it."""
    window: bool = False
    ever_window: bool = False   # isGpuReady, and the default font's arrays
    initialised: bool = False   # rlglInit ran once: the matrix pointer and default texture id
    batch: str = "none"         # none, live or freed
    gl: bool = False            # GL pointers that lead into a loaded library, a context current
    blend: int = 0
    closed_by_module: bool = False   # this module's rlgl_close, with no rlgl_init of it since
    # After a closed window, on an own context: whether this module loaded GL
    # and made rlgl's batch there.
    gl_by_module: bool = False
    batch_by_module: bool = False


@dataclass
class Model:
    kind: str                   # "windows" or "own context"
    ours: Library = field(default_factory=Library)
    copy: Library = field(default_factory=Library)
    egl: bool = False

    def safe(self, need, library=None):
        lib = library or self.ours
        if need == "nothing":
            return True
        if need == "batch":
            return lib.batch == "live"
        if need.startswith("blend"):
            return lib.blend == int(need[-1]) or lib.batch == "live"
        if need == "matrices":
            return lib.initialised
        if need == "gl":
            return lib.gl
        if need == "font atlas":
            return lib.gl or not lib.ever_window
        if need == "window":
            # GLFW asserts on the null handle before a first window.
            return lib.window or (lib.ever_window and lib.gl)
        if need == "rlgl close":
            return lib.batch == "live" or (lib.batch == "none" and lib.gl)
        if need == "own context":
            return self.egl
        raise ValueError(need)

    def limit(self, name, need):
        """The limit a refusal of a safe call meets, or None."""
        lib = self.ours
        if lib.ever_window and not lib.window and self.egl and (
                not lib.gl_by_module or (need in ("batch", "rlgl close") or need.startswith(
                    "blend")) and not lib.batch_by_module):
            return "own context set up by other code"
        if need.startswith("blend") and lib.initialised and lib.batch != "live":
            return "blend mode unknown"
        if lib.batch == "live" and lib.closed_by_module:
            return "unseen rlglInit"
        return None

    def refusal(self, name):
        """The message of a refusal of the unsafe call `name`."""
        if name == "rlgl_close" and (self.ours.window or self.ours.initialised):
            return CLOSED
        if self.copy.window and not self.ours.window:
            return "elsewhere"
        return NO_CONTEXT

    def passed(self, name):
        """What the call the module passed does to raylib's state."""
        lib, need = self.ours, CALLS[name][2]
        if name == "rlgl_init":
            lib.initialised, lib.batch, lib.closed_by_module = True, "live", False
            lib.batch_by_module = True
        elif name == "rlgl_close":
            if lib.batch == "live":
                lib.batch, lib.closed_by_module = "freed", True
            lib.batch_by_module = False
        elif name == "load_extensions":
            lib.gl = lib.gl_by_module = True
        elif need.startswith("blend") and lib.batch == "live":
            lib.blend = int(need[-1])

    def possible_steps(self):
        lib, copy = self.ours, self.copy
        steps = []
        if self.kind == "windows":
            if not lib.window and not copy.window:
                steps += ["InitWindow", "InitWindow on the copy"]
            if lib.window:
                steps.append("CloseWindow")
            if copy.window:
                steps.append("CloseWindow on the copy")
        elif self.kind == "own context" or self.egl:
            steps.append("raylib's rlLoadExtensions")
        else:
            if lib.window:
                steps.append("CloseWindow")
            else:
                steps.append("InitWindow")
                if lib.ever_window:
                    steps.append("EGL context")
        if lib.gl:
            steps.append("raylib's rlglInit")
        return steps

    def step(self, name):
        """Makes the state step `name`; returns the limit it met, if any."""
        lib = self.copy if "copy" in name else self.ours
        if name.startswith("InitWindow"):
            lib.window = lib.ever_window = lib.initialised = lib.gl = True
            lib.batch, lib.closed_by_module = "live", False
        elif name.startswith("CloseWindow"):
            if lib.batch != "live":
                return "double close ahead"
            lib.window, lib.batch, lib.gl = False, "freed", False
            lib.gl_by_module = lib.batch_by_module = False
        elif name == "raylib's rlglInit":
            lib.initialised, lib.batch = True, "live"
        elif name == "raylib's rlLoadExtensions":
            lib.gl = True
        elif name == "EGL context":
            self.egl = True
        return None


def writes_batch(need):
    return need in ("batch", "rlgl close") or need.startswith("blend")


def generate(seed, length=24):
    """The sequence of seed `seed`: its kind, [("step" or "call", name)], and
    how often it left out a CloseWindow that would close rlgl twice. The
    steps follow the state the module's rule leads to (a call raylib's state
    cannot tell is refused), so that every step is one raylib survives."""
    rng = random.Random(seed)
    kind = KINDS[seed % len(KINDS)]
    model = Model(kind, egl=kind == "own context")
    sequence, left_out = [], 0
    while len(sequence) < length:
        calls = [name for name in CALLS if name != "load_extensions" or model.egl]
        steps = model.possible_steps()
        if steps and rng.random() < 0.3:
            name = rng.choice(steps)
            if model.step(name) is None:
                sequence.append(("step", name))
            else:
                left_out += 1
        else:
            name = rng.choice(calls)
            sequence.append(("call", name))
            need = CALLS[name][2]
            if model.safe(need) and not model.limit(name, need):
                model.passed(name)
    return kind, sequence, left_out


# ---- the children ---------------------------------------------------------

CHILD = r"""
import ctypes, json, os, sys
from window import RaylibColor as Color
KIND, SEQUENCE, MODE, SKIP, VERIFY = CONFIG
PNG, FONT = os.environ["CONTEXT_PNG"], os.environ["CONTEXT_FONT"]

class V(ctypes.Structure):
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float)]
class Texture(ctypes.Structure):
    _fields_ = [("id", ctypes.c_uint), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("mipmaps", ctypes.c_int), ("format", ctypes.c_int)]
class Image(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("mipmaps", ctypes.c_int), ("format", ctypes.c_int)]
class Font(ctypes.Structure):
    _fields_ = [("baseSize", ctypes.c_int), ("glyphCount", ctypes.c_int),
                ("glyphPadding", ctypes.c_int), ("texture", Texture),
                ("recs", ctypes.c_void_p), ("glyphs", ctypes.c_void_p)]
RED = Color(255, 0, 0, 255)
POINTS = (V * 3)(V(0, 0), V(0, 9), V(9, 0))

def library(path):
    lib = ctypes.CDLL(path)
    lib.InitWindow.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_char_p]
    lib.rlLoadTexture.restype = ctypes.c_uint
    lib.LoadTexture.restype = Texture
    lib.LoadFont.restype = Font
    lib.LoadImageFromScreen.restype = Image
    for name in ("DrawTriangle", "DrawCircleLines", "DrawTriangleStrip", "BeginBlendMode",
                 "EndBlendMode", "rlDrawRenderBatchActive", "rlSetTexture", "rlRotatef",
                 "rlUnloadTexture", "rlDisableFramebuffer", "rlglInit", "rlglClose",
                 "rlLoadExtensions", "CloseWindow"):
        getattr(lib, name).restype = None
    lib.SetTraceLogLevel(5)
    return lib

def open_window(lib):
    lib.SetConfigFlags(0x80)
    lib.InitWindow(64, 64, b"context model")
    assert lib.IsWindowReady()

L = library(BACKEND)
COPY = library(os.environ["CONTEXT_COPY"]) if KIND == "windows" else None
from egl_context import Context
if KIND == "own context":
    EGL = Context(64, 64)

def plain(result):
    kind = type(result).__name__
    if kind == "Font":
        return ["font", result.glyphCount, result.texture.id]
    if kind in ("Image", "Texture"):
        return [kind, result.width, result.height, result.format] + (
            [result.id] if kind == "Texture" else [])
    return result

def batch_freed():
    # rlgl's default batch (rlgl.h's static RLGL): its draw calls array at
    # offset 24, freed by rlglClose, poisoned by the sanitizer's runtime.
    rlgl = ctypes.cast(L.IsWindowReady, ctypes.c_void_p).value + RLGL_FROM_IS_WINDOW_READY
    draws = ctypes.c_void_p.from_address(rlgl + 24).value
    runtime = ctypes.CDLL(None)
    return bool(draws) and bool(runtime.__asan_address_is_poisoned(ctypes.c_void_p(draws)))

for index, (what, name) in enumerate(SEQUENCE):
    if index in SKIP:
        continue
    if what == "step":
        exec(STEPS[name])
        continue
    module_code, direct_code, _ = CALLS[name]
    if MODE == "module":
        try:
            outcome = ["passed", plain(eval(module_code))]
        except Exception as error:
            outcome = ["refused", type(error).__name__, str(error)]
    else:
        outcome = ["passed", plain(eval(direct_code))]
        if index == VERIFY:
            outcome.append(batch_freed())
    print(json.dumps([index, outcome]), flush=True)
    if index == VERIFY:
        break
"""


@functools.cache
def asan_runtime():
    """The runtime to preload, with the C++ library whose exceptions it
    intercepts (the module throws its refusals)."""
    return " ".join(subprocess.run(["gcc", f"-print-file-name={name}"], capture_output=True,
                                   text=True, check=True).stdout.strip()
                    for name in ("libasan.so", "libstdc++.so"))


@functools.cache
def rlgl_offset(backend):
    """RLGL's address less IsWindowReady's in the library, from its symbol
    table, or None where the library is stripped."""
    nm = shutil.which("nm")
    if not nm:
        return None
    table = subprocess.run([nm, backend], capture_output=True, text=True).stdout
    found = {name: int(address, 16) for address, name in
             re.findall(r"^([0-9a-f]+) [bBtT] (RLGL|IsWindowReady)$", table, re.MULTILINE)}
    if len(found) < 2:
        return None
    return found["RLGL"] - found["IsWindowReady"]


def child(backend, env, kind, sequence, mode, skip=(), verify=None):
    """Runs the sequence in a child; returns {index: outcome} and the
    failure report of a child that died, or None."""
    config = [kind, sequence, mode, sorted(skip), verify]
    code = (f"CONFIG = {config!r}\nCALLS = {CALLS!r}\nSTEPS = {STEPS!r}\n"
            f"RLGL_FROM_IS_WINDOW_READY = {rlgl_offset(backend) or 0}\n" + CHILD)
    child_env = dict(env, LD_PRELOAD=asan_runtime(), ASAN_OPTIONS="detect_leaks=0")
    try:
        out, report = run(code, backend=backend, env=child_env, installed=mode == "module",
                          timeout=300), None
    except AssertionError as failure:
        report = str(failure)
        out = report.split("--- stdout ---\n", 1)[1].split("\n--- stderr ---", 1)[0]
    outcomes = {}
    for line in out.splitlines():
        if line.startswith("["):
            index, outcome = json.loads(line)
            outcomes[index] = outcome
    return outcomes, report


@dataclass
class Result:
    disagreements: list = field(default_factory=list)
    limits: dict = field(default_factory=lambda: dict.fromkeys(LIMITS, 0))
    calls: int = 0
    refused: int = 0
    verified: int = 0
    confirmed: list = field(default_factory=list)  # (call, how raylib failed)


def check(seed, backend, env, length=24, verify_unsafe=2):
    """Runs the sequence of `seed` through the module and through raylib;
    returns what disagreed and which limits it met."""
    kind, sequence, left_out = generate(seed, length)
    result = Result()
    result.limits["double close ahead"] += left_out
    ours = backend
    copy = env.get("CONTEXT_COPY", "")
    module, report = child(backend, env, kind, sequence, "module")
    model = Model(kind, egl=kind == "own context")
    refused, unsafe, stale = set(), [], set()
    for index, (what, name) in enumerate(sequence):
        if what == "step":
            model.step(name)
            continue
        need = CALLS[name][2]
        result.calls += 1
        if index not in module:
            result.disagreements.append(f"seed {seed}: the module's child died at step {index} "
                                        f"({name}):\n{report}")
            return result
        outcome = module[index]
        safe = model.safe(need)
        if outcome[0] == "refused":
            refused.add(index)
            result.refused += 1
            if safe:
                met = model.limit(name, need)
                if met:
                    result.limits[met] += 1
                else:
                    result.disagreements.append(
                        f"seed {seed}: step {index} {name} refused with a context: {outcome}")
            else:
                unsafe.append(index)
                lib = model.ours
                if lib.ever_window and not lib.window and model.egl and not lib.gl:
                    stale.add(index)
                wanted = model.refusal(name)
                if wanted == "elsewhere":
                    wanted = ELSEWHERE.format(other=copy, ours=ours)
                if outcome[1:] != ["RuntimeError", wanted]:
                    result.disagreements.append(
                        f"seed {seed}: step {index} {name} refused as {outcome[1:]}, not {wanted!r}")
        else:
            if not safe:
                result.disagreements.append(
                    f"seed {seed}: step {index} {name} passed where raylib has no context")
            model.passed(name)
    # raylib itself: the calls the module passed give the module's results,
    direct, report = child(backend, env, kind, sequence, "direct", skip=refused)
    for index, outcome in module.items():
        if outcome[0] == "passed" and direct.get(index) != outcome:
            result.disagreements.append(
                f"seed {seed}: step {index} {sequence[index][1]} gave {outcome} through the "
                f"module and {direct.get(index)} directly\n{report or ''}")
    # and the calls it refused as unsafe fail there, one of each name first.
    chosen, names = [], set()
    for index in unsafe:
        if sequence[index][1] not in names:
            chosen.append(index)
            names.add(sequence[index][1])
    for index in chosen[:verify_unsafe]:
        earlier = refused - {index}
        outcomes, report = child(backend, env, kind, sequence, "direct", skip=earlier,
                                 verify=index)
        result.verified += 1
        reached = all(i in outcomes for i in module if i < index and i not in earlier)
        survived = outcomes.get(index)
        name = sequence[index][1]
        if not reached:
            result.disagreements.append(
                f"seed {seed}: raylib's run died before step {index} {name}:\n{report}")
        elif survived is not None and index in stale and not writes_batch(CALLS[name][2]):
            result.limits["stale GL that works again"] += 1
        elif survived is not None and not (survived[-1] and writes_batch(CALLS[name][2])):
            result.disagreements.append(
                f"seed {seed}: step {index} {name} is refused, but raylib runs it cleanly: "
                f"{survived}")
        else:
            result.confirmed.append((name, "crashed" if survived is None else "freed batch"))
    return result


def environment(backend, directory):
    """The children's environment: a second copy of raylib, a PNG and a font."""
    directory = Path(directory)
    copy = directory / "libraylib-copy.so"
    if not copy.exists():
        shutil.copyfile(backend, copy)
    png = directory / "pixel.png"
    if not png.exists():
        import struct
        import zlib

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
        header = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
        png.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                        + chunk(b"IDAT", zlib.compress(bytes([0, 255, 0, 0, 255])))
                        + chunk(b"IEND", b""))
    from test_font import DEJAVU
    return {"CONTEXT_COPY": str(copy), "CONTEXT_PNG": str(png), "CONTEXT_FONT": DEJAVU}
