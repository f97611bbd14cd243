// Emptied binding-layer functions, made to call the function that took their
// overloads.
//
// nanobind extends a function by building a new function object: nb_func_new
// moves the old object's overload records into the new one, zeroes them and
// sets the old object's size to 0. A call of the old object then finds no
// overload and crashes while it reports that, and a further definition that
// finds it under a name aborts the process (nb_func_new erases it from the
// registry of live functions a second time). Any Python reference to the old
// object is such a call waiting to happen, so its call entry is replaced.
//
// This reads nanobind's own function object (`nb_func`, nb_internals.h in
// its sources). The module links the nanobind it is compiled with (NB_STATIC),
// so the layout used here is the one compiled into it; the behaviour relied
// on (the size as overload count, the emptying) is that of the nanobind
// version the build pins.
#include "raylib_extra.h"

#include <nb_internals.h>
#include <tsl/robin_map.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <stdexcept>
#include <vector>

namespace raylib_extra {

namespace {

using nb::detail::func_data;
using nb::detail::nb_func;
using nb::detail::nb_func_data;

static_assert(std::is_same_v<decltype(nb_func::vectorcall), vectorcallfunc>,
              "the binding layer's function object changed its call entry");

// What an overload record is made of where it counts: the code and the data
// it captured. An extension copies the records unchanged, so these identify
// the overloads of a function wherever they moved.
struct Overload {
    void *impl;
    void *capture[3];

    bool operator==(const func_data &record) const {
        return impl == reinterpret_cast<void *>(record.impl) &&
               std::equal(std::begin(capture), std::end(capture), std::begin(record.capture));
    }
};

// Where an emptied function's calls go: `function` (held) took its
// overloads. `scope` (a weak reference) and `name` say where the binding
// layer puts the next extension of `function`, and `overloads` let that
// extension be told from any other object found there.
struct Successor {
    PyObject *function;
    PyObject *scope;
    PyObject *name;
    std::vector<Overload> overloads;
};

// Each emptied function and its successor, both held for the process: an
// emptied function can be called for as long as any reference to it lives,
// and it is never freed, so its address is never another object's.
tsl::robin_map<PyObject *, Successor> &successors() {
    static auto *map = new tsl::robin_map<PyObject *, Successor>();
    return *map;
}

std::vector<Overload> overloads_of(nb::handle function) {
    std::vector<Overload> overloads;
    const func_data *record = nb_func_data(function.ptr());
    for (Py_ssize_t i = 0; i < Py_SIZE(function.ptr()); ++i, ++record) {
        Overload overload{reinterpret_cast<void *>(record->impl), {}};
        std::copy(std::begin(record->capture), std::end(record->capture), overload.capture);
        overloads.push_back(overload);
    }
    return overloads;
}

// Whether `candidate` is an extension of the function whose overloads were
// `overloads`: a function of the same binding layer that starts with them.
bool extends(nb::handle candidate, nb::handle emptied, const std::vector<Overload> &overloads) {
    if (Py_TYPE(candidate.ptr()) != Py_TYPE(emptied.ptr()) ||
        size_t(Py_SIZE(candidate.ptr())) < overloads.size())
        return false;
    const func_data *record = nb_func_data(candidate.ptr());
    for (const Overload &overload : overloads)
        if (!(overload == *record++))
            return false;
    return true;
}

void forward(nb::handle emptied, nb::handle successor, nb::handle scope, nb::handle name);

// Where a call of `emptied` goes once another definition has extended its
// successor in its turn: the successor, now forwarded to the function under
// its name, when that one holds its overloads. Null, with RuntimeError set,
// when it does not. The record is copied first: the lookup can run Python
// code, which can forward further functions and so move the records.
PyObject *follow(PyObject *emptied) {
    Successor next = successors().at(emptied);
    nb::object scope = nb::steal(PyObject_CallNoArgs(next.scope));
    if (!scope.is_valid())
        return nullptr;
    nb::object current;
    if (!scope.is_none())
        current = nb::steal(PyObject_GetAttr(scope.ptr(), next.name));
    if (!current.is_valid())
        PyErr_Clear();
    else if (extends(current, next.function, next.overloads) &&
             !successors().count(next.function)) {
        try {
            forward(next.function, current, scope, next.name);
        } catch (nb::python_error &error) {
            error.restore();
            return nullptr;
        }
    }
    if (successors().count(next.function))
        return next.function;
    PyErr_Format(PyExc_RuntimeError,
                 "The function '%U' that this one was extended into has been replaced",
                 next.name);
    return nullptr;
}

// A call entry of the interpreter's: no C++ exception may leave it.
PyObject *call_successor(PyObject *emptied, PyObject *const *args, size_t nargsf,
                         PyObject *kwnames) noexcept {
    try {
        PyObject *function = successors().at(emptied).function;
        // Emptied in its turn, and not by this module, which forwards what it empties.
        if (Py_SIZE(function) == 0 && !successors().count(function) &&
            !(function = follow(emptied)))
            return nullptr;
        return PyObject_Vectorcall(function, args, nargsf, kwnames);
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return nullptr;
}

void forward(nb::handle emptied, nb::handle successor, nb::handle scope, nb::handle name) {
    nb::object reference = nb::steal(PyWeakref_NewRef(scope.ptr(), nullptr));
    if (!reference.is_valid())
        nb::raise_python_error();
    Successor next{successor.inc_ref().ptr(), reference.release().ptr(), name.inc_ref().ptr(),
                   overloads_of(successor)};
    successors().emplace(emptied.inc_ref().ptr(), std::move(next));
    reinterpret_cast<nb_func *>(emptied.ptr())->vectorcall = &call_successor;
}

}  // namespace

bool is_emptied_function(nb::handle function) {
    return Py_SIZE(function.ptr()) == 0;
}

void forward_emptied_function(nb::handle emptied, nb::handle successor, nb::handle scope,
                              const char *name) {
    if (emptied.is(successor) || !is_emptied_function(emptied) ||
        successors().count(emptied.ptr()))
        return;
    forward(emptied, successor, scope, nb::str(name));
}

}  // namespace raylib_extra
