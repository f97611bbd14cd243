// A small stand-in for the native type module: it registers raylib's records
// by their native types, each held by value, so that _raylib_extra can find
// and extend them. It knows nothing of the backend library.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <string>

#include "raylib_abi/raylib_abi.h"

namespace nb = nanobind;

namespace {

// Gives the same text on each platform, which "%p" would not: a null pointer prints as "0x0", and
// the address 255 as "0xff". The longest result is "0x", 16 digits and the terminating NUL, 19
// bytes of the 32.
std::string address(const void *pointer) {
    char text[32];
    snprintf(text, sizeof text, "0x%llx", (unsigned long long) (uintptr_t) pointer);
    return text;
}

// The retained buffer of a Python-backed image: the capsule's pointer is the
// Py_buffer itself, released when the capsule goes.
void release_retained_buffer(void *view) noexcept {
    // The release must come before the delete: it reads the exporter from the struct and drops the
    // reference held on it.
    PyBuffer_Release(static_cast<Py_buffer *>(view));
    delete static_cast<Py_buffer *>(view);
}

// Wraps the memory of a Python buffer as an Image without copying pixels. The export stays open as
// long as the capsule lives, so an exporter such as a bytearray refuses to resize meanwhile and
// `data` keeps pointing at the same block.
nb::object image_from_buffer(nb::handle buffer, int width, int height, int format,
                             int mipmaps) {
    // On the heap because the export outlives this call: the capsule made below takes the struct
    // over and deletes it.
    auto *view = new Py_buffer();
    // Writable memory is asked for first, so that pixels can be changed in place where the
    // exporter allows it. A bytes object refuses this and is taken read-only by the second
    // request. Neither request accepts strides, so a buffer that is not contiguous fails both.
    if (PyObject_GetBuffer(buffer.ptr(), view, PyBUF_WRITABLE) != 0) {
        // The first refusal must not stay pending while the second request runs; if that fails
        // too, its error is the one the caller sees.
        PyErr_Clear();
        if (PyObject_GetBuffer(buffer.ptr(), view, PyBUF_SIMPLE) != 0) {
            // Nothing was exported, so there is nothing to release, and no capsule owns the struct
            // yet.
            delete view;
            nb::raise_python_error();
        }
    }
    // From here the capsule owns the export: if making the image or setting the attribute throws,
    // unwinding drops the capsule and releases the buffer.
    nb::capsule retained(view, "raylib_types.retained_buffer", release_retained_buffer);
    // Image declares `mipmaps` before `format`, the reverse of this function's parameters, so the
    // two change places here.
    nb::object image = nb::cast(Image{view->buf, width, height, mipmaps, format});
    // Once this function returns, the attribute holds the reference that keeps the pixels valid;
    // removing or replacing `_buffer` from Python can end the export while `data` still points
    // there.
    nb::setattr(image, "_buffer", retained);
    return image;
}

}  // namespace

// Each class is bound to the native struct of raylib_abi.h, which is how nb::type<Record>() in
// another module finds it. The `__init__` lambdas receive allocated but unconstructed storage,
// hence placement new rather than assignment.
NB_MODULE(_raylib_types, m) {
    m.attr("__version__") = RAYLIB_TYPES_VERSION;
    nb::class_<Vector2>(m, "Vector2")
        .def(nb::init<>())
        .def("__init__", [](Vector2 *v, float x, float y) { new (v) Vector2{x, y}; })
        .def_rw("x", &Vector2::x)
        .def_rw("y", &Vector2::y)
        .def("__repr__", [](const Vector2 &v) {
            // std::to_string writes six decimals, so Vector2(0.5, 2) shows as "Vector2(x=0.500000,
            // y=2.000000)".
            return "Vector2(x=" + std::to_string(v.x) + ", y=" + std::to_string(v.y) + ")";
        });

    // The channels are uint8_t, so the argument conversion refuses 256 or -1 instead of wrapping
    // it.
    nb::class_<Color>(m, "Color")
        .def(nb::init<>())
        .def("__init__", [](Color *c, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
            new (c) Color{r, g, b, a};
        })
        .def_rw("r", &Color::r)
        .def_rw("g", &Color::g)
        .def_rw("b", &Color::b)
        .def_rw("a", &Color::a)
        .def("__repr__", [](const Color &c) {
            // The channels promote to int in std::to_string and print as numbers, not characters.
            return "Color(r=" + std::to_string(c.r) + ", g=" + std::to_string(c.g) +
                   ", b=" + std::to_string(c.b) + ", a=" + std::to_string(c.a) + ")";
        });

    nb::class_<Rectangle>(m, "Rectangle")
        .def(nb::init<>())
        .def("__init__", [](Rectangle *r, float x, float y, float width, float height) {
            new (r) Rectangle{x, y, width, height};
        })
        .def_rw("x", &Rectangle::x)
        .def_rw("y", &Rectangle::y)
        .def_rw("width", &Rectangle::width)
        .def_rw("height", &Rectangle::height)
        .def("__repr__", [](const Rectangle &r) {
            return "Rectangle(x=" + std::to_string(r.x) + ", y=" + std::to_string(r.y) +
                   ", width=" + std::to_string(r.width) +
                   ", height=" + std::to_string(r.height) + ")";
        });

    // A plain value: constructing one uploads nothing, and dropping one leaves the texture named
    // by `id` alone.
    nb::class_<Texture>(m, "Texture")
        .def(nb::init<>())
        .def("__init__", [](Texture *t, unsigned int id, int width, int height, int mipmaps,
                            int format) { new (t) Texture{id, width, height, mipmaps, format}; })
        .def_rw("id", &Texture::id)
        .def_rw("width", &Texture::width)
        .def_rw("height", &Texture::height)
        .def_rw("mipmaps", &Texture::mipmaps)
        .def_rw("format", &Texture::format)
        .def("__repr__", [](const Texture &t) {
            return "Texture(id=" + std::to_string(t.id) + ", width=" + std::to_string(t.width) +
                   ", height=" + std::to_string(t.height) +
                   ", mipmaps=" + std::to_string(t.mipmaps) +
                   ", format=" + std::to_string(t.format) + ")";
        });

    // `locs` is handed out as an integer address, 0 for null, and has no setter, so Python can
    // neither follow nor repoint it.
    nb::class_<Shader>(m, "Shader")
        .def(nb::init<>())
        .def_rw("id", &Shader::id)
        .def_prop_ro("locs", [](const Shader &s) { return (uintptr_t) s.locs; })
        .def("__repr__", [](const Shader &s) {
            return "Shader(id=" + std::to_string(s.id) + ", locs=" + address(s.locs) + ")";
        });

    // Instances take attributes of their own: a Python-backed image carries
    // its retained buffer in `_buffer`.
    nb::class_<Image>(m, "Image", nb::dynamic_attr())
        .def(nb::init<>())
        .def_static("from_buffer", &image_from_buffer, nb::arg("buffer"), nb::arg("width"),
                    nb::arg("height"), nb::arg("format"), nb::arg("mipmaps") = 1)
        .def_rw("width", &Image::width)
        .def_rw("height", &Image::height)
        .def_rw("mipmaps", &Image::mipmaps)
        .def_rw("format", &Image::format)
        .def_prop_ro("data", [](const Image &i) { return (uintptr_t) i.data; })
        .def("__repr__", [](const Image &i) {
            return "Image(data=" + address(i.data) + ", width=" + std::to_string(i.width) +
                   ", height=" + std::to_string(i.height) +
                   ", mipmaps=" + std::to_string(i.mipmaps) +
                   ", format=" + std::to_string(i.format) + ")";
        });

    // With def_rw, reading `image` gives a reference into this record that keeps the glyph alive,
    // so `glyph.image.width = 4` changes the glyph. In the by-value build the same statement
    // changes a temporary copy.
    nb::class_<GlyphInfo>(m, "GlyphInfo")
        .def(nb::init<>())
        .def_rw("value", &GlyphInfo::value)
        .def_rw("offsetX", &GlyphInfo::offsetX)
        .def_rw("offsetY", &GlyphInfo::offsetY)
        .def_rw("advanceX", &GlyphInfo::advanceX)
#ifdef RAYLIB_TYPES_GLYPH_IMAGE_BY_VALUE
        // The tests' variant: a type module may hand the member out by value,
        // a new Image record on every read.
        .def_prop_rw(
            "image", [](const GlyphInfo &g) { return g.image; },
            [](GlyphInfo &g, const Image &image) { g.image = image; })
#else
        .def_rw("image", &GlyphInfo::image)
#endif
        .def("__repr__", [](const GlyphInfo &g) {
            return "GlyphInfo(value=" + std::to_string(g.value) +
                   ", offsetX=" + std::to_string(g.offsetX) +
                   ", offsetY=" + std::to_string(g.offsetY) +
                   ", advanceX=" + std::to_string(g.advanceX) + ")";
        });

#ifdef RAYLIB_TYPES_REGISTER_SOUND
    // The tests' variant: a type module may register raylib's Sound as well.
    nb::class_<Sound>(m, "Sound")
        .def_ro("frameCount", &Sound::frameCount)
        .def_prop_ro("sampleRate", [](const Sound &s) { return s.stream.sampleRate; });
#endif

    // `texture` is read by reference, so `font.texture.id = 3` writes into the font itself. The
    // two arrays appear as bare addresses; reading their entries is left to code that knows the
    // native layout.
    nb::class_<Font>(m, "Font")
        .def(nb::init<>())
        .def_rw("baseSize", &Font::baseSize)
        .def_rw("glyphCount", &Font::glyphCount)
        .def_rw("glyphPadding", &Font::glyphPadding)
        .def_rw("texture", &Font::texture)
        .def_prop_ro("glyphs", [](const Font &f) { return (uintptr_t) f.glyphs; })
        .def_prop_ro("recs", [](const Font &f) { return (uintptr_t) f.recs; })
        .def("__repr__", [](const Font &f) {
            return "Font(baseSize=" + std::to_string(f.baseSize) +
                   ", glyphCount=" + std::to_string(f.glyphCount) +
                   ", glyphPadding=" + std::to_string(f.glyphPadding) + ")";
        });
}
