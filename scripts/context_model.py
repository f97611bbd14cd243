"""Long runs of the model-based test of the graphics-context rule."""

import argparse
import os
import sys
import tempfile
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "tests"), str(ROOT / "demo")]

import context_model  # noqa: E402
import headless  # noqa: E402
import window  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=(
        "Runs random sequences of raylib's window, rlgl and GL steps, interleaved with this "
        "module's context-checked calls, on real raylib under the AddressSanitizer runtime. "
        "Each call is compared with what raylib's own code does in the same state: a call "
        "raylib cannot run must be refused, and one it runs must pass with raylib's result. "
        "The script prints each disagreement with its seed, and at the end how often each "
        "limit of the rule was met."))
    parser.add_argument("--seeds", type=int, default=100,
                        help="How many sequences to run, from the first seed on.")
    parser.add_argument("--first-seed", type=int, default=0,
                        help="The seed of the first sequence. Of three seeds in a row, one "
                             "uses raylib's windows on two copies of the library, one an EGL "
                             "context of the script's own, and one such a context after "
                             "raylib's windows.")
    parser.add_argument("--length", type=int, default=40,
                        help="How many steps and calls each sequence has.")
    parser.add_argument("--verify", type=int, default=5,
                        help="How many refused calls of each sequence are run directly "
                             "against raylib, to see them fail there.")
    args = parser.parse_args()

    backend = window.library_path()
    headless.ensure_display()
    limits, calls, refused, confirmed, failures = Counter(), 0, 0, Counter(), 0
    with tempfile.TemporaryDirectory() as directory:
        env = context_model.environment(backend, directory)
        for seed in range(args.first_seed, args.first_seed + args.seeds):
            result = context_model.check(seed, backend, env, args.length, args.verify)
            limits.update(result.limits)
            calls += result.calls
            refused += result.refused
            confirmed.update(how for _, how in result.confirmed)
            for disagreement in result.disagreements:
                failures += 1
                print(disagreement, flush=True)
    print(f"{args.seeds} sequences, {calls} calls, {refused} refused, "
          f"refusals confirmed against raylib: {dict(confirmed)}")
    for name, description in context_model.LIMITS.items():
        print(f"limit met {limits[name]} times: {description}")
    print(f"{failures} disagreements")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
