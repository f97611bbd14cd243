"""A native type module of one's own, built from exactly the README's CMake
lines and commands, joins the module's registry: `install` finds its
classes, whatever it names them in Python."""

import re
import subprocess
import sys
from pathlib import Path

import readme_example
from harness import ROOT, run

# The least a type module registers: raylib's eight records, held by value,
# one of them under a name of its own.
SOURCE = """\
#include <nanobind/nanobind.h>
#include "raylib_abi/raylib_abi.h"
namespace nb = nanobind;
NB_MODULE(mytypes, m) {
    nb::class_<Vector2>(m, "Vec2").def(nb::init<>()).def_rw("x", &Vector2::x).def_rw("y", &Vector2::y);
    nb::class_<Color>(m, "Color").def(nb::init<>()).def_rw("r", &Color::r).def_rw("a", &Color::a);
    nb::class_<Rectangle>(m, "Rectangle").def(nb::init<>());
    nb::class_<Image>(m, "Image").def(nb::init<>());
    nb::class_<Texture>(m, "Texture").def(nb::init<>());
    nb::class_<Shader>(m, "Shader").def(nb::init<>());
    nb::class_<GlyphInfo>(m, "GlyphInfo").def(nb::init<>());
    nb::class_<Font>(m, "Font").def(nb::init<>());
}
"""


def readme_cmake():
    section = readme_example.section("A native type module of your own")
    (block,) = re.findall(r"^```cmake\n(.*?)^```$", section, re.S | re.M)
    return block


def test_a_type_module_built_from_the_readme_lines_installs(tmp_path, fake_backend):
    (tmp_path / "CMakeLists.txt").write_text(readme_cmake())
    (tmp_path / "mytypes.cc").write_text(SOURCE)
    tools = Path(sys.executable).parent
    nanobind = subprocess.run([sys.executable, "-m", "nanobind", "--cmake_dir"],
                              capture_output=True, text=True, check=True).stdout.strip()
    # The README's two commands; the records' header stands in for raylib.h.
    for command in ([str(tools / "cmake"), "-S", ".", "-B", "build",
                     f"-DPython_EXECUTABLE={sys.executable}", f"-Dnanobind_DIR={nanobind}",
                     "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={tools / 'ninja'}",
                     f"-DCMAKE_CXX_FLAGS=-I{ROOT / 'ui' / 'native'}"],
                    [str(tools / "cmake"), "--build", "build"]):
        done = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
    assert [path.name for path in (tmp_path / "build").glob("mytypes*.so")] == ["mytypes.abi3.so"]

    out = run("""
        import os, sys, types
        sys.path.insert(0, os.environ["BUILT"])
        BACKEND = os.environ["BACKEND"]
        import mytypes
        import _raylib_extra
        rl = types.ModuleType("rl")
        _raylib_extra.install(rl, BACKEND)
        print(type(rl.color_alpha((1, 2, 3, 255), 0.5)).__name__, mytypes.Vec2((3, 4)).y)
        print(type(mytypes.Image.__dict__["data"]).__name__)
        """, prelude=False, env={"BUILT": str(tmp_path / "build"), "BACKEND": fake_backend}
        ).splitlines()
    assert out == ["Color 4.0", "property"]
