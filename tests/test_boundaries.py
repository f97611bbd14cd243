"""Boundary pairs on real raylib 5.5: for each refusal of an image call, the
value just refused and the value just accepted. raylib itself is called with
both, through ctypes in a fresh interpreter under the AddressSanitizer
runtime: the refused value crashes it, overflows a block or leaves a corrupt
record, and the accepted one returns cleanly. Through the module the refused
value raises and the accepted one gives the image (or colour) raylib gives."""

import json
import re

import pytest

from differential import asan_runtime, raylib_failed
from harness import run

CROP = ("ValueError", "Invalid crop rectangle")
METADATA = ("ValueError", "Invalid image dimensions or pixel format")
BAD_FORMAT = ("ValueError", "Invalid pixel format")
INF = float("inf")
# raylib crashes or reports: in whichever form the heap's layout before the
# call gives (a heap-buffer-overflow, a SEGV, a refused allocation).
CRASH = "crash"

RAYLIB = """
import ctypes, hashlib, json, mmap
from hostile import CImage
inf = float("inf")

class Rectangle(ctypes.Structure):
    _fields_ = [(name, ctypes.c_float) for name in ("x", "y", "width", "height")]

class Color(ctypes.Structure):
    _fields_ = [(name, ctypes.c_ubyte) for name in "rgba"]

raylib = ctypes.CDLL(BACKEND)
raylib.SetTraceLogLevel(7)
for name in ("ImageCrop", "ImageFormat", "ImageFlipVertical"):
    getattr(raylib, name).restype = None
raylib.GenImageColor.restype = CImage
raylib.GenImageColor.argtypes = [ctypes.c_int, ctypes.c_int, Color]
raylib.MemAlloc.restype = ctypes.c_void_p
raylib.MemAlloc.argtypes = [ctypes.c_uint]
raylib.GetImageColor.restype = Color
raylib.GetImageColor.argtypes = [CImage, ctypes.c_int, ctypes.c_int]
raylib.ExportImage.restype = ctypes.c_bool
raylib.ExportImage.argtypes = [CImage, ctypes.c_char_p]

def generated(width, height, format):
    # Pixels that differ from row to row, in the format asked for.
    image = raylib.GenImageColor(width, height, Color(0, 0, 0, 255))
    ctypes.memmove(image.data, bytes(i * 7 % 251 for i in range(width * height * 4)),
                   width * height * 4)
    raylib.ImageFormat(ctypes.byref(image), format)
    return image

def allocated(width, height, format, size):
    # A block raylib can free, of zeros but for its first and last bytes.
    image = CImage(raylib.MemAlloc(size), width, height, 1, format)
    ctypes.memset(image.data, 1, 16)
    ctypes.memset(image.data + size - 16, 2, 16)
    return image

def reserved(width, height, format, size):
    # Address space only: the pages a call reads are the pages it costs.
    block = mmap.mmap(-1, size)
    image = CImage(ctypes.addressof(ctypes.c_char.from_buffer(block)), width, height, 1, format)
    ctypes.memset(image.data + size - 4, 9, 4)
    return image, block

def described(result):
    if isinstance(result, Color):
        return [result.r, result.g, result.b, result.a]
    if not isinstance(result, CImage):
        return result
    size = max(raylib.GetPixelDataSize(result.width, result.height, result.format), 0)
    ends = b""
    if result.data:
        ends = ctypes.string_at(result.data, min(size, 4096))
        ends += ctypes.string_at(result.data + max(size - 4096, 0), min(size, 4096))
    return [result.width, result.height, result.format, bool(result.data),
            hashlib.sha256(ends).hexdigest()]
"""

# The record raylib made, moved into an Image object; what the module gives.
TO_MODULE = """
from hostile import image_record
def through_module(record):
    image = rt.Image()
    ctypes.memmove(ctypes.addressof(image_record(image)), ctypes.addressof(record),
                   ctypes.sizeof(CImage))
    return image
def plain(result):
    if isinstance(result, rt.Color):
        return [result.r, result.g, result.b, result.a]
    return described(result)
"""

MODULE = TO_MODULE + """
image = through_module(image)
try:
    result = {call}
    result = plain(image_record(image) if result is None else result)
except Exception as error:
    result = [type(error).__name__, str(error)]
print(json.dumps(result))
"""

DIRECT = """
result = {call}
print(json.dumps(described(image if result is None else result)))
"""

# (rule, set-up making `image`, raylib's call and the module's for `{v}`, the
# value refused, what raylib does with it (CRASH, or a pattern in the record
# it leaves), the module's refusal, the value accepted).
PAIRS = [
    # ImageCrop allocates (int)(width*height) pixels, then copies the rows
    # (int)y up to (int)(y + height).
    ("crop-fractional-rows", "image = generated(64, 64, 7)",
     "raylib.ImageCrop(ctypes.byref(image), Rectangle(*{v}))",
     "rl.image_crop(image, rt.Rectangle(*{v}))",
     (0, 0.5, 64, 3.5), CRASH, CROP, (0, 0.5, 64, 3.0)),
    # The block's (int)(width*height) is a float product: 11590 x 11595 is
    # 134 386 050 pixels, 134 386 048 in float, 2 fewer than the rows copy.
    ("crop-area-rounded-in-float", "image = raylib.GenImageColor(11600, 11600, Color(1, 2, 3, 4))",
     "raylib.ImageCrop(ctypes.byref(image), Rectangle(*{v}))",
     "rl.image_crop(image, rt.Rectangle(*{v}))",
     (3, 1.5, 11590, 11595), CRASH, CROP, (3, 1.5, 11590, 11594)),
    # Its clamping adds x to the width: -inf + inf is NaN, converted to int.
    ("crop-nan-from-clamping", "image = generated(64, 64, 7)",
     "raylib.ImageCrop(ctypes.byref(image), Rectangle(*{v}))",
     "rl.image_crop(image, rt.Rectangle(*{v}))",
     (-INF, 0, INF, 10), r"^\[-2147483648, 10, 7,", CROP, (-1e30, 0, INF, 10)),
    # A block of (int)(-0.6*2) = -1 pixels is a malloc of a negative size.
    ("crop-width-below-zero", "image = generated(64, 64, 7)",
     "raylib.ImageCrop(ctypes.byref(image), Rectangle(*{v}))",
     "rl.image_crop(image, rt.Rectangle(*{v}))",
     (10, 0, -0.6, 2), CRASH, CROP, (10, 0, -0.4, 2)),
    # ImageFormat with a negative format frees the pixels and makes none.
    ("format-negative", "image = generated(64, 64, 7)",
     "raylib.ImageFormat(ctypes.byref(image), {v})", "rl.image_format(image, {v})",
     -1, r"^\[64, 64, -1, false,", BAD_FORMAT, 0),
    # ExportImage tests the size for 0 only; the PNG writer then allocates
    # (width*4 + 1)*height bytes for a negative width.
    ("export-negative-width", "image = generated(64, 64, 7); image.width = {v}",
     "raylib.ExportImage(image, b'/dev/null/x.png')", "rl.export_image(image, '/dev/null/x.png')",
     -1, CRASH, METADATA, 0),
    # GetImageColor's index (y*width + x)*4 of R8G8B8A8 in int, on a block
    # of 2**31 bytes and more whose pages are only reserved.
    ("color-index", "image, block = reserved(2**16, 2**13 + 1, 7, 2**31 + 2**18)",
     "raylib.GetImageColor(image, *{v})", "rl.get_image_color(image, *{v})",
     (0, 2**13), CRASH, METADATA, (2**16 - 1, 2**13 - 1)),
    # ImageFlipVertical allocates width*height*bytesPerPixel in int: the
    # accepted value flips 2 GiB.
    ("flip-block", "image = allocated(2**16, {v}, 1, 2**16 * {v})",
     "raylib.ImageFlipVertical(ctypes.byref(image))", "rl.image_flip_vertical(image)",
     2**15, CRASH, METADATA, 2**15 - 1),
]


def direct(backend, setup, call, value):
    """raylib's own outcome for `value`, under the AddressSanitizer runtime:
    the printed result, or the report of the failed child."""
    code = RAYLIB + setup.format(v=value) + DIRECT.format(call=call.format(v=value))
    env = {"LD_PRELOAD": asan_runtime(), "ASAN_OPTIONS": "detect_leaks=0"}
    try:
        return True, run(code, backend=backend, env=env, installed=False)
    except AssertionError as failure:
        return False, str(failure)


def module_outcome(backend, setup, call, value):
    code = RAYLIB + setup.format(v=value) + MODULE.format(call=call.format(v=value))
    return json.loads(run(code, backend=backend).splitlines()[-1])


@pytest.mark.parametrize(
    "rule, setup, raylib_call, module_call, refused, broken, refusal, accepted", PAIRS,
    ids=[pair[0] for pair in PAIRS])
def test_boundary_pair(real_backend, rule, setup, raylib_call, module_call, refused, broken,
                       refusal, accepted):
    clean, report = direct(real_backend, setup, raylib_call, refused)
    if broken == CRASH:
        assert not clean and raylib_failed(report), report
    else:
        assert re.search(broken, report, re.MULTILINE), report
    assert module_outcome(real_backend, setup, module_call, refused) == list(refusal)

    clean, output = direct(real_backend, setup, raylib_call, accepted)
    assert clean, output
    assert module_outcome(real_backend, setup, module_call, accepted) == json.loads(output)


# Images far past the pixel view's limit of 2**27 pixels that raylib's own
# arithmetic holds: through the module each gives what raylib gives when
# called directly on a copy of the same image.
BIG = """
def big(width, height, format):
    image = raylib.GenImageColor(width, height, Color(9, 99, 199, 255))
    raylib.ImageFormat(ctypes.byref(image), format)
    size = raylib.GetPixelDataSize(width, height, format)
    ctypes.memset(image.data, 1, width)
    ctypes.memset(image.data + size - 3 * width, 2, width)
    return image

def digest(record):
    size = max(raylib.GetPixelDataSize(record.width, record.height, record.format), 0)
    pixels = (ctypes.c_ubyte * size).from_address(record.data)
    return [record.width, record.height, record.format, hashlib.sha256(pixels).hexdigest()]

direct, image = big(*SIZE), through_module(big(*SIZE))
outcomes = []
for module_call, raylib_call in CALLS:
    ours, theirs = eval(module_call), eval(raylib_call)
    if ours is None:
        outcomes.append(digest(image_record(image)) == digest(direct))
    else:
        outcomes.append(plain(ours) == plain(theirs))
print(json.dumps(outcomes))
"""


@pytest.mark.parametrize("size, calls", [
    ((11600, 11600, 7), [
        ("rl.image_flip_vertical(image)", "raylib.ImageFlipVertical(ctypes.byref(direct))"),
        ("rl.image_crop(image, rt.Rectangle(3, 1.5, 11592, 11592))",
         "raylib.ImageCrop(ctypes.byref(direct), Rectangle(3, 1.5, 11592, 11592))"),
        ("rl.image_format(image, 1)", "raylib.ImageFormat(ctypes.byref(direct), 1)"),
    ]),
    ((12000, 12000, 1), [
        ("rl.get_image_color(image, 11999, 11997)", "raylib.GetImageColor(direct, 11999, 11997)"),
        ("rl.export_image(image, PATH + '.raw')",
         "raylib.ExportImage(direct, (PATH + '.d.raw').encode())"),
    ]),
], ids=["rgba-11600-square", "gray-12000-square"])
def test_images_past_the_view_limit_reach_raylib(real_backend, tmp_path, size, calls):
    # Each call on one copy through the module and on the other directly:
    # a flip, then a crop and a format of what they left.
    code = (RAYLIB + TO_MODULE +
            f"SIZE, CALLS, PATH = {size!r}, {calls!r}, {str(tmp_path / 'export')!r}\n" + BIG)
    assert json.loads(run(code, backend=real_backend, timeout=600)) == [True] * len(calls)
    if size[2] == 1:
        files = [tmp_path / name for name in ("export.raw", "export.d.raw")]
        exported = [file.read_bytes() for file in files]
        for file in files:
            file.unlink()
        assert len(exported[0]) == 12000 * 12000 and exported[0] == exported[1]


@pytest.mark.parametrize("size, representable", [
    ((23170, 23170, 7), True), ((23171, 23171, 7), False),
    ((16383, 8192, 10), True), ((16384, 8192, 10), False),
])
def test_texture_sizes_past_int_are_what_raylib_cannot_represent(real_backend, fake_backend, size,
                                                               representable):
    # GetPixelDataSize's (int) of the double size: INT_MIN past int's range.
    out = run(RAYLIB + f"print(raylib.GetPixelDataSize(*{size!r}))", backend=real_backend,
              installed=False)
    width, height, format_ = size
    exact = 4 if format_ == 7 else 16
    assert int(out) == (width * height * exact if representable else -2**31)
    # The module asks raylib for the size of the first only.
    out = run(f"""
        from fake import Fake
        fake = Fake(BACKEND)
        try:
            rl.rl_load_texture(bytes(64), *{size!r}, 1)
        except ValueError as error:
            print(error)
        print(len(fake.calls("GetPixelDataSize")))
    """, backend=fake_backend)
    assert out.split("\n")[:2] == ["Invalid texture byte buffer", str(int(representable))]
