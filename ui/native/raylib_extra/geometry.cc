// Triangle strips, drawn from a float array in place or from a sequence of
// points converted into a temporary array.
#include "raylib_extra.h"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace raylib_extra {

namespace {

using DrawTriangleStrip = void(const Vector2 *points, int count, Color color);

// A row of two floats has the layout of a Vector2, so the array's storage is
// an array of points.
using Vertices = nb::ndarray<float, nb::ndim<2>, nb::c_contig>;

[[noreturn]] void invalid_bounds() { throw std::invalid_argument("Invalid triangle strip bounds"); }

// The context is tested last, right at the draw: the points' own errors come
// first, and reading them can run Python code (a buffer export, __len__, an
// item's conversion) that closes the window and frees rlgl's batch. raylib
// draws nothing of fewer than 3 points (rshapes.c, DrawTriangleStrip), and
// touches no context then.
void draw_in_context(DrawTriangleStrip *draw, const Vector2 *points, int count, Color color) {
    if (count >= 3)
        require_context(current_context(), Needs::batch);
    draw(points, count, color);
}

void draw_from_memory(DrawTriangleStrip *draw, const void *points, size_t rows, size_t columns,
                      int count, Color color) {
    if (count < 0 || columns != 2 || rows < size_t(count))
        invalid_bounds();
    draw_in_context(draw, static_cast<const Vector2 *>(points), count, color);
}

void draw_from_array(DrawTriangleStrip *draw, const Vertices &packed, int count, Color color) {
    if (packed.device_type() != nb::device::cpu::value)
        throw std::invalid_argument("Triangle strip points are not in host memory");
    draw_from_memory(draw, packed.data(), packed.shape(0), packed.shape(1), count, color);
}

// Whether `values` is a two-dimensional array that is read-only: the array
// path takes only a writable one, so its rows reach the sequence path.
static bool is_read_only_point_array(nb::handle values) {
    Py_buffer view;
    if (PyObject_GetBuffer(values.ptr(), &view, PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return false;
    }
    bool read_only = view.readonly && view.ndim == 2;
    PyBuffer_Release(&view);
    return read_only;
}

// Item `index` of `values` is no point: the message says why where the
// item's class alone would not.
[[noreturn]] static void raise_not_a_point(nb::handle item, nb::handle values, Py_ssize_t index) {
    std::string where = " at triangle strip point " + std::to_string(index);
    if (!PyErr_Occurred()) {
        bool tuple = PyTuple_Check(item.ptr());
        if (tuple || PyList_Check(item.ptr())) {
            Py_ssize_t size = PySequence_Size(item.ptr());
            if (size >= 0 && size != 2)
                throw std::runtime_error("Expected Vector2" + where + ", got a " +
                                         (tuple ? "tuple" : "list") + " of " +
                                         std::to_string(size) + (size == 1 ? " item" : " items"));
            PyErr_Clear();
        }
        if (is_read_only_point_array(values))
            throw std::runtime_error("Expected Vector2" + where +
                                     ", got a row of a read-only array (an array of points "
                                     "must be writable)");
    }
    raise_wrong_type(item, nb::type<Vector2>(), where);
}

// Item `index` of `values` as a point, held through the binding layer's
// conversion, whose caster reads a plain tuple or list fast.
Vector2 converted_point(nb::handle values, Py_ssize_t index) {
    nb::object item = nb::steal(PySequence_GetItem(values.ptr(), index));
    if (!item)
        nb::raise_python_error();
    Vector2 point;
    if (!nb::try_cast(item, point))
        raise_not_a_point(item, values, index);
    return point;
}

// Points 0..count-1 of an exact list or tuple, each item taken by
// `item_of`, into `out`. An item is borrowed while it is read fast, which
// runs no Python code; any other item is converted. The item is taken anew
// for each point, since a conversion can run Python code that changes the
// list.
template <PyObject *(*item_of)(PyObject *, Py_ssize_t)>
void read_listed_points(nb::handle values, int count, Vector2 *out) {
    for (int i = 0; i < count; ++i) {
        PyObject *item = item_of(values.ptr(), i);
        if (!item)
            nb::raise_python_error();
        if (read_point(item, out[i]))
            continue;
        if (const Vector2 *record = exact_record<Vector2>(item))
            out[i] = *record;
        else
            out[i] = converted_point(values, i);
    }
}

void draw_from_sequence(DrawTriangleStrip *draw, nb::handle values, int count, Color color) {
    if (count < 0)
        invalid_bounds();
    Py_ssize_t length = PyObject_Size(values.ptr());
    if (length < 0)
        nb::raise_python_error();
    if (length < count)
        invalid_bounds();
    // A short strip, what a user interface draws most, fits on the stack and
    // needs no heap block. Where the points go and how each is taken is
    // settled here, once, rather than for each point.
    Vector2 short_strip[64];
    bool is_short = size_t(count) <= std::size(short_strip);
    const Vector2 *points = count == 0 ? nullptr : short_strip;
    bool list = PyList_CheckExact(values.ptr());
    if (list || PyTuple_CheckExact(values.ptr())) {
        // A list's or a tuple's length is true: a block of that size holds
        // the points.
        std::unique_ptr<Vector2[]> long_strip(is_short ? nullptr : new Vector2[size_t(count)]);
        Vector2 *out = is_short ? short_strip : long_strip.get();
        if (list)
            read_listed_points<PyList_GetItem>(values, count, out);
        else
            read_listed_points<PyTuple_GetItem>(values, count, out);
        return draw_in_context(draw, is_short ? points : out, count, color);
    }
    // Another sequence may claim billions of items it cannot give, so its
    // vertices grow as they are read.
    std::vector<Vector2> long_strip;
    if (is_short) {
        for (int i = 0; i < count; ++i)
            short_strip[i] = converted_point(values, i);
    } else {
        long_strip.reserve(std::min(size_t(count), size_t(4096)));
        for (int i = 0; i < count; ++i)
            long_strip.push_back(converted_point(values, i));
        points = long_strip.data();
    }
    draw_in_context(draw, points, count, color);
}

void draw_triangle_strip(nb::handle points, int count, Color color) {
    auto draw = symbol<DrawTriangleStrip>("DrawTriangleStrip");
    // Neither a list nor a tuple offers an array: the import would fail.
    if (PyList_CheckExact(points.ptr()) || PyTuple_CheckExact(points.ptr()))
        return draw_from_sequence(draw, points, count, color);
    ExactBuffer buffer;
    if (buffer.take(points, 'f', 2, true))
        return draw_from_memory(draw, buffer.data(), buffer.shape(0), buffer.shape(1), count,
                                color);
    Vertices packed;
    if (!buffer.refused_unstrided() && nb::try_cast(points, packed))
        draw_from_array(draw, packed, count, color);
    else
        draw_from_sequence(draw, points, count, color);
}

}  // namespace

void add_triangle_strip(nb::handle target) {
    add_function(target, "draw_triangle_strip", &draw_triangle_strip);
}

}  // namespace raylib_extra
