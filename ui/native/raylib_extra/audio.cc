// Audio: the Sound type and the audio functions, which resolve their backend
// function on every call.
#include "raylib_extra.h"

#include <stdexcept>
#include <string>
#include <unordered_set>

namespace raylib_extra {

namespace {

// The Sound objects that unload_sound unloaded. A Sound keeps its fields
// after unload_sound, and the backend may hand its buffer address to the
// next sound, so the mark belongs to the object, not to the buffer: each
// entry is removed when its object ends (the binding layer calls back from
// the object's deallocation), before the address can be another object's.
// Never destroyed: sounds may outlive static destruction.
std::unordered_set<PyObject *> &unloaded_sounds = *new std::unordered_set<PyObject *>();

void forget_unloaded_sound(void *object) noexcept {
    unloaded_sounds.erase(static_cast<PyObject *>(object));
}

// A Sound argument: the record and the object that holds it.
using SoundArgument = nb::pointer_and_handle<Sound>;

void refuse_unloaded(const SoundArgument &sound) {
    if (!unloaded_sounds.empty() && unloaded_sounds.count(sound.h.ptr()))
        throw std::invalid_argument("Sound has already been unloaded");
}

template <typename Argument> void refuse_unloaded(const Argument &) {}

// What a late binding's function takes from Python for each backend
// parameter, and what it hands the backend.
template <typename Argument> struct Parameter { using type = Argument; };
template <> struct Parameter<Sound> { using type = SoundArgument; };

Sound backend_argument(const SoundArgument &sound) { return *sound.p; }
template <typename Argument> Argument backend_argument(Argument value) { return value; }

template <typename Function>
void add_if_absent(nb::handle target, const char *name, Function function) {
    if (!has_attribute(target, name))
        add_function(target, name, function);
}

template <typename Signature> struct Late;

template <typename Result, typename... Args> struct Late<Result(Args...)> {
    static void add(nb::handle target, const char *name, const char *backend_name) {
        add_if_absent(target, name,
                      [backend_name](typename Parameter<Args>::type... args) -> Result {
            auto function = symbol<Result(Args...)>(backend_name);
            (refuse_unloaded(args), ...);
            return function(backend_argument(args)...);
        });
    }
};

Sound load_sound(const Text &path) {
    auto load = symbol<Sound(const char *)>("LoadSound");
    return load(path_chars(path));
}

// A second initialisation while the device is open crashes the backend.
void init_audio_device() {
    auto init = symbol<void()>("InitAudioDevice");
    if (symbol<bool()>("IsAudioDeviceReady")())
        throw std::runtime_error("Audio device is already initialized");
    init();
}

void unload_sound(SoundArgument sound) {
    auto unload = symbol<void(Sound)>("UnloadSound");
    refuse_unloaded(sound);
    // Marked first: a mark that failed to be made after the unload would
    // leave a freed sound that plays.
    unloaded_sounds.insert(sound.h.ptr());
    NB_CALL(keep_alive_ptr)(NB_CTX, sound.h.ptr(), sound.h.ptr(), &forget_unloaded_sound);
    unload(*sound.p);
}

// The module whose `Sound` attribute names the registry's class for
// raylib's Sound; set on import, and never freed.
nb::handle sound_scope;

// The registry's class for raylib's Sound, put in the module under `Sound`.
// A type module may register Sound itself: the binding layer keeps the first
// registration of a record and hands every later one the same class (with a
// warning, and no attribute in the later module, whose members replace the
// first one's). So this module registers its own only when it is needed (at
// `install`, or at the first read of the attribute), after the type module
// that must precede `install` has registered its own if it has one.
nb::handle sound_class() {
    nb::handle registered = nb::type<Sound>();
    if (!registered) {
        nb::module_ module = nb::borrow<nb::module_>(sound_scope);
        registered = nb::class_<Sound>(module, "Sound").def_prop_ro(
            "frameCount", [](const Sound &sound) { return sound.frameCount; });
    }
    if (!PyObject_HasAttrString(sound_scope.ptr(), "__getattr__"))
        return registered;
    // The module's names keep the order of registration: `install` after
    // `Sound`.
    nb::object install = nb::getattr(sound_scope, "install");
    nb::delattr(sound_scope, "install");
    nb::setattr(sound_scope, "Sound", registered);
    nb::setattr(sound_scope, "install", install);
    // Settled: the module's own attribute answers from now on. The function
    // running this may be that `__getattr__`, which the lookup that called
    // it does not hold; register_sound keeps a reference to it for good.
    nb::delattr(sound_scope, "__getattr__");
    return registered;
}

// The module's `__getattr__`: `Sound` until the class is settled, then the
// module's own attribute answers. Plain C: a miss, which any attribute probe
// of the module makes, raises AttributeError without a C++ exception.
PyObject *module_attribute(PyObject *, PyObject *name) {
    if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "Sound") == 0) {
        try {
            return nb::borrow(sound_class()).release().ptr();
        } catch (nb::python_error &error) {
            error.restore();
        } catch (const std::exception &error) {
            PyErr_SetString(PyExc_RuntimeError, error.what());
        }
        return nullptr;
    }
    PyErr_Format(PyExc_AttributeError, "module '_raylib_extra' has no attribute '%U'", name);
    return nullptr;
}

PyMethodDef module_attribute_definition = {"__getattr__", &module_attribute, METH_O, nullptr};

}  // namespace

void register_sound(nb::module_ &module) {
    sound_scope = module;
    // Held for good: sound_class() removes it from the module while it runs.
    nb::handle function = PyCFunction_New(&module_attribute_definition, nullptr);
    if (!function)
        nb::raise_python_error();
    nb::setattr(module, "__getattr__", function);
}

void add_audio_functions(nb::handle target) {
    sound_class();
    add_if_absent(target, "init_audio_device", &init_audio_device);
    Late<void()>::add(target, "close_audio_device", "CloseAudioDevice");
    Late<bool()>::add(target, "is_audio_device_ready", "IsAudioDeviceReady");
    add_if_absent(target, "load_sound", &load_sound);
    add_if_absent(target, "unload_sound", &unload_sound);
    Late<void(Sound)>::add(target, "play_sound", "PlaySound");
    Late<void(Sound)>::add(target, "stop_sound", "StopSound");
    Late<void(Sound, float)>::add(target, "set_sound_volume", "SetSoundVolume");
}

}  // namespace raylib_extra
