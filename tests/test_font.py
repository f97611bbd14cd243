"""Glyph and rectangle views over a font's arrays, and releasing a font's
glyph images (font.cc)."""

import textwrap

import pytest

from harness import run

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

# ctypes mirrors of raylib's records, and the Font record held inside a Python
# Font object. The native type module offers no setter for a font's array
# pointers, so the tests that need a font sharing another font's arrays (the
# default font's, say) write the record through `record(font)`.
RECORDS = """
import ctypes, struct

class CImage(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("mipmaps", ctypes.c_int), ("format", ctypes.c_int)]

class CGlyphInfo(ctypes.Structure):
    _fields_ = [("value", ctypes.c_int), ("offsetX", ctypes.c_int), ("offsetY", ctypes.c_int),
                ("advanceX", ctypes.c_int), ("image", CImage)]

class CRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float), ("width", ctypes.c_float),
                ("height", ctypes.c_float)]

class CTexture(ctypes.Structure):
    _fields_ = [("id", ctypes.c_uint), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("mipmaps", ctypes.c_int), ("format", ctypes.c_int)]

class CFont(ctypes.Structure):
    _fields_ = [("baseSize", ctypes.c_int), ("glyphCount", ctypes.c_int),
                ("glyphPadding", ctypes.c_int), ("texture", CTexture),
                ("recs", ctypes.POINTER(CRectangle)), ("glyphs", ctypes.POINTER(CGlyphInfo))]

def record(font):
    # Found by a marker written into the first three fields for the search.
    saved = font.baseSize, font.glyphCount, font.glyphPadding
    marker = (0x5EED0001, 0x5EED0002, 0x5EED0003)
    font.baseSize, font.glyphCount, font.glyphPadding = marker
    raw = ctypes.string_at(id(font), type(font).__basicsize__)
    offset = raw.find(struct.pack("3i", *marker))
    font.baseSize, font.glyphCount, font.glyphPadding = saved
    assert offset >= 0
    return CFont.from_address(id(font) + offset)

def font_holding(source, font_type=rt.Font):
    # A new Python Font whose record is a copy of the CFont `source`.
    font = font_type()
    ctypes.memmove(ctypes.addressof(record(font)), ctypes.addressof(source),
                   ctypes.sizeof(CFont))
    return font

def metrics(font):
    return [(g.value, g.offsetX, g.offsetY, g.advanceX) for g in font.glyphs]

def rects(font):
    return [(r.x, r.y, r.width, r.height) for r in font.recs]

def image_fields(glyph):
    i = glyph.image
    return (None if i.data is None else len(i.data), i.width, i.height, i.mipmaps, i.format)
"""


def with_records(code):
    return RECORDS + textwrap.dedent(code)

# ---- views, fake backend -------------------------------------------------


def test_views_of_a_font_without_glyphs(fake_backend):
    run("""
        from fake import Fake
        Fake(BACKEND).set_font(0)
        font = rl.load_font("empty.ttf")
        for view in (font.glyphs, font.recs):
            assert len(view) == 0 and list(view) == []
            for i in (0, -1):
                try:
                    view[i]
                except IndexError as e:
                    assert str(e) == ""
                else:
                    raise AssertionError(f"index {i} of an empty view")
    """, backend=fake_backend)


def test_views_of_a_record_without_arrays_have_no_entries(fake_backend):
    # A count without arrays, as a Font made in Python can hold.
    run("""
        font = rt.Font()
        font.glyphCount = 3
        for view in (font.glyphs, font.recs):
            assert list(view) == []
            try:
                view[0]
            except IndexError as e:
                assert str(e) == ""
            else:
                raise AssertionError("an entry of a view without an array")
    """, backend=fake_backend)


def test_view_indices_fold_once(fake_backend):
    run("""
        from fake import Fake
        Fake(BACKEND).set_font(95)
        font = rl.load_font("wide.ttf")
        glyphs, recs = font.glyphs, font.recs
        assert len(glyphs) == len(recs) == 95

        last, also_last = glyphs[-1], glyphs[94]
        assert last is not also_last
        assert (last.value, last.offsetX, last.offsetY, last.advanceX) == (126, 94, 188, 282)
        assert (also_last.value, also_last.advanceX) == (126, 282)
        assert glyphs[-95].value == 32
        r, also_r = recs[-1], recs[94]
        assert r is not also_r
        assert (r.x, r.y, r.width, r.height) == (also_r.x, also_r.y, also_r.width, also_r.height) == (94, 188, 282, 376)
        assert recs[-95].width == 0

        class Index:
            def __index__(self):
                return 2
        assert glyphs[True].value == 33 and glyphs[Index()].value == 34

        for view in (glyphs, recs):
            for i in (-96, 95, 2**31 - 1, -2**31):
                try:
                    view[i]
                except IndexError as e:
                    assert str(e) == "", repr(e)
                else:
                    raise AssertionError(f"index {i} was accepted")
    """, backend=fake_backend)


def test_view_index_must_be_a_32_bit_int(fake_backend):
    out = run("""
        font = rl.load_font("a.ttf")
        for view in (font.glyphs, font.recs):
            for index in (2**40, 2**31, 1.0, slice(0, 1), "0"):
                try:
                    view[index]
                except Exception as e:
                    print(type(e).__name__, end=" ")
    """, backend=fake_backend)
    assert out.split() == ["TypeError"] * 10


def test_indexing_gives_what_the_getitem_method_gives(fake_backend):
    # view[k] takes a shorter way for exact ints; every key must give the
    # same value or the same exception, message included, as the method.
    run("""
        import operator
        class Index:
            def __init__(self, value): self.value = value
            def __index__(self): return self.value
        class Raising:
            def __index__(self): raise ZeroDivisionError("no index")
        class Int(int): pass
        def seen(call):
            try:
                value = call()
            except Exception as e:
                return type(e).__name__, str(e), e.args
            return "ok", repr(value), (value.x, value.y) if hasattr(value, "x") else value.value
        import ctypes
        sequence_item = ctypes.pythonapi.PySequence_GetItem
        sequence_item.restype = ctypes.py_object
        sequence_item.argtypes = [ctypes.py_object, ctypes.c_ssize_t]
        font = rl.load_font("a.ttf")
        keys = [0, 2, -1, -3, 3, -4, 2**31 - 1, -2**31, 2**31, -2**31 - 1, 2**40, True,
                Int(1), Index(1), Index(2**40), Raising(), 1.0, slice(0, 1), "0", None]
        for view in (font.glyphs, font.recs):
            for key in keys:
                fast = seen(lambda: view[key])
                assert fast == seen(lambda: type(view).__getitem__(view, key)), (key, fast)
                assert fast == seen(lambda: operator.getitem(view, key)), key
                if type(key) is int and abs(key) < 2**62:
                    # The C sequence protocol, which folds a negative index first.
                    assert fast == seen(lambda: sequence_item(view, key)), key
            assert [seen(lambda: g) for g in view] == [seen(lambda: view[i]) for i in range(3)]
            assert [seen(lambda: g) for g in reversed(view)] == [
                seen(lambda: view[i]) for i in (2, 1, 0)]
        assert font.glyphs.__getitem__.__name__ == "__getitem__"
        assert rx.GlyphView.__getitem__.__nb_signature__[0][0].startswith("def __getitem__(self")
    """, backend=fake_backend)


@pytest.mark.parametrize("access, same_as", [
    ("view[0]", "kind.__getitem__(view, 0)"),
    ("view[-1]", "kind.__getitem__(view, -1)"),
    ("view['0']", "kind.__getitem__(view, '0')"),
    ("sequence_item(view, 0)", "kind.__getitem__(view, 0)"),
    ("list(view)", "kind.__getitem__(view, 0)"),
    ("list(reversed(view))", "kind.__len__(view)"),
    ("len(view)", "kind.__len__(view)"),
])
def test_a_view_made_by_new_alone_is_refused(fake_backend, access, same_as):
    # Such an instance holds no font, or the memory of a view freed before
    # it; every way in gives the binding layer's own TypeError for `self`.
    run(f"""
        import ctypes, warnings
        sequence_item = ctypes.pythonapi.PySequence_GetItem
        sequence_item.restype = ctypes.py_object
        sequence_item.argtypes = [ctypes.py_object, ctypes.c_ssize_t]
        def error(call):
            with warnings.catch_warnings(record=True) as seen:
                warnings.simplefilter("always")
                try:
                    call()
                except TypeError as e:
                    return str(e), sorted({{str(w.message) for w in seen}})
            raise AssertionError("accepted")
        for kind in (rx.GlyphView, rx.RectangleView):
            font = rl.load_font("a.ttf")
            view = getattr(font, "glyphs" if kind is rx.GlyphView else "recs")
            del font, view
            gc.collect()
            view = kind.__new__(kind)
            message, warned = error(lambda: {access})
            assert (message, warned) == error(lambda: {same_as})
            assert "incompatible function arguments" in message, message
            assert warned == [f"nanobind: attempted to access an uninitialized instance "
                              f"of type '_raylib_extra.{{kind.__name__}}'!\\n"], warned
    """, backend=fake_backend)


def test_views_iterate_in_array_order(fake_backend):
    run("""
        from fake import Fake
        Fake(BACKEND).set_font(4)
        font = rl.load_font("a.ttf")
        assert [g.value for g in font.glyphs] == [32, 33, 34, 35]
        assert [(r.x, r.y, r.width, r.height) for r in font.recs] == [(i, 2 * i, 3 * i, 4 * i) for i in range(4)]
        assert [g.advanceX for g in reversed(font.glyphs)] == [9, 6, 3, 0]
        assert [r.height for r in reversed(font.recs)] == [12, 8, 4, 0]
        assert len(tuple(font.recs)) == 4
    """, backend=fake_backend)


def test_view_reads_the_record_on_every_access(fake_backend):
    run(with_records("""
        font = rl.load_font("a.ttf")
        glyphs, recs = font.glyphs, font.recs
        font.glyphCount = 1
        assert len(glyphs) == len(recs) == 1 and len(list(glyphs)) == 1
        try:
            recs[1]
        except IndexError:
            pass
        else:
            raise AssertionError("the view kept the old count")
        font.glyphCount = 3
        assert len(glyphs) == 3

        raw = record(font)
        raw.glyphs[2].value = 1000
        raw.recs[2].x = 0.5
        assert glyphs[2].value == 1000 and recs[2].x == 0.5

        # The arrays are read through the record's pointers at each access.
        other = rl.load_font("b.ttf")
        record(other).glyphs[0].value = 2000
        raw.glyphs, raw.recs = record(other).glyphs, record(other).recs
        assert glyphs[0].value == 2000
    """), backend=fake_backend)


def test_elements_are_copies_of_one_entry(fake_backend):
    run("""
        font = rl.load_font("a.ttf")
        glyph = font.glyphs[1]
        glyph.value, glyph.advanceX = 999, 7
        glyph.image.width = 50
        rect = font.recs[1]
        rect.x = 50
        again = font.glyphs[1]
        assert (again.value, again.advanceX, again.image.width) == (33, 3, 2)
        assert font.recs[1].x == 1
        # Shallow: the copy's image shows the font's own pixels (16*i + k).
        assert bytes(again.image.data) == bytes(range(16, 22))
    """, backend=fake_backend)


def test_view_keeps_its_font_alive(fake_backend):
    run(with_records("""
        import weakref

        class Held(rt.Font):
            pass

        loaded = rl.load_font("a.ttf")
        font = font_holding(record(loaded), Held)
        alive = weakref.ref(font)
        count = sys.getrefcount(font)
        glyphs, recs = font.glyphs, font.recs
        assert sys.getrefcount(font) == count + 2
        assert font.glyphs is not font.glyphs
        assert sys.getrefcount(font) == count + 2

        del font
        gc.collect()
        assert alive() is not None
        assert [g.value for g in glyphs] == [32, 33, 34] and recs[2].height == 8
        del glyphs
        gc.collect()
        assert alive() is not None
        del recs
        gc.collect()
        assert alive() is None
    """), backend=fake_backend)


def test_views_refuse_what_is_not_a_font(fake_backend):
    run("""
        def error(call, *args):
            try:
                call(*args)
            except Exception as e:
                return type(e).__name__, str(e)
            raise AssertionError(f"{call} accepted {args}")

        assert error(rl._font_glyphs, 3) == ("RuntimeError", "Expected Font, got int")
        assert error(rl._font_recs, rt.Image()) == ("RuntimeError", "Expected Font, got Image")
        assert error(rl._font_glyphs, None)[0] == error(rl._font_recs, None)[0] == "TypeError"

        # The reference taken for the view is given back when the cast fails.
        stranger = object()
        count = sys.getrefcount(stranger)
        error(rl._font_glyphs, stranger)
        error(rl._font_recs, stranger)
        assert sys.getrefcount(stranger) == count

        for view_type in (rx.GlyphView, rx.RectangleView):
            kind, message = error(view_type)
            assert kind == "TypeError" and "no constructor defined" in message, message

        font = rt.Font()
        for name in ("glyphs", "recs"):
            assert error(setattr, font, name, None)[0] == "AttributeError"
    """, backend=fake_backend)


# ---- releasing glyph images, fake backend --------------------------------


def test_release_unloads_each_glyph_image_once(fake_backend):
    run(with_records("""
        from fake import Fake
        fake = Fake(BACKEND)
        font = rl.load_font("a.ttf")
        raw = record(font)
        pixels = [raw.glyphs[i].image.data for i in range(3)]
        arrays = lambda: (ctypes.cast(raw.glyphs, ctypes.c_void_p).value,
                          ctypes.cast(raw.recs, ctypes.c_void_p).value)
        before = metrics(font), rects(font), arrays()
        assert [image_fields(g) for g in font.glyphs] == [(6, 2, 3, 1, 1)] * 3

        fake.reset()
        assert rl.release_font_glyph_images(font) is None
        assert fake.log() == ["GetFontDefault()"] + [
            f"UnloadImage(Image({hex(p)},2,3,1,1))" for p in pixels]
        assert [image_fields(g) for g in font.glyphs] == [(None, 0, 0, 0, 0)] * 3
        assert (metrics(font), rects(font), arrays()) == before
        assert (font.baseSize, font.glyphCount, font.texture.id) == (20, 3, 5)

        fake.reset()
        rl.release_font_glyph_images(font)
        assert fake.log() == ["GetFontDefault()"]
    """), backend=fake_backend)


def test_release_skips_a_glyph_without_pixels(fake_backend):
    run(with_records("""
        from fake import Fake
        fake = Fake(BACKEND)
        font = rl.load_font("a.ttf")
        raw = record(font)
        pixels = [raw.glyphs[i].image.data for i in range(3)]
        raw.glyphs[1].image.data = None
        fake.reset()
        rl.release_font_glyph_images(font)
        assert fake.calls("UnloadImage") == [
            f"UnloadImage(Image({hex(pixels[i])},2,3,1,1))" for i in (0, 2)]
        assert [image_fields(g) for g in font.glyphs] == [
            (None, 0, 0, 0, 0), (None, 2, 3, 1, 1), (None, 0, 0, 0, 0)]
    """), backend=fake_backend)


@pytest.mark.parametrize("glyph_count, allocate_arrays, expected_log", [
    (3, False, []),                     # no glyph array: nothing is called
    (0, True, ["GetFontDefault()"]),    # an array but no glyphs
], ids=["null-glyphs", "zero-glyphs"])
def test_release_of_a_font_without_glyph_images(fake_backend, glyph_count, allocate_arrays,
                                                expected_log):
    out = run(f"""
        from fake import Fake
        fake = Fake(BACKEND)
        fake.set_font({glyph_count}, allocate_arrays={allocate_arrays})
        font = rl.load_font("a.ttf")
        fake.reset()
        print(rl.release_font_glyph_images(font))
        print(fake.log())
    """, backend=fake_backend)
    assert out.splitlines() == ["None", repr(expected_log)]


@pytest.mark.parametrize("sharing", ["copy", "glyphs-only"])
def test_release_leaves_the_default_font_alone(fake_backend, sharing):
    run(with_records(f"""
        from fake import Fake
        fake = Fake(BACKEND)
        get_default = fake.lib.GetFontDefault
        get_default.restype = CFont
        default = get_default()
        pixels = [default.glyphs[i].image.data for i in range(3)]
        font = font_holding(default)
        if {sharing!r} == "glyphs-only":
            # Only the glyph array is shared; the rest of the record differs.
            raw = record(font)
            raw.recs = None
            raw.glyphCount = 2
        fake.reset()
        rl.release_font_glyph_images(font)
        assert fake.log() == ["GetFontDefault()"]
        default = get_default()
        assert [default.glyphs[i].image.data for i in range(3)] == pixels
        assert [default.glyphs[i].image.width for i in range(3)] == [2, 2, 2]
    """), backend=fake_backend)


@pytest.mark.parametrize("viewed", [0, 1, 2])
def test_release_refused_while_a_glyph_pixel_view_lives(fake_backend, viewed):
    run(with_records(f"""
        from fake import Fake
        fake = Fake(BACKEND)
        font = rl.load_font("a.ttf")
        pixels = font.glyphs[{viewed}].image.data
        fake.reset()
        try:
            rl.release_font_glyph_images(font)
        except ValueError as e:
            assert str(e) == "Cannot release glyph images while views of their pixels are alive"
        else:
            raise AssertionError("released pixels on view")
        assert fake.calls("UnloadImage") == []
        assert [image_fields(g) for g in font.glyphs] == [(6, 2, 3, 1, 1)] * 3
        assert bytes(pixels) == bytes(range(16 * {viewed}, 16 * {viewed} + 6))

        del pixels
        gc.collect()
        fake.reset()
        rl.release_font_glyph_images(font)
        assert len(fake.calls("UnloadImage")) == 3
    """), backend=fake_backend)


def test_release_takes_only_a_font(fake_backend):
    out = run("""
        for value in (None, rt.Image(), 3):
            try:
                rl.release_font_glyph_images(value)
            except TypeError as e:
                print("TypeError", "incompatible function arguments" in str(e))
    """, backend=fake_backend)
    assert out.splitlines() == ["TypeError True"] * 3


@pytest.mark.parametrize("omit, missing", [
    (("UnloadImage",), "UnloadImage"),
    (("GetFontDefault",), "GetFontDefault"),
    (("UnloadImage", "GetFontDefault"), "UnloadImage"),   # resolved in this order
])
def test_install_needs_both_release_functions(fake_without, omit, missing):
    run(f"""
        try:
            install()
        except RuntimeError as e:
            assert str(e) == "Missing active Raylib API: {missing}", str(e)
        else:
            raise AssertionError("installed without {missing}")
        assert not hasattr(rl, "release_font_glyph_images")
    """, backend=fake_without(*omit), installed=False)


# ---- real raylib ---------------------------------------------------------


def test_real_font_views(real_backend, display):
    run(with_records(f"""
        import weakref
        from window import Window
        window = Window()
        raylib = window.raylib
        raylib.GetGlyphAtlasRec.restype = CRectangle
        raylib.GetGlyphAtlasRec.argtypes = [CFont, ctypes.c_int]

        font = rl.load_font({DEJAVU!r})
        glyphs, recs = font.glyphs, font.recs
        assert font.glyphCount == len(glyphs) == len(recs) == 95
        values = [g.value for g in glyphs]
        assert values == list(range(32, 127))
        assert [g.value for g in reversed(glyphs)] == values[::-1]
        assert (glyphs[-1].value, glyphs[-95].value) == (126, 32)

        raw = CFont.from_buffer_copy(record(font))
        for codepoint, rect in zip(values, recs):
            atlas = raylib.GetGlyphAtlasRec(raw, codepoint)
            assert (rect.x, rect.y, rect.width, rect.height) == (atlas.x, atlas.y, atlas.width, atlas.height)
        assert len({{(r.x, r.y) for r in recs}}) == 95

        class Held(rt.Font):
            pass
        held = font_holding(raw, Held)
        alive = weakref.ref(held)
        view = held.glyphs
        del held
        gc.collect()
        assert alive() is not None and [g.value for g in view] == values
        del view
        gc.collect()
        assert alive() is None
        window.close()
    """), backend=real_backend)


def test_real_release_glyph_images(real_backend, display):
    run(with_records(f"""
        from window import Window
        window = Window()
        raylib = window.raylib
        raylib.GetFontDefault.restype = CFont

        font = rl.load_font({DEJAVU!r})
        before = metrics(font), rects(font)
        assert all(g.image.data is not None and g.image.width > 0 for g in font.glyphs)
        rl.release_font_glyph_images(font)
        assert [image_fields(g) for g in font.glyphs] == [(None, 0, 0, 0, 0)] * 95
        raw = record(font)
        assert all(raw.glyphs[i].image.data is None for i in range(95))
        assert (metrics(font), rects(font)) == before
        rl.release_font_glyph_images(font)
        assert [image_fields(g) for g in font.glyphs] == [(None, 0, 0, 0, 0)] * 95

        # A view of any glyph's pixels, the first included, holds the release.
        other = rl.load_font({DEJAVU!r})
        for i in range(other.glyphCount):
            view = other.glyphs[i].image.data
            if view is None:
                continue
            try:
                rl.release_font_glyph_images(other)
            except ValueError as e:
                assert str(e) == "Cannot release glyph images while views of their pixels are alive"
            else:
                raise AssertionError(f"released glyph {{i}} while its pixels were on view")
            del view
        rl.release_font_glyph_images(other)
        assert all(g.image.data is None for g in other.glyphs)

        # The default font, which raylib loads with the window, keeps its images.
        default = raylib.GetFontDefault()
        assert default.glyphs and default.glyphCount > 0
        count = default.glyphCount
        def default_images():
            d = raylib.GetFontDefault()
            return [(d.glyphs[i].image.data, d.glyphs[i].image.width) for i in range(count)]
        images = default_images()
        assert all(data for data, width in images)
        copy = font_holding(default)
        rl.release_font_glyph_images(copy)
        assert default_images() == images
        assert all(g.image.data is not None for g in copy.glyphs)
        window.close()
    """), backend=real_backend)
