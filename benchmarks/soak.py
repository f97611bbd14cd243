"""Soak run of the memory this module lends: prints the number of blocks on
loan and the process's resident memory after 10^3, 10^4 and 10^5 cycles of
load font -> read every glyph -> unload font (raylib's own UnloadFont, as
another binding calls it), and of load sound -> play -> unload sound.

Run: python benchmarks/soak.py [--real]
On the recording fake by default (its call log is cleared as it goes);
--real uses raylib 5.5 (RAYLIB_LIBRARY) under a hidden window, with ALSA's
null device for the sounds. Figures are printed, never asserted."""

import argparse
import ctypes
import os
import sys
import tempfile
import types
import wave
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "tests"), str(ROOT / "demo")]

import _raylib_types as rt  # noqa: E402
import _raylib_extra as rx  # noqa: E402

CHECKPOINTS = (10**3, 10**4, 10**5)
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


class CFontRecord(ctypes.Structure):
    # raylib's Font: three ints, a Texture (five ints), two pointers.
    _fields_ = [("ints", ctypes.c_int * 8), ("recs", ctypes.c_void_p),
                ("glyphs", ctypes.c_void_p)]


def font_record(font):
    """The record inside a Python Font, found by a marker in its first fields."""
    saved = font.baseSize, font.glyphCount, font.glyphPadding
    font.baseSize, font.glyphCount, font.glyphPadding = 0x5EED0001, 0x5EED0002, 0x5EED0003
    raw = ctypes.string_at(id(font), type(font).__basicsize__)
    offset = raw.find(bytes.fromhex("0100ed5e0200ed5e0300ed5e"))
    font.baseSize, font.glyphCount, font.glyphPadding = saved
    return CFontRecord.from_address(id(font) + offset)


def resident_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def soak(name, cycle, tidy=lambda: None):
    blocks_on_loan = ctypes.CDLL(rx.__file__).raylib_extra_blocks_on_loan
    blocks_on_loan.restype = ctypes.c_size_t
    done = 0
    for checkpoint in CHECKPOINTS:
        while done < checkpoint:
            cycle()
            done += 1
            if done % 1000 == 0:
                tidy()
        print(f"{name:<34} {done:>7} cycles  {blocks_on_loan():>3} blocks on loan  "
              f"RSS {resident_mib():7.1f} MiB", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--real", action="store_true",
                        help="Soak raylib 5.5 (RAYLIB_LIBRARY) under a hidden window instead of "
                             "the fake.")
    real = parser.parse_args().real

    rl = types.ModuleType("rl")
    tidy = lambda: None  # noqa: E731
    if real:
        import headless
        import window
        headless.ensure_display()
        home = tempfile.mkdtemp()
        Path(home, ".asoundrc").write_text("pcm.!default { type null }\n")
        os.environ["HOME"] = home
        path = window.library_path()
        rx.install(rl, path)
        win = window.Window()
        font_file = DEJAVU
    else:
        import fake
        path = fake.build()
        rx.install(rl, path)
        backend = fake.Fake(path)
        backend.set_font(95)
        tidy = lambda: (backend.reset(), backend.set_font(95))  # noqa: E731
        font_file = "font.ttf"

    raylib = ctypes.CDLL(path)
    raylib.UnloadFont.argtypes = [CFontRecord]

    def font_cycle():
        font = rl.load_font(font_file)
        for glyph in font.glyphs:
            glyph.advanceX
        raylib.UnloadFont(font_record(font))

    sound_file = os.path.join(tempfile.mkdtemp(), "tone.wav")
    with wave.open(sound_file, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(22050)
        f.writeframes(bytes(2000))

    def sound_cycle():
        sound = rl.load_sound(sound_file)
        rl.play_sound(sound)
        rl.unload_sound(sound)

    rl.init_audio_device()
    try:
        soak("load font, read glyphs, unload", font_cycle, tidy)
        soak("load sound, play, unload", sound_cycle, tidy)
    finally:
        rl.close_audio_device()
        if real:
            win.close()


if __name__ == "__main__":
    main()
