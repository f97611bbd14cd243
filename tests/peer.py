"""Builds the tests' other extensions of the binding layer, which the module
shares its registry with, as a user interface's own native modules would be:
the peer module (peer_binding/), and variants of the stand-in type module
(type_modules/). build() returns the directory that holds the peer;
type_module(name) the directory whose `_raylib_types` is that variant."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
from importlib import metadata
from pathlib import Path

TESTS = Path(__file__).resolve().parent
SOURCES = TESTS / "peer_binding"
NATIVE = TESTS.parent / "ui" / "native"
HEADER = NATIVE / "raylib_abi" / "raylib_abi.h"
STAND_IN = NATIVE / "raylib_types" / "raylib_types.cc"

# The variants of the stand-in that type_modules/ builds.
TYPE_MODULES = ("glyph_image_by_value", "registers_sound")


def build():
    return _build(SOURCES, [HEADER], lambda built: built.glob("_raylib_peer*.so"))


def type_module(name):
    """The directory whose `_raylib_types` is the variant `name`."""
    assert name in TYPE_MODULES, name
    root = _build(TESTS / "type_modules", [HEADER, STAND_IN, STAND_IN.parent / "VERSION"],
                  lambda built: [
        built / variant for variant in TYPE_MODULES])
    return str(Path(root) / name)


def _build(sources, extra, products):
    """Configures and builds `sources` once per interpreter, nanobind and
    source; a built one is reused. Concurrent builders each build in a private
    directory and rename it into place. `products` gives what to keep of
    the build directory."""
    key = hashlib.sha256(sys.version.encode())
    # One built with another nanobind, left by an earlier run in the shared
    # cache, may keep its types in another registry.
    key.update(metadata.version("nanobind").encode())
    for path in sorted(sources.iterdir()) + extra:
        key.update(path.read_bytes())
    # One per user: another user's run leaves a directory this one cannot write.
    cache = Path(tempfile.gettempdir()) / f"raylib_extra_{sources.name}-{os.getuid()}"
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
                [cmake, "-S", str(sources), "-B", str(work / "build"), "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=Release", f"-Dnanobind_DIR={nanobind}",
                 f"-DPython_EXECUTABLE={sys.executable}",
                 f"-DCMAKE_MAKE_PROGRAM={Path(sys.executable).parent / 'ninja'}"],
                [cmake, "--build", str(work / "build")]):
            done = subprocess.run(command, capture_output=True, text=True)
            if done.returncode != 0:
                raise RuntimeError(f"building {sources.name} failed:\n{' '.join(command)}\n"
                                   f"{done.stdout}\n{done.stderr}")
        built = work / "module"
        built.mkdir()
        for product in products(work / "build"):
            (shutil.copytree if product.is_dir() else shutil.copy2)(product, built / product.name)
        try:
            os.rename(built, target)
        except OSError:
            if not target.is_dir():
                raise
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return str(target)
