"""The memory and time of many glyph copies alive at once: prints, for 10^6
copies of a font's glyphs made and then dropped, the heap in use (glibc's
mallinfo2) and the loan records' own memory (tables and loans) before, at
the peak and after, and the nanoseconds per copy made and per copy dropped
(minimum of 5 runs).

Run: python benchmarks/loan_table.py [--copies N]
On the recording fake. Figures are printed, never asserted."""

import argparse
import ctypes
import gc
import sys
import time
import types
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "tests")]

import _raylib_types as rt  # noqa: E402,F401
import _raylib_extra as rx  # noqa: E402

import fake  # noqa: E402


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


libc = ctypes.CDLL(None)
libc.mallinfo2.restype = MallInfo2
module = ctypes.CDLL(rx.__file__)


def heap_mib():
    info = libc.mallinfo2()
    return (info.uordblks + info.hblkhd) / 2**20


def table_mib():
    try:
        function = module.raylib_extra_loan_table_bytes
    except AttributeError:
        return float("nan")     # a build without the figure
    function.restype = ctypes.c_size_t
    return function() / 2**20


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--copies", type=int, default=10**6,
                        help="The number of glyph copies alive at the peak.")
    args = parser.parse_args()
    backend = fake.build(quiet=True)
    rl = types.ModuleType("rl")
    rx.install(rl, backend)
    fake.Fake(backend).set_font(100)
    font = rl.load_font("font.ttf")
    rounds = args.copies // 100
    made, dropped = [], []
    gc.collect()
    before = heap_mib(), table_mib()
    for _ in range(5):
        start = time.perf_counter_ns()
        copies = [g for _ in range(rounds) for g in font.glyphs]
        middle = time.perf_counter_ns()
        peak = heap_mib(), table_mib()
        del copies
        end = time.perf_counter_ns()
        made.append((middle - start) / (rounds * 100))
        dropped.append((end - middle) / (rounds * 100))
    gc.collect()
    after = heap_mib(), table_mib()
    print(f"{rounds * 100} glyph copies alive at the peak")
    print(f"{'':12}{'heap in use MiB':>18}{'loan tables MiB':>18}")
    for label, (heap, table) in (("before", before), ("peak", peak), ("after", after)):
        print(f"{label:12}{heap:18.1f}{table:18.1f}")
    print(f"ns per copy made {min(made):.0f}, per copy dropped {min(dropped):.0f}")


if __name__ == "__main__":
    main()
