"""mypy --strict and pyright's strict mode over a user's code against the
wheels installed into a fresh environment (without NumPy, an optional
extra), with every file named, as `mypy *.py` names them: the README's
example and a typical frame check clean through the binding module, and
plain mistakes are flagged. Once with the stand-in type module, once with a
type module of the user's own whose classes have other names, whose stub
the user writes as the README says; without that stub, or without the alias
of a renamed class, the README's checked.py fails, which is how a user
tells that checking is off."""

import fcntl
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time
import venv
from pathlib import Path

import pytest
from mypy import api as mypy_api
import pyright

import readme_example
from harness import ROOT, run

TAG = "cp312-abi3-manylinux_*_x86_64"

# What an interface does in a frame, on every kind of argument the calls
# take, inline and in variables.
FRAME = """\
import rl

CORNER = [10, 10]
OUTLINE = [[0, 0], [50, 0], [50, 50], [0, 50]]
TRIANGLE = [(0, 0), (50, 0.5), (25, 40)]
RED = [255, 0, 0, 255]
font = rl.load_font("font.ttf")
count: int = len(font.glyphs)
advance = sum(glyph.advanceX for glyph in font.glyphs)
first = font.recs[0].width + font.recs[-1].height
screen = rl.load_image_from_screen()
data = screen.data
if data is not None:
    size: int = data.nbytes
    head = bytes(data[:4])
    texture: int = rl.rl_load_texture(data, screen.width, screen.height, screen.format, 1)
rl.rl_load_texture(bytes(16), 2, 2, 7, 1)
rl.rl_load_texture(bytearray(16), 2, 2, 7, 1)
red: rl.Color = rl.color_alpha((255, 0, 0, 255), 0.5)
mixed = rl.color_lerp(red, [0, 0, 255, 255], 0.25)
rl.draw_triangle_strip([rl.Vector2(0, 0), (1.5, 2), [3, 4], (5, 6)], 4, rl.Color((255, 0, 0, 255)))
rl.draw_triangle_strip(memoryview(bytes(32)).cast("f"), 4, red)
rl.draw_triangle_strip(OUTLINE, len(OUTLINE), RED)
rl.draw_triangle_strip(TRIANGLE, 3, RED)
rl.draw_triangle(rl.Vector2((1.0, 2.0)), (3, 4), [5.0, 6.0], mixed)
rl.draw_triangle(CORNER, [0, 0], TRIANGLE[1], rl.color_alpha(RED, 1.0))
rl.draw_poly(rl.Vector2([1, 2]), 6, 10.0, 0, rl.Color(1, 2, 3, 4))
rl.draw_poly(CORNER, 6, 10.0, 0, RED)
rl.image_crop(screen, rl.Rectangle(0, 0, 1, 1))
rl.image_format(screen, 7)
rl.image_flip_vertical(screen)
pixel: rl.Color = rl.get_image_color(screen, 0, 0)
sound = rl.load_sound("sound.wav")
rl.play_sound(sound)
rl.set_sound_volume(sound, 0.5)
frames: int = sound.frameCount
rl.begin_blend_mode(rl.BlendMode.BLEND_ADDITIVE)
rl.rl_set_blend_factors(rl.RL_SRC_ALPHA, rl.RL_ONE_MINUS_SRC_ALPHA, rl.RL_FUNC_ADD)
rl.end_blend_mode()
rl.release_font_glyph_images(font)
"""

# A mistake on line 2 of its file, and what mypy and pyright call it.
MISTAKES = {
    "float_for_int": ("rl.draw_circle_lines(1.5, 2, 3.0, (1, 2, 3, 4))",
                      "arg-type", "reportArgumentType"),
    "bytes_for_str": ('rl.load_font(b"font.ttf")', "arg-type", "reportArgumentType"),
    "image_for_sound": ("rl.play_sound(rl.load_image_from_screen())",
                        "arg-type", "reportArgumentType"),
    "misspelt_name": ("rl.draw_triangle_stirp([(0, 0)] * 4, 4, (1, 2, 3, 4))",
                      "attr-defined", "reportAttributeAccessIssue"),  # strict adds an unknown type
    "str_for_color": ('rl.color_alpha("red", 0.5)', "arg-type", "reportArgumentType"),
    "three_channels": ("rl.color_alpha((255, 0, 0), 0.5)", "arg-type", "reportArgumentType"),
    "three_coordinates": ("rl.draw_poly((1, 2, 3), 6, 1.0, 0, (1, 2, 3, 4))",
                          "arg-type", "reportArgumentType"),
    "float_channels_in_a_variable": ("RED = [1.0, 0.0, 0.0, 1.0]; rl.color_alpha(RED, 0.5)",
                                     "arg-type", "reportArgumentType"),
    "str_for_points": ('rl.draw_triangle_strip("abcd", 4, (1, 2, 3, 4))',
                       "arg-type", "reportArgumentType"),
}

# The user's own type module, `mytypes`, names raylib's Vector2 `Vec2`.
OWN_CLASS_NAMES = {"Vector2": "Vec2"}
SETUPS = {
    "stand-in": {"own": False, "shim": None},
    "own type module": {"own": True, "shim": "readme"},
    "own type module without its stub's shim": {"own": True, "shim": None},
    "own type module, shim without the alias": {"own": True, "shim": "star import alone"},
}
CHECKING_ON = ["stand-in", "own type module"]
CHECKING_OFF = [name for name in SETUPS if name not in CHECKING_ON]


def wheels(*names):
    found = [sorted((ROOT / "dist").glob(f"{name}-*-{TAG}.whl")) for name in names]
    if any(len(paths) != 1 for paths in found):
        pytest.fail(f"expected one wheel of each of {names} in dist/: run scripts/setup.sh")
    return [str(paths[0]) for paths in found]


def own_type_module(user, shim):
    """The user's files for a type module named `mytypes` (only the product
    installed), as the README says: its stub, the binding module naming it,
    and the shim that resolves the installed stub's `_raylib_types` classes
    to it (the README's, or one without the alias of the renamed class)."""
    stub = (ROOT / "ui" / "native" / "raylib_types" / "_raylib_types.pyi").read_text()
    stub = stub.replace("_raylib_types", "mytypes")
    for raylib_name, own_name in OWN_CLASS_NAMES.items():
        stub = stub.replace(f"class {raylib_name}:", f"class {own_name}:")
    (user / "mytypes.pyi").write_text(stub)
    # What pyright takes for the module's source: the built extension.
    (user / "mytypes.abi3.so").write_bytes(b"")
    for name in ("rl.py", "frame.py"):
        text = (user / name).read_text().replace("_raylib_types", "mytypes")
        for raylib_name, own_name in OWN_CLASS_NAMES.items():
            text = text.replace(f"rl.{raylib_name}(", f"rl.{own_name}(")
        (user / name).write_text(text)
    if shim is not None:
        text = readme_example.files("A native type module of your own")["_raylib_types.pyi"]
        if shim == "star import alone":
            text = "".join(line for line in text.splitlines(True) if not line.startswith("Vector2 ="))
        (user / "_raylib_types.pyi").write_text(text)


def once_per_run(name, compute):
    """compute()'s JSON-able result, computed once per interpreter in a run
    however many xdist workers ask: the first takes a lock, the others wait
    for it and read what it wrote."""
    run_id = os.environ.get("PYTEST_XDIST_TESTRUNUID")
    if run_id is None:
        return compute()
    interpreter = hashlib.sha256(sys.executable.encode()).hexdigest()[:16]
    runs = Path(tempfile.gettempdir()) / f"raylib_extra_once_per_run-{os.getuid()}"
    shared = runs / f"{run_id}-{interpreter}"
    shared.mkdir(parents=True, exist_ok=True)
    # What runs of days ago left behind; another worker may be removing the
    # same folder at the same time.
    for old in runs.iterdir():
        try:
            stale = time.time() - old.stat().st_mtime > 86400
        except FileNotFoundError:
            continue
        if stale:
            shutil.rmtree(old, ignore_errors=True)
    result = shared / f"{name}.json"
    with open(shared / f"{name}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not result.exists():
            partial = shared / f"{name}.partial"
            partial.write_text(json.dumps(compute()))
            partial.rename(result)
        return json.loads(result.read_text())


def check(setup, tmp_path_factory):
    """{checker: {file: [[line, code]]}} of the errors over the user's files."""
    own, shim = SETUPS[setup]["own"], SETUPS[setup]["shim"]
    environment = tmp_path_factory.mktemp("fresh") / "venv"
    venv.EnvBuilder(with_pip=False).create(environment)
    python = str(environment / "bin" / "python")
    installed = wheels("raylib_extra") if own else wheels("raylib_extra", "raylib_types_stand_in")
    run(f"""
        import runpy, sys
        sys.argv = ["pip", "--python", {python!r}, "install", "-q", "--no-index", "--no-deps",
                    *{installed!r}]
        runpy.run_module("pip", run_name="__main__", alter_sys=True)
        """, prelude=False)

    user = tmp_path_factory.mktemp("user")
    readme_example.write(user)
    (user / "frame.py").write_text(FRAME)
    if own:
        own_type_module(user, shim)
    for name, (line, _, _) in MISTAKES.items():
        (user / f"{name}.py").write_text(f"import rl\n{line}\n")
    (user / "pyrightconfig.json").write_text('{"typeCheckingMode": "strict"}\n')
    sources = sorted(path.name for path in user.glob("*.py"))

    found = {"mypy": {}, "pyright": {}, "pyright (standard)": {}}
    here = os.getcwd()
    os.chdir(user)
    try:
        out, err, _ = mypy_api.run(["--strict", "--python-executable", python, "--cache-dir",
                                    str(user / ".mypy_cache"), "--no-error-summary",
                                    "--hide-error-context", "--no-color-output", *sources])
        # pyright runs on Node; a sanitizer preloaded into this process is no use there.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        report = pyright.run("--outputjson", "--pythonpath", python, *sources,
                             capture_output=True, text=True, env=env)
        # And checked.py under pyright's default mode, in which it reports
        # the marks it does not need.
        (user / "standard").mkdir()
        (user / "standard" / "pyrightconfig.json").write_text('{"extraPaths": [".."]}\n')
        standard = pyright.run("--outputjson", "--pythonpath", python, "-p", "standard",
                               "checked.py", capture_output=True, text=True, env=env)
    finally:
        os.chdir(here)
    assert not err, err
    for line in out.splitlines():
        where, kind, text = line.split(": ", 2)
        if kind == "error":
            path, number = where.rsplit(":", 1)
            found["mypy"].setdefault(path, []).append([int(number), text.rsplit("[", 1)[1][:-1]])
    for checker, output in (("pyright", report), ("pyright (standard)", standard)):
        for diagnostic in json.loads(output.stdout)["generalDiagnostics"]:
            if diagnostic["severity"] in ("error", "warning"):
                path = os.path.basename(diagnostic["file"])
                found[checker].setdefault(path, []).append(
                    [diagnostic["range"]["start"]["line"] + 1, diagnostic.get("rule")])
    return found


def checked(setup, tmp_path_factory):
    found = once_per_run(f"type-check {setup}", lambda: check(setup, tmp_path_factory))
    return {checker: {path: [tuple(error) for error in errors] for path, errors in files.items()}
            for checker, files in found.items()}


@pytest.fixture(scope="module", params=CHECKING_ON)
def checking_on(request, tmp_path_factory):
    return checked(request.param, tmp_path_factory)


@pytest.fixture(scope="module", params=CHECKING_OFF)
def checking_off(request, tmp_path_factory):
    return checked(request.param, tmp_path_factory)


def marked_lines(name):
    text = readme_example.files()[name]
    return [number for number, line in enumerate(text.splitlines(), 1)
            if "# type: ignore" in line]


@pytest.mark.parametrize("checker", ["mypy", "pyright"])
def test_user_code_checks_clean(checking_on, checker):
    sources = ["rl.py", "strip.py", "frame.py", "checked.py"]
    assert {source: checking_on[checker].get(source, []) for source in sources} == \
        {source: [] for source in sources}


def test_checked_py_checks_clean_in_pyrights_default_mode(checking_on):
    assert checking_on["pyright (standard)"] == {}


@pytest.mark.parametrize("checker, unused", [
    ("mypy", "unused-ignore"), ("pyright (standard)", "reportUnnecessaryTypeIgnoreComment")])
def test_checked_py_fails_while_checking_is_off(checking_off, checker, unused):
    # Each mistake whose type the checker no longer knows is let through.
    reported = [line for line, code in checking_off[checker].get("checked.py", [])
                if code == unused]
    assert reported and set(reported) <= set(marked_lines("checked.py"))


def test_pyright_strict_reports_unknown_types_while_checking_is_off(checking_off):
    # pyright's strict mode takes checked.py's marks for the unknown types;
    # the example's own call shows them.
    assert "reportUnknownMemberType" in {rule for _, rule in checking_off["pyright"]["strip.py"]}


@pytest.mark.parametrize("checker", ["mypy", "pyright"])
@pytest.mark.parametrize("mistake", list(MISTAKES))
def test_plain_mistakes_are_flagged(checking_on, checker, mistake):
    _, mypy_code, pyright_rule = MISTAKES[mistake]
    code = mypy_code if checker == "mypy" else pyright_rule
    found = checking_on[checker].get(f"{mistake}.py", [])
    assert {line for line, _ in found} == {2} and code in {rule for _, rule in found}, found
