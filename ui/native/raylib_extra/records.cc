// The record classes, looked up once per installation for the record
// casters' type test (raylib_extra.h) and for the records this module makes:
// returned records and the font views' copies.
#include "raylib_extra.h"

namespace raylib_extra {

namespace {

// The weak reference that clears `RecordClass<Record>::type` when its class
// goes. Python calls back while the class is being freed, before its memory
// can be another class's, so a cached class never outlives itself; holding
// it strongly instead would keep a type module's classes alive after the
// module, which a caller could see.
template <typename Record> struct Watch {
    static inline PyObject *reference = nullptr;

    static PyObject *gone(PyObject *, PyObject *) noexcept {
        RecordClass<Record>::type = nullptr;
        Py_RETURN_NONE;
    }
    static inline PyMethodDef callback_def = {"record_class_gone", &gone, METH_O, nullptr};

    static void look_up() {
        Py_CLEAR(reference);
        RecordClass<Record>::type = nullptr;
        nb::handle type = nb::type<Record>();
        if (!type)
            return;
        nb::object callback = nb::steal(PyCFunction_New(&callback_def, nullptr));
        if (!callback)
            nb::raise_python_error();
        reference = PyWeakref_NewRef(type.ptr(), callback.ptr());
        if (!reference)
            nb::raise_python_error();
        RecordClass<Record>::type = (PyTypeObject *) type.ptr();
    }
};

}  // namespace

void look_up_record_classes() {
    Watch<Vector2>::look_up();
    Watch<Color>::look_up();
    Watch<Rectangle>::look_up();
    Watch<Image>::look_up();
    Watch<Texture>::look_up();
    Watch<Shader>::look_up();
    Watch<Font>::look_up();
    Watch<Sound>::look_up();
    Watch<GlyphInfo>::look_up();
}

}  // namespace raylib_extra
