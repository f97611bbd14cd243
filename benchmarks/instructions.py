"""Instructions per call, counted by callgrind, of every row of call_cost.py
on its no-op backend, module and floor, and of a few calls besides (nothing
is asserted). On a loaded machine the times of calls that take tens of
nanoseconds move by more than a nanosecond; the number of instructions a
call executes does not, so a change of a few instructions shows here: this
is the figure to compare two builds by. call_cost.py --instructions prints
this table after its own.

One child interpreter runs under `valgrind --tool=callgrind`. Each
statement runs n and 2n times between two marks (callgrind_marks.c), and
the figure is the difference over n, so what the marks themselves cost
drops out; the loop's own cost, the "pass" row, is included, as in
call_cost.py. Columns:
  module    instructions per call of the module, installed on the quiet fake
  x ref     module over the reference call's (call_cost.REFERENCE)
  floor     the same statement on the hand-written C-API floor
  x floor   module over floor; "-" where no floor applies
The rows after call_cost.py's: a Vector2 built by its own class, and a
reference to get_render_width (the same kind of function as
get_screen_width) saved after install, after the peer module
(tests/peer_binding) extended that name: the call goes through the
forwarding entry to the peer's function.

Needs valgrind and its headers (`apt-get install valgrind`). To compare
builds, run it once per build, each with its modules first on PYTHONPATH,
paths of the same length: a count moves by up to about a hundred
instructions with the process's memory layout (copies and allocations of
other alignment, and the addresses the pointer-keyed tables hash), which
the environment's size shifts. The child runs without address-space
randomisation where `setarch -R` can turn it off, so that two runs of one
build give the same counts.
"""

import argparse
import ctypes
import gc
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import timeit
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "tests")]

import call_cost  # noqa: E402
import capi_floor  # noqa: E402
import fake  # noqa: E402
import peer  # noqa: E402

MARKS = HERE / "callgrind_marks.c"
# Instructions per measured stretch of n calls.
STRETCH = 5_000_000


def build_marks():
    out = Path(tempfile.gettempdir()) / "raylib_extra_callgrind_marks.so"
    subprocess.run([os.environ.get("CC", "cc"), "-shared", "-fPIC", "-O2", "-o", str(out),
                    str(MARKS)], check=True)
    return str(out)


class Counter:
    """Counts the instructions of `timer.timeit(n)` through the marks."""

    def __init__(self, marks_path, profiles):
        self.marks = ctypes.CDLL(marks_path)
        self.marks.marks_dump.argtypes = [ctypes.c_char_p]
        self.profiles = profiles
        # The first profile also holds what ran before the first zeroing.
        self.count(timeit.Timer("pass"), 1)

    def count(self, timer, n):
        # A collection of the young objects inside a stretch would add tens of
        # thousands of instructions to it; after this one none comes before
        # hundreds of objects have been made.
        gc.collect()
        self.marks.marks_zero()
        timer.timeit(n)
        self.marks.marks_dump(b"stretch")
        total = 0
        for profile in glob.glob(os.path.join(self.profiles, "callgrind.out.*")):
            with open(profile) as lines:
                for line in lines:
                    if line.startswith(("summary:", "totals:")):
                        total = max(total, int(line.split()[1]))
            os.unlink(profile)
        return total

    def per_call(self, statement, namespace):
        timer = timeit.Timer(statement, globals=namespace)
        timer.timeit(2)  # first calls: caches, lazily made objects
        # Each stretch also counts the marks' own calls, some ten thousand
        # instructions that vary by a few thousand: n is chosen so that this
        # weighs a few instructions per call at most, and the median of
        # three differences is taken.
        # The first stretches of a statement can count tens of thousands of
        # instructions more (first use of a code path): the lesser of two.
        rough = max(1, min(self.count(timer, 2) - self.count(timer, 1) for _ in range(2)))
        if rough < STRETCH // 64:  # cheap: the marks' jitter outweighs one call
            rough = max(1, min((self.count(timer, 64) - self.count(timer, 32)) // 32
                               for _ in range(2)))
        n = max(1, min(50_000, STRETCH // rough))
        differences = sorted(self.count(timer, 2 * n) - self.count(timer, n)
                             for _ in range(3 if n > 1 else 1))
        return differences[len(differences) // 2] / n


def measure_with(counter):
    """A `measure` for call_cost.measure_backend that counts instructions."""
    def measure(columns, budget, load_fonts, upload_cap=None, reference=call_cost.SCREEN):
        figures = {name: {} for name in [*columns, "reference"]}
        fonts_loaded = False
        for r in call_cost.ROWS:
            if r["font"] and not fonts_loaded:
                load_fonts()
                fonts_loaded = True
            for name in ("module", "floor"):
                statement = call_cost.statement_in(r, name)
                if statement:
                    figures[name][r["label"]] = counter.per_call(statement, columns[name])
        for label, statement, namespace in extra_rows(columns["module"]["rl"]):
            figures["module"][label] = counter.per_call(statement, namespace)
        # The reference is one of the rows; its count does not vary with the run.
        reference_count = figures["module"][reference]
        figures["reference"] = {label: reference_count for label in figures["module"]}
        return figures
    return measure


def extra_rows(rl):
    """(label, statement, namespace) of the rows after call_cost.py's; the
    last extends `rl`, so it comes after every other row."""
    import _raylib_peer
    import _raylib_types as rt
    yield "rt.Vector2(1.5, 2.0)", "rt.Vector2(1.5, 2.0)", {"rt": rt}
    saved = rl.get_render_width
    _raylib_peer.extend(rl, "get_render_width")
    yield ("saved_get_render_width() (forwarded)", "saved_get_render_width()",
           {"saved_get_render_width": saved})


def child(args):
    sys.path.insert(0, args.peer)
    counter = Counter(args.marks, args.profiles)
    figures = call_cost.measure_backend("no-op", args.backend, args.floor, None,
                                        measure=measure_with(counter))
    Path(args.out).write_text(json.dumps(figures))


def print_table():
    """Counts every row, in a child under callgrind, and prints the table."""
    figures = count_rows()
    labels = list(figures["module"])

    def ratio(a, b):
        return "-" if a is None or b is None else f"{a / b:.2f}x"

    width = max(map(len, labels))
    print(f"\ninstructions per call, callgrind, no-op backend (the quiet fake); "
          f"reference: {call_cost.REFERENCE['no-op']}")
    print(f"{'call':<{width}}" + "".join(f"{c:>12}" for c in ("module", "x ref", "floor",
                                                              "x floor")))
    for label in labels:
        module, floor = figures["module"][label], figures["floor"].get(label)
        cells = (f"{module:,.0f}", ratio(module, figures["reference"][label]),
                 "-" if floor is None else f"{floor:,.0f}", ratio(module, floor))
        print(f"{label:<{width}}" + "".join(f"{c:>12}" for c in cells))


def fixed_layout():
    """The prefix that runs a command without address-space randomisation,
    or none where it cannot be turned off."""
    if shutil.which("setarch") and subprocess.run(["setarch", "-R", "true"]).returncode == 0:
        return ["setarch", "-R"]
    return []


def count_rows():
    if not shutil.which("valgrind"):
        sys.exit("instruction counts need valgrind: apt-get install valgrind")
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch, "figures.json")
        command = [*fixed_layout(), "valgrind", "--tool=callgrind", "--dump-line=no",
                   f"--callgrind-out-file={scratch}/callgrind.out.%p",
                   sys.executable, __file__, "--child", "no-op",
                   "--backend", fake.build(quiet=True), "--floor", capi_floor.build(),
                   "--peer", peer.build(), "--marks", build_marks(), "--profiles", scratch,
                   "--out", str(out)]
        # String hashes, and with them dictionary probes, the same in every run.
        env = {**os.environ, "PYTHONHASHSEED": "0"}
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True, env=env)
        if done.returncode != 0:
            sys.exit(f"the count failed:\n{done.stderr[-4000:]}")
        return json.loads(out.read_text())


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    for internal in ("--child", "--backend", "--floor", "--peer", "--marks", "--profiles",
                     "--out"):
        parser.add_argument(internal, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        return child(args)
    print_table()


if __name__ == "__main__":
    main()
