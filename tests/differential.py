"""The differential check of the image rules against raylib 5.5 itself.

For every refusal rule a generator puts inputs at the boundaries of raylib's
own arithmetic for that call. Each input runs twice in one child under the
AddressSanitizer runtime: through the module on a record of its own, then
through raylib directly (ctypes) on a copy of the same record. Blocks are
reserved or calloc'd, so records of several GiB cost only the pages a call
touches, and a block that only raylib's readers see ends at a guard page,
so a read past it is a fault rather than silence. Every batch runs twice
with different `malloc_fill_byte`, so that raylib's output of uninitialised
bytes shows as two results. `judge` names each disagreement: a refusal where
raylib is clean and right, a pass where raylib fails, or a passed result
that differs from raylib's.
"""

import concurrent.futures
import functools
import json
import math
import os
import re
import struct
import subprocess
import tempfile

import harness
from hostile import crop_clamped

INT_MAX = 2**31 - 1
INT_MIN = -2**31
INVALID_IMAGE = "Invalid image dimensions or pixel format"
BPP = (0, 8, 16, 16, 24, 16, 16, 32, 32, 96, 128, 16, 48, 64, 4, 4, 8, 8, 4, 4, 8, 4, 4, 8, 2)
# Elements per pixel of the loops that index by channel (GetImageColor,
# LoadImageColors' `k`, ImageFormat's `*4`), 1 where they index by pixel.
ELEMENTS = (1, 1, 2, 1, 3, 1, 1, 4, 1, 3, 4, 1, 3, 4)
CALLS = ("get_image_color", "export_image", "image_flip_vertical", "image_format", "image_crop",
         "rl_load_texture", "draw_triangle_strip")
# Inputs of a tier: "small" is the fixed sample every run makes, "large" the
# records of 2 to 8 GiB that cost little (made once per suite run), "slow"
# the edges where raylib itself works through GiBs (the script's --slow).
TIERS = ("small", "large", "slow")


def _gcc_file(name):
    return subprocess.run(["gcc", f"-print-file-name={name}"], capture_output=True, text=True,
                          check=True).stdout.strip()


@functools.cache
def asan_runtime():
    return _gcc_file("libasan.so")


@functools.cache
def asan_preload():
    """The runtime, and the C++ library loaded with it: its interceptor of
    `__cxa_throw` needs the real one at start, for the module's exceptions."""
    return f"{asan_runtime()}:{os.path.realpath(_gcc_file('libstdc++.so'))}"


def raylib_failed(report):
    """Whether a child's report shows raylib failing, in any of its forms:
    any AddressSanitizer report, or a fatal signal whose stack is in raylib.
    Which form an overflow takes depends on the heap's layout before it."""
    if "ERROR: AddressSanitizer" in report:
        return True
    signalled = re.search(r"exit code -\d+|Segmentation fault|Fatal Python error", report)
    return bool(signalled) and "libraylib" in report


# ---- raylib's arithmetic, as its C source forms it ----------------------------


def _f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def _int_steps(*steps):
    """False once a step of a C int expression leaves int's range; each step
    is the value after one operation, in the order C evaluates them."""
    return all(INT_MIN <= s <= INT_MAX for s in steps)


def _converts(v):
    return not math.isnan(v) and -2**31 <= v < 2**31


def _extension(name):
    dot = name.rfind(".")
    if dot <= 0:
        return None
    ext = "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in name[dot:])
    return ".jpg" if ext == ".jpeg" else ext


def _pixel_size_defined(w, h, f):
    # GetPixelDataSize: `(int)(bytesPerPixel*width*height)` in double (line 5365).
    return -2**31 - 1 < (BPP[f] if 1 <= f <= 24 else 0) / 8.0 * w * h < 2**31


def _whole_read_defined(w, h, f):
    # LoadImageColors / LoadImageDataNormalized: `i < width*height`, `k += 4`.
    e = ELEMENTS[f] if 1 <= f < 14 else 1
    return _int_steps(w * h, w * h * e)


def undefined(case):
    """The C expression of raylib or its bundled writers that is undefined
    (signed overflow, an out-of-range float-to-int conversion) or gives a
    wrong result for this input, where the build may survive it; None when
    there is none. A crash needs no witness: the child shows it."""
    call, a = case["call"], case["args"]
    w, h, f, has_data = case["w"], case["h"], case["fmt"], case["bytes"] is not None
    if call == "rl_load_texture":
        tw, th, tf = a[0], a[1], a[2]
        return None if _pixel_size_defined(tw, th, tf) else "GetPixelDataSize's (int) of a double"
    if call == "draw_triangle_strip" or not has_data or w == 0 or h == 0:
        return None
    if call == "get_image_color":
        x, y = a
        if not (0 <= x < w and 0 <= y < h and 1 <= f < 14):
            return None
        e = ELEMENTS[f]
        last = 0 if f in (10, 13) else e - 1
        row = y * w
        return (None if _int_steps(row, row + x, (row + x) * e, (row + x) * e + last)
                else "GetImageColor's index (y*image.width + x)*channels + channel")
    if call == "export_image":
        ext = _extension("image" + a[0])  # the child saves to a path ending so
        n = {1: 1, 2: 2, 4: 3, 7: 4}.get(f)
        if w < 0 or h < 0:
            if n is None:
                return "LoadImageColors' width*height of a negative size"
            return {".png": "the PNG writer's (x*n+1)*y of a negative size",
                    ".jpg": "the JPG writer's file of no pixels for a negative size",
                    ".raw": "GetPixelDataSize's negative size handed to fwrite"}.get(ext)
        if n is None:
            n = 4
            if not _whole_read_defined(w, h, f):
                return "LoadImageColors' width*height*4 and k"
        if ext == ".png":
            d = (w * n + 1) * h
            if not (_int_steps(w * n, w * n + 1, d, d + 32766, (d + 32766) // 32767 * 5,
                               d + 2, d + 2 + (d + 32766) // 32767 * 5)):
                return "stbi_zlib_compress's data_len + 2 + ((data_len+32766)/32767)*5"
        if ext == ".bmp":
            index = ((h - 1) * w + w - 1) * n
            header = [w * h, w * h * 4, w * h * 4 + 122] if n == 4 else \
                [w * 3, w * 3 + (-w * 3 & 3), (w * 3 + (-w * 3 & 3)) * h,
                 (w * 3 + (-w * 3 & 3)) * h + 54]
            if not _int_steps((h - 1) * w, (h - 1) * w + w - 1, index, *header):
                return "the BMP writer's (j*x+i)*comp or its header's size"
        if ext == ".jpg":
            base = (h - 1) * w * n
            if not _int_steps((h - 1) * w, base, base + (w - 1) * n):
                return "the JPG writer's clamped_row*width*comp + col*comp"
        if ext == ".raw" and not _pixel_size_defined(w, h, f):
            return "GetPixelDataSize's (int) of a double"
        return None
    if f >= 14 and call != "image_crop":
        return None
    if call == "image_flip_vertical":
        if 1 <= f < 14 and not _int_steps(w * h, w * h * (BPP[f] // 8)):
            return "ImageFlipVertical's width*height*bytesPerPixel"
        return None
    if call == "image_format":
        new = a[0]
        if new <= 0 or new == f or new >= 14 or f >= 14:
            return None
        if not (_whole_read_defined(w, h, f) and _whole_read_defined(w, h, new)):
            return "the conversion's width*height*4 and k"
        if case["mip"] > 1:
            total, mw, mh = 0, w, h
            while True:
                if not _pixel_size_defined(mw, mh, new):
                    return "ImageMipmaps' GetPixelDataSize"
                total += int(BPP[new] / 8.0 * mw * mh)
                if total > INT_MAX:
                    return "ImageMipmaps' mipSize sum"
                if mw == 1 and mh == 1:
                    return None
                mw, mh = max(mw // 2, 1), max(mh // 2, 1)
        return None
    if call == "image_crop":
        clamped = crop_clamped(*(_f32(v) for v in a), w, h)
        if clamped is None or f >= 14:
            return None
        x, y, cw, ch = clamped
        area, bottom = _f32(cw * ch), _f32(y + ch)
        if not all(_converts(v) for v in (area, y, bottom, cw, ch)):
            return "ImageCrop's (int) of a NaN or out-of-range float"
        if int(bottom) > int(y):
            if not _converts(x):
                return "ImageCrop's (int)crop.x"
            if int(x) + int(cw) > w:
                # float(image->width) rounded up lets a row reach the next one.
                return "ImageCrop's rows, longer than the image's"
        return None
    return None


# ---- the inputs -----------------------------------------------------------------


def _bytes(w, h, f):
    """The block a record describes, as GetPixelDataSize forms it; a page for
    a record of a negative size (which describes none)."""
    if w <= 0 or h <= 0:
        return 4096
    size = int((BPP[f] if 1 <= f <= 24 else 0) / 8.0 * w * h)
    if w < 4 and h < 4 and 14 <= f < 24:
        size = 8 if f < 16 else 16
    return max(size, 16)


def _tier(w, h, f, touched=None):
    size = _bytes(w, h, f)
    touched = size if touched is None else touched
    if touched > 2**28:
        return "slow"
    return "large" if size > 2**28 else "small"


def _case(rule, call, w, h, f, args, mip=1, data=True, tier=None, touched=None, contract=None):
    case = {"rule": rule, "call": call, "w": w, "h": h, "fmt": f, "mip": mip, "args": list(args),
            "bytes": _bytes(w, h, f) if data else None}
    case["tier"] = tier or (_tier(w, h, f, touched) if data else "small")
    if data and (w < 0 or h < 0) and call != "export_image":
        # raylib's arithmetic takes the product of two negative sides for a
        # size, which is no block this or any caller could have made.
        contract = contract or "a record of a negative size"
    if contract:
        case["contract"] = contract
    return case


FORMATS = list(range(-1, 27))
SMALL_SIZES = [(4, 4), (5, 3), (1, 1), (0, 4), (4, 0), (-4, 4), (4, -4), (-4, -4), (3, 2)]


def _edge_sizes(elements, width=2**16):
    """Heights whose width*height*elements lies just below, at and above 2^31."""
    h = 2**31 // (width * elements)
    return [(width, h - 1), (width, h), (width, h + 1)]


def color_cases():
    for f in FORMATS:
        for w, h in SMALL_SIZES:
            for x, y in [(0, 0), (w - 1, h - 1), (w, 0), (0, h), (-1, 0), (1, 1)]:
                yield _case("color-small", "get_image_color", w, h, f, (x, y))
        yield _case("color-no-data", "get_image_color", 4, 4, f, (1, 1), data=False)
        if 1 <= f < 14:
            e = ELEMENTS[f]
            for w, h in _edge_sizes(e) + _edge_sizes(e, 46341):
                for x, y in [(w - 1, h - 1), (0, h - 1), (w - 2, h - 1), (w - 1, h - 2)]:
                    yield _case("color-index", "get_image_color", w, h, f, (x, y), touched=0)


EXTENSIONS = [".png", ".PNG", ".bmp", ".jpg", ".jpeg", ".raw", ".qoi", ".tga", ".ktx", ".gif", ""]


def export_cases():
    for ext in EXTENSIONS:
        for f in FORMATS:
            for w, h in SMALL_SIZES:
                yield _case("export-small", "export_image", w, h, f, (ext,))
    # Records far past int that no writer reads: nothing is touched.
    for ext in (".tga", ".ktx", ".gif", ""):
        for f in (1, 2, 4, 7):
            yield _case("export-no-writer", "export_image", 2**16, 2**16, f, (ext,), touched=0)
    # LoadImageColors' width*height*4 for the other formats: its block is
    # sized in size_t, but its index `k` runs past int (it copies GiBs).
    for w, h in _edge_sizes(4):
        for f in (3, 8, 11):
            yield _case("export-colors", "export_image", w, h, f, (".tga",), tier="slow")
    # The writers' own int edges per extension and channel count.
    n_of = {1: 1, 2: 2, 4: 3, 7: 4}
    for f, n in n_of.items():
        # BMP: the pixel index (j*x+i)*comp, read from the last row first.
        for w, h in _edge_sizes(n, 16384):
            # Past int the index wraps and the first row read faults, but
            # for 3 channels this build's loop steps a pointer and survives.
            crashes = (w * h - 1) * n > INT_MAX and n != 3
            yield _case("export-bmp-index", "export_image", w, h, f, (".bmp",),
                        touched=0 if crashes else None)
        # BMP: the header's x*y*4 + 122 or (x*3+pad)*y + 54.
        per_row = 4 * 16384 if n == 4 else 3 * 16384
        h = (INT_MAX - (122 if n == 4 else 54)) // per_row
        for height in (h, h + 1):
            yield _case("export-bmp-header", "export_image", 16384, height, f, (".bmp",))
        # JPG: clamped_row*width*comp + col*comp, reached on the last rows.
        for w, h in _edge_sizes(n, 32768):
            yield _case("export-jpg-index", "export_image", w, h, f, (".jpg",), tier="slow")
        # PNG: (x*n+1)*y, then the stored-block test past 2 147 156 000.
        for d in (2147156000, 2147156001):
            x = 32768 // n
            yield _case("export-png-stored-block", "export_image", x, d // (x * n + 1) + 1, f,
                        (".png",), tier="slow")
    for w, h in [(65525, 32768), (65526, 32768)]:
        yield _case("export-png-stored-block", "export_image", w, h, 1, (".png",), tier="slow")
    # .raw: GetPixelDataSize's conversion.
    for w, h in [(23170, 23170), (23171, 23171)]:
        yield _case("export-raw", "export_image", w, h, 7, (".raw",), tier="slow")


def flip_cases():
    for f in FORMATS:
        for w, h in SMALL_SIZES:
            yield _case("flip-small", "image_flip_vertical", w, h, f, ())
        if 1 <= f < 14:
            bpp = BPP[f] // 8
            for w, h in _edge_sizes(bpp):
                yield _case("flip-block", "image_flip_vertical", w, h, f, (),
                            touched=0 if w * h * bpp > INT_MAX else None)


def format_cases():
    for f in FORMATS:
        for new in FORMATS:
            for w, h in [(4, 4), (3, 2), (-4, 4), (0, 4)]:
                yield _case("format-small", "image_format", w, h, f, (new,))
        yield _case("format-no-data", "image_format", 4, 4, f, (-1,), data=False)
    for f, new in [(7, 1), (1, 7), (4, 10), (3, 2)]:
        e = max(ELEMENTS[f], ELEMENTS[new])
        # LoadImageDataNormalized's block is sized in size_t, 16 bytes a
        # pixel: these convert GiBs before or instead of failing.
        for w, h in _edge_sizes(e):
            yield _case("format-index", "image_format", w, h, f, (new,), tier="slow")
    # Mipmaps: the levels' sizes summed in int.
    for w, h, mip in [(8, 8, 4), (4, 4, 3), (16384, 16384, 15), (23170, 23170, 15)]:
        yield _case("format-mipmaps", "image_format", w, h, 7, (1,), mip=mip, tier="small"
                    if w <= 16 else "slow")


NAN, INF = float("nan"), float("inf")
SPECIAL = [NAN, INF, -INF, -0.0, 0.5, -0.5]


def crop_cases():
    rects = [(0, 0.5, 64, 3.5), (0, 0.5, 64, 3.0), (-INF, 0, INF, 10), (-1e30, 0, INF, 10),
             (10, 0, -0.6, 2), (10, 0, -0.4, 2), (0, 0, 64, 64), (63, 63, 2, 2), (64, 0, 1, 1),
             (65, 0, 1, 1), (-3, -3, 10, 10), (1.5, 2.5, 3.25, 4.75), (0, 0, 0, 0)]
    for v in SPECIAL:
        rects += [(v, 0, 8, 8), (0, v, 8, 8), (0, 0, v, 8), (0, 0, 8, v)]
    for f in FORMATS:
        for rect in rects:
            yield _case("crop-small", "image_crop", 64, 64, f, rect)
        for w, h in SMALL_SIZES[3:8]:
            yield _case("crop-sizes", "image_crop", w, h, f, (0, 0, 2, 2))
    # float32 rounding of the area: 11590 x 11595 rounds to 2 fewer pixels.
    for rect in [(3, 1.5, 11590, 11595), (3, 1.5, 11590, 11594)]:
        yield _case("crop-area-rounded", "image_crop", 11600, 11600, 7, rect, tier="large")
    # Extents above 2^24, where float(image->width) rounds up.
    for w in (2**24 + 1, 2**24 + 3):
        for rect in [(1, 0, w, 1), (0, 0, w, 1), (2, 0, w, 1)]:
            yield _case("crop-past-2^24", "image_crop", w, 2, 1, rect)


def texture_cases():
    for f in (-1, 0, 1, 4, 7, 10, 13, 14, 24, 25):
        for w, h in [(4, 4), (3, 2), (0, 4), (-4, 4)]:
            size = max(int((BPP[f] if 1 <= f <= 24 else 0) / 8.0 * w * h), 0)
            if w < 4 and h < 4 and 14 <= f < 24:
                size = 8 if f < 16 else 16
            for mip in (1, 2):
                for n in sorted({size, max(size - 1, 0), size + 16}):
                    # The interface fixes the buffer's rule: a size of at
                    # least 1, one level, and as many bytes.
                    yield _case("texture", "rl_load_texture", 0, 0, 0, (w, h, f, mip, n),
                                data=False, contract=_texture_contract(size, mip, n))
    # Sizes past int, where raylib's size cannot tell how short the buffer is.
    for w, h, f in [(23170, 23170, 7), (23171, 23171, 7), (16384, 8192, 10)]:
        yield _case("texture-past-int", "rl_load_texture", 0, 0, 0, (w, h, f, 1, 4096),
                    data=False, contract=_texture_contract(w * h * BPP[f] // 8, 1, 4096))


def _texture_contract(size, mip, n):
    # The interface fixes the buffer's rule: a size of at least 1, one level
    # and as many bytes as the size.
    return "a texture buffer the interface refuses" if mip != 1 or size < 1 or n < size else None


def strip_cases():
    for rows in range(0, 6):
        for count in range(-2, rows + 3):
            contract = None
            if count < 0 or count > rows:
                contract = "a count the interface refuses below 0 or past the points"
            yield _case("strip", "draw_triangle_strip", 0, 0, 0, (rows, count), data=False,
                        contract=contract)


GENERATORS = {"get_image_color": color_cases, "export_image": export_cases,
              "image_flip_vertical": flip_cases, "image_format": format_cases,
              "image_crop": crop_cases, "rl_load_texture": texture_cases,
              "draw_triangle_strip": strip_cases}


def cases(call, tiers=("small",)):
    return [case for case in GENERATORS[call]() if case["tier"] in tiers]


def sample(batch, limit):
    """A fixed subset of at most `limit` inputs of each rule, spread evenly
    over the rule's inputs, so that every rule and every edge kind keeps a
    share."""
    by_rule = {}
    for case in batch:
        by_rule.setdefault(case["rule"], []).append(case)
    chosen = []
    for rule_cases in by_rule.values():
        step = max(1, -(-len(rule_cases) // limit))
        chosen += rule_cases[::step]
    return chosen


# ---- the child: each input through the module, then through raylib --------------

CHILD = r'''
import ctypes, hashlib, json, os, sys
import numpy as np
from hostile import CImage, image_record

class Rectangle(ctypes.Structure):
    _fields_ = [(name, ctypes.c_float) for name in ("x", "y", "width", "height")]

class Color(ctypes.Structure):
    _fields_ = [(name, ctypes.c_ubyte) for name in "rgba"]

raylib = ctypes.CDLL(BACKEND)
libc = ctypes.CDLL(None)
raylib.SetTraceLogLevel(7)
for name in ("ImageCrop", "ImageFormat", "ImageFlipVertical", "DrawTriangleStrip",
             "BeginDrawing", "EndDrawing", "rlUnloadTexture"):
    getattr(raylib, name).restype = None
raylib.ImageCrop.argtypes = [ctypes.POINTER(CImage), Rectangle]
raylib.ImageFormat.argtypes = [ctypes.POINTER(CImage), ctypes.c_int]
raylib.ImageFlipVertical.argtypes = [ctypes.POINTER(CImage)]
raylib.GetImageColor.restype = Color
raylib.GetImageColor.argtypes = [CImage, ctypes.c_int, ctypes.c_int]
raylib.ExportImage.restype = ctypes.c_bool
raylib.ExportImage.argtypes = [CImage, ctypes.c_char_p]
raylib.rlLoadTexture.restype = ctypes.c_uint
raylib.rlLoadTexture.argtypes = [ctypes.c_void_p] + [ctypes.c_int] * 4
raylib.DrawTriangleStrip.argtypes = [ctypes.c_void_p, ctypes.c_int, Color]
libc.calloc.restype = ctypes.c_void_p
libc.calloc.argtypes = [ctypes.c_size_t, ctypes.c_size_t]
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                      ctypes.c_long]
libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
owned = libc.__sanitizer_get_ownership
owned.argtypes = [ctypes.c_void_p]
allocated_size = libc.__sanitizer_get_allocated_size
allocated_size.restype = ctypes.c_size_t
allocated_size.argtypes = [ctypes.c_void_p]
PAGE, BEFORE = 4096, 2**34

PATTERN = bytes(i * 7 % 251 for i in range(2**20))

def mark(data, size):
    # Pixels that differ: all of a small block, the ends of a large one.
    n = min(size, 2**20)
    ctypes.memmove(data, PATTERN, n)
    if size > n:
        ctypes.memmove(data + size - 4096, PATTERN[1:4097], 4096)

def heap(size):
    # A block raylib may free: lazily zeroed by calloc.
    data = libc.calloc(1, size)
    mark(data, size)
    return data, None

def guarded(size):
    # A block ending at a guard page, after 16 GiB of reserved, unmapped
    # address space: a read past it, or before it by a wrapped int, faults.
    rounded = (max(size, 1) + PAGE - 1) // PAGE * PAGE
    base = libc.mmap(None, BEFORE + rounded + PAGE, 0, 0x4022, -1, 0)
    libc.mprotect(base + BEFORE, rounded, 3)
    data = base + BEFORE + rounded - size
    if size:
        mark(data, size)
    return data, (base, BEFORE + rounded + PAGE)

def release(keep):
    if keep:
        libc.munmap(*keep)

def digest(data, size):
    if size <= 2**26:
        return hashlib.sha256(ctypes.string_at(data, size)).hexdigest()
    ends = ctypes.string_at(data, 2**20) + ctypes.string_at(data + size - 2**20, 2**20)
    return hashlib.sha256(ends).hexdigest()

def described(record, before):
    size = raylib.GetPixelDataSize(record.width, record.height, record.format)
    block = allocated_size(record.data) if record.data and owned(record.data) else None
    faults = []
    if before.data and not record.data:
        faults.append("lost pixels")
    if (record.width < 0 or record.height < 0) and (record.width, record.height) != (
            before.width, before.height):
        faults.append("a negative size left on the record")
    if record.data and size > 0 and (block is None or size > block):
        faults.append("a record larger than its block")
    pixels = digest(record.data, size) if record.data and size > 0 and not faults else None
    return {"result": [record.width, record.height, record.mipmaps, record.format,
                       bool(record.data), pixels], "faults": faults}

def file_digest(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as file:
        value = hashlib.sha256(file.read()).hexdigest()
    os.unlink(path)
    return value

def record_of(case):
    size = case["bytes"]
    if size is None:
        return CImage(None, case["w"], case["h"], case["mip"], case["fmt"]), None
    reads_only = case["call"] in ("get_image_color", "export_image")
    data, keep = (guarded if reads_only else heap)(size)
    return CImage(data, case["w"], case["h"], case["mip"], case["fmt"]), keep

def points(rows):
    # Strips and textures need raylib's window; the image calls need none.
    if not raylib.IsWindowReady():
        raylib.SetConfigFlags(0x80)
        raylib.InitWindow(64, 64, b"differential")
    return guarded(rows * 8)

def through_module(case, i):
    record, keep = record_of(case)
    image = rt.Image()
    ctypes.memmove(ctypes.addressof(image_record(image)), ctypes.addressof(record),
                   ctypes.sizeof(CImage))
    call, a = case["call"], case["args"]
    try:
        if call == "get_image_color":
            c = rl.get_image_color(image, *a)
            return {"result": [c.r, c.g, c.b, c.a]}
        if call == "export_image":
            path = os.path.join(OUT, f"m{i}{a[0]}")
            return {"result": [rl.export_image(image, path), file_digest(path)]}
        if call == "rl_load_texture":
            data, keep = points(0)
            release(keep)
            data, keep = guarded(a[4])
            array = np.ctypeslib.as_array((ctypes.c_ubyte * a[4]).from_address(data))
            texture = rl.rl_load_texture(array, *a[:4])
            raylib.rlUnloadTexture(texture)
            return {"result": [texture != 0]}
        if call == "draw_triangle_strip":
            data, keep = points(a[0])
            array = np.ctypeslib.as_array((ctypes.c_float * (2 * a[0])).from_address(data))
            raylib.BeginDrawing()
            rl.draw_triangle_strip(array.reshape(a[0], 2), a[1], (1, 2, 3, 255))
            raylib.EndDrawing()
            return {"result": None}
        if call == "image_crop":
            rl.image_crop(image, rt.Rectangle(*a))
        elif call == "image_format":
            rl.image_format(image, *a)
        else:
            rl.image_flip_vertical(image)
        return described(image_record(image), record)
    except Exception as error:
        return {"refused": [type(error).__name__, str(error)]}
    finally:
        release(keep)

def directly(case, i):
    record, keep = record_of(case)
    before = CImage(record.data, record.width, record.height, record.mipmaps, record.format)
    call, a = case["call"], case["args"]
    try:
        if call == "get_image_color":
            c = raylib.GetImageColor(record, *a)
            return {"result": [c.r, c.g, c.b, c.a]}
        if call == "export_image":
            path = os.path.join(OUT, f"d{i}{a[0]}")
            return {"result": [raylib.ExportImage(record, path.encode()), file_digest(path)]}
        if call == "rl_load_texture":
            data, keep = points(0)
            release(keep)
            data, keep = guarded(a[4])
            texture = raylib.rlLoadTexture(data, *a[:4])
            raylib.rlUnloadTexture(texture)
            return {"result": [texture != 0]}
        if call == "draw_triangle_strip":
            data, keep = points(a[0])
            raylib.BeginDrawing()
            raylib.DrawTriangleStrip(data, a[1], Color(1, 2, 3, 255))
            raylib.EndDrawing()
            return {"result": None}
        if call == "image_crop":
            raylib.ImageCrop(ctypes.byref(record), Rectangle(*a))
        elif call == "image_format":
            raylib.ImageFormat(ctypes.byref(record), *a)
        else:
            raylib.ImageFlipVertical(ctypes.byref(record))
        return described(record, before)
    finally:
        release(keep)

with open(CASES) as file:
    cases = json.load(file)
for i in range(START, len(cases)):
    print(json.dumps(["module", i]), flush=True)
    print(json.dumps(["module", i, through_module(cases[i], i)]), flush=True)
    print(json.dumps(["direct", i]), flush=True)
    print(json.dumps(["direct", i, directly(cases[i], i)]), flush=True)
'''


def run_batch(backend, batch, fill_byte, timeout=1800):
    """Runs `batch` in children under the AddressSanitizer runtime; a crash
    ends its child, and the rest run in a new one. Returns, per input, the
    outcome through the module and directly."""
    outcomes = [{} for _ in batch]
    env = {"LD_PRELOAD": asan_preload(),
           "ASAN_OPTIONS": f"detect_leaks=0:malloc_fill_byte={fill_byte}:"
                           "max_malloc_fill_size=67108864:symbolize=0"}
    with tempfile.TemporaryDirectory(prefix="differential-") as out:
        path = os.path.join(out, "cases.json")
        with open(path, "w") as file:
            json.dump(batch, file)
        start = 0
        while start < len(batch):
            code = f"CASES, START, OUT = {path!r}, {start}, {out!r}\n" + CHILD
            child = harness.completed(code, backend=backend, env=env, timeout=timeout)
            running = None
            for line in child.stdout.splitlines():
                entry = json.loads(line)
                if len(entry) == 2:
                    running = entry
                else:
                    outcomes[entry[1]][entry[0]] = entry[2]
                    running = None
            if child.returncode == 0:
                break
            report = f"exit code {child.returncode}\n{child.stderr}"
            if running is None or not raylib_failed(report):
                raise AssertionError(f"the differential child failed on its own:\n{report}")
            side, i = running
            outcomes[i][side] = {"crashed": True, "report": report[-4000:]}
            start = i + 1
    return outcomes


def raylib_fails(case, direct, twin):
    """Why raylib fails on `case`, or None when it is clean and its result
    stands: a crash or report, a corrupted record, uninitialised bytes in
    its result, or undefined arithmetic that this build survives."""
    if direct is None or "crashed" in direct:
        return "crashed"
    if direct.get("faults"):
        return ", ".join(direct["faults"])
    if twin is not None and "result" in twin and twin["result"] != direct["result"]:
        return "uninitialised bytes in its result"
    reason = undefined(case)
    return f"undefined: {reason}" if reason else None


def judge(case, module, direct, twin=None):
    """The disagreement between the module and raylib on `case`, or None."""
    if module is None or "crashed" in module:
        return "passed into a crash"
    failure = raylib_fails(case, direct, twin)
    if "refused" in module:
        if failure is None and not case.get("contract"):
            return f"refused ({module['refused'][1]}) where raylib is clean"
        return None
    if failure:
        return f"passed where raylib fails: {failure}"
    if module.get("faults"):
        return f"passed and left {', '.join(module['faults'])}"
    if module["result"] != direct["result"]:
        return f"passed with {module['result']}, raylib gives {direct['result']}"
    return None


def differences(backend, batch):
    """Runs `batch` twice, with two fill bytes, and returns the inputs that
    disagree, each with its outcomes and the disagreement."""
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        first, second = pool.map(lambda fill: run_batch(backend, batch, fill), (0xbe, 0x11))
    found = []
    for case, one, two in zip(batch, first, second):
        verdict = judge(case, one.get("module"), one.get("direct"), two.get("direct"))
        if verdict:
            found.append({"case": case, "disagreement": verdict, "module": one.get("module"),
                          "direct": one.get("direct")})
    return found, first, second
