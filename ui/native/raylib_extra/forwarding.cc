// Binding-layer functions that this module defined or extended, made to call
// the function that took their overloads once an extension empties them.
//
// nanobind extends a function by building a new function object: nb_func_new
// moves the old object's overload records into the new one, zeroes them and
// sets the old object's size to 0. A call of the old object then finds no
// overload and crashes while it reports that, and a further definition that
// finds it under a name aborts the process (nb_func_new erases it from the
// registry of live functions a second time). Any Python reference to the old
// object is such a call waiting to happen. Another module of the binding
// layer may extend a function at any time, and nothing tells this module, so
// each function it defines gets a call entry that tests its size first; a
// function found emptied gets the entry that calls its successor.
//
// This reads nanobind's own function object (`nb_func`, nb_internals.h in
// its sources). The module links the nanobind it is compiled with (NB_STATIC),
// but the function type belongs to whichever module made the shared registry,
// so its sizes and call-entry offset are checked before the first write; the
// behaviour relied on (the size as overload count, the emptying) is that of
// the nanobind version the build pins.
#include "raylib_extra.h"

#include <nb_internals.h>
#include <tsl/robin_map.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace raylib_extra {

namespace {

using nb::detail::func_data;
using nb::detail::nb_func;
using nb::detail::nb_func_data;

static_assert(std::is_same_v<decltype(nb_func::vectorcall), vectorcallfunc>,
              "the binding layer's function object changed its call entry");

vectorcallfunc &call_entry(PyObject *function) {
    return reinterpret_cast<nb_func *>(function)->vectorcall;
}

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

// Where the calls of a function go once it is emptied. `scope` (a weak
// reference) and `name` say where the binding layer puts the extension that
// empties it, and `overloads` let that extension be told from any other
// object found there: they are the function's own until it is emptied, then
// its successor's. `successor` is the function that took them, once known;
// from then on `emptied` holds the function itself, which is never freed, so
// its address is never another object's.
struct Lineage {
    nb::object scope;
    nb::object name;
    std::vector<Overload> overloads;
    nb::object successor;
    nb::object emptied;
};

// Every function given one of the call entries below, by address. An entry
// of a function not yet emptied is left behind when the function goes; it is
// never read again, since only a function whose call entry is this module's
// is looked up, and it is replaced if another function at that address gets
// one of these call entries.
tsl::robin_map<PyObject *, Lineage> &lineages() {
    static auto *map = new tsl::robin_map<PyObject *, Lineage>();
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

// Whether `candidate` is an extension of `emptied`, whose overloads the
// lineage gives: a function of the same binding layer that starts with them.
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

PyObject *call_successor(PyObject *emptied, PyObject *const *args, size_t nargsf,
                         PyObject *kwnames) noexcept;

// The binding layer's own call entries of the functions this module defined
// (nanobind 3.1.0 has six), and one guard per entry: a guard calls its entry
// unless the function has been emptied. A normal call pays a test, a branch
// and a jump. The entries are declared noexcept in nanobind, and kept with
// that type here, so that the guard can jump to them rather than call them
// inside a frame that would stop an exception.
constexpr size_t entry_slots = 8;
using BindingEntry = PyObject *(*)(PyObject *, PyObject *const *, size_t, PyObject *) noexcept;
BindingEntry binding_entries[entry_slots];

template <size_t slot>
PyObject *guarded_call(PyObject *function, PyObject *const *args, size_t nargsf,
                       PyObject *kwnames) noexcept {
    if (NB_UNLIKELY(Py_SIZE(function) == 0))
        return call_successor(function, args, nargsf, kwnames);
    return binding_entries[slot](function, args, nargsf, kwnames);
}

template <size_t... slots>
constexpr std::array<vectorcallfunc, entry_slots> make_guards(std::index_sequence<slots...>) {
    return {&guarded_call<slots>...};
}

constexpr std::array<vectorcallfunc, entry_slots> guards =
    make_guards(std::make_index_sequence<entry_slots>());

// Whether the call entry is one of this module's: such a function has a lineage.
bool forwards(PyObject *function) {
    vectorcallfunc entry = call_entry(function);
    return entry == &call_successor ||
           std::find(guards.begin(), guards.end(), entry) != guards.end();
}

// The guard that calls `entry`, which takes a free slot the first time.
vectorcallfunc guard_of(vectorcallfunc entry) {
    auto binding_entry = reinterpret_cast<BindingEntry>(entry);
    for (size_t slot = 0; slot < entry_slots; ++slot) {
        if (!binding_entries[slot])
            binding_entries[slot] = binding_entry;
        if (binding_entries[slot] == binding_entry)
            return guards[slot];
    }
    throw std::runtime_error("The binding layer has more call entries than this module knows");
}

// The layout read here is the one of the function type in use, which the
// module that made the shared registry defined: its sizes, and the offset of
// the call entry (the type's `__vectorcalloffset__` member, read through the
// function, gives the pointer stored at that offset).
// Functions and methods have a type each; both are checked.
void check_layout(nb::handle function) {
    static std::vector<PyTypeObject *> checked;
    if (std::find(checked.begin(), checked.end(), Py_TYPE(function.ptr())) != checked.end())
        return;
    nb::handle type = (PyObject *) Py_TYPE(function.ptr());
    nb::object entry = nb::getattr(function, "__vectorcalloffset__", nb::none());
    if (nb::cast<size_t>(type.attr("__basicsize__")) != sizeof(nb_func) ||
        nb::cast<size_t>(type.attr("__itemsize__")) != sizeof(func_data) ||
        !nb::isinstance<nb::int_>(entry) ||
        PyLong_AsVoidPtr(entry.ptr()) != reinterpret_cast<void *>(call_entry(function.ptr())))
        throw std::runtime_error(
            "The binding layer's function objects are not laid out as in nanobind 3.1.0");
    checked.push_back(Py_TYPE(function.ptr()));
}

// Makes calls of `emptied` go to `successor`, found at `scope.<name>`.
void forward(nb::handle emptied, nb::handle successor, nb::handle scope, nb::handle name) {
    nb::object reference = nb::steal(PyWeakref_NewRef(scope.ptr(), nullptr));
    if (!reference.is_valid())
        nb::raise_python_error();
    lineages()[emptied.ptr()] = Lineage{std::move(reference), nb::borrow(name),
                                        overloads_of(successor), nb::borrow(successor),
                                        nb::borrow(emptied)};
    call_entry(emptied.ptr()) = &call_successor;
}

// Where a call of the emptied function `emptied` goes: its successor while
// that one holds overloads or forwards in its turn. Otherwise another module
// of the binding layer emptied one of the two without making it forward, and
// the function under the name is taken when it holds the overloads; null,
// with RuntimeError set, when it does not. The lineage is copied before the
// lookup, which can run Python code that forwards further functions and so
// moves the lineages.
nb::object successor_of(PyObject *emptied) {
    const Lineage &known = lineages().at(emptied);
    nb::handle successor = known.successor;
    if (successor.is_valid() && (Py_SIZE(successor.ptr()) != 0 || forwards(successor.ptr())))
        return nb::borrow(successor);
    Lineage lineage = known;
    nb::object scope = nb::steal(PyObject_CallNoArgs(lineage.scope.ptr()));
    if (!scope.is_valid())
        nb::raise_python_error();
    nb::object current;
    if (!scope.is_none())
        current = nb::steal(PyObject_GetAttr(scope.ptr(), lineage.name.ptr()));
    if (!current.is_valid())
        PyErr_Clear();
    else if (extends(current, emptied, lineage.overloads)) {
        forward(emptied, current, scope, lineage.name);
        return current;
    }
    PyErr_Format(PyExc_RuntimeError,
                 "The function '%U' that this one was extended into has been replaced",
                 lineage.name.ptr());
    return nb::object();
}

// A call entry of the interpreter's: no C++ exception may leave it.
PyObject *call_successor(PyObject *emptied, PyObject *const *args, size_t nargsf,
                         PyObject *kwnames) noexcept {
    try {
        nb::object successor = successor_of(emptied);
        if (!successor.is_valid())
            return nullptr;
        return PyObject_Vectorcall(successor.ptr(), args, nargsf, kwnames);
    } catch (nb::python_error &error) {
        error.restore();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return nullptr;
}

}  // namespace

bool is_emptied_function(nb::handle function) {
    return Py_SIZE(function.ptr()) == 0;
}

void follow_later_extensions(nb::handle function, nb::handle scope, const char *name,
                             nb::handle extended) {
    check_layout(function);
    nb::str key(name);
    if (!forwards(function.ptr())) {
        nb::object reference = nb::steal(PyWeakref_NewRef(scope.ptr(), nullptr));
        if (!reference.is_valid())
            nb::raise_python_error();
        vectorcallfunc guard = guard_of(call_entry(function.ptr()));
        lineages()[function.ptr()] =
            Lineage{std::move(reference), key, overloads_of(function), {}, {}};
        call_entry(function.ptr()) = guard;
    }
    if (extended.is_valid() && !extended.is(function) &&
        Py_TYPE(extended.ptr()) == Py_TYPE(function.ptr()) && is_emptied_function(extended) &&
        call_entry(extended.ptr()) != &call_successor)
        forward(extended, function, scope, key);
}

}  // namespace raylib_extra
