// Audio: the Sound type and the audio functions, which resolve their backend
// function on every call.
#include "raylib_extra.h"

#include <stdexcept>
#include <unordered_set>

namespace raylib_extra {

namespace {

// Buffers this module unloaded. A Sound keeps its fields after unload_sound,
// so without this record a second unload or a later play would hand the
// backend freed memory. Never destroyed, like the backend library.
std::unordered_set<const void *> &unloaded_buffers = *new std::unordered_set<const void *>();

void refuse_unloaded(const Sound &sound) {
    if (sound.stream.buffer && unloaded_buffers.count(sound.stream.buffer))
        throw std::invalid_argument("Sound has already been unloaded");
}

template <typename Argument> void refuse_unloaded(const Argument &) {}

template <typename Function>
void add_if_absent(nb::handle target, const char *name, Function function) {
    if (!has_attribute(target, name))
        add_function(target, name, function);
}

template <typename Signature> struct Late;

template <typename Result, typename... Args> struct Late<Result(Args...)> {
    static void add(nb::handle target, const char *name, const char *backend_name) {
        add_if_absent(target, name, [backend_name](Args... args) -> Result {
            auto function = symbol<Result(Args...)>(backend_name);
            (refuse_unloaded(args), ...);
            return function(args...);
        });
    }
};

Sound load_sound(const char *path) {
    Sound sound = symbol<Sound(const char *)>("LoadSound")(path);
    // The backend may hand out an address it freed before.
    unloaded_buffers.erase(sound.stream.buffer);
    return sound;
}

void unload_sound(Sound sound) {
    auto unload = symbol<void(Sound)>("UnloadSound");
    refuse_unloaded(sound);
    unload(sound);
    if (sound.stream.buffer)
        unloaded_buffers.insert(sound.stream.buffer);
}

}  // namespace

void register_sound(nb::module_ &module) {
    nb::class_<Sound>(module, "Sound")
        .def_prop_ro("frameCount", [](const Sound &sound) { return sound.frameCount; });
}

void add_audio_functions(nb::handle target) {
    Late<void()>::add(target, "init_audio_device", "InitAudioDevice");
    Late<void()>::add(target, "close_audio_device", "CloseAudioDevice");
    Late<bool()>::add(target, "is_audio_device_ready", "IsAudioDeviceReady");
    add_if_absent(target, "load_sound", &load_sound);
    add_if_absent(target, "unload_sound", &unload_sound);
    Late<void(Sound)>::add(target, "play_sound", "PlaySound");
    Late<void(Sound)>::add(target, "stop_sound", "StopSound");
    Late<void(Sound, float)>::add(target, "set_sound_volume", "SetSoundVolume");
}

}  // namespace raylib_extra
