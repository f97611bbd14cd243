"""Calls that need a graphics context (context.cc): refused without one, before
raylib is reached, and never refused while one exists: raylib's window, a
second window after CloseWindow, an application's own context."""

import json
import re
from pathlib import Path

import pytest

from harness import run

NO_CONTEXT = ["RuntimeError", "No graphics context: open a window (or call rlgl_init) first"]
CLOSED = ["RuntimeError", "rlgl is already closed"]
QUERIES = ("GetFontDefault(", "rlGetTextureIdDefault(")
ELSEWHERE = ("No graphics context: the window is open in another copy of raylib ({other}), not in "
             "the one this module calls ({ours})")

# Runs the calls in order on the fake and prints, for each, its outcome and
# the calls other than the state queries that reached the backend.
SEQUENCE = """
import ctypes, json
from fake import Fake
fake = Fake(BACKEND)
fake.set_graphics(START)
fake.reset() if START == "window" else None
# A file that exists: raylib loads nothing of a missing one.
EXISTING = BACKEND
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
        ("rl.load_font(EXISTING)", NO_CONTEXT, []),
        ("rl.load_texture(EXISTING)", NO_CONTEXT, []),
        # raylib loads nothing of a missing file, and uploads nothing.
        ("rl.load_font('/missing/a.ttf')", "ok", ["LoadFont"]),
        ("rl.load_texture('/missing/a.png')", "ok", ["LoadTexture"]),
        # The blend mode may have changed since the first rlglInit.
        ("rl.end_blend_mode()", NO_CONTEXT, []),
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
        # raylib draws nothing of fewer than 3 points, and its blend mode is
        # still its initial 0, which rlSetBlendMode leaves at once.
        ("rl.draw_triangle_strip([(0, 0)] * 2, 2, (1, 2, 3, 4))", "ok", ["DrawTriangleStrip"]),
        ("rl.draw_triangle_strip([], 0, (1, 2, 3, 4))", "ok", ["DrawTriangleStrip"]),
        ("rl.begin_blend_mode(0)", "ok", ["BeginBlendMode"]),
        ("rl.end_blend_mode()", "ok", ["EndBlendMode"]),
        ("rl.begin_blend_mode(1)", NO_CONTEXT, []),
        ("rl.load_texture('/missing/a.png')", "ok", ["LoadTexture"]),
        ("rl.load_texture(EXISTING)", NO_CONTEXT, []),
    ]),
    "argument errors come before the context": ("none", [
        ("import numpy; array = numpy.zeros((4, 2), numpy.float32)", "ok", []),
        ("rl.draw_triangle_strip(array, -1, (1, 2, 3, 4))",
         ["ValueError", "Invalid triangle strip bounds"], []),
        ("rl.draw_triangle_strip(array, 5, (1, 2, 3, 4))",
         ["ValueError", "Invalid triangle strip bounds"], []),
        ("rl.draw_triangle_strip([(0, 0), 'x', (1, 1)], 3, (1, 2, 3, 4))",
         ["RuntimeError", "Expected Vector2 at triangle strip point 1, got str"], []),
        ("rl.draw_triangle_strip(array, 4, (1, 2, 3, 4))", NO_CONTEXT, []),
        ("rl.rl_load_texture(b'', 1, 1, 7, 1)", ["ValueError", "Invalid texture byte buffer"],
         ["GetPixelDataSize"]),
        ("rl.rl_load_texture(bytes(4), 1, 1, 7, 1)", NO_CONTEXT, ["GetPixelDataSize"]),
        ("rl.load_texture(EXISTING + '\\0')", ["ValueError", "embedded null character in path"],
         []),
        ("rl.load_font(EXISTING + '\\0')", ["ValueError", "embedded null character in path"],
         []),
    ]),
    "a new window starts afresh": ("window", [
        ("rl.rlgl_close()", "ok", ["rlglClose"]),
        # The target's own rlglInit, which this module does not see.
        ("fake.lib.rlglInit(64, 64)", "ok", ["rlglInit"]),
        ("triangle()", NO_CONTEXT, []),
        ("fake.set_graphics('closed window')", "ok", []),
        # The next window's default font lands where the last one's was: the
        # window is told by when it started.
        ("fake.set_graphics('window', window=2)", "ok", []),
        ("triangle()", "ok", ["DrawTriangle"]),
        ("rl.rlgl_close()", "ok", ["rlglClose"]),
        ("triangle()", NO_CONTEXT, []),
        ("fake.set_graphics('window', window=3)", "ok", []),
        ("triangle()", "ok", ["DrawTriangle"]),
    ]),
    "an own context whose GL another binding loaded": ("none", [
        ("rl.rl_load_texture(bytes(64), 4, 4, 7, 1)", NO_CONTEXT, ["GetPixelDataSize"]),
        ("fake.lib.rlLoadExtensions(ctypes.c_void_p(0x1234))", "ok", ["rlLoadExtensions"]),
        ("rl.rl_load_texture(bytes(64), 4, 4, 7, 1)", "ok", ["GetPixelDataSize", "rlLoadTexture"]),
        # Before any rlglInit there is nothing to free, and GL is loaded.
        ("rl.rlgl_close()", "ok", ["rlglClose"]),
        ("rl.rlgl_init(64, 64)", "ok", ["rlglInit"]),
        ("triangle()", "ok", ["DrawTriangle"]),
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


@pytest.mark.parametrize("missing, calls", [
    # Each query is resolved by the first call that needs it; a call that
    # needs a missing one fails with the missing function's name.
    ("IsWindowReady", [("rl.color_alpha((1, 2, 3, 4), 0.5)", "ok"),
                       ("triangle()", ["RuntimeError", "Missing active Raylib API: IsWindowReady"]),
                       ("rl.draw_triangle_strip([(0, 0)] * 2, 2, (1, 2, 3, 4))", "ok")]),
    ("rlGetTextureIdDefault", [("triangle()", "ok"),
                               ("fake.set_graphics('none')", "ok"),
                               ("triangle()", ["RuntimeError",
                                               "Missing active Raylib API: rlGetTextureIdDefault"])]),
    ("GetTime", [("triangle()", "ok"), ("rl.rlgl_close()", ["RuntimeError",
                                                              "Missing active Raylib API: GetTime"])]),
])
def test_a_missing_state_query_fails_the_calls_that_need_it(fake_without, missing, calls):
    out = run(f"""
        import json
        from fake import Fake
        fake = Fake(BACKEND)
        # The target holds the direct binding of the query, so the backend
        # needs it for nothing else.
        rl.rl_get_texture_id_default = lambda: 0
        install()
        triangle = lambda: rl.draw_triangle((0, 0), (0, 10), (10, 0), (1, 2, 3, 4))
        outcomes = []
        for call in {[c for c, _ in calls]!r}:
            try:
                exec(call)
                outcomes.append("ok")
            except RuntimeError as error:
                outcomes.append([type(error).__name__, str(error)])
        print(json.dumps(outcomes))
    """, backend=fake_without(missing), installed=False)
    assert json.loads(out) == [outcome for _, outcome in calls]


def test_without_the_loader_state_gl_counts_from_this_modules_calls(fake_without):
    # A build that exports no glad state keeps the rule of this module's own
    # rl_load_extensions and rlgl_init.
    results = sequence(fake_without("glad_glGenTextures"), "none", [
        ("fake.lib.rlLoadExtensions(ctypes.c_void_p(0x1234))", "ok", []),
        ("rl.rl_load_texture(bytes(64), 4, 4, 7, 1)", "ok", []),
        ("rl.rl_load_extensions(0x1234)", "ok", []),
        ("rl.rl_load_texture(bytes(64), 4, 4, 7, 1)", "ok", []),
    ])
    assert [outcome for outcome, _ in results] == ["ok", NO_CONTEXT, "ok", "ok"]


# Two copies of raylib: the installation on A fails at its last direct
# binding, the one on B completes. The direct bindings keep A's functions and
# ask A; the late-bound ones call B and ask B.
TWO_COPIES = """
import json, os
from fake import Fake
A, B = os.environ["A"], os.environ["B"]
a, b = Fake(A), Fake(B)
try:
    rx.install(rl, A)
except RuntimeError as error:
    print(error)
rx.install(rl, B)
def outcome(call):
    a.lib.fake_clear_log(); b.lib.fake_clear_log()
    try:
        call()
        result = "ok"
    except RuntimeError as error:
        result = str(error)
    acting = lambda fake: [line.split("(")[0] for line in fake.log()
                           if not line.startswith(("GetFontDefault(", "rlGetTextureIdDefault("))]
    return [result, acting(a), acting(b)]
triangle = lambda: rl.draw_triangle((0, 0), (0, 10), (10, 0), (1, 2, 3, 4))
strip = lambda: rl.draw_triangle_strip([(0, 0)] * 3, 3, (1, 2, 3, 4))
results = []
for a_state, b_state in [("window", "none"), ("none", "window"), ("closed window", "closed window")]:
    a.set_graphics(a_state); b.set_graphics(b_state)
    results.append([outcome(triangle), outcome(strip)])
print(json.dumps(results))
"""


def test_each_function_asks_the_library_it_calls(fake_backend, fake_without):
    a, b = fake_without("rlEnd"), fake_backend
    out = run(TWO_COPIES, env={"A": a, "B": b}, installed=False, prelude=True)
    failure, results = out.splitlines()
    assert failure == "Missing active Raylib API: rlEnd"
    in_a = ELSEWHERE.format(other=a, ours=b)
    in_b = ELSEWHERE.format(other=b, ours=a)
    plain = NO_CONTEXT[1]
    assert json.loads(results) == [
        # The window is A's: the direct binding draws there, the strip says
        # where the window is.
        [["ok", ["DrawTriangle"], []], [in_a, [], []]],
        [[in_b, [], []], ["ok", [], ["DrawTriangleStrip"]]],
        [[plain, [], []], [plain, [], []]],
    ]


def test_direct_bindings_keep_their_library_after_a_failed_open(fake_without):
    out = run("""
        import os
        from fake import Fake
        A = os.environ["A"]
        a = Fake(A)
        for path in (A, "/missing/libraylib.so"):
            try:
                rx.install(rl, path)
            except RuntimeError as error:
                print(error.__class__.__name__)
        a.reset()
        rl.draw_triangle((0, 0), (0, 10), (10, 0), (1, 2, 3, 4))
        print(a.log()[0].split("(")[0])
    """, env={"A": fake_without("rlEnd")}, installed=False)
    assert out.split() == ["RuntimeError", "RuntimeError", "DrawTriangle"]


# ---- one row per context-checked function, from the binding table --------

BINDINGS = Path(__file__).resolve().parents[1] / "ui" / "native" / "raylib_extra" / "bindings.cc"
ENTRY = re.compile(r'\{"(\w+)", "(\w+)",\s*&Direct<(\w[^()]*\([^()]*\))(?:, (\w+))?')


def binding_table():
    """Each direct binding's name, its signature and the context rule its
    entry names (NoContext where it names none)."""
    return {name: (signature, rule or "NoContext")
            for name, _, signature, rule in ENTRY.findall(BINDINGS.read_text())}


# What raylib 5.5's code needs of the graphics context, function by function
# (rlgl.h, rcore.c, rtextures.c, rtext.c, rshapes.c): the table must say so.
RAYLIB_NEEDS = {
    **dict.fromkeys(["draw_circle_lines", "draw_ellipse", "draw_ellipse_lines", "draw_poly",
                     "draw_spline_segment_bezier_cubic", "draw_triangle",
                     "rl_draw_render_batch_active", "rl_set_texture", "rl_begin", "rl_vertex2f",
                     "rl_end"], "Batch"),
    "begin_blend_mode": "Blend", "end_blend_mode": "Blend",
    "load_font": "FontFile", "load_texture": "TextureFile",
    "load_image_from_screen": "Window",
    "rl_disable_framebuffer": "Gl", "rl_unload_texture": "Gl",
    "rl_rotatef": "Matrices", "rlgl_init": "RlglInit", "rlgl_close": "RlglClose",
}


def test_the_binding_table_names_what_raylib_needs():
    table = {name: rule for name, (_, rule) in binding_table().items()}
    assert len(table) == 44
    assert {name: rule for name, rule in table.items() if rule != "NoContext"} == RAYLIB_NEEDS


ARGUMENT = {"int": "1", "float": "1.0", "unsigned int": "1", "Color": "(1, 2, 3, 4)",
            "Vector2": "(1, 1)", "CString": "EXISTING"}


def table_call(name, signature):
    parameters = signature[signature.index("(") + 1:-1]
    values = [ARGUMENT[p.strip()] for p in parameters.split(",") if p.strip()]
    return f"rl.{name}({', '.join(values)})"


# A call of each context-checked function, with what it gives before any
# window: refused and reaching nothing, except where raylib touches nothing.
PASSES_BEFORE_ANY_WINDOW = {"load_font", "end_blend_mode"}
TABLE_ROWS = [pytest.param(table_call(name, signature), name not in PASSES_BEFORE_ANY_WINDOW,
                           id=name)
              for name, (signature, rule) in binding_table().items() if rule != "NoContext"]
TABLE_ROWS += [pytest.param("rl.rl_load_texture(bytes(64), 4, 4, 7, 1)", True, id="rl_load_texture"),
               pytest.param("rl.draw_triangle_strip([(0, 0)] * 3, 3, (1, 2, 3, 4))", True,
                            id="draw_triangle_strip")]


@pytest.mark.parametrize("call, refused", TABLE_ROWS)
def test_each_context_checked_function(fake_backend, call, refused):
    name = call[3:call.index("(")]
    backend_call = [line for line in run(f"""
        from fake import Fake
        fake = Fake(BACKEND)
        EXISTING = BACKEND
        fake.reset()
        {call}
        print(fake.log()[-1].split("(")[0])
    """, backend=fake_backend).splitlines()][-1]
    calls = [("fake.set_graphics('none')", "ok", []),
             (call, NO_CONTEXT if refused else "ok", [] if refused else [backend_call]),
             ("fake.set_graphics('window')", "ok", []),
             (call, "ok", [backend_call])]
    results = sequence(fake_backend, "none", calls)
    calls = [(c, outcome, [b for b in reached if b != "GetPixelDataSize"])
             for c, outcome, reached in calls]
    results = [[outcome, [b for b in reached if b != "GetPixelDataSize"]]
               for outcome, reached in results]
    assert [(name, *result) for result in results] == [(name, o, r) for _, o, r in calls]


# ---- real raylib -----------------------------------------------------------

RED = (255, 0, 0, 255)


@pytest.fixture(scope="session")
def own_context():
    """Skips where the machine has no EGL context of mesa's surfaceless
    platform, which the tests of an application's own context make."""
    import egl_context
    reason = egl_context.missing_platform()
    if reason:
        pytest.skip(reason)


def test_an_own_context_draws_without_a_raylib_window(real_backend, own_context):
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


def test_an_own_context_after_a_closed_window_waits_for_rlgl_init(real_backend, display,
                                                                  own_context):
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
                     rl.rl_draw_render_batch_active,
                     # GLFW's handle stays from the closed window: the screen
                     # read needs GL alone.
                     rl.load_image_from_screen):
            try:
                call()
                outcomes.append("ok")
            except RuntimeError as error:
                outcomes.append(str(error))
        print(json.dumps(outcomes))
    """, backend=real_backend)
    assert json.loads(out.splitlines()[-1]) == [NO_CONTEXT[1], CLOSED[1], "ok", "ok", "ok", "ok"]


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


def test_an_own_context_whose_gl_another_binding_loaded(real_backend, own_context):
    # rlLoadExtensions through ctypes, not this module: glad's exported state
    # tells that GL is loaded.
    out = run("""
        import ctypes, json
        from egl_context import Context
        raylib = ctypes.CDLL(BACKEND)
        raylib.SetTraceLogLevel(4)
        context = Context(64, 64)
        raylib.rlLoadExtensions(ctypes.c_void_p(context.loader))
        texture = rl.rl_load_texture(bytes(64), 4, 4, 7, 1)
        rl.rlgl_close()  # nothing to free yet
        rl.rlgl_init(64, 64)
        rl.draw_triangle((0, 0), (0, 40), (40, 0), (255, 0, 0, 255))
        rl.rl_draw_render_batch_active()
        print(json.dumps([texture > 0, rl.rl_get_texture_id_default() > 0]))
    """, backend=real_backend)
    assert json.loads(out.splitlines()[-1]) == [True, True]


def test_a_new_window_starts_afresh(real_backend, display):
    # This module's rlgl_close in the first window, then the target's own
    # rlglInit, which this module does not see: the next window draws.
    out = run("""
        import json
        from window import Window
        window = Window()
        rl.rlgl_close()
        window.raylib.rlglInit(320, 240)
        window.close()
        window = Window()
        window.begin()
        rl.draw_triangle((0, 0), (0, 40), (40, 0), (255, 0, 0, 255))
        window.end()
        color = rl.get_image_color(rl.load_image_from_screen(), 5, 5)
        rl.rlgl_close()
        rl.rlgl_init(320, 240)
        window.close()
        print(json.dumps([color.r, color.g, color.b, color.a]))
    """, backend=real_backend)
    assert tuple(json.loads(out.splitlines()[-1])) == RED


def test_a_window_of_another_copy_is_named(real_backend, display, tmp_path):
    # The target's binding opened the window in its own copy of raylib.
    copy = tmp_path / "libraylib-copy.so"
    copy.write_bytes(Path(real_backend).read_bytes())
    out = run(f"""
        from window import Window
        window = Window(path={str(copy)!r})
        try:
            rl.draw_triangle((0, 0), (0, 40), (40, 0), (255, 0, 0, 255))
        except RuntimeError as error:
            print(error)
        window.close()
    """, backend=real_backend)
    ours = str(Path(real_backend).resolve())
    assert out.splitlines()[-1] in {ELSEWHERE.format(other=str(copy), ours=path)
                                    for path in (real_backend, ours)}
