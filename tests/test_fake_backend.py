"""Self-tests of the recording fake raylib backend."""

import ctypes
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import fake  # noqa: E402


class Color(ctypes.Structure):
    _fields_ = [(c, ctypes.c_ubyte) for c in "rgba"]


class Vector2(ctypes.Structure):
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float)]


class Rectangle(ctypes.Structure):
    _fields_ = [(n, ctypes.c_float) for n in ("x", "y", "width", "height")]


class Image(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p)] + [
        (n, ctypes.c_int) for n in ("width", "height", "mipmaps", "format")]


class Texture(ctypes.Structure):
    _fields_ = [("id", ctypes.c_uint)] + [
        (n, ctypes.c_int) for n in ("width", "height", "mipmaps", "format")]


class GlyphInfo(ctypes.Structure):
    _fields_ = [(n, ctypes.c_int) for n in ("value", "offsetX", "offsetY", "advanceX")] + [
        ("image", Image)]


class Font(ctypes.Structure):
    _fields_ = [(n, ctypes.c_int) for n in ("baseSize", "glyphCount", "glyphPadding")] + [
        ("texture", Texture), ("recs", ctypes.POINTER(Rectangle)),
        ("glyphs", ctypes.POINTER(GlyphInfo))]


class AudioStream(ctypes.Structure):
    _fields_ = [("buffer", ctypes.c_void_p), ("processor", ctypes.c_void_p)] + [
        (n, ctypes.c_uint) for n in ("sampleRate", "sampleSize", "channels")]


class Sound(ctypes.Structure):
    _fields_ = [("stream", AudioStream), ("frameCount", ctypes.c_uint)]


@pytest.fixture(scope="module")
def path():
    return fake.build()


@pytest.fixture
def control(path):
    control = fake.Fake(path)
    control.reset()
    return control


@pytest.fixture
def lib(path):
    """A second handle on the same library, as the module under test would hold."""
    return ctypes.CDLL(path)


def call(lib, name, restype, *args):
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = [type(a) for a in args]
    return function(*args)


def test_full_build_exports_everything(path):
    lib = ctypes.CDLL(path)
    missing = [n for n in fake.RAYLIB_FUNCTIONS + fake.CONTROL_FUNCTIONS if not hasattr(lib, n)]
    assert missing == []


@pytest.mark.parametrize("omit", [fake.AUDIO, ("ColorLerp",), ("rlLoadTexture", "DrawTriangleStrip")])
def test_variant_lacks_exactly_the_omitted_functions(omit):
    lib = ctypes.CDLL(fake.build(omit))
    present = {n for n in fake.RAYLIB_FUNCTIONS if hasattr(lib, n)}
    assert present == set(fake.RAYLIB_FUNCTIONS) - set(omit)
    assert all(hasattr(lib, n) for n in fake.CONTROL_FUNCTIONS)


def test_build_rejects_unknown_names():
    with pytest.raises(ValueError, match="DrawNothing"):
        fake.build(("DrawNothing",))


def test_source_compiles_without_warnings(tmp_path):
    done = subprocess.run([fake.CC, *fake.CFLAGS, "-Werror", "-o", str(tmp_path / "f.so"),
                           str(fake.SOURCE)], capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, "")


POINTS = (Vector2 * 2)(Vector2(1.5, -2), Vector2(0.1, 3))
RED = Color(255, 0, 0, 128)


RECORDED_CALLS = [
    (("DrawCircleLines", None, ctypes.c_int(1), ctypes.c_int(-2), ctypes.c_float(0.1), RED),
     "DrawCircleLines(1, -2, 0.100000001, Color(255,0,0,128))"),
    (("rlUnloadTexture", None, ctypes.c_uint(4294967295)), "rlUnloadTexture(4294967295)"),
    (("LoadTexture", Texture, ctypes.c_char_p(b"a b.png")), 'LoadTexture("a b.png")'),
    (("LoadFont", Font, ctypes.c_char_p(None)), "LoadFont(NULL)"),
    (("SetShapesTexture", None, Texture(4, 1, 2, 1, 7), Rectangle(0, 0.5, 1, 2)),
     "SetShapesTexture(Texture(4,1,2,1,7), Rectangle(0,0.5,1,2))"),
    (("DrawPoly", None, Vector2(1, 2), ctypes.c_int(6), ctypes.c_float(3), ctypes.c_float(-90), RED),
     "DrawPoly(Vector2(1,2), 6, 3, -90, Color(255,0,0,128))"),
    (("ExportImage", ctypes.c_bool, Image(0x10, 4, 2, 1, 7), ctypes.c_char_p(b"x.png")),
     'ExportImage(Image(0x10,4,2,1,7), "x.png")'),
    (("PlaySound", None, Sound(AudioStream(0x1000, None, 48000, 32, 2), 9)),
     "PlaySound(Sound(0x1000,0x0,48000,32,2,9))"),
    (("DrawTriangleStrip", None, ctypes.cast(POINTS, ctypes.c_void_p), ctypes.c_int(2), RED),
     f"DrawTriangleStrip({hex(ctypes.addressof(POINTS))}, 2, Color(255,0,0,128))"
     " points=[(1.5,-2),(0.100000001,3)]"),
    (("DrawTriangleStrip", None, ctypes.c_void_p(None), ctypes.c_int(3), RED),
     "DrawTriangleStrip(0x0, 3, Color(255,0,0,128)) points=[]"),
]


@pytest.mark.parametrize("args, line", RECORDED_CALLS, ids=[args[0] for args, _ in RECORDED_CALLS])
def test_calls_are_recorded_as_received(control, lib, args, line):
    call(lib, *args)
    assert control.log() == [line]


@pytest.mark.parametrize("name, restype, setting, result", [
    ("GetScreenWidth", ctypes.c_int, None, 320),
    ("GetRenderHeight", ctypes.c_int, None, 241),
    ("GetScreenWidth", ctypes.c_int, -5, -5),
    ("rlGetShaderIdDefault", ctypes.c_uint, None, 3),
    ("rlGetShaderIdDefault", ctypes.c_uint, 4294967295, 4294967295),
    ("IsKeyPressedRepeat", ctypes.c_bool, None, False),
    ("IsKeyPressedRepeat", ctypes.c_bool, 2, True),
])
def test_results_follow_settings(control, lib, name, restype, setting, result):
    if setting is not None:
        control.set_result(name, setting)
    args = (ctypes.c_int(65),) if name == "IsKeyPressedRepeat" else ()
    assert call(lib, name, restype, *args) == result


@pytest.mark.parametrize("size, expected", [
    ((4, 2, 7), 32), ((3, 5, 4), 45), ((2, 2, 14), 8), ((2, 2, 18), 16),
    ((8, 8, 24), 16), ((1, 1, 99), 0), ((8192, 8192, 7), 2**28), ((16384, 8192, 10), -2**31),
    ((-2, -3, 7), 24),
])
def test_pixel_data_size_is_computed_like_raylib(lib, control, size, expected):
    assert call(lib, "GetPixelDataSize", ctypes.c_int, *map(ctypes.c_int, size)) == expected


def test_image_edits_hand_back_new_blocks(control, lib):
    control.set_image(2, 3, 1, 1, 6)
    image = call(lib, "LoadImageFromScreen", Image)
    before = image.data
    call(lib, "ImageFlipVertical", None, ctypes.pointer(image))
    assert image.data != before
    assert ctypes.string_at(image.data, 6) == bytes([4, 5, 2, 3, 0, 1])
    call(lib, "ImageFormat", None, ctypes.pointer(image), ctypes.c_int(2))
    assert (image.format, ctypes.string_at(image.data, 12)) == (2, b"\xab" * 12)
    assert control.calls("ImageFormat") == [f"ImageFormat({hex(ctypes.addressof(image))}, 2)"]
    call(lib, "UnloadImage", None, image)


def test_fonts_follow_the_setup(control, lib):
    control.set_font(2, with_images=False)
    font = call(lib, "LoadFont", Font, ctypes.c_char_p(b"f.ttf"))
    glyphs = [(g.value, g.offsetX, g.offsetY, g.advanceX, g.image.data) for g in font.glyphs[:2]]
    assert (font.baseSize, font.glyphCount, font.texture.id) == (20, 2, 5)
    assert glyphs == [(32, 0, 0, 0, None), (33, 1, 2, 3, None)]
    assert (font.recs[1].x, font.recs[1].height) == (1, 4)
    first, second = (call(lib, "GetFontDefault", Font) for _ in range(2))
    assert ctypes.addressof(first.glyphs.contents) == ctypes.addressof(second.glyphs.contents)
    assert first.glyphs[2].image.width == 2


def test_log_and_settings_clear_on_reset(control, lib):
    control.set_result("GetScreenWidth", -5)
    control.set_result("LoadSound", 5)
    sounds = [call(lib, "LoadSound", Sound, ctypes.c_char_p(b"s.wav")) for _ in range(2)]
    assert [(s.stream.buffer, s.frameCount) for s in sounds] == [(0x1000, 5), (0x1100, 5)]
    assert control.calls("LoadSound") == ['LoadSound("s.wav")'] * 2
    control.reset()
    assert control.log() == []
    assert call(lib, "GetScreenWidth", ctypes.c_int) == 320
    sound = call(lib, "LoadSound", Sound, ctypes.c_char_p(b"s.wav"))
    assert (sound.stream.buffer, sound.frameCount) == (0x1000, 2177)
