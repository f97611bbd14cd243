// Font views: indexable, read-only views over a font's glyph and rectangle
// arrays, and the release of a font's per-glyph images.
#include "raylib_extra.h"

#include <stdexcept>

namespace raylib_extra {

namespace {

// Folds a negative index once; anything still outside is an IndexError with
// an empty message, which ends Python's iteration over the view. The sum is
// taken in 64 bits so that no count the record may hold can overflow it.
int index(int i, int size) {
    long long k = i < 0 ? (long long) i + size : i;
    if (k < 0 || k >= size)
        throw nb::index_error();
    return int(k);
}

// The count and the arrays are read on every access, so a view follows the
// record it points into.
int view_length(const FontArrayView &view) { return view.font->glyphCount; }

// A record without an array has no entries, whatever its count says. The
// copy borrows its image's pixels from the font for as long as it lives.
nb::typed<nb::object, GlyphInfo> glyph_at(const GlyphView &view, int i) {
    const Font &font = *view.font;
    if (!font.glyphs)
        throw nb::index_error();
    const GlyphInfo &glyph = font.glyphs[index(i, font.glyphCount)];
    nb::object copy = nb::cast(glyph, nb::rv_policy::copy);
    lend_glyph_pixels(copy, glyph.image.data);
    return nb::steal<nb::typed<nb::object, GlyphInfo>>(copy.release());
}

Rectangle rectangle_at(const RectangleView &view, int i) {
    const Font &font = *view.font;
    if (!font.recs)
        throw nb::index_error();
    return font.recs[index(i, font.glyphCount)];
}

template <typename View> View view_of(nb::handle font) {
    Font &record = record_of<Font>(font);
    return View{{nb::borrow(font), &record}};
}

}  // namespace

void register_font_views(nb::module_ &module) {
    nb::class_<GlyphView>(module, "GlyphView")
        .def("__len__", [](const GlyphView &view) { return view_length(view); })
        .def("__getitem__", &glyph_at);
    nb::class_<RectangleView>(module, "RectangleView")
        .def("__len__", [](const RectangleView &view) { return view_length(view); })
        .def("__getitem__", &rectangle_at);
}

void add_font_views(nb::handle target) {
    add_function(target, "_font_glyphs", &view_of<GlyphView>);
    add_function(target, "_font_recs", &view_of<RectangleView>);
}

void add_release_font_glyph_images(nb::handle target) {
    auto unload_image = symbol<void(Image)>("UnloadImage");
    auto get_font_default = symbol<Font()>("GetFontDefault");
    add_function(target, "release_font_glyph_images",
                 [unload_image, get_font_default](Font &font) {
        if (!font.glyphs || get_font_default().glyphs == font.glyphs)
            return;
        // A pixel view of a glyph image would outlive the pixels freed here.
        for (int i = 0; i < font.glyphCount; ++i)
            if (has_live_pixel_views(font.glyphs[i].image.data))
                throw std::invalid_argument(
                    "Cannot release glyph images while views of their pixels are alive");
        for (int i = 0; i < font.glyphCount; ++i) {
            Image &image = font.glyphs[i].image;
            if (!image.data)
                continue;
            unload_image(image);
            release_glyph_pixels(image.data);
            image = Image{};
        }
    });
}

}  // namespace raylib_extra
