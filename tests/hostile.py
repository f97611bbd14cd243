"""Hostile values for the fuzzer (fuzzing.py), and models of what the
binding layer, the module's size rules and the fake backend make of them: the
oracle predicts each call from these.

The models run the same C API calls the module makes (sequence checks,
lengths, items), so a lying object tells the model what it tells the module.
"""

import ctypes
import math
import operator
import os

import numpy as np

import dlpack


# ---- hostile objects ------------------------------------------------------


class Hostile(Exception):
    """What the hostile objects raise. Where the module lets a Python error
    through (a sequence's own length or item access), this is what arrives."""


class Index:
    """__index__ returns `value`, which may be a lie (no int at all)."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value!r})"


class IndexRaises:
    def __index__(self):
        raise Hostile("__index__")

    def __repr__(self):
        return "IndexRaises()"


class Real:
    """__float__ returns `value`, which may be a lie (no float at all)."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __repr__(self):
        return f"Real({self.value!r})"


class RealRaises:
    def __float__(self):
        raise Hostile("__float__")

    def __repr__(self):
        return "RealRaises()"


class IntLies(int):
    """An int whose __index__ and __float__ claim another value; the binding
    layer reads the int itself."""

    def __index__(self):
        return 7

    def __float__(self):
        return 7.0


class Seq:
    """A sequence that is neither tuple nor list: `length` is what __len__
    says (a lie, or an exception to raise), and item access raises at `fail`."""

    def __init__(self, items, length=None, fail=None):
        self.items, self.length, self.fail = list(items), length, fail

    def __len__(self):
        if isinstance(self.length, BaseException):
            raise self.length
        return len(self.items) if self.length is None else self.length

    def __getitem__(self, i):
        if self.fail is not None and i == self.fail:
            raise Hostile("__getitem__")
        return self.items[i]

    def __repr__(self):
        return f"Seq({self.items!r}, length={self.length!r}, fail={self.fail!r})"


def _hostile_sequence_type(base):
    class Sub(base):
        """A tuple or list subclass whose length and item access may lie or raise."""
        length = None
        fail = None

        def __len__(self):
            if isinstance(self.length, BaseException):
                raise self.length
            return base.__len__(self) if self.length is None else self.length

        def __getitem__(self, i):
            if self.fail is not None and i == self.fail:
                raise Hostile("__getitem__")
            return base.__getitem__(self, i)

        def __repr__(self):
            return (f"{base.__name__}Sub({base.__repr__(self)}, length={self.length!r}, "
                    f"fail={self.fail!r})")
    Sub.__name__ = base.__name__ + "Sub"
    return Sub


TupleSub = _hostile_sequence_type(tuple)
ListSub = _hostile_sequence_type(list)


def tricky_image_type(rt, rl):
    """An Image subclass whose `_buffer` probe runs code: once `action` is
    set, the next probe "raise"s, "shrink"s the image to width 0 or "flip"s
    it through `rl.image_flip_vertical` (replacing its block), and then finds
    no `_buffer`; every later probe just finds none."""

    class TrickyImage(rt.Image):
        action = None

        def __getattr__(self, name):
            action = self.action if name == "_buffer" else None
            if action:
                self.action = None
                if action == "raise":
                    raise Hostile("_buffer probe")
                if action == "shrink":
                    self.width = 0
                elif action == "flip":
                    try:
                        rl.image_flip_vertical(self)
                    except ValueError:
                        pass                      # its pixels are on view
            raise AttributeError(name)
    return TrickyImage


class DLPackArray:
    """An array that offers only DLPack, over host memory it keeps, but
    claims to live on `device`."""

    def __init__(self, shape, code, bits, device):
        self.backing = np.zeros(max(math.prod(shape), 1) * bits // 8, np.uint8)
        self.shape, self.code, self.bits, self.device = shape, code, bits, device

    def __dlpack__(self, *args, **kwargs):
        return dlpack.capsule(self.backing.ctypes.data, self.shape, self.code, self.bits,
                              self.device)

    def __dlpack_device__(self):
        return (self.device, 0)

    def __repr__(self):
        return f"DLPackArray(shape={self.shape}, device={self.device})"


def hostile_sequence(rng, items):
    """`items` as a tuple, list, subclass of either or other sequence, often lying."""
    kind = rng.randrange(6)
    if kind == 0:
        return tuple(items)
    if kind == 1:
        return list(items)
    if kind == 2:
        return Seq(items, *_lie(rng, len(items)))
    sub = TupleSub(items) if kind in (3, 4) else ListSub(items)
    sub.length, sub.fail = _lie(rng, len(items))
    return sub


def _lie(rng, n):
    length = rng.choice([None, None, None, n + 1, max(n - 1, 0), -1, 2**70, Hostile("__len__"),
                         IndexRaises()])
    fail = rng.choice([None, None, None, 0, 1, n - 1]) if n else None
    return length, fail


# ---- models of the binding layer's conversions ------------------------------


REJECT = object()

# The C API calls the module makes, so that the model sees what it sees
# (a dict has a length but no sequence item access, for one).
sequence_check = ctypes.pythonapi.PySequence_Check
sequence_check.argtypes = [ctypes.py_object]
sequence_check.restype = ctypes.c_int
sequence_size = ctypes.pythonapi.PySequence_Size
sequence_size.argtypes = [ctypes.py_object]
sequence_size.restype = ctypes.c_ssize_t
object_size = ctypes.pythonapi.PyObject_Size
object_size.argtypes = [ctypes.py_object]
object_size.restype = ctypes.c_ssize_t
sequence_item = ctypes.pythonapi.PySequence_GetItem
sequence_item.argtypes = [ctypes.py_object, ctypes.c_ssize_t]
sequence_item.restype = ctypes.py_object


def as_int(value, bounds):
    """What the binding layer's int conversion yields, or REJECT."""
    if isinstance(value, int):
        v = int.__int__(value)
    elif hasattr(type(value), "__index__"):
        try:
            v = operator.index(value)
        except Exception:
            return REJECT
    else:
        return REJECT
    return v if bounds[0] <= v <= bounds[1] else REJECT


def as_double(value):
    """What the binding layer's float conversion reads (PyFloat_AsDouble), or REJECT."""
    if isinstance(value, float):
        return float.__float__(value)
    t = type(value)
    if hasattr(t, "__float__"):
        try:
            result = t.__float__(value)
        except Exception:
            return REJECT
        return float.__float__(result) if isinstance(result, float) else REJECT
    if hasattr(t, "__index__"):
        try:
            return float(operator.index(value))
        except Exception:
            return REJECT
    return REJECT


def as_float32(value):
    d = as_double(value)
    return REJECT if d is REJECT else ctypes.c_float(d).value


def as_str(value):
    if not isinstance(value, str):
        return REJECT
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        return REJECT
    return str.__str__(value)


def sequence_items(values, n, item):
    """Runs the sequence constructor's steps: ('ok', items), or ('raise', type)."""
    if not sequence_check(values):
        return "raise", TypeError
    try:
        length = sequence_size(values)
    except Exception as error:
        return "raise", type(error)
    if length != n:
        return "raise", ValueError
    converted = []
    for i in range(n):
        try:
            raw = sequence_item(values, i)
        except Exception as error:
            return "raise", type(error)
        v = item(raw)
        if v is REJECT:
            return "raise", RuntimeError
        converted.append(v)
    return "ok", converted


def f9(x):
    """C's "%.9g" of a float."""
    if math.isnan(x):
        return "-nan" if math.copysign(1.0, x) < 0 else "nan"
    return format(x, ".9g")


# raylib's bits per pixel by format, and the fake's size rule (fake_raylib.c).
BPP = (0, 8, 16, 16, 24, 16, 16, 32, 32, 96, 128, 16, 48, 64, 4, 4, 8, 8, 4, 4, 8, 4, 4, 8, 2)


def pixel_data_size(w, h, f):
    """GetPixelDataSize: the size in double, INT_MIN where int cannot hold it."""
    size = _pixel_bytes(w, h, f)
    if not -2**31 - 1 < size < 2**31:
        size = -2**31
    size = int(size)
    if w < 4 and h < 4:
        if 14 <= f < 16:
            size = 8
        elif 16 <= f < 24:
            size = 16
    return size


def _pixel_bytes(w, h, f):
    return (BPP[f] if 1 <= f <= 24 else 0) / 8.0 * w * h


def pixel_size_fits(w, h, f):
    """Whether GetPixelDataSize's conversion to int is defined (README, rl_load_texture)."""
    return -2**31 - 1 < _pixel_bytes(w, h, f) < 2**31


def within_limits(w, h, f):
    """The limits an image's metadata must meet (README, Image.data)."""
    return w >= 1 and h >= 1 and (w & 0xFFFFFFFF) * (h & 0xFFFFFFFF) < 2**27 and 1 <= f <= 24


# ---- what raylib's image functions take (README, the refusal table) ----------
# Each follows the raylib 5.5 function's own steps: its early return, its int
# products formed left to right, its float-to-int conversions.

INVALID_IMAGE = "Invalid image dimensions or pixel format"
INVALID_CROP = "Invalid crop rectangle"
ELEMENTS = (1, 1, 2, 1, 3, 1, 1, 4, 1, 3, 4, 1, 3, 4)


def _product(*factors):
    """C's int product, or None once a partial product leaves int's range."""
    p = 1
    for factor in factors:
        p *= factor
        if not -2**31 <= p < 2**31:
            return None
    return p


def _elements(f):
    return ELEMENTS[f] if 1 <= f < 14 else 1


def _bytes_per_pixel(f):
    return BPP[f] // 8 if 1 <= f < 14 else 0


def _at_once(r):
    return not r.data or r.width == 0 or r.height == 0


def described_bytes(r):
    """The bytes a Python-backed image's record describes to a reading call."""
    if r.width < 1 or r.height < 1:
        return 0
    size = _pixel_bytes(r.width, r.height, r.format)
    if r.width < 4 and r.height < 4 and 14 <= r.format < 24:
        return 8 if r.format < 16 else 16
    return int(size)


def color_refusal(r, x, y):
    if not (0 <= x < r.width and 0 <= y < r.height and 1 <= r.format < 14):
        return None
    if not r.data:
        return "Image has no pixel data"
    row = _product(y, r.width)
    index = None if row is None else _product(row + x, _elements(r.format))
    last = 0 if r.format in (10, 13) else _elements(r.format) - 1
    return INVALID_IMAGE if index is None or index + last >= 2**31 else None


def _extension(name):
    dot = name.rfind(".")
    if dot <= 0:
        return None
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in name[dot:])


def export_refusal(r, name):
    """ExportImage: LoadImageColors for formats other than 1, 2, 4 and 7, then
    the writer the extension picks, each with its own int arithmetic."""
    if _at_once(r):
        return None
    channels = {1: 1, 2: 2, 4: 3, 7: 4}.get(r.format)
    extension = _extension(name)
    if extension == ".jpeg":
        extension = ".jpg"
    x, y = r.width, r.height
    if x < 0 or y < 0:
        # The BMP and QOI writers return false, and this build has no other.
        if channels is None or extension in (".png", ".jpg", ".raw"):
            return INVALID_IMAGE
        return None
    if channels is None:
        channels = 4
        if _product(x, y, _elements(r.format)) is None:
            return INVALID_IMAGE
        # LoadImageColors leaves the block uninitialised for these formats.
        if not 1 <= r.format < 14 and extension in (".png", ".bmp", ".jpg"):
            return INVALID_IMAGE
    if extension == ".png":
        data_len = None if _product(x, channels) is None else _product(x * channels + 1, y)
        if (data_len is None or _product(data_len + 32766) is None or
                _product(data_len + 2 + (data_len + 32766) // 32767 * 5) is None):
            return INVALID_IMAGE
    if extension == ".bmp":
        row = _product(y - 1, x)
        header = (_product(x, y, 4) if channels == 4 else
                  None if _product(x, 3) is None else _product(x * 3 + (-x * 3 & 3), y))
        if (row is None or _product(row + x - 1, channels) is None or header is None or
                _product(header + (122 if channels == 4 else 54)) is None):
            return INVALID_IMAGE
    if extension == ".jpg":
        base = _product(y - 1, x, channels)
        if base is None or _product(base + (x - 1) * channels) is None:
            return INVALID_IMAGE
    if extension == ".raw" and not pixel_size_fits(x, y, r.format):
        return INVALID_IMAGE
    return None


def flip_refusal(r):
    if _at_once(r) or r.format >= 14:
        return None
    if r.width < 0 or r.height < 0:
        return INVALID_IMAGE
    if _product(r.width, r.height, _bytes_per_pixel(r.format)) is None:
        return INVALID_IMAGE
    return None


def format_refusal(r, new):
    if _at_once(r) or new == 0 or new == r.format or r.format >= 14 or new >= 14:
        return None
    if new < 0:
        return "Invalid pixel format"
    if r.format < 1 or r.width < 0 or r.height < 0:
        return INVALID_IMAGE
    if (_product(r.width, r.height, _elements(r.format)) is None or
            _product(r.width, r.height, _elements(new)) is None):
        return INVALID_IMAGE
    if r.mipmaps > 1:
        w, h, total = r.width, r.height, 0
        while True:
            if not pixel_size_fits(w, h, new):
                return INVALID_IMAGE
            total += pixel_data_size(w, h, new)
            if total >= 2**31:
                return INVALID_IMAGE
            if w == 1 and h == 1:
                return None
            w, h = max(w // 2, 1), max(h // 2, 1)
    return None


def _f32(v):
    return ctypes.c_float(v).value


def _converts(v):
    return -2**31 <= v < 2**31


def crop_clamped(x, y, w, h, width, height):
    """ImageCrop's clamping of a float32 rectangle to a width x height image,
    in float: the rectangle it goes on with, or None where it returns with a
    warning (x or y beyond the image)."""
    width, height = _f32(width), _f32(height)
    if x < 0:
        w, x = _f32(w + x), 0.0
    if y < 0:
        h, y = _f32(h + y), 0.0
    if _f32(x + w) > width:
        w = _f32(width - x)
    if _f32(y + h) > height:
        h = _f32(height - y)
    if x > width or y > height:
        return None
    return x, y, w, h


def crop_refusal(r, rect):
    """ImageCrop on the record: its clamping in float, then the block it
    allocates, the rows it copies and the size it leaves."""
    if _at_once(r):
        return None
    clamped = crop_clamped(rect.x, rect.y, rect.width, rect.height, r.width, r.height)
    if clamped is None or r.format >= 14:
        return None
    x, y, w, h = clamped
    area, bottom = _f32(w * h), _f32(y + h)
    if not all(_converts(v) for v in (area, y, bottom, w, h)):
        return INVALID_CROP
    bpp = _bytes_per_pixel(r.format)
    allocated, row_bytes = _product(int(area), bpp), _product(int(w), bpp)
    if allocated is None or allocated < 0 or row_bytes is None:
        return INVALID_CROP
    first, end = int(y), int(bottom)
    if end > first:
        if not _converts(x) or row_bytes < 0:
            return INVALID_CROP
        copied = _product(end - first, row_bytes)
        if copied is None or copied > allocated:
            return INVALID_CROP
        if end > r.height or int(x) + int(w) > r.width:
            return INVALID_CROP
        row = _product(end - 1, r.width)
        if row is None or _product(row + int(x), bpp) is None:
            return INVALID_CROP
    if int(w) < 0 or int(h) < 0:
        return INVALID_CROP
    return None


# ---- records inside the native type module's objects -------------------------


class CImage(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("mipmaps", ctypes.c_int), ("format", ctypes.c_int)]


class CTexture(ctypes.Structure):
    _fields_ = [("id", ctypes.c_uint), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("mipmaps", ctypes.c_int), ("format", ctypes.c_int)]


class CGlyph(ctypes.Structure):
    _fields_ = [("value", ctypes.c_int), ("offsetX", ctypes.c_int), ("offsetY", ctypes.c_int),
                ("advanceX", ctypes.c_int), ("image", CImage)]


class CFont(ctypes.Structure):
    _fields_ = [("baseSize", ctypes.c_int), ("glyphCount", ctypes.c_int),
                ("glyphPadding", ctypes.c_int), ("texture", CTexture),
                ("recs", ctypes.c_void_p), ("glyphs", ctypes.POINTER(CGlyph))]


_offsets = {}


def _record_offset(obj, fields, shift):
    """Where the record lies inside `obj`: found by writing markers to
    `fields` and looking for them in the object's memory."""
    t = type(obj)
    if t not in _offsets:
        saved = [getattr(obj, f) for f in fields]
        marker = [0x5EED0001 + i for i in range(len(fields))]
        for f, m in zip(fields, marker):
            setattr(obj, f, m)
        raw = ctypes.string_at(id(obj), t.__basicsize__)
        found = raw.find(b"".join(m.to_bytes(4, "little") for m in marker))
        for f, v in zip(fields, saved):
            setattr(obj, f, v)
        assert found >= 0, f"no record found in {t.__name__}"
        _offsets[t] = found - shift
    return _offsets[t]


def image_record(image):
    return CImage.from_address(
        id(image) + _record_offset(image, ("width", "height", "mipmaps", "format"), 8))


def font_record(font):
    return CFont.from_address(
        id(font) + _record_offset(font, ("baseSize", "glyphCount", "glyphPadding"), 0))


def glyph_record(glyph):
    return CGlyph.from_address(
        id(glyph) + _record_offset(glyph, ("value", "offsetX", "offsetY", "advanceX"), 0))


# ---- the graphics context ----------------------------------------------------

TEXTURE_QUERY, FONT_QUERY = "rlGetTextureIdDefault()", "GetFontDefault()"

# What each function needs of raylib's graphics context (context.cc's Needs).
NEEDS = {
    **dict.fromkeys(("begin_blend_mode", "end_blend_mode", "draw_circle_lines", "draw_ellipse",
                     "draw_ellipse_lines", "draw_poly", "draw_spline_segment_bezier_cubic",
                     "draw_triangle", "rl_draw_render_batch_active", "rl_set_texture",
                     "rl_begin", "rl_vertex2f", "rl_end", "draw_triangle_strip"), "batch"),
    **dict.fromkeys(("load_texture", "rl_disable_framebuffer", "rl_unload_texture",
                     "rl_load_texture"), "gl"),
    "load_font": "font_atlas", "load_image_from_screen": "window", "rl_rotatef": "matrices",
}


class ContextModel:
    """The module's graphics-context rule over the fake's state (fake.GRAPHICS):
    whether a call is let through, and the state queries it records first.
    A mark is (made in a window, the default font then); a font is the
    number of the window that loaded it, 0 for none, and the fake's n-th
    window started at its own instant."""

    def __init__(self, state):
        self.set_state(*state)
        self.own_gl = self.own_rlgl = self.rlgl_closed = None

    def set_state(self, window, texture, font):
        self.window, self.texture, self.font = bool(window), texture, font
        # The fake's loader state follows its graphics state.
        self.glad = bool(window or texture or font)

    def window_font(self, queries):
        queries.append(FONT_QUERY)
        for name in ("own_gl", "own_rlgl", "rlgl_closed"):
            mark = getattr(self, name)
            if mark is not None and not mark[0] and mark[1] != self.font:
                setattr(self, name, None)
        return self.font

    def texture_id(self, queries):
        queries.append(TEXTURE_QUERY)
        return self.texture

    def window_seen(self, font=None):
        """A check that finds a window open makes every mark made outside it,
        or in another window, stale."""
        font = self.font if font is None else font
        self.own_gl = self.own_rlgl = None
        if self.rlgl_closed is not None and (not self.rlgl_closed[0]
                                             or self.rlgl_closed[1] != font):
            self.rlgl_closed = None

    def ready(self, needs, queries):
        if self.window:
            self.window_seen()
        if self.window and (needs != "batch" or self.rlgl_closed is None):
            return True
        if needs == "matrices":
            return self.texture_id(queries) != 0
        font = self.font if self.window else self.window_font(queries)
        initialised = self.window or self.texture_id(queries) != 0
        if self.window:
            gl = True
        elif font:
            gl = self.own_gl is not None
        else:
            gl = self.glad
        if needs == "window":
            return bool(font) and gl
        if needs == "gl":
            return gl
        if needs == "font_atlas":
            return gl or not font
        return (self.rlgl_closed is None and initialised
                and (self.window or not font or self.own_rlgl is not None))

    def check(self, name, values=()):
        """(None or the refusal's (type, message), the queries recorded) of a
        call of `name` with `values` that reaches the module's check."""
        queries = []
        if name == "rlgl_close":
            if not self.ready("batch", queries):
                if self.window or self.texture_id(queries) != 0:
                    return (RuntimeError, RLGL_CLOSED), queries
                if self.ready("gl", queries):
                    return None, queries
                return (RuntimeError, NO_CONTEXT), queries
            self.rlgl_closed = (True, self.font) if self.window else (False, self.font)
            self.own_rlgl = None
            return None, queries
        if name in ("begin_blend_mode", "end_blend_mode"):
            # rlSetBlendMode leaves the mode already current, 0 until rlglInit.
            mode = operator.index(values[0]) if values else 0
            if not self.window and mode == 0 and self.texture_id(queries) == 0:
                return None, queries
        needs = "gl" if name == "rlgl_init" else NEEDS[name]
        if not self.ready(needs, queries):
            if name in ("load_texture", "load_font") and not os.path.exists(values[0]):
                return None, queries
            return (RuntimeError, NO_CONTEXT), queries
        if name == "rlgl_init":
            self.rlgl_closed = None
            if not self.window:
                self.own_rlgl = (False, self.window_font(queries))
            # The fake's rlglInit loads the default texture, as raylib's does.
            self.texture = self.texture or 1
        return None, queries

    def gl_loaded(self, loader):
        """The queries recorded after rl_load_extensions(loader) returned."""
        queries = []
        self.glad = loader != 0
        if not self.window:
            self.own_gl = (False, self.window_font(queries))
        return queries


NO_CONTEXT = "No graphics context: open a window (or call rlgl_init) first"
RLGL_CLOSED = "rlgl is already closed"
