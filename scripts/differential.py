"""Runs the differential check of the image rules against raylib 5.5."""

import argparse
import collections
import json
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "tests"), str(ROOT / "demo")]

import differential  # noqa: E402
import headless  # noqa: E402
import window  # noqa: E402

DESCRIPTION = """\
Runs every boundary input of the module's image rules through raylib 5.5
directly, under the AddressSanitizer runtime, and through the module on the
same record, twice with different malloc fill bytes, and prints the inputs
on which the two disagree. It also prints how many inputs each rule has and
how many disagree. It exits with status 1 when any input disagrees, and 0
otherwise. It needs the module installed in this interpreter's environment,
NumPy, and an X display (it starts Xvfb when DISPLAY is unset).
"""


def main():
    parser = argparse.ArgumentParser(description=DESCRIPTION,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--call", action="append", choices=differential.CALLS, metavar="NAME",
                        help="Checks only the inputs of the function NAME (one of "
                             f"{', '.join(differential.CALLS)}); given more than once, of "
                             "each function named.")
    parser.add_argument("--slow", action="store_true",
                        help="Adds the inputs on which raylib itself works through GiBs of "
                             "pixels (the writers' edges), which take minutes each and up to "
                             "10 GiB of memory.")
    parser.add_argument("--sample", type=int, metavar="N",
                        help="Checks at most N inputs of each rule, the fixed sample the "
                             "suite runs, in place of all of them.")
    parser.add_argument("--backend", default=window.library_path(),
                        help="Names the raylib 5.5 shared library to check against; by "
                             "default it is the one the suite uses.")
    parser.add_argument("--json", metavar="FILE",
                        help="Writes every disagreement, with both outcomes, to FILE.")
    args = parser.parse_args()

    headless.ensure_display()
    tiers = differential.TIERS if args.slow else ("small", "large")
    counts, found = collections.Counter(), []
    for call in args.call or differential.CALLS:
        batch = differential.cases(call, tiers)
        if args.sample:
            batch = differential.sample(batch, args.sample)
        counts.update(case["rule"] for case in batch)
        disagreements, _, _ = differential.differences(args.backend, batch)
        found += disagreements
    wrong = collections.Counter(entry["case"]["rule"] for entry in found)
    for rule, count in counts.items():
        print(f"{rule}: {count} inputs, {wrong[rule]} disagreements")
    for entry in found:
        print(f"{entry['case']}: {entry['disagreement']}")
    print(f"{sum(counts.values())} inputs, {len(found)} disagreements")
    if args.json:
        Path(args.json).write_text(json.dumps(found, indent=1))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
