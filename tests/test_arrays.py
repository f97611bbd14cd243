"""Which arrays draw_triangle_strip and rl_load_texture read in place, which
the binding layer's array import converts, and which are refused: the buffer
taken first (arrays.cc) must leave every one of these outcomes as it was,
and ctypes arrays, which the import alone would crash on, are read too."""

import json

import pytest

from harness import run

SIGNATURE = "ndarray[dtype=uint8, shape=(*), order='C', writable=False]"
NO_TEXTURE_ARRAY = "rl_load_texture(): incompatible function arguments"
BOUNDS = "Invalid triangle strip bounds"

# Runs `call` on `data` and reports the pointer the backend got (whether it
# is `data`'s own first element, and what it read there), or the exception.
OUTCOMES = """
import array, ctypes, json
import numpy as np
from fake import Fake
fake = Fake(BACKEND)

def address(data):
    if isinstance(data, np.ndarray):
        return data.__array_interface__["data"][0]
    try:
        return np.frombuffer(data, np.uint8).ctypes.data
    except Exception:  # no contiguous buffer: nothing to read in place
        return None

def outcome(data, call):
    fake.reset()
    try:
        eval(call)
    except Exception as e:
        return [type(e).__name__, str(e), fake.log()]
    [line] = [l for l in fake.log() if l.startswith(("DrawTriangleStrip(", "rlLoadTexture("))]
    pointer = int(line.split("(", 1)[1].split(",")[0], 16)
    return [pointer == address(data), line.split(" points=")[1:]]

print(json.dumps([outcome(eval(data), call) for data, call in CASES]))
"""


def outcomes(backend, cases):
    return json.loads(run(f"CASES = {cases!r}\n" + OUTCOMES, backend=backend))


def floats(expression):
    return f"np.arange(8, dtype=np.float32).reshape(4, 2){expression}"


IN_PLACE = [True, ["[(0,1),(2,3),(4,5),(6,7)]"]]
COPY = [False, ["[(0,1),(2,3),(4,5),(6,7)]"]]

# points -> what draw_triangle_strip(points, 4, c) does with them
STRIPS = [
    (floats(""), IN_PLACE),
    (floats("[:, :]"), IN_PLACE),
    (f"memoryview(bytearray({floats('')}.tobytes())).cast('f', (4, 2))", IN_PLACE),
    ("np.arange(10, dtype=np.float32).reshape(5, 2)[:4]", IN_PLACE),
    # Strided, Fortran-ordered, reversed, other element types: a converted copy.
    (f"np.repeat({floats('')}, 2, axis=0)[::2]", COPY),
    (f"np.asfortranarray({floats('')})", COPY),
    (f"np.ascontiguousarray({floats('[::-1]')})[::-1]", COPY),
    (f"{floats('[::-1][::-1]')}", IN_PLACE),
    (f"{floats('')}.astype(np.float64)", COPY),
    (f"{floats('')}.astype(np.float16)", COPY),
    (f"{floats('')}.astype(np.int32)", COPY),
    # What the import cannot have: the sequence path, whose items are no points.
    (f"{floats('')}.astype('>f4')", ["RuntimeError", None, []]),
    (f"np.frombuffer({floats('')}.tobytes(), np.float32).reshape(4, 2)",
     ["RuntimeError", None, []]),   # read-only
    (f"memoryview({floats('')}.tobytes()).cast('f', (4, 2))",
     ["NotImplementedError", "multi-dimensional sub-views are not implemented", []]),
    (f"memoryview(bytearray({floats('')}.tobytes())).cast('d', (4, 1))",
     ["NotImplementedError", "multi-dimensional sub-views are not implemented", []]),
    ("memoryview(bytearray(16)).cast('e', (4, 2))",
     ["NotImplementedError", "multi-dimensional sub-views are not implemented", []]),
    ("array.array('f', range(8))", ["RuntimeError", None, []]),
    (f"{floats('')}.reshape(4, 2, 1)", ["RuntimeError", None, []]),
    # Arrays in the required form, whose shape is then refused.
    ("np.zeros((4, 3), np.float32)", ["ValueError", BOUNDS, []]),
    ("np.zeros((3, 2), np.float32)", ["ValueError", BOUNDS, []]),
    ("memoryview(bytearray(32)).cast('f', (2, 4))", ["ValueError", BOUNDS, []]),
    # ctypes arrays export no strides, which the import would read blindly.
    (f"(ctypes.c_float * 2 * 4).from_buffer_copy({floats('')}.tobytes())", IN_PLACE),
    ("(ctypes.c_double * 2 * 4)()", ["RuntimeError", None, []]),
    ("[(0, 1), (2, 3), (4, 5), (6, 7)]", COPY),
    ("((0, 1), (2, 3), (4, 5), (6, 7))", COPY),
    ("[(0, 1)] * 3", ["ValueError", BOUNDS, []]),
]

# data -> what rl_load_texture(data, 4, 2, 7, 1) does with it (32 bytes)
TEXTURES = [
    ("bytes(range(32))", [True, []]),
    ("bytearray(32)", [True, []]),
    ("memoryview(bytes(32))", [True, []]),
    ("memoryview(bytearray(40))[8:]", [True, []]),
    ("array.array('B', bytes(32))", [True, []]),
    ("np.zeros(32, np.uint8)", [True, []]),
    ("np.frombuffer(bytes(32), np.uint8)", [True, []]),       # read-only
    ("np.zeros(48, np.uint8)[16:]", [True, []]),
    ("np.zeros(64, np.uint8)[::2]", [False, []]),
    ("np.zeros(32, np.int8)", [False, []]),
    ("np.zeros(32, bool)", [False, []]),
    ("np.zeros(32, np.uint16)", [False, []]),
    # Not unsigned bytes, or not one contiguous dimension, outside NumPy.
    ("memoryview(bytearray(64))[::2]", ["TypeError", NO_TEXTURE_ARRAY, []]),
    ("memoryview(bytearray(32)).cast('b')", ["TypeError", NO_TEXTURE_ARRAY, []]),
    ("memoryview(bytearray(32)).cast('c')", ["TypeError", NO_TEXTURE_ARRAY, []]),
    ("memoryview(bytearray(32)).cast('?')", ["TypeError", NO_TEXTURE_ARRAY, []]),
    ("memoryview(bytearray(32)).cast('B', (4, 8))", ["TypeError", NO_TEXTURE_ARRAY, []]),
    ("array.array('b', bytes(32))", ["TypeError", NO_TEXTURE_ARRAY, []]),
    ("array.array('H', bytes(32))", ["TypeError", NO_TEXTURE_ARRAY, []]),
    ("np.zeros((4, 8), np.uint8)", ["TypeError", NO_TEXTURE_ARRAY, []]),
    ("list(range(32))", ["TypeError", NO_TEXTURE_ARRAY, []]),
    ("(ctypes.c_ubyte * 32).from_buffer_copy(bytes(range(32)))", [True, []]),
    ("(ctypes.c_byte * 32)()", ["TypeError", NO_TEXTURE_ARRAY, []]),
    ("(ctypes.c_ubyte * 8 * 4)()", ["TypeError", NO_TEXTURE_ARRAY, []]),
    # Taken as arrays, then too short for the texture.
    ("bytes(31)", ["ValueError", "Invalid texture byte buffer", ["GetPixelDataSize(4, 2, 7)"]]),
    ("memoryview(bytearray(31))", ["ValueError", "Invalid texture byte buffer",
                                   ["GetPixelDataSize(4, 2, 7)"]]),
]


@pytest.fixture(scope="module")
def strips(fake_backend):
    cases = [(data, "rl.draw_triangle_strip(data, 4, (1, 2, 3, 4))") for data, _ in STRIPS]
    return dict(zip((data for data, _ in STRIPS), outcomes(fake_backend, cases)))


@pytest.fixture(scope="module")
def textures(fake_backend):
    cases = [(data, "rl.rl_load_texture(data, 4, 2, 7, 1)") for data, _ in TEXTURES]
    return dict(zip((data for data, _ in TEXTURES), outcomes(fake_backend, cases)))


def check(outcome, expected):
    if isinstance(expected[0], bool):
        assert outcome == expected
        return
    kind, message, log = outcome
    assert (kind, log) == (expected[0], expected[2]), message
    if kind == "TypeError":
        assert message.startswith(expected[1]) and SIGNATURE in message
    elif expected[1] is not None:
        assert message == expected[1]


@pytest.mark.parametrize("points, expected", STRIPS)
def test_strip_points(strips, points, expected):
    check(strips[points], expected)


@pytest.mark.parametrize("data, expected", TEXTURES)
def test_texture_bytes(textures, data, expected):
    check(textures[data], expected)


def test_single_byte_with_any_stride_is_contiguous(fake_backend):
    # The import tolerates any stride where at most one item is present.
    [outcome] = outcomes(fake_backend, [("memoryview(bytearray(64))[::64]",
                                         "rl.rl_load_texture(data, 1, 1, 1, 1)")])
    assert outcome == [True, []]
