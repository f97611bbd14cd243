"""Every function that install adds, called on real raylib 5.5, each with an
effect a user would see: a pixel of the frame, a value raylib computes, a
record that changed, a file written.

Checks are registered in groups that share a set-up (one window, or one
audio device); each group runs in one child process, its checks in order.
A check names the functions it covers, and a failing check fails its
group's test under those names. What raylib needs beside the module (window
set-up, rlgl's matrix stack, GL queries, X key events) goes through ctypes.
"""

import ctypes
import json
import os
import shlex
import struct
import subprocess
import tempfile
import traceback
from pathlib import Path

import pytest

from conformance_stages import H, TONE_FRAMES, TONE_RATE, W, Audio, Keyboard, Screen, rgba
from harness import run

# Functions with no effect check here, each with the reason. Empty: every
# added function has one.
UNCHECKED = {}

GROUPS = {}  # group -> [(function names, check)], in registration order
REPORT = "CONFORMANCE REPORT "
PROBE_SOURCE = Path(__file__).resolve().parent / "audio_probe.c"
PACER_SOURCE = Path(__file__).resolve().parent / "audio_pacer.c"

BLACK, RED, GREEN, BLUE, WHITE = ((0, 0, 0, 255), (255, 0, 0, 255), (0, 255, 0, 255),
                                  (0, 0, 255, 255), (255, 255, 255, 255))
GRAYSCALE, GRAY_ALPHA, R8G8B8, RGBA = 1, 2, 4, 7  # raylib pixel formats
TOP_LEFT = ((0, 0), (0, 40), (40, 0))  # a triangle, counter-clockwise on screen
BOTTOM_RIGHT = ((W, H), (W, H - 40), (W - 40, H))
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
DEVICE_RATE = 48000  # raylib converts every sound to its device's rate
KEY_A, KEY_Q, KEY_ESCAPE = 65, 81, 256  # raylib key codes
GL_ZERO, GL_FUNC_REVERSE_SUBTRACT = 0, 0x800B

rl = None  # the target module, in the child that runs a group


def check(group, *names):
    """Registers a check of the named functions in `group`."""
    def register(function):
        GROUPS.setdefault(group, []).append((names, function))
        return function
    return register


STAGES = {"window": Screen, "context": Screen, "keys": Keyboard, "audio": Audio}


def run_group(group, target, backend):
    """In the child: runs the group's checks in order on one set-up, then
    prints one report line. Each check is announced first, so that a crash
    names it in the child's output."""
    global rl
    rl = target
    passed, failed = [], {}
    stage = STAGES[group](rl, backend)
    try:
        for names, function in GROUPS[group]:
            print("checking", ", ".join(names), flush=True)
            try:
                function(stage)
            except Exception:
                failed[", ".join(names)] = traceback.format_exc()
            else:
                passed += names
    finally:
        stage.close()
    print(REPORT + json.dumps({"passed": passed, "failed": failed}), flush=True)


# ---- Window and screen ----------------------------------------------------

@check("window", "get_screen_width", "get_screen_height", "get_render_width",
       "get_render_height")
def window_size(s):
    assert (rl.get_screen_width(), rl.get_screen_height()) == (W, H)
    # No HiDPI scaling here: the framebuffer has the window's size.
    assert (rl.get_render_width(), rl.get_render_height()) == (W, H)


@check("window", "load_image_from_screen", "is_image_valid")
def screen_image(s):
    with s.frame((10, 20, 30, 255)):
        rl.draw_triangle(*TOP_LEFT, RED)
    image = rl.load_image_from_screen()
    assert (image.width, image.height, image.mipmaps, image.format) == (W, H, 1, RGBA)
    raw = s.raylib.rlReadScreenPixels(W, H)
    try:
        # rlgl's own read of the framebuffer, rows top first like the image.
        assert bytes(image.data) == ctypes.string_at(raw, W * H * 4)
    finally:
        s.raylib.MemFree(raw)
    pixels = s.pixels()
    assert pixels(5, 5) == RED and pixels(W - 5, H - 5) == (10, 20, 30, 255)
    assert rl.is_image_valid(image) is True
    assert rl.is_image_valid(type(image)()) is False  # no pixels, no size


@check("window", "get_image_color")
def image_color(s):
    import _raylib_types as rt
    pixels = bytes(range(1, 17))
    image = rt.Image.from_buffer(pixels, 2, 2, RGBA)
    assert [rgba(rl.get_image_color(image, x, y)) for y in (0, 1) for x in (0, 1)] == [
        (1, 2, 3, 4), (5, 6, 7, 8), (9, 10, 11, 12), (13, 14, 15, 16)]
    # raylib expands other formats: a gray byte becomes an opaque gray.
    gray = rt.Image.from_buffer(bytes((7, 200)), 2, 1, GRAYSCALE)
    assert rgba(rl.get_image_color(gray, 1, 0)) == (200, 200, 200, 255)


@check("window", "_image_data")
def image_pixel_view(s):
    with s.frame((10, 20, 30, 255)):
        pass
    image = rl.load_image_from_screen()
    view = rl._image_data(image)
    assert len(view) == W * H * 4 and bytes(view[:4]) == bytes((10, 20, 30, 255))
    view[4:8] = bytes((200, 100, 50, 255))
    assert rgba(rl.get_image_color(image, 1, 0)) == (200, 100, 50, 255)


@check("window", "image_format")
def image_converts(s):
    with s.frame(BLUE):
        rl.draw_triangle(*TOP_LEFT, RED)
    image = rl.load_image_from_screen()
    rl.image_format(image, R8G8B8)
    assert (image.format, image.width, image.height) == (R8G8B8, W, H)
    assert len(image.data) == W * H * 3
    assert rgba(rl.get_image_color(image, 5, 5)) == RED
    assert rgba(rl.get_image_color(image, W - 5, H - 5)) == BLUE


@check("window", "image_flip_vertical")
def image_flips(s):
    with s.frame():
        rl.draw_triangle(*TOP_LEFT, RED)
    image = rl.load_image_from_screen()
    rl.image_flip_vertical(image)
    assert rgba(rl.get_image_color(image, 5, H - 6)) == RED
    assert rgba(rl.get_image_color(image, 5, 5)) == BLACK


@check("window", "image_crop")
def image_crops(s):
    import _raylib_types as rt
    with s.frame():
        rl.draw_triangle(*BOTTOM_RIGHT, GREEN)
    image = rl.load_image_from_screen()
    rl.image_crop(image, rt.Rectangle(W - 50, H - 30, 50, 30))
    assert (image.width, image.height, len(image.data)) == (50, 30, 50 * 30 * 4)
    assert rgba(rl.get_image_color(image, 45, 25)) == GREEN
    assert rgba(rl.get_image_color(image, 0, 0)) == BLACK


# ---- Shapes ---------------------------------------------------------------

@check("window", "draw_triangle")
def triangle(s):
    with s.frame():
        rl.draw_triangle((0, 0), [0, 40], (40, 0), RED)
    pixels = s.pixels()
    assert pixels(5, 5) == RED and pixels(30, 30) == BLACK


@check("window", "draw_circle_lines")
def circle_outline(s):
    with s.frame():
        rl.draw_circle_lines(100, 60, 30, GREEN)
    pixels = s.pixels()
    assert pixels.touches(130, 60, GREEN) and pixels.touches(100, 30, GREEN)
    assert pixels(100, 60) == BLACK and pixels(100, 75) == BLACK


@check("window", "draw_ellipse")
def ellipse(s):
    with s.frame():
        rl.draw_ellipse(100, 60, 60, 25, BLUE)
    pixels = s.pixels()
    assert pixels(100, 60) == pixels(155, 60) == pixels(100, 80) == BLUE
    assert pixels(100, 90) == pixels(165, 60) == BLACK


@check("window", "draw_ellipse_lines")
def ellipse_outline(s):
    with s.frame():
        rl.draw_ellipse_lines(100, 60, 60, 25, BLUE)
    pixels = s.pixels()
    assert pixels.touches(160, 60, BLUE) and pixels.touches(100, 85, BLUE)
    assert pixels(100, 60) == pixels(130, 60) == BLACK


@check("window", "draw_poly")
def hexagons(s):
    with s.frame():
        rl.draw_poly((50, 60), 6, 30, 0, RED)  # corners left and right
        rl.draw_poly((150, 60), 6, 30, 90, RED)  # turned: corners up and down
    pixels = s.pixels()
    assert pixels(50, 60) == pixels(78, 60) == RED and pixels(50, 88) == BLACK
    assert pixels(150, 60) == pixels(150, 88) == RED and pixels(178, 60) == BLACK


@check("window", "draw_spline_segment_bezier_cubic")
def bezier(s):
    with s.frame():
        rl.draw_spline_segment_bezier_cubic((20, 100), (20, 20), (180, 20), (180, 100), 4, GREEN)
    pixels = s.pixels()
    # Halfway along, the curve is at (100, (100 + 3*20 + 3*20 + 100) / 8).
    assert pixels.touches(100, 40, GREEN)
    assert pixels(100, 60) == pixels(100, 100) == BLACK


@check("window", "draw_triangle_strip")
def triangle_strips(s):
    import numpy as np
    square = np.array([(20, 20), (20, 100), (100, 20), (100, 100)], np.float32)
    with s.frame():
        rl.draw_triangle_strip(square, 4, RED)
        # Three of four points: only the first triangle.
        rl.draw_triangle_strip([(120, 20), (120, 100), (180, 20), (180, 100)], 3, GREEN)
    pixels = s.pixels()
    assert pixels(30, 90) == pixels(90, 30) == RED
    assert pixels(125, 30) == GREEN and pixels(175, 95) == BLACK


# ---- Blending -------------------------------------------------------------

@check("window", "begin_blend_mode", "end_blend_mode")
def additive_blending(s):
    with s.frame((100, 0, 0, 255)):
        rl.begin_blend_mode(rl.BlendMode.BLEND_ADDITIVE)
        rl.draw_triangle(*TOP_LEFT, (0, 100, 0, 255))
        rl.end_blend_mode()
        rl.draw_triangle(*BOTTOM_RIGHT, (0, 100, 0, 255))
    pixels = s.pixels()
    assert pixels(5, 5) == (100, 100, 0, 255)  # added to the background
    assert pixels(W - 5, H - 5) == (0, 100, 0, 255)  # alpha blending again: covered


@check("window", "rl_set_blend_factors")
def custom_blend_factors(s):
    with s.frame((100, 0, 0, 255)):
        for factors, corner in (((rl.RL_ONE, rl.RL_ONE), TOP_LEFT),
                                ((rl.RL_SRC_ALPHA, rl.RL_ONE_MINUS_SRC_ALPHA), BOTTOM_RIGHT)):
            rl.rl_set_blend_factors(*factors, rl.RL_FUNC_ADD)
            rl.begin_blend_mode(rl.BlendMode.BLEND_CUSTOM)
            rl.draw_triangle(*corner, (0, 100, 0, 128))
            rl.end_blend_mode()
    pixels = s.pixels()
    assert pixels(5, 5) == (100, 100, 0, 255)  # one times each
    assert pixels(W - 5, H - 5) == pytest.approx((50, 50, 0, 255), abs=1)  # mixed by alpha


@check("window", "rl_set_blend_factors_separate")
def separate_blend_factors(s):
    with s.frame((200, 100, 0, 255)):
        # Colour: destination minus source; alpha: source only.
        rl.rl_set_blend_factors_separate(rl.RL_ONE, rl.RL_ONE, rl.RL_ONE, GL_ZERO,
                                         GL_FUNC_REVERSE_SUBTRACT, rl.RL_FUNC_ADD)
        rl.begin_blend_mode(rl.BlendMode.BLEND_CUSTOM_SEPARATE)
        rl.draw_triangle(*TOP_LEFT, (50, 50, 0, 255))
        rl.end_blend_mode()
    assert s.pixels()(5, 5) == (150, 50, 0, 255)


# ---- rlgl -----------------------------------------------------------------

def four_texels():
    import numpy as np
    return np.array([RED, GREEN, BLUE, WHITE], np.uint8).reshape(-1)  # 2 x 2, rows top first


@check("window", "rl_load_texture", "rl_set_texture", "rl_begin", "rl_tex_coord2f",
       "rl_vertex2f", "rl_end")
def immediate_mode_quad(s):
    texture = rl.rl_load_texture(four_texels(), 2, 2, RGBA, 1)
    assert texture > 0 and s.gl.glIsTexture(texture)
    with s.frame():
        s.quad(texture, 20, 20, 100, 100)
    pixels = s.pixels()
    assert [pixels(40, 40), pixels(80, 40), pixels(40, 80), pixels(80, 80)] == [
        RED, GREEN, BLUE, WHITE]
    assert pixels(150, 60) == BLACK
    rl.rl_unload_texture(texture)


@check("window", "rl_unload_texture")
def texture_unloads(s):
    texture = rl.rl_load_texture(bytes(4), 1, 1, RGBA, 1)
    assert s.gl.glIsTexture(texture)
    rl.rl_unload_texture(texture)
    assert not s.gl.glIsTexture(texture)


@check("window", "rl_get_shader_id_default", "rl_get_texture_id_default")
def default_shader_and_texture(s):
    shader, texture = rl.rl_get_shader_id_default(), rl.rl_get_texture_id_default()
    assert s.gl.glIsProgram(shader) and s.gl.glIsTexture(texture)
    # The default texture is one white texel: a quad shows its vertex colour.
    with s.frame():
        s.quad(texture, 20, 20, 100, 100, BLUE)
    assert s.pixels()(60, 60) == BLUE


@check("window", "set_shapes_texture")
def shapes_texture(s):
    import _raylib_types as rt
    texture = rl.rl_load_texture(four_texels(), 2, 2, RGBA, 1)
    with s.frame():
        rl.set_shapes_texture(rt.Texture(texture, 2, 2, 1, RGBA), rt.Rectangle(0, 1, 1, 1))
        rl.draw_triangle(*TOP_LEFT, WHITE)  # takes the blue texel's colour
        rl.set_shapes_texture(rt.Texture(), rt.Rectangle())  # back to raylib's white texel
        rl.draw_triangle(*BOTTOM_RIGHT, WHITE)
    pixels = s.pixels()
    assert pixels(5, 5) == BLUE and pixels(W - 5, H - 5) == WHITE
    rl.rl_unload_texture(texture)


@check("window", "rl_rotatef")
def rotation(s):
    with s.frame():
        s.raylib.rlPushMatrix()
        s.raylib.rlTranslatef(100, 60, 0)
        rl.rl_rotatef(90, 0, 0, 1)
        rl.draw_triangle((30, -10), (30, 10), (50, -10), RED)  # right of the centre
        s.raylib.rlPopMatrix()
    pixels = s.pixels()
    # A quarter turn takes (35, -5) to (5, 35): below the centre.
    assert pixels(105, 95) == RED and pixels(135, 55) == BLACK


@check("window", "rl_draw_render_batch_active")
def batch_flush(s):
    with s.frame():
        rl.draw_triangle(*TOP_LEFT, RED)
        batched = s.pixels()
        rl.rl_draw_render_batch_active()
        drawn = s.pixels()
    assert batched(5, 5) == BLACK and drawn(5, 5) == RED


@check("window", "rl_disable_framebuffer")
def framebuffer_off(s):
    target = s.raylib.LoadRenderTexture(64, 64)
    try:
        with s.frame():
            rl.rl_draw_render_batch_active()
            s.raylib.rlEnableFramebuffer(target.id)
            rl.draw_triangle(*TOP_LEFT, RED)  # into the render texture
            rl.rl_draw_render_batch_active()
            rl.rl_disable_framebuffer()
            assert s.raylib.rlGetActiveFramebuffer() == 0
            rl.draw_triangle(*BOTTOM_RIGHT, GREEN)  # onto the window
        pixels = s.pixels()
        assert pixels(5, 5) == BLACK and pixels(W - 5, H - 5) == GREEN
    finally:
        s.raylib.UnloadRenderTexture(target)


@check("window", "rl_set_framebuffer_width", "rl_set_framebuffer_height")
def framebuffer_size(s):
    rl.rl_set_framebuffer_width(123)
    rl.rl_set_framebuffer_height(45)
    try:
        assert (s.raylib.rlGetFramebufferWidth(), s.raylib.rlGetFramebufferHeight()) == (123, 45)
    finally:
        rl.rl_set_framebuffer_width(W)
        rl.rl_set_framebuffer_height(H)


@check("window", "rl_load_extensions")
def gl_extensions(s):
    with s.log() as messages:
        rl.rl_load_extensions(s.gl_loader())
    assert "GLAD: OpenGL extensions loaded successfully" in messages
    with s.frame():  # GL calls go through the pointers just loaded
        rl.draw_triangle(*TOP_LEFT, RED)
    assert s.pixels()(5, 5) == RED


# ---- Fonts ----------------------------------------------------------------

@check("window", "load_font", "get_glyph_index")
def font(s):
    font = rl.load_font(DEJAVU)
    # raylib's defaults: 32 pixels, the 95 printable ASCII characters.
    assert (font.baseSize, font.glyphCount) == (32, 95)
    assert rl.is_texture_valid(font.texture)
    assert rl.get_glyph_index(font, ord("A")) == ord("A") - 32
    # A character the font lacks falls back to '?'.
    assert rl.get_glyph_index(font, 0x4E2D) == rl.get_glyph_index(font, ord("?"))


@check("window", "_font_glyphs", "_font_recs")
def font_arrays(s):
    font = rl.load_font(DEJAVU)
    glyphs, recs = rl._font_glyphs(font), rl._font_recs(font)
    assert len(glyphs) == len(recs) == 95
    assert [glyph.value for glyph in glyphs] == list(range(32, 127))
    assert glyphs[ord("W") - 32].advanceX > glyphs[ord("i") - 32].advanceX > 0
    for glyph, rec in zip(glyphs, recs):
        # The atlas rectangle of a glyph is its image's place in the texture.
        assert (rec.width, rec.height) == (glyph.image.width, glyph.image.height)
        assert 0 <= rec.x and rec.x + rec.width <= font.texture.width
        assert 0 <= rec.y and rec.y + rec.height <= font.texture.height


@check("window", "release_font_glyph_images")
def glyph_images_released(s):
    font = rl.load_font(DEJAVU)
    before, rec = font.glyphs[33], font.recs[33]
    assert len(before.image.data) == before.image.width * before.image.height * 2
    assert before.image.format == GRAY_ALPHA
    rl.release_font_glyph_images(font)
    after = font.glyphs[33]
    assert after.image.data is None
    assert (after.image.width, after.image.height, after.image.mipmaps,
            after.image.format) == (0, 0, 0, 0)
    assert metrics(after) == metrics(before)
    assert place(font.recs[33]) == place(rec)
    assert rl.is_texture_valid(font.texture)


def metrics(glyph):
    return (glyph.value, glyph.offsetX, glyph.offsetY, glyph.advanceX)


def place(rect):
    return (rect.x, rect.y, rect.width, rect.height)


# ---- Files and validity -----------------------------------------------------

@check("window", "export_image")
def image_exported(s):
    with s.frame():
        rl.draw_triangle(*TOP_LEFT, RED)
    image = rl.load_image_from_screen()
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "frame.png"
        assert rl.export_image(image, str(path)) is True
        data = path.read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
        assert struct.unpack(">II", data[16:24]) == (W, H)
        assert rl.export_image(image, str(Path(directory) / "missing" / "frame.png")) is False


@check("window", "load_texture", "is_texture_valid")
def texture_from_file(s):
    import _raylib_types as rt
    with s.frame():
        rl.draw_triangle(*TOP_LEFT, RED)
    with tempfile.TemporaryDirectory() as directory:
        path = str(Path(directory) / "frame.png")
        assert rl.export_image(rl.load_image_from_screen(), path)
        texture = rl.load_texture(path)
        missing = rl.load_texture(str(Path(directory) / "missing.png"))
    assert (texture.width, texture.height) == (W, H) and rl.is_texture_valid(texture) is True
    assert missing.id == 0 and rl.is_texture_valid(missing) is False
    assert rl.is_texture_valid(rt.Texture()) is False
    with s.frame(GREEN):
        s.quad(texture.id, 0, 0, W, H)  # the saved frame, over a green background
    pixels = s.pixels()
    assert pixels(5, 5) == RED and pixels(W - 5, H - 5) == BLACK
    rl.rl_unload_texture(texture.id)


@check("window", "is_shader_valid")
def shader_validity(s):
    import _raylib_types as rt
    shader = rt.Shader()
    assert rl.is_shader_valid(shader) is False
    # raylib also wants a table of uniform locations, which the record lacks:
    # a real program id alone does not make a valid shader.
    shader.id = rl.rl_get_shader_id_default()
    assert rl.is_shader_valid(shader) is False


# ---- Colours ----------------------------------------------------------------

@check("window", "color_alpha")
def colour_alpha(s):
    assert rgba(rl.color_alpha((255, 0, 0, 255), 0.5)) == (255, 0, 0, 127)


@check("window", "color_lerp")
def colour_lerp(s):
    assert rgba(rl.color_lerp((255, 0, 0, 255), (0, 0, 255, 255), 0.25)) == (191, 0, 63, 255)


@check("window", "color_to_int")
def colour_to_int(s):
    assert rl.color_to_int((1, 2, 3, 4)) == 0x01020304
    assert rl.color_to_int(WHITE) == -1  # raylib's int is signed


# ---- The rlgl context -------------------------------------------------------

@check("context", "rlgl_close")
def context_closes(s):
    shader, texture = rl.rl_get_shader_id_default(), rl.rl_get_texture_id_default()
    assert s.gl.glIsProgram(shader) and s.gl.glIsTexture(texture)
    rl.rlgl_close()
    assert not s.gl.glIsProgram(shader) and not s.gl.glIsTexture(texture)


@check("context", "rlgl_init")
def context_opens(s):
    rl.rlgl_init(150, 90)
    assert (s.raylib.rlGetFramebufferWidth(), s.raylib.rlGetFramebufferHeight()) == (150, 90)
    assert s.gl.glIsProgram(rl.rl_get_shader_id_default())
    assert s.gl.glIsTexture(rl.rl_get_texture_id_default())
    # A new context starts with identity matrices: pixel coordinates as
    # InitWindow sets them up, then a shape draws as before.
    s.raylib.rlMatrixMode(0x1701)  # RL_PROJECTION
    s.raylib.rlLoadIdentity()
    s.raylib.rlOrtho(0, W, H, 0, 0, 1)
    s.raylib.rlMatrixMode(0x1700)  # RL_MODELVIEW
    s.raylib.rlLoadIdentity()
    with s.frame():
        rl.draw_triangle(*TOP_LEFT, RED)
    assert s.pixels()(5, 5) == RED


# ---- Keys -------------------------------------------------------------------

@check("keys", "is_key_pressed_repeat")
def key_repeat(s):
    s.poll()
    assert rl.is_key_pressed_repeat(KEY_A) is False
    s.press(s.XK_a)
    s.poll()
    assert s.raylib.IsKeyPressed(KEY_A) and rl.is_key_pressed_repeat(KEY_A) is False
    s.press(s.XK_a)  # pressed again without a release: the key repeats
    s.poll()
    assert rl.is_key_pressed_repeat(KEY_A) is True
    s.poll()
    assert rl.is_key_pressed_repeat(KEY_A) is False  # only in the frame of the repeat


@check("keys", "set_exit_key")
def exit_key(s):
    rl.set_exit_key(KEY_Q)
    s.press(s.XK_Escape)
    s.poll()
    assert s.raylib.IsKeyPressed(KEY_ESCAPE) and not s.raylib.WindowShouldClose()
    s.press(s.XK_q)
    s.poll()
    assert s.raylib.WindowShouldClose()


# ---- Audio ------------------------------------------------------------------

@check("audio", "init_audio_device", "is_audio_device_ready")
def device_opens(a):
    assert rl.is_audio_device_ready() is False
    rl.init_audio_device()
    assert rl.is_audio_device_ready() is True
    a.listen()
    assert a.loudest() == 0


@check("audio", "load_sound")
def sound_loads(a):
    a.sound = rl.load_sound(str(a.wav))
    assert a.sound.frameCount == TONE_FRAMES * DEVICE_RATE // TONE_RATE


@check("audio", "play_sound")
def sound_plays(a):
    rl.play_sound(a.sound)
    assert a.loudest() > 0.1


@check("audio", "set_sound_volume")
def sound_volume(a):
    full = a.loudest()
    rl.set_sound_volume(a.sound, 0.5)
    assert a.loudest() == pytest.approx(full / 2, rel=0.01)


@check("audio", "stop_sound")
def sound_stops(a):
    assert a.loudest() > 0
    rl.stop_sound(a.sound)
    assert a.loudest() == 0


@check("audio", "unload_sound")
def sound_unloads(a):
    rl.play_sound(a.sound)
    assert a.loudest() > 0
    rl.unload_sound(a.sound)  # while playing: raylib stops mixing it
    assert a.loudest() == 0


@check("audio", "close_audio_device")
def device_closes(a):
    a.stop_listening()
    rl.close_audio_device()
    assert rl.is_audio_device_ready() is False


# ---- The tests --------------------------------------------------------------

# raylib's device for the audio checks: ALSA's null device behind a pipe to
# the pacer, which takes 16-bit stereo frames at 48 kHz no faster than they
# would play.
PACED_DEVICE = """\
pcm.!default {{
    type plug
    slave {{ pcm "paced" format S16_LE rate 48000 channels 2 }}
}}
pcm.paced {{
    type file
    slave.pcm "null"
    file {pipe}
    format "raw"
}}
"""


def alsa_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


@pytest.fixture(scope="session")
def audio_device(tmp_path_factory, audio_env):
    """Environment for a group's child: the mixed-audio probe, and a HOME
    whose ALSA default device is paced by the pacer, both built for this run."""
    directory = tmp_path_factory.mktemp("audio-device")
    cc = os.environ.get("CC", "cc")
    probe, pacer = directory / "audio_probe.so", directory / "audio_pacer"
    for command in ([cc, "-shared", "-fPIC", "-O1", "-std=c11", "-Wall", "-o", probe,
                     PROBE_SOURCE, "-lm"],
                    [cc, "-O1", "-std=c11", "-Wall", "-o", pacer, PACER_SOURCE]):
        subprocess.run([str(part) for part in command], check=True)
    pipe = "|exec " + shlex.quote(str(pacer))
    (directory / ".asoundrc").write_text(PACED_DEVICE.format(pipe=alsa_string(pipe)))
    return {**audio_env, "HOME": str(directory), "XDG_CONFIG_HOME": str(directory / ".config"),
            "AUDIO_PROBE": str(probe)}


@pytest.mark.parametrize("group", list(GROUPS))
def test_conformance(group, real_backend, display, audio_device):
    out = run(f"""
        import test_conformance
        test_conformance.run_group({group!r}, rl, BACKEND)
    """, backend=real_backend, env=audio_device)
    report = json.loads(out.split(REPORT, 1)[1].splitlines()[0])
    assert not report["failed"], "\n".join(
        f"--- {names} ---\n{trace}" for names, trace in report["failed"].items())
    assert report["passed"] == [name for names, _ in GROUPS[group] for name in names]


def test_every_added_function_is_checked(real_backend):
    out = run("""
        import json
        print(json.dumps([name for name in dir(rl) if not name.startswith("__")
                          and callable(getattr(rl, name)) and name != "BlendMode"]))
    """, backend=real_backend)
    added = set(json.loads(out))
    checked = {name for checks in GROUPS.values() for names, _ in checks for name in names}
    assert len(added) == 44 + 8 + 10
    assert not checked & set(UNCHECKED)
    assert checked | set(UNCHECKED) == added, (
        f"without a check: {sorted(added - checked - set(UNCHECKED))}; "
        f"not added: {sorted(checked - added)}")
