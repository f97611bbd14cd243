// Arrays taken through the buffer protocol, ahead of the binding layer's
// array import: for an object without `__dlpack__` that import looks the
// attribute up and formats an AttributeError on every call before it asks
// for the very buffer taken here. NumPy's arrays offer both, over the same
// memory. The rules below are the import's own (nanobind 3.1's), so a
// buffer taken here is one the import would have taken as it is.
#include "raylib_extra.h"

#include <cstdint>

namespace raylib_extra {

namespace {

// The item format the array import reads from a buffer: an optional native
// byte-order prefix ('@', '=', and '<' on this little-endian machine), then
// exactly one character; a missing format counts as 'B'.
char item_format(const char *format) {
    if (!format)
        return 'B';
    if (*format == '@' || *format == '=' || *format == '<')
        ++format;
    if (format[0] == '\0' || format[1] != '\0')
        return '\0';
    return format[0];
}

// The element width in bits, which the import keeps in eight bits.
int item_bits(char format) { return format == 'f' ? 32 : 8; }

// Row-major contiguity as the import tests it: every stride a whole number
// of items, and each dimension of more than one item spanning the ones after
// it, unless the array holds at most one item.
bool row_major(const Py_buffer &view) {
    if (!view.shape || !view.strides)
        return false;
    Py_ssize_t items = 1;
    for (int i = 0; i < view.ndim; ++i) {
        if (view.strides[i] % view.itemsize != 0)
            return false;
        items *= view.shape[i];
    }
    if (items <= 1)
        return true;
    Py_ssize_t span = view.itemsize;
    for (int i = view.ndim - 1; i >= 0; --i) {
        if (view.shape[i] != 1 && view.strides[i] != span)
            return false;
        span *= view.shape[i];
    }
    return true;
}

}  // namespace

ExactBuffer::~ExactBuffer() {
    if (held)
        PyBuffer_Release(&view);
}

bool ExactBuffer::take(nb::handle object, char format, int ndim, bool writable) noexcept {
    if (held) {
        PyBuffer_Release(&view);
        held = false;
    }
    unstrided = false;
    // The same request as the import's, so the exporter sees no difference.
    if (PyObject_GetBuffer(object.ptr(), &view, writable ? PyBUF_RECORDS : PyBUF_RECORDS_RO)) {
        PyErr_Clear();
        return false;
    }
    // An exporter may leave out the strides of a row-major buffer (ctypes
    // arrays do); the import would read them all the same.
    unstrided = view.ndim > 0 && !view.strides;
    // The layout test divides by the item size, so it comes after the item
    // tests: a zero-size item ("V0") is a format the import refuses.
    held = view.ndim == ndim && item_format(view.format) == format &&
           view.itemsize > 0 && uint8_t(view.itemsize * 8) == item_bits(format) &&
           (unstrided ? view.shape != nullptr : row_major(view));
    if (!held)
        PyBuffer_Release(&view);
    return held;
}

}  // namespace raylib_extra
