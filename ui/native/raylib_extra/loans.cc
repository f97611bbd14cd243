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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace raylib_extra {

namespace {

// ---- The tables ----

// A table from keys (an address, or a pair of them, never all null: an
// entry whose key is `Key{}` is empty) to small values, by open addressing
// with linear probing, at most half full. A glyph copy adds and erases a
// block's entry on each of its loans; this takes about half the
// instructions a general hash map takes for both. The home of a key is the
// top bits of its hash times 2^64 over the golden ratio: addresses share
// their low bits (the allocator's alignment), which the product moves out
// of the way.
//
// A table whose loans end one by one gives its memory back once it is
// mostly empty, down to the few entries its first loan took: shrinking to
// twice the loans left when they fill less than an eighth keeps each end of
// a loan amortised constant, and the floor keeps a copy made and dropped at
// once from allocating each time. A failed allocation keeps the larger table.
constexpr size_t base_capacity = 16;

template <typename Key, typename Value, typename Hash> class Table {
public:
    struct Entry {
        Key key;
        Value value;
    };

    Table() = default;
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    size_t bytes() const { return entries ? (mask + 1) * sizeof(Entry) : 0; }

    Entry *find(const Key &key) noexcept {
        if (!count)
            return nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask) {
            if (entries[i].key == key)
                return &entries[i];
            if (entries[i].key == Key{})
                return nullptr;
        }
    }

    // The entry of `key`, added with a zero value where there is none; a
    // failed allocation leaves the table as it was. Where no growth can be
    // needed, one walk from the key's home finds it or its place.
    Entry &operator[](const Key &key) {
        if ((count + 1) * 2 > capacity()) {
            if (Entry *entry = find(key))
                return *entry;
            resize(entries ? capacity() * 2 : base_capacity);
        }
        for (size_t i = home(key);; i = (i + 1) & mask) {
            if (entries[i].key == key)
                return entries[i];
            if (entries[i].key == Key{}) {
                entries[i] = Entry{key, Value{}};
                ++count;
                return entries[i];
            }
        }
    }

    void erase(Entry &entry) noexcept {
        erase_at(size_t(&entry - entries));
        shrink_if_sparse();
    }

    // Erases every entry for which `erased(entry)` says true, each visited
    // once before the table shrinks.
    template <typename Predicate> void erase_if(Predicate erased) noexcept {
        for (size_t i = 0; count && i <= mask;) {
            if (entries[i].key != Key{} && erased(entries[i]))
                erase_at(i);    // an entry that moves back here is seen next
            else
                ++i;
        }
        shrink_if_sparse();
    }

private:
    size_t capacity() const { return entries ? mask + 1 : 0; }

    size_t home(const Key &key) const {
        return size_t((uint64_t(Hash{}(key)) * 0x9e3779b97f4a7c15ULL) >> shift);
    }

    Entry &free_entry(const Key &key) {
        size_t i = home(key);
        while (entries[i].key != Key{})
            i = (i + 1) & mask;
        return entries[i];
    }

    // Each entry after the erased one, up to the next empty one, moves back
    // into the gap where that keeps it reachable from its home: no entry is
    // ever marked as erased, so lookups never walk over dead entries.
    void erase_at(size_t gap) noexcept {
        for (size_t i = (gap + 1) & mask; entries[i].key != Key{}; i = (i + 1) & mask) {
            size_t from_home = (i - home(entries[i].key)) & mask;
            if (from_home >= ((i - gap) & mask)) {
                entries[gap] = entries[i];
                gap = i;
            }
        }
        entries[gap] = Entry{};
        --count;
    }

    void shrink_if_sparse() noexcept {
        if (capacity() > base_capacity && count * 8 < capacity()) {
            size_t target = base_capacity;
            while (target < count * 2)
                target *= 2;
            try {
                resize(target);
            } catch (...) {
            }
        }
    }

    void resize(size_t new_capacity) {
        Entry *old = entries;
        size_t old_capacity = capacity();
        entries = new Entry[new_capacity]();
        mask = new_capacity - 1;
        shift = 64;
        for (size_t c = new_capacity; c > 1; c /= 2)
            --shift;
        for (size_t i = 0; i < old_capacity; ++i)
            if (old[i].key != Key{})
                free_entry(old[i].key) = old[i];
        delete[] old;
    }

    Entry *entries = nullptr;
    size_t mask = 0;
    unsigned shift = 64;
    size_t count = 0;
};

struct AddressHash {
    uint64_t operator()(const void *address) const noexcept { return uintptr_t(address); }
};
template <typename Value> using AddressTable = Table<const void *, Value, AddressHash>;

// Never destroyed: exporters and copies may outlive static destruction.
AddressTable<size_t> &viewed_blocks = *new AddressTable<size_t>();

// A glyph copy's loan: the copy's own record, the block its image was made
// with, the font's glyph entry it was copied from, and whether the font has
// released that entry's image since (in the entry's low bit, which its
// alignment leaves free). The loan is the payload of the copy's end
// callback, so a copy's end finds it without a lookup; the loans of one
// block are linked from the block's entry, which is all a release or an
// alias test needs to walk.
class CopyLoan {
public:
    CopyLoan(const Image *record, const void *pixels, const GlyphInfo *entry)
        : record(record), pixels(pixels), tagged(reinterpret_cast<uintptr_t>(entry)) {}
    const GlyphInfo *entry() const {
        return reinterpret_cast<const GlyphInfo *>(tagged & ~uintptr_t(1));
    }
    bool released() const { return tagged & 1; }
    void release() { tagged |= 1; }

    static void *operator new(size_t size);
    static void operator delete(void *loan) noexcept;

    const Image *const record;
    const void *const pixels;
    CopyLoan *previous = nullptr;
    CopyLoan *next = nullptr;

private:
    uintptr_t tagged;
};
static_assert(alignof(GlyphInfo) > 1, "the released mark needs the entry's low bit");
size_t live_copy_loans = 0;

// Copies are made and dropped by the thousand a frame, and a heap
// allocation with its free costs more than the rest of a loan: loans come
// from a fixed pool first, and past it from the heap, which gets each back
// as it ends. Under AddressSanitizer every loan comes from the heap, where
// a use after its end is caught.
#if defined(__SANITIZE_ADDRESS__)
#define RAYLIB_EXTRA_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RAYLIB_EXTRA_ADDRESS_SANITIZED 1
#endif
#endif
#ifdef RAYLIB_EXTRA_ADDRESS_SANITIZED
constexpr size_t pooled_loans = 0;
#else
constexpr size_t pooled_loans = 256;
#endif
union PooledLoan {
    PooledLoan *next_free;
    alignas(CopyLoan) unsigned char bytes[sizeof(CopyLoan)];
};
PooledLoan loan_pool[std::max(pooled_loans, size_t(1))];
PooledLoan *free_pooled_loans = nullptr;
size_t pooled_loans_used = 0;
size_t heap_loans = 0;

void *CopyLoan::operator new(size_t size) {
    if (PooledLoan *loan = free_pooled_loans) {
        free_pooled_loans = loan->next_free;
        return loan;
    }
    if (pooled_loans_used < pooled_loans)
        return &loan_pool[pooled_loans_used++];
    void *loan = ::operator new(size);
    ++heap_loans;
    return loan;
}

void CopyLoan::operator delete(void *loan) noexcept {
    auto *pooled = static_cast<PooledLoan *>(loan);
    std::less<const PooledLoan *> before;
    if (!before(pooled, loan_pool) && before(pooled, loan_pool + pooled_loans)) {
        pooled->next_free = free_pooled_loans;
        free_pooled_loans = pooled;
        return;
    }
    --heap_loans;
    ::operator delete(loan);
}

// The live copies that lend each block, by the verdict of their own font,
// with the first of their loans, and the Font objects that hold the block
// (by-value type modules only). The table moves its entries as it grows, so
// the first loan is the one whose `previous` is null.
struct BlockLoans {
    uint32_t lent;
    uint32_t released;
    uint32_t held;
    CopyLoan *copies;
};
using BlockTable = AddressTable<BlockLoans>;
BlockTable &glyph_blocks = *new BlockTable();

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
    bool operator!=(const FontHold &other) const { return !(*this == other); }
};
struct FontHoldHash {
    uint64_t operator()(const FontHold &hold) const noexcept {
        return uintptr_t(hold.pixels) ^ (uint64_t(uintptr_t(hold.font)) * 0xff51afd7ed558ccdULL);
    }
};
using FontHolds = Table<FontHold, const GlyphInfo *, FontHoldHash>;
FontHolds &font_holds = *new FontHolds();
// The Font objects that hold blocks, each with the number it holds.
AddressTable<size_t> &holding_fonts = *new AddressTable<size_t>();

void forget_block_if_unused(BlockTable::Entry &block) noexcept;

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
    auto *entry = viewed_blocks.find(pixels);
    if (entry && --entry->value == 0)
        viewed_blocks.erase(*entry);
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

void forget_block_if_unused(BlockTable::Entry &block) noexcept {
    const BlockLoans &loans = block.value;
    if (!loans.lent && !loans.released && !loans.held)
        glyph_blocks.erase(block);
}

// Ends a hold; the caller erases its entry.
void drop_hold(const FontHolds::Entry &hold) noexcept {
    if (auto *block = glyph_blocks.find(hold.key.pixels)) {
        --block->value.held;
        forget_block_if_unused(*block);
    }
    auto *font = holding_fonts.find(hold.key.font);
    if (font && --font->value == 0)
        holding_fonts.erase(*font);
}

// A Font object that held blocks goes: its holds end.
void end_font_holds(void *font) noexcept {
    if (!holding_fonts.find(font))
        return;
    font_holds.erase_if([font](const FontHolds::Entry &hold) {
        if (hold.key.font != font)
            return false;
        drop_hold(hold);
        return true;
    });
    // Left by a hold whose entry could not be added.
    if (auto *holder = holding_fonts.find(font))
        holding_fonts.erase(*holder);
}

void hold_block(nb::handle font, const void *pixels, const GlyphInfo *entry) {
    FontHold key{font.ptr(), pixels};
    if (font_holds.find(key))
        return;
    if (!holding_fonts.find(font.ptr())) {
        NB_CALL(keep_alive_ptr)(NB_CTX, font.ptr(), font.ptr(), &end_font_holds);
        holding_fonts[font.ptr()];
    }
    font_holds[key].value = entry;
    ++holding_fonts[font.ptr()].value;
    ++glyph_blocks[pixels].value.held;
}

void end_glyph_loan(void *payload) noexcept {
    auto *loan = static_cast<CopyLoan *>(payload);
    if (auto *block = glyph_blocks.find(loan->pixels)) {
        BlockLoans &loans = block->value;
        --(loan->released() ? loans.released : loans.lent);
        (loan->previous ? loan->previous->next : loans.copies) = loan->next;
        if (loan->next)
            loan->next->previous = loan->previous;
        forget_block_if_unused(*block);
    }
    delete loan;
    --live_copy_loans;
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
    ++viewed_blocks[pixels].value;
    // Counted from here on: the exporter's end forgets exactly this view.
    fields->pixels = pixels;
    nb::object view = nb::steal(PyMemoryView_FromObject(lease.ptr()));
    if (!view)
        nb::raise_python_error();
    return view;
}

bool has_live_pixel_views(const void *pixels) {
    return pixels && viewed_blocks.find(pixels);
}

void lend_glyph_pixels(nb::handle copy, const Image &image, const GlyphInfo *entry,
                       nb::handle font) {
    if (!image.data)
        return;
    if (!glyph_images_by_reference)
        hold_block(font, image.data, entry);
    auto loan = std::make_unique<CopyLoan>(&image, image.data, entry);
    BlockLoans &loans = glyph_blocks[image.data].value;
    // Nothing below can fail: a loan recorded is always ended, and one that
    // could not be recorded has nothing to end.
    loan->next = loans.copies;
    if (loans.copies)
        loans.copies->previous = loan.get();
    loans.copies = loan.get();
    ++loans.lent;
    ++live_copy_loans;
    NB_CALL(keep_alive_ptr)(NB_CTX, copy.ptr(), loan.release(), &end_glyph_loan);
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
    font_holds.erase_if([&](const FontHolds::Entry &hold) {
        if (!was_freed(hold.value, hold.key.pixels))
            return false;
        drop_hold(hold);
        return true;
    });
    for (const FreedGlyph &glyph : freed) {
        auto *block = glyph_blocks.find(glyph.pixels);
        if (!block)
            continue;
        BlockLoans &loans = block->value;
        for (CopyLoan *loan = loans.copies; loan; loan = loan->next) {
            if (loan->released() || loan->entry() != glyph.entry)
                continue;
            loan->release();
            --loans.lent;
            ++loans.released;
        }
    }
}

void set_glyph_images_by_reference(bool by_reference) {
    glyph_images_by_reference = by_reference;
}

GlyphLoan glyph_loan(const Image &image) {
    if (!image.data || glyph_blocks.empty())
        return GlyphLoan::none;
    auto *block = glyph_blocks.find(image.data);
    if (!block)
        return GlyphLoan::none;
    const BlockLoans &loans = block->value;
    // A copy's own record, still on the block it was made with, has the
    // verdict of its own font; only a released one's can differ from the
    // block's.
    if (loans.released)
        for (const CopyLoan *loan = loans.copies; loan; loan = loan->next)
            if (loan->record == &image)
                return loan->released() ? GlyphLoan::released : GlyphLoan::lent;
    if (loans.lent || loans.held)
        return GlyphLoan::lent;
    return glyph_images_by_reference ? GlyphLoan::none : GlyphLoan::released;
}

}  // namespace raylib_extra

// The number of blocks on view and of glyph copies on loan, for soak runs
// (through ctypes): it must fall back to zero once no view or copy is alive.
extern "C" __attribute__((visibility("default"))) size_t raylib_extra_blocks_on_loan() {
    using namespace raylib_extra;
    return viewed_blocks.size() + live_copy_loans;
}

// The memory the loan tables hold, for the soak and the benchmark: it must
// fall back to its base once no loan is alive.
extern "C" __attribute__((visibility("default"))) size_t raylib_extra_loan_table_bytes() {
    using namespace raylib_extra;
    return viewed_blocks.bytes() + glyph_blocks.bytes() + font_holds.bytes() +
           holding_fonts.bytes() + heap_loans * sizeof(CopyLoan);
}
