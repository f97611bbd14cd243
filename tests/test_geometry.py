"""Triangle strips from float arrays and from sequences of points (geometry.cc)."""

import inspect
import json
import textwrap

import pytest

from harness import run

BOUNDS = "Invalid triangle strip bounds"

# Runs each call in `calls` (source text) and prints, per call, what came of
# it: the exception type and message, or the DrawTriangleStrip calls logged.
OUTCOMES = """
import json
import numpy as np
from fake import Fake
fake = Fake(BACKEND)
def outcome(call):
    fake.reset()
    try:
        eval(call)
    except Exception as e:
        return [type(e).__name__, str(e), fake.calls("DrawTriangleStrip")]
    return fake.calls("DrawTriangleStrip")
"""


def outcomes(backend, setup, calls):
    out = run(OUTCOMES + setup + f"\nprint(json.dumps([outcome(c) for c in {calls!r}]))\n",
              backend=backend)
    return json.loads(out)


def strip(pointer, count, color, points):
    return (f"DrawTriangleStrip({pointer}, {count}, Color({','.join(map(str, color))})) "
            f"points=[{','.join(f'({x:g},{y:g})' for x, y in points)}]")


ROWS = [(0, 1), (2, 3), (4, 5), (6, 7), (8, 9)]


def test_array_path_draws_from_the_array_memory(fake_backend):
    out = run("""
        import numpy as np
        from fake import Fake
        fake = Fake(BACKEND)
        five = np.arange(10, dtype=np.float32).reshape(5, 2)
        empty = np.zeros((0, 2), np.float32)
        for points, count in ((five, 5), (five, 3), (empty, 0)):
            fake.reset()
            rl.draw_triangle_strip(points, count, (1, 2, 3, 4))
            print(hex(points.ctypes.data), fake.log())
    """, backend=fake_backend)
    lines = out.splitlines()
    for line, count, points in zip(lines, (5, 3, 0), (ROWS, ROWS[:3], [])):
        address, log = line.split(" ", 1)
        assert eval(log) == [strip(address, count, (1, 2, 3, 4), points)]


def test_array_path_converts_other_arrays(fake_backend):
    out = run("""
        import numpy as np
        from fake import Fake
        fake = Fake(BACKEND)
        wide = np.arange(8, dtype=np.float64).reshape(4, 2)
        strided = np.arange(16, dtype=np.float32).reshape(8, 2)[::2]
        fortran = np.asfortranarray(np.arange(8, dtype=np.float32).reshape(4, 2))
        for points in (wide, strided, fortran):
            fake.reset()
            rl.draw_triangle_strip(points, 4, (9, 8, 7, 6))
            [line] = fake.log()
            print(line.startswith(f"DrawTriangleStrip({hex(points.ctypes.data)},"), line.split(" points=")[1])
    """, backend=fake_backend)
    assert out.splitlines() == [
        "False [(0,1),(2,3),(4,5),(6,7)]",
        "False [(0,1),(4,5),(8,9),(12,13)]",
        "False [(0,1),(2,3),(4,5),(6,7)]",
    ]


@pytest.mark.parametrize("points, count", [
    ("np.zeros((5, 2), np.float32)", 6),
    ("np.zeros((5, 2), np.float32)", -1),
    ("np.zeros((5, 3), np.float32)", 0),
    ("np.zeros((5, 3), np.float32)", 3),
    ("np.zeros((0, 2), np.float32)", 1),
    ("[(0, 0), (1, 1), (2, 2), (3, 3)]", 5),
    ("[(0, 0), (1, 1), (2, 2), (3, 3)]", -1),
    ("()", -1),
])
def test_bounds_are_refused(fake_backend, points, count):
    [result] = outcomes(fake_backend, "", [f"rl.draw_triangle_strip({points}, {count}, (1, 2, 3, 4))"])
    assert result == ["ValueError", BOUNDS, []]


def test_sequence_path_converts_count_points(fake_backend):
    results = outcomes(fake_backend, "", [
        "rl.draw_triangle_strip([(0, 1), (2.5, 3), (4, 5), (6, 7)], 3, (1, 2, 3, 4))",
        "rl.draw_triangle_strip((rt.Vector2(1, 2), [3, 4], (5, 6)), 3, rt.Color(5, 6, 7, 8))",
        # Items after the first `count` are never looked at.
        "rl.draw_triangle_strip([(0, 0), (1, 1), (2, 2), 'not a point'], 3, [1, 2, 3, 4])",
    ])
    first, second, third = ([line.split(", ", 1)[1] for line in r] for r in results)
    assert first == ["3, Color(1,2,3,4)) points=[(0,1),(2.5,3),(4,5)]"]
    assert second == ["3, Color(5,6,7,8)) points=[(1,2),(3,4),(5,6)]"]
    assert third == ["3, Color(1,2,3,4)) points=[(0,0),(1,1),(2,2)]"]
    assert all(not r[0].startswith("DrawTriangleStrip(0x0,") for r in results)


class Points:
    """A sequence of n points that is neither a list nor a tuple."""
    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        if not 0 <= i < self.n:
            raise IndexError(i)
        return (i, -i)


# Strips on both sides of the size that is read without a heap block.
@pytest.mark.parametrize("count", [1, 63, 64, 65, 300])
@pytest.mark.parametrize("make", ["list", "tuple", "Points"])
def test_every_point_of_a_strip_from_a_sequence_arrives(fake_backend, count, make):
    setup = f"{textwrap.dedent(inspect.getsource(Points))}\nn = {count} + 2\n"
    points = "Points(n)" if make == "Points" else f"{make}((i, -i) for i in range(n))"
    [[line]] = outcomes(fake_backend, setup, [
        f"rl.draw_triangle_strip({points}, {count}, (1, 2, 3, 4))"])
    address, rest = line.removeprefix("DrawTriangleStrip(").split(", ", 1)
    assert address != "0x0"
    assert f"DrawTriangleStrip(A, {rest}" == strip("A", count, (1, 2, 3, 4),
                                                   [(i, -i) for i in range(count)])


@pytest.mark.parametrize("points", ["[]", "()", "[(1, 2)]", "np.zeros(3, np.float32)"])
def test_count_zero_from_a_sequence_passes_no_points(fake_backend, points):
    [result] = outcomes(fake_backend, "", [f"rl.draw_triangle_strip({points}, 0, (1, 2, 3, 4))"])
    assert result == [strip("0x0", 0, (1, 2, 3, 4), [])]


@pytest.mark.parametrize("setup, points, message", [
    ("", "[(0, 0), (1, 2, 3), (4, 5)]", "at triangle strip point 1, got a tuple of 3 items"),
    ("", "[[0, 0], [1]]", "at triangle strip point 1, got a list of 1 item"),
    ("", "[[0, 0], []]", "at triangle strip point 1, got a list of 0 items"),
    # The array path takes a writable array only, so a read-only one's rows
    # reach the sequence path.
    ("points = np.zeros((4, 2), np.float32); points.flags.writeable = False", "points",
     "at triangle strip point 0, got a row of a read-only array "
     "(an array of points must be writable)"),
    ("points = np.zeros((4, 2)); points.flags.writeable = False", "points",
     "at triangle strip point 0, got a row of a read-only array "
     "(an array of points must be writable)"),
    ("", "[rt.Vector2(), rt.Vector2.__new__(rt.Vector2)]",
     "at triangle strip point 1, got an uninitialised Vector2"),
    ("", "[(0, 0), {1, 2}]", "at triangle strip point 1, got set"),
])
def test_an_item_that_is_no_point_is_named_for_what_is_wrong(fake_backend, setup, points,
                                                              message):
    [result] = outcomes(fake_backend, setup, [f"rl.draw_triangle_strip({points}, 2, (1, 2, 3, 4))"])
    assert result[:2] == ["RuntimeError", "Expected Vector2 " + message]


def test_points_that_cannot_be_read(fake_backend):
    setup = """
class Broken:
    def __len__(self):
        return 4
    def __getitem__(self, i):
        raise ZeroDivisionError("item " + str(i))
"""
    results = outcomes(fake_backend, setup, [
        # One dimension only: not an array of points, and its items are numbers.
        "rl.draw_triangle_strip(np.zeros(8, np.float32), 4, (1, 2, 3, 4))",
        "rl.draw_triangle_strip(5, 0, (1, 2, 3, 4))",
        "rl.draw_triangle_strip(Broken(), 2, (1, 2, 3, 4))",
        "rl.draw_triangle_strip([(0, 0), 'ab'], 2, (1, 2, 3, 4))",
        "rl.draw_triangle_strip(None, 0, (1, 2, 3, 4))",
        "rl.draw_triangle_strip([], 2**31, (1, 2, 3, 4))",
        "rl.draw_triangle_strip([], 0, (1, 2, 3))",
    ])
    kinds = [r[0] for r in results]
    assert kinds == ["RuntimeError", "TypeError", "ZeroDivisionError", "RuntimeError",
                     "TypeError", "TypeError", "TypeError"]
    assert results[0][1] == "Expected Vector2 at triangle strip point 0, got float32"
    assert results[1][1] == "object of type 'int' has no len()"
    assert results[3][1] == "Expected Vector2 at triangle strip point 1, got str"
    assert results[2][1] == "item 0"
    assert "incompatible function arguments" in results[4][1]
    assert all(r[2] == [] for r in results)


def test_points_changed_while_they_are_read(fake_backend):
    # An item that is no plain point runs Python code while it converts, which
    # may change the list; later items are read from the list as it is then.
    setup = """
points = []
class Shrinks:
    def __float__(self):
        del points[1:]
        return 1.0
class Replaces:
    def __float__(self):
        points[1] = (7, 8)
        return 1.0
def written(*items):
    points[:] = items
    return points
"""
    shrunk, replaced = outcomes(fake_backend, setup, [
        "rl.draw_triangle_strip(written((Shrinks(), 0), (1, 2), (3, 4)), 3, (1, 2, 3, 4))",
        "rl.draw_triangle_strip(written((Replaces(), 0), (1, 2)), 2, (1, 2, 3, 4))",
    ])
    assert shrunk == ["IndexError", "list index out of range", []]
    assert [line.split(" points=")[1] for line in replaced] == ["[(1,0),(7,8)]"]


def test_missing_draw_triangle_strip_is_reported_first(fake_without):
    results = outcomes(fake_without("DrawTriangleStrip"), "", [
        "rl.draw_triangle_strip([(0, 0)] * 4, 4, (1, 2, 3, 4))",
        "rl.draw_triangle_strip([(0, 0)] * 4, -1, (1, 2, 3, 4))",
        "rl.draw_triangle_strip(np.zeros((5, 3), np.float32), 0, (1, 2, 3, 4))",
        "rl.draw_triangle_strip(5, 0, (1, 2, 3, 4))",
        # The binding layer refuses None before the body looks anything up.
        "rl.draw_triangle_strip(None, 0, (1, 2, 3, 4))",
    ])
    missing = ["RuntimeError", "Missing active Raylib API: DrawTriangleStrip", []]
    assert results[:4] == [missing] * 4
    assert results[4][0] == "TypeError"




@pytest.mark.parametrize("device, skip, expected", [
    (1, 1, "drawn"),          # host memory, starting one point into the block
    (2, 0, "refused"),        # CUDA device memory
])
def test_array_memory_location(fake_backend, device, skip, expected):
    # A float32 (4, 2) tensor over a NumPy block, `skip` points into it.
    out = run(f"""
import dlpack
import numpy as np
from fake import Fake
fake = Fake(BACKEND)
block = np.arange(10, dtype=np.float32).reshape(5, 2)
points = dlpack.capsule(block.ctypes.data, (4, 2), dlpack.FLOAT, 32, {device}, 8 * {skip})
fake.reset()
try:
    rl.draw_triangle_strip(points, 4, (1, 2, 3, 4))
except ValueError as e:
    print("refused", e, fake.log())
else:
    print("drawn", hex(block.ctypes.data + 8 * {skip}), fake.log())
""", backend=fake_backend)
    kind, rest = out.split(" ", 1)
    assert kind == expected
    if expected == "refused":
        assert rest.strip() == "Triangle strip points are not in host memory []"
    else:
        address, log = rest.split(" ", 1)
        assert eval(log) == [strip(address, 4, (1, 2, 3, 4), ROWS[1:])]


def test_real_strip_from_array_and_list_draws_the_same(real_backend, display):
    out = run("""
        import numpy as np
        from window import Window
        window = Window()
        points = [(40, 30), (60, 200), (280, 40), (250, 210), (300, 120)]
        frames = []
        for source in (np.array(points, np.float32), points):
            window.begin((0, 0, 0, 255))
            rl.draw_triangle_strip(source, 5, (200, 100, 50, 255))
            window.end()
            image = rl.load_image_from_screen()
            inside = [rl.get_image_color(image, x, y) for x, y in ((150, 120), (70, 60), (270, 130))]
            outside = [rl.get_image_color(image, x, y) for x, y in ((10, 10), (150, 230), (310, 10))]
            print([(c.r, c.g, c.b, c.a) for c in inside], [(c.r, c.g, c.b, c.a) for c in outside])
            frames.append(bytes(image.data))
        print(frames[0] == frames[1])
        window.close()
    """, backend=real_backend)
    lines = out.splitlines()
    drawn = "[(200, 100, 50, 255), (200, 100, 50, 255), (200, 100, 50, 255)] " \
            "[(0, 0, 0, 255), (0, 0, 0, 255), (0, 0, 0, 255)]"
    assert lines == [drawn, drawn, "True"]
