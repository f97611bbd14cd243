// Font views: indexable, read-only views over a font's glyph and rectangle
// arrays, and the release of a font's per-glyph images.
#include "raylib_extra.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace raylib_extra {

namespace {

// Folds a negative index once; -1 when it is still outside. The sum is
// taken in 64 bits so that no count the record may hold can overflow it.
int fold(int i, int size) {
    long long k = i < 0 ? (long long) i + size : i;
    return k < 0 || k >= size ? -1 : int(k);
}

// The count and the arrays are read on every access, so a view follows the
// record it points into.
int view_length(const FontArrayView &view) { return view.font->glyphCount; }

// The entry at index i, or null where there is none: a record without an
// array has no entries, whatever its count says.
template <typename Entry> const Entry *entry_at(const Entry *array, int count, int i) {
    int k = array ? fold(i, count) : -1;
    return k < 0 ? nullptr : &array[k];
}

const GlyphInfo *glyph_entry(const Font &font, int i) {
    return entry_at(font.glyphs, font.glyphCount, i);
}

const Rectangle *rectangle_entry(const Font &font, int i) {
    return entry_at(font.recs, font.glyphCount, i);
}

// A copy of `entry` from the class looked up at installation, or through
// the binding layer's cast, with its registry lookups, where that class has
// gone; `inside` receives the record inside the copy.
template <typename Record> nb::object copy_of_record(const Record &entry, Record *&inside) {
    nb::object copy = new_record(entry, &inside);
    if (!copy) {
        copy = nb::cast(entry, nb::rv_policy::copy);
        inside = nb::inst_ptr<Record>(copy);
    }
    return copy;
}

// The copy borrows its image's pixels from the font for as long as it lives;
// `glyph` is the font's own entry, in the record of the view's `owner`.
nb::typed<nb::object, GlyphInfo> glyph_copy(const FontArrayView &view, const GlyphInfo &glyph) {
    GlyphInfo *inside;
    nb::object copy = copy_of_record(glyph, inside);
    lend_glyph_pixels(copy, inside->image, &glyph, view.owner);
    return nb::steal<nb::typed<nb::object, GlyphInfo>>(copy.release());
}

nb::typed<nb::object, Rectangle> rectangle_copy(const FontArrayView &, const Rectangle &rect) {
    Rectangle *inside;
    return nb::steal<nb::typed<nb::object, Rectangle>>(copy_of_record(rect, inside).release());
}

// The binding layer's `__getitem__`: anything outside is an IndexError with
// an empty message, which ends Python's iteration over the view.
template <typename View, auto entry_of, auto copy_of> auto item_at(const View &view, int i) {
    auto *entry = entry_of(*view.font, i);
    if (!entry)
        throw nb::index_error();
    return copy_of(view, *entry);
}

// Present from CPython 3.12 on; found at run time like the 3.13 functions.
extern "C" PyObject *PyType_GetDict(PyTypeObject *) __attribute__((weak));

// Indexing by an exact int in the 32-bit range goes straight to the view
// through the type's own slots, without the interpreter's method lookup and
// the binding layer's argument dispatch. Every other key goes to the
// binding layer's `__getitem__` method itself, so both ways give the same
// results and the same errors.
template <typename View, auto entry_of, auto copy_of> struct ItemSlots {
    static constexpr auto item_method = &item_at<View, entry_of, copy_of>;
    static inline PyObject *method = nullptr;

    static PyObject *call_method(PyObject *self, PyObject *key) {
        return PyObject_CallFunctionObjArgs(method, self, key, nullptr);
    }

    // Whatever the fast way does not translate itself takes the binding
    // layer's; `key` is null when the index came from the sequence slot.
    static PyObject *call_method(PyObject *self, int i, PyObject *key) {
        nb::object boxed = key ? nb::borrow(key) : nb::steal(PyLong_FromLong(i));
        return boxed ? call_method(self, boxed.ptr()) : nullptr;
    }

    // An instance made by `__new__` alone holds no view: the binding layer
    // refuses it as `self`, with its TypeError.
    static const View *view(PyObject *self) {
        return nb::inst_ready(self) ? nb::inst_ptr<View>(self) : nullptr;
    }

    // Every iteration ends with the IndexError set here: a C++ exception
    // would cost the unwinder's microseconds on each.
    static PyObject *item(PyObject *self, int i, PyObject *key) {
        const View *of = view(self);
        if (!of)
            return call_method(self, i, key);
        auto *entry = entry_of(*of->font, i);
        if (!entry) {
            PyErr_SetString(PyExc_IndexError, "");
            return nullptr;
        }
        try {
            return copy_of(*of, *entry).release().ptr();
        } catch (nb::python_error &error) {
            error.restore();
        } catch (...) {
            return call_method(self, i, key);
        }
        return nullptr;
    }

    static PyObject *subscript(PyObject *self, PyObject *key) {
        if (PyLong_CheckExact(key)) {
            int overflow;
            long long i = PyLong_AsLongLongAndOverflow(key, &overflow);
            if (!overflow && i >= INT_MIN && i <= INT_MAX)
                return item(self, int(i), key);
        }
        return call_method(self, key);
    }

    // The interpreter has added the length to a negative index before this
    // slot; an index still negative is given back its own value, so that it
    // means what indexing by it means.
    static PyObject *sequence_item(PyObject *self, Py_ssize_t i) {
        const View *of = view(self);
        if (of && i < 0)
            i -= view_length(*of);
        if (of && i >= INT_MIN && i <= INT_MAX)
            return item(self, int(i), nullptr);
        nb::object key = nb::steal(PyLong_FromSsize_t(i));
        return key ? call_method(self, key.ptr()) : nullptr;
    }

    static inline PyType_Slot slots[] = {
        {Py_mp_subscript, reinterpret_cast<void *>(&subscript)},
        {Py_sq_item, reinterpret_cast<void *>(&sequence_item)},
        {0, nullptr},
    };

    // The binding layer's method goes into the type's namespace directly:
    // setting it as an attribute would point both slots back at the
    // interpreter's generic method call.
    static void define_method(nb::handle type) {
        nb::object function =
            nb::cpp_function(item_method, nb::is_method(), nb::name("__getitem__"));
        nb::object namespace_ = nb::steal(PyType_GetDict((PyTypeObject *) type.ptr()));
        if (!namespace_ || PyDict_SetItemString(namespace_.ptr(), "__getitem__", function.ptr()))
            nb::raise_python_error();
        PyType_Modified((PyTypeObject *) type.ptr());
        method = function.release().ptr();
    }
};

// The view class registered on import, held for the process: the installed
// functions make their views from it without a registry lookup.
template <typename View> struct ViewClass {
    static inline PyTypeObject *type = nullptr;
};

template <typename View, auto entry_of, auto copy_of>
void register_view(nb::module_ &module, const char *name) {
    using Slots = ItemSlots<View, entry_of, copy_of>;
    auto length = [](const View &view) { return view_length(view); };
    nb::handle type;
    if (!PyType_GetDict) {
        type = nb::class_<View>(module, name).def("__len__", length).def("__getitem__",
                                                                         Slots::item_method);
    } else {
        nb::class_<View> view_type(module, name, nb::type_slots(Slots::slots), nb::pooled());
        view_type.def("__len__", length);
        Slots::define_method(view_type);
        type = view_type;
    }
    ViewClass<View>::type = (PyTypeObject *) type.inc_ref().ptr();
}

// The new view is made as the binding layer makes a returned one.
template <typename View> nb::typed<nb::object, View> view_of(nb::handle font) {
    Font &record = record_of<Font>(font);
    nb::object view = nb::inst_alloc(nb::handle((PyObject *) ViewClass<View>::type));
    new (nb::inst_ptr<View>(view)) View{{nb::borrow(font), &record}};
    nb::inst_mark_ready(view);
    return nb::steal<nb::typed<nb::object, View>>(view.release());
}

// Whether `GlyphInfo.image` gives the record inside the glyph object, asked
// twice of a glyph made for the purpose: anything else (a new record on
// each read, no such member, an error) counts as by value, whose rule is
// the stricter one.
bool glyph_images_by_reference() {
    if (!nb::type<GlyphInfo>())
        return false;
    try {
        nb::object glyph = nb::cast(GlyphInfo{}, nb::rv_policy::copy);
        const Image *own = &nb::inst_ptr<GlyphInfo>(glyph)->image;
        for (int read = 0; read < 2; ++read) {
            nb::object image = nb::steal(PyObject_GetAttrString(glyph.ptr(), "image"));
            if (!image.is_valid())
                nb::raise_python_error();
            Image *record = nullptr;
            if (!nb::try_cast<Image *>(image, record, false) || record != own)
                return false;
        }
        return true;
    } catch (nb::python_error &) {
        return false;
    }
}

}  // namespace

void register_font_views(nb::module_ &module) {
    register_view<GlyphView, &glyph_entry, &glyph_copy>(module, "GlyphView");
    register_view<RectangleView, &rectangle_entry, &rectangle_copy>(module, "RectangleView");
}

void add_font_views(nb::handle target) {
    set_glyph_images_by_reference(glyph_images_by_reference());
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
        // Room for every block is made before the first is freed, so that
        // each freed block reaches the copies that borrowed it.
        std::vector<FreedGlyph> freed;
        freed.reserve(size_t(std::max(font.glyphCount, 0)));
        for (int i = 0; i < font.glyphCount; ++i) {
            Image &image = font.glyphs[i].image;
            if (!image.data)
                continue;
            unload_image(image);
            freed.push_back(FreedGlyph{&font.glyphs[i], image.data});
            image = Image{};
        }
        release_glyph_pixels(std::move(freed));
    });
}

}  // namespace raylib_extra
