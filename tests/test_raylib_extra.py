"""The module entry, the installer and the resolution of backend functions."""

import ctypes
import json
import os

import pytest

from api_names import ALWAYS, ALWAYS_FIRST, CONSTANTS, DIRECT, DIRECT_NAMES, EVERYTHING, LATE
from harness import run

INCOMPATIBLE = "install(): incompatible function arguments"
INSTALL_SIGNATURE = "install(arg0: types.ModuleType, arg1: str, /) -> None"
CANNOT_CHANGE = "Raylib backend cannot change in a running renderer"

EMPTY_MODULE = ["__doc__", "__loader__", "__name__", "__package__", "__spec__"]


def run_without_types(code, env=None):
    """Runs `code` in a fresh interpreter that has not imported _raylib_types."""
    return run(code, env=env, prelude=False)


def loader_error(path):
    """The dynamic loader's own text for a failed open of `path`."""
    with pytest.raises(OSError) as failure:
        ctypes.CDLL(path)
    return str(failure.value)


# ---- the module entry ----

def test_import_needs_no_native_types_and_registers_four_names(fake_backend):
    out = run_without_types("""
import sys, types
import _raylib_extra as rx
assert "_raylib_types" not in sys.modules
assert rx.__doc__ is None
print(rx.install.__nb_signature__[0][0])
for cls, args, kwargs in [(rx.GlyphView, (), {}), (rx.RectangleView, (1,), {}),
                          (rx.Sound, (), {"frameCount": 1})]:
    try:
        cls(*args, **kwargs)
    except TypeError as e:
        assert "no constructor defined" in str(e), e
    else:
        raise AssertionError(cls)
# Sound is registered at its first use (audio.cc), in its place among the names.
print([k for k in vars(rx) if not k.startswith("__")])
rl = types.ModuleType("rl")
try:
    rx.install(rl, %r)
except RuntimeError as e:
    print(e)
print(sorted(vars(rl)))
""" % fake_backend)
    signature, names, message, target = out.splitlines()
    assert names == "['GlyphView', 'RectangleView', 'Sound', 'install']"
    assert signature == "def " + INSTALL_SIGNATURE
    assert message == "Load native Raylib types before extensions"
    assert target == str(EMPTY_MODULE)


def test_install_after_native_types_arrive(fake_backend):
    # A refused call leaves nothing behind that a later call trips over.
    out = run_without_types("""
import types
import _raylib_extra as rx
rl = types.ModuleType("rl")
try:
    rx.install(rl, %r)
except RuntimeError:
    pass
import _raylib_types as rt
rx.install(rl, %r)
print(rl.get_screen_width(), rt.Vector2((1, 2)).y)
""" % (fake_backend, fake_backend))
    assert out.split() == ["320", "2.0"]


# ---- install's arguments ----

REFUSED_CALLS = [
    "rx.install(target=rl, path=BACKEND)",
    "rx.install(rl, path=BACKEND)",
    "rx.install(rl, BACKEND.encode())",
    "rx.install(rl, pathlib.Path(BACKEND))",
    "rx.install(ModuleSubclass('m'), BACKEND)",
    "rx.install(rl, BACKEND + '\\udc80')",
    "rx.install(rl, None)",
    "rx.install(None, BACKEND)",
    "rx.install(vars(rl), BACKEND)",
    "rx.install(rl)",
    "rx.install(rl, BACKEND, BACKEND)",
]


@pytest.fixture(scope="module")
def refused(fake_backend):
    """Each refused call's exception, then whether anything changed."""
    out = run("""
        import json, pathlib, types
        class ModuleSubclass(types.ModuleType):
            pass
        before = sorted(vars(rl))
        results = {}
        for call in %r:
            try:
                eval(call)
            except Exception as e:
                results[call] = [type(e).__name__, str(e)]
        # The installer never ran: no sequence constructor, nothing added.
        try:
            rt.Vector2((1, 2))
        except TypeError:
            results["untouched"] = sorted(vars(rl)) == before
        print(json.dumps(results))
    """ % REFUSED_CALLS, backend=fake_backend, installed=False)
    return json.loads(out)


@pytest.mark.parametrize("call", REFUSED_CALLS)
def test_install_refuses_arguments(refused, call):
    kind, message = refused[call]
    assert kind == "TypeError"
    assert message.startswith(INCOMPATIBLE)
    assert INSTALL_SIGNATURE in message


def test_refused_arguments_change_nothing(refused):
    assert refused["untouched"] is True


def test_install_takes_str_subclass_as_its_text(fake_backend):
    run("""
        class Text(str):
            pass
        rx.install(rl, Text(BACKEND))
        assert rl.get_screen_width() == 320
        other = types.ModuleType("other")
        assert rx.install(other, BACKEND) is None  # the same string
        assert not hasattr(other, "get_screen_width")
    """, backend=fake_backend, installed=False)


# ---- one backend per process ----

def test_same_path_again_returns_at_once(fake_backend):
    out = run("""
        import json
        from api_names import public_names
        signatures = len(rt.Vector2.__init__.__nb_signature__)
        other = types.ModuleType("other")
        other.draw_poly = 1
        before = dict(vars(other))
        assert rx.install(other, BACKEND) is None
        assert rx.install(rl, BACKEND) is None
        assert vars(other) == before
        assert len(rt.Vector2.__init__.__nb_signature__) == signatures
        print(json.dumps(public_names(rl)))
    """, backend=fake_backend)
    assert sorted(json.loads(out)) == sorted(EVERYTHING)


@pytest.mark.parametrize("other", ["another library", "symbolic link", "relative path",
                                   "doubled slash", "missing file"])
def test_other_path_string_is_refused_after_installation(fake_backend, fake_without, tmp_path,
                                                         other):
    link = tmp_path / "libraylib.so"
    link.symlink_to(fake_backend)
    path = {
        "another library": fake_without("rlglInit"),
        "symbolic link": str(link),
        "relative path": os.path.relpath(fake_backend),
        "doubled slash": fake_backend.replace("/", "//", 1),
        "missing file": str(tmp_path / "absent.so"),
    }[other]
    run("""
        import os
        other = types.ModuleType("other")
        try:
            rx.install(other, os.environ["OTHER"])
        except RuntimeError as e:
            assert str(e) == %r, e
        else:
            raise AssertionError("installed twice")
        assert sorted(vars(other)) == %r
    """ % (CANNOT_CHANGE, EMPTY_MODULE), backend=fake_backend, env={"OTHER": path})


# ---- opening the library ----

@pytest.mark.parametrize("kind", ["missing file", "not a library"])
def test_failed_open_reports_the_loaders_text(fake_backend, tmp_path, kind):
    path = tmp_path / "libraylib.so"
    if kind == "not a library":
        path.write_text("not an ELF file\n")
    out = run("""
        import os
        try:
            install(rl, os.environ["BAD"])
        except RuntimeError as e:
            print(e)
        # The sequence constructors were added before the open; nothing else.
        v = rt.Vector2((1, 2))
        c = rt.Color([1, 2, 3, 4])
        assert (v.x, v.y, c.r, c.a) == (1.0, 2.0, 1, 4)
        assert [k for k in vars(rl) if not k.startswith("__")] == []
        install()  # nothing was recorded: another path may follow
        assert rl.get_screen_width() == 320
    """, backend=fake_backend, installed=False, env={"BAD": str(path)})
    assert out.strip() == loader_error(str(path))


def test_empty_path_fails_as_an_open_even_with_a_global_backend(fake_backend):
    # dlopen("") would give the main program, whose lookups find a backend
    # that someone else made global; an empty path names no library.
    out = run("""
        import ctypes
        ctypes.CDLL(BACKEND, mode=ctypes.RTLD_GLOBAL)
        try:
            install(rl, "")
        except RuntimeError as e:
            print(e)
        print(hasattr(rl, "begin_blend_mode"), rt.Vector2((1, 2)).y)
        install()
        print(rl.get_screen_width() >= 0)
    """, backend=fake_backend, installed=False)
    assert out.splitlines() == [
        ": cannot open shared object file: No such file or directory", "False 2.0", "True"]


# ---- the bind-if-absent rule ----

def test_existing_attributes_are_kept_and_their_functions_never_looked_up(fake_without):
    backend = fake_without("DrawPoly", "ColorLerp", "rlglInit", "PlaySound")
    run("""
        kept = object()
        rl.load_texture = kept
        rl.draw_poly = None
        rl.color_lerp = "text"
        rl.rlgl_init = rx.install
        rl.play_sound = 5
        rl.BlendMode = kept
        install()
        assert rl.load_texture is kept and rl.BlendMode is kept
        assert rl.draw_poly is None and rl.color_lerp == "text" and rl.play_sound == 5
        assert rl.rlgl_init is rx.install
    """, backend=backend, installed=False)


def test_probes_that_raise_count_as_absence(fake_backend):
    # A module-level __getattr__ answers every lookup that the dictionary
    # cannot: it raises for most names and supplies two objects. What it
    # raises is discarded, not even reported as unraisable.
    out = run("""
        import json
        from api_names import public_names
        reported = []
        sys.unraisablehook = reported.append
        def lookup(name):
            if name == "draw_poly":
                return "supplied"
            if name == "image_crop":
                return 5
            raise ZeroDivisionError(name)
        rl.__getattr__ = lookup
        install()
        assert rl.draw_poly == "supplied" and "draw_poly" not in vars(rl)
        assert type(rl.image_crop) is type(rx.install)
        assert reported == [], [str(r.exc_value) for r in reported]
        print(json.dumps(public_names(rl)))
    """, backend=fake_backend, installed=False)
    assert sorted(json.loads(out)) == sorted(set(EVERYTHING) - {"draw_poly"})


@pytest.mark.parametrize("existing", [
    "None", "42", "lambda *args: None", "rt.Color.__repr__", "rx.install",
    "types.ModuleType('other')",
])
def test_always_added_functions_replace_other_objects(fake_backend, existing):
    run("""
        import json
        names = %r
        existing = %s
        for name in names:
            setattr(rl, name, existing)
        install()
        for name in names:
            function = getattr(rl, name)
            assert type(function) is type(rx.install), name
            (signature, _, _), = function.__nb_signature__
            assert signature.startswith("def " + name + "("), signature
    """ % (list(ALWAYS), existing), backend=fake_backend, installed=False)


def test_function_of_the_same_module_keeps_its_overloads_first(fake_backend, fake_without):
    # A failed call leaves color_alpha in the module: a binding-layer function
    # of this scope, which image_format then extends.
    out = run("""
        import os
        from fake import Fake
        try:
            install(rl, os.environ["NO_LERP"])
        except RuntimeError:
            pass
        own = rl.image_format = rl.color_alpha
        rl.color_lerp = None
        install()
        for signature in rl.image_format.__nb_signature__:
            print(signature[0])
        first, second = Fake(os.environ["NO_LERP"]), Fake(BACKEND)
        # The object extended is emptied by the binding layer; references
        # taken before the installation call the extended function.
        for function in rl.image_format, own, rl.color_alpha:
            first.reset(); second.reset()
            c = function(rt.Color(1, 2, 3, 255), 0.5)
            image = rt.Image()
            function(image, 7)
            print(c.a, first.log(), [line.split("(")[0] for line in second.log()])
    """, backend=fake_backend, installed=False, env={"NO_LERP": fake_without("ColorLerp")})
    alpha, image_format, *calls = out.splitlines()
    assert alpha == ("def color_alpha(arg0: _raylib_types.Color, arg1: float, /) "
                     "-> _raylib_types.Color")
    assert image_format.startswith("def image_format(")
    assert calls == ["127 ['ColorAlpha(Color(1,2,3,255), 0.5)'] ['ImageFormat']"] * 3


# A failed installation leaves color_alpha in the target; the second leaves
# it emptied, extended into image_format, before the name under test gets it.
EMPTIED_UNDER_A_NAME = {
    "two names at once": """
        fail("NO_UNLOAD")
        held = rl.image_format = rl.image_flip_vertical = rl.color_alpha
        """,
    "put back before a retry": """
        fail("NO_UNLOAD")
        held = rl.image_format = rl.color_alpha
        fail("NO_DEFAULT_FONT")
        rl.image_flip_vertical = rl.image_crop = held
        """,
}


@pytest.mark.parametrize("steps", EMPTIED_UNDER_A_NAME.values(), ids=EMPTIED_UNDER_A_NAME)
def test_an_emptied_function_under_an_always_added_name(fake_backend, fake_without, steps):
    # The binding layer would abort on extending the emptied object; it is
    # replaced instead, and every reference, old or new, reaches its function.
    out = run("""
        import os
        from fake import Fake
        def fail(variable):
            try:
                install(rl, os.environ[variable])
            except RuntimeError as e:
                print(e)
    """ + steps + """
        install()
        fake = Fake(BACKEND)
        fake.reset()
        for function in rl.image_format, held, rl.color_alpha:
            print(function(rt.Color(1, 2, 3, 255), 0.5).a)
            function(rt.Image(), 7)
        rl.image_flip_vertical(rt.Image())
        rl.image_crop(rt.Image(), rt.Rectangle(0, 0, 1, 1))
        print([line.split("(")[0] for line in fake.log()])
        print(len(rl.image_flip_vertical.__nb_signature__), len(rl.image_crop.__nb_signature__))
    """, backend=fake_backend, installed=False,
        env={"NO_UNLOAD": fake_without("UnloadImage"),
             "NO_DEFAULT_FONT": fake_without("GetFontDefault")})
    *failures, alpha1, alpha2, alpha3, calls, overloads = out.splitlines()
    assert set(failures) <= {"Missing active Raylib API: UnloadImage",
                             "Missing active Raylib API: GetFontDefault"}
    # color_alpha is the first library's (a direct binding keeps its address).
    assert [alpha1, alpha2, alpha3] == ["127"] * 3
    assert calls == str(["ImageFormat"] * 3 + ["ImageFlipVertical", "ImageCrop"])
    assert overloads == "1 1"


def test_constructors_saved_before_installation_still_work(fake_backend):
    out = run("""
        vector2_init, color_init = rt.Vector2.__init__, rt.Color.__init__
        install()
        def fresh(cls):
            return cls.__new__(cls)
        v, c = fresh(rt.Vector2), fresh(rt.Color)
        vector2_init(v, 1.5, 2)
        color_init(c, 1, 2, 3, 4)
        print(v.x, v.y, c.r, c.a)
        v, c = fresh(rt.Vector2), fresh(rt.Color)
        vector2_init(v, [3, 4])
        color_init(c, (5, 6, 7, 8))
        print(v.x, v.y, c.r, c.a)
        try:
            vector2_init(fresh(rt.Vector2), "ab", 1, 2)
        except TypeError as error:
            print(str(error).splitlines()[0])
    """, backend=fake_backend, installed=False)
    assert out.splitlines() == ["1.5 2.0 1 4", "3.0 4.0 5 8",
                                "__init__(): incompatible function arguments. The following "
                                "argument types are supported:"]


def test_references_made_safe_follow_a_peers_later_extension(fake_backend, peer_env):
    # A peer module of the binding layer defines image_format first, so
    # install extends it; then the peer extends the result again, and again,
    # which empties what the saved references were forwarded to.
    out = run("""
        import os
        sys.path.insert(0, os.environ["PEER"])
        import _raylib_peer as peer
        from fake import Fake
        peer.extend(rl, "image_format")
        held, vector2_init = rl.image_format, rt.Vector2.__init__
        install()
        fake = Fake(BACKEND)
        fake.reset()
        for _ in range(2):
            peer.extend(rl, "image_format")
            print(held("a"), rl.image_format("b"))
            held(rt.Image(), 7)
        peer.extend_vector2(rt.Vector2)
        for value in (rt.Vector2.__new__(rt.Vector2), 5), (rt.Vector2.__new__(rt.Vector2), [1, 2]):
            vector2_init(*value)
            print(value[0].x, value[0].y)
        print(fake.log())
        # Once the name holds no extension of it, the function it stood for
        # is gone: the call fails, and the process lives.
        peer.extend(rl, "image_format")
        rl.image_format = print
        try:
            held(rt.Image(), 7)
        except RuntimeError as error:
            print(error)
    """, backend=fake_backend, installed=False, env=peer_env)
    lines = out.splitlines()
    assert lines[:4] == ["peer a peer b"] * 2 + ["5.0 5.0", "1.0 2.0"]
    assert [line.split("(")[0] for line in eval(lines[4])] == ["ImageFormat"] * 2
    assert lines[5] == ("The function 'image_format' that this one was extended into "
                        "has been replaced")


# ---- failures part way, and the calls that follow ----

def _present_after(omitted):
    """The names in the target when a backend lacks `omitted`."""
    backends = [backend for _, backend in DIRECT]
    if omitted in backends:
        return DIRECT_NAMES[:backends.index(omitted)]
    return DIRECT_NAMES + LATE + ALWAYS_FIRST  # UnloadImage, GetFontDefault


@pytest.mark.parametrize("omitted", ["BeginBlendMode", "ColorLerp", "rlglInit", "rlEnd",
                                     "UnloadImage", "GetFontDefault"])
def test_missing_backend_function_stops_the_installation(fake_backend, fake_without, omitted):
    out = run("""
        import json
        from api_names import public_names
        import os
        try:
            install(rl, os.environ["PARTIAL"])
        except RuntimeError as e:
            print(e)
        print(json.dumps(public_names(rl)))
        print(rt.Image.__dict__["data"].fget is getattr(rl, "_image_data", None))
        v = rt.Vector2((3, 4))
        install()  # backend stayed empty
        print(v.x, rt.Image.__dict__["data"].fget is rl._image_data)
    """, backend=fake_backend, installed=False, env={"PARTIAL": fake_without(omitted)})
    message, present, first_property, after = out.splitlines()
    assert message == "Missing active Raylib API: " + omitted
    assert json.loads(present) == sorted(_present_after(omitted))
    assert first_property == "False"  # no property was made
    assert after == "3.0 True"


def test_failed_then_successful_install_with_another_path(fake_backend, fake_without):
    # Direct bindings keep the first library's addresses; everything looked
    # up on each call goes to the library opened last. What the first call
    # added is found in place, so references taken in between still work.
    out = run("""
        import os
        from fake import Fake
        first_path = os.environ["FIRST"]
        try:
            install(rl, first_path)
        except RuntimeError as e:
            print(e)
        held_format, held_init = rl.image_format, rt.Color.__init__
        install()
        first, second = Fake(first_path), Fake(BACKEND)
        first.reset(); second.reset()
        rl.color_alpha((1, 2, 3, 4), 1.0)
        rl.init_audio_device()
        rl.image_format(rt.Image(), 2)
        rl.draw_triangle_strip([(0, 0)] * 4, 4, (1, 2, 3, 4))
        held_format(rt.Image(), 3)
        color = rt.Color.__new__(rt.Color)
        held_init(color, (5, 6, 7, 8))
        assert (color.r, color.a) == (5, 8)
        print([line.split("(")[0] for line in first.log()])
        print([line.split("(")[0] for line in second.log()])
        print(len(rl.image_format.__nb_signature__), len(rl.draw_triangle_strip.__nb_signature__))
        sequence = [s for s, _, _ in rt.Color.__init__.__nb_signature__
                    if "collections.abc.Sequence" in s]
        print(len(sequence))
    """, backend=fake_backend, installed=False, env={"FIRST": fake_without("UnloadImage")})
    message, first, second, overloads, constructors = out.splitlines()
    assert message == "Missing active Raylib API: UnloadImage"
    assert first == "['ColorAlpha']"
    assert second == "['IsAudioDeviceReady', 'InitAudioDevice', 'ImageFormat', 'DrawTriangleStrip', 'ImageFormat']"
    assert overloads == "1 1"
    assert constructors == "1"


def test_a_function_dropped_after_a_failed_install_is_added_again(fake_backend, fake_without):
    # The record of added functions holds them, so the dropped function is
    # not freed and no new object can take its place in the record.
    out = run("""
        import os
        from fake import Fake
        try:
            install(rl, os.environ["FIRST"])
        except RuntimeError as e:
            print(e)
        del rl.image_format, rl.image_crop
        rl.image_crop = rl.image_flip_vertical
        gc.collect()
        install()
        fake = Fake(BACKEND)
        fake.reset()
        rl.image_format(rt.Image(), 2)
        rl.image_crop(rt.Image(), rt.Rectangle(0, 0, 1, 1))
        print([line.split("(")[0] for line in fake.log()])
    """, backend=fake_backend, installed=False, env={"FIRST": fake_without("UnloadImage")})
    assert out.splitlines() == ["Missing active Raylib API: UnloadImage",
                                "['ImageFormat', 'ImageCrop']"]


def test_properties_survive_repeated_failed_installations(fake_backend, fake_without):
    # The first attempt makes the properties and then fails; the second
    # fails before it remakes them. Reading a property must still reach a
    # working getter.
    out = run("""
        import enum, os
        sys.modules["enum"] = None
        try:
            install()
        except ImportError as e:
            print("first failed")
        sys.modules["enum"] = enum
        try:
            install(rl, os.environ["SECOND"])
        except RuntimeError as e:
            print(e)
        font = rl.load_font("any.ttf")
        print(rt.Image().data, len(font.glyphs), len(font.recs))
    """, backend=fake_backend, installed=False, env={"SECOND": fake_without("UnloadImage")})
    assert out.splitlines() == ["first failed", "Missing active Raylib API: UnloadImage",
                                "None 3 3"]


def test_lookup_without_a_library_handle_reports_the_function_missing(fake_backend,
                                                                      fake_without, tmp_path):
    # After a failed open nothing is searched, not even the global scope that
    # holds a complete backend.
    out = run("""
        import ctypes, os
        ctypes.CDLL(BACKEND, mode=ctypes.RTLD_GLOBAL)
        for path in (os.environ["FIRST"], os.environ["MISSING"]):
            try:
                install(rl, path)
            except RuntimeError:
                pass
        for _ in range(2):
            try:
                rl.init_audio_device()
            except RuntimeError as e:
                print(e)
    """, backend=fake_backend, installed=False,
        env={"FIRST": fake_without("UnloadImage"), "MISSING": str(tmp_path / "absent.so")})
    assert out.splitlines() == ["Missing active Raylib API: InitAudioDevice"] * 2


def test_same_name_in_another_loaded_library_is_missing(fake_backend, fake_without):
    run("""
        import ctypes, os
        ctypes.CDLL(BACKEND, mode=ctypes.RTLD_GLOBAL)  # exports rlglInit globally
        try:
            install(rl, os.environ["PARTIAL"])
        except RuntimeError as e:
            assert str(e) == "Missing active Raylib API: rlglInit", e
        else:
            raise AssertionError("rlglInit found outside the backend")
    """, backend=fake_backend, installed=False, env={"PARTIAL": fake_without("rlglInit")})


def test_late_function_missing_fails_each_call_only(fake_without):
    out = run("""
        from fake import Fake
        fake = Fake(BACKEND)
        sound = rl.load_sound("a.wav")
        for _ in range(2):
            try:
                rl.play_sound(sound)
            except RuntimeError as e:
                print(e)
        fake.reset()
        rl.stop_sound(sound)
        print(fake.log()[0].split("(")[0])
    """, backend=fake_without("PlaySound"))
    assert out.splitlines() == ["Missing active Raylib API: PlaySound"] * 2 + ["StopSound"]


# ---- what a completed installation leaves ----

def test_properties_are_read_only(fake_backend):
    out = run("""
        pairs = [(rt.Image(), "data", rl._image_data), (rt.Font(), "glyphs", rl._font_glyphs),
                 (rt.Font(), "recs", rl._font_recs)]
        for instance, name, getter in pairs:
            prop = type(instance).__dict__[name]
            assert type(prop) is property and prop.fget is getter, name
            assert prop.fset is None and prop.fdel is None
            for change in (lambda: setattr(instance, name, 1), lambda: delattr(instance, name)):
                try:
                    change()
                except AttributeError:
                    print(name)
    """, backend=fake_backend)
    assert out.split() == ["data", "data", "glyphs", "glyphs", "recs", "recs"]


def test_property_getters_outlive_every_reference_to_their_target(fake_backend):
    # The getters are functions of the target's scope; with the target's
    # last reference gone, they still name it and still work.
    out = run("""
        target = types.ModuleType("target")
        rx.install(target, BACKEND)
        del target
        gc.collect()
        getters = [cls.__dict__[name].fget for cls, name in
                   ((rt.Image, "data"), (rt.Font, "glyphs"), (rt.Font, "recs"))]
        print([(getter.__qualname__, getter.__module__) for getter in getters])
        try:
            getters[0](None)
        except TypeError as error:
            print(str(error).splitlines()[0])
        print(rt.Image().data, len(rt.Font().glyphs))
    """, backend=fake_backend, installed=False)
    assert out.splitlines() == [
        str([("_image_data", "target"), ("_font_glyphs", "target"), ("_font_recs", "target")]),
        "_image_data(): incompatible function arguments. The following argument types are "
        "supported:",
        "None 0"]


@pytest.mark.parametrize("omitted", ["IsShaderValid", "UnloadImage"])
def test_a_failed_installations_functions_outlive_their_target(fake_without, omitted):
    # The installation stops part-way; the functions it added borrow their
    # target, which the user drops while keeping a reference to one.
    out = run("""
        import functools, pydoc
        target = types.ModuleType("target")
        try:
            rx.install(target, BACKEND)
        except RuntimeError as error:
            print(error)
        kept = target.begin_blend_mode
        del target
        gc.collect()
        print(kept.__qualname__, kept.__module__)
        print(functools.wraps(kept)(lambda: None).__qualname__)
        text = pydoc.render_doc(kept, renderer=pydoc.plaintext)
        print("begin_blend_mode(arg: int, /) -> None" in text)
    """, backend=fake_without(omitted), installed=False)
    assert out.splitlines() == [f"Missing active Raylib API: {omitted}",
                                "begin_blend_mode target", "begin_blend_mode", "True"]


def test_a_function_a_module_getattr_gives_once_is_extended(fake_backend, peer_env):
    # The binding layer looks the name up again after the installer: a
    # module __getattr__ that answers it with something else must not make
    # it abort. The function found first is the one extended.
    out = run("""
        import os
        sys.path.insert(0, os.environ["PEER"])
        import _raylib_peer as peer
        peer.extend(rl, "image_format")
        found = rl.image_format
        del rl.image_format
        answers = iter([found])
        rl.__getattr__ = lambda name: next(answers, 42) if name == "image_format" else (
            _ for _ in ()).throw(AttributeError(name))
        install()
        print(rl.image_format("a"), found("b"))
        print(rl.image_format(rt.Image(), 7))
    """, backend=fake_backend, installed=False, env=peer_env)
    assert out.splitlines() == ["peer a peer b", "None"]


def test_complete_installation_adds_every_name(fake_backend):
    out = run("""
        import json
        from api_names import public_names
        print(json.dumps(public_names(rl)))
        print(json.dumps({name: getattr(rl, name) for name in %r}))
        print(all(type(getattr(rl, n)) is type(rx.install) for n in %r))
    """ % (list(CONSTANTS), list(DIRECT_NAMES + LATE + ALWAYS)), backend=fake_backend)
    names, constants, functions = out.splitlines()
    assert sorted(json.loads(names)) == sorted(EVERYTHING)
    assert json.loads(constants) == CONSTANTS
    assert functions == "True"


def test_backend_functions_are_not_made_global(fake_backend):
    run("""
        import ctypes
        main_program = ctypes.CDLL(None)
        try:
            main_program.GetScreenWidth
        except AttributeError:
            pass
        else:
            raise AssertionError("the backend was opened into the global scope")
        assert rl.get_screen_width() == 320
    """, backend=fake_backend)
