// Audio: the Sound type and the audio functions, which resolve their backend
// function on every call.
#include "raylib_extra.h"

#include <stdexcept>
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

}  // namespace

void register_sound(nb::module_ &module) {
    nb::class_<Sound>(module, "Sound")
        .def_prop_ro("frameCount", [](const Sound &sound) { return sound.frameCount; });
}

void add_audio_functions(nb::handle target) {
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
