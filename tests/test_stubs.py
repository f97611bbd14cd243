"""The stubs the wheels ship, where type checkers look for them: a stub-only
package `<module>-stubs` beside each top-level module."""

import ast
import sysconfig
from pathlib import Path

import pytest


@pytest.mark.parametrize("module, names", [
    ("_raylib_extra", {"GlyphView", "RectangleView", "Sound", "install"}),
    ("_raylib_types", {"Vector2", "Color", "Rectangle", "Texture", "Shader", "Image",
                       "GlyphInfo", "Font"}),
    ("_raylib_extra_installed", {"draw_triangle_strip", "rl_load_texture", "BlendMode"}),
])
def test_installed_stubs_parse_and_declare_the_module(module, names):
    stub = Path(sysconfig.get_paths()["platlib"]) / f"{module}-stubs" / "__init__.pyi"
    tree = ast.parse(stub.read_text(), filename=str(stub))
    declared = {node.name for node in tree.body
                if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    assert names <= declared

