"""Builds and loads the hand-written C-API floor (capi_floor.c) for the
interpreter that runs this file, against its own headers (sysconfig)."""

import hashlib
import importlib.util
import os
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent / "capi_floor.c"
ABI = SOURCE.parents[1] / "ui" / "native" / "raylib_abi"

CC = os.environ.get("CC", "cc")
CFLAGS = ("-shared", "-fPIC", "-O2", "-std=c11", "-Wall", "-Wextra", "-Wno-unused-parameter",
          "-Wno-missing-field-initializers")


def build():
    """Compile the floor once per source, flags and interpreter; return the .so path."""
    include = sysconfig.get_paths()["include"]
    command = [CC, *CFLAGS, f"-I{include}", f"-I{ABI}"]
    key = hashlib.sha256()
    for part in (SOURCE.read_bytes(), (ABI / "raylib_abi.h").read_bytes(),
                 " ".join(command + [sys.version]).encode()):
        key.update(part + b"\0")
    out_dir = Path(tempfile.gettempdir()) / "raylib_extra_capi_floor"
    out_dir.mkdir(parents=True, exist_ok=True)
    target = out_dir / f"capi_floor_{key.hexdigest()[:16]}.so"
    if not target.exists():
        fd, partial = tempfile.mkstemp(suffix=".partial", dir=out_dir)
        os.close(fd)
        try:
            done = subprocess.run(command + ["-o", partial, str(SOURCE), "-ldl"],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                raise RuntimeError(f"building the C-API floor failed:\n{done.stderr}")
            os.replace(partial, target)
        finally:
            if os.path.exists(partial):
                os.unlink(partial)
    return str(target)


def load(path, backend):
    """Import the floor built at `path` and resolve its functions in `backend`."""
    spec = importlib.util.spec_from_file_location("capi_floor", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.open(backend)
    return module
