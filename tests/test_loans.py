"""How long the memory lent to Python stays guarded (loans.cc): glyph copies
borrow their font's pixel blocks only while they are alive, and while they
do, no record on such a block reaches an in-place operation; a release turns
the loans of its own glyph entries into released ones; after it a copy's
image never reaches the backend or shows freed pixels, with a type module
whose GlyphInfo.image is a reference into the copy (the stand-in) or a new
record on every read (its variant); and nothing stays recorded, nor any
table's memory, once no loan is alive."""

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


# The two kinds of type module: the stand-in, whose GlyphInfo.image is a
# reference into the copy, and its variant that returns a new record on
# every read (tests/type_modules).
TYPE_MODULES = {"reference": None, "by-value": "glyph_image_by_value"}

# When the copies of the font's glyphs go: before the font is freed, after
# it, or only once the new images on their blocks have been used.
COPIES_GO = ("before-the-free", "after-the-free", "after-the-new-images")


@pytest.mark.parametrize("copies_go", COPIES_GO)
@pytest.mark.parametrize("free_font", FREE_FONT)
@pytest.mark.parametrize("kind", TYPE_MODULES)
def test_new_images_on_a_dead_fonts_addresses(fake_backend, type_module_env, kind, free_font,
                                              copies_go):
    # Once the copies are gone, a new image on a freed glyph block is judged
    # by itself. While they live, a block freed behind the module's back
    # still counts as the font's (errs toward refusal), and so it does while
    # the Font object lives where GlyphInfo.image is by value; a released
    # block is refused while its copies live where the type module cannot
    # tell the copy's record apart.
    refusal = None
    if free_font == "unload_font" and (kind == "by-value" or copies_go == "after-the-new-images"):
        refusal = GLYPH_IMAGE
    elif free_font == "release" and kind == "by-value" and copies_go == "after-the-new-images":
        refusal = RELEASED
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
assert {{image_record(image).data for image in images}} == glyph_addresses   # every address reused
fake.reset()
expected = ["ok", None] if {refusal!r} is None else ["ValueError", {refusal!r}]
for image in images:
    for operation in IN_PLACE:
        assert outcome(lambda: operation(image)) == expected
assert len(fake.log()) == (3 * len(images) if {refusal!r} is None else 0), fake.log()
if {copies_go!r} == "after-the-new-images":
    del copies
del font
gc.collect()
fake.reset()
for image in images:
    for operation in IN_PLACE:
        operation(image)
assert len(fake.log()) == 3 * len(images), fake.log()
assert blocks_on_loan() == 0
""", backend=fake_backend, env=type_module_env(TYPE_MODULES[kind]))


# Records other than the copy's own that point at its block: the record the
# type module hands out (`copy.image`), one assigned from it, and one whose
# fields were copied by hand.
ALIASES = {
    "copy.image": "copy.image",
    "assigned": "held(copy.image)",
    "copied-record": "copied(copy)",
}

ALIAS_HELPERS = """
def held(image):
    holder = rt.GlyphInfo()
    holder.image = image
    return holder.image

def copied(glyph):
    from hostile import glyph_record
    other = rt.Image()
    ctypes.memmove(ctypes.addressof(image_record(other)),
                   ctypes.addressof(glyph_record(glyph).image), ctypes.sizeof(CImage))
    return other
"""


@pytest.mark.parametrize("alias", ALIASES)
@pytest.mark.parametrize("kind", TYPE_MODULES)
def test_a_lent_block_is_refused_in_any_record(fake_backend, type_module_env, kind, alias):
    # While a copy lends the block, any record on it is an alias of the
    # font's own pixels: the backend would free the font's block, which the
    # release then frees again.
    run(HELPERS + ALIAS_HELPERS + f"""
fake = Fake(BACKEND)
font = rl.load_font("font.ttf")
copy = font.glyphs[1]
image = {ALIASES[alias]}
fake.reset()
for operation in IN_PLACE:
    assert outcome(lambda: operation(image)) == ["ValueError", {GLYPH_IMAGE!r}]
assert fake.log() == []
assert bytes(image.data) == bytes(range(16, 22))        # reading is the font's pixels
pixels = [record(font).glyphs[i].image.data for i in range(3)]
rl.release_font_glyph_images(font)
assert fake.calls("UnloadImage") == [f"UnloadImage(Image({{p:#x}},2,3,1,1))" for p in pixels]
""", backend=fake_backend, env=type_module_env(TYPE_MODULES[kind]))


def test_an_image_of_a_by_value_copy_is_held_by_its_font(fake_backend, type_module_env):
    # The image outlives the copy it was taken from: the Font object the copy
    # was made through holds the block until the release frees it, or until
    # the object goes.
    run(HELPERS + f"""
raylib = ctypes.CDLL(BACKEND)
raylib.UnloadFont.argtypes = [CFont]
fake = Fake(BACKEND)
font = rl.load_font("font.ttf")
image = font.glyphs[1].image
gc.collect()
assert blocks_on_loan() == 0          # no copy is alive
fake.reset()
for operation in IN_PLACE:
    assert outcome(lambda: operation(image)) == ["ValueError", {GLYPH_IMAGE!r}]
assert fake.log() == []
rl.release_font_glyph_images(font)
assert len(fake.calls("UnloadImage")) == 3
# Once the Font object goes, nothing holds its blocks: an image on one is
# judged by itself alone (README, Limits).
other = rl.load_font("font.ttf")
kept = other.glyphs[0].image
raw = CFont.from_buffer_copy(record(other))
del other
gc.collect()
fake.reset()
assert outcome(lambda: rl.image_flip_vertical(kept)) == ["ok", None]
assert fake.calls("ImageFlipVertical") != []
""", backend=fake_backend, env=type_module_env("glyph_image_by_value"))


@pytest.mark.parametrize("kind", TYPE_MODULES)
def test_a_copy_after_the_release_never_reaches_the_backend(fake_backend, type_module_env, kind):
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
for read in (lambda: image.data, lambda: rl._image_data(copy.image),
             lambda: copy.image.data, lambda: rl.get_image_color(copy.image, 0, 0),
             lambda: rl.export_image(copy.image, "glyph.png")):
    assert outcome(read) == ["ValueError", {RELEASED!r}]
assert fake.log() == []
# The copy's own fields are left as they were.
assert (image.width, image.height, image.format) == (2, 3, 1)
assert font.glyphs[1].image.data is None
""", backend=fake_backend, env=type_module_env(TYPE_MODULES[kind]))


@pytest.mark.parametrize("kind", TYPE_MODULES)
def test_a_released_copy_guards_only_its_own_image(fake_backend, type_module_env, kind):
    # The freed block goes straight to a new image: where the type module
    # hands out the copy's own record, that image is another record, and is
    # never refused for the copy's loan; where it cannot tell records apart,
    # the block stays refused until the released copy goes.
    new_image = (["ValueError", RELEASED] if kind == "by-value" else None)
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
    if alive and {new_image!r} is not None:
        assert outcome(lambda: len(image.data)) == {new_image!r}
        assert outcome(lambda: rl.image_flip_vertical(image)) == {new_image!r}
        assert fake.log() == []
    else:
        assert outcome(lambda: len(image.data)) == ["ok", 6]
        assert outcome(lambda: rl.image_flip_vertical(image)) == ["ok", None]
        assert fake.calls("ImageFlipVertical") != []
    if alive:
        assert outcome(lambda: copy.image.data) == ["ValueError", {RELEASED!r}]
        assert outcome(lambda: rl.image_flip_vertical(copy.image)) == ["ValueError", {RELEASED!r}]
        del copy
        gc.collect()
assert blocks_on_loan() == 0
""", backend=fake_backend, env=type_module_env(TYPE_MODULES[kind]))


@pytest.mark.parametrize("kind", TYPE_MODULES)
def test_a_font_on_a_released_fonts_blocks_keeps_its_own_loans(fake_backend, type_module_env,
                                                               kind):
    # raylib puts the next font's glyph images on the blocks the release
    # freed. The stale copies stay refused; the new font's glyphs are its
    # own, while the stale copies live and after they are gone. A stale
    # copy's in-place operations have its own font's verdict where the type
    # module gives its own record, the block's where it gives a new one.
    stale_in_place = RELEASED if kind == "reference" else GLYPH_IMAGE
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
    for call in IN_PLACE:
        assert outcome(lambda: call(g.image)) == ["ValueError", {stale_in_place!r}]
assert fake.log() == []
for g in stale:
    for call in (lambda image: image.data, lambda image: rl.get_image_color(image, 0, 0)):
        if {kind!r} == "reference":
            assert outcome(lambda: call(g.image)) == ["ValueError", {RELEASED!r}]
        else:
            # The live block of b: a by-value record cannot be told apart.
            assert outcome(lambda: call(g.image))[0] == "ok"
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
""", backend=fake_backend, env=type_module_env(TYPE_MODULES[kind]))


@pytest.mark.parametrize("kind", TYPE_MODULES)
def test_a_dangling_copy_keeps_its_own_fonts_verdict(fake_backend, type_module_env, kind):
    # Font a is unloaded behind the module's back while a copy lives; font b
    # lands on its blocks. Releasing b turns b's copies, not a's.
    run(HELPERS + f"""
raylib = ctypes.CDLL(BACKEND)
raylib.UnloadFont.argtypes = [CFont]
fake = Fake(BACKEND)
fake.reuse_blocks()
a = rl.load_font("font.ttf")
dangling = a.glyphs[2]
raylib.UnloadFont(record(a))
b = rl.load_font("font.ttf")
fresh = list(b.glyphs)
assert address(dangling.image) in {{address(g.image) for g in fresh}}    # a block reused
rl.release_font_glyph_images(b)
fake.reset()
assert outcome(lambda: rl.image_flip_vertical(dangling.image)) == ["ValueError", {GLYPH_IMAGE!r}]
for g in fresh:
    assert outcome(lambda: rl.image_flip_vertical(g.image))[0] == "ValueError"
    if {kind!r} == "reference":
        assert outcome(lambda: g.image.data) == ["ValueError", {RELEASED!r}]
assert fake.log() == []
""", backend=fake_backend, env=type_module_env(TYPE_MODULES[kind]))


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


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("kind", TYPE_MODULES)
def test_random_loans_match_a_model(fake_backend, type_module_env, kind, seed):
    # Copies of a font's many glyphs made and dropped in a random order, some
    # hundreds alive at once; at every step a record on each glyph's block is
    # refused exactly while the model says that block is lent: while a copy
    # of that glyph lives or, with a by-value type module, once a copy was
    # made through the Font object. A negative format keeps a record the
    # module lets through from reaching the backend.
    run(HELPERS + f"""
import random
random.seed({seed})
by_value = {kind == "by-value"}
GLYPHS = 600
Fake(BACKEND).set_font(GLYPHS)
font = rl.load_font("font.ttf")
blocks = [record(font).glyphs[i].image for i in range(GLYPHS)]

def alias(i):
    image = rt.Image()
    ctypes.memmove(ctypes.addressof(image_record(image)), ctypes.addressof(blocks[i]),
                   ctypes.sizeof(CImage))
    return image

live, made = [], set()
def check(glyphs):
    for i in glyphs:
        lent = any(j == i for j, _ in live) or (by_value and i in made)
        expected = ({GLYPH_IMAGE!r} if lent else "Invalid pixel format")
        got = outcome(lambda: rl.image_format(alias(i), -1))
        assert got == ["ValueError", expected], (i, got)
    assert blocks_on_loan() == len(live)

for step in range(150):
    action = random.choice(["one", "one", "many", "drop", "drop", "drop-many", "drop-many"])
    if action == "one" or (action == "many" and len(live) > 900):
        i = random.randrange(GLYPHS)
        live.append((i, font.glyphs[i]))
        made.add(i)
    elif action == "many":
        for i in random.choices(range(GLYPHS), k=random.randrange(50, 400)):
            live.append((i, font.glyphs[i]))
            made.add(i)
    elif action == "drop" and live:
        del live[random.randrange(len(live))]
    elif action == "drop-many":
        random.shuffle(live)
        del live[:random.randrange(len(live) + 1)]
    check(random.sample(range(GLYPHS), 12) + [i for i, _ in live[:6]])
check(range(GLYPHS))
rl.release_font_glyph_images(font)
for i, copy in live:
    assert outcome(lambda: copy.image.data) == ["ValueError", {RELEASED!r}]
del live, copy
gc.collect()
assert blocks_on_loan() == 0
""", backend=fake_backend, env=type_module_env(TYPE_MODULES[kind]))


def test_the_loan_tables_give_their_memory_back(fake_backend):
    # The tables grow with the loans alive at once and shrink as they end.
    run(HELPERS + """
table_bytes = ctypes.CDLL(rx.__file__).raylib_extra_loan_table_bytes
table_bytes.restype = ctypes.c_size_t
Fake(BACKEND).set_font(50)
font = rl.load_font("font.ttf")
# A few loans alive at once, then none: the tables' base, the size they
# keep when every loan has ended.
few = [font.glyphs[i] for i in range(6)]
views = [g.image.data for g in few]
del few, views
gc.collect()
base = table_bytes()
copies = [g for _ in range(400) for g in font.glyphs]
views = [copies[i].image.data for i in range(50)]
peak = table_bytes()
assert blocks_on_loan() == 20000 + 50 and peak > base + 20000 * 16
del views
copies = copies[:10]
gc.collect()
assert blocks_on_loan() == 10 and table_bytes() < peak / 100
del copies
gc.collect()
assert blocks_on_loan() == 0 and table_bytes() == base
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
del glyph       # the last copy: its loan would hold its block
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
    if reused == 0:
        # AddressSanitizer's allocator holds freed blocks back, and any
        # allocator may hand them elsewhere.
        pytest.skip(f"the allocator reused none of the {total} freed glyph blocks: nothing "
                    f"shown here; the fake's reuse mode shows it")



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
    if reused == 0:
        # AddressSanitizer's allocator holds freed blocks back, and any
        # allocator may hand them elsewhere.
        pytest.skip(f"the allocator reused none of the {total} freed glyph blocks: nothing "
                    f"shown here; the fake's reuse mode shows it")


@pytest.mark.parametrize("alias", ["copy.image", "assigned"])
@pytest.mark.parametrize("kind", TYPE_MODULES)
def test_real_aliases_of_a_fonts_blocks(real_backend, display, type_module_env, kind, alias):
    # raylib 5.5's ImageFormat frees the block it converts (rtextures.c,
    # line 1265): on an alias of a live glyph block the release would free it
    # again. After the release, the copy's image never reaches raylib.
    run(HELPERS + ALIAS_HELPERS + f"""
from window import Window
window = Window()
font = rl.load_font({DEJAVU!r})
copies = [g for g in font.glyphs if g.image.data is not None]
for copy in copies:
    image = {ALIASES[alias]}
    for operation in IN_PLACE:
        assert outcome(lambda: operation(image)) == ["ValueError", {GLYPH_IMAGE!r}]
    assert outcome(lambda: rl.image_format(image, 7)) == ["ValueError", {GLYPH_IMAGE!r}]
    del image
rl.release_font_glyph_images(font)
for copy in copies:
    for call in IN_PLACE + (lambda image: image.data,
                            lambda image: rl.get_image_color(image, 0, 0),
                            lambda image: rl.export_image(image, "never.png")):
        assert outcome(lambda: call(copy.image)) == ["ValueError", {RELEASED!r}]
window.close()
""", backend=real_backend, env=type_module_env(TYPE_MODULES[kind]))


def test_real_image_of_a_by_value_copy(real_backend, display, type_module_env):
    # The copy is gone once its image is taken; raylib 5.5's ImageFormat would
    # free the font's block (rtextures.c, line 1265), and the release again.
    run(HELPERS + f"""
from window import Window
window = Window()
font = rl.load_font({DEJAVU!r})
images = [font.glyphs[i].image for i in range(font.glyphCount)]
images = [image for image in images if image_record(image).data]
for image in images:
    assert outcome(lambda: rl.image_format(image, 7)) == ["ValueError", {GLYPH_IMAGE!r}]
rl.release_font_glyph_images(font)
window.close()
""", backend=real_backend, env=type_module_env("glyph_image_by_value"))

