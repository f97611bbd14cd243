// The module entry, the installer and the backend symbol resolver.
#include "raylib_extra.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace raylib_extra {

std::string backend;
void *library = nullptr;

// The type of the binding layer's module functions, taken from `install`.
static PyTypeObject *module_function_type = nullptr;
// The functions this module put on each target, by name. The record holds
// each function, so none can be freed and its address taken by another
// while it is recorded, and it holds its target weakly, so an entry goes
// with its target.
static nb::handle added_functions() {
    static nb::handle record =
        nb::module_::import_("weakref").attr("WeakKeyDictionary")().release();
    return record;
}

void *find_symbol_in(void *handle, const char *name, bool required) {
    // Without a handle dlsym would search the global scope, where a function
    // of the same name from another library could be picked up.
    void *address = handle ? dlsym(handle, name) : nullptr;
    if (!address && required)
        throw std::runtime_error(std::string("Missing active Raylib API: ") + name);
    return address;
}

// Present from CPython 3.13 on; the module is built for 3.12's stable ABI,
// so it is found at run time.
extern "C" int PyObject_GetOptionalAttr(PyObject *, PyObject *, PyObject **)
    __attribute__((weak));

bool has_attribute(nb::handle object, nb::handle name) {
    // Any error of the lookup means absent. Both calls skip making an
    // exception object for a plain miss; 3.13's PyObject_HasAttr would
    // report other errors as unraisable, so it is used only before 3.13.
    if (!PyObject_GetOptionalAttr)
        return PyObject_HasAttr(object.ptr(), name.ptr()) == 1;
    PyObject *value = nullptr;
    int found = PyObject_GetOptionalAttr(object.ptr(), name.ptr(), &value);
    if (found < 0)
        PyErr_Clear();
    Py_XDECREF(value);
    return found == 1;
}

bool has_attribute(nb::handle object, const char *name) {
    return has_attribute(object, nb::str(name));
}

// A binding-layer function without a scope, which the binding layer replaces
// when it defines a function of that name.
static nb::handle placeholder() {
    static nb::handle function = nb::cpp_function([] {}).release();
    return function;
}

static bool is_added_function(nb::handle target, const char *name, nb::handle existing) {
    nb::object added = added_functions().attr("get")(target);
    return !added.is_none() && nb::cast<nb::dict>(added).contains(name) &&
           added[name].is(existing);
}

bool make_room_for_function(nb::handle target, const char *name, nb::object &extended) {
    nb::object existing = nb::steal(PyObject_GetAttrString(target.ptr(), name));
    if (!existing.is_valid())
        PyErr_Clear();
    else if (is_added_function(target, name, existing))
        return false;
    else if (Py_TYPE(existing.ptr()) == module_function_type && !is_emptied_function(existing)) {
        // The binding layer looks the name up again, and a module __getattr__
        // could answer that lookup with another object (the binding layer
        // aborts on one that is no function): the function found is put in
        // the namespace, where that lookup finds it first.
        nb::setattr(target, name, existing);
        extended = std::move(existing);
        return true;
    }
    // The binding layer extends a module function of its own and aborts the
    // process on any other object under a public name, and on a function an
    // extension emptied (which still calls its successor); it also probes the
    // name itself, which could reach the module's __getattr__. A placeholder
    // in the module's namespace settles all three.
    nb::setattr(target, name, placeholder());
    return true;
}

void record_added_function(nb::handle target, const char *name, nb::handle extended) {
    nb::object added = nb::getattr(target, name);
    added_functions().attr("setdefault")(target, nb::dict())[name] = added;
    follow_later_extensions(added, target, name, extended);
}

static void open_backend(const std::string &path) {
    // dlopen("") hands back the main program, whose lookups search the whole
    // process: an empty RAYLIB_LIBRARY would then fail later, as a missing
    // function, or bind whatever raylib another module made global. It fails
    // as the loader fails for any name that names no file.
    if (path.empty()) {
        library = nullptr;
        throw std::runtime_error(": cannot open shared object file: No such file or directory");
    }
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *error = dlerror();
        throw std::runtime_error(error ? error : "dlopen failed");
    }
}

// The targets that functions were added to. The binding layer's function
// borrows its scope, which it reads for the function's __qualname__, its
// signature in help() and error messages; a function lives on in any
// reference taken from it (a property's getter, `from rl import ...`) after
// the module's own references are gone, and an installation that failed
// part-way leaves such functions too. So the target is held for the
// process, from before its first function is added.
static void keep_function_scope(nb::handle target) {
    static nb::handle scopes = nb::list().release();
    for (nb::handle scope : scopes)
        if (scope.is(target))
            return;
    nb::borrow<nb::list>(scopes).append(target);
}

static void add_properties(nb::handle target, nb::handle image, nb::handle font) {
    nb::object property = nb::module_::import_("builtins").attr("property");
    nb::setattr(image, "data", property(nb::getattr(target, "_image_data")));
    nb::setattr(font, "glyphs", property(nb::getattr(target, "_font_glyphs")));
    nb::setattr(font, "recs", property(nb::getattr(target, "_font_recs")));
}

// A class's own name, as Python's messages give it (`int`, `Image`).
static std::string class_name(nb::handle type) {
    nb::str name = nb::steal<nb::str>(PyType_GetName((PyTypeObject *) type.ptr()));
    if (!name)
        nb::raise_python_error();
    return name.c_str();
}

void raise_expected(const std::string &expected, nb::handle object, const std::string &where) {
    throw std::runtime_error("Expected " + expected + where + ", got " +
                             class_name((PyObject *) Py_TYPE(object.ptr())));
}

void raise_wrong_type(nb::handle object, nb::handle expected, const std::string &where) {
    if (PyErr_Occurred())
        nb::raise_python_error();
    std::string name = class_name(expected);
    // An object of the right class that holds no record yet
    // (`Image.__new__(Image)`): the binding layer refuses it all the same.
    if (PyObject_TypeCheck(object.ptr(), (PyTypeObject *) expected.ptr()))
        throw std::runtime_error("Expected " + name + where + ", got an uninitialised " + name);
    raise_expected(name, object, where);
}

const char *path_chars(const Text &text) {
    if (std::strlen(text.chars) != size_t(text.size))
        throw std::invalid_argument("embedded null character in path");
    return text.chars;
}

// Set while an installation runs. Its attribute probes can run Python code,
// and so let another thread, or that code itself, call install meanwhile.
static bool installing = false;

struct Installing {
    Installing() {
        if (installing)
            throw std::runtime_error("Raylib backend installation already in progress");
        installing = true;
    }
    ~Installing() { installing = false; }
};

static void install(nb::module_ target, const Text &text) {
    std::string_view path(path_chars(text), size_t(text.size));
    Installing installation;
    if (!backend.empty()) {
        if (path == backend)
            return;
        throw std::runtime_error("Raylib backend cannot change in a running renderer");
    }

    nb::handle image = nb::type<Image>(), font = nb::type<Font>();
    // Vector2 and Color are extended below, so their absence is reported the
    // same way, before anything changes.
    nb::object vector2 = nb::borrow(nb::type<Vector2>()), color = nb::borrow(nb::type<Color>());
    if (!image || !font || !vector2 || !color)
        throw std::runtime_error("Load native Raylib types before extensions");

    add_sequence_constructors(vector2, color);
    // nanobind writes a line to stderr for every tuple or list that these
    // conversions take up and the constructor then rejects, beside the
    // TypeError that reports the call. The switch is the registry's, shared
    // with every module in it; the TypeError stays as it was.
    nb::set_implicit_cast_warnings(false);
    open_backend(std::string(path));

    keep_function_scope(target);
    add_direct_bindings(target);
    add_audio_functions(target);
    // After the audio functions, which settle the registry's Sound class.
    look_up_record_classes();
    add_image_operations(target);
    add_image_data(target);
    add_font_views(target);
    add_release_font_glyph_images(target);
    add_properties(target, image, font);
    add_gl_functions(target);
    add_triangle_strip(target);
    add_constants(target);

    backend = path;
}

}  // namespace raylib_extra

NB_MODULE(_raylib_extra, module) {
    using namespace raylib_extra;
    register_font_views(module);
    register_sound(module);
    module.def("install", &install);
    module_function_type = Py_TYPE(module.attr("install").ptr());
    module.attr("__version__") = RAYLIB_EXTRA_VERSION;
}
