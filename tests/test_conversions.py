"""Vector2 and Color built from Python sequences, explicitly and in arguments."""

import json
import re
import struct

import pytest

from harness import run

TWO = "Vector2 requires two coordinates"
FOUR = "Color requires four channels"
NOT_CONSTRUCTIBLE = "__init__(): incompatible function arguments"
NOT_TRIANGLE = "draw_triangle(): incompatible function arguments"
NOT_ALPHA = "color_alpha(): incompatible function arguments"


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]

CHANNEL = "Expected an int from 0 to 255 at Color channel"

# (expression, expected): a Vector2 or Color as a list of its fields, a list
# of backend log lines for a call, or [exception type, message]. A TypeError's
# message is compared by its start, any other message in full; None skips it.
CASES = [
    # Explicit Vector2 construction from any sequence.
    ("V((1, 2))", [1.0, 2.0]),
    ("V([0.5, 0.25])", [0.5, 0.25]),
    ("V(range(2))", [0.0, 1.0]),
    ("V(array.array('f', [1.5, 2.5]))", [1.5, 2.5]),
    ("V(b'ab')", [97.0, 98.0]),
    ("V(Point(3, 4))", [3.0, 4.0]),
    ("V((True, Index(3)))", [1.0, 3.0]),
    ("V((Real(2.5), -7))", [2.5, -7.0]),
    ("V((0.1, 2**24 + 1))", [f32(0.1), 16777216.0]),
    ("V((1e39, -1e39))", [float("inf"), float("-inf")]),
    ("V((1, 2, 3))", ["ValueError", TWO]),
    ("V(())", ["ValueError", TWO]),
    ("V(('a', 1))", ["RuntimeError", "Expected a number at Vector2 coordinate 0, got str"]),
    ("V('ab')", ["RuntimeError", "Expected a number at Vector2 coordinate 0, got str"]),
    ("V((FloatRaises(), 1))",
     ["RuntimeError", "Expected a number at Vector2 coordinate 0, got FloatRaises"]),
    ("V((1, 10**400))", ["RuntimeError",
                         "Expected a number at Vector2 coordinate 1, got an int too large for a float"]),
    ("V(LengthRaises())", ["KeyError", "'length'"]),
    ("V(ItemRaises())", ["LookupError", "item 0"]),
    ("V({1: 2, 3: 4})", ["TypeError", NOT_CONSTRUCTIBLE]),
    ("V({1, 2})", ["TypeError", NOT_CONSTRUCTIBLE]),
    ("V(iter([1, 2]))", ["TypeError", NOT_CONSTRUCTIBLE]),
    ("V(x for x in (1, 2))", ["TypeError", NOT_CONSTRUCTIBLE]),
    ("V(values=(1, 2))", ["TypeError", NOT_CONSTRUCTIBLE]),
    ("V(None)", ["TypeError", NOT_CONSTRUCTIBLE]),
    # The native type module's constructors still come first.
    ("V()", [0.0, 0.0]),
    ("V(5, 6)", [5.0, 6.0]),
    # Explicit Color construction.
    ("C((255, 0, 0, 255))", [255, 0, 0, 255]),
    ("C([0, 128, 254, 1])", [0, 128, 254, 1]),
    ("C(bytes([1, 2, 3, 4]))", [1, 2, 3, 4]),
    ("C(bytearray(b'\\x05\\x06\\x07\\x08'))", [5, 6, 7, 8]),
    ("C(range(4))", [0, 1, 2, 3]),
    ("C((True, Index(200), False, 255))", [1, 200, 0, 255]),
    ("C((256, 0, 0, 0))", ["RuntimeError", f"{CHANNEL} 0, got int"]),
    ("C((0, -1, 0, 0))", ["RuntimeError", f"{CHANNEL} 1, got int"]),
    ("C((0, 0, 255.0, 0))", ["RuntimeError", f"{CHANNEL} 2, got float"]),
    ("C((0, 0, 0, Index(256)))", ["RuntimeError", f"{CHANNEL} 3, got Index"]),
    ("C(('a', 0, 0, 0))", ["RuntimeError", f"{CHANNEL} 0, got str"]),
    ("C((1, 2, 3))", ["ValueError", FOUR]),
    ("C((1, 2, 3, 4, 5))", ["ValueError", FOUR]),
    ("C(values=(1, 2, 3, 4))", ["TypeError", NOT_CONSTRUCTIBLE]),
    ("C(1, 2, 3, 4)", [1, 2, 3, 4]),
    # Arguments: tuples and lists (and subclasses) convert; objects are used.
    ("rl.draw_triangle(Point(1, 2), [3, 4], Items([5.5, 6]), (7, 8, 9, 10))",
     ["DrawTriangle(Vector2(1,2), Vector2(3,4), Vector2(5.5,6), Color(7,8,9,10))"]),
    ("rl.draw_triangle(V(1, 2), V(3, 4), V(5, 6), C(1, 2, 3, 4))",
     ["DrawTriangle(Vector2(1,2), Vector2(3,4), Vector2(5,6), Color(1,2,3,4))"]),
    ("rl.color_alpha([9, 8, 7, 6], 1)", ["ColorAlpha(Color(9,8,7,6), 1)"]),
    ("rl.color_alpha(Items([True, 2, 3, 4]), 1)", ["ColorAlpha(Color(1,2,3,4), 1)"]),
    # What the constructors reject, or what is no tuple or list, is a TypeError
    # of the call, never the constructor's own error.
    ("rl.draw_triangle((0, 0, 0), (0, 0), (0, 0), (1, 2, 3, 4))", ["TypeError", NOT_TRIANGLE]),
    ("rl.draw_triangle((0, 0), [], (0, 0), (1, 2, 3, 4))", ["TypeError", NOT_TRIANGLE]),
    ("rl.draw_triangle((0, 0), (0, 0), ('a', 0), (1, 2, 3, 4))", ["TypeError", NOT_TRIANGLE]),
    ("rl.draw_triangle(array.array('f', [1, 2]), (0, 0), (0, 0), (1, 2, 3, 4))",
     ["TypeError", NOT_TRIANGLE]),
    ("rl.draw_triangle(range(2), (0, 0), (0, 0), (1, 2, 3, 4))", ["TypeError", NOT_TRIANGLE]),
    ("rl.draw_triangle(None, (0, 0), (0, 0), (1, 2, 3, 4))", ["TypeError", NOT_TRIANGLE]),
    ("rl.color_alpha((256, 0, 0, 0), 0.5)", ["TypeError", NOT_ALPHA]),
    ("rl.color_alpha((1, 2, 3), 0.5)", ["TypeError", NOT_ALPHA]),
    ("rl.color_alpha(bytes([1, 2, 3, 4]), 0.5)", ["TypeError", NOT_ALPHA]),
    ("rl.color_alpha(V(1, 2), 0.5)", ["TypeError", NOT_ALPHA]),
]


@pytest.fixture(scope="module")
def outcomes(fake_backend):
    out = run("""
        import array, collections, json
        from collections import namedtuple
        from fake import Fake
        V, C = rt.Vector2, rt.Color
        fake = Fake(BACKEND)
        Point = namedtuple("Point", "x y")
        class Items(list):
            pass
        class Index:
            def __init__(self, value):
                self.value = value
            def __index__(self):
                return self.value
        class Real:
            def __init__(self, value):
                self.value = value
            def __float__(self):
                return self.value
        class FloatRaises:
            def __float__(self):
                raise ValueError("no float")
        class LengthRaises(collections.abc.Sequence):
            def __len__(self):
                raise KeyError("length")
            def __getitem__(self, index):
                return 1
        class ItemRaises(collections.abc.Sequence):
            def __len__(self):
                return 2
            def __getitem__(self, index):
                raise LookupError(f"item {index}")
        def plain(value):
            if isinstance(value, V):
                return [value.x, value.y]
            return [value.r, value.g, value.b, value.a]
        outcomes = {}
        for expression in %r:
            fake.reset()
            try:
                result = eval(expression)
                # A call is judged by what the backend received.
                outcomes[expression] = fake.log() if expression.startswith("rl.") else plain(result)
            except Exception as e:
                outcomes[expression] = [type(e).__name__, str(e), fake.log()]
        print(json.dumps(outcomes))
    """ % [expression for expression, _ in CASES], backend=fake_backend)
    return json.loads(out)


@pytest.mark.parametrize("expression, expected", CASES)
def test_sequence_conversion(outcomes, expression, expected):
    outcome = outcomes[expression]
    if isinstance(expected[0], str) and expected[0].endswith("Error"):
        kind, message, log = outcome
        assert kind == expected[0], message
        if kind == "TypeError":
            assert message.startswith(expected[1])
        elif expected[1] is not None:
            assert message == expected[1]
        assert log == []  # the backend was never called
    else:
        assert outcome == expected


def test_sequence_constructor_comes_after_the_native_ones(fake_backend):
    out = run("""
        for cls in (rt.Vector2, rt.Color):
            print([signature for signature, _, _ in cls.__init__.__nb_signature__])
    """, backend=fake_backend)
    vector2, color = (eval(line) for line in out.splitlines())
    sequence = "def __init__(self, arg: collections.abc.Sequence, /) -> None"
    assert vector2 == ["def __init__(self) -> None",
                       "def __init__(self, arg0: float, arg1: float, /) -> None", sequence]
    assert color == ["def __init__(self) -> None",
                     "def __init__(self, arg0: int, arg1: int, arg2: int, arg3: int, /) -> None",
                     sequence]


def test_no_sequence_conversion_before_installation(fake_backend):
    run("""
        for build in (lambda: rt.Vector2((1, 2)), lambda: rt.Color([1, 2, 3, 4])):
            try:
                build()
            except TypeError:
                pass
            else:
                raise AssertionError("converted before install")
    """, backend=fake_backend, installed=False)


# ---- tuples and lists read straight into the record ----------------------

# Items of a point or colour written as a tuple or list. The argument casters
# read an exact tuple or list of plain numbers themselves; the same items in
# a tuple or list subclass still take the implicit conversion, which calls
# the class. Both must reach the backend with the same values, or fail alike.
POINT_ITEMS = [
    "(1, 2)", "(0.1, 2**24 + 1)", "(-0.0, 0.0)", "(nan, inf)", "(-inf, 1e39)",
    "(2**64 + 1, -2**70)", "(2**53 + 2**29 + 1, 0)",  # rounded to a double, then to a float
    "(2**1024, 0)", "(10**400, 1)", "(True, False)", "(Int(3), 1)", "(Float(2.5), 1)",
    "(np.float64(0.1), np.float32(0.1))", "(Index(3), 1)", "(Real(2.5), 1)",
    "('a', 1)", "(None, 1)", "((1, 2), 3)", "(1,)", "(1, 2, 3)", "()",
]
COLOR_ITEMS = [
    "(255, 0, 0, 255)", "(0, 1, 254, 128)", "(256, 0, 0, 0)", "(0, -1, 0, 0)",
    "(255.0, 0, 0, 0)", "(True, 0, 0, 1)", "(Int(5), 0, 0, 0)", "(Index(200), 0, 0, 0)",
    "(2**64, 0, 0, 0)", "(np.uint8(7), 0, 0, 0)", "(nan, 0, 0, 0)", "((1,), 2, 3, 4)",
    "(1, 2, 3)", "(1, 2, 3, 4, 5)",
]
POINT_CALLS = [
    "rl.draw_triangle(P, V(0, 0), V(0, 0), C(1, 2, 3, 4))",
    "rl.draw_triangle_strip([V(0, 0), P], 2, C(1, 2, 3, 4))",
]
COLOR_CALLS = [
    "rl.color_alpha(P, 0.5)",
    "rl.draw_triangle(V(0, 0), V(0, 0), V(0, 0), P)",
    "rl.draw_triangle_strip([], 0, P)",
]
# How the items are written: the casters' own forms, then their oracles.
FORMS = {"tuple": "tuple(ITEMS)", "list": "list(ITEMS)",
         "tuple subclass": "Tuple(ITEMS)", "list subclass": "List(ITEMS)"}


@pytest.fixture(scope="module")
def written_outcomes(fake_backend):
    cases = [(items, call) for items in POINT_ITEMS for call in POINT_CALLS] + \
            [(items, call) for items in COLOR_ITEMS for call in COLOR_CALLS]
    out = run("""
        import json, re
        import numpy as np
        from fake import Fake
        V, C = rt.Vector2, rt.Color
        nan, inf = float("nan"), float("inf")
        fake = Fake(BACKEND)
        class Tuple(tuple): pass
        class List(list): pass
        class Int(int): pass
        class Float(float): pass
        class Index:
            def __init__(self, value): self.value = value
            def __index__(self): return self.value
        class Real:
            def __init__(self, value): self.value = value
            def __float__(self): return self.value
        def log():
            # Where the strip's temporary points lie differs from call to call.
            return [re.sub("0x[0-9a-f]*[1-9a-f][0-9a-f]*", "<points>", line) for line in fake.log()]
        def outcome(call, P):
            fake.reset()
            try:
                result = eval(call)
            except Exception as e:
                return [type(e).__name__, str(e), log()]
            if isinstance(result, C):
                result = [result.r, result.g, result.b, result.a]
            return [log(), result]
        results = {}
        for items, call in %r:
            ITEMS = eval(items)
            results[items + " " + call] = {
                form: outcome(call, eval(written)) for form, written in %r.items()}
        print(json.dumps(results))
    """ % (cases, FORMS), backend=fake_backend)
    return json.loads(out)


@pytest.mark.parametrize("items, call",
                         [(i, c) for i in POINT_ITEMS for c in POINT_CALLS] +
                         [(i, c) for i in COLOR_ITEMS for c in COLOR_CALLS])
def test_tuples_and_lists_read_in_place_convert_as_the_class_does(written_outcomes, items, call):
    by_form = written_outcomes[items + " " + call]
    assert by_form["tuple"] == named(by_form["tuple subclass"], "Tuple", "tuple")
    assert by_form["list"] == named(by_form["list subclass"], "List", "list")


def named(outcome, written, shown):
    """`outcome` with the argument types an error names (a TypeError's list of
    them, a strip point's type) naming `shown` for `written`."""
    if outcome[0] not in ("TypeError", "RuntimeError"):
        return outcome
    message = re.sub(rf"(?<![\w.])(__main__\.)?{written}\b", shown, outcome[1])
    return [outcome[0], message, outcome[2]]


def test_values_read_in_place(written_outcomes):
    # What the equivalence above rests on: the values the class itself gives.
    def logged(items, call):
        return written_outcomes[items + " " + call]["tuple"][0]
    point = POINT_CALLS[0]
    assert logged("(0.1, 2**24 + 1)", point) == [
        f"DrawTriangle(Vector2({f32(0.1):.9g},16777216), Vector2(0,0), Vector2(0,0), Color(1,2,3,4))"]
    assert logged("(-0.0, 0.0)", point)[0].startswith("DrawTriangle(Vector2(-0,0),")
    assert logged("(nan, inf)", point)[0].startswith("DrawTriangle(Vector2(nan,inf),")
    assert logged("(-inf, 1e39)", point)[0].startswith("DrawTriangle(Vector2(-inf,inf),")
    assert logged("(2**64 + 1, -2**70)", point)[0].startswith(
        "DrawTriangle(Vector2(1.84467441e+19,-1.18059162e+21),")
    assert written_outcomes["(2**1024, 0) " + point]["tuple"][0] == "TypeError"
    assert written_outcomes["(255, 0, 0, 255) rl.color_alpha(P, 0.5)"]["tuple"] == [
        ["ColorAlpha(Color(255,0,0,255), 0.5)"], [255, 0, 0, 127]]
    assert written_outcomes["(256, 0, 0, 0) rl.color_alpha(P, 0.5)"]["list"][0] == "TypeError"


def test_a_rejected_tuple_raises_the_type_error_and_writes_nothing_to_stderr(fake_backend):
    out = run("""
        import os, tempfile
        with tempfile.TemporaryFile() as captured:
            saved = os.dup(2)
            os.dup2(captured.fileno(), 2)
            try:
                rl.color_alpha((1, 2, 3), 0.5)
            except TypeError as error:
                print(type(error).__name__, str(error).splitlines()[0])
            finally:
                os.dup2(saved, 2)
            captured.seek(0)
            print(repr(captured.read().decode()))
    """, backend=fake_backend)
    assert out.splitlines() == [
        "TypeError color_alpha(): incompatible function arguments. The following argument types "
        "are supported:", "''"]
