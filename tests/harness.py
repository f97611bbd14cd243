"""Runs a snippet in a fresh interpreter, since an installation completes at
most once per process. The snippet sees `rt` (_raylib_types), `rx`
(_raylib_extra), `rl` (a fresh target module), `BACKEND` and `install()`."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

TESTS = Path(__file__).resolve().parent
ROOT = TESTS.parent

# The seconds a child may run before it is taken for hung: a child takes a
# second or two, and many times that on a loaded machine.
TIMEOUT = 120

PRELUDE = """\
import gc, sys, types
import _raylib_types as rt
import _raylib_extra as rx
BACKEND = {backend!r}
rl = types.ModuleType("rl")
def install(target=rl, path=BACKEND):
    rx.install(target, path)
"""


def run(code, backend=None, installed=True, env=None, timeout=TIMEOUT, python=sys.executable,
        prelude=True):
    """Runs `code` with `python` after the prelude (and install() when
    `installed`), or alone without `prelude`; returns its standard output,
    or fails with the child's traceback."""
    result = completed(code, backend, installed, env, timeout, python, prelude)
    if result.returncode != 0:
        raise AssertionError(
            f"snippet failed with exit code {result.returncode}\n"
            f"--- stdout ---\n{result.stdout}\n--- stderr ---\n{result.stderr}")
    return result.stdout


def completed(code, backend=None, installed=True, env=None, timeout=TIMEOUT, python=sys.executable,
              prelude=True):
    """Runs `code` as `run` does and returns the finished process, whatever
    its exit: for a child whose crash is an outcome to read."""
    source = ""
    if prelude:
        source = PRELUDE.format(backend=backend or "")
        if installed:
            source += "install()\n"
    source += textwrap.dedent(code)
    child_env = dict(os.environ)
    child_env["PYTHONPATH"] = os.pathsep.join([str(TESTS), str(ROOT / "demo")])
    child_env.update(env or {})
    return subprocess.run([str(python), "-c", source], capture_output=True, text=True,
                          env=child_env, timeout=timeout)
