// Image memory: the pixel view, the in-place operations that replace an
// image's pixel block, texture upload from byte arrays and GL extension
// loading.
#include "raylib_extra.h"

#include <nanobind/ndarray.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace raylib_extra {

namespace {

using PixelDataSize = int(int width, int height, int format);

// Pixel views alive, by the address of the block they show. An operation
// that would free or replace a block refuses while views of it are alive, so
// no view outlives its pixels.
// Never destroyed: exporters may outlive static destruction at exit.
std::unordered_map<const void *, size_t> &live_pixel_views =
    *new std::unordered_map<const void *, size_t>();

// Blocks of font glyph images that glyph copies point at. The font owns
// them: an in-place operation on a copy's image would free a block the font
// still holds. Never destroyed, for the same reason.
std::unordered_set<const void *> &glyph_pixels = *new std::unordered_set<const void *>();

// What a pixel view's exporter owns: the image object, kept alive by it, and
// the block, counted as viewed until the exporter goes.
struct PixelLease {
    PyObject *image;
    const void *pixels;
};

void end_lease(void *pointer) noexcept {
    auto *lease = static_cast<PixelLease *>(pointer);
    auto entry = live_pixel_views.find(lease->pixels);
    if (entry != live_pixel_views.end() && --entry->second == 0)
        live_pixel_views.erase(entry);
    Py_DECREF(lease->image);
    delete lease;
}

nb::object lease_pixels(nb::handle image, const void *pixels) {
    auto lease = std::make_unique<PixelLease>(PixelLease{image.ptr(), pixels});
    nb::capsule owner(lease.get(), end_lease);
    lease.release();
    // From here the capsule ends the lease on every path, so the reference
    // is taken before the count, which alone can still throw.
    image.inc_ref();
    ++live_pixel_views[pixels];
    return owner;
}

bool within_limits(int width, int height, int format) {
    uint64_t pixels = uint64_t(uint32_t(width)) * uint64_t(uint32_t(height));
    return width >= 1 && height >= 1 && pixels < (uint64_t(1) << 27) && format >= 1 &&
           format <= 24;
}

template <typename Byte>
nb::object pixel_view(nb::handle object, void *pixels, int size) {
    nb::ndarray<nb::memview, Byte, nb::ndim<1>, nb::device::cpu> view(
        pixels, {size_t(size)}, lease_pixels(object, pixels));
    return view.cast();
}

// The retained buffer of a Python-backed image, or null when it has none.
// Anything but a capsule under `_buffer` is the binding layer's cast error.
const Py_buffer *retained_buffer(nb::handle object, nb::object &holder) {
    if (!has_attribute(object, "_buffer"))
        return nullptr;
    holder = nb::steal(PyObject_GetAttrString(object.ptr(), "_buffer"));
    if (!holder.is_valid())
        nb::raise_python_error();
    nb::capsule capsule = nb::cast<nb::capsule>(holder);
    void *pointer = PyCapsule_GetPointer(capsule.ptr(), PyCapsule_GetName(capsule.ptr()));
    if (!pointer)
        nb::raise_python_error();
    return static_cast<const Py_buffer *>(pointer);
}

nb::object image_data(nb::handle object) {
    const Image &image = record_of<Image>(object);
    if (!image.data)
        return nb::none();
    if (!within_limits(image.width, image.height, image.format))
        throw std::invalid_argument("Invalid image dimensions or pixel format");

    int size = symbol<PixelDataSize>("GetPixelDataSize")(image.width, image.height, image.format);
    if (size <= 0)
        throw std::runtime_error("Invalid Raylib image dimensions or format");

    nb::object holder;
    if (const Py_buffer *retained = retained_buffer(object, holder)) {
        if (retained->buf != image.data || int64_t(retained->len) < int64_t(size))
            throw std::invalid_argument("Image metadata exceeds its retained pixel buffer");
        if (retained->readonly)
            return pixel_view<const uint8_t>(object, image.data, size);
    }
    return pixel_view<uint8_t>(object, image.data, size);
}

// The backend frees the block of an image it changes in place, so Python's
// own memory is never handed over, and neither is a block still on view.
Image &image_to_replace(nb::handle object) {
    if (has_attribute(object, "_buffer"))
        throw std::invalid_argument("Cannot mutate ownership of a Python-backed image");
    return record_of<Image>(object);
}

void refuse_to_replace(const Image &image) {
    if (image.data && glyph_pixels.count(image.data))
        throw std::invalid_argument("Cannot replace the pixels of a font's glyph image");
    if (has_live_pixel_views(image.data))
        throw std::invalid_argument("Cannot replace the pixels of an image while views of them are alive");
}

void image_format(nb::handle object, int format) {
    Image &image = image_to_replace(object);
    auto convert = symbol<void(Image *, int)>("ImageFormat");
    refuse_to_replace(image);
    convert(&image, format);
}

void image_flip_vertical(nb::handle object) {
    Image &image = image_to_replace(object);
    auto flip = symbol<void(Image *)>("ImageFlipVertical");
    refuse_to_replace(image);
    flip(&image);
}

void image_crop(nb::handle object, Rectangle rect) {
    Image &image = image_to_replace(object);
    auto crop = symbol<void(Image *, Rectangle)>("ImageCrop");
    refuse_to_replace(image);
    crop(&image, rect);
}

using TextureBytes = nb::ndarray<const uint8_t, nb::ndim<1>, nb::c_contig>;

unsigned int rl_load_texture(TextureBytes data, int width, int height, int format,
                             int mipmaps) {
    auto size_of = symbol<PixelDataSize>("GetPixelDataSize");
    // The limits come first so that a size the backend computes in 32 bits
    // cannot overflow and vouch for fewer bytes than it will read.
    if (!within_limits(width, height, format))
        throw std::invalid_argument("Invalid texture byte buffer");
    int size = size_of(width, height, format);
    if (size <= 0 || mipmaps != 1 || uint64_t(data.size()) < uint64_t(size))
        throw std::invalid_argument("Invalid texture byte buffer");
    if (data.device_type() != nb::device::cpu::value)
        throw std::invalid_argument("Texture byte buffer is not in host memory");
    auto load = symbol<unsigned int(const void *, int, int, int, int)>("rlLoadTexture");
    return load(data.data(), width, height, format, 1);
}

void rl_load_extensions(uint64_t loader) {
    symbol<void(void *)>("rlLoadExtensions")(reinterpret_cast<void *>(uintptr_t(loader)));
}

}  // namespace

void lend_glyph_pixels(const void *pixels) {
    if (pixels)
        glyph_pixels.insert(pixels);
}

void return_glyph_pixels(const void *pixels) { glyph_pixels.erase(pixels); }

bool has_live_pixel_views(const void *pixels) {
    return pixels && live_pixel_views.count(pixels) != 0;
}

void add_image_operations(nb::handle target) {
    add_function(target, "image_format", &image_format);
    add_function(target, "image_flip_vertical", &image_flip_vertical);
    add_function(target, "image_crop", &image_crop);
}

void add_image_data(nb::handle target) {
    add_function(target, "_image_data", &image_data);
}

void add_gl_functions(nb::handle target) {
    add_function(target, "rl_load_extensions", &rl_load_extensions);
    add_function(target, "rl_load_texture", &rl_load_texture);
}

}  // namespace raylib_extra
