"""The bindings a user would pick instead of the module, on the same library:
ctypes, and cffi in ABI mode (no compiler, the library opened at run time).
Each gives the benchmark a namespace of that binding's own objects under
the names the peer statements of call_cost.py use."""

import ctypes
from ctypes import POINTER, c_char_p, c_float, c_int, c_ubyte, c_uint, c_void_p

# The records and the measured functions, as a cffi user declares them.
CDEF = """
typedef struct { float x, y; } Vector2;
typedef struct { unsigned char r, g, b, a; } Color;
typedef struct { float x, y, width, height; } Rectangle;
typedef struct { void *data; int width, height, mipmaps, format; } Image;
typedef struct { unsigned int id; int width, height, mipmaps, format; } Texture;
typedef struct { int value, offsetX, offsetY, advanceX; Image image; } GlyphInfo;
typedef struct { int baseSize, glyphCount, glyphPadding; Texture texture;
                 Rectangle *recs; GlyphInfo *glyphs; } Font;
typedef struct { void *buffer, *processor;
                 unsigned int sampleRate, sampleSize, channels; } AudioStream;
typedef struct { AudioStream stream; unsigned int frameCount; } Sound;

int GetScreenWidth(void);
void rlSetBlendFactorsSeparate(int, int, int, int, int, int);
Color ColorAlpha(Color, float);
void DrawTriangle(Vector2, Vector2, Vector2, Color);
void DrawTriangleStrip(const Vector2 *, int, Color);
int GetPixelDataSize(int, int, int);
Image LoadImageFromScreen(void);
void ImageFlipVertical(Image *);
void ImageCrop(Image *, Rectangle);
Color GetImageColor(Image, int, int);
unsigned int rlLoadTexture(const void *, int, int, int, int);
Sound LoadSound(const char *);
void PlaySound(Sound);
Font LoadFont(const char *);
int GetGlyphIndex(Font, int);
"""


# The same records for ctypes.
class Vector2(ctypes.Structure):
    _fields_ = [("x", c_float), ("y", c_float)]


class Color(ctypes.Structure):
    _fields_ = [("r", c_ubyte), ("g", c_ubyte), ("b", c_ubyte), ("a", c_ubyte)]


class Rectangle(ctypes.Structure):
    _fields_ = [("x", c_float), ("y", c_float), ("width", c_float), ("height", c_float)]


class Image(ctypes.Structure):
    _fields_ = [("data", c_void_p), ("width", c_int), ("height", c_int), ("mipmaps", c_int),
                ("format", c_int)]


class Texture(ctypes.Structure):
    _fields_ = [("id", c_uint), ("width", c_int), ("height", c_int), ("mipmaps", c_int),
                ("format", c_int)]


class GlyphInfo(ctypes.Structure):
    _fields_ = [("value", c_int), ("offsetX", c_int), ("offsetY", c_int), ("advanceX", c_int),
                ("image", Image)]


class Font(ctypes.Structure):
    _fields_ = [("baseSize", c_int), ("glyphCount", c_int), ("glyphPadding", c_int),
                ("texture", Texture), ("recs", POINTER(Rectangle)),
                ("glyphs", POINTER(GlyphInfo))]


class AudioStream(ctypes.Structure):
    _fields_ = [("buffer", c_void_p), ("processor", c_void_p), ("sampleRate", c_uint),
                ("sampleSize", c_uint), ("channels", c_uint)]


class Sound(ctypes.Structure):
    _fields_ = [("stream", AudioStream), ("frameCount", c_uint)]


CTYPES_FUNCTIONS = {  # name: (result, parameters)
    "GetScreenWidth": (c_int, []),
    "rlSetBlendFactorsSeparate": (None, [c_int] * 6),
    "ColorAlpha": (Color, [Color, c_float]),
    "DrawTriangle": (None, [Vector2, Vector2, Vector2, Color]),
    "DrawTriangleStrip": (None, [c_void_p, c_int, Color]),
    "GetPixelDataSize": (c_int, [c_int, c_int, c_int]),
    "LoadImageFromScreen": (Image, []),
    "ImageFlipVertical": (None, [POINTER(Image)]),
    "ImageCrop": (None, [POINTER(Image), Rectangle]),
    "GetImageColor": (Color, [Image, c_int, c_int]),
    "rlLoadTexture": (c_uint, [c_void_p, c_int, c_int, c_int, c_int]),
    "LoadSound": (Sound, [c_char_p]),
    "PlaySound": (None, [Sound]),
    "LoadFont": (Font, [c_char_p]),
    "GetGlyphIndex": (c_int, [Font, c_int]),
}


def ctypes_space(path, inputs, sound_path):
    lib = ctypes.CDLL(path)
    for name, (result, parameters) in CTYPES_FUNCTIONS.items():
        function = getattr(lib, name)
        function.restype, function.argtypes = result, parameters
    image, texture_image = lib.LoadImageFromScreen(), lib.LoadImageFromScreen()
    whole = Rectangle(0, 0, 4, 4)
    for small in (image, texture_image):
        lib.ImageCrop(ctypes.byref(small), whole)

    def pixels(image):
        size = lib.GetPixelDataSize(image.width, image.height, image.format)
        return (c_ubyte * size).from_address(image.data)

    def image_over(buffer, side):
        return Image(ctypes.addressof(buffer), side, side, 1, 7)

    return {
        **_plain(inputs), "lib": lib, "ctypes": ctypes, "byref": ctypes.byref,
        "Vector2": Vector2, "Color": Color, "whole": whole, "image": image,
        "pixel_view": pixels(texture_image),
        "c": Color(255, 0, 0, 255), "v1": Vector2(0, 0), "v2": Vector2(0, 10),
        "v3": Vector2(10, 0),
        **{f"image_{s}x{s}": image_over(p, s) for s, p in inputs["pixels"].items()},
        "sound": lib.LoadSound(sound_path.encode()),
    }


def ctypes_fonts(space, font_path):
    lib = space["lib"]
    font = lib.LoadFont(font_path.encode())
    space["font"], space["glyphs"] = font, font.glyphs
    array = GlyphInfo * font.glyphCount
    space["glyph_array"] = ctypes.cast(font.glyphs, POINTER(array)).contents


def cffi_space(path, inputs, sound_path):
    import cffi
    ffi = cffi.FFI()
    ffi.cdef(CDEF)
    lib = ffi.dlopen(path)
    image = ffi.new("Image *", lib.LoadImageFromScreen())
    texture_image = ffi.new("Image *", lib.LoadImageFromScreen())
    whole = ffi.new("Rectangle *", (0, 0, 4, 4))[0]
    for small in (image, texture_image):
        lib.ImageCrop(small, whole)
    size = lib.GetPixelDataSize(texture_image.width, texture_image.height,
                                texture_image.format)

    def image_over(buffer, side):
        return ffi.new("Image *", (ffi.cast("void *", ctypes.addressof(buffer)), side, side, 1, 7))

    return {
        **_plain(inputs), "lib": lib, "ffi": ffi, "whole": whole, "image": image,
        "pixel_view": ffi.buffer(texture_image.data, size),
        "c": ffi.new("Color *", (255, 0, 0, 255))[0],
        **{name: ffi.new("Vector2 *", xy)[0]
           for name, xy in (("v1", (0, 0)), ("v2", (0, 10)), ("v3", (10, 0)))},
        **{f"image_{s}x{s}": image_over(p, s) for s, p in inputs["pixels"].items()},
        "sound": lib.LoadSound(sound_path.encode()),
    }


def cffi_fonts(space, font_path):
    ffi, lib = space["ffi"], space["lib"]
    font = lib.LoadFont(font_path.encode())
    space["font"], space["glyphs"] = font, font.glyphs
    space["glyph_array"] = ffi.cast(f"GlyphInfo(*)[{font.glyphCount}]", font.glyphs)[0]


def _plain(inputs):
    return {k: v for k, v in inputs.items() if k != "pixels"}


# name: (namespace, fonts added to it)
PEERS = {"ctypes": (ctypes_space, ctypes_fonts), "cffi": (cffi_space, cffi_fonts)}
