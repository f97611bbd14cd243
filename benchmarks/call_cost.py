"""Median cost of one call on real raylib 5.5, under a hidden window: two
direct bindings, get_screen_width() (no arguments, an int back) and
color_alpha(c, 0.5) (a Color and a float in, a new Color back), then a
pixel view and a triangle strip from an array and from a list.

Run: python benchmarks/call_cost.py  (RAYLIB_LIBRARY selects the library;
an Xvfb display is started when DISPLAY is unset)."""

import os
# NumPy's BLAS threads would spin beside the measured loop.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import statistics
import sys
import timeit
import types
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "demo")]

import headless  # noqa: E402
import window  # noqa: E402

import _raylib_types as rt  # noqa: E402
import _raylib_extra as rx  # noqa: E402

REPEATS = 7
CALLS = 200_000


def median_ns(statement, namespace):
    """Median over REPEATS runs of the time per call, in nanoseconds."""
    timer = timeit.Timer(statement, globals=namespace)
    timer.timeit(CALLS // 10)  # warm up
    runs = timer.repeat(repeat=REPEATS, number=CALLS)
    return statistics.median(runs) / CALLS * 1e9


def main():
    headless.ensure_display()
    rl = types.ModuleType("rl")
    rx.install(rl, window.library_path())
    win = window.Window(320, 240)
    try:
        import numpy
        strip = numpy.array([[0, 0], [0, 10], [10, 0], [10, 10]], dtype=numpy.float32)
        namespace = {"rl": rl, "c": rt.Color(255, 0, 0, 255), "image": rl.load_image_from_screen(),
                     "strip": strip, "points": strip.tolist()}
        baseline = median_ns("pass", namespace)
        print(f"loop overhead           {baseline:7.1f} ns per iteration")
        for statement in ("rl.get_screen_width()", "rl.color_alpha(c, 0.5)",
                          "rl.color_alpha((255, 0, 0, 255), 0.5)", "image.data",
                          "rl.draw_triangle_strip(strip, 4, c)",
                          "rl.draw_triangle_strip(points, 4, c)"):
            print(f"{statement:<38} {median_ns(statement, namespace):7.1f} ns per call "
                  f"(median of {REPEATS} x {CALLS})")
    finally:
        win.close()


if __name__ == "__main__":
    main()
