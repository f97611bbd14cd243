"""What one call costs, in nanoseconds, printed as tables (nothing is asserted).

One table per backend: the recording fake built quiet (tests/fake.py,
quiet=True), raylib's results without raylib's work; and real raylib 5.5
(RAYLIB_LIBRARY, default .backend/libraylib.so) under a hidden window, an
Xvfb display when DISPLAY is unset and ALSA's null device for the sound.
Columns, one row per measured call:
  module    the module, installed on that backend
  x ref     that figure over the reference call's, timed alternately with
            it, so that machines of different speed compare. The reference
            is the cheapest call the backend has, named in the table's
            title: get_screen_width() on the no-op backend, whose
            GetScreenWidth does nothing and returns 0, an int Python keeps
            (tests/fake_backend); rl_get_shader_id_default() on real raylib,
            a getter whose small id needs no new int either (320, the
            screen's width, would)
  floor     the same statement on a hand-written C-API extension with each
            backend function resolved once (capi_floor.c, built at run time
            for this interpreter), on the same backend
  x floor   module over floor; "-" where no floor applies
  ctypes    the same call through ctypes on the same library (peers.py)
  cffi      the same call through cffi in ABI mode on the same library
  x peer    module over the faster peer: above 1.00x a user is better off
            with that peer for this call

With --instructions, a last table gives the instructions per call of every
row on the no-op backend, counted by callgrind (instructions.py): on a
loaded machine their times move by more than a change of a few
instructions does.

Each figure is the minimum over 9 runs of the time per call; each run makes
as many calls as fill about 20 ms (2 ms with --quick), and the loop's own
cost, shown as "pass", is included; a millisecond or more is shown in ms. The
runs of a row's statements (module, floor, peers, and the reference call for
the ratio) alternate. An installation completes once per process, so each
table comes from a child process. On real raylib every rl_load_texture
uploads a GL texture that is kept: those rows make 100 calls per run there
(about 1 000 textures of 4x4 pixels per row and binding, freed with the GL
context when the child exits).

Names in the statements: c, v1..v3 are Color and Vector2 objects;
strip_array_N a float32 (N, 2) array and strip_list_N a list of N (x, y)
tuples of floats; image a 4x4 RGBA image (loaded, then cropped to 4x4);
whole the Rectangle(0, 0, 4, 4); image_WxH an image of that size; the
texture sources hold 64 bytes, pixel_view is another 4x4 image's .data;
font has 95 glyphs; glyphs is font.glyphs held in a variable, glyph_array
the peers' array of font.glyphCount glyphs over the same memory. The peers
(benchmarks/requirements.txt) have their own records under the same names.
"""

import os
# NumPy's BLAS threads would spin beside the measured loop.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse
import ctypes
import json
import platform
import struct
import subprocess
import sys
import tempfile
import timeit
import types
import wave
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path[:0] = [str(HERE), str(ROOT / "tests"), str(ROOT / "demo")]

import capi_floor  # noqa: E402
import fake  # noqa: E402
import peers  # noqa: E402

RUNS = 9
SCREEN = "rl.get_screen_width()"
# The cheapest call of each backend, against which the "x ref" ratios are taken.
REFERENCE = {"no-op": SCREEN, "real": "rl.rl_get_shader_id_default()"}
UPLOAD_CALLS_ON_REAL = 100
STRIP_SIZES = (4, 100, 10_000, 1_000_000)
IMAGE_SIDES = (16, 256, 4096)
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PEER_NAMES = ("ctypes", "cffi")


def row(statement, floor=True, upload=False, font=False, peer=None, label=None):
    """One measured call. `peer` is what a ctypes and a cffi user writes for
    the same call: one statement for both, or a (ctypes, cffi) pair; a None
    in the pair means that peer has no such call. `label` names a statement
    that spans lines."""
    peers = dict(zip(PEER_NAMES, peer if isinstance(peer, tuple) else (peer, peer)))
    return {"statement": statement, "label": label or statement, "floor": floor,
            "upload": upload, "font": font, "peers": peers}


PIXEL_SIZE = "lib.GetPixelDataSize({0}.width, {0}.height, {0}.format)"


def pixels_peer(image):
    """A zero-copy view of an image's pixels, as each peer takes one."""
    size = PIXEL_SIZE.format(image)
    return (f"memoryview((ctypes.c_ubyte * {size}).from_address({image}.data))",
            f"ffi.buffer({image}.data, {size})")


def upload_peer(source):
    """A byte buffer handed to rlLoadTexture, as each peer passes one."""
    ctypes_pointer = {"texture_bytes": "texture_bytes",
                      "texture_bytearray": "(ctypes.c_char * 64).from_buffer(texture_bytearray)",
                      "texture_memoryview": None,  # read-only: ctypes has no pointer to it
                      "pixel_view": "pixel_view",
                      "texture_numpy": "texture_numpy.ctypes.data"}[source]
    call = "lib.rlLoadTexture({}, 4, 4, 7, 1)"
    return (ctypes_pointer and call.format(ctypes_pointer),
            call.format(f"ffi.from_buffer({source})"))


def out_of_range(view):
    return f"try:\n    {view}[95]\nexcept IndexError:\n    pass"


ROWS = [
    row("pass", floor=False),
    row(SCREEN, peer="lib.GetScreenWidth()"),
    row("rl.rl_set_blend_factors_separate(1, 2, 3, 4, 5, 6)",
        peer="lib.rlSetBlendFactorsSeparate(1, 2, 3, 4, 5, 6)"),
    row("rl.color_alpha(c, 0.5)", peer="lib.ColorAlpha(c, 0.5)"),
    row("rl.color_alpha((255, 0, 0, 255), 0.5)",
        peer=("lib.ColorAlpha(Color(255, 0, 0, 255), 0.5)",
              "lib.ColorAlpha((255, 0, 0, 255), 0.5)")),
    row("rl.draw_triangle((0, 0), (0, 10), (10, 0), (255, 0, 0, 255))",
        peer=("lib.DrawTriangle(Vector2(0, 0), Vector2(0, 10), Vector2(10, 0), "
              "Color(255, 0, 0, 255))",
              "lib.DrawTriangle((0, 0), (0, 10), (10, 0), (255, 0, 0, 255))")),
    row("rl.draw_triangle(v1, v2, v3, c)", peer="lib.DrawTriangle(v1, v2, v3, c)"),
    *(row(f"rl.draw_triangle_strip(strip_array_{n}, {n}, c)",
          peer=(f"lib.DrawTriangleStrip(strip_array_{n}.ctypes.data, {n}, c)",
                f'lib.DrawTriangleStrip(ffi.from_buffer("Vector2[]", strip_array_{n}), {n}, c)'))
      for n in STRIP_SIZES),
    *(row(f"rl.draw_triangle_strip(strip_list_{n}, {n}, c)",
          peer=(f"lib.DrawTriangleStrip((Vector2 * {n})(*strip_list_{n}), {n}, c)",
                f"lib.DrawTriangleStrip(strip_list_{n}, {n}, c)"))
      for n in STRIP_SIZES),
    row("image.data", peer=pixels_peer("image")),
    *(row(f"image_{side}x{side}.data", peer=pixels_peer(f"image_{side}x{side}"))
      for side in IMAGE_SIDES),
    row("rl.image_flip_vertical(image)",
        peer=("lib.ImageFlipVertical(byref(image))", "lib.ImageFlipVertical(image)")),
    row("rl.image_crop(image, whole)",
        peer=("lib.ImageCrop(byref(image), whole)", "lib.ImageCrop(image, whole)")),
    row("rl.get_image_color(image, 0, 0)",
        peer=("lib.GetImageColor(image, 0, 0)", "lib.GetImageColor(image[0], 0, 0)")),
    *(row(f"rl.rl_load_texture({source}, 4, 4, 7, 1)", upload=True, peer=upload_peer(source))
      for source in ("texture_bytes", "texture_bytearray", "texture_memoryview", "pixel_view",
                     "texture_numpy")),
    row("rl.play_sound(sound)", peer="lib.PlaySound(sound)"),
    row("font.glyphs[50]", font=True, peer="font.glyphs[50]"),
    row("glyphs[50]", font=True, peer="glyphs[50]"),
    row("for g in glyphs: pass", font=True, peer="for g in glyph_array: pass"),
    row(out_of_range("glyphs"), font=True, peer=out_of_range("glyph_array"),
        label="glyphs[95] (out of range)"),
    row("rl.get_glyph_index(font, 65)", font=True, peer="lib.GetGlyphIndex(font, 65)"),
]


def ns_per_call(timings, budget):
    """For each (statement, namespace, cap): the minimum over RUNS runs of
    the time per call, in nanoseconds. Each run makes as many calls (up to
    `cap`) as take `budget` seconds; the statements' runs alternate, so that
    a change in the machine's load reaches them all alike."""
    timers, numbers = [], []
    for statement, namespace, cap in timings:
        timer = timeit.Timer(statement, globals=namespace)
        number = 1
        while (cap is None or number < cap) and timer.timeit(number) < budget:
            number *= 2
        timers.append(timer)
        numbers.append(min(number, cap or number))
    best = [float("inf")] * len(timers)
    for _ in range(RUNS):
        for k, (timer, number) in enumerate(zip(timers, numbers)):
            best[k] = min(best[k], timer.timeit(number) / number)
    return [b * 1e9 for b in best]


def measure(columns, budget, load_fonts, upload_cap=None, reference=SCREEN):
    """Each row in each column ({name: namespace}) it applies to, timed with
    the `reference` call in the first column beside it ("reference"). Fonts
    are loaded only for the rows after the image operations: the fake finds
    a pixel block by a linear scan, and a font adds a block per glyph."""
    figures = {name: {} for name in [*columns, "reference"]}
    fonts_loaded = False
    for r in ROWS:
        if r["font"] and not fonts_loaded:
            load_fonts()
            fonts_loaded = True
        statements = {name: statement_in(r, name) for name in columns}
        names = [name for name, statement in statements.items() if statement]
        cap = upload_cap if r["upload"] else None
        timings = [(statements[name], columns[name], cap) for name in names]
        timings.append((reference, next(iter(columns.values())), None))
        for name, figure in zip([*names, "reference"], ns_per_call(timings, budget)):
            figures[name][r["label"]] = figure
    return figures


def statement_in(r, column):
    """The statement of row `r` in `column`, or None where it has none."""
    if column in PEER_NAMES:
        return r["peers"][column]
    return r["statement"] if column == "module" or r["floor"] else None


# ---- the objects the statements name --------------------------------------

def shared_inputs():
    """Plain Python and NumPy inputs, the same objects for module and floor."""
    import numpy
    inputs = {"texture_bytes": bytes(64), "texture_bytearray": bytearray(64),
              "texture_memoryview": memoryview(bytes(64)),
              "texture_numpy": numpy.zeros(64, numpy.uint8)}
    for n in STRIP_SIZES:
        points = [(float(i // 2), 10.0 * (i % 2)) for i in range(n)]  # a zigzag, left to right
        inputs[f"strip_list_{n}"] = points
        inputs[f"strip_array_{n}"] = numpy.array(points, dtype=numpy.float32)
    inputs["pixels"] = {side: ctypes.create_string_buffer(side * side * 4) for side in IMAGE_SIDES}
    return inputs


def module_image_over(rt):
    """An Image object whose record points at a ctypes buffer. The native type
    module has no setter for the pixel pointer, so it is written into the
    record, found by a marker in the four int fields that follow it."""
    marker = (0x5EED0001, 0x5EED0002, 0x5EED0003, 0x5EED0004)

    def image_over(pixels, width, height):
        image = rt.Image()
        image.width, image.height, image.mipmaps, image.format = marker
        raw = ctypes.string_at(id(image), rt.Image.__basicsize__)
        fields = raw.find(struct.pack("4i", *marker))
        if fields < ctypes.sizeof(ctypes.c_void_p):
            raise RuntimeError("the Image record was not found inside its object")
        data = id(image) + fields - ctypes.sizeof(ctypes.c_void_p)
        ctypes.c_void_p.from_address(data).value = ctypes.addressof(pixels)
        image.width, image.height, image.mipmaps, image.format = width, height, 1, 7
        return image
    return image_over


def floor_image_over(floor):
    return lambda pixels, w, h: floor.Image(ctypes.addressof(pixels), w, h, 1, 7)


def namespaces(apis, inputs, sound_path):
    """One namespace per (rl, types, image_over), fonts aside (add_fonts)."""
    spaces = []
    for rl, kinds, image_over in apis:
        whole = kinds.Rectangle(0, 0, 4, 4)
        image, texture_image = rl.load_image_from_screen(), rl.load_image_from_screen()
        for small in (image, texture_image):
            rl.image_crop(small, whole)
        spaces.append({
            **{k: v for k, v in inputs.items() if k != "pixels"}, "rl": rl, "whole": whole,
            "image": image, "pixel_view": texture_image.data,
            "c": kinds.Color(255, 0, 0, 255), "v1": kinds.Vector2(0, 0),
            "v2": kinds.Vector2(0, 10), "v3": kinds.Vector2(10, 0),
            **{f"image_{s}x{s}": image_over(p, s, s) for s, p in inputs["pixels"].items()},
            "sound": rl.load_sound(sound_path)})
    return spaces


def add_fonts(spaces, apis, font_path):
    for space, (rl, _, _) in zip(spaces, apis):
        space["font"] = rl.load_font(font_path)
        space["glyphs"] = space["font"].glyphs


def write_tone(path):
    with wave.open(path, "wb") as tone:
        tone.setnchannels(1)
        tone.setsampwidth(2)
        tone.setframerate(22050)
        tone.writeframes(bytes(2 * 1000))


# ---- the child processes ---------------------------------------------------

def measure_backend(kind, backend, floor_path, budget, measure=measure):
    """Every row on `backend` ("no-op": the quiet fake; "real": raylib under
    a hidden window), for the module, the floor and the peers, by `measure`
    (this file's timing, or another figure of the same shape)."""
    import _raylib_types as rt
    import _raylib_extra as rx
    rl = types.ModuleType("rl")
    rx.install(rl, backend)
    floor = capi_floor.load(floor_path, backend)
    with tempfile.TemporaryDirectory() as scratch:
        tone, font_path = "tone.wav", "font.ttf"
        if kind == "no-op":
            control = fake.Fake(backend)
            control.set_image(4, 4, 1, 7, 64)
            control.set_font(95)
        else:
            import headless
            import window
            headless.ensure_display()
            win = window.Window(320, 240, path=backend)
            tone, font_path = os.path.join(scratch, "tone.wav"), DEJAVU
            write_tone(tone)
            rl.init_audio_device()
        inputs = shared_inputs()
        apis = [(rl, rt, module_image_over(rt)), (floor, floor, floor_image_over(floor))]
        spaces = dict(zip(("module", "floor"), namespaces(apis, inputs, tone)))
        for name, (space, _) in peers.PEERS.items():
            spaces[name] = space(backend, inputs, tone)

        def load_fonts():
            add_fonts(list(spaces.values())[:2], apis, font_path)
            for name, (_, fonts) in peers.PEERS.items():
                fonts(spaces[name], font_path)

        figures = measure(spaces, budget, load_fonts,
                          UPLOAD_CALLS_ON_REAL if kind == "real" else None, REFERENCE[kind])
        if kind == "real":
            rl.unload_sound(spaces["module"]["sound"])
            rl.close_audio_device()
            win.close()
    return figures


def run_child(kind, backend, budget, floor_path):
    """Runs this file as `--child kind` in a fresh interpreter; returns its figures."""
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch, "figures.json")
        env = dict(os.environ)
        if kind == "real":
            # raylib's audio device opens on ALSA's null device.
            Path(scratch, ".asoundrc").write_text("pcm.!default { type null }\n")
            env["HOME"] = scratch
        command = [sys.executable, __file__, "--child", kind, "--backend", backend,
                   "--budget", str(budget), "--out", str(out), "--floor", floor_path]
        done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            sys.exit(f"the {kind} measurement failed:\n{done.stderr}")
        return json.loads(out.read_text())


# ---- the table ---------------------------------------------------------------

COLUMNS = ("module", "x ref", "floor", "x floor", "ctypes", "cffi", "x peer")


def print_table(title, figures):
    """One backend's figures; "x peer" is the module over the faster peer, so
    above 1.00x the module is slower than a binding a user could pick."""
    screen = figures["reference"]

    def ns(value):
        if value is None:
            return "-"
        if value >= 1e6:
            return f"{value / 1e6:,.1f} ms"
        return f"{value:,.0f}" if value >= 1000 else f"{value:.1f}"

    def ratio(a, b):
        if a is None or b is None:
            return "-"
        r = a / b
        return f"{r:.2f}x" if r < 10 else f"{r:.1f}x" if r < 100 else f"{r:,.0f}x"

    width = max(len(r["label"]) for r in ROWS)
    print(f"\n{title}")
    print(f"{'call':<{width}}" + "".join(f"{c:>12}" for c in COLUMNS))
    for r in ROWS:
        label = r["label"]
        module, floor = figures["module"][label], figures["floor"].get(label)
        peer = [figures[name].get(label) for name in PEER_NAMES]
        best = min((p for p in peer if p is not None), default=None)
        cells = (ns(module), ratio(module, screen[label]), ns(floor), ratio(module, floor),
                 *map(ns, peer), ratio(module, best))
        print(f"{label:<{width}}" + "".join(f"{c:>12}" for c in cells))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true",
                        help="runs of ~2 ms instead of ~20 ms: a shorter run, rougher figures")
    parser.add_argument("--no-real", action="store_true",
                        help="skip real raylib (no window, no raylib needed)")
    parser.add_argument("--instructions", action="store_true",
                        help="add the instructions per call of every row on the no-op "
                             "backend (valgrind)")
    for internal in ("--child", "--backend", "--floor", "--out"):
        parser.add_argument(internal, help=argparse.SUPPRESS)
    parser.add_argument("--budget", type=float, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child:
        figures = measure_backend(args.child, args.backend, args.floor, args.budget)
        Path(args.out).write_text(json.dumps(figures))
        return

    import window
    try:
        import cffi  # noqa: F401
    except ImportError:
        sys.exit("the cffi column needs cffi: pip install -r benchmarks/requirements.txt")
    budget = 0.002 if args.quick else 0.02
    floor = capi_floor.build()
    tables = [(f"no-op backend (the quiet fake); reference: {REFERENCE['no-op']}",
               run_child("no-op", fake.build(quiet=True), budget, floor))]
    if not args.no_real:
        real = window.library_path()
        if not Path(real).is_file():
            sys.exit(f"raylib not found at {real}: run scripts/setup.sh, set RAYLIB_LIBRARY "
                     "or pass --no-real")
        tables.append((f"real raylib 5.5 (hidden window); reference: {REFERENCE['real']}",
                       run_child("real", real, budget, floor)))
    print(f"ns per call, min of {RUNS} runs of ~{budget * 1e3:g} ms each, loop included; "
          f"CPython {platform.python_version()}, {platform.machine()}")
    for title, figures in tables:
        print_table(title, figures)
    if args.instructions:
        import instructions
        instructions.print_table()


if __name__ == "__main__":
    main()
