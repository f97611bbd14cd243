from harness import run


def test_real_window_and_pixels(real_backend, display):
    out = run("""
        from window import Window
        w = Window()
        w.begin((10, 20, 30, 255)); rl.draw_circle_lines(50, 50, 20, (255, 0, 0, 255)); w.end()
        image = rl.load_image_from_screen()
        print(rl.get_screen_width(), image.format, rl.get_image_color(image, 5, 5).b)
        w.close()
    """, backend=real_backend)
    assert out.split() == ["320", "7", "30"]
