// Shared by every source file of _raylib_extra: the backend state, the one
// symbol resolver, how functions are added to the target module, the view
// types, the installation steps each subsystem contributes, and the
// Vector2 and Color argument casters, which every translation unit must see
// alike.
#pragma once

#include <nanobind/nanobind.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "raylib_abi/raylib_abi.h"

namespace raylib_extra {

namespace nb = nanobind;

// ---- Backend state (written only by the installer, kept for the process) --

// The path of the installation that completed; empty until then.
extern std::string backend;
// The handle of the last open attempt; null after a failed open. Never closed.
extern void *library;

// Resolves an exported backend symbol through `handle`, or throws
// std::runtime_error("Missing active Raylib API: <name>"); optional symbols
// give null instead. Never cached.
void *find_symbol_in(void *handle, const char *name, bool required = true);
inline void *find_symbol(const char *name) { return find_symbol_in(library, name); }

template <typename Function> Function *symbol(const char *name) {
    return reinterpret_cast<Function *>(find_symbol(name));
}

// ---- Adding functions to the target module ----

// The bind-if-absent probe: a lookup that raises counts as absence. Hot
// paths pass an interned name, which the interpreter looks up fastest.
bool has_attribute(nb::handle object, nb::handle name);
bool has_attribute(nb::handle object, const char *name);

// Readies `target.<name>` for a new binding-layer function: false when it
// holds a function this module added before, which then stays as it is.
// `extended` receives a binding-layer function of the target's own scope,
// which the new function will extend.
bool make_room_for_function(nb::handle target, const char *name, nb::object &extended);
// Records the function now at `target.<name>`, and keeps every Python
// reference to it, and to the function it extended, callable (forwarding.cc).
void record_added_function(nb::handle target, const char *name, nb::handle extended);
// The binding layer empties a function it extends, and a Python reference to
// the old object would then crash. Makes calls of `function`, which this
// module defined at `scope.<name>`, go to the function that extends it once
// an extension by any module of the binding layer empties it, wherever the
// binding layer puts that one; and makes `extended`, a function that
// defining `function` emptied, call `function` now.
void follow_later_extensions(nb::handle function, nb::handle scope, const char *name,
                             nb::handle extended);
// Whether a binding-layer function has been emptied by an extension: it has
// no overloads left, and the binding layer must not be given it to extend.
bool is_emptied_function(nb::handle function);

// Defines `function` as `target.<name>`, positional-only and undocumented.
// A binding-layer function of the same module keeps its overloads first;
// any other object is replaced.
template <typename Function>
void add_function(nb::handle target, const char *name, Function &&function) {
    nb::object extended;
    if (!make_room_for_function(target, name, extended))
        return;
    nb::cpp_function_def(std::forward<Function>(function), nb::scope(target),
                         nb::name(name));
    record_added_function(target, name, extended);
}

// ---- Conversion helpers shared by the subsystems ----

// Raises the Python error a failed conversion of `object` left pending, or
// RuntimeError "Expected <expected><where>, got <the type of object>".
[[noreturn]] void raise_wrong_type(nb::handle object, nb::handle expected,
                                   const std::string &where = "");
// RuntimeError "Expected <expected><where>, got <the type of object>".
[[noreturn]] void raise_expected(const std::string &expected, nb::handle object,
                                 const std::string &where);

// A reference to the record stored inside `object`, never a converted copy.
// A wrong type raises RuntimeError naming the class expected.
template <typename Record> Record &record_of(nb::handle object) {
    Record *record = nullptr;
    if (!nb::try_cast<Record *>(object, record, false) || !record)
        raise_wrong_type(object, nb::type<Record>());
    return *record;
}

// ---- Arguments the backend would mishandle ----

// A str parameter that reaches the backend as a C string. The caster is the
// binding layer's for `const char *`; the NUL test comes at the call, where
// it can raise ValueError.
struct Text {
    const char *chars;
    Py_ssize_t size;
};
// The C string, or ValueError when a NUL inside would cut it short there.
const char *path_chars(const Text &text);

// Pixels of an image argument the backend is about to read: refused when it
// would read freed glyph pixels or, for a Python-backed image whose
// metadata outgrew its retained buffer, Python memory past the buffer.
// `object` is the Python object whose record is `image`; the probe of it
// can run Python code, so the caller judges the record after this.
void check_pixels_to_read(nb::handle object, const Image &image);

// ---- Where raylib's image arithmetic breaks (image_limits.cc) ----

inline constexpr const char *invalid_image = "Invalid image dimensions or pixel format";

// GetPixelDataSize's result where it is representable, and whether it is.
int64_t pixel_data_bytes(int width, int height, int format);
bool pixel_data_size_fits(int width, int height, int format);

// The message of the refusal of a call that raylib 5.5's function cannot
// take (its arithmetic overflows, it copies past a block, or it leaves the
// record corrupt or without its pixels), or null where it takes it.
const char *color_refusal(const Image &image, int x, int y);
const char *export_refusal(const Image &image, const char *file_name);
const char *flip_refusal(const Image &image);
const char *format_refusal(const Image &image, int format);
const char *crop_refusal(const Image &image, Rectangle crop);

// Raises the refusal (ValueError) where there is one.
inline void refuse(const char *refusal) {
    if (refusal)
        throw std::invalid_argument(refusal);
}

// ---- The record classes, looked up once per installation (records.cc) ----

// The class registered for `Record` as the last installation that got as
// far as its audio functions found it, or null where there was none or it
// has gone since.
// Only ever compared with an argument's type, or used to make a copy: a
// class that goes clears its entry before its memory can be another
// class's. The registry gives a class registered again for the same record
// back as it is, so while the entry is set it is the registry's class.
template <typename Record> struct RecordClass {
    static inline PyTypeObject *type = nullptr;
};
void look_up_record_classes();

// The record inside `object` when it is a ready instance of exactly the
// class looked up for `Record`, or null: that is all the binding layer's
// general lookup would conclude for such an object, at the cost of its name
// compare. Subclasses, other classes and uninitialised instances get null
// and take the general way.
template <typename Record> Record *exact_record(PyObject *object) noexcept {
    if (Py_TYPE(object) != RecordClass<Record>::type || !nb::inst_ready(object))
        return nullptr;
    return nb::inst_ptr<Record>(object);
}

// A new instance of the class looked up for `Record` holding a copy of
// `record`, made as the binding layer makes a copy or a move of plain data,
// without its registry lookup; null where no class is looked up. `inside`,
// where given, receives the record inside the new instance.
template <typename Record>
nb::object new_record(const Record &record, Record **inside = nullptr) {
    PyTypeObject *type = RecordClass<Record>::type;
    if (!type)
        return nb::object();
    nb::object copy = nb::inst_alloc(nb::handle((PyObject *) type));
    Record *stored = new (nb::inst_ptr<Record>(copy)) Record(record);
    nb::inst_mark_ready(copy);
    if (inside)
        *inside = stored;
    return copy;
}

// ---- Points and colours written as tuples or lists ----

// Reads an exact tuple or list of two exact ints or floats, or of four exact
// ints from 0 to 255, into the record, with the values the implicit
// conversion (conversions.cc) would give. False, with nothing raised, for
// anything else: that then takes the binding layer's own route.
bool read_point(PyObject *object, Vector2 &point) noexcept;
bool read_color(PyObject *object, Color &color) noexcept;

// ---- Arrays taken through the buffer protocol (arrays.cc) ----

// The buffer `object` exports when it is exactly what an array parameter
// takes as it is: `ndim` dimensions of items of `format` ('B' or 'f'),
// row-major contiguous, judged as the binding layer's array import judges a
// buffer. Empty, with nothing raised, for anything else, which then goes
// through that import: a failed import costs far more than this probe.
class ExactBuffer {
public:
    ExactBuffer() = default;
    ExactBuffer(const ExactBuffer &) = delete;
    ExactBuffer &operator=(const ExactBuffer &) = delete;
    ~ExactBuffer();

    bool take(nb::handle object, char format, int ndim, bool writable) noexcept;
    explicit operator bool() const { return held; }
    // Whether the buffer refused came without strides, which the array
    // import reads without a test: such an object must not go to it.
    bool refused_unstrided() const { return !held && unstrided; }
    void *data() const { return view.buf; }
    size_t shape(int dimension) const { return size_t(view.shape[dimension]); }

private:
    Py_buffer view{};
    bool held = false;
    bool unstrided = false;
};

// ---- Loans: memory lent to Python (loans.cc states the rules) ----

// A new `memoryview` of `size` bytes at `pixels` whose exporter holds `image`
// and counts the block as viewed until it goes.
nb::object pixel_view(nb::handle image, void *pixels, int size, bool readonly);
// Whether a pixel view of the block at `pixels` is alive: such a block must
// not be freed or replaced.
bool has_live_pixel_views(const void *pixels);

// A glyph copy borrows the block its image points to from its font until
// `copy` goes; `image` is the record inside the copy, `entry` the font's
// glyph entry it was copied from, `font` the Font object whose record holds
// that entry.
void lend_glyph_pixels(nb::handle copy, const Image &image, const GlyphInfo *entry,
                       nb::handle font);
// A font freed the images of these glyph entries: the copies made from them
// keep a released loan.
struct FreedGlyph {
    const GlyphInfo *entry;
    const void *pixels;
};
void release_glyph_pixels(std::vector<FreedGlyph> freed) noexcept;
// Whether the type module's `GlyphInfo.image` gives the copy's own record,
// which decides how a released block is judged (loans.cc).
void set_glyph_images_by_reference(bool by_reference);
// The loan of the image record `image` (a reference into its Python
// object): a live copy's own record has its font's verdict; any other
// record on a block a live copy lends is lent, and, where the type module
// gives glyph images by value, one on a block only released copies lend is
// released.
enum class GlyphLoan { none, lent, released };
GlyphLoan glyph_loan(const Image &image);

// ---- The graphics context (context.cc states the rule) ----

// What of raylib's graphics context a call needs, judged from raylib's code.
enum class Needs {
    window,      // raylib's own window (LoadImageFromScreen asks GLFW for its scale)
    matrices,    // rlgl's matrix stack, set up by the first rlglInit (rlRotatef)
    gl,          // GL functions and a current context (texture upload, rlglInit)
    font_atlas,  // as gl, once a window has been opened (LoadFont's atlas upload)
    batch,       // rlgl's render batch: drawing, blend modes, rlBegin..rlEnd
};

// raylib's graphics context in one opened library, with what this module saw
// of its own rlgl and GL calls there. Each function asks the library it
// calls: a direct binding the one it was resolved in, a late-bound function
// the one `library` names at the call.
struct ContextMarks;
struct Context {
    void *library;
    // IsWindowReady, resolved by the first call that needs it, and whether a
    // mark of this module's rlgl or GL calls stands: with the window open and
    // no mark, every need is met, which the calls test inline.
    bool (*window_ready)() = nullptr;
    bool marked = false;
    ContextMarks *marks;
};
// The context of an opened library (null after a failed open), made on first
// use and kept for the process: functions hold it.
Context &context_of(void *handle);
inline Context &current_context() { return context_of(library); }

// The rest of the rule; raises RuntimeError "No graphics context: ..."
void require_context_fully(Context &context, Needs needs);

// Raises RuntimeError "No graphics context: ..." when the need is not met.
// Called last, right before the backend call, after the arguments' own tests.
inline void require_context(Context &context, Needs needs) {
    if (!context.window_ready || context.marked || !context.window_ready())
        require_context_fully(context, needs);
}
// begin_blend_mode and end_blend_mode (mode 0): rlSetBlendMode returns at
// once for the mode already current, which is 0 until the first rlglInit.
void require_blend_context(Context &context, int mode);
// load_texture and load_font: raylib loads nothing of a file that does not
// exist, so nothing reaches GL.
void require_file_context(Context &context, Needs needs, const char *path);
// This module's rl_load_extensions returned.
void note_gl_loaded(Context &context);
// This module's rlgl_init and rlgl_close, before the backend call: each
// raises where raylib would crash, and records the call.
void check_rlgl_init(Context &context);
void check_rlgl_close(Context &context);

// ---- View types ----

// A view over one of a font's arrays. `owner` is the Font object, so the
// record `font` points into lives at least as long as the view.
struct FontArrayView {
    nb::object owner;
    Font *font;
};
struct GlyphView : FontArrayView {};
struct RectangleView : FontArrayView {};

// ---- Module registration (on import) ----

void register_font_views(nb::module_ &module);
void register_sound(nb::module_ &module);

// ---- Installation steps, in the order the installer runs them ----

void add_sequence_constructors(nb::handle vector2, nb::handle color);
void add_direct_bindings(nb::handle target);
void add_audio_functions(nb::handle target);
void add_image_operations(nb::handle target);     // format, flip, crop
void add_image_data(nb::handle target);           // _image_data
void add_font_views(nb::handle target);           // _font_glyphs, _font_recs
void add_release_font_glyph_images(nb::handle target);
void add_gl_functions(nb::handle target);         // rl_load_extensions, rl_load_texture
void add_triangle_strip(nb::handle target);
void add_constants(nb::handle target);

}  // namespace raylib_extra

namespace nanobind::detail {

template <> struct type_caster<raylib_extra::Text> {
    NB_TYPE_CASTER(raylib_extra::Text, const_name("str"))

    bool from_python(handle src, uint32_t, cleanup_list *) noexcept {
        if (!str_check(src.ptr()))
            return false;
        value.chars = PyUnicode_AsUTF8AndSize(src.ptr(), &value.size);
        if (!value.chars)
            PyErr_Clear();
        return value.chars != nullptr;
    }
};


// A record returned by value (copied or moved) becomes a new instance of
// its class looked up once (raylib_extra::new_record); anything else, and
// every record where no class is looked up, goes the base caster's way.
template <typename Record, typename T>
handle record_from_cpp(T &&value, rv_policy policy, cleanup_list *cleanup) noexcept {
    if constexpr (!is_pointer_v<T>) {
        rv_policy inferred = infer_policy<T>(policy);
        if (inferred == rv_policy::copy || inferred == rv_policy::move) {
            try {
                if (object copy = raylib_extra::new_record<Record>(value))
                    return copy.release();
            } catch (python_error &error) {
                error.restore();
                return handle();
            }
        }
    }
    return type_caster_base<Record>::from_cpp(std::forward<T>(value), policy, cleanup);
}

// Record arguments: an exact instance of the record's class is taken at the
// cost of a type test (raylib_extra::exact_record); everything else goes the
// base caster's way, with its results and errors. `self` of a constructor
// (cast_flags::construct) always does.
template <typename Record> struct exact_record_caster : type_caster_base_tag {
    using Type = Record;
    static constexpr auto Name = const_name<Record>();
    template <typename T> using Cast = precise_cast_t<T>;

    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) noexcept {
        if (!(flags & (uint32_t) cast_flags::construct) &&
            (value = raylib_extra::exact_record<Record>(src.ptr())))
            return true;
        if (!base.from_python(src, flags, cleanup))
            return false;
        value = base.operator Record *();
        return true;
    }

    template <typename T>
    static handle from_cpp(T &&object, rv_policy policy, cleanup_list *cleanup) noexcept {
        return record_from_cpp<Record>(std::forward<T>(object), policy, cleanup);
    }

    template <typename T> bool can_cast() const noexcept {
        return std::is_pointer_v<T> || value != nullptr;
    }

    operator Record *() { return value; }
    operator Record &() { return *value; }
    operator Record &&() { return (Record &&) *value; }

protected:
    type_caster_base<Record> base;
    Record *value = nullptr;
};

// Vector2 and Color arguments of every function of this module. An exact
// tuple or list of plain numbers is read straight into the record instead of
// building a temporary instance through the class's constructors, which the
// implicit conversion does; everything else goes the way of the other
// records (exact_record_caster above).
// Implicit conversions run only when the binding layer allows them, so the
// fast path does too: a dispatch pass without conversions still refuses a
// tuple, and an overload that accepts it in that pass keeps coming first.
// The record read lives in the caster, not in the cleanup list, so a caster
// that keeps only a pointer past this one's life (pointer_and_handle) must
// not pass conversions on; here that one serves `self` alone, which the
// binding layer never converts.
template <typename Record, bool (*read)(PyObject *, Record &) noexcept>
struct sequence_record_caster : exact_record_caster<Record> {
    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) noexcept {
        PyObject *object = src.ptr();
        if ((PyTuple_CheckExact(object) || PyList_CheckExact(object)) &&
            (flags & (uint32_t) cast_flags::convert) && read(object, record)) {
            this->value = &record;
            return true;
        }
        return exact_record_caster<Record>::from_python(src, flags, cleanup);
    }

private:
    Record record;
};

template <> struct type_caster<Rectangle> : exact_record_caster<Rectangle> {};
template <> struct type_caster<Image> : exact_record_caster<Image> {};
template <> struct type_caster<Texture> : exact_record_caster<Texture> {};
template <> struct type_caster<Shader> : exact_record_caster<Shader> {};
template <> struct type_caster<Font> : exact_record_caster<Font> {};
template <> struct type_caster<Sound> : exact_record_caster<Sound> {};

template <>
struct type_caster<Vector2> : sequence_record_caster<Vector2, &raylib_extra::read_point> {};
template <>
struct type_caster<Color> : sequence_record_caster<Color, &raylib_extra::read_color> {};

}  // namespace nanobind::detail
