// The module entry, the installer and the backend symbol resolver.
#include "raylib_extra.h"

#include <nanobind/stl/string_view.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string_view>

namespace raylib_extra {

std::string backend;
void *library = nullptr;

// The type of the binding layer's module functions, taken from `install`.
static PyTypeObject *module_function_type = nullptr;
// Whether an earlier installation attempt made the three properties.
static bool properties_made = false;

void *find_symbol(const char *name) {
    // Without a handle dlsym would search the global scope, where a function
    // of the same name from another library could be picked up.
    void *address = library ? dlsym(library, name) : nullptr;
    if (!address)
        throw std::runtime_error(std::string("Missing active Raylib API: ") + name);
    return address;
}

bool has_attribute(nb::handle object, const char *name) {
    // Any error of the lookup means absent; the interpreter's fast path
    // then makes no exception object for a plain miss.
    return PyObject_HasAttrString(object.ptr(), name) == 1;
}

// The binding layer extends a module function of its own, replaces one of
// another scope, and aborts the process on any other object under a public
// name. The always-added functions are added whatever `target` holds, so any
// other object first gives way to a binding-layer function without a scope,
// which the binding layer then replaces. Setting it (rather than deleting the
// object) also covers a value that the module's __getattr__ supplies.
void make_room_for_function(nb::handle target, const char *name) {
    PyObject *existing = PyObject_GetAttrString(target.ptr(), name);
    if (!existing) {
        PyErr_Clear();
        return;
    }
    nb::object held = nb::steal(existing);
    if (Py_TYPE(existing) != module_function_type)
        nb::setattr(target, name, nb::cpp_function([] {}));
}

static void open_backend(const std::string &path) {
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *error = dlerror();
        throw std::runtime_error(error ? error : "dlopen failed");
    }
}

static void add_properties(nb::handle target, nb::handle image, nb::handle font) {
    nb::object property = nb::module_::import_("builtins").attr("property");
    nb::setattr(image, "data", property(nb::getattr(target, "_image_data")));
    nb::setattr(font, "glyphs", property(nb::getattr(target, "_font_glyphs")));
    nb::setattr(font, "recs", property(nb::getattr(target, "_font_recs")));
    properties_made = true;
}

static void install(nb::module_ target, std::string_view path) {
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
    open_backend(std::string(path));

    add_direct_bindings(target);
    add_audio_functions(target);
    add_image_operations(target);
    add_image_data(target);
    add_font_views(target);
    // Extending a function empties the object extended, and properties made
    // by an earlier attempt hold those objects: point them at the extended
    // functions before anything else can fail.
    if (properties_made)
        add_properties(target, image, font);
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
}
