// A second extension of the same binding layer, as a user interface's own
// native module would be: it defines functions on other modules' scopes and
// takes and returns raylib's Sound record through the shared registry.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

#include "raylib_abi/raylib_abi.h"

namespace nb = nanobind;

// An argument that only this module makes, so that an overload taking it
// changes no call made with anything else.
struct Token {};

NB_MODULE(_raylib_peer, m) {
    nb::class_<Token>(m, "Token").def(nb::init<>());
    // Appends an overload taking a Token to `scope.<name>`: a function that
    // returns "peer token", or, on Vector2 or Color with the name __init__, a
    // constructor that sets every field to 7.
    m.def("extend_with_token", [](nb::handle scope, const char *name) {
        if (scope.is(nb::type<Vector2>()))
            nb::cpp_function_def(
                [](Vector2 *self, const Token &) { new (self) Vector2{7.0f, 7.0f}; },
                nb::scope(scope), nb::name(name), nb::is_method());
        else if (scope.is(nb::type<Color>()))
            nb::cpp_function_def(
                [](Color *self, const Token &) { new (self) Color{7, 7, 7, 7}; },
                nb::scope(scope), nb::name(name), nb::is_method());
        else
            nb::cpp_function_def([](const Token &) { return std::string("peer token"); },
                                 nb::scope(scope), nb::name(name));
    });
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
