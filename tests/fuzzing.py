"""Seeded, bounded fuzzing of every entry point of an installed _raylib_extra
on the recording fake backend.

`fuzz(rt, rx, peer, backend, seed, calls)` installs the module into a fresh
target (after a few hostile installations that must fail), then runs `calls`
rounds;
each round calls every entry point once, in an order the seed shuffles, with
values drawn from a catalogue of hostile ones: wrong types, boundary and huge
ints, NaN, infinities, -0.0, odd NumPy arrays, buffers, objects whose
protocols raise or lie, images and fonts with hostile records, glyph copies
whose pixels were released, sounds already unloaded. Between calls the peer module (tests/peer_binding)
extends the names install defined, as another module of the binding layer
may: every call then goes through the function now under its name or
through a reference saved before one of those extensions.

The values, and the models that predict what the binding layer and the fake
make of them, are in hostile.py. The oracle judges each call by what a user
sees: the exception type (one the README or the binding layer names, or the
hostile object's own where Python errors pass through), its message where it
is fixed, and the exact text the fake backend recorded. Where a call must be
refused, the backend must have received nothing. What the README leaves to
the caller (a glyph count raised past the arrays, image metadata enlarged
beyond a block raylib allocated, corrupt files) is never generated. The
fake's graphics context changes between rounds (a window, none, a closed
window, an own context), and the oracle predicts which calls the module
refuses for want of one (hostile.ContextModel); the calls it lets through
are judged by their arguments.

Before each call its description is written to `last_call` (a file), so that
a crash of the process still names the call that caused it.
"""

import array
import collections
import ctypes
import json
import math
import operator
import os
import random
import re
import subprocess
import tempfile
import types
from dataclasses import asdict, dataclass, field

import numpy as np

import dlpack
import harness
import peer as peer_module
from api_names import ALWAYS, DIRECT, DIRECT_NAMES, LATE
from fake import GRAPHICS, Fake, build
from hostile import (
    NEEDS, CGlyph, ContextModel, CImage, DLPackArray, Hostile, Index, IndexRaises, IntLies,
    REJECT, Real,
    RealRaises, TupleSub, object_size, sequence_check, sequence_item, as_float32,
    as_int, as_str, color_refusal, crop_refusal, described_bytes, export_refusal, f9,
    flip_refusal, font_record, format_refusal, glyph_record, hostile_sequence, image_record,
    pixel_data_size, pixel_size_fits, sequence_items, tricky_image_type, within_limits)

# What the module and the binding layer raise (README, the module's messages,
# the binding layer's TypeError for arguments and RuntimeError for casts).
# Other types are accepted only where the oracle predicts them: a Python
# error that passes through (a sequence's own OverflowError or Hostile),
# AttributeError from a read-only property.
DOCUMENTED = (TypeError, ValueError, RuntimeError, IndexError)

# An image record as an in-place operation finds it.
Record = collections.namedtuple("Record", "data width height format mipmaps")

PYTHON_BACKED = "Cannot mutate ownership of a Python-backed image"
GLYPH_LENT = "Cannot replace the pixels of a font's glyph image"
GLYPH_RELEASED = "Glyph image pixels have been released"
VIEWED = "Cannot replace the pixels of an image while views of them are alive"
RELEASE_VIEWED = "Cannot release glyph images while views of their pixels are alive"
INVALID_IMAGE = "Invalid image dimensions or pixel format"
INVALID_SIZE = "Invalid Raylib image dimensions or format"
EXCEEDS = "Image metadata exceeds its retained pixel buffer"
INVALID_TEXTURE = "Invalid texture byte buffer"
NOT_HOST = "Texture byte buffer is not in host memory"
STRIP_BOUNDS = "Invalid triangle strip bounds"
STRIP_NOT_HOST = "Triangle strip points are not in host memory"
STRIP_POINT = " at triangle strip point {}"
UNLOADED = "Sound has already been unloaded"
CHANGE = "Raylib backend cannot change in a running renderer"
VECTOR2_LENGTH = "Vector2 requires two coordinates"
COLOR_LENGTH = "Color requires four channels"
IN_PROGRESS = "Raylib backend installation already in progress"

# The names install defines that a later extension can reach, and how many
# times each is extended at most (every extension adds an overload).
EXTENSIBLE = DIRECT_NAMES + LATE + ALWAYS + ("Vector2.__init__", "Color.__init__")
MAX_EXTENSIONS = 3
# The functions whose one parameter takes any object: their own overload
# comes first and refuses a Token as it refuses any object of the wrong class.
TAKES_ANY = {"image_flip_vertical": "Image", "_image_data": "Image", "_font_glyphs": "Font",
             "_font_recs": "Font"}
# The values refused before they reach raylib (README).
NUL = "embedded null character in path"
NO_PIXELS = "Image has no pixel data"
NO_GLYPHS = "Font has no glyph array"
AUDIO_TWICE = "Audio device is already initialized"

# The backend function that each function needing a graphics context calls.
ACTIONS = {**dict(DIRECT), "rl_load_texture": "rlLoadTexture",
           "draw_triangle_strip": "DrawTriangleStrip"}

I32 = (-2**31, 2**31 - 1)
U32 = (0, 2**32 - 1)
U64 = (0, 2**64 - 1)
U8 = (0, 255)


# ---- the oracle --------------------------------------------------------------


@dataclass
class Expect:
    """What a call must do. `outcome`: "ok" (must return), "raise" (must raise
    one of `errors`) or "either" (may raise one of `errors`). A raise must be
    `quiet` (nothing recorded) unless `log_on_raise` gives what was recorded;
    `log` is the exact record of a call that returns; `forbid` names backend
    functions that must never be reached; `check` judges a result."""
    outcome: str = "either"
    errors: tuple = DOCUMENTED
    message: str = None
    quiet: bool = True
    log_on_raise: list = None
    log: list = None
    forbid: tuple = ()
    check: object = None


def ok(log=None, check=None, forbid=()):
    return Expect("ok", log=log, check=check, forbid=forbid)


def wrong_type(expected, value, where=""):
    """The message of an object of the wrong class where a record goes."""
    return f"Expected {expected}{where}, got {type(value).__name__}"


def not_a_point(item, points, where):
    """The message of a strip's item that is no point: a tuple or list of
    another length, or a row of a read-only two-dimensional array, is named
    as such; anything else by its class."""
    if isinstance(item, (tuple, list)):
        try:
            size = len(item)
        except Exception:
            size = 2
        if size != 2:
            kind = "tuple" if isinstance(item, tuple) else "list"
            items = "item" if size == 1 else "items"
            return f"Expected Vector2{where}, got a {kind} of {size} {items}"
    try:
        view = memoryview(points)
    except TypeError:
        view = None
    if view is not None and view.readonly and view.ndim == 2:
        return (f"Expected Vector2{where}, got a row of a read-only array "
                "(an array of points must be writable)")
    return wrong_type("Vector2", item, where)


def refused(error, message=None, log=None):
    errors = error if isinstance(error, tuple) else (error,)
    return Expect("raise", errors, message, quiet=log is None, log_on_raise=log)


@dataclass
class Report:
    """What a run did: calls per entry point, exceptions seen, and every
    violation of the oracle ("call N entry(args): what went wrong")."""
    seed: int
    calls: int = 0
    per_entry: dict = field(default_factory=dict)
    raised: dict = field(default_factory=dict)
    violations: list = field(default_factory=list)

    def summary(self, shown=20):
        lines = [f"seed {self.seed}: {self.calls} calls over {len(self.per_entry)} entry points, "
                 f"{len(self.violations)} violations"]
        lines += ["  " + v for v in self.violations[:shown]]
        if len(self.violations) > shown:
            lines.append(f"  ... and {len(self.violations) - shown} more")
        return "\n".join(lines)


def short(value, limit=70):
    if isinstance(value, np.ndarray):
        text = (f"ndarray({value.dtype}, shape={value.shape}, strides={value.strides}"
                f"{', read-only' if not value.flags.writeable else ''})")
    elif isinstance(value, Described):
        text = value.text
    elif isinstance(value, memoryview):
        text = f"memoryview({value.format!r}, shape={value.shape}, readonly={value.readonly})"
    else:
        try:
            text = repr(value)
        except Exception:
            text = f"<{type(value).__name__}>"
    return text if len(text) <= limit else text[:limit - 3] + "..."


class Described:
    """A label for a value in a call's description."""

    def __init__(self, text):
        self.text = text


# ---- the fuzzer --------------------------------------------------------------


class Img:
    """An image in the pool: the object passed, and what the fuzzer knows of it."""

    def __init__(self, obj, kind, block=0, buffer_len=None, readonly=False, copy=None,
                 font=None, own=False):
        self.obj, self.kind, self.block = obj, kind, block
        self.buffer_len, self.readonly = buffer_len, readonly
        # `own`: a glyph copy's image is the record inside the copy (a type
        # module whose GlyphInfo.image is a reference), not a record of its own.
        self.copy, self.font, self.own = copy, font, own

    def record(self):
        if self.own:
            return glyph_record(self.copy).image
        if self.kind == "foreign":
            return None
        return image_record(self.obj)

    def address(self):
        """The address of the Image record, which in-place operations receive."""
        if self.own:
            return ctypes.addressof(glyph_record(self.copy)) + CGlyph.image.offset
        return ctypes.addressof(image_record(self.obj))

    def describe(self):
        r = self.record()
        if r is None:
            return f"<{self.kind} {short(self.obj, 40)}>"
        kind = self.kind + (f" {self.obj.action}" if self.kind == "tricky" else "")
        return (f"Image[{kind} data={r.data or 0:#x} {r.width}x{r.height} "
                f"mip={r.mipmaps} fmt={r.format}"
                f"{f' buffer={self.buffer_len}' if self.buffer_len is not None else ''}]")


class Fnt:
    def __init__(self, obj, kind, arrays):
        self.obj, self.kind, self.arrays = obj, kind, arrays
        self.released = False

    def record(self):
        return font_record(self.obj)

    def describe(self):
        r = self.record()
        return (f"Font[{self.kind} count={r.glyphCount} arrays={self.arrays} "
                f"glyphs={ctypes.cast(r.glyphs, ctypes.c_void_p).value or 0:#x}]")


class Fuzzer:
    def __init__(self, rt, rx, peer, backend, seed, last_call=None):
        self.rt, self.rx, self.peer, self.backend, self.seed = rt, rx, peer, backend, seed
        self.fake = Fake(backend)
        # Between calls only the log is emptied: the fake's audio device stays.
        self.clear_log = self.fake.lib.fake_clear_log
        self.clear_log.argtypes, self.clear_log.restype = [], None
        self.rng = random.Random(seed)
        # Which reference each call goes through, drawn apart from the values.
        self.routes = random.Random(seed + 1)
        self.saved = {}           # name -> the function install defined, once extended
        self.extensions = {}      # name -> how many times the peer extended it
        self.report = Report(seed)
        self.last_call = open(last_call, "w") if last_call else None
        self.rl = types.ModuleType("rl")
        self.images, self.fonts, self.sounds = [], [], []
        self.views = []           # (memoryview, address) kept alive
        self.copies = []          # (GlyphInfo copy, address, Fnt, record) kept alive
        self.kept = []            # images kept for the run: they hold views
        self.viewed = {}          # address -> views alive (the module's record, modelled)
        # A copy's image record -> [address, glyph entry, released] (likewise).
        self.loans = {}
        # Whether the type module's GlyphInfo.image gives the copy's own
        # record: then a second read finds the object the first made.
        probe = rt.GlyphInfo()
        image = probe.image
        self.by_reference = probe.image is image
        del probe, image
        self.audio_open = False
        self.context = ContextModel(GRAPHICS["window"])
        self.loans_diverged = False
        self.ImageSub = type("ImageSub", (rt.Image,), {})
        self.FontSub = type("FontSub", (rt.Font,), {})
        self.Vector2Sub = type("Vector2Sub", (rt.Vector2,), {})
        self.TrickyImage = tricky_image_type(rt, self.rl)
        self.on_loan = ctypes.CDLL(rx.__file__).raylib_extra_blocks_on_loan
        self.on_loan.restype = ctypes.c_size_t

    # -- running calls --

    def scope_of(self, name):
        """The object that holds `name` and the attribute it is there."""
        if name.endswith(".__init__"):
            return getattr(self.rt, name.split(".")[0]), "__init__"
        return self.rl, name

    def function(self, name):
        """What a call of `name` goes through: the function now under the
        name or, once a later extension emptied it, the one install defined."""
        scope, attribute = self.scope_of(name)
        if name in self.saved and self.routes.randrange(2):
            return self.saved[name]
        return getattr(scope, attribute)

    def note(self, entry, args):
        text = f"{entry}({', '.join(short(a) for a in args)})"
        if self.last_call:
            self.last_call.seek(0)
            self.last_call.write(f"seed {self.seed}, call {self.report.calls}: {text}\n")
            self.last_call.truncate()
            self.last_call.flush()
        return text

    def call(self, entry, function, args, expect, shown=None):
        """Calls `function(*args)`, judges it by `expect`; returns the result
        (None when it raised)."""
        text = self.note(entry, shown if shown is not None else args)
        self.report.calls += 1
        self.report.per_entry[entry] = self.report.per_entry.get(entry, 0) + 1
        self.clear_log()
        result, error = None, None
        try:
            result = function(*args)
        except (KeyboardInterrupt, SystemExit):
            raise
        except BaseException as e:
            error = e
        log = self.fake.lib.fake_log().decode("utf-8", "surrogateescape")
        lines = log.split("\n") if log else []
        problem = self.judge(expect, result, error, lines, log)
        if error is not None:
            key = f"{entry}: {type(error).__name__}"
            if not isinstance(error, TypeError):
                key += f": {str(error)[:60]}"
            self.report.raised[key] = self.report.raised.get(key, 0) + 1
        if problem:
            self.report.violations.append(f"call {self.report.calls} {text}: {problem}")
        error = None
        return result

    @staticmethod
    def judge(expect, result, error, lines, log):
        for name in expect.forbid:
            if any(line.startswith(name + "(") for line in lines):
                return f"the backend received {name}: {lines}"
        if error is not None:
            if not isinstance(error, DOCUMENTED + expect.errors):
                return f"raised {type(error).__name__}: {error}"
            if expect.outcome == "ok":
                return f"raised {type(error).__name__}: {error}; it must return"
            if not isinstance(error, expect.errors):
                return (f"raised {type(error).__name__}: {error}; expected "
                        f"{'/'.join(e.__name__ for e in expect.errors)}")
            # The message belongs to the first type; a Python error that a
            # conversion left pending passes through with its own.
            if (expect.message is not None and isinstance(error, expect.errors[0])
                    and str(error) != expect.message):
                return f"raised {type(error).__name__}({str(error)!r}); expected {expect.message!r}"
            if expect.log_on_raise is not None:
                if lines != expect.log_on_raise:
                    return f"raised, and the backend received {lines}; expected {expect.log_on_raise}"
            elif expect.quiet and lines:
                return f"raised {type(error).__name__}, but the backend received {lines}"
            return None
        if expect.outcome == "raise":
            return (f"returned {short(result)}; it must raise "
                    f"{'/'.join(e.__name__ for e in expect.errors)}"
                    f"{f' {expect.message!r}' if expect.message else ''} (backend received {lines})")
        if expect.log is not None and log != "\n".join(expect.log):
            return f"the backend received {lines}; expected {expect.log}"
        if expect.check is not None:
            try:
                return expect.check(result, lines)
            except Exception as error:
                return f"returned {short(result)}, which fails its check: {error!r}"
        return None

    # -- values --

    def int_value(self, rng, bounds=I32):
        kind = rng.randrange(10)
        if kind < 2:
            return rng.randint(-2, 10)        # inside the small images and fonts, or near
        if kind < 4:
            return rng.randint(-5, 300)
        if kind < 7:
            return rng.choice([0, 1, -1, 2**31 - 1, -2**31, 2**31, -2**31 - 1, 2**32 - 1, 2**32,
                               2**63, -2**63, 2**64, 2**64 - 1, 2**100, True, False])
        if kind == 7:
            return rng.choice([Index(rng.randint(-3, 3)), Index(2**40), Index(1.5), Index("3"),
                               IndexRaises(), IntLies(5), np.int32(9), np.int64(2**40),
                               np.uint8(200), np.bool_(True)])
        return rng.choice([1.0, 0.5, math.nan, math.inf, -0.0, "1", b"1", None, [], (),
                           object(), 1j, np.float64(2.0), Real(1.0)])

    def float_value(self, rng):
        kind = rng.randrange(10)
        if kind < 4:
            return rng.uniform(-1000, 1000)
        if kind < 8:
            return rng.choice([0.0, -0.0, 1.5, math.nan, -math.nan, math.inf, -math.inf, 1e39,
                               -1e39, 1e-46, 3.4028235e38, 3.4028236e38, 2**64, 2**1024, 7, True,
                               -2**31 - 1, np.float32(1.5), np.float64(-2.25), np.int64(3)])
        return rng.choice([Index(3), Index(2**1100), IndexRaises(), Real(2.5), Real(-0.0),
                           Real("x"), Real(3), RealRaises(), IntLies(4), "1.5", None, b"1",
                           [1.0], 1j])

    def str_value(self, rng):
        return rng.choice(["", "a", "fonts/x.ttf", "x" * 300, "\0", "a\0b", "sound\0.wav",
                           "\ud800", "é漢😀", "line\nbreak", "%s%n", TupleSub(), None, b"abc",
                           5, bytearray(b"a")])

    def vector_value(self, rng):
        kind = rng.randrange(6)
        if kind == 0:
            return self.rt.Vector2(rng.uniform(-10, 10), rng.choice([0.0, math.nan, -0.0, 1e39]))
        if kind == 1:
            v = self.Vector2Sub()
            v.x, v.y = 1.25, -2.5
            return v
        if kind == 5:
            return rng.choice([None, 5, "ab", b"ab", range(2), np.array([1.0, 2.0]),
                               self.rt.Color(1, 2, 3, 4), {0: 1, 1: 2}, iter((1, 2))])
        n = rng.choice([2, 2, 2, 2, 0, 1, 3])
        return hostile_sequence(rng, [self.float_value(rng) for _ in range(n)])

    def color_value(self, rng):
        kind = rng.randrange(5)
        if kind == 0:
            return self.rt.Color(*(rng.randint(0, 255) for _ in range(4)))
        if kind == 4:
            return rng.choice([None, 5, "abcd", bytes([1, 2, 3, 4]), range(4),
                               self.rt.Vector2(1, 2), np.array([1, 2, 3, 4], np.uint8)])
        n = rng.choice([4, 4, 4, 4, 3, 5, 0])
        items = [rng.choice([rng.randint(0, 255), rng.randint(0, 255), 256, -1, 255.0, True,
                             Index(7), IndexRaises(), np.uint8(9), 2**64])
                 for _ in range(n)]
        return hostile_sequence(rng, items)

    def rect_value(self, rng):
        if rng.randrange(8) == 0:
            return rng.choice([None, (0, 0, 1, 1), [0, 0, 1, 1], 5, self.rt.Vector2()])
        return self.rt.Rectangle(*(self.rect_field(rng) for _ in range(4)))

    def rect_field(self, rng):
        # Fractions make ImageCrop's rows and block disagree; just below 0
        # a width still makes a block of 0 pixels, or of -1.
        return rng.choice([0.0, 1.0, 2.0, 3.0, 0.5, -1.0, -3.0, -0.0, 100.0, -100.0,
                           math.nan, math.inf, -math.inf, 1e30, -1e30, -0.5, 3.5, -0.4, -0.6,
                           float(rng.randint(-8, 8)), rng.uniform(-10, 10)])

    def texture_value(self, rng):
        if rng.randrange(6) == 0:
            return rng.choice([None, 5, (1, 2, 3, 4, 5), self.rt.Image()])
        return self.rt.Texture(rng.choice([0, 1, 2**32 - 1]), rng.randint(-2**31, 2**31 - 1),
                               rng.randint(-5, 5), rng.randint(-1, 3), rng.randint(-1, 30))

    def shader_value(self, rng):
        if rng.randrange(6) == 0:
            return rng.choice([None, 0, self.rt.Texture()])
        s = self.rt.Shader()
        s.id = rng.choice([0, 1, 2**32 - 1])
        return s

    # -- pools --

    def keep(self, pool, item, cap):
        if len(pool) < cap:
            pool.append(item)
        else:
            pool[self.rng.randrange(cap)] = item

    def new_image(self, rng):
        kind = rng.randrange(10)
        if kind <= 2:
            return self.screen_image(rng, shrink=kind == 2)
        if kind == 9:
            return self.tricky_image(rng)
        if kind == 3:
            image = rng.choice([self.rt.Image, self.ImageSub])()
            image.width, image.height = rng.choice([(4, 2), (0, 0), (-1, 5), (2**31 - 1, 2)])
            image.format, image.mipmaps = rng.choice([7, 0, 25, -3]), rng.choice([1, 0, -1])
            return Img(image, "empty")
        if kind <= 5:
            return self.backed_image(rng)
        if kind == 6:
            glyph = self.glyph_image(rng)
            if glyph is not None:
                return glyph
            return self.screen_image(rng, shrink=False)
        if kind == 7:
            # A backend-owned image marked as Python-backed by a `_buffer` that is no capsule.
            img = self.screen_image(rng, shrink=False)
            img.obj._buffer = rng.choice([None, 5, "capsule", b""])
            img.kind = "marked"
            return img
        return Img(rng.choice([5, "image", types.SimpleNamespace(_buffer=1), self.rt.Font(),
                               self.rt.Texture(), [1, 2]]), "foreign")

    def screen_image(self, rng, shrink):
        w, h = rng.randint(1, 9), rng.randint(1, 9)
        fmt = rng.randint(1, 24)
        mipmaps = rng.choice([1, 1, 1, 2, 3])
        size = pixel_data_size(w, h, fmt)
        block = size * (2 if mipmaps > 1 else 1) + rng.choice([0, 0, 3])
        self.fake.set_image(w, h, mipmaps, fmt, block)
        image = self.in_a_window(self.rl.load_image_from_screen)
        self.fake.set_image(4, 2, 1, 7, 32)
        img = Img(image, "screen", block=block)
        if shrink:
            self.shrink(rng, img)
        return img

    def tricky_image(self, rng):
        """A screen image's record moved into a TrickyImage, which alone owns the block."""
        screen = self.screen_image(rng, shrink=False)
        tricky = self.TrickyImage()
        ctypes.memmove(ctypes.addressof(image_record(tricky)),
                       ctypes.addressof(screen.record()), ctypes.sizeof(CImage))
        ctypes.memset(ctypes.addressof(screen.record()), 0, ctypes.sizeof(CImage))
        return Img(tricky, "tricky", block=screen.block)

    def shrink(self, rng, img):
        """Changes an image's metadata without describing more bytes than its block."""
        r = img.record()
        for _ in range(rng.randint(1, 2)):
            what = rng.randrange(4)
            if what == 0:
                r.width = rng.choice([0, -1, -2**31, max(r.width - 1, 1)])
            elif what == 1:
                r.height = rng.choice([0, -1, -2**31, max(r.height - 1, 1)])
            elif what == 2:
                fmt = rng.choice([0, 25, -1, 2**31 - 1, -2**31, rng.randint(1, 24)])
                if not 1 <= fmt <= 24 or pixel_data_size(r.width, r.height, fmt) <= img.block:
                    r.format = fmt
            else:
                r.mipmaps = rng.choice([0, -1, 1])

    def backed_image(self, rng):
        n = rng.choice([0, 1, 8, 32, 64, 100])
        kind = rng.randrange(9)
        lease = None
        if kind == 8:
            # Over a pixel view of a backend-owned image: the retained buffer
            # holds the view, so that block stays on view for good.
            source = self.screen_image(rng, shrink=False)
            try:
                buffer = source.obj.data
            except (ValueError, RuntimeError):
                # Where released glyph pixels were, or a size raylib rounds to 0.
                buffer = None
            if buffer is None:
                buffer = bytes(n)
            else:
                lease = np.frombuffer(buffer, np.uint8).ctypes.data
        elif kind == 0:
            buffer = bytes(n)
        elif kind == 1:
            buffer = bytearray(n)
        elif kind == 2:
            buffer = memoryview(bytearray(n))
        elif kind == 3:
            buffer = np.zeros(n, np.uint8)
        elif kind == 4:
            buffer = np.zeros(max(n // 4, 1), np.float32)
        elif kind == 5:
            buffer = np.zeros(n, np.uint8)
            buffer.flags.writeable = False
        elif kind == 6:
            buffer = rng.choice([array.array("B", bytes(n)), np.zeros((n // 4 + 1, 4), np.uint8),
                                 (ctypes.c_uint8 * n)(), (ctypes.c_float * 2 * (n // 8 + 1))()])
        else:
            buffer = np.zeros((n + 1) * 2, np.uint8)[::2]   # strided: no simple buffer
        w, h = rng.choice([(4, 2), (1, 1), (8, 8), (100, 100), (0, 3), (-1, 2), (2**16, 2**16),
                           (16383, 8192)])
        fmt = rng.choice([1, 7, 7, 10, 14, 0, 25])
        mipmaps = rng.choice([1, 1, 4, 0])
        try:
            image = self.rt.Image.from_buffer(buffer, w, h, fmt, mipmaps)
        except (BufferError, TypeError, ValueError):
            return Img(self.rt.Image(), "empty")
        view = memoryview(buffer)
        readonly = view.readonly
        img = Img(image, "backed", buffer_len=view.nbytes, readonly=readonly)
        if lease is not None:
            self.kept.append(image)
            self.viewed[lease] = self.viewed.get(lease, 0) + 1
        if rng.randrange(3) == 0:
            # Enlarged after the fact: the retained buffer no longer covers it.
            image.width = rng.choice([image.width * 2, 2**14, 2**31 - 1])
        return img

    def glyph_image(self, rng):
        font = self.font_with_glyphs(rng)
        if font is None:
            return None
        r = font.record()
        if r.glyphCount <= 0:
            return None
        k = rng.randrange(r.glyphCount)
        copy = font.obj.glyphs[k]
        self.lend(copy, font)
        if rng.randrange(3) == 0:
            # Another record that points at the copy's block, as
            # `holder.image = copy.image` makes; it holds the copy.
            alias = self.rt.Image()
            ctypes.memmove(ctypes.addressof(image_record(alias)),
                           ctypes.addressof(glyph_record(copy).image), ctypes.sizeof(CImage))
            return Img(alias, "alias", copy=copy, font=font)
        return Img(copy.image, "glyph", copy=copy, font=font, own=self.by_reference)

    def lend(self, copy, font):
        """A glyph copy the module lends pixels to: kept alive, its loan modelled."""
        address = glyph_record(copy).image.data
        image = ctypes.addressof(glyph_record(copy)) + CGlyph.image.offset
        self.copies.append((copy, address, font, image))
        if address:
            # The fake's glyph k has the value 32 + k.
            entry = ctypes.addressof(font.record().glyphs.contents) + (
                copy.value - 32) * ctypes.sizeof(CGlyph)
            self.loans[image] = [address, entry, False]

    def image_value(self, rng):
        if not self.images or rng.randrange(4) == 0:
            self.keep(self.images, self.new_image(rng), 40)
        img = rng.choice(self.images)
        if img.kind == "screen" and rng.randrange(10) == 0:
            self.shrink(rng, img)
        elif img.kind == "tricky" and rng.randrange(2) == 0:
            img.obj.action = rng.choice(["raise", "shrink", "flip"])
        return img

    def font_value(self, rng):
        if not self.fonts or rng.randrange(5) == 0:
            self.keep(self.fonts, self.new_font(rng), 12)
        return rng.choice(self.fonts)

    def font_with_glyphs(self, rng):
        candidates = [f for f in self.fonts if f.arrays and not f.released]
        if not candidates:
            self.keep(self.fonts, self.loaded_font(rng, arrays=True, images=True), 12)
            candidates = [f for f in self.fonts if f.arrays and not f.released]
        return rng.choice(candidates) if candidates else None

    def new_font(self, rng):
        kind = rng.randrange(4)
        if kind <= 1:
            return self.loaded_font(rng, arrays=True, images=rng.randrange(4) > 0)
        if kind == 2:
            return self.loaded_font(rng, arrays=False, images=False)
        font = rng.choice([self.rt.Font, self.FontSub])()
        font.glyphCount = rng.choice([0, 3, -1, 2**31 - 1, -2**31])
        return Fnt(font, "empty", arrays=False)

    def loaded_font(self, rng, arrays, images):
        count = rng.choice([0, 1, 3, 5])
        self.fake.set_font(count, allocate_arrays=arrays, with_images=images)
        font = self.in_a_window(self.rl.load_font, "font.ttf")
        self.fake.set_font(3)
        fnt = Fnt(font, "loaded", arrays=arrays)
        r = fnt.record()
        if arrays and rng.randrange(4) == 0:
            r.glyphCount = rng.choice([0, -1, -2**31, max(count - 1, 0)])  # never past the arrays
        elif not arrays and rng.randrange(2) == 0:
            r.glyphCount = rng.choice([2**31 - 1, -5, 95])
        return fnt

    def sound_value(self, rng):
        if not self.sounds or rng.randrange(4) == 0:
            sound = self.rl.load_sound("sound.wav")
            self.keep(self.sounds, [sound, False], 16)
        return rng.choice(self.sounds)

    def drop_some(self, rng):
        """Lets go of some views and, now and then, of every copy of one font."""
        while self.views and rng.randrange(3) == 0:
            view, address = self.views.pop(rng.randrange(len(self.views)))
            del view
            self.forget_view(address)
        if self.copies and rng.randrange(20) == 0:
            font = rng.choice(self.copies)[2]
            self.forget_copies(font)

    def forget_view(self, address):
        self.viewed[address] -= 1
        if not self.viewed[address]:
            del self.viewed[address]

    def forget_copies(self, font):
        """Drops every copy of `font`'s glyphs, and what holds them: their loans end."""
        addresses = [c[1] for c in self.copies if c[2] is font and c[1]]
        records = [c[3] for c in self.copies if c[2] is font and c[1]]
        self.copies = [c for c in self.copies if c[2] is not font]
        self.images = [i for i in self.images
                       if not (i.kind in ("glyph", "alias") and i.font is font)]
        # A view of a glyph's pixels holds the copy's image, and so the copy.
        viewed = [v[1] for v in self.views if v[1] in addresses]
        self.views = [v for v in self.views if v[1] not in addresses]
        for address in viewed:
            self.forget_view(address)
        for record in records:
            del self.loans[record]

    # -- the model of the module's loans --

    def loan_of(self, img):
        """A glyph copy's own image, while it still points at the block the
        copy was made with, has its own font's verdict. Any other image on a
        block a live copy lends is lent; where the type module gives glyph
        images by value, one on a block only released copies lend is released."""
        r = img.record()
        if r is None or not r.data:
            return None
        if img.own:
            loan = self.loans.get(img.address())
            if loan and loan[0] == r.data:
                return "released" if loan[2] else "lent"
        return self.block_verdict(r.data)

    def released_blocks(self):
        """Whether any block is refused for released copies alone."""
        return not self.by_reference and any(
            self.block_verdict(loan[0]) == "released" for loan in self.loans.values())

    def block_verdict(self, data):
        verdicts = {loan[2] for loan in self.loans.values() if loan[0] == data}
        if False in verdicts:
            return "lent"
        return "released" if verdicts and not self.by_reference else None

    # -- entry points --

    def entries(self):
        table = {name: (lambda rng, n=name, b=backend: self.direct(rng, n, b))
                 for name, backend in DIRECT}
        table.update({
            "init_audio_device": self.init_audio_device,
            "close_audio_device": self.close_audio_device,
            "is_audio_device_ready": self.is_audio_device_ready,
            "load_sound": self.load_sound,
            "unload_sound": self.unload_sound,
            "play_sound": lambda rng: self.sound_call(rng, "play_sound", "PlaySound"),
            "stop_sound": lambda rng: self.sound_call(rng, "stop_sound", "StopSound"),
            "set_sound_volume": lambda rng: self.sound_call(rng, "set_sound_volume",
                                                            "SetSoundVolume"),
            "image_format": lambda rng: self.in_place(rng, "image_format"),
            "image_flip_vertical": lambda rng: self.in_place(rng, "image_flip_vertical"),
            "image_crop": lambda rng: self.in_place(rng, "image_crop"),
            "_image_data": lambda rng: self.image_data(rng, property_=False),
            "Image.data": lambda rng: self.image_data(rng, property_=True),
            "_font_glyphs": lambda rng: self.font_view(rng, "glyphs", property_=False),
            "_font_recs": lambda rng: self.font_view(rng, "recs", property_=False),
            "Font.glyphs": lambda rng: self.font_view(rng, "glyphs", property_=True),
            "Font.recs": lambda rng: self.font_view(rng, "recs", property_=True),
            "GlyphView[]": lambda rng: self.view_index(rng, "glyphs"),
            "RectangleView[]": lambda rng: self.view_index(rng, "recs"),
            "release_font_glyph_images": self.release_font_glyph_images,
            "rl_load_extensions": self.rl_load_extensions,
            "rl_load_texture": self.rl_load_texture,
            "draw_triangle_strip": self.draw_triangle_strip,
            "install": self.install_again,
            "Vector2(seq)": lambda rng: self.constructor(rng, "Vector2"),
            "Color(seq)": lambda rng: self.constructor(rng, "Color"),
            "read-only attributes": self.read_only,
            "graphics context": self.graphics_context,
            "later extension": self.later_extension,
        })
        assert set(LATE) <= set(table)
        return table

    def run(self, rounds):
        self.hostile_installs()
        self.install()
        if not all(hasattr(self.rl, name) for name in DIRECT_NAMES + LATE + ALWAYS):
            self.report.violations.append("the installation did not complete: nothing to fuzz")
            return self.report
        # The run starts as a process does, before any window.
        self.fake.set_graphics("none")
        self.context.set_state(*GRAPHICS["none"])
        table = self.entries()
        names = sorted(table)
        for _ in range(rounds):
            self.rng.shuffle(names)
            for name in names:
                table[name](random.Random(self.rng.getrandbits(64)))
            self.drop_some(self.rng)
            self.check_loans()
        return self.report

    def check_loans(self):
        """The module's record of blocks on loan follows the views and copies alive."""
        # Views and glyph copies are recorded apart, even for one block.
        expected = len(self.viewed) + len(self.loans)
        actual = self.on_loan()
        if actual != expected and not self.loans_diverged:
            self.loans_diverged = True
            self.report.violations.append(
                f"after call {self.report.calls}: the module records {actual} blocks on loan; "
                f"{expected} are lent (views {sorted(self.viewed)}, glyph copies {self.loans})")

    # -- installation --

    def hostile_installs(self):
        rx = self.rx
        target = types.ModuleType("hostile")
        subclass = type("ModuleSub", (types.ModuleType,), {})("sub")
        cases = [
            ((None, self.backend), TypeError, None), ((target, None), TypeError, None),
            (("rl", self.backend), TypeError, None), ((subclass, self.backend), TypeError, None),
            ((target, self.backend.encode()), TypeError, None),
            ((target, "\ud800"), TypeError, None),
            ((target, "/nonexistent/libraylib.so"), RuntimeError, None),
            # Cut short at the NUL, this path would open the backend.
            ((target, self.backend + "\0/nonexistent"), ValueError, NUL),
            # An empty path names no library (the loader would give the main program).
            ((target, ""), RuntimeError,
             ": cannot open shared object file: No such file or directory"),
            ((target, build(omit=("ColorLerp",))), RuntimeError,
             "Missing active Raylib API: ColorLerp"),
        ]
        for args, error, message in cases:
            self.call("install", rx.install, args, refused(error, message))
        # That copy of the fake has a window open, which the module's
        # refusals would name: it has none.
        Fake(build(omit=("ColorLerp",))).set_graphics("none")

    def install(self):
        """The installation the run uses. Its probes of the target run the
        target's __getattr__, which tries a second installation meanwhile."""
        nested = []
        self.saved_inits = {"Vector2": self.rt.Vector2.__init__, "Color": self.rt.Color.__init__}

        def probe(name):
            # Dunder lookups are Python's own (the module's repr), not install's.
            if not nested and not name.startswith("__"):
                nested.append(None)
                try:
                    self.rx.install(types.ModuleType("nested"), self.backend)
                except Exception as error:
                    nested[0] = error
            raise AttributeError(name)
        self.rl.__getattr__ = probe
        self.call("install", self.rx.install, (self.rl, self.backend), ok())
        del self.rl.__getattr__
        error = nested[0] if nested else None
        if not (isinstance(error, RuntimeError) and str(error) == IN_PROGRESS):
            self.report.violations.append(
                f"an install from within an installation's probe gave {error!r}; expected "
                f"RuntimeError({IN_PROGRESS!r})")

    def install_again(self, rng):
        target = rng.choice([self.rl, types.ModuleType("other"), None, "rl",
                             type("ModuleSub", (types.ModuleType,), {})("sub")])
        path = rng.choice([self.backend, self.backend, self.backend + "x", "", "\0",
                           self.backend + "\0", self.backend.encode(), None, "\ud800"])
        if not isinstance(target, types.ModuleType) or type(target) is not types.ModuleType \
                or as_str(path) is REJECT:
            expect = refused(TypeError)
        elif path == self.backend:
            before = dict(vars(target))
            expect = ok(log=[], check=lambda result, lines: None if (
                result is None and dict(vars(target)) == before) else "the target changed")
        elif "\0" in path:
            expect = refused(ValueError, NUL)
        else:
            expect = refused(RuntimeError, CHANGE)
        self.call("install", self.rx.install, (target, path), expect)

    # -- direct bindings --

    SIGNATURES = {
        "begin_blend_mode": ("i", "v"), "end_blend_mode": ("", "v"),
        "color_alpha": ("Cf", "C"), "color_lerp": ("CCf", "C"), "color_to_int": ("C", "i"),
        "draw_circle_lines": ("iifC", "v"), "draw_ellipse": ("iiffC", "v"),
        "draw_ellipse_lines": ("iiffC", "v"), "draw_poly": ("ViffC", "v"),
        "draw_spline_segment_bezier_cubic": ("VVVVfC", "v"), "draw_triangle": ("VVVC", "v"),
        "export_image": ("Is", "b"), "get_glyph_index": ("Fi", "i"),
        "get_image_color": ("Iii", "C"), "get_render_height": ("", "i"),
        "get_render_width": ("", "i"), "get_screen_height": ("", "i"),
        "get_screen_width": ("", "i"), "is_key_pressed_repeat": ("i", "b"),
        "is_shader_valid": ("S", "b"), "is_texture_valid": ("T", "b"),
        "is_image_valid": ("I", "b"), "load_font": ("s", "F"), "load_image_from_screen": ("", "I"),
        "load_texture": ("s", "T"), "rl_disable_framebuffer": ("", "v"),
        "rl_draw_render_batch_active": ("", "v"), "rl_get_shader_id_default": ("", "u"),
        "rl_get_texture_id_default": ("", "u"), "rl_rotatef": ("ffff", "v"),
        "rl_set_blend_factors": ("iii", "v"), "rl_set_blend_factors_separate": ("iiiiii", "v"),
        "rl_set_framebuffer_height": ("i", "v"), "rl_set_framebuffer_width": ("i", "v"),
        "rl_unload_texture": ("u", "v"), "rlgl_close": ("", "v"), "rlgl_init": ("ii", "v"),
        "set_exit_key": ("i", "v"), "set_shapes_texture": ("TR", "v"), "rl_set_texture": ("u", "v"),
        "rl_begin": ("i", "v"), "rl_tex_coord2f": ("ff", "v"), "rl_vertex2f": ("ff", "v"),
        "rl_end": ("", "v"),
    }

    def argument(self, rng, kind):
        """A value for a parameter of `kind`, and how it is shown."""
        if kind == "i":
            return self.int_value(rng, I32)
        if kind == "u":
            return self.int_value(rng, U32)
        if kind == "f":
            return self.float_value(rng)
        if kind == "s":
            return self.str_value(rng)
        if kind == "V":
            return self.vector_value(rng)
        if kind == "C":
            return self.color_value(rng)
        if kind == "R":
            return self.rect_value(rng)
        if kind == "T":
            return self.texture_value(rng)
        if kind == "S":
            return self.shader_value(rng)
        if kind == "I":
            return self.image_value(rng)
        if kind == "F":
            return self.font_value(rng)
        raise AssertionError(kind)

    def logged(self, kind, value):
        """How the fake records an argument of `kind`, or REJECT where the
        binding layer refuses it."""
        rt = self.rt
        if kind == "i" or kind == "u":
            v = as_int(value, I32 if kind == "i" else U32)
            return REJECT if v is REJECT else str(v)
        if kind == "f":
            v = as_float32(value)
            return REJECT if v is REJECT else f9(v)
        if kind == "s":
            v = as_str(value)
            return REJECT if v is REJECT else '"' + v.split("\0")[0] + '"'
        if kind == "V":
            if isinstance(value, rt.Vector2):
                return f"Vector2({f9(value.x)},{f9(value.y)})"
            if not isinstance(value, (tuple, list)):
                return REJECT
            status, items = sequence_items(value, 2, as_float32)
            return REJECT if status != "ok" else f"Vector2({f9(items[0])},{f9(items[1])})"
        if kind == "C":
            if isinstance(value, rt.Color):
                return f"Color({value.r},{value.g},{value.b},{value.a})"
            if not isinstance(value, (tuple, list)):
                return REJECT
            status, items = sequence_items(value, 4, lambda x: as_int(x, U8))
            return REJECT if status != "ok" else "Color({},{},{},{})".format(*items)
        if kind == "R":
            if not isinstance(value, rt.Rectangle):
                return REJECT
            return "Rectangle({},{},{},{})".format(
                *(f9(v) for v in (value.x, value.y, value.width, value.height)))
        if kind == "T":
            if not isinstance(value, rt.Texture):
                return REJECT
            return (f"Texture({value.id},{value.width},{value.height},{value.mipmaps},"
                    f"{value.format})")
        if kind == "S":
            if not isinstance(value, rt.Shader):
                return REJECT
            return f"Shader({value.id},{value.locs:#x})"
        if kind == "I":
            r = value.record()
            if r is None or not isinstance(value.obj, rt.Image):
                return REJECT
            return f"Image({r.data or 0:#x},{r.width},{r.height},{r.mipmaps},{r.format})"
        if kind == "F":
            if not isinstance(value.obj, rt.Font):
                return REJECT
            r = value.record()
            glyphs = ctypes.cast(r.glyphs, ctypes.c_void_p).value or 0
            return (f"Font({r.baseSize},{r.glyphCount},{r.glyphPadding},{r.recs or 0:#x},"
                    f"{glyphs:#x})")
        raise AssertionError(kind)

    def direct(self, rng, name, backend):
        params, result = self.SIGNATURES[name]
        values = [self.argument(rng, kind) for kind in params]
        args = [v.obj if isinstance(v, (Img, Fnt)) else v for v in values]
        shown = [Described(v.describe()) if isinstance(v, (Img, Fnt)) else v for v in values]
        if rng.randrange(40) == 0:
            # Wrong arity and keywords are the binding layer's to refuse.
            function = self.function(name)
            if rng.randrange(2):
                self.call(name, function, args + [0], refused(TypeError), shown=shown + [0])
            else:
                self.call(name, lambda *a: function(*a, arg=1), args, refused(TypeError),
                          shown=shown)
            return
        logged = [self.logged(kind, v) for kind, v in zip(params, values)]
        if REJECT in logged:
            expect = refused(TypeError)
        else:
            line = f"{backend}({', '.join(logged)})"
            expect = ok(log=[line], check=self.result_check(result))
            self.refusals(name, values, expect)
            if name in NEEDS or name in ("rlgl_init", "rlgl_close"):
                self.in_context(name, expect, values)
        out = self.call(name, self.function(name), args, expect, shown=shown)
        if name == "load_font" and isinstance(out, self.rt.Font):
            self.keep(self.fonts, Fnt(out, "loaded", arrays=True), 12)
        elif name == "load_image_from_screen" and isinstance(out, self.rt.Image):
            self.keep(self.images, Img(out, "screen", block=32), 40)

    def result_check(self, kind):
        rt = self.rt
        types_ = {"v": type(None), "b": bool, "i": int, "u": int, "C": rt.Color, "I": rt.Image,
                  "T": rt.Texture, "F": rt.Font}

        def check(result, lines):
            if type(result) is not types_[kind]:
                return f"returned {short(result)}, expected a {types_[kind].__name__}"
            if kind == "i" and not I32[0] <= result <= I32[1]:
                return f"returned {result}, outside the signed 32-bit range"
            if kind == "u" and not U32[0] <= result <= U32[1]:
                return f"returned {result}, outside the unsigned 32-bit range"
            return None
        return check

    def refusals(self, name, values, expect):
        """Turns `expect` into the refusal the README lists where a value
        would crash raylib or reach it cut short: such calls raise and the
        backend receives nothing."""
        if name in ("get_image_color", "export_image"):
            self.image_read_refusals(name, values, expect)
        elif name == "get_glyph_index" and not values[0].record().glyphs:
            self.must_refuse(expect, ValueError, NO_GLYPHS)
        elif name in ("load_font", "load_texture") and "\0" in values[0]:
            self.must_refuse(expect, ValueError, NUL)

    def in_context(self, name, expect, values=(), before=()):
        """Turns `expect`, for a call that reaches the module's check of the
        graphics context, into what the module makes of it: its refusal, or
        the expected call after the state queries the check records. The
        check comes last, after the call's own argument errors and the
        lines `before`, which the backend receives first."""
        before = list(before)
        if expect.outcome == "raise":
            return
        refusal, queries = self.context.check(name, values)
        if refusal is not None:
            if expect.outcome == "either":
                # The binding layer, or the call's own tests, may refuse the
                # arguments before the check.
                expect.outcome, expect.errors = "raise", (TypeError, ValueError, refusal[0])
                expect.message, expect.quiet, expect.log_on_raise = None, False, None
                expect.check = None
                expect.forbid += (ACTIONS[name],)
            else:
                self.must_refuse(expect, *refusal, log=before + queries)
            return
        if not queries:
            return
        if expect.log is not None:
            expect.log = before + queries + expect.log[len(before):]
        if expect.log_on_raise is not None:
            expect.log_on_raise = queries + expect.log_on_raise
        elif expect.quiet:
            expect.quiet, expect.log_on_raise = False, queries
        if expect.check is not None:
            check = expect.check

            def after_queries(result, lines):
                at = len(before)
                if lines[at:at + len(queries)] != queries:
                    return f"the backend received {lines}; expected the queries {queries} first"
                return check(result, lines[:at] + lines[at + len(queries):])
            expect.check = after_queries

    def in_a_window(self, function, *args):
        """Makes a value through the module with a window open. A call whose
        arguments convert reaches the module's check, which then finds the
        window: the marks made outside one are stale from then on."""
        self.fake.set_graphics("window")
        try:
            result = function(*args)
        except TypeError:
            raise
        except BaseException:
            self.context.window_seen(font=1)
            raise
        finally:
            model = self.context
            self.fake.lib.fake_set_graphics(model.window, model.texture, model.font)
            model.set_state(model.window, model.texture, model.font)
        self.context.window_seen(font=1)
        return result

    def graphics_context(self, rng):
        """Puts the fake into another graphics context state, as raylib's
        windows and an application's own contexts would: each window opened
        loads a default font of its own, and no state has none after one."""
        model = self.context
        if model.font:
            state = "window" if rng.randrange(2) else rng.choice(["window", "closed window"])
        else:
            # The first window comes late, so that the states before it last.
            state = rng.choice(list(GRAPHICS)) if rng.randrange(8) == 0 else \
                rng.choice(["none", "own context"])
        window, texture, font = GRAPHICS[state]
        if state == "window":
            # The window stays open, or another one opens.
            font = model.font if model.window else model.font + 1
        elif model.font:
            font, texture = model.font, model.texture
        self.fake.lib.fake_set_graphics(window, texture, font)
        model.set_state(window, texture, font)

    def image_read_refusals(self, name, values, expect):
        """get_image_color and export_image read the pixels their image describes."""
        img = values[0]
        r = img.record()
        if img.kind == "tricky" and img.obj.action:
            # The probe runs first and may shrink or replace the image.
            expect.outcome, expect.log, expect.quiet = "either", None, False
            return
        if self.has_buffer(img) and img.kind != "backed":
            self.must_refuse(expect, RuntimeError)        # `_buffer` is no capsule
            return
        if r.data and self.loan_of(img) == "released":
            self.must_refuse(expect, ValueError, GLYPH_RELEASED)
            return
        if r.data and img.kind == "backed" and described_bytes(r) > img.buffer_len:
            self.must_refuse(expect, ValueError, EXCEEDS)
            return
        if name == "get_image_color":
            refusal = color_refusal(r, *(as_int(v, I32) for v in values[1:]))
        elif "\0" in values[1]:
            refusal = NUL
        else:
            refusal = export_refusal(r, values[1])
        if refusal:
            self.must_refuse(expect, ValueError, refusal)

    @staticmethod
    def must_refuse(expect, errors, message=None, log=None):
        expect.outcome = "raise"
        expect.errors = errors if isinstance(errors, tuple) else (errors,)
        expect.message = message
        expect.quiet, expect.log_on_raise = log is None, log
        expect.log, expect.check = None, None

    def flips(self, record):
        """Whether image_flip_vertical passes a tricky image with this record
        on to the backend (it is no glyph copy's)."""
        return (record.data not in self.viewed and self.block_verdict(record.data) is None
                and flip_refusal(record) is None)

    @staticmethod
    def has_buffer(img):
        """Whether the module's probe finds `_buffer` (asked without running
        a tricky image's probe, whose effects the entry point predicts)."""
        if img.kind == "tricky":
            return False
        return hasattr(img.obj, "_buffer")

    # -- audio --

    def init_audio_device(self, rng):
        if self.audio_open:
            expect = refused(RuntimeError, AUDIO_TWICE, log=["IsAudioDeviceReady()"])
        else:
            expect = ok(log=["IsAudioDeviceReady()", "InitAudioDevice()"])
        self.call("init_audio_device", self.function("init_audio_device"), (), expect)
        self.audio_open = True

    def close_audio_device(self, rng):
        self.call("close_audio_device", self.function("close_audio_device"), (),
                  ok(log=["CloseAudioDevice()"]))
        self.audio_open = False

    def is_audio_device_ready(self, rng):
        want = self.audio_open
        self.call("is_audio_device_ready", self.function("is_audio_device_ready"), (),
                  ok(check=lambda result, lines: None if result is want
                     else f"returned {result!r}; the device is {'open' if want else 'closed'}"))

    def load_sound(self, rng):
        path = rng.choice([self.str_value(rng), "sound.wav"])
        text = self.logged("s", path)
        if text is REJECT:
            expect = refused(TypeError)
        elif "\0" in path:
            expect = refused(ValueError, NUL)
        else:
            expect = ok(log=[f"LoadSound({text})"], check=lambda result, lines: None if (
                type(result) is self.rx.Sound and result.frameCount == 2177)
                else f"returned {short(result)}")
        out = self.call("load_sound", self.function("load_sound"), (path,), expect)
        if type(out) is self.rx.Sound:
            self.keep(self.sounds, [out, False], 16)

    def sound_or_not(self, rng):
        if rng.randrange(8) == 0:
            return None, rng.choice([None, 5, self.rt.Image(), "sound"])
        entry = self.sound_value(rng)
        return entry, entry[0]

    def sound_line(self, backend, sound, extra=""):
        """A pattern of the record of `sound` reaching `backend`; `extra` is a pattern too."""
        return (re.escape(f"{backend}(Sound(") + "0x[0-9a-f]+" +
                re.escape(f",0x0,48000,32,2,{sound.frameCount})") + extra + re.escape(")"))

    def unload_sound(self, rng):
        entry, sound = self.sound_or_not(rng)
        if entry is None:
            expect = refused(TypeError)
        elif entry[1]:
            expect = refused(ValueError, UNLOADED)
        else:
            expect = ok(check=self.matches(self.sound_line("UnloadSound", sound)))
        self.call("unload_sound", self.function("unload_sound"), (sound,), expect)
        if entry is not None and expect.outcome == "ok":
            entry[1] = True

    def sound_call(self, rng, name, backend):
        entry, sound = self.sound_or_not(rng)
        args = [sound]
        extra = ""
        if name == "set_sound_volume":
            volume = self.float_value(rng)
            args.append(volume)
            v = self.logged("f", volume)
            extra = ", " + (v if v is not REJECT else "")
        if entry is None or extra == ", ":
            expect = refused(TypeError)
        elif entry[1]:
            expect = refused(ValueError, UNLOADED)
        else:
            extra = re.escape(extra)
            expect = ok(check=self.matches(self.sound_line(backend, sound, extra)))
        self.call(name, self.function(name), args, expect)

    @staticmethod
    def matches(pattern):
        compiled = re.compile(pattern)

        def check(result, lines):
            if result is not None:
                return f"returned {short(result)}"
            if len(lines) != 1 or not compiled.fullmatch(lines[0]):
                return f"the backend received {lines}; expected {pattern}"
            return None
        return check

    # -- images --

    def in_place(self, rng, name):
        img = self.image_value(rng) if rng.randrange(12) else Img(None, "foreign")
        args = [img.obj]
        extra = None
        if name == "image_format":
            extra = self.int_value(rng) if rng.randrange(3) == 0 else rng.choice(
                [rng.randint(1, 24), 0, 25, -1, -2**31, 2**31 - 1])
            args.append(extra)
            extra_logged = self.logged("i", extra)
        elif name == "image_crop":
            extra = self.rect_value(rng)
            args.append(extra)
            extra_logged = self.logged("R", extra)
        else:
            extra_logged = ""
        shown = [Described(img.describe())] + args[1:]
        obj = img.obj
        backend = {"image_format": "ImageFormat", "image_crop": "ImageCrop",
                   "image_flip_vertical": "ImageFlipVertical"}[name]
        if obj is None or extra_logged is REJECT:
            expect = refused(TypeError)
        elif self.has_buffer(img):
            expect = refused(ValueError, PYTHON_BACKED)
        elif not isinstance(obj, self.rt.Image):
            expect = refused(RuntimeError, wrong_type("Image", obj))
        else:
            r = img.record()
            before = []
            fields = (r.data, r.width, r.height, r.format)
            action = obj.action if img.kind == "tricky" else None
            if action == "shrink":
                fields = (r.data, 0, r.height, r.format)
            elif action == "flip" and self.flips(r):
                before = [f"ImageFlipVertical({img.address():#x})"]
            data, width, height, format_ = fields
            loan = self.loan_of(img)
            parts = [f"{img.address():#x}"] + ([extra_logged] if extra_logged else [])
            if loan == "lent":
                expect = refused(ValueError, GLYPH_LENT, log=before or None)
            elif loan == "released":
                expect = refused(ValueError, GLYPH_RELEASED, log=before or None)
            elif data and data in self.viewed:
                expect = refused(ValueError, VIEWED, log=before or None)
            elif refusal := self.in_place_refusal(name, Record(*fields, r.mipmaps), extra_logged,
                                                  extra):
                expect = refused(ValueError, refusal, log=before or None)
            else:
                expect = ok(log=before + [f"{backend}({', '.join(parts)})"])
            if before and self.released_blocks():
                # The probe's flip gives the image a new block, which may land
                # on a block that only released copies lend: that refusal
                # comes before the others.
                if expect.outcome == "ok":
                    expect = Expect("either", (ValueError,), GLYPH_RELEASED, quiet=False,
                                    log_on_raise=before, log=expect.log)
                elif ValueError in expect.errors:
                    expect.message = None
        self.call(name, self.function(name), args, expect, shown=shown)
        if img.kind in ("screen", "tricky") and expect.outcome == "ok":
            r = img.record()
            if r.data:
                img.block = max(pixel_data_size(r.width, r.height, r.format), 0)

    @staticmethod
    def in_place_refusal(name, record, extra_logged, extra):
        if name == "image_format":
            return format_refusal(record, int(extra_logged))
        if name == "image_crop":
            return crop_refusal(record, extra)
        return flip_refusal(record)

    def image_data(self, rng, property_):
        img = self.image_value(rng) if rng.randrange(12) else Img(None, "foreign")
        obj = img.obj
        shown = [Described(img.describe())]
        if property_:
            function = lambda o: o.data
            if not isinstance(obj, self.rt.Image):
                # Not an Image: the class attribute lookup decides (AttributeError),
                # which is Python's, not the module's.
                return
        else:
            function = self.function("_image_data")
        expect = self.data_expectation(img)
        view = self.call("Image.data" if property_ else "_image_data", function, (obj,), expect,
                         shown=shown)
        if isinstance(view, memoryview) and rng.randrange(3) == 0:
            address = np.frombuffer(view, np.uint8).ctypes.data
            self.views.append((view, address))
            self.viewed[address] = self.viewed.get(address, 0) + 1
            if rng.randrange(4) == 0 and not view.readonly and len(view):
                view[0] = 255
                view[-1] = view[0]
        del view

    def data_expectation(self, img):
        obj = img.obj
        if obj is None:
            return refused(TypeError)
        if not isinstance(obj, self.rt.Image):
            return refused(RuntimeError, wrong_type("Image", obj))
        r = img.record()
        if not r.data:
            return ok(log=[], check=lambda result, lines: None if result is None
                      else f"returned {short(result)} for an image without pixels")
        if self.loan_of(img) == "released":
            return refused(ValueError, GLYPH_RELEASED)
        if not within_limits(r.width, r.height, r.format):
            return refused(ValueError, INVALID_IMAGE)
        line = f"GetPixelDataSize({r.width}, {r.height}, {r.format})"
        size = pixel_data_size(r.width, r.height, r.format)
        if size <= 0:
            return refused(RuntimeError, INVALID_SIZE, log=[line])
        log, replaced = [line], False
        if img.kind == "tricky" and obj.action:
            # The view follows the record as the probe leaves it.
            if obj.action == "shrink":
                return refused(ValueError, INVALID_IMAGE, log=[line])
            if obj.action == "flip" and self.flips(r):
                log = [line, f"ImageFlipVertical({img.address():#x})"]
                replaced = True
        elif self.has_buffer(img):
            if img.kind != "backed":
                return refused(RuntimeError, log=[line])
            if size > img.buffer_len:
                return refused(ValueError, EXCEEDS, log=[line])
        readonly = img.kind == "backed" and img.readonly
        expect = ok(log=log + [line] if replaced else log)
        if replaced and self.released_blocks():
            # The probe's flip gives the image a new block, which may land
            # on a block that only released copies lend.
            expect = Expect("either", (ValueError,), GLYPH_RELEASED, quiet=False,
                            log_on_raise=log, log=expect.log)

        def check(result, lines):
            if type(result) is not memoryview:
                return f"returned {short(result)}, not a memoryview"
            if (len(result), result.readonly, result.format) != (size, readonly, "B"):
                return (f"a view of {len(result)} bytes, readonly={result.readonly}, "
                        f"format {result.format!r}; expected {size}, readonly={readonly}")
            start, address = np.frombuffer(result, np.uint8).ctypes.data, img.record().data
            if start != address:
                return f"a view at {start:#x}, the pixels are at {address:#x}"
            return None
        expect.check = check
        return expect

    # -- fonts --

    def font_view(self, rng, which, property_):
        if rng.randrange(8) == 0:
            obj, fnt = rng.choice([None, 3, self.rt.Image(), "font"]), None
        else:
            fnt = self.font_value(rng)
            obj = fnt.obj
        view_type = self.rx.GlyphView if which == "glyphs" else self.rx.RectangleView
        if property_:
            if fnt is None:
                return
            function = lambda o: getattr(o, which)
        else:
            function = self.function("_font_" + which)
        if obj is None:
            expect = refused(TypeError)
        elif fnt is None:
            expect = refused(RuntimeError, wrong_type("Font", obj))
        else:
            count = fnt.record().glyphCount
            expect = ok(log=[], check=lambda result, lines: self.view_check(
                result, view_type, fnt, count))
        entry = f"Font.{which}" if property_ else f"_font_{which}"
        self.call(entry, function, (obj,), expect,
                  shown=[Described(fnt.describe()) if fnt else obj])

    @staticmethod
    def view_check(result, view_type, fnt, count):
        if type(result) is not view_type:
            return f"returned {short(result)}, not a {view_type.__name__}"
        if count >= 0 and len(result) != count:
            return f"a view of length {len(result)}; the font has {count} glyphs"
        return None

    def view_index(self, rng, which):
        if rng.randrange(16) == 0:
            self.uninitialised_view(rng, which)
            return
        fnt = self.font_value(rng)
        view = getattr(fnt.obj, which)
        r = fnt.record()
        count = r.glyphCount
        has_array = bool(r.glyphs if which == "glyphs" else r.recs)
        how = rng.randrange(10)
        if how == 9:
            self.view_walk(rng, fnt, view, which, count, has_array)
            return
        small = max(min(count, 100), -100)
        getitem = operator.getitem
        if how == 8:
            # The C sequence protocol, which reaches the view's item slot with
            # a Py_ssize_t, after CPython added the length to a negative
            # index: it must mean what indexing by the same int means.
            getitem = sequence_item
            key = rng.choice([0, 1, max(count, 0), rng.randint(-abs(small) - 2, abs(small) + 2),
                              -1, -count, -count - 1, 2**31 - 1, 2**31, 2**40, 2**62,
                              -2**31, -2**31 - 1, -2**62])
        elif how < 6:
            key = self.int_value(rng)
        else:
            key = rng.choice([slice(None), slice(0, 1), slice(-1, None, -1),
                              rng.randint(-abs(small) - 2, abs(small) + 2), -count, count,
                              count - 1, -count - 1, Index(0), Index(-1), Index(count)])
        k = as_int(key, I32) if not isinstance(key, slice) else REJECT
        if getitem is sequence_item and key < 0 and count < 0:
            # CPython asks the length first, which a negative count fails.
            expect = refused(ValueError, "__len__() should return >= 0")
        elif k is REJECT:
            expect = refused(TypeError)
        else:
            folded = k + count if k < 0 else k
            if not has_array or folded < 0 or folded >= count:
                expect = refused(IndexError, "")
            else:
                expect = ok(log=[], check=lambda result, lines: self.element_check(
                    result, which, fnt, folded))
        out = self.call(f"{'GlyphView' if which == 'glyphs' else 'RectangleView'}[]",
                        getitem, (view, key), expect,
                        shown=[Described(f"{fnt.describe()}.{which}"), key])
        if which == "glyphs" and isinstance(out, self.rt.GlyphInfo):
            self.lend(out, fnt)

    def uninitialised_view(self, rng, which):
        """A view made by `__new__` alone holds no font: the binding layer
        refuses it as `self` (TypeError) on every way in, as it does for
        its own `__getitem__` and `__len__`."""
        view_type = self.rx.GlyphView if which == "glyphs" else self.rx.RectangleView
        view = view_type.__new__(view_type)
        how = rng.choice(["[]", "sequence", "list", "reversed", "len"])
        key = rng.choice([0, 1, -1, 2**31 - 1, -2**31, 2**40])
        if how == "[]":
            key = rng.choice([key, Index(key), slice(None)])
        function = {"[]": lambda v: v[key], "sequence": lambda v: sequence_item(v, key),
                    "list": list, "reversed": lambda v: list(reversed(v)), "len": len}[how]
        name = f"{view_type.__name__}[]" if how in ("[]", "sequence") else f"{how}({which})"
        shown = [Described(f"{view_type.__name__}.__new__()")]
        self.call(name, function, (view,), refused(TypeError),
                  shown=shown + [key] if how in ("[]", "sequence") else shown)

    def element_check(self, result, which, fnt, k):
        rt = self.rt
        if which == "glyphs":
            if type(result) is not rt.GlyphInfo:
                return f"returned {short(result)}, not a GlyphInfo"
            got = (result.value, result.offsetX, result.offsetY, result.advanceX)
            if got != (32 + k, k, 2 * k, 3 * k):
                return f"glyph {k} reads {got}"
            return None
        if type(result) is not rt.Rectangle:
            return f"returned {short(result)}, not a Rectangle"
        got = (result.x, result.y, result.width, result.height)
        return None if got == (k, 2 * k, 3 * k, 4 * k) else f"rectangle {k} reads {got}"

    def view_walk(self, rng, fnt, view, which, count, has_array):
        """Iteration, reversal and length go through the length and item protocols."""
        # list() takes the length as a size hint: a huge count without arrays
        # would make it reserve gigabytes for nothing.
        how = rng.choice(["list", "reversed", "len"] if count <= 1000 else ["len"])
        n = count if has_array and count > 0 else 0
        if how == "len":
            expect = refused(ValueError) if count < 0 else ok(
                log=[], check=lambda result, lines: None if result == count
                else f"length {result}, the font has {count}")
            self.call(f"len({which})", len, (view,), expect)
            return
        if count < 0:
            expect = refused(ValueError)
        else:
            expect = ok(log=[], check=lambda result, lines: None if len(result) == n and all(
                self.element_check(e, which, fnt, i if how == "list" else n - 1 - i) is None
                for i, e in enumerate(result)) else f"walked {len(result)} items, expected {n}")
        function = (lambda v: list(v)) if how == "list" else (lambda v: list(reversed(v)))
        out = self.call(f"{how}({which})", function, (view,), expect,
                        shown=[Described(f"{fnt.describe()}.{which}")])
        if which == "glyphs" and out:
            for copy in out:
                self.lend(copy, fnt)

    def release_font_glyph_images(self, rng):
        if rng.randrange(10) == 0:
            obj = rng.choice([None, 3, self.rt.Image(), "font"])
            self.call("release_font_glyph_images", self.function("release_font_glyph_images"), (obj,),
                      refused(TypeError))
            return
        fnt = self.font_value(rng)
        viewed = [c[2] for c in self.copies if c[1] in self.viewed]
        if viewed and rng.randrange(2):
            fnt = rng.choice(viewed)
        r = fnt.record()
        shown = [Described(fnt.describe())]
        if not r.glyphs:
            self.call("release_font_glyph_images", self.function("release_font_glyph_images"), (fnt.obj,),
                      ok(log=[]), shown=shown)
            return
        glyphs = [r.glyphs[i].image for i in range(max(r.glyphCount, 0))]
        # The glyph entries whose images this release frees, read before the call clears them.
        entries = ctypes.addressof(r.glyphs.contents)
        freed = {(entries + i * ctypes.sizeof(CGlyph), g.data)
                 for i, g in enumerate(glyphs) if g.data}
        pixels = [(g.data, f"UnloadImage(Image({g.data:#x},{g.width},{g.height},{g.mipmaps},"
                           f"{g.format}))") for g in glyphs if g.data]
        if any(address in self.viewed for address, _ in pixels):
            expect = refused(ValueError, RELEASE_VIEWED, log=["GetFontDefault()"])
        else:
            expect = ok(log=["GetFontDefault()"] + [line for _, line in pixels])
        self.call("release_font_glyph_images", self.function("release_font_glyph_images"), (fnt.obj,),
                  expect, shown=shown)
        if expect.outcome == "ok":
            # Only the copies of this font's own entries turn released.
            for loan in self.loans.values():
                loan[2] = loan[2] or (loan[1], loan[0]) in freed
            if self.by_reference:
                # Another record on a released block is the caller's to drop
                # (README, Limits): judged by itself, it shows freed pixels.
                self.images = [i for i in self.images
                               if not (i.kind == "alias" and i.record().data in {
                                   data for _, data in freed})]
            if r.glyphCount > 0 and len(pixels) == r.glyphCount:
                fnt.released = True

    # -- GL --

    def rl_load_extensions(self, rng):
        loader = self.int_value(rng, U64) if rng.randrange(2) else rng.choice(
            [0, 2**64 - 1, 2**63, 0x1234])
        v = as_int(loader, U64)
        function = self.function("rl_load_extensions")
        # Loaded with no window open, GL counts for an own context from then
        # on; before the first window that is mostly left for later.
        if not self.context.font and rng.randrange(8):
            function = lambda loader: self.in_a_window(self.function("rl_load_extensions"), loader)
            expect = refused(TypeError) if v is REJECT else ok(log=[f"rlLoadExtensions({v:#x})"])
        else:
            expect = (refused(TypeError) if v is REJECT else
                      ok(log=[f"rlLoadExtensions({v:#x})"] + self.context.gl_loaded(v)))
        self.call("rl_load_extensions", function, (loader,), expect)

    def texture_bytes(self, rng, n):
        """Bytes for an upload, and whether the binding layer takes them as they
        are ("exact"), converts them, refuses them ("refused") or may do either."""
        kind = rng.randrange(13)
        if kind == 12:
            # ctypes arrays export no strides: bytes are read in place, others refused.
            if rng.randrange(2):
                return (ctypes.c_uint8 * n)(), "exact"
            return rng.choice([(ctypes.c_float * n)(), (ctypes.c_uint8 * 2 * n)(),
                               (ctypes.c_char * n)(), (ctypes.c_int16 * n)()]), "refused"
        if kind == 0:
            return bytes(n), "exact"
        if kind == 1:
            return bytearray(n), "exact"
        if kind == 2:
            return memoryview(bytearray(n)), "exact"
        if kind == 3:
            return np.zeros(n, np.uint8), "exact"
        if kind == 4:
            a = np.zeros(n, np.uint8)
            a.flags.writeable = False
            return a, "exact"
        if kind == 5:
            return np.zeros(n, rng.choice([np.float32, np.int16, np.float64])), "converted"
        if kind == 6:
            return np.zeros(2 * n, np.uint8)[::2], "converted"
        if kind == 7:
            return rng.choice([np.zeros((n, 2), np.uint8), memoryview(bytearray(4 * n)).cast("i"),
                               np.zeros((2, 2), np.uint8).T]), "maybe"
        if kind == 8:
            return rng.choice([None, 5, "bytes", [0] * n, (0,) * n, array.array("B", bytes(n))]), \
                "maybe"
        if kind == 9:
            img = self.image_value(rng)
            try:
                view = img.obj.data if isinstance(img.obj, self.rt.Image) else None
            except (ValueError, RuntimeError):
                view = None
            return (view if view is not None else bytes(n)), "exact"
        # DLPack arrays that claim a device: host memory or not.
        array_ = DLPackArray((n,), dlpack.UINT, 8, rng.choice([dlpack.CPU, dlpack.CUDA]))
        return array_, "device" if array_.device != dlpack.CPU else "maybe"

    def rl_load_texture(self, rng):
        w, h = rng.choice([(2, 1), (4, 4), (1, 1), (0, 4), (-1, 2), (-2, -2), (16384, 8192),
                           (8192, 8192), (65536, 65536), (2**31 - 1, 2)])
        fmt = rng.choice([7, 1, 10, 14, 0, 25, -1])
        mipmaps = rng.choice([1, 1, 1, 0, 2, -1])
        size = pixel_data_size(w, h, fmt)
        n = max(rng.choice([size, size, size + 1, size - 1, 0, 8]), 0) if size < 10**6 else 64
        data, how = self.texture_bytes(rng, n)
        args = [data, w, h, fmt, mipmaps]
        if rng.randrange(8) == 0:
            i = rng.randrange(1, 5)
            args[i] = self.int_value(rng)
        ints = [as_int(v, I32) for v in args[1:]]
        if data is None or REJECT in ints or how == "refused":
            expect = refused(TypeError)
        else:
            w, h, fmt, mipmaps = ints
            size_line = f"GetPixelDataSize({w}, {h}, {fmt})"
            length = memoryview(data).nbytes if how == "exact" else None
            valid = (pixel_size_fits(w, h, fmt) and mipmaps == 1
                     and pixel_data_size(w, h, fmt) > 0)
            if how == "exact" and valid and length >= pixel_data_size(w, h, fmt):
                address = (np.frombuffer(data, np.uint8).ctypes.data if length else None)
                expect = ok(check=lambda result, lines: self.upload_check(
                    result, lines, size_line, address, w, h, fmt))
            elif how in ("exact", "device"):
                # The size is asked of the backend only where raylib's
                # conversion of it to int is defined.
                log = [size_line] if pixel_size_fits(w, h, fmt) else []
                if how == "device" and valid and n >= pixel_data_size(w, h, fmt):
                    expect = refused(ValueError, NOT_HOST, log=log)
                else:
                    expect = refused(ValueError, INVALID_TEXTURE, log=log)
            else:
                expect = Expect("either", quiet=False)
                if not valid:
                    expect.forbid = ("rlLoadTexture",)
            # The context is tested after the size, right before the upload.
            self.in_context("rl_load_texture", expect,
                            before=[size_line] if pixel_size_fits(w, h, fmt) else [])
        self.call("rl_load_texture", self.function("rl_load_texture"), args, expect)

    @staticmethod
    def upload_check(result, lines, size_line, address, w, h, fmt):
        if type(result) is not int or result != 7:
            return f"returned {short(result)}, not the backend's texture id 7"
        if len(lines) != 2 or lines[0] != size_line:
            return f"the backend received {lines}"
        expected = f"rlLoadTexture({address or 0:#x}, {w}, {h}, {fmt}, 1)"
        if address is not None and lines[1] != expected:
            return f"the backend received {lines[1]}; expected {expected}"
        return None

    # -- triangle strips --

    def draw_triangle_strip(self, rng):
        count = rng.choice([0, 1, 3, 4, 5, -1, 2**31 - 1]) if rng.randrange(4) else \
            self.int_value(rng)
        color = self.color_value(rng) if rng.randrange(3) == 0 else (1, 2, 3, 4)
        rows = rng.choice([0, 1, 3, 4, 5, 8])
        kind = rng.randrange(10)
        if kind == 9:
            # ctypes arrays export no strides; only two columns of floats are
            # read in place, the rest are sequences of ctypes items.
            points = rng.choice([(ctypes.c_float * 2 * rows)(), (ctypes.c_float * 3 * rows)(),
                                 (ctypes.c_float * (2 * rows))(), (ctypes.c_double * 2 * rows)(),
                                 (ctypes.c_uint8 * 2 * rows)()])
            for i, row in enumerate(points):
                if isinstance(row, ctypes.Array):
                    row[0] = i
        elif kind == 0:
            points = np.arange(rows * 2, dtype=np.float32).reshape(rows, 2)
        elif kind == 1:
            points = rng.choice([np.arange(rows * 2, dtype=np.float64).reshape(rows, 2),
                                 np.arange(rows * 4, dtype=np.float32).reshape(rows, 4)[:, ::2],
                                 np.arange(rows * 2, dtype=np.int32).reshape(rows, 2)])
        elif kind == 2:
            points = rng.choice([np.zeros((rows, 3), np.float32), np.zeros(rows * 2, np.float32),
                                 np.zeros((rows, 2, 1), np.float32)])
        elif kind == 3:
            points = np.arange(rows * 2, dtype=np.float32).reshape(rows, 2)
            points.flags.writeable = False
        elif kind <= 6:
            points = hostile_sequence(rng, [self.vector_value(rng) if rng.randrange(4) == 0
                                            else (float(i), float(i) + 0.5) for i in range(rows)])
        elif kind == 7:
            points = rng.choice([None, 5, "abcd", b"\0" * 16, {0: (1, 2)}, iter([(1, 2)]),
                                 range(rows), [self.rt.Vector2(1, 2)] * rows])
        else:
            points = DLPackArray((rows, 2), dlpack.FLOAT, 32,
                                 rng.choice([dlpack.CPU, dlpack.CUDA]))
        c = as_int(count, I32)
        color_text = self.logged("C", color)
        if points is None or c is REJECT or color_text is REJECT:
            expect = refused(TypeError)
        else:
            expect = self.strip_expectation(points, c, color_text)
            # raylib draws nothing of fewer than 3 points, which need no context.
            if c >= 3:
                self.in_context("draw_triangle_strip", expect)
        self.call("draw_triangle_strip", self.function("draw_triangle_strip"), (points, count, color),
                  expect)

    def strip_expectation(self, points, count, color_text):
        def drawn(pts):
            text = ",".join(f"({f9(x)},{f9(y)})" for x, y in pts)
            pattern = (rf"DrawTriangleStrip\(0x[0-9a-f]+, {count}, "
                       rf"{re_escape(color_text)}\) points=\[{re_escape(text)}\]")
            return self.matches(pattern)

        if isinstance(points, np.ndarray) and points.dtype != object:
            if points.ndim == 2 and points.flags.writeable:
                if count < 0 or points.shape[1] != 2 or points.shape[0] < count:
                    return refused(ValueError, STRIP_BOUNDS)
                rows = [(float(np.float32(x)), float(np.float32(y))) for x, y in points[:count]]
                return ok(check=drawn(rows))
            if count < 0 or len(points) < count:
                return refused(ValueError, STRIP_BOUNDS)
            if count == 0:
                return Expect("either", quiet=False)
            return refused(RuntimeError, not_a_point(points[0], points, STRIP_POINT.format(0)))
        if isinstance(points, ctypes.Array) and issubclass(points._type_, ctypes.Array):
            if points._type_._type_ is ctypes.c_float:
                width = points._type_._length_
                if count < 0 or width != 2 or len(points) < count:
                    return refused(ValueError, STRIP_BOUNDS)
                return ok(check=drawn([(float(row[0]), float(row[1]))
                                       for row in list(points)[:count]]))
        if isinstance(points, DLPackArray):
            if points.device != dlpack.CPU:
                return refused(ValueError, STRIP_NOT_HOST)
            if count < 0 or points.shape[0] < count:
                return refused(ValueError, STRIP_BOUNDS)
            return ok()
        if count < 0:
            return refused(ValueError, STRIP_BOUNDS)
        try:
            length = object_size(points)
        except Exception as error:
            return refused(type(error))
        if length < count:
            return refused(ValueError, STRIP_BOUNDS)
        rows = []
        for i in range(count):
            try:
                item = sequence_item(points, i)
            except Exception as error:
                return refused(type(error))
            text = self.logged("V", item)
            if text is REJECT:
                return refused((RuntimeError, Hostile),
                               not_a_point(item, points, STRIP_POINT.format(i)))
            x, y = text[len("Vector2("):-1].split(",")
            rows.append((x, y))
        text = ",".join(f"({x},{y})" for x, y in rows)
        pattern = (rf"DrawTriangleStrip\(0x[0-9a-f]+, {count}, {re_escape(color_text)}\) "
                   rf"points=\[{re_escape(text)}\]")
        if count == 0:
            pattern = (rf"DrawTriangleStrip\(0x0, 0, {re_escape(color_text)}\) points=\[\]")
        return ok(check=self.matches(pattern))

    # -- sequence constructors --

    def constructor(self, rng, which):
        cls = getattr(self.rt, which)
        if which == "Vector2":
            values = self.vector_value(rng)
            n, item = 2, as_float32
            message = VECTOR2_LENGTH
        else:
            values = self.color_value(rng)
            n, item = 4, lambda x: as_int(x, U8)
            message = COLOR_LENGTH
        if isinstance(values, cls):
            values = (values,)            # one bound object: no constructor takes it
        status, result = sequence_items(values, n, item)
        if values is None or status == "raise" and result is TypeError and not sequence_check(
                values):
            expect = refused(TypeError)
        elif status == "raise":
            expect = refused(result, message if result is ValueError else None)
            if result is ValueError and not self.length_is(values, n):
                expect.message = None
        # The class itself, its __init__ now, or its __init__ as it was
        # before installation extended it (which forwards to the extension).
        way = rng.choice(["class", "class", "__init__", "saved __init__"])
        target = cls.__new__(cls)
        if way == "class":
            function, args = cls, (values,)
        else:
            init = self.function(f"{which}.__init__") if way == "__init__" else \
                self.saved_inits[which]
            function, args = init, (target, values)
        if status == "ok":
            want = tuple(result)

            def check(out, lines, want=want):
                if way != "class":
                    if out is not None:
                        return f"__init__ returned {short(out)}"
                    out = target
                got = (out.x, out.y) if which == "Vector2" else (out.r, out.g, out.b, out.a)
                same = all(a == b or (math.isnan(a) and math.isnan(b)) for a, b in zip(got, want))
                return None if type(out) is cls and same else f"built {got}, expected {want}"
            expect = ok(log=[], check=check)
        self.call(f"{which}(seq)" if way == "class" else f"{which}.{way}",
                  function, args, expect, shown=[values] if way == "class" else
                  [Described(f"{which}.__new__()"), values])

    # -- later extensions by another module of the binding layer --

    def later_extension(self, rng):
        """The peer extends a name install defined with an overload that
        takes its Token, which no other call passes: the function under the
        name, and the one install defined, which the first extension
        emptied, take the Token. (The peer's own functions that its further
        extensions empty are the binding layer's to keep, not this module's.)"""
        name = rng.choice(EXTENSIBLE)
        scope, attribute = self.scope_of(name)
        self.saved.setdefault(name, getattr(scope, attribute))
        if self.extensions.get(name, 0) < MAX_EXTENSIONS:
            self.peer.extend_with_token(scope, attribute)
            self.extensions[name] = self.extensions.get(name, 0) + 1
        function = rng.choice([self.saved[name], getattr(scope, attribute)])
        token = self.peer.Token()
        if name in TAKES_ANY:
            self.call("later extension", function, (token,),
                      refused(RuntimeError, wrong_type(TAKES_ANY[name], token), log=[]))
            return
        if attribute != "__init__":
            self.call("later extension", function, (token,), ok(log=[], check=lambda out, _: (
                None if out == "peer token" else f"returned {short(out)}")))
            return
        made = scope.__new__(scope)
        fields = ("x", "y") if scope is self.rt.Vector2 else ("r", "g", "b", "a")

        def check(out, _):
            got = [getattr(made, f) for f in fields]
            return None if out is None and got == [7] * len(fields) else f"built {got}"
        self.call("later extension", function, (made, token), ok(log=[], check=check),
                  shown=[Described(f"{scope.__name__}.__new__()"), Described("Token()")])

    @staticmethod
    def length_is(values, n):
        try:
            return isinstance(len(values), int)
        except Exception:
            return False

    # -- read-only attributes, constructors the module does not have --

    def read_only(self, rng):
        fnt = self.font_value(rng)
        img = self.rt.Image()
        sound = self.sound_value(rng)[0]
        case = rng.randrange(6)
        if case == 0:
            self.call("set Image.data", setattr, (img, "data", b"x"), refused(AttributeError))
        elif case == 1:
            self.call("set Font.glyphs", setattr, (fnt.obj, rng.choice(["glyphs", "recs"]), None),
                      refused(AttributeError))
        elif case == 2:
            self.call("del Font.recs", delattr, (fnt.obj, "recs"), refused(AttributeError))
        elif case == 3:
            self.call("set Sound.frameCount", setattr, (sound, "frameCount", 1),
                      refused(AttributeError))
        else:
            cls = rng.choice([self.rx.GlyphView, self.rx.RectangleView, self.rx.Sound])
            self.call(f"{cls.__name__}()", cls, rng.choice([(), (fnt.obj,), (1, 2)]),
                      refused(TypeError))


def re_escape(text):
    return re.escape(text)


def fuzz(rt, rx, peer, backend, seed, calls, last_call=None):
    """Installs `rx` into a fresh module on the fake at `backend` and runs
    `calls` rounds over every entry point, with `peer` (the peer module)
    extending names between them; returns the Report."""
    fuzzer = Fuzzer(rt, rx, peer, backend, seed, last_call)
    return fuzzer.run(calls)


# ---- one run in a child process ----------------------------------------------

CHILD = """
import faulthandler, json, os, fuzzing
faulthandler.enable()
sys.path.insert(0, os.environ["PEER"])
import _raylib_peer
report = fuzzing.fuzz(rt, rx, _raylib_peer, BACKEND, {seed}, {calls}, last_call={last_call!r})
print(fuzzing.report_json(report))
"""

def report_json(report):
    return json.dumps(asdict(report))


# Printed on every failed implicit conversion: no news in a fuzz run.
NOISE = "nanobind: implicit conversion from type"


@dataclass
class Chunk:
    """A run in a child process: its Report, or how the child died and the
    call it was making."""
    seed: int
    calls: int
    report: Report = None
    crash: str = None
    last_call: str = None

    def describe(self):
        if self.crash is not None:
            return (f"seed {self.seed} ({self.calls} rounds) crashed during: {self.last_call}\n"
                    f"{self.crash}")
        return self.report.summary()


def run_chunk(seed, calls, backend, timeout=600, env=None):
    """Runs `fuzz` in a fresh interpreter, so a crash is reported, not suffered;
    `env` may name another type module (conftest's type_module_env)."""
    with tempfile.TemporaryDirectory() as directory:
        last_call = os.path.join(directory, "last_call")
        code = CHILD.format(seed=seed, calls=calls, last_call=last_call)
        try:
            out = harness.run(code, backend=backend, installed=False, timeout=timeout,
                              env=dict(env or {}, PEER=peer_module.build()))
        except AssertionError as failure:
            return Chunk(seed, calls, crash=_tail(str(failure)), last_call=_read(last_call))
        except subprocess.TimeoutExpired:
            return Chunk(seed, calls, crash=f"no answer after {timeout} s",
                         last_call=_read(last_call))
    return Chunk(seed, calls, report=Report(**json.loads(out.splitlines()[-1])))


def _read(path):
    try:
        with open(path) as f:
            return f.read().strip() or "(before the first call)"
    except FileNotFoundError:
        return "(before the first call)"


def _tail(text, lines=60):
    kept = [line for line in text.splitlines() if not line.startswith(NOISE)]
    if len(kept) > lines:
        kept = kept[:3] + [f"... {len(kept) - lines} lines ..."] + kept[-(lines - 3):]
    return "\n".join(kept)
