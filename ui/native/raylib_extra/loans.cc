// The memory this module lends to Python, and when each loan ends.
//
// - A pixel view lends an image's pixel block. Its exporter is the loan: it
//   holds the image object, and the block counts as viewed until the
//   exporter goes. A viewed block is never freed or replaced through this
//   module, since the view would alias whatever the allocator puts there.
//   This record is keyed by the block's address: while a view is alive,
//   the allocator cannot hand that address to an unrelated image, except
//   where the block is freed behind the view (the backend unloading the
//   image); then the new image at that address is refused too, until the
//   view goes.
// - A glyph copy (`font.glyphs[i]`) borrows a block its font owns, from the
//   copy's making until the copy goes (the binding layer calls back when the
//   copy's object goes, before its memory is freed). While any copy lends a
//   block that its font has not released through this module, the block is
//   still the font's, so no other allocation can sit at that address: any
//   image record that points there is an alias of the font's pixels, and the
//   in-place operations refuse it, whatever record it came in.
// - Releasing a font's glyph images turns the loans of the copies made from
//   those glyph entries into released ones; a copy made from another font's
//   entry keeps its own verdict, even on the same block. Where the type
//   module's `GlyphInfo.image` hands out the copy's own record (probed at
//   install), only that record is refused after the release, so the
//   allocator may put another font's glyphs or any new image on the freed
//   block without a refusal. Where it hands out a new record on every read,
//   no record can be told apart from another, so the freed block itself
//   stays refused, for reads too, while a released copy lives: this errs
//   toward refusing a new image that lands there meanwhile. An image taken
//   from such a copy does not keep the copy alive either, so there the Font
//   object a copy was made through holds the block as well, until that
//   object goes or the font's release frees the block.
// - Every table shrinks back as its loans end.
// - A sound is marked in its own object when it is unloaded (audio.cc), so
//   no table outlives the sounds.
#include "raylib_extra.h"

#include <tsl/robin_map.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace raylib_extra {

namespace {

// Addresses of blocks and objects share their low bits (the allocator's
// alignment), and the table takes the low bits of the hash as the bucket:
// the address is mixed first (MurmurHash3's finaliser), or thousands of
// live copies would crowd into a sixteenth of the buckets.
struct AddressHash {
    size_t operator()(const void *address) const noexcept {
        uint64_t x = uint64_t(uintptr_t(address));
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return size_t(x);
    }
};
template <typename Key, typename Value> using AddressMap = tsl::robin_map<Key, Value, AddressHash>;
// An entry is erased through `erase_fast`: `erase` also walks on to the next
// entry to return it, a scan over the empty buckets of a nearly empty table,
// paid on every loan's end.

// A table whose loans end one by one gives its memory back once it is
// mostly empty, down to the few buckets its first loan took: shrinking to
// twice the loans left when they fill less than an eighth keeps each end of
// a loan amortised constant, and the floor keeps a copy made and dropped at
// once from allocating each time. A failed allocation keeps the larger table.
constexpr size_t base_buckets = 16;

template <typename Map> void shrink_if_sparse(Map &map) noexcept {
    if (map.bucket_count() > base_buckets && map.size() * 8 < map.bucket_count()) {
        try {
            map.rehash(std::max(map.size() * 2, base_buckets));
        } catch (...) {
        }
    }
}

// Never destroyed: exporters and copies may outlive static destruction.
AddressMap<const void *, size_t> &viewed_blocks = *new AddressMap<const void *, size_t>();

// A glyph copy's loan: the block its image was made with, the font's glyph
// entry it was copied from, and whether the font has released that entry's
// image since (in the entry's low bit, which its alignment leaves free: a
// table of millions of copies is a third smaller for it).
class CopyLoan {
public:
    CopyLoan(const void *pixels, const GlyphInfo *entry)
        : pixels(pixels), tagged(reinterpret_cast<uintptr_t>(entry)) {}
    const GlyphInfo *entry() const {
        return reinterpret_cast<const GlyphInfo *>(tagged & ~uintptr_t(1));
    }
    bool released() const { return tagged & 1; }
    void release() { tagged |= 1; }

    const void *pixels;

private:
    uintptr_t tagged;
};
static_assert(alignof(GlyphInfo) > 1, "the released mark needs the entry's low bit");
AddressMap<const Image *, CopyLoan> &glyph_copies = *new AddressMap<const Image *, CopyLoan>();

// The live copies that lend each block, by the verdict of their own font,
// and the Font objects that hold it (by-value type modules only).
struct BlockLoans {
    uint32_t lent;
    uint32_t released;
    uint32_t held;
};
AddressMap<const void *, BlockLoans> &glyph_blocks = *new AddressMap<const void *, BlockLoans>();

// Whether `GlyphInfo.image` gives the copy's own record (set at install).
bool glyph_images_by_reference = false;

// A Font object's hold on a block a copy was made of through it, with the
// glyph entry that block was in.
struct FontHold {
    const PyObject *font;
    const void *pixels;
    bool operator==(const FontHold &other) const {
        return font == other.font && pixels == other.pixels;
    }
};
struct FontHoldHash {
    size_t operator()(const FontHold &hold) const noexcept {
        AddressHash hash;
        return hash(hold.pixels) ^ (hash(hold.font) << 1);
    }
};
using FontHolds = tsl::robin_map<FontHold, const GlyphInfo *, FontHoldHash>;
FontHolds &font_holds = *new FontHolds();
// The Font objects that hold blocks, each with the number it holds.
AddressMap<const PyObject *, size_t> &holding_fonts = *new AddressMap<const PyObject *, size_t>();

void forget_block_if_unused(AddressMap<const void *, BlockLoans>::iterator block) noexcept;

// ---- Pixel views ----

// The exporter behind a pixel view: a `memoryview` of it shows `size` bytes
// at `pixels` and holds the image object through it.
struct PixelLease {
    PyObject_HEAD
    PyObject *image;
    void *pixels;
    Py_ssize_t size;
    int readonly;
};

void forget_view(const void *pixels) {
    auto entry = viewed_blocks.find(pixels);
    if (entry != viewed_blocks.end() && --entry.value() == 0) {
        viewed_blocks.erase_fast(entry);
        shrink_if_sparse(viewed_blocks);
    }
}

int lease_getbuffer(PyObject *self, Py_buffer *view, int flags) {
    auto *lease = reinterpret_cast<PixelLease *>(self);
    return PyBuffer_FillInfo(view, self, lease->pixels, lease->size, lease->readonly, flags);
}

int lease_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(reinterpret_cast<PixelLease *>(self)->image);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int lease_clear(PyObject *self) {
    Py_CLEAR(reinterpret_cast<PixelLease *>(self)->image);
    return 0;
}

void lease_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    forget_view(reinterpret_cast<PixelLease *>(self)->pixels);
    lease_clear(self);
    reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
    Py_DECREF(type);
}

PyType_Slot lease_slots[] = {
    {Py_bf_getbuffer, reinterpret_cast<void *>(&lease_getbuffer)},
    {Py_tp_traverse, reinterpret_cast<void *>(&lease_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(&lease_clear)},
    {Py_tp_dealloc, reinterpret_cast<void *>(&lease_dealloc)},
    {0, nullptr},
};

PyType_Spec lease_spec = {"_raylib_extra.PixelLease", sizeof(PixelLease), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, lease_slots};

PyTypeObject *lease_type() {
    static PyTypeObject *type = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&lease_spec));
    if (!type)
        nb::raise_python_error();
    return type;
}

// ---- Glyph copies ----

void forget_block_if_unused(AddressMap<const void *, BlockLoans>::iterator block) noexcept {
    const BlockLoans &loans = block->second;
    if (!loans.lent && !loans.released && !loans.held) {
        glyph_blocks.erase_fast(block);
        shrink_if_sparse(glyph_blocks);
    }
}

void drop_hold(FontHolds::iterator hold) noexcept {
    auto block = glyph_blocks.find(hold->first.pixels);
    if (block != glyph_blocks.end()) {
        --block.value().held;
        forget_block_if_unused(block);
    }
    auto font = holding_fonts.find(hold->first.font);
    if (font != holding_fonts.end() && --font.value() == 0) {
        holding_fonts.erase_fast(font);
        shrink_if_sparse(holding_fonts);
    }
}

// A Font object that held blocks goes: its holds end.
void end_font_holds(void *font) noexcept {
    if (holding_fonts.find(static_cast<const PyObject *>(font)) == holding_fonts.end())
        return;
    for (auto hold = font_holds.begin(); hold != font_holds.end();) {
        if (hold->first.font == font) {
            drop_hold(hold);
            hold = font_holds.erase(hold);
        } else {
            ++hold;
        }
    }
    shrink_if_sparse(font_holds);
}

void hold_block(nb::handle font, const void *pixels, const GlyphInfo *entry) {
    FontHold key{font.ptr(), pixels};
    if (font_holds.find(key) != font_holds.end())
        return;
    auto holder = holding_fonts.find(font.ptr());
    if (holder == holding_fonts.end()) {
        NB_CALL(keep_alive_ptr)(NB_CTX, font.ptr(), font.ptr(), &end_font_holds);
        holder = holding_fonts.insert({font.ptr(), 0}).first;
    }
    font_holds.insert({key, entry});
    ++holder.value();
    ++glyph_blocks[pixels].held;
}

void end_glyph_loan(void *image) noexcept {
    auto copy = glyph_copies.find(static_cast<const Image *>(image));
    if (copy == glyph_copies.end())
        return;
    auto block = glyph_blocks.find(copy->second.pixels);
    if (block != glyph_blocks.end()) {
        BlockLoans &loans = block.value();
        --(copy->second.released() ? loans.released : loans.lent);
        forget_block_if_unused(block);
    }
    glyph_copies.erase_fast(copy);
    shrink_if_sparse(glyph_copies);
}

}  // namespace

nb::object pixel_view(nb::handle image, void *pixels, int size, bool readonly) {
    PyTypeObject *type = lease_type();
    nb::object lease = nb::steal(PyType_GenericAlloc(type, 0));
    if (!lease)
        nb::raise_python_error();
    auto *fields = reinterpret_cast<PixelLease *>(lease.ptr());
    fields->image = image.inc_ref().ptr();
    fields->size = size;
    fields->readonly = readonly;
    ++viewed_blocks[pixels];
    // Counted from here on: the exporter's end forgets exactly this view.
    fields->pixels = pixels;
    nb::object view = nb::steal(PyMemoryView_FromObject(lease.ptr()));
    if (!view)
        nb::raise_python_error();
    return view;
}

bool has_live_pixel_views(const void *pixels) {
    return pixels && viewed_blocks.find(pixels) != viewed_blocks.end();
}

void lend_glyph_pixels(nb::handle copy, const Image &image, const GlyphInfo *entry,
                       nb::handle font) {
    if (!image.data)
        return;
    if (!glyph_images_by_reference)
        hold_block(font, image.data, entry);
    // The callback is set first: a copy whose loan could not be recorded
    // has nothing to end, and one recorded is always ended.
    NB_CALL(keep_alive_ptr)(NB_CTX, copy.ptr(), const_cast<Image *>(&image), &end_glyph_loan);
    glyph_copies.insert_or_assign(&image, CopyLoan(image.data, entry));
    ++glyph_blocks[image.data].lent;
}

void release_glyph_pixels(std::vector<FreedGlyph> freed) noexcept {
    if (glyph_blocks.empty())
        return;
    auto by_entry = [](const FreedGlyph &a, const FreedGlyph &b) { return a.entry < b.entry; };
    std::sort(freed.begin(), freed.end(), by_entry);
    auto was_freed = [&](const GlyphInfo *entry, const void *pixels) {
        auto match = std::lower_bound(freed.begin(), freed.end(), FreedGlyph{entry, nullptr},
                                      by_entry);
        return match != freed.end() && match->entry == entry && match->pixels == pixels;
    };
    // A Font object's hold on a freed block ends: the block is no longer the
    // font's, and the allocator may hand it out again.
    for (auto hold = font_holds.begin(); hold != font_holds.end();) {
        if (was_freed(hold->second, hold->first.pixels)) {
            drop_hold(hold);
            hold = font_holds.erase(hold);
        } else {
            ++hold;
        }
    }
    shrink_if_sparse(font_holds);
    for (auto copy = glyph_copies.begin(); copy != glyph_copies.end(); ++copy) {
        const CopyLoan &loan = copy->second;
        if (loan.released() || !was_freed(loan.entry(), loan.pixels))
            continue;
        copy.value().release();
        auto block = glyph_blocks.find(loan.pixels);
        if (block != glyph_blocks.end()) {
            --block.value().lent;
            ++block.value().released;
        }
    }
}

void set_glyph_images_by_reference(bool by_reference) {
    glyph_images_by_reference = by_reference;
}

GlyphLoan glyph_loan(const Image &image) {
    if (!image.data || glyph_blocks.empty())
        return GlyphLoan::none;
    // A copy's own record, still on the block it was made with, has the
    // verdict of its own font.
    auto copy = glyph_copies.find(&image);
    if (copy != glyph_copies.end() && copy->second.pixels == image.data)
        return copy->second.released() ? GlyphLoan::released : GlyphLoan::lent;
    auto block = glyph_blocks.find(image.data);
    if (block == glyph_blocks.end())
        return GlyphLoan::none;
    if (block->second.lent || block->second.held)
        return GlyphLoan::lent;
    return glyph_images_by_reference ? GlyphLoan::none : GlyphLoan::released;
}

}  // namespace raylib_extra

// The number of blocks on view and of glyph copies on loan, for soak runs
// (through ctypes): it must fall back to zero once no view or copy is alive.
extern "C" __attribute__((visibility("default"))) size_t raylib_extra_blocks_on_loan() {
    using namespace raylib_extra;
    return viewed_blocks.size() + glyph_copies.size();
}

// The memory the loan tables hold in buckets, for the soak and the
// benchmark: it must fall back to its base once no loan is alive.
extern "C" __attribute__((visibility("default"))) size_t raylib_extra_loan_table_bytes() {
    using namespace raylib_extra;
    auto bytes = [](const auto &map) {
        using Map = std::decay_t<decltype(map)>;
        using Bucket = tsl::detail_robin_hash::bucket_entry<typename Map::value_type, false>;
        return map.bucket_count() * sizeof(Bucket);
    };
    return bytes(viewed_blocks) + bytes(glyph_copies) + bytes(glyph_blocks) +
           bytes(font_holds) + bytes(holding_fonts);
}
