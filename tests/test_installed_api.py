"""The generated reference of what install adds (the shipped stubs, the
README's table and stub lines) against a fresh installation, and against the
names the suite itself knows."""

import importlib.util
import sysconfig
from pathlib import Path

import pytest

from api_names import ALWAYS, CONSTANTS, DIRECT, DIRECT_NAMES, EVERYTHING, LATE
from harness import ROOT

spec = importlib.util.spec_from_file_location("installed_api", ROOT / "scripts" / "installed_api.py")
installed_api = importlib.util.module_from_spec(spec)
spec.loader.exec_module(installed_api)

STALE = f"what install adds has changed: run `{installed_api.COMMAND}` and commit the result"

# What the installation adds to the native type module's classes.
CLASS_MEMBERS = ("Vector2.__init__", "Color.__init__", "Image.data", "Font.glyphs", "Font.recs")


@pytest.fixture(scope="module")
def reference():
    return installed_api.generate()


@pytest.mark.parametrize("module", list(installed_api.STUBS))
def test_shipped_stubs_match_a_fresh_installation(reference, module):
    assert installed_api.STUBS[module].read_text() == reference.stubs[module], STALE
    shipped = Path(sysconfig.get_paths()["platlib"]) / f"{module}-stubs" / "__init__.pyi"
    assert shipped.read_text() == reference.stubs[module], \
        "the installed wheel is older than the tree: run scripts/setup.sh"


def test_readme_table_and_stub_lines_match_a_fresh_installation(reference):
    readme = installed_api.README.read_text()
    assert installed_api.readme_table(readme) == installed_api.table(reference.rows), STALE
    assert installed_api.readme_members(readme) == installed_api.member_lines(reference.members), \
        STALE


def test_reference_lists_every_entry_with_its_backend_and_binding(reference):
    rows = reference.rows
    assert [row.name for row in rows] == list(EVERYTHING + CLASS_MEMBERS)
    by_name = {row.name: row for row in rows}
    assert {name for name, row in by_name.items() if row.bound == "when absent"} == \
        set(DIRECT_NAMES + LATE + ("BlendMode",))
    assert {name: by_name[name].backend for name, _ in DIRECT} == \
        {name: f"`{backend}`" for name, backend in DIRECT}
    assert by_name["release_font_glyph_images"].backend == "`UnloadImage`, `GetFontDefault`"
    assert by_name["draw_triangle_strip"].backend == "`DrawTriangleStrip` (looked up on each call)"
    assert by_name["Image.data"].backend == "as `_image_data`"
    assert {name: by_name[name].signature for name in CONSTANTS} == \
        {name: f"int = {value}" for name, value in CONSTANTS.items()}
    assert all(by_name[name].bound == "always" for name in ALWAYS + CLASS_MEMBERS)
