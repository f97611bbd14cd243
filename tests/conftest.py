import os
import sys
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parent
sys.path[:0] = [str(TESTS), str(TESTS.parent / "demo")]

# raylib's windows open on this run's own Xvfb, never on the display of the
# session that runs the tests: a desktop's window manager reparents, places
# and resizes windows, which the checks of window sizes and of X events
# cannot allow for.
os.environ.pop("DISPLAY", None)

import fake  # noqa: E402
import peer  # noqa: E402
import headless  # noqa: E402
import window  # noqa: E402


@pytest.fixture(scope="session")
def fake_backend():
    """The path of the complete fake backend."""
    return fake.build()


@pytest.fixture(scope="session")
def fake_without():
    """Builds the fake backend without the named functions; returns its path."""
    return lambda *names: fake.build(omit=names)


@pytest.fixture(scope="session")
def peer_env():
    """Environment for a child that imports the peer module (tests/peer.py)."""
    return {"PEER": peer.build()}


@pytest.fixture(scope="session")
def type_module_env():
    """Environment for a child whose `_raylib_types` is the named variant of
    the stand-in (tests/peer.py), or the stand-in itself for None."""
    def env(name):
        if name is None:
            return {}
        return {"PYTHONPATH": os.pathsep.join(
            [peer.type_module(name), str(TESTS), str(TESTS.parent / "demo")])}
    return env


@pytest.fixture(scope="session")
def real_backend():
    """The path of real raylib 5.5. Its absence fails the run: set-up fetches it."""
    path = Path(window.library_path())
    if not path.is_file():
        pytest.fail(f"raylib 5.5 not found at {path}: run scripts/setup.sh or set RAYLIB_LIBRARY")
    return str(path)


@pytest.fixture(scope="session")
def display():
    """An X display for raylib's window: an Xvfb of this test process."""
    headless.ensure_display()


@pytest.fixture(scope="session")
def audio_env(tmp_path_factory):
    """Environment for a child whose raylib must open an audio device: a HOME
    whose ALSA configuration makes the null plugin the default device, and
    no sound server, which raylib would prefer on a machine that runs one.
    ALSA reads $XDG_CONFIG_HOME/alsa/asoundrc after ~/.asoundrc, so that
    directory is the HOME's too."""
    home = tmp_path_factory.mktemp("audio-home")
    (home / ".asoundrc").write_text("pcm.!default { type null }\n")
    return {"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
            "PULSE_SERVER": str(home / "no-sound-server")}
