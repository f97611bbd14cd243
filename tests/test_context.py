"""Calls that need a graphics context (context.cc): refused without one, before
raylib is reached, and never refused while one exists: raylib's window, a
second window after CloseWindow, an application's own context."""

import json

import pytest

from harness import run

NO_CONTEXT = ["RuntimeError", "No graphics context: open a window (or call rlgl_init) first"]
CLOSED = ["RuntimeError", "rlgl is already closed"]
QUERIES = ("GetFontDefault(", "rlGetTextureIdDefault(")

# Runs the calls in order on the fake and prints, for each, its outcome and
# the calls other than the state queries that reached the backend.
SEQUENCE = """
import json
from fake import Fake
fake = Fake(BACKEND)
fake.set_graphics(START)
triangle = lambda: rl.draw_triangle((0, 0), (0, 10), (10, 0), (1, 2, 3, 4))
results = []
for call in CALLS:
    fake.lib.fake_clear_log()
    try:
        exec(call)
        outcome = "ok"
    except Exception as error:
        outcome = [type(error).__name__, str(error)]
    acting = [line.split("(")[0] for line in fake.log() if not line.startswith(QUERIES)]
    results.append([outcome, acting])
print(json.dumps(results))
"""


def sequence(backend, start, calls):
    out = run(f"START, CALLS, QUERIES = {start!r}, {[c for c, *_ in calls]!r}, {QUERIES!r}\n"
              + SEQUENCE, backend=backend)
    return json.loads(out)


# (fake state to start from, [(call, outcome, backend functions reached)]).
SEQUENCES = {
    "own context from scratch": ("none", [
        ("rl.rlgl_init(64, 64)", NO_CONTEXT, []),
        ("rl.rl_load_extensions(0x1234)", "ok", ["rlLoadExtensions"]),
        # GL is loaded: textures upload, but rlgl has no batch yet.
        ("rl.rl_load_texture(bytes(64), 4, 4, 7, 1)", "ok", ["GetPixelDataSize", "rlLoadTexture"]),
        ("triangle()", NO_CONTEXT, []),
        ("rl.rlgl_init(64, 64)", "ok", ["rlglInit"]),
        ("triangle()", "ok", ["DrawTriangle"]),
        ("rl.rlgl_close()", "ok", ["rlglClose"]),
        ("triangle()", NO_CONTEXT, []),
        ("rl.rlgl_close()", CLOSED, []),
        ("rl.rlgl_init(64, 64)", "ok", ["rlglInit"]),
        ("triangle()", "ok", ["DrawTriangle"]),
    ]),
    "rlgl_init of the application's own": ("own context", [
        ("triangle()", "ok", ["DrawTriangle"]),
        ("rl.load_texture('a.png')", "ok", ["LoadTexture"]),
        ("rl.load_font('a.ttf')", "ok", ["LoadFont"]),
        ("rl.rlgl_close()", "ok", ["rlglClose"]),
        ("rl.rl_end()", NO_CONTEXT, []),
        # raylib's window initialises rlgl anew.
        ("fake.set_graphics('window')", "ok", []),
        ("rl.rl_end()", "ok", ["rlEnd"]),
    ]),
    "window closed, then an own context": ("closed window", [
        ("triangle()", NO_CONTEXT, []),
        ("rl.load_font('a.ttf')", NO_CONTEXT, []),
        ("rl.rl_unload_texture(3)", NO_CONTEXT, []),
        ("rl.rlgl_close()", CLOSED, []),
        ("rl.rl_rotatef(90, 0, 0, 1)", "ok", ["rlRotatef"]),
        ("rl.rl_load_extensions(0x1234)", "ok", ["rlLoadExtensions"]),
        # GL is loaded, but the batch is still the closed window's, freed.
        ("triangle()", NO_CONTEXT, []),
        ("rl.rlgl_close()", CLOSED, []),
        ("rl.rlgl_init(64, 64)", "ok", ["rlglInit"]),
        ("triangle()", "ok", ["DrawTriangle"]),
        ("rl.load_font('a.ttf')", "ok", ["LoadFont"]),
        # A second window, opened and closed: the own context was before it.
        ("fake.set_graphics('window', window=2)", "ok", []),
        ("triangle()", "ok", ["DrawTriangle"]),
        ("fake.set_graphics('closed window', window=2)", "ok", []),
        ("triangle()", NO_CONTEXT, []),
        ("rl.load_image_from_screen()", NO_CONTEXT, []),
    ]),
    "a window whose font lands at the last one's address": ("closed window", [
        ("rl.rl_load_extensions(0x1234)", "ok", ["rlLoadExtensions"]),
        ("rl.rlgl_init(64, 64)", "ok", ["rlglInit"]),
        ("triangle()", "ok", ["DrawTriangle"]),
        # The allocator gives the new window's default font the old address:
        # a call seen in the window still tells the own context's marks are
        # stale, and its CloseWindow frees the batch.
        ("fake.set_graphics('window')", "ok", []),
        ("triangle()", "ok", ["DrawTriangle"]),
        ("fake.set_graphics('closed window')", "ok", []),
        ("triangle()", NO_CONTEXT, []),
        ("rl.rlgl_close()", CLOSED, []),
    ]),
    "a strip whose points close the window": ("window", [
        ("class Points:\n"
         "    def __len__(self):\n"
         "        fake.set_graphics('closed window')\n"
         "        return 3\n"
         "    def __getitem__(self, i):\n"
         "        return (0.0, float(i))\n"
         "rl.draw_triangle_strip(Points(), 3, (1, 2, 3, 4))", NO_CONTEXT, []),
    ]),
    "rlgl_close in a window": ("window", [
        ("rl.rlgl_close()", "ok", ["rlglClose"]),
        ("triangle()", NO_CONTEXT, []),
        ("rl.begin_blend_mode(1)", NO_CONTEXT, []),
        # The window's GL stays: textures and the screen still work.
        ("rl.load_texture('a.png')", "ok", ["LoadTexture"]),
        ("rl.load_image_from_screen()", "ok", ["LoadImageFromScreen"]),
        ("rl.rl_rotatef(90, 0, 0, 1)", "ok", ["rlRotatef"]),
        ("rl.rlgl_close()", CLOSED, []),
        ("rl.rlgl_init(64, 64)", "ok", ["rlglInit"]),
        ("triangle()", "ok", ["DrawTriangle"]),
    ]),
    "before any window": ("none", [
        # What needs no context: colours, sizes, rlgl's plain state, and a
        # font, whose atlas raylib uploads only once a window was opened.
        ("rl.color_alpha((1, 2, 3, 4), 0.5)", "ok", ["ColorAlpha"]),
        ("rl.get_screen_width()", "ok", ["GetScreenWidth"]),
        ("rl.rl_set_blend_factors(1, 2, 3)", "ok", ["rlSetBlendFactors"]),
        ("rl.rl_tex_coord2f(0, 1)", "ok", ["rlTexCoord2f"]),
        ("rl.rl_set_framebuffer_width(5)", "ok", ["rlSetFramebufferWidth"]),
        ("rl.set_exit_key(3)", "ok", ["SetExitKey"]),
        ("rl.load_font('a.ttf')", "ok", ["LoadFont"]),
        ("rl.rl_rotatef(90, 0, 0, 1)", NO_CONTEXT, []),
        ("rl.rlgl_close()", NO_CONTEXT, []),
        ("rl.draw_triangle_strip([(0, 0)] * 3, 3, (1, 2, 3, 4))", NO_CONTEXT, []),
    ]),
}


@pytest.mark.parametrize("name", SEQUENCES)
def test_calls_follow_the_graphics_context(fake_backend, name):
    start, calls = SEQUENCES[name]
    results = sequence(fake_backend, start, calls)
    assert [(call, *result) for call, result in zip((c for c, *_ in calls), results)] == \
        [(call, outcome, reached) for call, outcome, reached in calls]


def test_a_window_adds_no_backend_call(fake_backend):
    # With raylib's window open the check asks only IsWindowReady, which the
    # fake does not record: every log the suite compares stays the call's own.
    out = run("""
        from fake import Fake
        fake = Fake(BACKEND)
        rl.draw_triangle((0, 0), (0, 10), (10, 0), (1, 2, 3, 4))
        rl.rl_load_texture(bytes(64), 4, 4, 7, 1)
        rl.load_font("a.ttf")
        rl.rlgl_close()
        rl.rlgl_init(1, 1)
        print([line.split("(")[0] for line in fake.log()])
    """, backend=fake_backend)
    assert out.strip() == str(["DrawTriangle", "GetPixelDataSize", "rlLoadTexture", "LoadFont",
                               "rlglClose", "rlglInit"])


def test_a_missing_state_query_stops_the_installation(fake_without):
    out = run("""
        try:
            install()
        except RuntimeError as error:
            print(error)
        print(hasattr(rl, "draw_triangle"), hasattr(rl, "rl_load_texture"))
    """, backend=fake_without("IsWindowReady"), installed=False)
    assert out.splitlines() == ["Missing active Raylib API: IsWindowReady", "True False"]


# ---- real raylib -----------------------------------------------------------

RED = (255, 0, 0, 255)


def test_an_own_context_draws_without_a_raylib_window(real_backend):
    # An EGL context of the application's, as a user interface that makes
    # its own would: GL loaded through rl_load_extensions, rlgl through
    # rlgl_init, no raylib window at any time.
    out = run("""
        import ctypes
        from egl_context import Context
        raylib = ctypes.CDLL(BACKEND)
        raylib.SetTraceLogLevel(4)
        raylib.rlOrtho.argtypes = [ctypes.c_double] * 6
        context = Context(64, 64)
        outcomes = []
        def attempt(call):
            try:
                call()
                outcomes.append("ok")
            except RuntimeError as error:
                outcomes.append(str(error))
        triangle = lambda: rl.draw_triangle((0, 0), (0, 40), (40, 0), (255, 0, 0, 255))
        attempt(triangle)
        rl.rl_load_extensions(context.loader)
        attempt(lambda: rl.rl_unload_texture(rl.rl_load_texture(bytes(64), 4, 4, 7, 1)))
        rl.rlgl_init(64, 64)
        # What InitWindow would set up: shapes drawn with rlgl's white
        # texture, pixel coordinates.
        white = rt.Texture(rl.rl_get_texture_id_default(), 1, 1, 1, 7)
        rl.set_shapes_texture(white, rt.Rectangle(0, 0, 1, 1))
        raylib.rlMatrixMode(0x1701); raylib.rlLoadIdentity(); raylib.rlOrtho(0, 64, 64, 0, 0, 1)
        raylib.rlMatrixMode(0x1700); raylib.rlLoadIdentity()
        attempt(triangle)
        rl.rl_draw_render_batch_active()
        print(json.dumps([outcomes, context.pixel(5, 5), context.pixel(60, 60),
                          bool(raylib.IsWindowReady())]))
        rl.rlgl_close()
        attempt(triangle)
        print(json.dumps(outcomes[-1]))
    """.replace("import ctypes", "import ctypes, json"), backend=real_backend)
    first, last = out.splitlines()[-2:]
    outcomes, inside, outside, window = json.loads(first)
    assert outcomes == [NO_CONTEXT[1], "ok", "ok"]
    assert (tuple(inside), tuple(outside), window) == (RED, (0, 0, 0, 255), False)
    assert json.loads(last) == NO_CONTEXT[1]


def test_a_second_window_draws_after_close_window(real_backend, display):
    out = run("""
        import json
        from window import Window
        def red_corner():
            window.begin()
            rl.draw_triangle((0, 0), (0, 40), (40, 0), (255, 0, 0, 255))
            window.end()
            image = rl.load_image_from_screen()
            color = rl.get_image_color(image, 5, 5)
            return [color.r, color.g, color.b, color.a]
        window = Window()
        first = red_corner()
        window.close()
        try:
            rl.draw_triangle((0, 0), (0, 40), (40, 0), (255, 0, 0, 255))
        except RuntimeError as error:
            closed = str(error)
        window = Window()
        print(json.dumps([first, closed, red_corner()]))
    """, backend=real_backend)
    first, closed, second = json.loads(out.splitlines()[-1])
    assert (tuple(first), closed, tuple(second)) == (RED, NO_CONTEXT[1], RED)


def test_an_own_context_after_a_closed_window_waits_for_rlgl_init(real_backend, display):
    # rl_load_extensions loads GL for the own context, but rlgl's batch is
    # still the closed window's, freed: drawing or closing rlgl there would
    # corrupt the heap, until rlgl_init makes a new batch.
    out = run("""
        import json
        from egl_context import Context
        from window import Window
        Window().close()
        context = Context(64, 64)
        rl.rl_load_extensions(context.loader)
        outcomes = []
        for call in (lambda: rl.draw_triangle((0, 0), (0, 10), (10, 0), (1, 2, 3, 4)),
                     rl.rlgl_close,
                     lambda: rl.rlgl_init(64, 64),
                     lambda: rl.draw_triangle((0, 0), (0, 10), (10, 0), (1, 2, 3, 4)),
                     rl.rl_draw_render_batch_active):
            try:
                call()
                outcomes.append("ok")
            except RuntimeError as error:
                outcomes.append(str(error))
        print(json.dumps(outcomes))
    """, backend=real_backend)
    assert json.loads(out.splitlines()[-1]) == [NO_CONTEXT[1], CLOSED[1], "ok", "ok", "ok"]


def test_a_strip_whose_points_close_the_window_is_refused(real_backend, display):
    out = run("""
        from window import Window
        window = Window()
        class Points:
            def __len__(self):
                window.close()
                return 3
            def __getitem__(self, i):
                return (0.0, float(i))
        try:
            rl.draw_triangle_strip(Points(), 3, (1, 2, 3, 4))
        except RuntimeError as error:
            print(error)
    """, backend=real_backend)
    assert out.splitlines()[-1] == NO_CONTEXT[1]
