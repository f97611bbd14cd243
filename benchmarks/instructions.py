"""Instructions per call, counted by callgrind, for the cheapest calls of
call_cost.py (nothing is asserted). On a loaded machine the times of calls
that take tens of nanoseconds move by more than a nanosecond; the number of
instructions a call executes does not, so a change of a few instructions on
the normal call path shows here.

Each statement runs in a loop in a child interpreter under
`valgrind --tool=callgrind`, once with N and once with 2N passes; the
difference of the two totals over N is the cost of one pass, the loop's own
included (the "pass" row). The module is installed on the quiet fake, as in
call_cost.py's first table. The last row calls a reference to
get_render_width (the same kind of function as get_screen_width) saved
after install, after the peer module (tests/peer_binding) extended that
name: the call goes through the forwarding entry to the peer's function.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE.parent / "tests")]

import fake  # noqa: E402
import peer  # noqa: E402

PASSES = 20_000

STATEMENTS = (
    "pass",
    "rl.get_screen_width()",
    "rl.rl_set_blend_factors_separate(1, 2, 3, 4, 5, 6)",
    "rl.color_alpha(c, 0.5)",
    "rl.draw_triangle(v1, v2, v3, c)",
    "rt.Vector2(1.5, 2.0)",
    "saved_get_render_width()",
)

CHILD = """
import sys, types
sys.path.insert(0, {peer!r})
import _raylib_types as rt
import _raylib_extra as rx
import _raylib_peer
rl = types.ModuleType("rl")
rx.install(rl, {backend!r})
c, v1, v2, v3 = rt.Color(255, 0, 0, 255), rt.Vector2(0, 0), rt.Vector2(0, 10), rt.Vector2(10, 0)
saved_get_render_width = rl.get_render_width
_raylib_peer.extend(rl, "get_render_width")
def loop():
    for _ in range({passes}):
        {statement}
loop()
"""


def total_instructions(statement, passes, backend, peer_path):
    """Every instruction a child executes, start-up included."""
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch, "callgrind.out")
        code = CHILD.format(peer=peer_path, backend=backend, passes=passes, statement=statement)
        env = dict(os.environ, PYTHONHASHSEED="0")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                        sys.executable, "-c", code], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for line in out.read_text().splitlines():
            if line.startswith("summary:"):
                return int(line.split()[1])
    raise RuntimeError("callgrind wrote no summary")


def per_pass(statement, backend, peer_path):
    once = total_instructions(statement, PASSES, backend, peer_path)
    twice = total_instructions(statement, 2 * PASSES, backend, peer_path)
    return (twice - once) / PASSES


def print_table():
    if not shutil.which("valgrind"):
        sys.exit("instruction counts need valgrind: apt-get install valgrind")
    backend, peer_path = fake.build(quiet=True), peer.build()
    width = max(map(len, STATEMENTS))
    print(f"\ninstructions per call (callgrind, {PASSES:,} and {2 * PASSES:,} passes), "
          "no-op backend (the quiet fake)")
    print(f"{'call':<{width}}{'instr':>12}")
    for statement in STATEMENTS:
        print(f"{statement:<{width}}{per_pass(statement, backend, peer_path):>12.1f}")


if __name__ == "__main__":
    print_table()
