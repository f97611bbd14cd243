"""headless.ensure_display: an Xvfb for a process that has no display, gone
with that process however it ends."""

import os
import signal
import subprocess
import sys
import time
import uuid
from pathlib import Path

from harness import TIMEOUT

DEMO = Path(__file__).resolve().parent.parent / "demo"


def marked(marker):
    """Processes whose environment carries `marker`: the child and what it started."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if marker.encode() in (entry / "environ").read_bytes().split(b"\0"):
                found.append(int(entry.name))
        except (OSError, ValueError):
            continue
    return found


def run_child(code):
    marker = f"HEADLESS_TEST_RUN={uuid.uuid4().hex}"
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["PYTHONPATH"] = str(DEMO)
    env.update([marker.split("=")])
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env=env, timeout=TIMEOUT)
    # Xvfb ends as soon as it acts on its signal, which a loaded machine
    # may keep it from for seconds.
    deadline = time.monotonic() + TIMEOUT / 2
    while marked(marker) and time.monotonic() < deadline:
        time.sleep(0.05)
    return result, marked(marker)


def test_display_is_started_and_stopped_at_exit():
    result, left = run_child(
        "import headless, os; print(headless.ensure_display() is not None, os.environ['DISPLAY'])")
    assert result.returncode == 0, result.stderr
    started, display = result.stdout.split()
    assert started == "True" and display.startswith(":")
    assert left == []


def test_display_ends_with_a_process_that_crashes():
    result, left = run_child(
        "import headless, os; headless.ensure_display(); print(os.environ['DISPLAY'], flush=True);"
        " os.abort()")
    assert result.returncode == -signal.SIGABRT
    assert result.stdout.startswith(":")
    assert left == []
