import ast
import importlib
from pathlib import Path

import pytest


@pytest.mark.parametrize("module, names", [
    ("_raylib_extra", {"GlyphView", "RectangleView", "Sound", "install"}),
    ("_raylib_types", {"Vector2", "Color", "Rectangle", "Texture", "Shader", "Image",
                       "GlyphInfo", "Font"}),
])
def test_installed_stubs_parse_and_declare_the_module(module, names):
    stub = Path(importlib.import_module(module).__file__).parent / f"{module}.pyi"
    tree = ast.parse(stub.read_text(), filename=str(stub))
    declared = {node.name for node in tree.body
                if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    assert names <= declared
