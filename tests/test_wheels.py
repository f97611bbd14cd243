"""The two wheels that set-up builds into dist/: the product holds
_raylib_extra alone, the stand-in _raylib_types, and both join one nanobind
type registry. Each distribution builds with `python -m build` as well."""

import importlib.metadata
import subprocess
import sys
import tarfile
import venv
import zipfile
from email.parser import Parser
from pathlib import Path

import pytest
from trove_classifiers import classifiers as known_classifiers

from harness import ROOT, run

# The manylinux tag is what auditwheel finds the build's symbols allow on
# the machine that built it.
TAG = "cp312-abi3-manylinux_*_x86_64"
PRODUCT = "raylib_extra"
STAND_IN = "raylib_types_stand_in"
CONTENTS = {
    PRODUCT: {"_raylib_extra.abi3.so", "_raylib_extra-stubs/__init__.pyi",
              "_raylib_extra_installed-stubs/__init__.pyi"},
    STAND_IN: {"_raylib_types.abi3.so", "_raylib_types-stubs/__init__.pyi"},
}
PROJECTS = {PRODUCT: ROOT, STAND_IN: ROOT / "ui" / "native" / "raylib_types"}


def wheel(distribution):
    found = sorted((ROOT / "dist").glob(f"{distribution}-*-{TAG}.whl"))
    if len(found) != 1:
        pytest.fail(f"expected one {distribution} wheel tagged {TAG} in dist/, found "
                    f"{[path.name for path in found]}: run scripts/setup.sh")
    return found[0]


def files_of(path):
    with zipfile.ZipFile(path) as archive:
        return {name for name in archive.namelist()
                if ".dist-info/" not in name and not name.endswith("/")}


def metadata(path):
    with zipfile.ZipFile(path) as archive:
        name = next(n for n in archive.namelist() if n.endswith(".dist-info/METADATA"))
        return Parser().parsestr(archive.read(name).decode())


@pytest.mark.parametrize("distribution", [PRODUCT, STAND_IN])
def test_each_wheel_holds_its_module_alone(distribution):
    assert files_of(wheel(distribution)) == CONTENTS[distribution]


@pytest.mark.parametrize("distribution", [PRODUCT, STAND_IN])
def test_python_m_build_makes_the_sdist_and_a_wheel_from_it(distribution, tmp_path):
    # `python -m build` builds the wheel from the unpacked sdist, so a file
    # the sdist lacks, or a link that leads out of it, fails the build.
    done = subprocess.run([sys.executable, "-m", "build", "--no-isolation", "-o", str(tmp_path),
                           str(PROJECTS[distribution])], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    version = importlib.metadata.version(distribution)
    (sdist,) = tmp_path.glob(f"{distribution}-{version}.tar.gz")
    with tarfile.open(sdist) as archive:
        links = [member.name for member in archive.getmembers()
                 if member.issym() and member.linkname.startswith("../")
                 and member.name.count("/") <= member.linkname.count("../")]
    assert links == []
    (built,) = tmp_path.glob(f"{distribution}-{version}-cp312-abi3-*.whl")
    assert files_of(built) == CONTENTS[distribution]


@pytest.mark.parametrize("module, distribution", [("_raylib_extra", PRODUCT),
                                                  ("_raylib_types", STAND_IN)])
def test_each_module_knows_its_distributions_version(module, distribution):
    assert run(f"import {module}; print({module}.__version__)", prelude=False).strip() == \
        importlib.metadata.version(distribution) == (ROOT / "VERSION").read_text().strip()


def test_product_alone_then_with_the_stand_in(tmp_path, fake_backend):
    environment = tmp_path / "venv"
    venv.EnvBuilder(with_pip=True).create(environment)
    python = environment / "bin" / "python"

    def pip_install(path):
        run(f"""
            import runpy, sys
            sys.argv = ["pip", "install", "-q", "--no-index", "--no-deps", {str(path)!r}]
            runpy.run_module("pip", run_name="__main__", alter_sys=True)
            """, python=python, prelude=False)

    pip_install(wheel(PRODUCT))
    alone = run("""
        import types
        import _raylib_extra
        try:
            import _raylib_types
        except ModuleNotFoundError as error:
            print(error)
        try:
            _raylib_extra.install(types.ModuleType("rl"), "")
        except RuntimeError as error:
            print(error)
        """, python=python, prelude=False)
    assert alone.splitlines() == ["No module named '_raylib_types'",
                                  "Load native Raylib types before extensions"]

    pip_install(wheel(STAND_IN))
    together = run("""
        print(type(rl.color_alpha((1, 2, 3, 255), 0.5)).__name__, rl.BlendMode.BLEND_ADDITIVE)
        print(type(rt.Image.__dict__["data"]).__name__)
        """, backend=fake_backend, python=python)
    assert together.splitlines() == ["Color 1", "property"]


def test_both_modules_join_one_registry_of_the_stable_abi_and_default_domain():
    # nanobind keeps a registry under a key made of its ABI version, the
    # build configuration and the domain; a module built any other way makes
    # a second key instead of joining the first.
    keys = run("""
        import ctypes
        api = ctypes.pythonapi
        api.PyInterpreterState_Get.restype = ctypes.c_void_p
        api.PyInterpreterState_GetDict.argtypes = [ctypes.c_void_p]
        api.PyInterpreterState_GetDict.restype = ctypes.py_object
        state = api.PyInterpreterState_GetDict(api.PyInterpreterState_Get())
        print("\\n".join(key for key in state if key.startswith("__nb_internals_")))
        """, installed=False).splitlines()
    assert len(keys) == 1, keys
    assert keys[0].endswith("_stable___"), keys


@pytest.mark.parametrize("distribution", [PRODUCT, STAND_IN])
def test_metadata_for_an_index_page(distribution):
    fields = metadata(wheel(distribution))
    classifiers = fields.get_all("Classifier")
    assert set(classifiers) <= known_classifiers
    assert {"Operating System :: POSIX :: Linux", "Programming Language :: C++",
            "Programming Language :: Python :: 3.12",
            "Programming Language :: Python :: 3.13"} <= set(classifiers)
    assert fields["Requires-Python"] == ">=3.12"
    assert fields["Keywords"]
    assert fields["Description-Content-Type"] == "text/markdown"
    assert fields.get_payload().startswith("# ")


@pytest.mark.parametrize("distribution", [PRODUCT, STAND_IN])
def test_license_ships_with_its_metadata(distribution):
    fields = metadata(wheel(distribution))
    assert fields["License-Expression"] == "Zlib"
    assert fields.get_all("License-File") == ["LICENSE"]
    with zipfile.ZipFile(wheel(distribution)) as archive:
        name = next(n for n in archive.namelist() if n.endswith(".dist-info/licenses/LICENSE"))
        assert archive.read(name).decode() == (ROOT / "LICENSE").read_text()


def test_product_description_is_the_readme_for_users():
    description = metadata(wheel(PRODUCT)).get_payload()
    assert {"## Install", "## Requirements", "## Use", "## Memory safety"} <= set(
        description.splitlines())
    for developer_heading in ("## The two commands", "## Working on raylib-extra", "## Layout"):
        assert developer_heading not in description


def test_product_offers_numpy_as_an_extra():
    fields = metadata(wheel(PRODUCT))
    assert fields.get_all("Provides-Extra") == ["numpy"]
    assert fields.get_all("Requires-Dist") == ['numpy>=2; extra == "numpy"']
