// A second extension of the same binding layer, as a user interface's own
// native module would be: it defines functions on other modules' scopes and
// takes and returns raylib's Sound record through the shared registry.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

#include "raylib_abi/raylib_abi.h"

namespace nb = nanobind;

NB_MODULE(_raylib_peer, m) {
    // Defines `scope.<name>` as a function taking one str, which the binding
    // layer appends to a function of that scope already there.
    m.def("extend", [](nb::handle scope, const char *name) {
        nb::cpp_function_def([](const char *text) { return "peer " + std::string(text); },
                             nb::scope(scope), nb::name(name));
    });
    // Appends a constructor from one int to a class whose record is Vector2.
    m.def("extend_vector2", [](nb::handle cls) {
        nb::cpp_function_def(
            [](Vector2 *self, int value) { new (self) Vector2{float(value), float(value)}; },
            nb::scope(cls), nb::name("__init__"), nb::is_method());
    });
    // Appends a constructor from one int to a class whose record is Color.
    m.def("extend_color", [](nb::handle cls) {
        nb::cpp_function_def(
            [](Color *self, int value) {
                auto channel = static_cast<unsigned char>(value);
                new (self) Color{channel, channel, channel, channel};
            },
            nb::scope(cls), nb::name("__init__"), nb::is_method());
    });
    // A record as raylib's LoadSound gives one, for the recording fake.
    m.def("load_sound", [](const char *) {
        Sound sound{};
        sound.stream.buffer = reinterpret_cast<void *>(0x5000);
        sound.stream.sampleRate = 44100;
        sound.stream.sampleSize = 16;
        sound.stream.channels = 1;
        sound.frameCount = 99;
        return sound;
    });
    m.def("frame_count", [](const Sound &sound) { return sound.frameCount; });
}
