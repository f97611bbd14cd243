"""Records taken from and made as instances of the classes looked up at
installation: an exact instance is taken directly, everything else goes the
binding layer's general way, and either gives what a caller saw before. A
class that goes after installation leaves nothing behind."""

import json
import textwrap

import pytest

from harness import run

SETUP = """
import json, warnings
from fake import Fake
fake = Fake(BACKEND)
def image_of(cls):
    image = cls()
    image.width, image.height, image.mipmaps, image.format = 4, 2, 1, 7
    return image
def outcome(call, x):
    fake.reset()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = call(x)
            result = [type(result).__name__, repr(result) if type(result).__name__ not in
                      ("int", "bool", "NoneType") else result]
        except Exception as error:
            result = [type(error).__name__, str(error).split("\\n")[0]]
    return {"result": result, "log": fake.log(), "warnings": [str(w.message) for w in caught]}
"""

# (record, how to make one of class `cls`, the call of `x`); an instance of
# another record's class stands for a wrong type.
RECORDS = [
    ("Vector2", "cls(1.5, -2)", "rl.draw_poly(x, 3, 1, 0, rt.Color(1, 2, 3, 4))", "rt.Color"),
    ("Color", "cls(1, 2, 3, 4)", "rl.color_to_int(x)", "rt.Vector2"),
    ("Rectangle", "cls(0.5, 1, 2, 3)", "rl.set_shapes_texture(rt.Texture(), x)", "rt.Color"),
    ("Image", "image_of(cls)", "rl.is_image_valid(x)", "rt.Texture"),
    ("Texture", "cls(7, 4, 4, 1, 7)", "rl.is_texture_valid(x)", "rt.Image"),
    ("Shader", "cls()", "rl.is_shader_valid(x)", "rt.Texture"),
    ("Font", "cls()", "rl.get_glyph_index(x, 65)", "rt.Image"),
    ("Sound", "rl.load_sound('a.wav')", "rl.play_sound(x)", "rt.Font"),
]


@pytest.fixture(scope="module")
def outcomes(fake_backend):
    out = run(SETUP + textwrap.dedent(f"""
        records = {RECORDS!r}
        found = {{}}
        for name, make, call, other in records:
            cls = rx.Sound if name == "Sound" else getattr(rt, name)
            sub = type("Sub" + name, (cls,), {{}})
            function = eval("lambda x: " + call)
            forms = {{"exact": eval(make, globals(), {{"cls": cls}}),
                      "uninitialised": cls.__new__(cls),
                      "uninitialised subclass": sub.__new__(sub),
                      "other record": eval(other)()}}
            if name != "Sound":  # the module's own Sound has no constructor
                forms["subclass"] = eval(make, globals(), {{"cls": sub}})
            found[name] = {{form: outcome(function, x) for form, x in forms.items()}}
        print(json.dumps(found))
    """), fake_backend)
    return json.loads(out)


@pytest.mark.parametrize("name,make,call,other", RECORDS, ids=[r[0] for r in RECORDS])
def test_an_exact_instance_and_a_subclass_reach_the_backend_alike(outcomes, name, make, call,
                                                                   other):
    seen = outcomes[name]
    exact = seen["exact"]
    assert exact["warnings"] == [] and exact["result"][0] != "TypeError", exact
    if name == "Font":  # the backend would read the first glyph of a font without glyphs
        assert exact["result"] == ["ValueError", "Font has no glyph array"]
    else:
        assert len(exact["log"]) == 1, exact
    if "subclass" in seen:
        assert seen["subclass"] == exact


@pytest.mark.parametrize("name,make,call,other", RECORDS, ids=[r[0] for r in RECORDS])
def test_an_uninitialised_or_wrong_instance_is_refused_as_before(outcomes, name, make, call,
                                                                  other):
    function = call.split("(")[0].removeprefix("rl.")
    refused = ["TypeError", f"{function}(): incompatible function arguments. "
                            "The following argument types are supported:"]
    seen = outcomes[name]
    owner = "_raylib_extra" if name == "Sound" else "_raylib_types"
    for form in ("uninitialised", "uninitialised subclass"):
        assert seen[form]["result"] == refused and seen[form]["log"] == [], form
        kind = f"{owner}.{name}" if form == "uninitialised" else f"__main__.Sub{name}"
        assert seen[form]["warnings"] == [
            f"nanobind: attempted to access an uninitialized instance of type '{kind}'!\n"]
    assert seen["other record"] == {"result": refused, "log": [], "warnings": []}


def test_classes_replaced_after_installation_leave_no_stale_class(fake_backend):
    # The type module's classes go with the module, and a new import registers
    # new ones: arguments, results and font view copies use those.
    out = run(SETUP + textwrap.dedent("""
        import weakref
        fake.set_font(3)
        names = ("Vector2", "Color", "Rectangle", "Image", "Font", "GlyphInfo")
        old = [weakref.ref(getattr(rt, name)) for name in names]
        del rt, sys.modules["_raylib_types"]
        gc.collect()
        gone = [name for name, cls in zip(names, old) if cls() is None]
        import _raylib_types as rt
        font = rl.load_font("f.ttf")
        glyph, rect = rl._font_glyphs(font)[1], rl._font_recs(font)[1]
        color = rl.color_alpha(rt.Color(255, 0, 0, 255), 0.5)
        values = [glyph.value, color.a, rl.is_image_valid(glyph.image)]
        fake.reset()
        rl.draw_triangle(rt.Vector2(1, 2), rt.Vector2(3, 4), rt.Vector2(5, 6), color)
        print(json.dumps({
            "gone": gone,
            "classes": [type(font) is rt.Font, type(glyph) is rt.GlyphInfo,
                        type(rect) is rt.Rectangle, type(color) is rt.Color],
            "values": values,
            "log": fake.log()}))
    """), fake_backend)
    seen = json.loads(out)
    assert seen["gone"] == ["Vector2", "Color", "Rectangle", "Image", "Font", "GlyphInfo"]
    assert seen["classes"] == [True, True, True, True]
    assert seen["values"] == [33, 127, True]
    assert seen["log"] == ["DrawTriangle(Vector2(1,2), Vector2(3,4), Vector2(5,6), "
                           "Color(255,0,0,127))"]
