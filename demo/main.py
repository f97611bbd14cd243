"""Renders one frame of a small user interface through _raylib_extra on real
raylib 5.5 and saves it as a PNG:

    python demo/main.py [--output PATH] [--show]

Without --show the window is hidden (and Xvfb stands in for a missing
display); with --show it stays on screen until it is closed."""

import argparse
import ctypes
import os
import sys
import types
from pathlib import Path

import numpy as np

import _raylib_types  # noqa: F401  (registers the value types install extends)
import _raylib_extra
import headless
from window import Window, library_path

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_OUTPUT = ROOT / "out" / "frame.png"
FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

WIDTH, HEIGHT = 480, 270
BACKGROUND = (24, 27, 34, 255)
PANEL = (34, 38, 48, 255)
BORDER = (92, 101, 122, 255)
TEXT = (236, 239, 244, 255)
SUBTITLE = (214, 222, 236, 255)
MUTED = (150, 158, 176, 255)
CHART = (64, 196, 180, 170)
DISC_LEFT, DISC_RIGHT = (200, 40, 90, 255), (30, 110, 200, 255)
HEADER_LEFT, HEADER_RIGHT = (22, 122, 138), (98, 62, 158)

PIXELFORMAT_R8G8B8A8 = 7
GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_LINEAR = 0x2801, 0x2800, 0x2601


def header_gradient(width=256, height=8):
    """RGBA pixels from teal on the left to violet on the right."""
    t = np.linspace(0.0, 1.0, width, dtype=np.float32)[None, :, None]
    left = np.array(HEADER_LEFT, np.float32)
    right = np.array(HEADER_RIGHT, np.float32)
    rgb = np.broadcast_to(left + (right - left) * t, (height, width, 3))
    alpha = np.full((height, width, 1), 255, np.float32)
    return np.concatenate([rgb, alpha], axis=2).round().astype(np.uint8)


def textured_quad(rl, raylib, texture_id, x0, y0, x1, y1):
    """The whole texture on a quad through rlgl's immediate mode, untinted.
    Corners go counter-clockwise on screen (top-left, bottom-left,
    bottom-right, top-right): raylib culls back faces."""
    rl.rl_set_texture(texture_id)
    rl.rl_begin(rl.RL_QUADS)
    # rlColor4ub is not bound by the module; white keeps the texels' colours.
    raylib.rlColor4ub(255, 255, 255, 255)
    for u, v, x, y in ((0, 0, x0, y0), (0, 1, x0, y1), (1, 1, x1, y1), (1, 0, x1, y0)):
        rl.rl_tex_coord2f(u, v)
        rl.rl_vertex2f(x, y)
    rl.rl_end()
    rl.rl_set_texture(0)


class Text:
    """A line of text laid out from the font's own glyph metrics and atlas
    rectangles, each glyph a textured quad cut out of the font's texture."""

    def __init__(self, rl, raylib, font):
        self.rl, self.raylib, self.font = rl, raylib, font
        # Text is drawn below the font's size: linear filtering keeps it smooth.
        for parameter in (GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER):
            raylib.rlTextureParameters(font.texture.id, parameter, GL_LINEAR)

    def draw(self, text, x, y, size, color):
        rl, font = self.rl, self.font
        scale = size / font.baseSize
        atlas_width, atlas_height = font.texture.width, font.texture.height
        glyphs, recs = font.glyphs, font.recs
        rl.rl_set_texture(font.texture.id)
        rl.rl_begin(rl.RL_QUADS)
        self.raylib.rlColor4ub(*color)
        pen = x
        for char in text:
            index = rl.get_glyph_index(font, ord(char))
            glyph, rec = glyphs[index], recs[index]
            if not char.isspace():
                left = pen + glyph.offsetX * scale
                top = y + glyph.offsetY * scale
                right, bottom = left + rec.width * scale, top + rec.height * scale
                u0, v0 = rec.x / atlas_width, rec.y / atlas_height
                u1, v1 = (rec.x + rec.width) / atlas_width, (rec.y + rec.height) / atlas_height
                for u, v, px, py in ((u0, v0, left, top), (u0, v1, left, bottom),
                                     (u1, v1, right, bottom), (u1, v0, right, top)):
                    rl.rl_tex_coord2f(u, v)
                    rl.rl_vertex2f(px, py)
            pen += (glyph.advanceX or rec.width) * scale
        rl.rl_end()
        rl.rl_set_texture(0)
        return pen


def area_chart(left, top, right, bottom, values):
    """A float32 (n, 2) triangle strip: for each sample, the baseline point
    and the value point, walking left to right."""
    xs = np.linspace(left, right, len(values), dtype=np.float32)
    ys = bottom - (bottom - top) * np.asarray(values, np.float32)
    strip = np.empty((2 * len(values), 2), np.float32)
    strip[0::2, 0], strip[0::2, 1] = xs, ys
    strip[1::2, 0], strip[1::2, 1] = xs, bottom
    return strip


def frame_outline(left, top, right, bottom, thickness):
    """A closed ring as a list of (x, y) tuples: outer and inner corners in
    turn, clockwise on screen, ending where it began."""
    outer = [(left, top), (right, top), (right, bottom), (left, bottom)]
    t = thickness
    inner = [(left + t, top + t), (right - t, top + t), (right - t, bottom - t),
             (left + t, bottom - t)]
    points = []
    for corner in range(5):
        points += [outer[corner % 4], inner[corner % 4]]
    return points


def chart_values(count=24):
    x = np.linspace(0.0, 1.0, count)
    return 0.45 + 0.25 * np.sin(x * 7.0) + 0.15 * np.sin(x * 17.0 + 1.0)


def draw_ui(rl, raylib, text, gradient_id):
    # Header: the gradient texture stretched over the top band, title on it.
    textured_quad(rl, raylib, gradient_id, 0, 0, WIDTH, 52)
    text.draw("raylib_extra", 18, 11, 26, TEXT)
    text.draw("one frame, drawn from Python", 206, 19, 14, SUBTITLE)

    # Chart card: panel, filled area from a float32 array, ring from tuples.
    left, top, right, bottom = 16, 68, 300, 254
    rl.draw_triangle_strip([(left, top), (left, bottom), (right, top), (right, bottom)], 4, PANEL)
    text.draw("Frame time", left + 12, top + 10, 15, TEXT)
    text.draw("last 24 samples", left + 12, top + 30, 11, MUTED)
    strip = area_chart(left + 12, top + 54, right - 12, bottom - 12, chart_values())
    rl.draw_triangle_strip(strip, len(strip), CHART)
    outline = frame_outline(left, top, right, bottom, 2)
    rl.draw_triangle_strip(outline, len(outline), BORDER)

    # Blend card: two discs whose overlap is their sum under additive blending.
    left, top, right, bottom = 316, 68, 464, 254
    rl.draw_triangle_strip([(left, top), (left, bottom), (right, top), (right, bottom)], 4, PANEL)
    text.draw("Additive", left + 12, top + 10, 15, TEXT)
    rl.begin_blend_mode(rl.BlendMode.BLEND_ADDITIVE)
    rl.draw_ellipse(366, 160, 38, 38, DISC_LEFT)
    rl.draw_ellipse(414, 160, 38, 38, DISC_RIGHT)
    rl.end_blend_mode()
    text.draw("overlap: colours added", left + 12, bottom - 26, 11, MUTED)
    outline = frame_outline(left, top, right, bottom, 2)
    rl.draw_triangle_strip(outline, len(outline), BORDER)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Renders one frame of a small user interface through _raylib_extra "
                    "and saves it as a PNG.")
    parser.add_argument("--output", type=Path, default=DEFAULT_OUTPUT,
                        help=f"where the PNG goes (default: {DEFAULT_OUTPUT})")
    parser.add_argument("--show", action="store_true",
                        help="show the window until it is closed (needs a display)")
    return parser.parse_args(argv)


def main(argv=None):
    arguments = parse_arguments(argv)
    output = arguments.output.resolve()
    if arguments.show:
        if not os.environ.get("DISPLAY"):
            sys.exit("--show needs a display: DISPLAY is not set")
    else:
        headless.ensure_display()
    output.parent.mkdir(parents=True, exist_ok=True)

    rl = types.ModuleType("rl")
    _raylib_extra.install(rl, library_path())
    window = Window(WIDTH, HEIGHT, "raylib_extra demo", visible=arguments.show)
    try:
        font = rl.load_font(FONT_PATH)
        if not rl.is_texture_valid(font.texture):
            sys.exit(f"cannot load the font {FONT_PATH}")
        # The atlas holds every glyph: the per-glyph images are not needed.
        rl.release_font_glyph_images(font)
        text = Text(rl, window.raylib, font)
        gradient = header_gradient()
        gradient_id = rl.rl_load_texture(gradient.reshape(-1), gradient.shape[1],
                                         gradient.shape[0], PIXELFORMAT_R8G8B8A8, 1)

        window.begin(BACKGROUND)
        draw_ui(rl, window.raylib, text, gradient_id)
        # The frame is read back before it is presented, once everything
        # batched so far has reached the framebuffer.
        rl.rl_draw_render_batch_active()
        image = rl.load_image_from_screen()
        window.end()
        if not rl.export_image(image, str(output)):
            sys.exit(f"cannot write {output}")
        print(output)
        sys.stdout.flush()

        if arguments.show:
            window.raylib.SetTargetFPS(60)
            window.raylib.WindowShouldClose.restype = ctypes.c_bool
            while not window.raylib.WindowShouldClose():
                window.begin(BACKGROUND)
                draw_ui(rl, window.raylib, text, gradient_id)
                window.end()
        rl.rl_unload_texture(gradient_id)
    finally:
        window.close()


if __name__ == "__main__":
    main()
