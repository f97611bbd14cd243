"""The README's "Use" example runs as a user copies it: its binding module
installs real raylib 5.5, and its interface opens a window (under Xvfb when
there is no display) and draws the strip."""

import readme_example
from harness import run


def test_use_example_opens_a_window_and_draws_the_strip(tmp_path, real_backend, display):
    assert readme_example.write(tmp_path) == ["rl.py", "strip.py", "checked.py"]
    # The example runs unchanged; the strip function is observed: after the
    # first strip, the pixel inside its first triangle is read back.
    out = run(f"""
        import runpy, sys
        sys.path.insert(0, {str(tmp_path)!r})
        import rl
        drawn, seen = rl.draw_triangle_strip, []

        def observed(points, count, color):
            drawn(points, count, color)
            if not seen:
                rl.rl_draw_render_batch_active()
                screen = rl.load_image_from_screen()
                pixel = rl.get_image_color(screen, 120, 160)
                seen.append((pixel.r, pixel.g, pixel.b, pixel.a))

        rl.draw_triangle_strip = observed
        runpy.run_path({str(tmp_path / "strip.py")!r}, run_name="__main__")
        print("strips seen:", seen)
        """, prelude=False, env={"RAYLIB_LIBRARY": real_backend})
    # raylib writes its log to standard output first.
    assert out.splitlines()[-1] == "strips seen: [(230, 41, 55, 255)]"
