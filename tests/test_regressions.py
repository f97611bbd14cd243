"""Argument values that once killed the process, or reached raylib cut short
or unchecked. Each is now a clean exception that never reaches the backend,
on the recording fake and on real raylib 5.5, and the neighbouring values
that raylib handles still reach it and work. Every case runs in a fresh
interpreter, so a case that crashes again fails alone."""

import json

import pytest

from harness import run
from test_font import DEJAVU

CROP = ("ValueError", "Invalid crop rectangle")
METADATA = ("ValueError", "Invalid image dimensions or pixel format")
NO_PIXELS = ("ValueError", "Image has no pixel data")
NO_GLYPHS = ("ValueError", "Font has no glyph array")
RETAINED = ("ValueError", "Image metadata exceeds its retained pixel buffer")
NUL = ("ValueError", "embedded null character in path")
NO_TEXTURE_ARRAY = (
    "rl_load_texture(): incompatible function arguments. The following argument types are "
    "supported:\n    1. rl_load_texture(arg0: ndarray[dtype=uint8, shape=(*), order='C', "
    "writable=False], arg1: int, arg2: int, arg3: int, arg4: int, /) -> int\n\n"
    "Invoked with types: ndarray, int, int, int, int")
PASSED = "passed"  # reaches the backend and returns


def unready_view(view, item):
    """The binding layer's TypeError for an uninitialised view as `self`."""
    return ("TypeError", "__getitem__(): incompatible function arguments. The following "
            f"argument types are supported:\n    1. __getitem__(self, arg: int, /) -> "
            f"_raylib_types.{item}\n\nInvoked with types: _raylib_extra.{view}, int")


NO_CONTEXT = ("RuntimeError", "No graphics context: open a window (or call rlgl_init) first")
RLGL_CLOSED = ("RuntimeError", "rlgl is already closed")
QUERIES = ("IsAudioDeviceReady(", "GetPixelDataSize(", "GetFontDefault(", "rlGetTextureIdDefault(")

FAKE = """
from fake import Fake
fake = Fake(BACKEND)
fake.set_image(320, 240, 1, 7, 320 * 240 * 4)
"""

# The fake's screen image has the size of real raylib's window below.
PRELUDE = {
    "fake": FAKE,
    "real": """
from window import Window
window = Window()
""",
    # raylib's default font exists only once a window has been opened.
    "real without a window": "",
    "fake without a window": FAKE + "fake.set_graphics('none')\n",
    "real after CloseWindow": """
from window import Window
Window().close()
""",
    "fake after CloseWindow": FAKE + "fake.set_graphics('closed window')\n",
}

# The preludes each case's backends name.
BACKENDS = {
    "both": ("fake", "real"),
    "no window": ("fake without a window", "real without a window"),
    "closed window": ("fake after CloseWindow", "real after CloseWindow"),
}

COMMON = """
import json, math
inf, nan = math.inf, math.nan
Rectangle = rt.Rectangle
def screen_image():
    return rl.load_image_from_screen()
def png(path):
    # A 1x1 RGBA PNG, which raylib loads whether a window is open or not.
    import struct, zlib
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(bytes([137]) + b"PNG" + bytes([13, 10, 26, 10]) + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(bytes([0, 255, 0, 0, 255]))) + chunk(b"IEND", b""))
    return path
def python_backed():
    image = rt.Image.from_buffer(bytearray(16), 2, 2, 7)
    image.width = image.height = 1000
    return image
"""

LIAR = """
class Liar:
    def __len__(self):
        return 2**31 - 1
    def __getitem__(self, i):
        if i > 2:
            raise IndexError(i)
        return (0, 0)
"""

# (case, backends, set-up, the call, what it gives, what the image is after
# it on real raylib or None). Backends: "both", or one of PRELUDE's.
CASES = [
    # image_crop: still negative after raylib's clamping, or NaN anywhere.
    ("crop-negative-width", "both", "image = screen_image()",
     "rl.image_crop(image, Rectangle(20, 20, -10, 10))", CROP, None),
    ("crop-far-left", "both", "image = screen_image()",
     "rl.image_crop(image, Rectangle(-1e9, 0, 10, 10))", CROP, None),
    ("crop-negative-height", "both", "image = screen_image()",
     "rl.image_crop(image, Rectangle(20, 20, 10, -10))", CROP, None),
    ("crop-minus-inf-x", "both", "image = screen_image()",
     "rl.image_crop(image, Rectangle(-inf, 0, 10, 10))", CROP, None),
    ("crop-nan-x", "both", "image = screen_image()",
     "rl.image_crop(image, Rectangle(nan, 0, 10, 10))", CROP, None),
    ("crop-nan-height", "both", "image = screen_image()",
     "rl.image_crop(image, Rectangle(0, 0, 10, nan))", CROP, None),
    ("crop-infinite-size", "real", "image = screen_image()",
     "rl.image_crop(image, Rectangle(20, 30, inf, inf))", PASSED, [300, 210, 7]),
    ("crop-zero-width", "both", "image = screen_image()",
     "rl.image_crop(image, Rectangle(0, 0, 0, 10))", PASSED, [0, 10, 7]),
    ("crop-beyond-the-edge", "both", "image = screen_image()",
     "rl.image_crop(image, Rectangle(1000, 0, -10, 10))", PASSED, [320, 240, 7]),
    ("crop-image-without-pixels", "both", "image = rt.Image(); image.width = 5",
     "rl.image_crop(image, Rectangle(0, 0, -10, nan))", PASSED, None),
    # ImageCrop allocates (int)(width*height) pixels but copies the rows
    # (int)y up to (int)(y + height): 3.5 rows from 0.5 are 1120 pixels and
    # 4 rows of 320.
    ("crop-fractional-rows-overrun", "both", "image = screen_image()",
     "rl.image_crop(image, Rectangle(0, 0.5, 320, 3.5))", CROP, None),
    ("crop-fractional-rows-fit", "both", "image = screen_image()",
     "rl.image_crop(image, Rectangle(0, 0.5, 320, 3.0))", PASSED, [320, 3, 7]),
    # The block's pixel count is a float product: 11590 x 11595 rounds to 2
    # pixels fewer than the rows copy (refused, so the record is never read).
    ("crop-area-rounded-in-float", "both",
     "image = screen_image(); image.width = image.height = 11600",
     "rl.image_crop(image, Rectangle(3, 1.5, 11590, 11595))", CROP, None),
    # -inf + inf is the NaN width raylib's clamping makes; -1e30 + inf is not.
    ("crop-nan-from-clamping", "both", "image = screen_image()",
     "rl.image_crop(image, Rectangle(-inf, 0, inf, 10))", CROP, None),
    ("crop-infinite-after-clamping", "both", "image = screen_image()",
     "rl.image_crop(image, Rectangle(-1e30, 0, inf, 10))", PASSED, [320, 10, 7]),
    # A width just below 0 makes a block of (int)(-0.4 * 2) = 0 pixels and a
    # 0 x 2 image; (int)(-0.6 * 2) = -1 pixels is a malloc of a negative size.
    ("crop-width-just-below-zero", "both", "image = screen_image()",
     "rl.image_crop(image, Rectangle(10, 0, -0.4, 2))", PASSED, [0, 2, 7]),
    ("crop-block-of-minus-one-pixel", "both", "image = screen_image()",
     "rl.image_crop(image, Rectangle(10, 0, -0.6, 2))", CROP, None),
    # Images with pixels and metadata the backend cannot work with.
    ("flip-negative-width", "both", "image = screen_image(); image.width = -5",
     "rl.image_flip_vertical(image)", METADATA, None),
    ("export-negative-width", "both", "image = screen_image(); image.width = -5",
     "rl.export_image(image, PATH + '.png')", METADATA, None),
    # The BMP writer returns false for a negative size, and a name of no
    # writer reaches none: raylib touches no pixel.
    ("export-negative-width-to-bmp", "both", "image = screen_image(); image.width = -5",
     "rl.export_image(image, PATH + '.bmp')", PASSED, None),
    ("export-negative-height-without-writer", "both", "image = screen_image(); image.height = -5",
     "rl.export_image(image, PATH)", PASSED, None),
    # Metadata raylib returns at once for, or reads no pixels with.
    ("format-zero-height", "both", "image = screen_image(); image.height = 0",
     "rl.image_format(image, 2)", PASSED, [320, 0, 7]),
    ("flip-zero-width", "both", "image = screen_image(); image.width = 0",
     "rl.image_flip_vertical(image)", PASSED, [0, 240, 7]),
    ("crop-zero-height", "both", "image = screen_image(); image.height = 0",
     "rl.image_crop(image, Rectangle(0, 0, 1, 1))", PASSED, [320, 0, 7]),
    ("export-zero-height", "both", "image = screen_image(); image.height = 0",
     "rl.export_image(image, PATH + '.png')", PASSED, None),
    ("color-zero-width", "both", "image = screen_image(); image.width = 0",
     "rl.get_image_color(image, 0, 0)", PASSED, None),
    ("crop-format-past-the-last", "both", "image = screen_image(); image.format = 25",
     "rl.image_crop(image, Rectangle(0, 0, 1, 1))", PASSED, [320, 240, 25]),
    ("flip-format-zero", "both", "image = screen_image(); image.format = 0",
     "rl.image_flip_vertical(image)", PASSED, [320, 240, 0]),
    ("format-from-format-25", "both", "image = screen_image(); image.format = 25",
     "rl.image_format(image, 1)", PASSED, [320, 240, 25]),
    ("color-format-zero", "both", "image = screen_image(); image.format = 0",
     "rl.get_image_color(image, 0, 0)", PASSED, None),
    # Records enlarged past int's arithmetic (refused, so never read): the
    # index (y*width + x)*4, the block width*height*4, LoadImageColors' and
    # LoadImageDataNormalized's index k up to width*height*4, and the PNG
    # writer's (width*channels + 1)*height.
    ("color-index-past-int", "both",
     "image = screen_image(); image.width, image.height = 2**16, 2**14",
     "rl.get_image_color(image, 0, 2**13)", METADATA, None),
    ("flip-block-past-int", "both",
     "image = screen_image(); image.width, image.height = 2**16, 2**13",
     "rl.image_flip_vertical(image)", METADATA, None),
    ("format-index-past-int", "both",
     "image = screen_image(); image.width, image.height = 2**16, 2**13",
     "rl.image_format(image, 1)", METADATA, None),
    ("export-png-past-int", "both",
     "image = screen_image(); image.width, image.height, image.format = 2**16, 2**15, 1",
     "rl.export_image(image, PATH + '.PNG')", METADATA, None),
    # LoadImageColors fills nothing for a compressed format or one outside 1
    # to 13: the PNG, BMP and JPG writers would save uninitialised memory;
    # a name of no writer frees the block unread.
    ("export-compressed-to-png", "both", "image = screen_image(); image.format = 14",
     "rl.export_image(image, PATH + '.png')", METADATA, None),
    ("export-format-zero-to-jpg", "both", "image = screen_image(); image.format = 0",
     "rl.export_image(image, PATH + '.jpg')", METADATA, None),
    ("export-compressed-to-tga", "both", "image = screen_image(); image.format = 14",
     "rl.export_image(image, PATH + '.tga')", PASSED, None),
    # An extension raylib writes nothing for reads no pixel of the same record.
    ("export-unknown-extension", "both",
     "image = screen_image(); image.width, image.height, image.format = 2**16, 2**15, 1",
     "rl.export_image(image, PATH + '.xyz')", PASSED, None),
    # image_format: a negative format frees the pixels; 0 and 25 or more
    # leave the image as it is.
    ("format-negative", "both", "image = screen_image()",
     "rl.image_format(image, -1)", ("ValueError", "Invalid pixel format"), None),
    ("format-zero", "both", "image = screen_image()", "rl.image_format(image, 0)", PASSED,
     [320, 240, 7]),
    # LoadImageDataNormalized has no case for a format below 1: the new
    # pixels would be uninitialised memory.
    ("format-from-format-zero", "both", "image = screen_image(); image.format = 0",
     "rl.image_format(image, 7)", METADATA, None),
    ("format-negative-without-pixels", "both", "image = rt.Image(); image.width = 4",
     "rl.image_format(image, -1)", PASSED, [4, 0, 0]),
    ("format-negative-from-compressed", "both", "image = screen_image(); image.format = 14",
     "rl.image_format(image, -1)", PASSED, [320, 240, 14]),
    ("format-1000", "both", "image = screen_image()", "rl.image_format(image, 1000)", PASSED,
     [320, 240, 7]),
    # get_image_color without pixels reads them only for a point inside.
    ("color-no-pixels-inside", "both",
     "image = rt.Image(); image.width = image.height = 4; image.format = 7",
     "rl.get_image_color(image, 1, 1)", NO_PIXELS, None),
    ("color-no-pixels-format-zero", "both", "image = rt.Image(); image.width = image.height = 4",
     "rl.get_image_color(image, 1, 1)", PASSED, None),
    ("color-no-pixels-outside", "both", "image = rt.Image(); image.width = image.height = 4",
     "rl.get_image_color(image, 4, 1)", PASSED, None),
    ("color-left-of-the-image", "both", "image = screen_image()",
     "rl.get_image_color(image, -1, 0)", PASSED, None),
    ("color-below-the-image", "both", "image = screen_image()",
     "rl.get_image_color(image, 0, 240)", PASSED, None),
    # Python-backed images whose metadata outgrew the retained buffer.
    ("color-python-backed", "both", "image = python_backed()",
     "rl.get_image_color(image, 999, 999)", RETAINED, None),
    ("export-python-backed", "both", "image = python_backed()",
     "rl.export_image(image, PATH)", RETAINED, None),
    # Fonts without a glyph array; a count of 0 over a real array is fine.
    ("glyph-index-no-glyphs", "both", "font = rt.Font()",
     "rl.get_glyph_index(font, 65)", NO_GLYPHS, None),
    ("glyph-index-missing-file", "real without a window", "font = rl.load_font('/missing.ttf')",
     "rl.get_glyph_index(font, 65)", NO_GLYPHS, None),
    ("glyph-index-count-zero", "real", f"font = rl.load_font({DEJAVU!r}); font.glyphCount = 0",
     "rl.get_glyph_index(font, 65)", PASSED, None),
    # A second initialisation or close.
    # A view made by __new__ alone holds no font, or a freed view's memory.
    ("glyph-view-new-alone", "both", "view = rx.GlyphView.__new__(rx.GlyphView)", "view[0]",
     unready_view("GlyphView", "GlyphInfo"), None),
    ("rectangle-view-new-alone", "both", "view = rx.RectangleView.__new__(rx.RectangleView)",
     "list(view)", unready_view("RectangleView", "Rectangle"), None),
    ("audio-init-twice", "both", "rl.init_audio_device()", "rl.init_audio_device()",
     ("RuntimeError", "Audio device is already initialized"), None),
    ("audio-init-after-close", "both", "rl.init_audio_device(); rl.close_audio_device()",
     "rl.init_audio_device()", PASSED, None),
    ("rlgl-close-twice", "both", "rl.rlgl_close()", "rl.rlgl_close()",
     ("RuntimeError", "rlgl is already closed"), None),
    ("rlgl-close-init-close", "fake", "rl.rlgl_close(); rl.rlgl_init(320, 240)",
     "rl.rlgl_close()", PASSED, None),
    # Texture uploads: bounded by raylib's size arithmetic (in double), not
    # by pixels; 256 MiB each.
    ("texture-8-bit-12000-square", "both", "pixels = bytes(12000 * 12000)",
     "rl.rl_load_texture(pixels, 12000, 12000, 1, 1)", PASSED, None),
    ("texture-rgba-8192-square", "both", "pixels = bytes(2**28)",
     "rl.rl_load_texture(pixels, 8192, 8192, 7, 1)", PASSED, None),
    ("texture-rgba32f-4096-square", "both", "pixels = bytes(2**28)",
     "rl.rl_load_texture(pixels, 4096, 4096, 10, 1)", PASSED, None),
    ("texture-gray-16384-square", "both", "pixels = bytes(2**28)",
     "rl.rl_load_texture(pixels, 16384, 16384, 1, 1)", PASSED, None),
    # ctypes arrays export no strides, which the binding layer's array
    # import reads without a test.
    ("texture-ctypes-bytes", "both", "import ctypes; pixels = (ctypes.c_ubyte * 64)()",
     "rl.rl_load_texture(pixels, 4, 4, 7, 1)", PASSED, None),
    ("strip-ctypes-doubles", "both", "import ctypes; points = (ctypes.c_double * 2 * 4)()",
     "rl.draw_triangle_strip(points, 4, (1, 2, 3, 4))", ("RuntimeError", "Expected Vector2 at triangle strip point 0, got c_double_Array_2"), None),
    # Items of size 0: the import refuses their format, and nothing divides
    # by their size first. A strip then takes the sequence path, whose items
    # are no points.
    ("strip-zero-size-items", "both", "import numpy as np; points = np.empty((3, 2), 'V0')",
     "rl.draw_triangle_strip(points, 3, (1, 2, 3, 4))", ("RuntimeError", "Expected Vector2 at triangle strip point 0, got ndarray"), None),
    ("texture-zero-size-items", "both", "import numpy as np; pixels = np.empty(16, 'V0')",
     "rl.rl_load_texture(pixels, 2, 2, 7, 1)", ("TypeError", NO_TEXTURE_ARRAY), None),
    # A sequence that claims far more points than it has: its vertices grow
    # as they are read, instead of reserving 16 GiB first.
    ("strip-lying-length", "both", LIAR, "rl.draw_triangle_strip(Liar(), 2**31 - 1, (1, 2, 3, 4))",
     ("IndexError", "3"), None),
    # A NUL would cut the string short where the backend reads it.
    ("export-nul", "both", "image = screen_image()",
     "rl.export_image(image, PATH + '\\0.png')", NUL, None),
    ("load-font-nul", "both", "", f"rl.load_font({DEJAVU!r} + '\\0x')", NUL, None),
    ("load-texture-nul", "both", "", "rl.load_texture('x.png\\0y')", NUL, None),
    ("load-sound-nul", "both", "", "rl.load_sound('x.wav\\0y')", NUL, None),
    # Calls that need a graphics context, before any window: raylib's batch
    # and GL function pointers are still null.
    ("screen-before-a-window", "no window", "", "screen_image()", NO_CONTEXT, None),
    ("texture-upload-before-a-window", "no window", "pixels = bytes(64)",
     "rl.rl_load_texture(pixels, 4, 4, 7, 1)", NO_CONTEXT, None),
    ("texture-file-before-a-window", "no window", "", "rl.load_texture(png(PATH + '.png'))",
     NO_CONTEXT, None),
    ("triangle-before-a-window", "no window", "",
     "rl.draw_triangle((0, 0), (0, 10), (10, 0), (255, 0, 0, 255))", NO_CONTEXT, None),
    ("strip-before-a-window", "no window", "",
     "rl.draw_triangle_strip([(0, 0), (0, 10), (10, 0)], 3, (255, 0, 0, 255))", NO_CONTEXT,
     None),
    ("poly-before-a-window", "no window", "", "rl.draw_poly((5, 5), 6, 4, 0, (1, 2, 3, 4))",
     NO_CONTEXT, None),
    ("blend-mode-before-a-window", "no window", "", "rl.begin_blend_mode(1)", NO_CONTEXT, None),
    ("rl-begin-before-a-window", "no window", "", "rl.rl_begin(rl.RL_QUADS)", NO_CONTEXT, None),
    ("rl-vertex-before-a-window", "no window", "", "rl.rl_vertex2f(1, 2)", NO_CONTEXT, None),
    ("flush-before-a-window", "no window", "", "rl.rl_draw_render_batch_active()", NO_CONTEXT,
     None),
    ("rotate-before-a-window", "no window", "", "rl.rl_rotatef(90, 0, 0, 1)", NO_CONTEXT, None),
    ("rlgl-init-before-a-window", "no window", "", "rl.rlgl_init(320, 240)", NO_CONTEXT, None),
    ("rlgl-close-before-a-window", "no window", "", "rl.rlgl_close()", NO_CONTEXT, None),
    # ... and what needs none: rlgl's plain state, and a font, whose atlas
    # raylib uploads only once a window has been opened.
    ("font-before-a-window", "no window", "", f"rl.load_font({DEJAVU!r})", PASSED, None),
    ("blend-factors-before-a-window", "no window", "", "rl.rl_set_blend_factors(1, 1, 1)",
     PASSED, None),
    ("tex-coord-before-a-window", "no window", "", "rl.rl_tex_coord2f(0.5, 0.5)", PASSED, None),
    # ... and the calls' own argument errors come before the context test;
    # raylib draws nothing of fewer than 3 points, leaves its initial blend
    # mode 0 at once, and loads nothing of a missing file.
    ("strip-negative-count-before-a-window", "no window",
     "import numpy as np; points = np.zeros((4, 2), np.float32)",
     "rl.draw_triangle_strip(points, -1, (1, 2, 3, 4))",
     ("ValueError", "Invalid triangle strip bounds"), None),
    ("strip-of-an-int-before-a-window", "no window", "",
     "rl.draw_triangle_strip(5, 4, (1, 2, 3, 4))",
     ("TypeError", "object of type 'int' has no len()"), None),
    ("strip-of-two-points-before-a-window", "no window", "",
     "rl.draw_triangle_strip([(0, 0), (0, 10)], 2, (1, 2, 3, 4))", PASSED, None),
    ("empty-texture-upload-before-a-window", "no window", "",
     "rl.rl_load_texture(b'', 1, 1, 7, 1)", ("ValueError", "Invalid texture byte buffer"), None),
    ("blend-mode-zero-before-a-window", "no window", "", "rl.begin_blend_mode(0)", PASSED, None),
    ("end-blend-mode-before-a-window", "no window", "", "rl.end_blend_mode()", PASSED, None),
    ("missing-texture-file-before-a-window", "no window", "", "rl.load_texture('/missing.png')",
     PASSED, None),
    # After CloseWindow: the batch is freed, GL's context is gone.
    ("screen-after-close", "closed window", "", "screen_image()", NO_CONTEXT, None),
    ("texture-file-after-close", "closed window", "", "rl.load_texture(png(PATH + '.png'))",
     NO_CONTEXT, None),
    ("font-after-close", "closed window", "", f"rl.load_font({DEJAVU!r})", NO_CONTEXT, None),
    ("texture-upload-after-close", "closed window", "pixels = bytes(64)",
     "rl.rl_load_texture(pixels, 4, 4, 7, 1)", NO_CONTEXT, None),
    ("triangle-after-close", "closed window", "",
     "rl.draw_triangle((0, 0), (0, 10), (10, 0), (255, 0, 0, 255))", NO_CONTEXT, None),
    ("flush-after-close", "closed window", "", "rl.rl_draw_render_batch_active()", NO_CONTEXT,
     None),
    ("rlgl-close-after-close", "closed window", "", "rl.rlgl_close()", RLGL_CLOSED, None),
    ("rotate-after-close", "closed window", "", "rl.rl_rotatef(90, 0, 0, 1)", PASSED, None),
    ("missing-texture-file-after-close", "closed window", "", "rl.load_texture('/missing.png')",
     PASSED, None),
    ("missing-font-file-after-close", "closed window", "", "rl.load_font('/missing.ttf')",
     PASSED, None),
    ("blend-mode-zero-after-close", "closed window", "", "rl.begin_blend_mode(0)", NO_CONTEXT,
     None),
    ("triangle-in-a-second-window", "real after CloseWindow", "window = Window()",
     "rl.draw_triangle((0, 0), (0, 10), (10, 0), (255, 0, 0, 255)); rl.rl_draw_render_batch_active()",
     PASSED, None),
    # After rlgl_close in a window: the batch is freed, the window's GL stays.
    ("triangle-after-rlgl-close", "both", "rl.rlgl_close()",
     "rl.draw_triangle((0, 0), (0, 10), (10, 0), (255, 0, 0, 255))", NO_CONTEXT, None),
    ("rl-begin-after-rlgl-close", "both", "rl.rlgl_close()", "rl.rl_begin(rl.RL_QUADS)",
     NO_CONTEXT, None),
    ("strip-after-rlgl-close", "both", "rl.rlgl_close()",
     "rl.draw_triangle_strip([(0, 0), (0, 10), (10, 0)], 3, (255, 0, 0, 255))", NO_CONTEXT,
     None),
    ("screen-after-rlgl-close", "both", "rl.rlgl_close()", "screen_image()", PASSED, None),
    ("triangle-after-rlgl-init", "both", "rl.rlgl_close(); rl.rlgl_init(320, 240)",
     "rl.draw_triangle((0, 0), (0, 10), (10, 0), (255, 0, 0, 255)); rl.rl_draw_render_batch_active()",
     PASSED, None),
]

ROWS = [pytest.param(backend, *case[2:], id=f"{case[0]}-{backend.split()[0]}")
        for case in CASES for backend in BACKENDS.get(case[1], (case[1],))]


@pytest.fixture
def backends(request, tmp_path):
    """The backend path and environment for a case's child."""
    def backend(name):
        if name.startswith("fake"):
            return request.getfixturevalue("fake_backend"), {}
        request.getfixturevalue("display")
        return request.getfixturevalue("real_backend"), request.getfixturevalue("audio_env")
    return backend


@pytest.mark.parametrize("backend, setup, call, expected, after", ROWS)
def test_case(backends, tmp_path, backend, setup, call, expected, after):
    path, env = backends(backend)
    exported = tmp_path / "export"
    out = run(PRELUDE[backend] + COMMON + f"""
PATH = {str(exported)!r}
{setup}
before = len(fake.log()) if "fake" in globals() else 0
try:
    {call}
    outcome = "passed"
except Exception as error:
    outcome = [type(error).__name__, str(error)]
calls = fake.log()[before:] if "fake" in globals() else None
shape = [image.width, image.height, image.format] if "image" in globals() else None
print(json.dumps([outcome, calls, shape]))
""", backend=path, env=env)
    outcome, calls, shape = json.loads(out.splitlines()[-1])
    assert outcome == (PASSED if expected == PASSED else list(expected))
    if calls is not None:
        # A refused call may ask the backend questions, but acts on nothing.
        acting = [line for line in calls if not line.startswith(QUERIES)]
        assert bool(acting) == (expected == PASSED), calls
    if backend != "fake" and after is not None:
        assert shape == after
    if expected != PASSED:
        assert not exported.exists()


def test_the_pixel_view_is_built_after_the_buffer_probe(fake_backend):
    # The probe of an Image subclass runs its __getattr__, which here crops
    # the image to one pixel before the view is made.
    out = run("""
        from fake import Fake
        Fake(BACKEND).set_image(64, 64, 1, 7, 64 * 64 * 4)
        class Cropping(rt.Image):
            cropping = False
            def __getattr__(self, name):
                if name == "_buffer" and not Cropping.cropping:
                    Cropping.cropping = True
                    rl.image_crop(self, rt.Rectangle(0, 0, 1, 1))
                raise AttributeError(name)
        image = Cropping()
        for field in ("width", "height", "mipmaps", "format"):
            setattr(image, field, 1)
        screen = rl.load_image_from_screen()
        rl.image_crop(screen, rt.Rectangle(0, 0, 64, 64))
        image = Cropping()
        image.width, image.height, image.format = 64, 64, 7
        import ctypes
        from test_image import HELPERS
        exec(HELPERS)
        record(image).data = record(screen).data
        record(screen).data = None
        view = image.data
        print(len(view), image.width, image.height)
        view[len(view) - 1] = 1
    """, backend=fake_backend)
    assert out.split() == ["4", "1", "1"]


@pytest.mark.parametrize("call", [
    "copy.image.data",
    "rl._image_data(copy.image)",
    "rl.get_image_color(copy.image, 0, 0)",
    "rl.export_image(copy.image, 'glyph.png')",
    "rl.image_flip_vertical(copy.image)",
])
def test_the_glyph_loan_is_tested_after_the_buffer_probe(fake_backend, call):
    # A class-level `_buffer` property runs for every image; here it frees
    # the glyph images the copy borrows from, and leaves the copy's record
    # as it was.
    out = run(f"""
        from fake import Fake
        fake = Fake(BACKEND)
        font = rl.load_font("a.ttf")
        copy = font.glyphs[1]
        def probe(image):
            rl.release_font_glyph_images(font)
            raise AttributeError("_buffer")
        rt.Image._buffer = property(probe)
        fake.reset()
        try:
            {call}
        except ValueError as error:
            print(error)
        asked = ("UnloadImage", "GetFontDefault", "GetPixelDataSize")
        print(fake.calls("UnloadImage") != [],
              [line for line in fake.log() if not line.startswith(asked)])
    """, backend=fake_backend)
    assert out.splitlines() == ["Glyph image pixels have been released", "True []"]


def test_install_refuses_a_nul_in_the_path(fake_backend):
    out = run("""
        try:
            install(rl, BACKEND + "\\0junk")
        except ValueError as error:
            print(error)
        print(repr(rx.install.__doc__.splitlines()[0]), hasattr(rl, "color_alpha"))
    """, backend=fake_backend, installed=False)
    assert out.splitlines() == ["embedded null character in path",
                                "'install(arg0: types.ModuleType, arg1: str, /) -> None' False"]


def test_a_second_installation_during_one_is_refused(fake_backend, fake_without):
    # The target's __getattr__ runs inside the installation's attribute
    # probes: from there, another thread and the same thread call install.
    out = run("""
        import os, threading
        other = os.environ["OTHER"]
        refusals = []
        def install_elsewhere(path):
            try:
                rx.install(types.ModuleType("elsewhere"), path)
            except RuntimeError as error:
                refusals.append(str(error))
        def lookup(name):
            if not refusals:
                thread = threading.Thread(target=install_elsewhere, args=(other,))
                thread.start(); thread.join()
                install_elsewhere(BACKEND)
            raise AttributeError(name)
        rl.__getattr__ = lookup
        install()
        print(refusals)
        install()  # the same path again: nothing to do
        try:
            rx.install(types.ModuleType("late"), other)
        except RuntimeError as error:
            print(error)
        from fake import Fake
        fake, elsewhere = Fake(BACKEND), Fake(other)
        fake.reset(); elsewhere.reset()
        rl.get_screen_width()
        print(len(fake.log()), len(elsewhere.log()))
    """, backend=fake_backend, installed=False, env={"OTHER": fake_without("SetExitKey")})
    refusals, changed, calls = out.splitlines()
    assert eval(refusals) == ["Raylib backend installation already in progress"] * 2
    assert changed == "Raylib backend cannot change in a running renderer"
    assert calls == "1 0"
