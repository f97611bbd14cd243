"""Builds the peer module (peer_binding/): another extension of the binding
layer that the module shares its registry with, as a user interface's own
native module would be. build() returns the directory that holds it."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
from importlib import metadata
from pathlib import Path

SOURCES = Path(__file__).resolve().parent / "peer_binding"
HEADER = SOURCES.parents[1] / "ui" / "native" / "raylib_abi" / "raylib_abi.h"


def build():
    """Configures and builds the peer once per interpreter, nanobind and
    source; a built one is reused. Concurrent builders each build in a
    private directory and rename it into place."""
    key = hashlib.sha256(sys.version.encode())
    # One built with another nanobind, left by an earlier run in the shared
    # cache, may keep its types in another registry.
    key.update(metadata.version("nanobind").encode())
    for path in sorted(SOURCES.iterdir()) + [HEADER]:
        key.update(path.read_bytes())
    # One per user: another user's run leaves a directory this one cannot write.
    cache = Path(tempfile.gettempdir()) / f"raylib_extra_peer_binding-{os.getuid()}"
    target = cache / key.hexdigest()[:16]
    if target.is_dir():
        return str(target)
    cache.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix=target.name + ".", dir=cache))
    try:
        cmake = str(Path(sys.executable).parent / "cmake")
        nanobind = subprocess.run([sys.executable, "-m", "nanobind", "--cmake_dir"],
                                  capture_output=True, text=True, check=True).stdout.strip()
        for command in (
                [cmake, "-S", str(SOURCES), "-B", str(work / "build"), "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=Release", f"-Dnanobind_DIR={nanobind}",
                 f"-DPython_EXECUTABLE={sys.executable}",
                 f"-DCMAKE_MAKE_PROGRAM={Path(sys.executable).parent / 'ninja'}"],
                [cmake, "--build", str(work / "build")]):
            done = subprocess.run(command, capture_output=True, text=True)
            if done.returncode != 0:
                raise RuntimeError(f"building the peer module failed:\n{' '.join(command)}\n"
                                   f"{done.stdout}\n{done.stderr}")
        built = work / "module"
        built.mkdir()
        for library in (work / "build").glob("_raylib_peer*.so"):
            shutil.copy2(library, built)
        try:
            os.rename(built, target)
        except OSError:
            if not target.is_dir():
                raise
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return str(target)
