"""How long the memory lent to Python stays guarded (loans.cc): glyph copies
borrow their font's pixel blocks only while they are alive, a release turns
their loans into released ones, a loan guards the copy's own image and no
other image at its address, and nothing stays recorded once no loan is
alive."""

import os

import pytest

from harness import run
from test_font import DEJAVU, RECORDS
from test_image import HELPERS as IMAGE_HELPERS

RELEASED = "Glyph image pixels have been released"
GLYPH_IMAGE = "Cannot replace the pixels of a font's glyph image"

# `image_record(image)` and `record(font)` are the records inside the objects.
HELPERS = IMAGE_HELPERS + "image_record = record\n" + RECORDS + """
import gc

def address(image):
    return ctypes.addressof(ctypes.c_char.from_buffer(image.data))

def blocks_on_loan():
    return ctypes.CDLL(rx.__file__).raylib_extra_blocks_on_loan()

IN_PLACE = (lambda image: rl.image_flip_vertical(image),
            lambda image: rl.image_format(image, 2),
            lambda image: rl.image_crop(image, rt.Rectangle(0, 0, 1, 1)))
"""

# How a font's glyph images are freed: by raylib's own UnloadFont, called
# through ctypes as another binding would, or by this module's release.
FREE_FONT = {
    "unload_font": "raylib = ctypes.CDLL(BACKEND)\n"
                   "raylib.UnloadFont.argtypes = [CFont]\n"
                   "raylib.UnloadFont(record(font))",
    "release": "rl.release_font_glyph_images(font)",
}


# When the copies of the font's glyphs go: before the font is freed, after
# it, or only once the new images on their blocks have been used.
COPIES_GO = ("before-the-free", "after-the-free", "after-the-new-images")


@pytest.mark.parametrize("copies_go", COPIES_GO)
@pytest.mark.parametrize("free_font", FREE_FONT)
def test_new_images_on_a_dead_fonts_addresses_are_accepted(fake_backend, free_font, copies_go):
    run(HELPERS + f"""
fake = Fake(BACKEND)
fake.reuse_blocks()
fake.set_image(2, 3, 1, 1, 6)      # the size of the fake's glyph images
font = rl.load_font("font.ttf")
copies = list(font.glyphs)
glyph_addresses = {{address(g.image) for g in copies}}
if {copies_go!r} == "before-the-free":
    del copies
    assert blocks_on_loan() == 0
{FREE_FONT[free_font]}
if {copies_go!r} == "after-the-free":
    del copies
    gc.collect()
    assert blocks_on_loan() == 0
images = [rl.load_image_from_screen() for _ in glyph_addresses]
assert {{address(image) for image in images}} == glyph_addresses   # every address reused
fake.reset()
for image in images:
    for operation in IN_PLACE:
        operation(image)
assert len(fake.log()) == 3 * len(images), fake.log()
if {copies_go!r} == "after-the-new-images":
    del copies
    gc.collect()
assert blocks_on_loan() == 0
""", backend=fake_backend)


def test_a_copy_after_the_release_never_reaches_the_backend(fake_backend):
    # Without reuse the freed blocks go back to the allocator: the sanitized
    # build sees any read or free of them through the copy.
    run(HELPERS + f"""
fake = Fake(BACKEND)
font = rl.load_font("font.ttf")
copy = font.glyphs[1]
image = copy.image
rl.release_font_glyph_images(font)
fake.reset()
for operation in IN_PLACE:
    assert outcome(lambda: operation(image)) == ["ValueError", {RELEASED!r}]
assert outcome(lambda: image.data) == ["ValueError", {RELEASED!r}]
assert outcome(lambda: rl._image_data(copy.image)) == ["ValueError", {RELEASED!r}]
assert fake.log() == []
# The copy's own fields are left as they were.
assert (image.width, image.height, image.format) == (2, 3, 1)
assert font.glyphs[1].image.data is None
""", backend=fake_backend)


def test_a_released_copy_guards_only_its_own_image(fake_backend):
    # The freed block goes straight to a new image: that image is another
    # record, and is never refused for the copy's loan.
    run(HELPERS + f"""
fake = Fake(BACKEND)
fake.reuse_blocks()
fake.set_image(2, 3, 1, 1, 6)
font = rl.load_font("font.ttf")
copy = font.glyphs[2]           # the last block freed, so the first handed out
freed = address(copy.image)
rl.release_font_glyph_images(font)
image = rl.load_image_from_screen()
assert image_record(image).data == freed
for alive in (True, False):
    fake.reset()
    assert outcome(lambda: len(image.data)) == ["ok", 6]
    assert outcome(lambda: rl.image_flip_vertical(image)) == ["ok", None]
    assert fake.calls("ImageFlipVertical") != []
    if alive:
        assert outcome(lambda: copy.image.data) == ["ValueError", {RELEASED!r}]
        assert outcome(lambda: rl.image_flip_vertical(copy.image)) == ["ValueError", {RELEASED!r}]
        del copy
        gc.collect()
assert blocks_on_loan() == 0
""", backend=fake_backend)


def test_a_font_on_a_released_fonts_blocks_keeps_its_own_loans(fake_backend):
    # raylib puts the next font's glyph images on the blocks the release
    # freed. The stale copies stay refused; the new font's glyphs are its
    # own, while the stale copies live and after they are gone.
    run(HELPERS + f"""
fake = Fake(BACKEND)
fake.reuse_blocks()
a = rl.load_font("font.ttf")
stale = list(a.glyphs)
freed = {{address(g.image) for g in stale}}
rl.release_font_glyph_images(a)
b = rl.load_font("font.ttf")
fresh = list(b.glyphs)
assert {{address(g.image) for g in fresh}} == freed    # every block reused

def judged():
    fake.reset()
    seen = [(outcome(lambda: bytes(g.image.data)),
             outcome(lambda: rl.get_image_color(g.image, 0, 0))[0],
             outcome(lambda: rl.image_flip_vertical(g.image))) for g in fresh]
    assert len(fake.calls("GetImageColor")) == 3, fake.log()
    return seen

own = [(["ok", bytes(range(16 * i, 16 * i + 6))], "ok",
        ["ValueError", {GLYPH_IMAGE!r}]) for i in range(3)]
assert judged() == own
fake.reset()
for g in stale:
    for call in IN_PLACE + (lambda image: image.data,
                            lambda image: rl.get_image_color(image, 0, 0)):
        assert outcome(lambda: call(g.image)) == ["ValueError", {RELEASED!r}]
assert fake.log() == []
assert blocks_on_loan() == 6

del stale, g
gc.collect()
assert blocks_on_loan() == 3
assert judged() == own

# Released in turn, the new font's copies are refused like the first's.
rl.release_font_glyph_images(b)
for g in fresh:
    assert outcome(lambda: g.image.data) == ["ValueError", {RELEASED!r}]
del fresh, g
gc.collect()
assert blocks_on_loan() == 0
""", backend=fake_backend)


def test_a_lent_copy_is_guarded_until_its_last_image_goes(fake_backend):
    run(HELPERS + f"""
fake = Fake(BACKEND)
font = rl.load_font("font.ttf")
image = font.glyphs[0].image     # keeps its copy alive
assert blocks_on_loan() == 1
assert outcome(lambda: rl.image_flip_vertical(image)) == ["ValueError", {GLYPH_IMAGE!r}]
view = image.data
del image
gc.collect()
assert blocks_on_loan() == 2     # the copy's loan and the view of its pixels
del view
gc.collect()
assert blocks_on_loan() == 0
""", backend=fake_backend)


def test_many_fonts_leave_nothing_on_loan(fake_backend):
    run(HELPERS + """
raylib = ctypes.CDLL(BACKEND)
raylib.UnloadFont.argtypes = [CFont]
fake = Fake(BACKEND)
fake.reuse_blocks()
fake.set_font(20)
for _ in range(2000):
    font = rl.load_font("font.ttf")
    values = [g.value for g in font.glyphs]
    raylib.UnloadFont(record(font))
    fake.reset()
    fake.reuse_blocks()
    fake.set_font(20)
assert values == list(range(32, 52)) and blocks_on_loan() == 0
""", backend=fake_backend)


def test_real_images_on_an_unloaded_fonts_addresses(real_backend, display):
    # raylib's allocator hands the glyph blocks to new images of the same
    # size; none of those images may be refused.
    out = run(HELPERS + f"""
from window import Window
window = Window()
raylib = window.raylib
raylib.UnloadFont.argtypes = [CFont]
class CColor(ctypes.Structure):
    _fields_ = [("r", ctypes.c_ubyte), ("g", ctypes.c_ubyte), ("b", ctypes.c_ubyte),
                ("a", ctypes.c_ubyte)]
raylib.GenImageColor.restype = CImage
raylib.GenImageColor.argtypes = [ctypes.c_int, ctypes.c_int, CColor]

font = rl.load_font({DEJAVU!r})
sizes = {{}}
for glyph in font.glyphs:
    pixels = glyph.image.data
    if pixels is not None and len(pixels) % 4 == 0:
        sizes[ctypes.addressof(ctypes.c_char.from_buffer(pixels))] = len(pixels)
    del pixels
raylib.UnloadFont(record(font))
gc.collect()
reused, refused = 0, []
for block, size in reversed(list(sizes.items())):
    image, made = rt.Image(), raylib.GenImageColor(size // 4, 1, CColor(1, 2, 3, 4))
    ctypes.memmove(ctypes.addressof(image_record(image)), ctypes.addressof(made),
                   ctypes.sizeof(CImage))
    reused += address(image) in sizes
    for operation in IN_PLACE[:2]:
        result = outcome(lambda: operation(image))
        if result[0] != "ok":
            refused.append(result)
assert refused == [], refused[:3]
print(reused, len(sizes))
window.close()
""", backend=real_backend)
    reused, total = map(int, out.split())
    # AddressSanitizer's allocator holds freed blocks back before reuse.
    if "ASAN_OPTIONS" not in os.environ:
        assert reused > 0, f"no glyph block reused among {total}: the fake case carries the proof"



def test_real_font_on_a_released_fonts_blocks(real_backend, display):
    # raylib puts some of the next font's glyph images on the blocks the
    # release freed: they show that font's own pixels, as a font loaded
    # beside it does, while the stale copies live and after they are gone.
    out = run(HELPERS + f"""
from window import Window
window = Window()

def pixels(glyph):
    data = glyph.image.data
    return None if data is None else bytes(data)

def judged(glyphs):
    return [(pixels(g), outcome(lambda: fields(rl.get_image_color(g.image, 0, 0))),
             outcome(lambda: rl.image_flip_vertical(g.image))) for g in glyphs]

def fields(color):
    return color.r, color.g, color.b, color.a

a = rl.load_font({DEJAVU!r})
stale = list(a.glyphs)
freed = {{address(g.image) for g in stale if g.image.data is not None}}
rl.release_font_glyph_images(a)
b = rl.load_font({DEJAVU!r})
fresh = list(b.glyphs)
beside = judged(rl.load_font({DEJAVU!r}).glyphs)
assert judged(fresh) == beside
assert all(flip == ["ValueError", {GLYPH_IMAGE!r}] for _, _, flip in beside if _ is not None)
for g in stale:
    for call in (lambda image: image.data, lambda image: rl.get_image_color(image, 0, 0),
                 *IN_PLACE):
        assert outcome(lambda: call(g.image)) == ["ValueError", {RELEASED!r}]
reused = sum(address(g.image) in freed for g in fresh if g.image.data is not None)
del stale, g
gc.collect()
assert judged(fresh) == beside
print(reused, len(freed))
window.close()
""", backend=real_backend)
    reused, total = map(int, out.split())
    # AddressSanitizer's allocator holds freed blocks back before reuse.
    if "ASAN_OPTIONS" not in os.environ:
        assert reused > 0, f"no glyph block reused among {total}: the fake case carries the proof"
