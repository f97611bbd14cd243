"""Builds and drives the recording fake raylib backend (fake_backend/fake_raylib.c).

build() compiles a variant of the fake, optionally lacking some raylib
functions; Fake opens a built library and reads its call log. Opening the
same path as the module under test yields the same loaded library, so both
see one log.
"""

import ctypes
import hashlib
import os
import subprocess
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent / "fake_backend" / "fake_raylib.c"
HEADER = SOURCE.parents[2] / "ui" / "native" / "raylib_abi" / "raylib_abi.h"

CC = os.environ.get("CC", "cc")
CFLAGS = ("-shared", "-fPIC", "-O1", "-std=c11", "-Wall", "-Wextra")

# Every raylib and rlgl function the fake exports.
RAYLIB_FUNCTIONS = (
    "BeginBlendMode", "EndBlendMode", "ColorAlpha", "ColorLerp", "ColorToInt",
    "DrawCircleLines", "DrawEllipse", "DrawEllipseLines", "DrawPoly",
    "DrawSplineSegmentBezierCubic", "DrawTriangle", "ExportImage", "GetGlyphIndex",
    "GetImageColor", "GetRenderHeight", "GetRenderWidth", "GetScreenHeight",
    "GetScreenWidth", "IsKeyPressedRepeat", "IsShaderValid", "IsTextureValid",
    "IsImageValid", "LoadFont", "LoadImageFromScreen", "LoadTexture",
    "rlDisableFramebuffer", "rlDrawRenderBatchActive", "rlGetShaderIdDefault",
    "rlGetTextureIdDefault", "rlRotatef", "rlSetBlendFactors",
    "rlSetBlendFactorsSeparate", "rlSetFramebufferHeight", "rlSetFramebufferWidth",
    "rlUnloadTexture", "rlglClose", "rlglInit", "SetExitKey", "SetShapesTexture",
    "rlSetTexture", "rlBegin", "rlTexCoord2f", "rlVertex2f", "rlEnd",
    "GetPixelDataSize", "ImageFormat", "ImageFlipVertical", "ImageCrop",
    "rlLoadTexture", "rlLoadExtensions", "UnloadImage", "GetFontDefault",
    "DrawTriangleStrip", "UnloadFont", "IsWindowReady",
    "InitAudioDevice", "CloseAudioDevice", "IsAudioDeviceReady", "LoadSound",
    "UnloadSound", "PlaySound", "StopSound", "SetSoundVolume",
    "GetTime", "FileExists",
    # glad's loader state, a data symbol of raylib's build.
    "glad_glGenTextures",
)

AUDIO = (
    "InitAudioDevice", "CloseAudioDevice", "IsAudioDeviceReady", "LoadSound",
    "UnloadSound", "PlaySound", "StopSound", "SetSoundVolume",
)

CONTROL_FUNCTIONS = ("fake_log", "fake_reset", "fake_set_result", "fake_set_image", "fake_set_font",
                     "fake_reuse_blocks", "fake_set_graphics")

# raylib's state in each graphics context a test can ask for: whether a
# window is open (IsWindowReady), the default texture id (rlGetTextureIdDefault)
# and the default font (GetFontDefault): 0 for none, n for the n-th window's.
GRAPHICS = {
    "window": (1, 1, 1),          # a window is open: the fake's state until changed
    "none": (0, 0, 0),            # before any window or rlgl_init
    "closed window": (0, 1, 1),   # after CloseWindow
    "own context": (0, 1, 0),     # rlgl_init ran on an application's own context
}


def _cache_dir():
    # One per user: another user's run leaves a directory this one cannot write.
    return Path(tempfile.gettempdir()) / f"raylib_extra_fake_backend-{os.getuid()}"


def build(omit=(), directory=None, quiet=False):
    """Compile the fake lacking the raylib functions named in `omit`; return the .so path.

    A quiet fake keeps its results but records no call (its log stays
    empty): the benchmarks' no-op backend.

    A built variant is reused. Concurrent builders each compile to a private
    file and rename it into place, so a reader never sees a partial library.
    """
    names = (omit,) if isinstance(omit, str) else tuple(omit)
    unknown = sorted(set(names) - set(RAYLIB_FUNCTIONS))
    if unknown:
        raise ValueError(f"not functions of the fake: {', '.join(unknown)}")
    names = sorted(set(names))
    # -O2 removes the emptied line helpers entirely, loops over points included.
    flags = CFLAGS + (("-O2", "-DFAKE_NO_LOG", "-Wno-unused-parameter") if quiet else ())

    key = hashlib.sha256()
    for part in (SOURCE.read_bytes(), HEADER.read_bytes(), " ".join((CC,) + flags).encode(),
                 "\n".join(names).encode()):
        key.update(part)
        key.update(b"\0")
    out_dir = Path(directory) if directory is not None else _cache_dir()
    out_dir.mkdir(parents=True, exist_ok=True)
    target = (out_dir / f"fake_raylib_{key.hexdigest()[:16]}.so").resolve()
    if target.exists():
        return str(target)

    fd, partial = tempfile.mkstemp(prefix=target.stem + ".", suffix=".partial", dir=out_dir)
    os.close(fd)
    script = None
    try:
        command = [CC, *flags, "-o", partial, str(SOURCE)]
        if names:
            # Hidden from dlsym; the exact names outrank the global wildcard.
            fd, script = tempfile.mkstemp(suffix=".map", dir=out_dir)
            with os.fdopen(fd, "w") as f:
                f.write("{ global: *; local: " + " ".join(n + ";" for n in names) + " };\n")
            command.append(f"-Wl,--version-script={script}")
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"building the fake failed:\n{' '.join(command)}\n{done.stderr}")
        os.replace(partial, target)
    finally:
        for leftover in (partial, script):
            if leftover is not None and os.path.exists(leftover):
                os.unlink(leftover)
    return str(target)


class Fake:
    """The control side of a loaded fake library."""

    def __init__(self, path):
        self.path = str(path)
        self.lib = ctypes.CDLL(self.path)
        self.lib.fake_log.restype = ctypes.c_char_p
        self.lib.fake_log.argtypes = []
        self.lib.fake_reset.restype = None
        self.lib.fake_reset.argtypes = []
        self.lib.fake_set_result.restype = None
        self.lib.fake_set_result.argtypes = [ctypes.c_char_p, ctypes.c_longlong]
        self.lib.fake_set_image.restype = None
        self.lib.fake_set_image.argtypes = [ctypes.c_int] * 5
        self.lib.fake_set_font.restype = None
        self.lib.fake_set_font.argtypes = [ctypes.c_int] * 3
        self.lib.fake_reuse_blocks.restype = None
        self.lib.fake_reuse_blocks.argtypes = [ctypes.c_int]
        self.lib.fake_set_graphics.restype = None
        self.lib.fake_set_graphics.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_int]

    def log(self):
        """Every recorded call, oldest first, one string per call."""
        text = self.lib.fake_log().decode("utf-8", "surrogateescape")
        return text.split("\n") if text else []

    def calls(self, name):
        """The recorded calls of the function `name`."""
        return [line for line in self.log() if line.startswith(name + "(")]

    def reset(self):
        self.lib.fake_reset()

    def set_result(self, name, value):
        self.lib.fake_set_result(name.encode(), int(value))

    def set_image(self, w, h, mipmaps, format, nbytes):
        self.lib.fake_set_image(w, h, mipmaps, format, nbytes)

    def set_font(self, glyph_count, allocate_arrays=True, with_images=True):
        self.lib.fake_set_font(glyph_count, int(bool(allocate_arrays)), int(bool(with_images)))

    def set_graphics(self, state, window=None):
        """Puts raylib's context state into one of GRAPHICS, the default font
        being the `window`-th window's where given; rlgl_init then sets the
        default texture id, as raylib's does."""
        ready, texture, font = GRAPHICS[state]
        self.lib.fake_set_graphics(ready, texture, font if window is None else window)

    def reuse_blocks(self, on=True):
        """Hand freed pixel blocks out again, last freed first."""
        self.lib.fake_reuse_blocks(int(bool(on)))
