"""The graphics-context rule against raylib itself, over random sequences of
window, rlgl and GL steps (context_model.py): fixed seeds, one in three with
raylib's windows on two copies of the library, one in three on an EGL
context of the test's own, one in three on such a context after raylib's
windows. scripts/context_model.py runs long sequences."""

import pytest

import context_model
import egl_context

SEEDS = range(12)


@pytest.fixture(scope="module")
def model_env(real_backend, tmp_path_factory):
    if context_model.rlgl_offset(real_backend) is None:
        pytest.skip("raylib's symbol table (nm, RLGL) is not available: a call that writes into "
                    "rlgl's freed batch cannot be told from one that works")
    return context_model.environment(real_backend, tmp_path_factory.mktemp("context-model"))


@pytest.mark.parametrize("seed", SEEDS)
def test_the_rule_agrees_with_raylib(real_backend, display, model_env, seed):
    kind = context_model.KINDS[seed % len(context_model.KINDS)]
    if kind != "windows" and egl_context.missing_platform():
        pytest.skip(egl_context.missing_platform())
    result = context_model.check(seed, real_backend, model_env, verify_unsafe=3)
    assert result.disagreements == []
    # Each sequence reaches raylib's failures, and the run is not empty.
    assert result.calls > 0 and all(how in ("crashed", "freed batch")
                                    for _, how in result.confirmed)
    print(f"seed {seed}: {result.calls} calls, {result.refused} refused, "
          f"{len(result.confirmed)} refusals confirmed against raylib, limits met {result.limits}")
