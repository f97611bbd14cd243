"""Pixel views of images, the guarded in-place image operations, texture
upload from byte arrays and GL extension loading (image.cc)."""

import json
import textwrap

import pytest

from harness import run

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
REFUSED_WHILE_VIEWED = "Cannot replace the pixels of an image while views of them are alive"
PYTHON_BACKED = "Cannot mutate ownership of a Python-backed image"
EXCEEDS = "Image metadata exceeds its retained pixel buffer"
INVALID_TEXTURE = "Invalid texture byte buffer"

# Snippet helpers. `record(image)` is the Image record held inside a Python
# Image object (the native type module offers no setter for its pixel
# pointer); `outcome(call)` runs a call and reports what a user would see.
HELPERS = """
import ctypes, json, struct
from fake import Fake

class CImage(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("mipmaps", ctypes.c_int), ("format", ctypes.c_int)]

def record(image):
    saved = image.width, image.height, image.mipmaps, image.format
    marker = (0x5EED0001, 0x5EED0002, 0x5EED0003, 0x5EED0004)
    image.width, image.height, image.mipmaps, image.format = marker
    raw = ctypes.string_at(id(image), rt.Image.__basicsize__)
    offset = raw.find(struct.pack("4i", *marker))
    image.width, image.height, image.mipmaps, image.format = saved
    assert offset >= 8
    return CImage.from_address(id(image) + offset - CImage.width.offset)

def fields(image):
    return image.width, image.height, image.mipmaps, image.format

def outcome(call):
    try:
        return ["ok", call()]
    except Exception as e:
        return [type(e).__name__, str(e)]
"""


def snippet(code):
    return HELPERS + textwrap.dedent(code)


# ---- the pixel view, fake backend -----------------------------------------


def test_view_is_a_live_writable_byte_view_of_the_image_pixels(fake_backend):
    run(snippet("""
        import numpy as np
        fake = Fake(BACKEND)
        image = rl.load_image_from_screen()          # 4 x 2 RGBA, bytes 0..31
        fake.reset()
        first, second = image.data, rl._image_data(image)
        assert type(first) is memoryview and first is not second
        assert (first.format, first.itemsize, first.ndim, first.shape, first.strides) == (
            "B", 1, 1, (32,), (1,))
        assert not first.readonly and first.c_contiguous
        assert type(first.obj).__name__ == "PixelLease"
        assert first.tobytes() == bytes(range(32))
        first[0] = 255
        assert second[0] == 255
        address = np.frombuffer(first, np.uint8).ctypes.data
        assert address == record(image).data
        assert ctypes.string_at(address, 2) == b"\\xff\\x01"
        assert fake.log() == ["GetPixelDataSize(4, 2, 7)"] * 2
    """), backend=fake_backend)


@pytest.mark.parametrize("width, height, mipmaps, format, nbytes, backend_size, length", [
    (4, 2, 1, 7, 32, None, 32),
    (4, 2, 1, 1, 32, None, 8),
    (4, 2, 3, 7, 44, None, 32),   # the mipmap levels after the base are not in the view
    (4, 2, 1, 7, 32, 5, 5),       # the backend's size is the length, whatever the fields say
])
def test_view_covers_the_base_level_the_backend_sizes(fake_backend, width, height, mipmaps,
                                                      format, nbytes, backend_size, length):
    out = run(snippet(f"""
        fake = Fake(BACKEND)
        fake.set_image({width}, {height}, {mipmaps}, {format}, {nbytes})
        if {backend_size!r} is not None:
            fake.set_result("GetPixelDataSize", {backend_size!r})
        image = rl.load_image_from_screen()
        print(len(image.data), image.mipmaps)
    """), backend=fake_backend)
    assert out.split() == [str(length), str(mipmaps)]


def test_image_without_pixels_gives_none_without_asking_the_backend(fake_without):
    backend = fake_without("GetPixelDataSize")
    run(snippet("""
        image = rt.Image()
        assert rl._image_data(image) is None and image.data is None
        image.width, image.height, image.format = 0, -1, 99
        image._buffer = None
        assert image.data is None
        assert Fake(BACKEND).log() == []
    """), backend=backend)


@pytest.mark.parametrize("width, height, format, passes", [
    (16383, 8192, 7, True),
    (16384, 8192, 7, False),   # exactly 2**27 pixels
    (65536, 65536, 7, False),  # 2**32 pixels: a 32-bit product would wrap to 0
    (1, 1, 1, True),
    (0, 2, 7, False),
    (4, -1, 7, False),
    (-65536, -65536, 7, False),
    (4, 2, 0, False),
    (4, 2, 24, True),
    (4, 2, 25, False),
])
def test_view_limits_come_before_the_backend_and_the_retained_buffer(
        fake_backend, width, height, format, passes):
    # The backend is made to size every image at 1 byte, so a passing image
    # (backend-owned or Python-backed with a 1-byte buffer) gives a 1-byte view.
    out = run(snippet(f"""
        fake = Fake(BACKEND)
        images = [rl.load_image_from_screen(), rt.Image.from_buffer(bytearray(1), 1, 1, 1)]
        results = []
        for image in images:
            image.width, image.height, image.format = {width}, {height}, {format}
            fake.reset()
            fake.set_result("GetPixelDataSize", 1)
            results.append(outcome(lambda: len(image.data)) + [fake.log()])
        print(json.dumps(results))
    """), backend=fake_backend)
    expected = (["ok", 1, [f"GetPixelDataSize({width}, {height}, {format})"]] if passes else
                ["ValueError", "Invalid image dimensions or pixel format", []])
    assert json.loads(out) == [expected, expected]


def test_missing_pixel_data_size_fails_every_view_and_upload(fake_without):
    backend = fake_without("GetPixelDataSize")
    out = run(snippet("""
        fake = Fake(BACKEND)
        image = rl.load_image_from_screen()
        fake.reset()
        calls = [lambda: image.data, lambda: rl._image_data(image),
                 lambda: rl.rl_load_texture(bytes(32), 4, 2, 7, 1),
                 lambda: rl.rl_load_texture(b"", 4, 2, 7, 1),          # too short
                 lambda: rl.rl_load_texture(bytes(32), 4, 2, 7, 2),    # mipmaps
                 lambda: rl.rl_load_texture(bytes(32), 0, 2, 7, 1)]    # limits
        print(json.dumps([outcome(call) for call in calls] + [fake.log()]))
    """), backend=backend)
    *outcomes, log = json.loads(out)
    assert outcomes == [["RuntimeError", "Missing active Raylib API: GetPixelDataSize"]] * 6
    assert log == []


@pytest.mark.parametrize("size", [0, -1])
def test_backend_size_not_positive_is_refused(fake_backend, size):
    out = run(snippet(f"""
        fake = Fake(BACKEND)
        image = rl.load_image_from_screen()
        backed = rt.Image.from_buffer(bytearray(32), 4, 2, 7)
        fake.set_result("GetPixelDataSize", {size})
        results = [outcome(lambda: image.data), outcome(lambda: backed.data),
                   outcome(lambda: rl.rl_load_texture(bytes(32), 4, 2, 7, 1))]
        print(json.dumps(results + [fake.calls("rlLoadTexture")]))
    """), backend=fake_backend)
    assert json.loads(out) == [
        ["RuntimeError", "Invalid Raylib image dimensions or format"],
        ["RuntimeError", "Invalid Raylib image dimensions or format"],
        ["ValueError", INVALID_TEXTURE],
        [],
    ]


def test_view_argument_errors(fake_backend):
    out = run(snippet("""
        calls = [lambda: rl._image_data(None), lambda: rl._image_data(5),
                 lambda: rl._image_data(rt.Font()), lambda: rl._image_data(image=rt.Image()),
                 lambda: rl._image_data(rt.Image.__new__(rt.Image)),
                 lambda: rl.image_format(rt.Image.__new__(rt.Image), 7)]
        print(json.dumps([outcome(call) for call in calls]))
    """), backend=fake_backend)
    errors = json.loads(out)
    assert [error[0] for error in errors] == ["TypeError", "RuntimeError", "RuntimeError",
                                              "TypeError", "RuntimeError", "RuntimeError"]
    assert [error[1] for error in errors[1:3] + errors[4:]] == [
        "Expected Image, got int", "Expected Image, got Font",
        "Expected Image, got an uninitialised Image", "Expected Image, got an uninitialised Image"]


# ---- Python-backed images -------------------------------------------------


@pytest.mark.parametrize("length, expected", [
    (31, ["ValueError", EXCEEDS]),
    (32, ["ok", 32]),
    (40, ["ok", 32]),
])
def test_retained_buffer_must_hold_the_backend_size(fake_backend, length, expected):
    out = run(snippet(f"""
        pixels = bytearray({length})
        image = rt.Image.from_buffer(pixels, 4, 2, 7)
        result = outcome(lambda: len(image.data))
        if result[0] == "ok":
            image.data[31] = 9
            assert pixels[31] == 9 and not image.data.readonly
        print(json.dumps(result))
    """), backend=fake_backend)
    assert json.loads(out) == expected


def test_retained_buffer_is_checked_on_every_read(fake_backend):
    out = run(snippet("""
        image = rt.Image.from_buffer(bytearray(32), 4, 2, 7)
        results = [outcome(lambda: len(image.data))]
        image.width = 5                                   # 40 bytes now
        results.append(outcome(lambda: len(image.data)))
        image.width, image.format = 8, 1                  # 16 bytes
        results.append(outcome(lambda: len(image.data)))
        # A retained buffer long enough but starting elsewhere.
        other = rt.Image.from_buffer(bytearray(64), 4, 2, 7)
        image.width, image.format = 4, 7
        image._buffer = other._buffer
        results.append(outcome(lambda: len(image.data)))
        print(json.dumps(results))
    """), backend=fake_backend)
    assert json.loads(out) == [["ok", 32], ["ValueError", EXCEEDS], ["ok", 16],
                               ["ValueError", EXCEEDS]]


@pytest.mark.parametrize("buffer, readonly", [
    ("bytes(range(32))", True),
    ("memoryview(bytearray(range(32))).toreadonly()", True),
    ("bytearray(range(32))", False),
])
def test_view_is_read_only_exactly_when_the_retained_buffer_is(fake_backend, buffer, readonly):
    out = run(snippet(f"""
        source = {buffer}
        image = rt.Image.from_buffer(source, 4, 2, 7)
        view = image.data
        def write():
            view[0] = 200
        print(json.dumps([view.readonly, outcome(write)[0], bytes(source)[0]]))
    """), backend=fake_backend)
    assert json.loads(out) == ([True, "TypeError", 0] if readonly else [False, "ok", 200])


@pytest.mark.parametrize("value, kind", [("None", "NoneType"), ("5", "int"), ("object()", "object"),
                                         ("'capsule'", "str"), ("memoryview(b'x' * 32)", "memoryview")])
def test_retained_buffer_that_is_not_a_capsule_is_a_runtime_error(fake_backend, value, kind):
    # The buffer is read only after the limits and the backend's size.
    out = run(snippet(f"""
        fake = Fake(BACKEND)
        image = rt.Image.from_buffer(bytearray(32), 4, 2, 7)
        image._buffer = {value}
        results = [outcome(lambda: image.data)]
        image.width = 0
        results.append(outcome(lambda: image.data))
        image.width = 4
        fake.set_result("GetPixelDataSize", 0)
        results.append(outcome(lambda: image.data))
        print(json.dumps(results))
    """), backend=fake_backend)
    assert json.loads(out) == [["RuntimeError", f"Expected capsule as Image._buffer, got {kind}"],
                               ["ValueError", "Invalid image dimensions or pixel format"],
                               ["RuntimeError", "Invalid Raylib image dimensions or format"]]


def test_buffer_lookup_that_raises_counts_as_absent(fake_backend):
    # A Picture carries the pixels of a screen image; its `_buffer` raises.
    out = run(snippet("""
        class Picture(rt.Image):
            @property
            def _buffer(self):
                raise RuntimeError("no buffer here")
        fake = Fake(BACKEND)
        screen = rl.load_image_from_screen()
        picture = Picture()
        ctypes.memmove(ctypes.addressof(record(picture)), ctypes.addressof(record(screen)),
                       ctypes.sizeof(CImage))
        view = picture.data
        print(json.dumps([len(view), view.readonly]))
        del view
        rl.image_flip_vertical(picture)
        print(json.dumps(fake.calls("ImageFlipVertical")))
    """), backend=fake_backend)
    view, flips = out.splitlines()
    assert json.loads(view) == [32, False]
    assert len(json.loads(flips)) == 1


def test_view_keeps_its_image_alive(fake_backend):
    run(snippet("""
        import array, weakref
        class Picture(rt.Image):
            pass
        screen = rl.load_image_from_screen()
        picture = Picture()
        ctypes.memmove(ctypes.addressof(record(picture)), ctypes.addressof(record(screen)),
                       ctypes.sizeof(CImage))
        view = picture.data
        image_ref = weakref.ref(picture)
        del picture
        gc.collect()
        assert image_ref() is not None and view.tobytes() == bytes(range(32))
        del view
        gc.collect()
        assert image_ref() is None

        # A Python-backed image's view keeps the image, and so its buffer.
        pixels = array.array("B", range(32))
        pixels_ref = weakref.ref(pixels)
        image = rt.Image.from_buffer(pixels, 4, 2, 7)
        del pixels
        view = image.data
        del image
        gc.collect()
        assert pixels_ref() is not None and view.tobytes() == bytes(range(32))
        del view
        gc.collect()
        assert pixels_ref() is None
    """), backend=fake_backend)


# ---- in-place operations --------------------------------------------------

OPERATIONS = [
    ("rl.image_format(image, 1)", "ImageFormat"),
    ("rl.image_flip_vertical(image)", "ImageFlipVertical"),
    ("rl.image_crop(image, rt.Rectangle(0, 0, 2, 1))", "ImageCrop"),
]


def test_operations_change_the_image_object_in_place(fake_backend):
    out = run(snippet("""
        fake = Fake(BACKEND)
        image = rl.load_image_from_screen()            # 4 x 2 RGBA, bytes 0..31
        inside = ctypes.addressof(record(image))
        fake.reset()
        rl.image_flip_vertical(image)
        flipped = image.data.tobytes()
        rl.image_crop(image, rt.Rectangle(1, 0, 3, 1))
        cropped = fields(image)
        rl.image_format(image, 1)
        print(json.dumps({
            "log": [line for line in fake.log() if not line.startswith("GetPixelDataSize")],
            "inside": hex(inside),
            "flipped": list(flipped),
            "cropped": cropped,
            "formatted": [fields(image), list(image.data)],   # the fake fills 0xAB
        }))
        # No check of its own: an image without pixels reaches the backend as it is.
        empty = rt.Image()
        fake.reset()
        rl.image_format(empty, 99)
        print(json.dumps([fake.log(), hex(ctypes.addressof(record(empty))), empty.format]))
    """), backend=fake_backend)
    changed, unchecked = out.splitlines()
    changed = json.loads(changed)
    inside = changed["inside"]
    assert changed["log"] == [f"ImageFlipVertical({inside})",
                              f"ImageCrop({inside}, Rectangle(1,0,3,1))",
                              f"ImageFormat({inside}, 1)"]
    assert changed["flipped"] == list(range(16, 32)) + list(range(16))
    assert changed["cropped"] == [3, 1, 1, 7]
    assert changed["formatted"] == [[3, 1, 1, 1], [0xAB] * 3]
    log, address, format = json.loads(unchecked)
    assert log == [f"ImageFormat({address}, 99)"] and format == 99


@pytest.mark.parametrize("call, backend_name", OPERATIONS)
def test_operations_refuse_python_backed_images(fake_backend, call, backend_name):
    out = run(snippet(f"""
        fake = Fake(BACKEND)
        pixels = bytearray(range(32))
        image = rt.Image.from_buffer(pixels, 4, 2, 7)
        retained, before = image._buffer, fields(image)
        results = [outcome(lambda: {call})]
        assert image._buffer is retained and fields(image) == before
        assert pixels == bytearray(range(32)) and image.data.tobytes() == bytes(pixels)
        # Any object carrying `_buffer` is refused the same way, whatever its type.
        class Carrier:
            _buffer = None
        for image in (Carrier(), types.SimpleNamespace(_buffer=5)):
            results.append(outcome(lambda: {call}))
        print(json.dumps(results + [fake.calls("{backend_name}")]))
    """), backend=fake_backend)
    *outcomes, calls = json.loads(out)
    assert outcomes == [["ValueError", PYTHON_BACKED]] * 3
    assert calls == []


def test_operation_arguments_are_converted_before_the_guard(fake_backend):
    calls = {
        "rl.image_format(backed, '1')": "TypeError",
        "rl.image_format(backed, 1.0)": "TypeError",
        "rl.image_format(backed, 2**31)": "TypeError",
        "rl.image_format(backed, None)": "TypeError",
        "rl.image_crop(backed, 'rect')": "TypeError",
        "rl.image_crop(backed, None)": "TypeError",
        "rl.image_crop(screen, None)": "TypeError",
        "rl.image_flip_vertical(None)": "TypeError",
        "rl.image_flip_vertical(image=screen)": "TypeError",
        "rl.image_format(5, 7)": "RuntimeError",
        "rl.image_flip_vertical(rt.Font())": "RuntimeError",
        "rl.image_crop('x', rt.Rectangle())": "RuntimeError",
    }
    out = run(snippet(f"""
        fake = Fake(BACKEND)
        backed = rt.Image.from_buffer(bytearray(32), 4, 2, 7)
        screen = rl.load_image_from_screen()
        fake.reset()
        results = {{call: outcome(lambda: eval(call))[0] for call in {list(calls)!r}}}
        print(json.dumps([results, fake.log()]))
    """), backend=fake_backend)
    results, log = json.loads(out)
    assert results == calls
    assert log == []


def test_missing_operation_functions_fail_each_call_after_the_guard(fake_without):
    backend = fake_without("ImageFormat", "ImageFlipVertical", "ImageCrop")
    out = run(snippet(f"""
        screen = rl.load_image_from_screen()
        backed = rt.Image.from_buffer(bytearray(32), 4, 2, 7)
        results = []
        for image in (screen, screen, backed):
            results.append([outcome(lambda: eval(call))
                            for call, _ in {OPERATIONS!r}])
        results.append(fields(screen))
        print(json.dumps(results))
    """), backend=backend)
    *per_image, screen_fields = json.loads(out)
    missing = [["RuntimeError", f"Missing active Raylib API: {name}"] for _, name in OPERATIONS]
    assert per_image == [missing, missing, [["ValueError", PYTHON_BACKED]] * 3]
    assert screen_fields == [4, 2, 1, 7]


# ---- pixel views and in-place operations ----------------------------------


@pytest.mark.parametrize("call, backend_name", OPERATIONS)
def test_operations_refuse_while_a_view_of_the_pixels_is_alive(fake_backend, call, backend_name):
    run(snippet(f"""
        import numpy as np
        fake = Fake(BACKEND)
        image = rl.load_image_from_screen()

        def refused():
            before, pixels = fields(image), record(image).data
            calls = len(fake.calls("{backend_name}"))
            assert outcome(lambda: {call}) == ["ValueError", {REFUSED_WHILE_VIEWED!r}]
            assert fields(image) == before and record(image).data == pixels
            assert len(fake.calls("{backend_name}")) == calls

        view = image.data
        refused()
        assert view.tobytes() == bytes(range(32))
        array = np.asarray(view)          # exports the view further
        del view
        gc.collect()
        refused()
        del array
        gc.collect()
        {call}
        assert len(fake.calls("{backend_name}")) == 1

        view = image.data                 # a view of the new block
        refused()
        view.release()
        {call}
        assert len(fake.calls("{backend_name}")) == 2
    """), backend=fake_backend)


def test_views_are_counted_per_pixel_block(fake_backend):
    run(snippet(f"""
        fake = Fake(BACKEND)
        image = rl.load_image_from_screen()
        refusal = ["ValueError", {REFUSED_WHILE_VIEWED!r}]
        first, second = image.data, image.data
        del first
        assert outcome(lambda: rl.image_flip_vertical(image)) == refusal
        del second
        rl.image_flip_vertical(image)

        # Two images over one block: a view taken through one refuses
        # operations on the other.
        image = rl.load_image_from_screen()
        other = rt.Image()
        record(other).data, (other.width, other.height, other.format) = (
            record(image).data, (image.width, image.height, image.format))
        view = image.data
        for call in (lambda: rl.image_flip_vertical(other),
                     lambda: rl.image_format(other, 2),
                     lambda: rl.image_crop(other, rt.Rectangle(0, 0, 1, 1))):
            assert outcome(call) == refusal
        assert [line for line in fake.log() if line.startswith("Image")] == [
            fake.calls("ImageFlipVertical")[0]]
    """), backend=fake_backend)


def test_glyph_copies_never_replace_the_pixels_their_font_owns(fake_backend):
    # A copy's image points at the font's block: replacing it through the
    # copy would leave the font holding freed pixels, freed again later.
    run(snippet("""
        fake = Fake(BACKEND)
        font = rl.load_font("font.ttf")
        one, other = font.glyphs[0], font.glyphs[0]
        refusal = ["ValueError", "Cannot replace the pixels of a font's glyph image"]
        for call in (lambda: rl.image_flip_vertical(one.image),
                     lambda: rl.image_format(other.image, 2),
                     lambda: rl.image_crop(one.image, rt.Rectangle(0, 0, 1, 1))):
            assert outcome(call) == refusal
        assert [line for line in fake.log() if line.startswith("Image")] == []
        rl.release_font_glyph_images(font)
        assert len(fake.calls("UnloadImage")) == font.glyphCount
    """), backend=fake_backend)


# ---- texture upload and GL extensions -------------------------------------

# Objects that rl_load_texture takes as they are; each expression is paired
# with the address of its first byte.
UPLOADS = [
    ("bytes(range(32))", "np.frombuffer(data, np.uint8).ctypes.data"),
    ("bytearray(32)", "np.frombuffer(data, np.uint8).ctypes.data"),
    ("memoryview(bytearray(48))[8:40]", "np.frombuffer(data, np.uint8).ctypes.data"),
    ("screen.data", "record(screen).data"),
    ("backed.data", "record(backed).data"),
    ("np.arange(32, dtype=np.uint8)", "data.ctypes.data"),
    ("np.arange(48, dtype=np.uint8)[16:]", "data.__array_interface__['data'][0]"),
    ("array.array('B', bytes(40))", "data.buffer_info()[0]"),
]


def test_upload_hands_the_bytes_over_in_place(fake_backend):
    out = run(snippet(f"""
        import array
        import numpy as np
        fake = Fake(BACKEND)
        screen = rl.load_image_from_screen()
        backed = rt.Image.from_buffer(b"x" * 32, 4, 2, 7)
        assert backed.data.readonly
        results = []
        for expression, address in {UPLOADS!r}:
            data = eval(expression)
            fake.reset()
            texture = rl.rl_load_texture(data, 4, 2, 7, 1)
            results.append([expression, texture, fake.log(), hex(eval(address))])
        print(json.dumps(results))
    """), backend=fake_backend)
    for expression, texture, log, address in json.loads(out):
        assert (expression, texture, log) == (
            expression, 7, ["GetPixelDataSize(4, 2, 7)", f"rlLoadTexture({address}, 4, 2, 7, 1)"])


def test_upload_converts_other_arrays_to_a_temporary_copy(fake_backend):
    out = run(snippet("""
        import numpy as np
        fake = Fake(BACKEND)
        results = []
        for data in (np.arange(64, dtype=np.uint8)[::2], np.arange(32, dtype=np.int32)):
            fake.reset()
            texture = rl.rl_load_texture(data, 4, 2, 7, 1)
            passed = int(fake.calls("rlLoadTexture")[0].split("(")[1].split(",")[0], 16)
            results.append([texture, passed != data.ctypes.data])
        print(json.dumps(results))
    """), backend=fake_backend)
    assert json.loads(out) == [[7, True], [7, True]]


@pytest.mark.parametrize("result", [0, 4294967295])
def test_upload_returns_the_backend_texture_id_unchanged(fake_backend, result):
    out = run(f"""
        from fake import Fake
        Fake(BACKEND).set_result("rlLoadTexture", {result})
        print(rl.rl_load_texture(bytes(32), 4, 2, 7, 1))
    """, backend=fake_backend)
    assert out.split() == [str(result)]


SIGNATURE = "ndarray[dtype=uint8, shape=(*), order='C', writable=False]"

# call -> (exception, message or None for the binding layer's, GetPixelDataSize called)
REFUSED_UPLOADS = {
    "rl.rl_load_texture(bytes(31), 4, 2, 7, 1)": ("ValueError", INVALID_TEXTURE, True),
    "rl.rl_load_texture(bytes(64), 4, 2, 7, 0)": ("ValueError", INVALID_TEXTURE, True),
    "rl.rl_load_texture(bytes(64), 4, 2, 7, 2)": ("ValueError", INVALID_TEXTURE, True),
    # raylib's own size, 0 or negative, is the judge of these.
    "rl.rl_load_texture(bytes(64), 0, 2, 7, 1)": ("ValueError", INVALID_TEXTURE, True),
    "rl.rl_load_texture(bytes(64), 4, -1, 7, 1)": ("ValueError", INVALID_TEXTURE, True),
    "rl.rl_load_texture(bytes(64), 4, 2, 0, 1)": ("ValueError", INVALID_TEXTURE, True),
    "rl.rl_load_texture(bytes(64), 4, 2, 25, 1)": ("ValueError", INVALID_TEXTURE, True),
    # raylib converts the size from double to int: 16 383 x 8 192 at 128 bits
    # per pixel is an int (and asked for), 16 384 x 8 192 is 2**31 bytes.
    "rl.rl_load_texture(bytes(64), 16383, 8192, 10, 1)": ("ValueError", INVALID_TEXTURE, True),
    "rl.rl_load_texture(bytes(64), 16384, 8192, 10, 1)": ("ValueError", INVALID_TEXTURE, False),
    "rl.rl_load_texture(bytes(64), 16384, 16384, 1, 1)": ("ValueError", INVALID_TEXTURE, True),
    "rl.rl_load_texture(bytes(64), 46341, 46341, 1, 1)": ("ValueError", INVALID_TEXTURE, False),
    "rl.rl_load_texture(bytes(64), 65536, 65536, 1, 1)": ("ValueError", INVALID_TEXTURE, False),
    "rl.rl_load_texture(np.zeros((4, 8), np.uint8), 4, 2, 7, 1)": ("TypeError", SIGNATURE, False),
    "rl.rl_load_texture(None, 4, 2, 7, 1)": ("TypeError", None, False),
    "rl.rl_load_texture('x' * 32, 4, 2, 7, 1)": ("TypeError", None, False),
    "rl.rl_load_texture(bytes(32), 4.0, 2, 7, 1)": ("TypeError", None, False),
    "rl.rl_load_texture(bytes(32), 4, 2, 7, 2**31)": ("TypeError", None, False),
    "rl.rl_load_texture(bytes(32), 4, 2, 7)": ("TypeError", None, False),
}


def test_upload_refusals(fake_backend):
    out = run(snippet(f"""
        import numpy as np
        fake = Fake(BACKEND)
        results = {{}}
        for call in {list(REFUSED_UPLOADS)!r}:
            fake.reset()
            results[call] = outcome(lambda: eval(call)) + [fake.log()]
        print(json.dumps(results))
    """), backend=fake_backend)
    for call, (kind, message, result) in json.loads(out).items():
        expected_kind, expected_message, sized = REFUSED_UPLOADS[call]
        assert kind == expected_kind, call
        if expected_kind == "ValueError":
            assert message == expected_message, call
        else:
            assert "incompatible function arguments" in message, call
            assert expected_message is None or expected_message in message, call
        assert all(not line.startswith("rlLoadTexture") for line in result), call
        assert any(line.startswith("GetPixelDataSize") for line in result) == sized, call


def test_upload_within_the_limits_and_with_surplus_bytes(fake_backend):
    out = run(snippet("""
        fake = Fake(BACKEND)
        results = [outcome(lambda: rl.rl_load_texture(bytes(33), 4, 2, 7, 1))]
        fake.set_result("GetPixelDataSize", 4)
        results.append(outcome(lambda: rl.rl_load_texture(bytes(4), 16383, 8192, 1, 1)))
        print(json.dumps([results, [line.split(", ", 1)[1] for line in fake.calls("rlLoadTexture")]]))
    """), backend=fake_backend)
    assert json.loads(out) == [[["ok", 7], ["ok", 7]], ["4, 2, 7, 1)", "16383, 8192, 1, 1)"]]


def test_upload_refuses_memory_outside_the_host(fake_backend):
    # A DLPack tensor of 32 bytes, the way another device's array arrives.
    out = run(snippet("""
        import dlpack
        def tensor(device_type, data):
            return dlpack.capsule(data, (32,), dlpack.UINT, 8, device_type)

        fake = Fake(BACKEND)
        host = ctypes.create_string_buffer(32)
        results = []
        for device_type, data in ((2, 0x10000), (1, ctypes.addressof(host))):   # CUDA, CPU
            fake.reset()
            results.append(outcome(lambda: rl.rl_load_texture(tensor(device_type, data), 4, 2, 7, 1))
                           + [fake.calls("rlLoadTexture")])
        print(json.dumps([results, hex(ctypes.addressof(host))]))
    """), backend=fake_backend)
    (device, host), address = json.loads(out)
    assert device == ["ValueError", "Texture byte buffer is not in host memory", []]
    assert host == ["ok", 7, [f"rlLoadTexture({address}, 4, 2, 7, 1)"]]


def test_missing_texture_functions_fail_after_the_argument_checks(fake_without):
    backend = fake_without("rlLoadTexture", "rlLoadExtensions")
    out = run(snippet("""
        # The same valid upload twice: the lookup fails on every call.
        calls = [lambda: rl.rl_load_texture(bytes(32), 4, 2, 7, 1),
                 lambda: rl.rl_load_texture(bytes(32), 4, 2, 7, 1),
                 lambda: rl.rl_load_texture(bytes(31), 4, 2, 7, 1),
                 lambda: rl.rl_load_texture(bytes(32), 4, 2, 7, 2),
                 lambda: rl.rl_load_texture(bytes(32), 0, 2, 7, 1),
                 lambda: rl.rl_load_extensions(0)]
        print(json.dumps([outcome(call) for call in calls]))
    """), backend=backend)
    missing = ["RuntimeError", "Missing active Raylib API: rlLoadTexture"]
    assert json.loads(out) == [missing, missing] + [["ValueError", INVALID_TEXTURE]] * 3 + [
        ["RuntimeError", "Missing active Raylib API: rlLoadExtensions"]]


def test_load_extensions_passes_the_loader_address(fake_backend):
    loaders = {"0": "0x0", "2**64 - 1": "0xffffffffffffffff", "0x7f0012345678": "0x7f0012345678",
               "True": "0x1", "Index()": "0x1234",
               "-1": None, "2**64": None, "1.5": None, "None": None, "'1'": None}
    out = run(snippet(f"""
        class Index:
            def __index__(self):
                return 0x1234
        fake = Fake(BACKEND)
        results = {{}}
        for loader in {list(loaders)!r}:
            fake.reset()
            results[loader] = outcome(lambda: rl.rl_load_extensions(eval(loader)))[0:1] + [fake.log()]
        print(json.dumps(results))
    """), backend=fake_backend)
    for loader, (kind, log) in json.loads(out).items():
        pointer = loaders[loader]
        if pointer is None:
            assert (loader, kind, log) == (loader, "TypeError", [])
        else:
            assert (loader, kind, log) == (loader, "ok", [f"rlLoadExtensions({pointer})"])


# ---- on raylib 5.5 ----------------------------------------------------------

# Bits per pixel of raylib's uncompressed pixel formats.
BITS_PER_PIXEL = {1: 8, 2: 16, 3: 16, 4: 24, 5: 16, 6: 16, 7: 32, 8: 32, 9: 96, 10: 128,
                  11: 16, 12: 48, 13: 64}

REAL_HELPERS = """
from window import Window
window = Window(64, 48)
raylib = window.raylib
raylib.GetPixelDataSize.restype = ctypes.c_int
raylib.GetPixelDataSize.argtypes = [ctypes.c_int] * 3

def sizes(image):
    return [image.format, image.width, image.height, len(image.data),
            raylib.GetPixelDataSize(image.width, image.height, image.format)]

def color(image, x, y):
    c = rl.get_image_color(image, x, y)
    return [c.r, c.g, c.b, c.a]
"""


def real(code):
    return snippet(REAL_HELPERS + textwrap.dedent(code))


def test_real_view_length_is_raylib_pixel_data_size(real_backend, display, tmp_path):
    out = run(real(f"""
        window.begin((10, 20, 30, 255))
        window.end()
        results = {{"screen": [], "glyphs": [], "reloaded": []}}
        for format in {list(BITS_PER_PIXEL)!r}:
            image = rl.load_image_from_screen()
            rl.image_format(image, format)
            results["screen"].append(sizes(image))
        font = rl.load_font({DEJAVU!r})
        for index in (0, 33, 65):
            results["glyphs"].append(sizes(font.glyphs[index].image))
        shot = {str(tmp_path / "shot.png")!r}
        rl.export_image(rl.load_image_from_screen(), shot)
        raylib.LoadImage.restype = CImage
        raylib.LoadImage.argtypes = [ctypes.c_char_p]
        loaded = raylib.LoadImage(shot.encode())
        reloaded = rt.Image()
        ctypes.memmove(ctypes.addressof(record(reloaded)), ctypes.addressof(loaded),
                       ctypes.sizeof(CImage))
        results["reloaded"].append(sizes(reloaded))
        print(json.dumps(results))
        window.close()
    """), backend=real_backend)
    results = json.loads(out)
    assert [entry[0] for entry in results["screen"]] == list(BITS_PER_PIXEL)
    for format, width, height, length, raylib_size in results["screen"]:
        assert (width, height) == (64, 48)
        assert length == raylib_size == width * height * BITS_PER_PIXEL[format] // 8
    for format, width, height, length, raylib_size in results["glyphs"] + results["reloaded"]:
        assert width > 0 and height > 0
        assert length == raylib_size == width * height * BITS_PER_PIXEL[format] // 8
    assert [entry[0] for entry in results["reloaded"]] == [7]


def test_real_write_through_the_view_shows_in_the_image(real_backend, display):
    out = run(real("""
        window.begin((10, 20, 30, 255))
        window.end()
        rgba = rl.load_image_from_screen()
        rgba.data[(3 * 64 + 7) * 4:(3 * 64 + 7) * 4 + 4] = bytes((1, 2, 3, 4))
        gray = rl.load_image_from_screen()
        rl.image_format(gray, 1)
        gray.data[64 + 5] = 200
        print(json.dumps([color(rgba, 7, 3), color(rgba, 8, 3), color(gray, 5, 1),
                          color(gray, 6, 1)]))
        window.close()
    """), backend=real_backend)
    written, beside, gray, gray_beside = json.loads(out)
    assert written == [1, 2, 3, 4] and beside == [10, 20, 30, 255]
    assert gray == [200, 200, 200, 255] and gray_beside != gray


def test_real_operations_change_the_same_image(real_backend, display):
    # A red ellipse near the top left of a black window.
    out = run(real("""
        window.begin((0, 0, 0, 255))
        rl.draw_ellipse(12, 8, 4, 2, (255, 0, 0, 255))
        window.end()
        image = rl.load_image_from_screen()
        results = {"drawn": [color(image, 12, 8), color(image, 12, 39)]}
        view = image.data
        results["refused"] = outcome(lambda: rl.image_flip_vertical(image))
        del view
        rl.image_flip_vertical(image)
        results["flipped"] = [sizes(image), color(image, 12, 39), color(image, 12, 8)]
        rl.image_crop(image, rt.Rectangle(8, 36, 10, 6))
        results["cropped"] = [sizes(image), color(image, 4, 3), color(image, 0, 0)]
        rl.image_format(image, 4)
        results["formatted"] = [sizes(image), color(image, 4, 3), color(image, 0, 0)]
        print(json.dumps(results))
        window.close()
    """), backend=real_backend)
    results = json.loads(out)
    red, black = [255, 0, 0, 255], [0, 0, 0, 255]
    assert results["drawn"] == [red, black]
    assert results["refused"] == ["ValueError", REFUSED_WHILE_VIEWED]
    assert results["flipped"] == [[7, 64, 48, 64 * 48 * 4, 64 * 48 * 4], red, black]
    assert results["cropped"] == [[7, 10, 6, 240, 240], red, black]
    assert results["formatted"] == [[4, 10, 6, 180, 180], red, black]


def test_real_upload_from_each_kind_of_byte_array(real_backend, display):
    # Each upload is a 2 x 1 RGBA texture of its own colours, drawn and read back.
    out = run(real("""
        import numpy as np
        class CTexture(ctypes.Structure):
            _fields_ = [("id", ctypes.c_uint), ("width", ctypes.c_int), ("height", ctypes.c_int),
                        ("mipmaps", ctypes.c_int), ("format", ctypes.c_int)]
        class CColor(ctypes.Structure):
            _fields_ = [("r", ctypes.c_ubyte), ("g", ctypes.c_ubyte), ("b", ctypes.c_ubyte),
                        ("a", ctypes.c_ubyte)]
        raylib.DrawTexture.argtypes = [CTexture, ctypes.c_int, ctypes.c_int, CColor]

        def pixels(n):
            return bytes((40 * n, 200, 10 * n, 255, 200, 40 * n, 0, 255))

        # A pixel view: a screen image cropped to 2 x 1 and painted.
        window.begin((0, 0, 0, 255))
        window.end()
        screen = rl.load_image_from_screen()
        rl.image_crop(screen, rt.Rectangle(0, 0, 2, 1))
        screen.data[:] = pixels(2)
        sources = [pixels(0), bytearray(pixels(1)), screen.data,
                   np.frombuffer(pixels(3), np.uint8).copy()]
        ids = [rl.rl_load_texture(data, 2, 1, 7, 1) for data in sources]
        valid = [rl.is_texture_valid(rt.Texture(id, 2, 1, 1, 7)) for id in ids]
        window.begin((0, 0, 0, 255))
        for row, id in enumerate(ids):
            raylib.DrawTexture(CTexture(id, 2, 1, 1, 7), 0, 2 * row, CColor(255, 255, 255, 255))
        window.end()
        shown = rl.load_image_from_screen()
        drawn = [color(shown, 0, 2 * row) + color(shown, 1, 2 * row) for row in range(len(ids))]
        for id in ids:
            rl.rl_unload_texture(id)
        print(json.dumps([ids, valid, drawn]))
        window.close()
    """), backend=real_backend)
    ids, valid, drawn = json.loads(out)
    assert all(id > 0 for id in ids) and len(set(ids)) == 4
    assert valid == [True] * 4
    assert drawn == [[40 * n, 200, 10 * n, 255, 200, 40 * n, 0, 255] for n in range(4)]
