"""The demo, run as a user runs it (`python demo/main.py`), headless, on real
raylib 5.5. The PNG it writes is decoded here in pure Python, not through
raylib, and a few of its pixels show what the demo drew."""

import os
import struct
import subprocess
import sys
import uuid
import zlib
from pathlib import Path

import pytest

import main as demo  # demo/main.py: the colours it draws with
from harness import TIMEOUT

ROOT = Path(__file__).resolve().parent.parent
DEMO = ROOT / "demo" / "main.py"
MARKER = "RAYLIB_EXTRA_DEMO_RUN"


def read_png(path):
    """Decodes an 8-bit RGBA, non-interlaced PNG (what raylib writes);
    returns (width, height, pixel) where pixel(x, y) is an rgba tuple."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    position, compressed = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour_type, interlace) == (8, 6, 0), "not 8-bit RGBA"
        elif kind == b"IDAT":
            compressed += body
    raw, stride = zlib.decompress(compressed), width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up, up_left = previous[i], (previous[i - 4] if i >= 4 else 0)
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                estimate = left + up - up_left
                nearest = min((abs(estimate - left), 0, left), (abs(estimate - up), 1, up),
                              (abs(estimate - up_left), 2, up_left))[2]
                row[i] = (row[i] + nearest) & 255
        rows.append(row)
        previous = row
    return width, height, lambda x, y: tuple(rows[y][4 * x:4 * x + 4])


def demo_environment(backend):
    """The user's environment without a display, marked so that any process
    the demo leaves behind can be found by its environment."""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["RAYLIB_LIBRARY"] = backend
    env[MARKER] = uuid.uuid4().hex
    return env


def processes_marked(marker):
    found = []
    for entry in Path("/proc").iterdir():
        try:
            environment = (entry / "environ").read_bytes()
        except OSError:
            continue
        if f"{MARKER}={marker}".encode() in environment.split(b"\0"):
            found.append(entry.name)
    return found


@pytest.fixture(scope="module")
def headless_run(real_backend, tmp_path_factory):
    """One run of the demo without a display, into a directory it must create."""
    output = tmp_path_factory.mktemp("demo") / "nested" / "frame.png"
    env = demo_environment(real_backend)
    result = subprocess.run([sys.executable, str(DEMO), "--output", str(output)],
                            capture_output=True, text=True, env=env, timeout=TIMEOUT)
    return result, output, processes_marked(env[MARKER])


@pytest.fixture(scope="module")
def frame(headless_run):
    """The PNG of that run, decoded: (width, height, pixel)."""
    result, output, _ = headless_run
    assert result.returncode == 0, result.stderr
    return read_png(output)


def test_demo_writes_the_png_and_prints_its_path(headless_run, frame):
    result, output, _ = headless_run
    assert result.stdout == f"{output}\n"
    assert frame[:2] == (demo.WIDTH, demo.HEIGHT)


def test_demo_leaves_no_process_behind(headless_run):
    result, _, leftovers = headless_run
    assert result.returncode == 0, result.stderr
    assert leftovers == []


def added(*colors):
    """Colours summed per channel, as additive blending does, to 255 at most."""
    return tuple(min(255, sum(channel)) for channel in zip(*colors))[:3] + (255,)


def over(color, background):
    """`color` blended over an opaque background by its alpha."""
    alpha = color[3] / 255
    return tuple(round(c * alpha + b * (1 - alpha)) for c, b in zip(color[:3], background)) + (255,)


# (what, pixel, expected colour, tolerance per channel)
FRAME = [
    ("background", (5, 262), demo.BACKGROUND, 0),
    ("header texture, left end", (2, 48), demo.HEADER_LEFT + (255,), 2),
    ("header texture, right end", (477, 48), demo.HEADER_RIGHT + (255,), 2),
    ("chart card, panel", (250, 110), demo.PANEL, 0),
    ("chart card, outline", (17, 150), demo.BORDER, 0),
    ("chart card, filled area", (150, 240), over(demo.CHART, demo.PANEL), 2),
    ("blend card, left disc", (345, 160), added(demo.PANEL, demo.DISC_LEFT), 1),
    ("blend card, right disc", (435, 160), added(demo.PANEL, demo.DISC_RIGHT), 1),
    ("blend card, overlap", (390, 160), added(demo.PANEL, demo.DISC_LEFT, demo.DISC_RIGHT), 1),
]


def test_frame_shows_the_interface(frame):
    pixel = frame[2]
    wrong = [f"{what} at {xy}: {pixel(*xy)}, expected {expected}"
             for what, xy, expected, tolerance in FRAME
             if any(abs(a - b) > tolerance for a, b in zip(pixel(*xy), expected))]
    assert not wrong, "\n".join(wrong)


def test_frame_shows_the_title_text(frame):
    pixel = frame[2]
    bright = lambda xs, ys: sum(min(pixel(x, y)[:3]) > 200 for x in xs for y in ys)
    # Light glyphs over the dark gradient where the title is, none past the subtitle.
    assert bright(range(18, 170), range(8, 46)) > 100
    assert bright(range(430, 480), range(0, 52)) == 0


def test_demo_writes_to_out_by_default(real_backend, tmp_path):
    default = ROOT / "out" / "frame.png"
    if default.exists():
        # A frame left by an earlier run is dated at the epoch, so that the
        # write shows whatever the file system's clock and its resolution.
        os.utime(default, ns=(0, 0))
    result = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True,
                            env=demo_environment(real_backend), cwd=tmp_path, timeout=TIMEOUT)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{default}\n"
    assert default.stat().st_mtime_ns > 0


def test_show_needs_a_display(real_backend):
    result = subprocess.run([sys.executable, str(DEMO), "--show"], capture_output=True,
                            text=True, env=demo_environment(real_backend), timeout=TIMEOUT)
    assert result.returncode == 1
    assert result.stderr == "--show needs a display: DISPLAY is not set\n"
