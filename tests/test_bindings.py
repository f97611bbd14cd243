"""The direct bindings, the rlgl constants and BlendMode: what the backend
receives and what Python gets back, on the recording fake and on raylib 5.5."""

import json
import re
import struct
import textwrap

import pytest

from api_names import CONSTANTS, DIRECT_NAMES
from harness import run

# Objects every row may use. Edge values of each field type, with no pixels,
# glyphs or locations behind the pointers.
SETUP = """
import json
from fake import Fake
fake = Fake(BACKEND)
V, C = rt.Vector2, rt.Color
I32_MIN, I32_MAX, U32_MAX = -2**31, 2**31 - 1, 2**32 - 1
class Index:
    def __init__(self, value):
        self.value = value
    def __index__(self):
        return self.value
class Real:
    def __float__(self):
        return 0.5
class Text(str):
    pass
c = C(0, 128, 255, 1)
image = rt.Image()
image.width, image.height, image.mipmaps, image.format = I32_MAX, I32_MIN, 1, 24
texture = rt.Texture(U32_MAX, I32_MIN, I32_MAX, 0, -1)
shader = rt.Shader()
shader.id = U32_MAX
font = rt.Font()
font.baseSize, font.glyphCount, font.glyphPadding = I32_MAX, I32_MIN, -1
rect = rt.Rectangle(0.1, -0.5, 1e39, -1e-45)
values = (c, image, texture, shader, font, rect)
before = [repr(v) for v in values]
def plain(result):
    fields = {"Color": "r g b a", "Image": "width height mipmaps format",
              "Texture": "id width height mipmaps format",
              "Font": "baseSize glyphCount glyphPadding"}
    name = type(result).__name__
    if name in fields:
        return [name] + [getattr(result, field) for field in fields[name].split()]
    return [name, result]
"""


def with_setup(code):
    return SETUP + textwrap.dedent(code)

COLOR = "Color(0,128,255,1)"
IMAGE = "Image(0x0,2147483647,-2147483648,1,24)"
TEXTURE = "Texture(4294967295,-2147483648,2147483647,0,-1)"

# Results the fake returns where its defaults would not reach an edge.
RESULTS = {"GetGlyphIndex": -2**31, "GetRenderHeight": 2**31 - 1, "GetRenderWidth": -2**31,
           "GetScreenHeight": -1, "IsKeyPressedRepeat": 1, "IsShaderValid": 0,
           "IsImageValid": 0, "ExportImage": 2, "rlGetShaderIdDefault": 2**32 - 1,
           "rlGetTextureIdDefault": 2**31}

# (call, what the backend logs or None for no call, what Python gets back),
# one row per binding in table order.
CALLS = [
    ("rl.begin_blend_mode(I32_MIN)", "BeginBlendMode(-2147483648)", ["NoneType", None]),
    ("rl.end_blend_mode()", "EndBlendMode()", ["NoneType", None]),
    ("rl.color_alpha(c, 0.1)", f"ColorAlpha({COLOR}, 0.100000001)", ["Color", 0, 128, 255, 25]),
    ("rl.color_lerp(c, (255, 0, 0, 255), True)",
     f"ColorLerp({COLOR}, Color(255,0,0,255), 1)", ["Color", 255, 0, 0, 255]),
    ("rl.color_to_int(C(255, 255, 255, 255))", "ColorToInt(Color(255,255,255,255))",
     ["int", -1]),
    ("rl.draw_circle_lines(I32_MAX, I32_MIN, 2**24 + 1, c)",
     f"DrawCircleLines(2147483647, -2147483648, 16777216, {COLOR})", ["NoneType", None]),
    ("rl.draw_ellipse(-1, 0, 1e-45, 3.4028235e38, c)",
     f"DrawEllipse(-1, 0, 1.40129846e-45, 3.40282347e+38, {COLOR})", ["NoneType", None]),
    ("rl.draw_ellipse_lines(True, Index(-5), -0.5, 1e39, c)",
     f"DrawEllipseLines(1, -5, -0.5, inf, {COLOR})", ["NoneType", None]),
    ("rl.draw_poly((0.1, -0.2), I32_MAX, 1, -1, c)",
     f"DrawPoly(Vector2(0.100000001,-0.200000003), 2147483647, 1, -1, {COLOR})",
     ["NoneType", None]),
    ("rl.draw_spline_segment_bezier_cubic(V(1, 2), (3, 4), [5, 6], V(7.25, -8), 0.3, c)",
     "DrawSplineSegmentBezierCubic(Vector2(1,2), Vector2(3,4), Vector2(5,6), Vector2(7.25,-8), "
     f"0.300000012, {COLOR})", ["NoneType", None]),
    ("rl.draw_triangle((0, 0), [10, 0], V(0, 10), (1, 2, 3, 4))",
     "DrawTriangle(Vector2(0,0), Vector2(10,0), Vector2(0,10), Color(1,2,3,4))",
     ["NoneType", None]),
    ("rl.export_image(image, 'bild-ü-日本.png')", f'ExportImage({IMAGE}, "bild-ü-日本.png")',
     ["bool", True]),
    # The backend would read the first glyph of a font without glyphs.
    ("rl.get_glyph_index(font, 0x10FFFF)", None, ["ValueError", "Font has no glyph array"]),
    ("rl.get_image_color(image, I32_MIN, I32_MAX)",
     f"GetImageColor({IMAGE}, -2147483648, 2147483647)", ["Color", 0, 255, 255, 24]),
    ("rl.get_render_height()", "GetRenderHeight()", ["int", 2**31 - 1]),
    ("rl.get_render_width()", "GetRenderWidth()", ["int", -2**31]),
    ("rl.get_screen_height()", "GetScreenHeight()", ["int", -1]),
    ("rl.get_screen_width()", "GetScreenWidth()", ["int", 320]),
    ("rl.is_key_pressed_repeat(I32_MAX)", "IsKeyPressedRepeat(2147483647)", ["bool", True]),
    ("rl.is_shader_valid(shader)", "IsShaderValid(Shader(4294967295,0x0))", ["bool", False]),
    ("rl.is_texture_valid(texture)", f"IsTextureValid({TEXTURE})", ["bool", True]),
    ("rl.is_image_valid(image)", f"IsImageValid({IMAGE})", ["bool", False]),
    ("rl.load_font(Text('schrift-ß.ttf'))", 'LoadFont("schrift-ß.ttf")', ["Font", 20, 3, 4]),
    ("rl.load_image_from_screen()", "LoadImageFromScreen()", ["Image", 4, 2, 1, 7]),
    ("rl.load_texture('')", 'LoadTexture("")', ["Texture", 9, 16, 8, 1, 7]),
    ("rl.rl_disable_framebuffer()", "rlDisableFramebuffer()", ["NoneType", None]),
    ("rl.rl_draw_render_batch_active()", "rlDrawRenderBatchActive()", ["NoneType", None]),
    ("rl.rl_get_shader_id_default()", "rlGetShaderIdDefault()", ["int", 2**32 - 1]),
    ("rl.rl_get_texture_id_default()", "rlGetTextureIdDefault()", ["int", 2**31]),
    ("rl.rl_rotatef(0.1, -1e39, 2**24 + 1, Real())", "rlRotatef(0.100000001, -inf, 16777216, 0.5)",
     ["NoneType", None]),
    ("rl.rl_set_blend_factors(rl.RL_SRC_ALPHA, rl.RL_ONE_MINUS_SRC_ALPHA, rl.RL_FUNC_ADD)",
     "rlSetBlendFactors(770, 771, 32774)", ["NoneType", None]),
    ("rl.rl_set_blend_factors_separate(I32_MIN, I32_MAX, -1, 0, False, Index(2))",
     "rlSetBlendFactorsSeparate(-2147483648, 2147483647, -1, 0, 0, 2)", ["NoneType", None]),
    ("rl.rl_set_framebuffer_height(I32_MAX)", "rlSetFramebufferHeight(2147483647)",
     ["NoneType", None]),
    ("rl.rl_set_framebuffer_width(I32_MIN)", "rlSetFramebufferWidth(-2147483648)",
     ["NoneType", None]),
    ("rl.rl_unload_texture(U32_MAX)", "rlUnloadTexture(4294967295)", ["NoneType", None]),
    ("rl.rlgl_close()", "rlglClose()", ["NoneType", None]),
    ("rl.rlgl_init(I32_MIN, I32_MAX)", "rlglInit(-2147483648, 2147483647)", ["NoneType", None]),
    ("rl.set_exit_key(True)", "SetExitKey(1)", ["NoneType", None]),
    ("rl.set_shapes_texture(texture, rect)",
     f"SetShapesTexture({TEXTURE}, Rectangle(0.100000001,-0.5,inf,-1.40129846e-45))",
     ["NoneType", None]),
    ("rl.rl_set_texture(U32_MAX)", "rlSetTexture(4294967295)", ["NoneType", None]),
    ("rl.rl_begin(rl.RL_QUADS)", "rlBegin(7)", ["NoneType", None]),
    ("rl.rl_tex_coord2f(-0.1, Index(1))", "rlTexCoord2f(-0.100000001, 1)", ["NoneType", None]),
    ("rl.rl_vertex2f(1e39, 3)", "rlVertex2f(inf, 3)", ["NoneType", None]),
    ("rl.rl_end()", "rlEnd()", ["NoneType", None]),
]


@pytest.fixture(scope="module")
def calls(fake_backend):
    """Each call's log lines and result, then whether the arguments changed."""
    out = run(with_setup("""
        for name, value in %r.items():
            fake.set_result(name, value)
        outcomes = {}
        for call in %r:
            start = len(fake.log())
            try:
                result = plain(eval(call))
            except Exception as e:
                result = [type(e).__name__, str(e)]
            outcomes[call] = [fake.log()[start:], result]
        outcomes["unchanged"] = [repr(v) for v in values] == before
        print(json.dumps(outcomes))
    """ % (RESULTS, [call for call, _, _ in CALLS])), backend=fake_backend)
    return json.loads(out)


def test_table_covers_every_direct_binding():
    assert tuple(call[3:call.index("(")] for call, _, _ in CALLS) == DIRECT_NAMES


@pytest.mark.parametrize("call, line, result", CALLS)
def test_backend_receives_exactly_what_was_passed(calls, call, line, result):
    log, returned = calls[call]
    assert log == ([line] if line else [])
    assert returned == result


def test_arguments_are_passed_by_value(calls):
    assert calls["unchanged"] is True


def test_a_font_with_glyphs_reaches_the_backend_whole(fake_backend):
    """Every field of the record, its arrays included, as the object holds it
    at the call, and the backend's result."""
    out = run(with_setup("""
        fake.set_font(3)
        font = rl.load_font("font.ttf")
        font.baseSize, font.glyphPadding = I32_MIN, I32_MAX
        fake.set_result("GetGlyphIndex", 2)
        start = len(fake.log())
        print(json.dumps([rl.get_glyph_index(font, Index(66)), fake.log()[start:]]))
    """), backend=fake_backend)
    result, log = json.loads(out)
    assert result == 2
    assert len(log) == 1
    assert re.fullmatch(r"GetGlyphIndex\(Font\(-2147483648,3,2147483647,0x[1-9a-f][0-9a-f]*,"
                        r"0x[1-9a-f][0-9a-f]*\), 66\)", log[0]), log[0]


def test_results_are_new_objects(fake_backend):
    run(with_setup("""
        first, second = rl.color_alpha(c, 0.5), rl.color_alpha(c, 0.5)
        assert first is not c and first is not second and (c.a, first.a) == (1, 127)
        first.r = 7
        assert (second.r, c.r) == (0, 0)
        for make in (rl.load_font, rl.load_texture):
            assert make("x") is not make("x")
        assert rl.load_image_from_screen() is not rl.load_image_from_screen()
        assert rl.get_image_color(image, 1, 2) is not rl.get_image_color(image, 1, 2)
    """), backend=fake_backend)


def _signature(name, text):
    return (f"{name}(): incompatible function arguments. The following argument types are "
            f"supported:\n    1. {name}{text}\n")


COLOR_ALPHA = "(arg0: _raylib_types.Color, arg1: float, /) -> _raylib_types.Color"
DRAW_POLY = ("(arg0: _raylib_types.Vector2, arg1: int, arg2: float, arg3: float, "
             "arg4: _raylib_types.Color, /) -> None")
EXPORT = "(arg0: _raylib_types.Image, arg1: str, /) -> bool"

# (call, the message's start): every refusal is the binding layer's TypeError
# naming the one signature, and the backend is never called.
REFUSALS = [
    ("rl.draw_circle_lines(10.5, 20, 5.0, c)", _signature(
        "draw_circle_lines", "(arg0: int, arg1: int, arg2: float, arg3: _raylib_types.Color, /) "
        "-> None")),
    ("rl.set_exit_key(2**31)", _signature("set_exit_key", "(arg: int, /) -> None")),
    ("rl.set_exit_key(-2**31 - 1)", _signature("set_exit_key", "(arg: int, /) -> None")),
    ("rl.set_exit_key(Index(2**31))", _signature("set_exit_key", "(arg: int, /) -> None")),
    ("rl.set_exit_key('1')", _signature("set_exit_key", "(arg: int, /) -> None")),
    ("rl.rl_set_texture(-1)", _signature("rl_set_texture", "(arg: int, /) -> None")),
    ("rl.rl_set_texture(1.0)", _signature("rl_set_texture", "(arg: int, /) -> None")),
    ("rl.rl_unload_texture(2**32)", _signature("rl_unload_texture", "(arg: int, /) -> None")),
    ("rl.draw_poly(center=(0, 0), sides=3, radius=1, rotation=0, color=c)",
     _signature("draw_poly", DRAW_POLY)),
    ("rl.draw_poly((0, 0), 3, 1, 0, color=c)", _signature("draw_poly", DRAW_POLY)),
    ("rl.draw_poly((0, 0), 3, None, 0, c)", _signature("draw_poly", DRAW_POLY)),
    ("rl.draw_poly((0, 0), 3, 1, 0)", _signature("draw_poly", DRAW_POLY)),
    ("rl.draw_poly((0, 0, 0), 3, 1, 0, c)", _signature("draw_poly", DRAW_POLY)),
    ("rl.export_image(image, b'x.png')", _signature("export_image", EXPORT)),
    ("rl.export_image(image, None)", _signature("export_image", EXPORT)),
    ("rl.export_image(texture, 'x.png')", _signature("export_image", EXPORT)),
    ("rl.load_font('bad-\\udc80')", _signature("load_font", "(arg: str, /) -> _raylib_types.Font")),
    ("rl.end_blend_mode(1)", _signature("end_blend_mode", "() -> None")),
    ("rl.color_alpha(c)", _signature("color_alpha", COLOR_ALPHA)),
    ("rl.color_alpha(c, 0.5, 1)", _signature("color_alpha", COLOR_ALPHA)),
    ("rl.color_alpha(c, '0.5')", _signature("color_alpha", COLOR_ALPHA)),
    ("rl.color_alpha((1, 2, 3), 0.5)", _signature("color_alpha", COLOR_ALPHA)),
    ("rl.rl_rotatef(10**400, 0, 0, 0)", _signature(
        "rl_rotatef", "(arg0: float, arg1: float, arg2: float, arg3: float, /) -> None")),
    ("rl.is_shader_valid(texture)", _signature("is_shader_valid",
                                                "(arg: _raylib_types.Shader, /) -> bool")),
    ("rl.set_shapes_texture(texture, (0, 0, 1, 1))", _signature(
        "set_shapes_texture", "(arg0: _raylib_types.Texture, arg1: _raylib_types.Rectangle, /) "
        "-> None")),
    ("rl.get_glyph_index(font, 'A')", _signature(
        "get_glyph_index", "(arg0: _raylib_types.Font, arg1: int, /) -> int")),
]


@pytest.fixture(scope="module")
def refusals(fake_backend):
    out = run(with_setup("""
        outcomes = {}
        for call in %r:
            fake.reset()
            try:
                eval(call)
            except Exception as e:
                outcomes[call] = [type(e).__name__, str(e), fake.log()]
        print(json.dumps(outcomes))
    """ % [call for call, _ in REFUSALS]), backend=fake_backend)
    return json.loads(out)


@pytest.mark.parametrize("call, message", REFUSALS)
def test_refused_arguments_never_reach_the_backend(refusals, call, message):
    kind, text, log = refusals[call]
    assert kind == "TypeError"
    assert text.startswith(message), text
    assert log == []


# ---- constants and BlendMode ----

BLEND_MODES = [["BLEND_ALPHA", 0], ["BLEND_ADDITIVE", 1], ["BLEND_MULTIPLIED", 2],
               ["BLEND_ADD_COLORS", 3], ["BLEND_SUBTRACT_COLORS", 4],
               ["BLEND_ALPHA_PREMULTIPLY", 5], ["BLEND_CUSTOM", 6], ["BLEND_CUSTOM_SEPARATE", 7]]


def test_blend_mode_enumeration_and_constants(fake_backend):
    out = run("""
        import enum, json
        from fake import Fake
        fake = Fake(BACKEND)
        modes = rl.BlendMode
        assert issubclass(modes, enum.IntEnum) and modes.__name__ == "BlendMode"
        assert modes.__module__ == "rl"  # the target's, not the caller's
        assert modes(2) is modes.BLEND_MULTIPLIED and modes.BLEND_CUSTOM_SEPARATE == 7
        assert not any(name.startswith("BLEND_") for name in vars(rl))
        fake.reset()
        rl.begin_blend_mode(modes.BLEND_ADDITIVE)
        print(json.dumps([[m.name, m.value] for m in modes]))
        print(json.dumps({n: [type(v).__name__, v] for n, v in vars(rl).items()
                          if n.startswith("RL_")}))
        print(fake.log())
    """, backend=fake_backend)
    members, constants, log = out.splitlines()
    assert json.loads(members) == BLEND_MODES
    assert json.loads(constants) == {name: ["int", value] for name, value in CONSTANTS.items()}
    assert log == "['BeginBlendMode(1)']"


@pytest.mark.parametrize("existing", ["None", "'text'", "enum.IntEnum('BlendMode', {'A': 9})"])
def test_existing_blend_mode_is_kept_and_constants_overwritten(fake_backend, existing):
    run("""
        import enum
        kept = %s
        rl.BlendMode = kept
        rl.BLEND_ALPHA = "mine"
        rl.RL_QUADS, rl.RL_ONE, rl.RL_FUNC_ADD = "old", 99, None
        install()
        assert rl.BlendMode is kept and rl.BLEND_ALPHA == "mine"
        assert {n: getattr(rl, n) for n in %r} == %r
    """ % (existing, list(CONSTANTS), CONSTANTS), backend=fake_backend, installed=False)


# ---- on raylib 5.5 ----

def test_real_colors_fonts_sizes_and_images(real_backend, display, tmp_path):
    packed = struct.unpack(">i", bytes((255, 0, 0, 255)))[0]
    out = run("""
        import json, os
        from window import Window
        window = Window(320, 240)
        window.begin((10, 20, 30, 255))
        window.end()
        red = rt.Color(255, 0, 0, 255)
        half = rl.color_alpha(red, 0.5)
        mix = rl.color_lerp((0, 0, 0, 0), (255, 255, 255, 255), 0.5)
        font = rl.load_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
        image = rl.load_image_from_screen()
        pixel = rl.get_image_color(image, 5, 5)
        missing = rl.load_texture(os.environ["MISSING"])
        print(json.dumps({
            "alpha": [half.r, half.g, half.b, half.a, red.a],
            "lerp": [mix.r, mix.g, mix.b, mix.a],
            "int": rl.color_to_int((255, 0, 0, 255)),
            "glyphs": [font.glyphCount, rl.get_glyph_index(font, ord("A")),
                       rl.get_glyph_index(font, 0x4E2D)],
            "sizes": [rl.get_screen_width(), rl.get_screen_height(), rl.get_render_width(),
                      rl.get_render_height()],
            "image": [image.width, image.height, rl.is_image_valid(image)],
            "pixel": [pixel.r, pixel.g, pixel.b, pixel.a],
            "export": rl.export_image(image, os.environ["SHOT"]),
            "texture": [missing.id, rl.is_texture_valid(missing)],
            "default texture": rl.rl_get_texture_id_default() > 0,
        }))
        window.close()
    """, backend=real_backend, env={"MISSING": str(tmp_path / "absent.png"),
                                    "SHOT": str(tmp_path / "shot.png")})
    result = json.loads(out.splitlines()[-1])
    assert result["alpha"] == [255, 0, 0, int(255 * 0.5), 255]
    assert result["lerp"] == [127, 127, 127, 127]
    assert result["int"] == packed
    # raylib's default set is the 95 printable ASCII characters from the space
    # on; a character outside it maps to the glyph of "?".
    assert result["glyphs"] == [95, ord("A") - 32, ord("?") - 32]
    assert result["sizes"] == [320, 240, 320, 240]
    assert result["image"] == [320, 240, True]
    assert result["pixel"] == [10, 20, 30, 255]
    assert result["export"] is True and (tmp_path / "shot.png").read_bytes()[:4] == b"\x89PNG"
    assert result["texture"] == [0, False]
    assert result["default texture"] is True


# (drawing call, points that must be drawn, points that must stay background).
# A drawn point counts when a pixel next to it has the colour, since outlines
# are one pixel wide and rasterised to the nearest pixel.
SHAPES = [
    ("rl.draw_triangle((10, 10), (10, 100), (100, 10), RED)", [(20, 20), (50, 40)],
     [(20, 220), (90, 90), (160, 120)]),
    ("rl.draw_circle_lines(160, 120, 50, RED)", [(210, 120), (160, 70), (110, 120), (160, 170)],
     [(160, 120), (180, 120), (230, 120)]),
    ("rl.draw_ellipse(160, 120, 60, 30, RED)", [(160, 120), (215, 120), (160, 145)],
     [(160, 160), (225, 120), (5, 5)]),
    ("rl.draw_poly((160, 120), 6, 50, 0, RED)", [(160, 120), (200, 120), (140, 100)],
     [(160, 60), (5, 5), (230, 120)]),
    ("rl.draw_spline_segment_bezier_cubic((20, 120), (100, 120), (220, 120), (300, 120), 6, RED)",
     [(30, 120), (160, 120), (290, 120)], [(160, 110), (160, 130), (10, 120), (310, 120)]),
]


@pytest.mark.parametrize("draw, drawn, untouched", SHAPES)
def test_real_shapes_change_the_pixels_they_should(real_backend, display, draw, drawn,
                                                   untouched):
    out = run("""
        import json
        from window import Window
        RED = (255, 0, 0, 255)
        window = Window(320, 240)
        window.begin((10, 20, 30, 255))
        %s
        window.end()
        image = rl.load_image_from_screen()
        def pixel(x, y):
            c = rl.get_image_color(image, x, y)
            return [c.r, c.g, c.b, c.a]
        near = lambda x, y: any(pixel(x + dx, y + dy) == list(RED)
                                for dx in (-1, 0, 1) for dy in (-1, 0, 1))
        print(json.dumps([[near(x, y) for x, y in %r], [pixel(x, y) for x, y in %r]]))
        window.close()
    """ % (draw, drawn, untouched), backend=real_backend)
    hits, others = json.loads(out.splitlines()[-1])
    assert hits == [True] * len(drawn)
    assert others == [[10, 20, 30, 255]] * len(untouched)
