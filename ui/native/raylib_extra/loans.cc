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
// - A glyph copy (`font.glyphs[i]`) borrows a block its font owns. The loan
//   is kept for the copy's own image record (the one `copy.image` refers
//   to), together with the block the copy was made with, and ends with the
//   copy (the binding layer calls back when the copy's object goes, before
//   its memory is freed, so no other record can take that address while
//   the loan lives). Releasing a font's glyph images turns the loans of
//   their blocks into released ones: that copy's image then has no pixels
//   to view, read or replace. Any other record is judged by itself alone,
//   whatever address it holds: the allocator may put another font's glyphs
//   or any new image on a freed block, and those are never refused because
//   of a copy's loan.
// - A sound is marked in its own object when it is unloaded (audio.cc), so
//   no table outlives the sounds.
#include "raylib_extra.h"

#include <tsl/robin_map.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

// Never destroyed: exporters and copies may outlive static destruction.
AddressMap<const void *, size_t> &viewed_blocks = *new AddressMap<const void *, size_t>();

// A glyph copy's loan: the block its image was made with, and whether the
// font has freed it since.
struct CopyLoan {
    const void *pixels;
    bool released;
};
AddressMap<const Image *, CopyLoan> &glyph_copies = *new AddressMap<const Image *, CopyLoan>();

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
    if (entry != viewed_blocks.end() && --entry.value() == 0)
        viewed_blocks.erase(entry);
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

void end_glyph_loan(void *image) noexcept {
    glyph_copies.erase(static_cast<const Image *>(image));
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

void lend_glyph_pixels(nb::handle copy, const Image &image) {
    if (!image.data)
        return;
    glyph_copies[&image] = CopyLoan{image.data, false};
    NB_CALL(keep_alive_ptr)(NB_CTX, copy.ptr(), const_cast<Image *>(&image), &end_glyph_loan);
}

void release_glyph_pixels(std::vector<const void *> blocks) noexcept {
    if (glyph_copies.empty())
        return;
    std::sort(blocks.begin(), blocks.end());
    for (auto entry = glyph_copies.begin(); entry != glyph_copies.end(); ++entry)
        if (std::binary_search(blocks.begin(), blocks.end(), entry->second.pixels))
            entry.value().released = true;
}

GlyphLoan glyph_loan(const Image &image) {
    if (!image.data || glyph_copies.empty())
        return GlyphLoan::none;
    auto entry = glyph_copies.find(&image);
    if (entry == glyph_copies.end() || entry->second.pixels != image.data)
        return GlyphLoan::none;
    return entry->second.released ? GlyphLoan::released : GlyphLoan::lent;
}

}  // namespace raylib_extra

// The number of blocks on view and of glyph copies on loan, for soak runs
// (through ctypes): it must fall back to zero once no view or copy is alive.
extern "C" __attribute__((visibility("default"))) size_t raylib_extra_blocks_on_loan() {
    using namespace raylib_extra;
    return viewed_blocks.size() + glyph_copies.size();
}
