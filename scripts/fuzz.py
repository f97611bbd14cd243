#!/usr/bin/env python3
"""Fuzzes every entry point of the installed _raylib_extra on the recording
fake backend, chunk by chunk in child processes, and prints the calls made,
the crashes, and the seed and call of every failure.

`--calls N` calls of every entry point (tests/fuzzing.py), made in rounds
that call each entry point once, in chunks of `--chunk` rounds, each chunk
in its own child process, so that a crash is counted and reported and the
run goes on. Chunk k runs with seed S + k; `--seed S+k --calls C` alone
replays it.

    .venv/bin/python scripts/fuzz.py --calls 100000 --seed 1
"""

import argparse
import collections
import re
import sys
import time
from pathlib import Path

TESTS = Path(__file__).resolve().parents[1] / "tests"
sys.path[:0] = [str(TESTS)]

import fake  # noqa: E402
import fuzzing  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=20000,
                        help="The number of calls of each entry point in the whole run.")
    parser.add_argument("--seed", type=int, default=1,
                        help="The seed of the first chunk; chunk k runs with this seed plus k.")
    parser.add_argument("--chunk", type=int, default=2000,
                        help="The number of calls of each entry point in one child process.")
    parser.add_argument("--shown", type=int, default=5,
                        help="The number of violations shown for each entry point.")
    args = parser.parse_args()

    backend = fake.build()
    calls, crashes, failures = 0, 0, collections.Counter()
    examples = collections.defaultdict(list)
    started = time.monotonic()
    done, k = 0, 0
    while done < args.calls:
        rounds = min(args.chunk, args.calls - done)
        seed = args.seed + k
        chunk = fuzzing.run_chunk(seed, rounds, backend)
        if chunk.crash is not None:
            crashes += 1
            made = re.search(r"call (\d+):", chunk.last_call or "")
            calls += int(made.group(1)) if made else 0
            print(f"CRASH seed {seed} (replay: --seed {seed} --calls {rounds}) in "
                  f"{chunk.last_call}\n{chunk.crash}\n", flush=True)
        else:
            calls += chunk.report.calls
            for violation in chunk.report.violations:
                entry = re.match(r"call \d+ ([^(]+)\(", violation)
                rule = entry.group(1) if entry else "the run"
                failures[rule] += 1
                if len(examples[rule]) < args.shown:
                    examples[rule].append(f"seed {seed}, {violation}")
        done += rounds
        k += 1
        print(f"{done}/{args.calls} rounds, {calls} calls, {crashes} crashes, "
              f"{sum(failures.values())} violations, {time.monotonic() - started:.0f} s",
              flush=True)

    print(f"\n{calls} calls in {k} chunks, {crashes} crashes, "
          f"{sum(failures.values())} violations")
    for rule, count in failures.most_common():
        print(f"\n{rule}: {count} violations")
        for example in examples[rule]:
            print("  " + example[:600])
    return 1 if crashes or failures else 0


if __name__ == "__main__":
    sys.exit(main())
