// Image memory: the pixel view, the in-place operations that replace an
// image's pixel block, texture upload from byte arrays and GL extension
// loading.
#include "raylib_extra.h"

#include <nanobind/ndarray.h>

#include <cstdint>
#include <stdexcept>

namespace raylib_extra {

namespace {

// The pixel bytes of a texture upload: a buffer of unsigned bytes as it is,
// or else whatever the binding layer's array import makes of the argument.
struct TextureBytes {
    using Array = nb::ndarray<const uint8_t, nb::ndim<1>, nb::c_contig>;
    ExactBuffer buffer;
    Array array;

    const void *data() const { return buffer ? buffer.data() : array.data(); }
    size_t size() const { return buffer ? buffer.shape(0) : array.size(); }
    int device_type() const { return buffer ? nb::device::cpu::value : array.device_type(); }
};

}  // namespace

}  // namespace raylib_extra

namespace nanobind::detail {

// Shown in signatures and errors as the array it stands for.
template <> struct type_caster<raylib_extra::TextureBytes> {
    using Array = raylib_extra::TextureBytes::Array;
    NB_TYPE_CASTER(raylib_extra::TextureBytes, make_caster<Array>::Name)

    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) noexcept {
        if (value.buffer.take(src, 'B', 1, false))
            return true;
        if (value.buffer.refused_unstrided())
            return false;
        make_caster<Array> array;
        if (!array.from_python(src, flags, cleanup))
            return false;
        value.array = std::move(array.value);
        return true;
    }
};

}  // namespace nanobind::detail

namespace raylib_extra {

namespace {

using PixelDataSize = int(int width, int height, int format);

bool within_limits(int width, int height, int format) {
    uint64_t pixels = uint64_t(uint32_t(width)) * uint64_t(uint32_t(height));
    return width >= 1 && height >= 1 && pixels < (uint64_t(1) << 27) && format >= 1 &&
           format <= 24;
}

// The attribute that marks a Python-backed image, interned once.
nb::handle retained_buffer_name() {
    static nb::handle name = PyUnicode_InternFromString("_buffer");
    return name;
}

// The retained buffer of a Python-backed image, or null when it has none.
// Anything but a capsule under `_buffer` is a RuntimeError.
const Py_buffer *retained_buffer(nb::handle object, nb::object &holder) {
    if (!has_attribute(object, retained_buffer_name()))
        return nullptr;
    holder = nb::steal(PyObject_GetAttr(object.ptr(), retained_buffer_name().ptr()));
    if (!holder.is_valid())
        nb::raise_python_error();
    if (!PyCapsule_CheckExact(holder.ptr()))
        raise_expected("capsule", holder, " as Image._buffer");
    void *pointer = PyCapsule_GetPointer(holder.ptr(), PyCapsule_GetName(holder.ptr()));
    if (!pointer)
        nb::raise_python_error();
    return static_cast<const Py_buffer *>(pointer);
}

// The size of the image's base level, once its fields pass the limits.
int checked_size(const Image &image) {
    if (!within_limits(image.width, image.height, image.format))
        throw std::invalid_argument(invalid_image);
    int size = symbol<PixelDataSize>("GetPixelDataSize")(image.width, image.height, image.format);
    if (size <= 0)
        throw std::runtime_error("Invalid Raylib image dimensions or format");
    return size;
}

// The bytes an image's metadata describes, by raylib's GetPixelDataSize
// arithmetic but in 64 bits, for a Python-backed image read by a backend
// function whose own arithmetic holds; none for a size below 1.
int64_t described_bytes(const Image &image) {
    if (image.width < 1 || image.height < 1)
        return 0;
    return pixel_data_bytes(image.width, image.height, image.format);
}

bool same_pixels(const Image &a, const Image &b) {
    return a.data == b.data && a.width == b.width && a.height == b.height && a.format == b.format;
}

void refuse_released_glyph(const Image &image) {
    if (glyph_loan(image) == GlyphLoan::released)
        throw std::invalid_argument("Glyph image pixels have been released");
}

// A Python-backed image's pixels lie in its retained buffer, which must hold
// everything its metadata describes.
void check_retained_size(const Py_buffer *retained, const Image &image, int64_t size) {
    if (retained->buf != image.data || int64_t(retained->len) < size)
        throw std::invalid_argument("Image metadata exceeds its retained pixel buffer");
}

nb::object image_data(nb::handle object) {
    const Image &image = record_of<Image>(object);
    if (!image.data)
        return nb::none();
    refuse_released_glyph(image);
    const Image checked = image;
    int size = checked_size(image);

    // The probe can run Python code (an Image subclass's __getattr__) that
    // replaces the block, so the view is built from the record as it is
    // after the probe, checked again if it changed.
    nb::object holder;
    const Py_buffer *retained = retained_buffer(object, holder);
    const bool changed = !same_pixels(image, checked);
    if (changed && !image.data)
        return nb::none();
    // The probe may also have released the glyph images a copy's record
    // borrows from, which leaves the record as it was.
    refuse_released_glyph(image);
    if (changed)
        size = checked_size(image);
    if (retained) {
        check_retained_size(retained, image, size);
        if (retained->readonly)
            return pixel_view(object, image.data, size, true);
    }
    return pixel_view(object, image.data, size, false);
}

// The backend frees the block of an image it changes in place, so Python's
// own memory is never handed over, and neither is a block still on view.
Image &image_to_replace(nb::handle object) {
    if (has_attribute(object, retained_buffer_name()))
        throw std::invalid_argument("Cannot mutate ownership of a Python-backed image");
    return record_of<Image>(object);
}

void refuse_to_replace(const Image &image) {
    switch (glyph_loan(image)) {
    case GlyphLoan::lent:
        throw std::invalid_argument("Cannot replace the pixels of a font's glyph image");
    case GlyphLoan::released:
        throw std::invalid_argument("Glyph image pixels have been released");
    case GlyphLoan::none:
        break;
    }
    if (has_live_pixel_views(image.data))
        throw std::invalid_argument("Cannot replace the pixels of an image while views of them are alive");
}

void image_format(nb::handle object, int format) {
    Image &image = image_to_replace(object);
    auto convert = symbol<void(Image *, int)>("ImageFormat");
    refuse_to_replace(image);
    refuse(format_refusal(image, format));
    convert(&image, format);
}

void image_flip_vertical(nb::handle object) {
    Image &image = image_to_replace(object);
    auto flip = symbol<void(Image *)>("ImageFlipVertical");
    refuse_to_replace(image);
    refuse(flip_refusal(image));
    flip(&image);
}

void image_crop(nb::handle object, Rectangle rect) {
    Image &image = image_to_replace(object);
    auto crop = symbol<void(Image *, Rectangle)>("ImageCrop");
    refuse_to_replace(image);
    refuse(crop_refusal(image, rect));
    crop(&image, rect);
}

unsigned int rl_load_texture(const TextureBytes &data, int width, int height, int format,
                             int mipmaps) {
    auto size_of = symbol<PixelDataSize>("GetPixelDataSize");
    // GetPixelDataSize, and rlLoadTexture's rlGetPixelDataSize, convert
    // `bytesPerPixel*width*height` from double to int: out of int's range the
    // result is undefined and could vouch for fewer bytes than GL reads.
    if (!pixel_data_size_fits(width, height, format))
        throw std::invalid_argument("Invalid texture byte buffer");
    int size = size_of(width, height, format);
    if (size <= 0 || mipmaps != 1 || uint64_t(data.size()) < uint64_t(size))
        throw std::invalid_argument("Invalid texture byte buffer");
    if (data.device_type() != nb::device::cpu::value)
        throw std::invalid_argument("Texture byte buffer is not in host memory");
    auto load = symbol<unsigned int(const void *, int, int, int, int)>("rlLoadTexture");
    require_context(current_context(), Needs::gl);
    return load(data.data(), width, height, format, 1);
}

// Loading GL is how an application's own context begins, so it needs none
// that raylib knows of.
void rl_load_extensions(uint64_t loader) {
    symbol<void(void *)>("rlLoadExtensions")(reinterpret_cast<void *>(uintptr_t(loader)));
    note_gl_loaded(current_context());
}

}  // namespace

void check_pixels_to_read(nb::handle object, const Image &image) {
    // The probe can run Python code that changes the record, so the record
    // is read after it.
    nb::object holder;
    const Py_buffer *retained = retained_buffer(object, holder);
    if (!image.data)
        return;
    refuse_released_glyph(image);
    if (retained)
        check_retained_size(retained, image, described_bytes(image));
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
