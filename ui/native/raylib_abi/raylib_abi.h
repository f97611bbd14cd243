/*
 * raylib 5.5's records, laid out exactly as raylib.h declares them.
 *
 * No package registry ships raylib 5.5's own headers, so the records that
 * cross the boundary to the backend library are declared here. Both native
 * modules register their classes for these global types, and the binding
 * layer finds a class by its native type, so there is exactly one
 * declaration of each. The checks at the end pin every size and offset the
 * backend relies on. Plain C, so that the fake backend of the tests can use
 * it too.
 */
#ifndef RAYLIB_ABI_H
#define RAYLIB_ABI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Vector2 {
    float x, y;
} Vector2;

typedef struct Color {
    unsigned char r, g, b, a;
} Color;

typedef struct Rectangle {
    float x, y, width, height;
} Rectangle;

typedef struct Image {
    void *data;
    int width, height, mipmaps, format;
} Image;

typedef struct Texture {
    unsigned int id;
    int width, height, mipmaps, format;
} Texture;

typedef struct Shader {
    unsigned int id;
    int *locs;
} Shader;

typedef struct GlyphInfo {
    int value, offsetX, offsetY, advanceX;
    Image image;
} GlyphInfo;

typedef struct Font {
    int baseSize, glyphCount, glyphPadding;
    Texture texture;
    Rectangle *recs;
    GlyphInfo *glyphs;
} Font;

typedef struct AudioStream {
    void *buffer;    /* rAudioBuffer * */
    void *processor; /* rAudioProcessor * */
    unsigned int sampleRate, sampleSize, channels;
} AudioStream;

typedef struct Sound {
    AudioStream stream;
    unsigned int frameCount;
} Sound;

#ifdef __cplusplus
}
#define RAYLIB_ABI_CHECK static_assert
#else
#define RAYLIB_ABI_CHECK _Static_assert
#endif

RAYLIB_ABI_CHECK(sizeof(Vector2) == 8, "Vector2 layout");
RAYLIB_ABI_CHECK(sizeof(Color) == 4, "Color layout");
RAYLIB_ABI_CHECK(sizeof(Rectangle) == 16, "Rectangle layout");
RAYLIB_ABI_CHECK(sizeof(Image) == 24 && offsetof(Image, width) == 8 &&
                     offsetof(Image, format) == 20, "Image layout");
RAYLIB_ABI_CHECK(sizeof(Texture) == 20 && offsetof(Texture, format) == 16,
                 "Texture layout");
RAYLIB_ABI_CHECK(sizeof(Shader) == 16 && offsetof(Shader, locs) == 8,
                 "Shader layout");
RAYLIB_ABI_CHECK(sizeof(GlyphInfo) == 40 && offsetof(GlyphInfo, image) == 16,
                 "GlyphInfo layout");
RAYLIB_ABI_CHECK(sizeof(Font) == 48 && offsetof(Font, texture) == 12 &&
                     offsetof(Font, recs) == 32 && offsetof(Font, glyphs) == 40,
                 "Font layout");
RAYLIB_ABI_CHECK(sizeof(AudioStream) == 32 && offsetof(AudioStream, sampleRate) == 16,
                 "AudioStream layout");
RAYLIB_ABI_CHECK(sizeof(Sound) == 40 && offsetof(Sound, frameCount) == 32,
                 "Sound layout");

#undef RAYLIB_ABI_CHECK

#endif
