"""A bounded, seeded fuzz run over every entry point (fuzzing.py), in a fresh
interpreter: a crash fails the test with the seed and the call it died in,
and every violation of the oracle is listed. The long runs are
scripts/fuzz.py's."""

import pytest

import fuzzing
from api_names import ALWAYS, DIRECT_NAMES, LATE

FUNCTIONS = DIRECT_NAMES + LATE + ALWAYS + ("install",)

# Rounds per run: each round calls every entry point once.
ROUNDS = 2000


# The stand-in, whose GlyphInfo.image is a reference into the copy, and its
# variant that returns a new Image record on every read: the loans follow
# each by its own rule.
@pytest.mark.parametrize("type_module", [None, "glyph_image_by_value"],
                         ids=["stand-in", "glyph-image-by-value"])
@pytest.mark.parametrize("seed", [20261222])
def test_every_entry_point_survives_hostile_values(fake_backend, type_module_env, seed,
                                                   type_module):
    chunk = fuzzing.run_chunk(seed, ROUNDS, fake_backend, env=type_module_env(type_module))
    if chunk.crash is not None or chunk.report.violations:
        pytest.fail(chunk.describe(), pytrace=False)
    # Each round called every function an installation adds.
    calls = chunk.report.per_entry
    assert {name: calls.get(name, 0) for name in FUNCTIONS if calls.get(name, 0) < ROUNDS} == {}
