// Vector2 and Color from Python sequences: a constructor that takes any
// sequence, and implicit conversion from tuples and lists wherever the binding
// layer converts an argument of either type.
#include "raylib_extra.h"

#include <stdexcept>
#include <string>
#include <type_traits>

namespace raylib_extra {

// Fetches `values[index]` and converts it. A failed conversion is a
// RuntimeError that names what was expected where; whatever the item's own
// protocol raised is dropped, as the binding layer's cast drops it.
template <typename Item>
static Item item(nb::handle values, Py_ssize_t index, const char *expected, const char *where) {
    nb::object value = nb::steal(PySequence_GetItem(values.ptr(), index));
    if (!value)
        nb::raise_python_error();
    Item converted;
    if (!nb::try_cast<Item>(value, converted)) {
        PyErr_Clear();
        // An int is a number: what fails is its size (beyond a double's range).
        if (std::is_same_v<Item, float> && PyLong_Check(value.ptr()))
            throw std::runtime_error(std::string("Expected ") + expected + where +
                                     std::to_string(index) + ", got an int too large for a float");
        raise_expected(expected, value, std::string(where) + std::to_string(index));
    }
    return converted;
}

static Py_ssize_t length(nb::handle values) {
    Py_ssize_t size = PySequence_Size(values.ptr());
    if (size < 0)
        nb::raise_python_error();
    return size;
}

static void vector2_from_sequence(nb::pointer_and_handle<Vector2> self, nb::sequence values) {
    if (length(values) != 2)
        throw std::invalid_argument("Vector2 requires two coordinates");
    constexpr const char *number = "a number", *where = " at Vector2 coordinate ";
    float x = item<float>(values, 0, number, where);
    float y = item<float>(values, 1, number, where);
    new (self.p) Vector2{x, y};
}

static void color_from_sequence(nb::pointer_and_handle<Color> self, nb::sequence values) {
    if (length(values) != 4)
        throw std::invalid_argument("Color requires four channels");
    constexpr const char *channel = "an int from 0 to 255", *where = " at Color channel ";
    unsigned char r = item<uint8_t>(values, 0, channel, where);
    unsigned char g = item<uint8_t>(values, 1, channel, where);
    unsigned char b = item<uint8_t>(values, 2, channel, where);
    unsigned char a = item<uint8_t>(values, 3, channel, where);
    new (self.p) Color{r, g, b, a};
}

// ---- The fast path of the Vector2 and Color argument casters ----

// The items of an exact tuple or list, borrowed: reading them runs no Python
// code, so nothing can change the sequence meanwhile.
static bool items_of(PyObject *object, Py_ssize_t size, PyObject **items) noexcept {
    bool tuple = PyTuple_CheckExact(object);
    if (!tuple && !PyList_CheckExact(object))
        return false;
    if ((tuple ? PyTuple_Size(object) : PyList_Size(object)) != size)
        return false;
    for (Py_ssize_t i = 0; i < size; ++i)
        items[i] = tuple ? PyTuple_GetItem(object, i) : PyList_GetItem(object, i);
    return true;
}

// The binding layer's float conversion takes Python's float() of the item,
// which for an exact int is PyLong_AsDouble's value, and rounds it to single
// precision. Neither runs Python code. An int too large for a double is left
// to that conversion, which refuses it the same way.
static bool read_coordinate(PyObject *item, float &out) noexcept {
    double value;
    if (PyFloat_CheckExact(item)) {
        value = PyFloat_AsDouble(item);
    } else if (PyLong_CheckExact(item)) {
        value = PyLong_AsDouble(item);
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
    } else {
        return false;
    }
    out = (float) value;
    return true;
}

// Exact ints only: bool, other int subclasses and objects with __index__
// take the binding layer's route, and so does every value outside 0..255.
static bool read_channel(PyObject *item, unsigned char &out) noexcept {
    if (!PyLong_CheckExact(item))
        return false;
    int overflow;
    long value = PyLong_AsLongAndOverflow(item, &overflow);
    if (overflow || value < 0 || value > 255)
        return false;
    out = (unsigned char) value;
    return true;
}

bool read_point(PyObject *object, Vector2 &point) noexcept {
    PyObject *items[2];
    return items_of(object, 2, items) && read_coordinate(items[0], point.x) &&
           read_coordinate(items[1], point.y);
}

bool read_color(PyObject *object, Color &color) noexcept {
    PyObject *items[4];
    return items_of(object, 4, items) && read_channel(items[0], color.r) &&
           read_channel(items[1], color.g) && read_channel(items[2], color.b) &&
           read_channel(items[3], color.a);
}

// ---- Registration ----

// Only tuples and lists convert implicitly; other sequences need an explicit
// constructor call. The binding layer then calls the class with the object.
static bool is_tuple(PyTypeObject *, PyObject *object, nb::detail::cleanup_list *) noexcept {
    return PyTuple_Check(object);
}

static bool is_list(PyTypeObject *, PyObject *object, nb::detail::cleanup_list *) noexcept {
    return PyList_Check(object);
}

template <typename Record, typename Constructor>
static void accept_sequences(nb::handle cls, Constructor constructor) {
    // Appended behind the class's own constructors. Marked implicit for the
    // binding layer; the parameter is no bound class, so the conversions come
    // from the two tests registered after it.
    nb::object own_init = nb::getattr(cls, "__init__");
    nb::cpp_function_def(constructor, nb::scope(cls), nb::name("__init__"), nb::is_method(),
                         nb::is_implicit());
    // Extending the constructor emptied the class's own; a saved reference
    // to it now calls the extended one, as one to the extended one will call
    // a later extension.
    follow_later_extensions(nb::getattr(cls, "__init__"), cls, "__init__", own_init);
    NB_CALL(implicitly_convertible)(NB_CTX, &typeid(Record), (void *) &is_tuple, true);
    NB_CALL(implicitly_convertible)(NB_CTX, &typeid(Record), (void *) &is_list, true);
}

void add_sequence_constructors(nb::handle vector2, nb::handle color) {
    // Once per process: a repeated installation finds them in place.
    static bool added = false;
    if (added)
        return;
    accept_sequences<Vector2>(vector2, &vector2_from_sequence);
    accept_sequences<Color>(color, &color_from_sequence);
    added = true;
}

}  // namespace raylib_extra
