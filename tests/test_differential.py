"""The image rules against raylib 5.5 itself (differential.py): a fixed
sample of every rule's boundary inputs agrees with raylib called directly,
and the check catches a rule whose boundary is moved by one pixel."""

import os

import pytest

import differential
from differential import ELEMENTS, INT_MAX

# Records of 2 to 8 GiB cost little memory but seconds each: one pass of the
# suite runs them (scripts/test.sh sets this for its first interpreter).
LARGE = os.environ.get("RAYLIB_EXTRA_DIFFERENTIAL_LARGE") == "1"
PER_RULE = 40


def assert_agrees(backend, batch):
    found, _, _ = differential.differences(backend, batch)
    assert found == [], "\n".join(f"{e['case']}: {e['disagreement']}" for e in found)


@pytest.mark.parametrize("call", differential.CALLS)
def test_every_rule_agrees_with_raylib(real_backend, display, call):
    assert_agrees(real_backend, differential.sample(differential.cases(call), PER_RULE))


@pytest.mark.skipif(not LARGE, reason="the large records run once per suite run, in the pass "
                                      "that sets RAYLIB_EXTRA_DIFFERENTIAL_LARGE=1")
@pytest.mark.parametrize("call", [c for c in differential.CALLS
                                  if differential.cases(c, ("large",))])
def test_large_records_agree_with_raylib(real_backend, display, call):
    assert_agrees(real_backend, differential.cases(call, ("large",)))


def _color_index_refused(case, moved):
    # get_image_color's index rule, `(y*width + x)*channels + channel` past
    # int, with its boundary moved by `moved` pixels.
    (x, y), w, f = case["args"], case["w"], case["fmt"]
    e = ELEMENTS[f]
    last = 0 if f in (10, 13) else e - 1
    return (y * w + x + moved) * e + last > INT_MAX


@pytest.mark.parametrize("moved, caught", [
    (1, "where raylib is clean"),       # one pixel early: a refusal raylib handles
    (-1, "passed into a crash"),        # one pixel late: a pass into the wrapped index
])
def test_a_boundary_moved_by_one_pixel_is_caught(real_backend, display, moved, caught):
    batch = [case for case in differential.cases("get_image_color", ("large",))
             if case["fmt"] in (1, 7) and case["w"] == 2**16]
    found, first, second = differential.differences(real_backend, batch)
    assert found == []
    # The planted module refuses by the moved rule and otherwise does what
    # raylib does, as a module that passes the call on would.
    verdicts = []
    for case, one, two in zip(batch, first, second):
        planted = ({"refused": ["ValueError", differential.INVALID_IMAGE]}
                   if _color_index_refused(case, moved) else one["direct"])
        verdicts.append(differential.judge(case, planted, one["direct"], two["direct"]))
    assert any(verdict and caught in verdict for verdict in verdicts), verdicts
