"""A display for raylib's window where the machine has none: Xvfb, started
when DISPLAY is unset and stopped with the process that asked for it."""

import atexit
import ctypes
import os
import signal
import subprocess

PR_SET_PDEATHSIG = 1


def ensure_display():
    """Starts Xvfb unless DISPLAY is set; returns the process, or None."""
    if os.environ.get("DISPLAY"):
        return None
    read_end, write_end = os.pipe()
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    # Without -noreset the server resets whenever its last client goes, and a
    # window opened during the reset fails to connect: each test's child is
    # such a last client.
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(write_end,), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True, preexec_fn=_end_with_parent)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        number = announced.readline().strip()
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number
    atexit.register(_stop, server)
    return server


def _end_with_parent():
    # In the child before exec: the kernel ends Xvfb when the process that
    # started it dies, also by a crash that runs no exit handler.
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _stop(server):
    server.terminate()
    try:
        server.wait(5)
    except subprocess.TimeoutExpired:
        server.kill()
