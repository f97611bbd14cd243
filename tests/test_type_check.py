"""mypy and pyright over a user's code against the wheels installed into a
fresh environment (without NumPy, an optional extra): the README's example
and a typical frame check clean through the binding module's
two-star-import stub, and plain mistakes are flagged. Once with the
stand-in type module, once with a type module of the user's own, whose
stub the user writes, as the README says."""

import json
import os
import venv

import pytest
from mypy import api as mypy_api
import pyright

import readme_example
from harness import ROOT, run

TAG = "cp312-abi3-manylinux_*_x86_64"

# What an interface does in a frame, on every kind of argument the calls take.
FRAME = """\
import rl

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
rl.draw_triangle(rl.Vector2((1.0, 2.0)), (3, 4), [5.0, 6.0], mixed)
rl.draw_poly(rl.Vector2([1, 2]), 6, 10.0, 0, rl.Color(1, 2, 3, 4))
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
                      "attr-defined", "reportAttributeAccessIssue"),
    "str_for_color": ('rl.color_alpha("red", 0.5)', "arg-type", "reportArgumentType"),
    "three_channels": ("rl.color_alpha((255, 0, 0), 0.5)", "arg-type", "reportArgumentType"),
    "str_for_points": ('rl.draw_triangle_strip("abcd", 4, (1, 2, 3, 4))',
                       "arg-type", "reportArgumentType"),
}


def wheels(*names):
    found = [sorted((ROOT / "dist").glob(f"{name}-*-{TAG}.whl")) for name in names]
    if any(len(paths) != 1 for paths in found):
        pytest.fail(f"expected one wheel of each of {names} in dist/: run scripts/setup.sh")
    return [str(paths[0]) for paths in found]


def own_type_module(user):
    """The user's files for a type module named `mytypes` (only the product
    installed): its stub, the binding's stub naming it, and the alias that
    resolves the installed stub's `_raylib_types` classes to it."""
    stand_in = (ROOT / "ui" / "native" / "raylib_types" / "_raylib_types.pyi").read_text()
    (user / "mytypes.pyi").write_text(stand_in.replace("_raylib_types", "mytypes"))
    binding = (user / "rl.pyi").read_text()
    (user / "rl.pyi").write_text(binding.replace("_raylib_types", "mytypes"))
    (user / "_raylib_types.pyi").write_text("from mytypes import *\n")


@pytest.fixture(scope="module", params=["stand-in", "own type module"])
def checked(request, tmp_path_factory):
    """{checker: {file: [(line, code)]}} of the errors over the user's files."""
    own = request.param == "own type module"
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
    files = readme_example.write(user)
    if own:
        own_type_module(user)
    (user / "frame.py").write_text(FRAME)
    for name, (line, _, _) in MISTAKES.items():
        (user / f"{name}.py").write_text(f"import rl\n{line}\n")
    sources = [name for name in files if name.endswith(".py") and name != "rl.py"]
    sources += ["frame.py"] + [f"{name}.py" for name in MISTAKES]

    found = {"mypy": {}, "pyright": {}}
    here = os.getcwd()
    os.chdir(user)
    try:
        out, err, _ = mypy_api.run(["--python-executable", python, "--cache-dir",
                                    str(user / ".mypy_cache"), "--no-error-summary",
                                    "--hide-error-context", "--no-color-output", *sources])
        # pyright runs on Node; a sanitizer preloaded into this process is no use there.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        report = pyright.run("--outputjson", "--pythonpath", python, *sources,
                             capture_output=True, text=True, env=env)
    finally:
        os.chdir(here)
    assert not err, err
    for line in out.splitlines():
        where, kind, text = line.split(": ", 2)
        if kind == "error":
            path, number = where.rsplit(":", 1)
            found["mypy"].setdefault(path, []).append((int(number), text.rsplit("[", 1)[1][:-1]))
    for diagnostic in json.loads(report.stdout)["generalDiagnostics"]:
        if diagnostic["severity"] == "error":
            path = os.path.basename(diagnostic["file"])
            found["pyright"].setdefault(path, []).append(
                (diagnostic["range"]["start"]["line"] + 1, diagnostic.get("rule")))
    return found


@pytest.mark.parametrize("checker", ["mypy", "pyright"])
@pytest.mark.parametrize("source", ["strip.py", "frame.py"])
def test_user_code_checks_clean(checked, checker, source):
    assert checked[checker].get(source, []) == []


@pytest.mark.parametrize("checker", ["mypy", "pyright"])
@pytest.mark.parametrize("mistake", list(MISTAKES))
def test_plain_mistakes_are_flagged(checked, checker, mistake):
    _, mypy_code, pyright_rule = MISTAKES[mistake]
    code = mypy_code if checker == "mypy" else pyright_rule
    assert checked[checker].get(f"{mistake}.py") == [(2, code)]
