/*
 * A recording stand-in for the raylib 5.5 shared library.
 *
 * Every raylib function appends one line "Name(arg, arg, ...)" to an
 * in-memory log, and returns results that the tests choose through the
 * fake_* control functions. Variants lacking some raylib functions are the
 * same object linked with a version script (see tests/fake.py).
 *
 * Single-threaded on purpose: the tests drive it from one thread.
 */
/* clock_gettime and access under -std=c11. */
#define _POSIX_C_SOURCE 200809L
#include <stdarg.h>
#include <stdbool.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "../../ui/native/raylib_abi/raylib_abi.h"

/* ---- growable text ---------------------------------------------------- */

typedef struct Text {
    char *p;
    size_t len, cap;
} Text;

static void text_appendf(Text *t, const char *fmt, ...)
{
    for (;;) {
        size_t room = t->cap - t->len;
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(t->p ? t->p + t->len : NULL, room, fmt, ap);
        va_end(ap);
        if (n < 0) abort();
        if ((size_t)n < room) {
            t->len += (size_t)n;
            return;
        }
        size_t cap = t->cap ? t->cap : 128;
        while (cap - t->len <= (size_t)n) cap *= 2;
        char *p = realloc(t->p, cap);
        if (!p) abort();
        t->p = p;
        t->cap = cap;
    }
}

#ifdef FAKE_NO_LOG
/* The no-op backend of the benchmarks: nothing is written, so no line is recorded. */
#define text_appendf(...) ((void)&text_appendf)
#endif

static void text_free(Text *t)
{
    free(t->p);
    t->p = NULL;
    t->len = t->cap = 0;
}

/* ---- the log ---------------------------------------------------------- */

static Text the_log;

/* One line being built; committed to the log by line_end. */
typedef struct Line {
    Text text;
    int args;
} Line;

static Line line_begin(const char *name)
{
    Line l = {{NULL, 0, 0}, 0};
    text_appendf(&l.text, "%s(", name);
    return l;
}

static void line_sep(Line *l)
{
    if (l->args++) text_appendf(&l->text, ", ");
}

static void put_int(Line *l, int v) { line_sep(l); text_appendf(&l->text, "%d", v); }
static void put_uint(Line *l, unsigned int v) { line_sep(l); text_appendf(&l->text, "%u", v); }
static void put_float(Line *l, float v) { line_sep(l); text_appendf(&l->text, "%.9g", (double)v); }

static void put_ptr(Line *l, const void *p)
{
    line_sep(l);
    text_appendf(&l->text, "0x%llx", (unsigned long long)(uintptr_t)p);
}

static void put_str(Line *l, const char *s)
{
    line_sep(l);
    if (s) text_appendf(&l->text, "\"%s\"", s);
    else text_appendf(&l->text, "NULL");
}

static void put_color(Line *l, Color c)
{
    line_sep(l);
    text_appendf(&l->text, "Color(%d,%d,%d,%d)", c.r, c.g, c.b, c.a);
}

static void put_vec2(Line *l, Vector2 v)
{
    line_sep(l);
    text_appendf(&l->text, "Vector2(%.9g,%.9g)", (double)v.x, (double)v.y);
}

static void put_rect(Line *l, Rectangle r)
{
    line_sep(l);
    text_appendf(&l->text, "Rectangle(%.9g,%.9g,%.9g,%.9g)", (double)r.x, (double)r.y,
                 (double)r.width, (double)r.height);
}

static void put_image(Line *l, Image i)
{
    line_sep(l);
    text_appendf(&l->text, "Image(0x%llx,%d,%d,%d,%d)", (unsigned long long)(uintptr_t)i.data,
                 i.width, i.height, i.mipmaps, i.format);
}

static void put_texture(Line *l, Texture t)
{
    line_sep(l);
    text_appendf(&l->text, "Texture(%u,%d,%d,%d,%d)", t.id, t.width, t.height, t.mipmaps,
                 t.format);
}

static void put_shader(Line *l, Shader s)
{
    line_sep(l);
    text_appendf(&l->text, "Shader(%u,0x%llx)", s.id, (unsigned long long)(uintptr_t)s.locs);
}

static void put_font(Line *l, Font f)
{
    line_sep(l);
    text_appendf(&l->text, "Font(%d,%d,%d,0x%llx,0x%llx)", f.baseSize, f.glyphCount,
                 f.glyphPadding, (unsigned long long)(uintptr_t)f.recs,
                 (unsigned long long)(uintptr_t)f.glyphs);
}

static void put_sound(Line *l, Sound s)
{
    line_sep(l);
    text_appendf(&l->text, "Sound(0x%llx,0x%llx,%u,%u,%u,%u)",
                 (unsigned long long)(uintptr_t)s.stream.buffer,
                 (unsigned long long)(uintptr_t)s.stream.processor, s.stream.sampleRate,
                 s.stream.sampleSize, s.stream.channels, s.frameCount);
}

/* Moves a finished line into the log. */
static void line_commit(Line *l)
{
    if (the_log.len) text_appendf(&the_log, "\n");
    text_appendf(&the_log, "%s", l->text.p);
    text_free(&l->text);
}

static void line_end(Line *l)
{
    text_appendf(&l->text, ")");
    line_commit(l);
}

/* ---- settings ---------------------------------------------------------- */

typedef struct Setting {
    char *name;
    long long value;
} Setting;

static Setting *settings;
static size_t setting_count;

/* Whether a result was set for `name`; *out receives it. */
static bool setting(const char *name, long long *out)
{
    for (size_t i = 0; i < setting_count; i++) {
        if (strcmp(settings[i].name, name) == 0) {
            *out = settings[i].value;
            return true;
        }
    }
    return false;
}

static long long setting_or(const char *name, long long fallback)
{
    long long v;
    return setting(name, &v) ? v : fallback;
}

typedef struct FontSetup {
    int glyph_count, allocate_arrays, with_images;
} FontSetup;

typedef struct ImageSetup {
    int width, height, mipmaps, format, nbytes;
} ImageSetup;

static const FontSetup default_font_setup = {3, 1, 1};
static const ImageSetup default_image_setup = {4, 2, 1, 7, 32};

static FontSetup font_setup = {3, 1, 1};
static ImageSetup image_setup = {4, 2, 1, 7, 32};

/*
 * raylib's state that tells whether a graphics context exists: a window is
 * open, rlglInit's default texture id, and the default font that InitWindow
 * loads: 0 for none, n for the one the n-th window loaded, each with arrays
 * of its own. The fake starts with a window open, as the tests' calls
 * assume; fake_set_graphics gives the other states.
 */
typedef struct Graphics {
    int window_ready;
    unsigned int texture_id_default;
    int default_font;
} Graphics;

static const Graphics default_graphics = {1, 1, 1};
static Graphics graphics = {1, 1, 1};
/* glad's loader state, as raylib's build exports it: one of the GL function
 * pointers, null until rlLoadExtensions runs (the fake's window loaded it). */
static char gl_loaded;
void *glad_glGenTextures = &gl_loaded;
static bool audio_ready;
static unsigned int sounds_loaded;

/* ---- memory handed out ------------------------------------------------- */

/*
 * Sizes of the pixel blocks this library allocated, so that ImageFlipVertical
 * never reads past a block whose size disagrees with its image's fields.
 * Kept across fake_reset because the blocks outlive it.
 */
typedef struct Block {
    void *p;
    size_t size;
} Block;

static Block *blocks;
static size_t block_count, block_cap;

/*
 * Reuse mode: freed blocks are kept in a last-freed-first-out pool and
 * handed out again, as an allocator may, so that tests can put a new image
 * at the address of one that was freed. Every block then has room for
 * REUSE_CAPACITY bytes, so any small request fits the block on top.
 */
enum { REUSE_CAPACITY = 256, POOL_SIZE = 64 };
static bool reuse_blocks;
static void *pool[POOL_SIZE];
static size_t pool_count;

static void *block_alloc(int size, int fill)
{
    size_t n = size > 0 ? (size_t)size : 0;
    void *p = NULL;
    if (reuse_blocks && n <= REUSE_CAPACITY && pool_count > 0)
        p = pool[--pool_count];
    else
        /* Never NULL, even for an empty block: NULL data means "no image". */
        p = malloc(reuse_blocks && n <= REUSE_CAPACITY ? REUSE_CAPACITY : (n ? n : 1));
    if (!p) abort();
    memset(p, fill, n);
    if (block_count == block_cap) {
        block_cap = block_cap ? 2 * block_cap : 16;
        Block *b = realloc(blocks, block_cap * sizeof *b);
        if (!b) abort();
        blocks = b;
    }
    blocks[block_count++] = (Block){p, n};
    return p;
}

/* The known size of a block, or `fallback` for memory from elsewhere. */
static size_t block_size(const void *p, size_t fallback)
{
    for (size_t i = 0; i < block_count; i++)
        if (blocks[i].p == p) return blocks[i].size;
    return fallback;
}

static void block_free(void *p)
{
    if (!p) return;
    for (size_t i = 0; i < block_count; i++) {
        if (blocks[i].p == p) {
            blocks[i] = blocks[--block_count];
            if (reuse_blocks && pool_count < POOL_SIZE) {
                pool[pool_count++] = p;
                return;
            }
            break;
        }
    }
    free(p);
}

/* ---- control functions ------------------------------------------------- */

const char *fake_log(void) { return the_log.p ? the_log.p : ""; }

void fake_reset(void)
{
    text_free(&the_log);
    for (size_t i = 0; i < setting_count; i++) free(settings[i].name);
    free(settings);
    settings = NULL;
    setting_count = 0;
    font_setup = default_font_setup;
    image_setup = default_image_setup;
    audio_ready = false;
    sounds_loaded = 0;
    graphics = default_graphics;
    glad_glGenTextures = &gl_loaded;
}

/* Empties the log alone: the audio device and the settings stay as they are. */
void fake_clear_log(void)
{
    text_free(&the_log);
}

void fake_set_result(const char *function_name, long long value)
{
    for (size_t i = 0; i < setting_count; i++) {
        if (strcmp(settings[i].name, function_name) == 0) {
            settings[i].value = value;
            return;
        }
    }
    Setting *s = realloc(settings, (setting_count + 1) * sizeof *s);
    if (!s) abort();
    settings = s;
    size_t n = strlen(function_name) + 1;
    char *name = malloc(n);
    if (!name) abort();
    memcpy(name, function_name, n);
    settings[setting_count++] = (Setting){name, value};
}

void fake_set_image(int width, int height, int mipmaps, int format, int nbytes)
{
    image_setup = (ImageSetup){width, height, mipmaps, format, nbytes};
}

void fake_set_font(int glyphCount, int allocate_arrays, int with_images)
{
    font_setup = (FontSetup){glyphCount, allocate_arrays, with_images};
}

void fake_set_graphics(int window_ready, unsigned int texture_id_default, int default_font)
{
    graphics = (Graphics){window_ready, texture_id_default, default_font};
    /* GL is loaded wherever rlgl or a window has run; raylib never unloads
     * the pointers. */
    glad_glGenTextures = (window_ready || texture_id_default || default_font) ? &gl_loaded : NULL;
}

/* Turns reuse mode on or off; blocks already allocated keep their size. */
void fake_reuse_blocks(int on)
{
    reuse_blocks = on != 0;
}

/* ---- shared behaviour -------------------------------------------------- */

/* raylib 5.5's GetPixelDataSize: the size in double, converted to int; out
 * of int's range the conversion gives INT_MIN, as it does on x86-64. */
static int pixel_data_size(int width, int height, int format)
{
    static const int bpp_of[] = {0, 8, 16, 16, 24, 16, 16, 32, 32, 96, 128, 16, 48,
                                 64, 4, 4, 8, 8, 4, 4, 8, 4, 4, 8, 2};
    int bpp = (format >= 1 && format <= 24) ? bpp_of[format] : 0;
    double bytes = (double)bpp / 8.0 * width * height;
    int size = (bytes > -2147483649.0 && bytes < 2147483648.0) ? (int)bytes : INT_MIN;
    if (width < 4 && height < 4) {
        if (format >= 14 && format < 16) size = 8;
        else if (format >= 16 && format < 24) size = 16;
    }
    return size;
}

static Font make_font(FontSetup setup)
{
    Font f = {20, setup.glyph_count, 4, {5, 64, 32, 1, 7}, NULL, NULL};
    if (!setup.allocate_arrays) return f;
    size_t n = setup.glyph_count > 1 ? (size_t)setup.glyph_count : 1;
    f.glyphs = calloc(n, sizeof *f.glyphs);
    f.recs = calloc(n, sizeof *f.recs);
    if (!f.glyphs || !f.recs) abort();
    for (int i = 0; i < setup.glyph_count; i++) {
        GlyphInfo *g = &f.glyphs[i];
        g->value = 32 + i;
        g->offsetX = i;
        g->offsetY = 2 * i;
        g->advanceX = 3 * i;
        if (setup.with_images) {
            /* Bytes 16*i + k, so each glyph's pixels are told apart. */
            unsigned char *px = block_alloc(6, 0);
            for (int k = 0; k < 6; k++) px[k] = (unsigned char)(16 * i + k);
            g->image = (Image){px, 2, 3, 1, 1};
        }
        f.recs[i] = (Rectangle){(float)i, (float)(2 * i), (float)(3 * i), (float)(4 * i)};
    }
    return f;
}

/* Clamped to 0..1, NaN taken as 0 so the result stays defined. */
static float unit_clamp(float v)
{
    if (!(v > 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

/* ---- raylib: colors ---------------------------------------------------- */

Color ColorAlpha(Color color, float alpha)
{
    Line l = line_begin(__func__);
    put_color(&l, color);
    put_float(&l, alpha);
    line_end(&l);
    color.a = (unsigned char)(255.0f * unit_clamp(alpha));
    return color;
}

/* Like raylib: clamp the factor, then each channel (1-f)*c1 + f*c2 truncated. */
Color ColorLerp(Color color1, Color color2, float factor)
{
    Line l = line_begin(__func__);
    put_color(&l, color1);
    put_color(&l, color2);
    put_float(&l, factor);
    line_end(&l);
    float f = unit_clamp(factor);
    Color c;
    c.r = (unsigned char)((1.0f - f) * color1.r + f * color2.r);
    c.g = (unsigned char)((1.0f - f) * color1.g + f * color2.g);
    c.b = (unsigned char)((1.0f - f) * color1.b + f * color2.b);
    c.a = (unsigned char)((1.0f - f) * color1.a + f * color2.a);
    return c;
}

int ColorToInt(Color color)
{
    Line l = line_begin(__func__);
    put_color(&l, color);
    line_end(&l);
    unsigned int packed = ((unsigned int)color.r << 24) | ((unsigned int)color.g << 16) |
                          ((unsigned int)color.b << 8) | (unsigned int)color.a;
    return (int)setting_or(__func__, (int)packed);
}

/* ---- raylib: drawing --------------------------------------------------- */

void BeginBlendMode(int mode)
{
    Line l = line_begin(__func__);
    put_int(&l, mode);
    line_end(&l);
}

void EndBlendMode(void)
{
    Line l = line_begin(__func__);
    line_end(&l);
}

void DrawCircleLines(int centerX, int centerY, float radius, Color color)
{
    Line l = line_begin(__func__);
    put_int(&l, centerX);
    put_int(&l, centerY);
    put_float(&l, radius);
    put_color(&l, color);
    line_end(&l);
}

void DrawEllipse(int centerX, int centerY, float radiusH, float radiusV, Color color)
{
    Line l = line_begin(__func__);
    put_int(&l, centerX);
    put_int(&l, centerY);
    put_float(&l, radiusH);
    put_float(&l, radiusV);
    put_color(&l, color);
    line_end(&l);
}

void DrawEllipseLines(int centerX, int centerY, float radiusH, float radiusV, Color color)
{
    Line l = line_begin(__func__);
    put_int(&l, centerX);
    put_int(&l, centerY);
    put_float(&l, radiusH);
    put_float(&l, radiusV);
    put_color(&l, color);
    line_end(&l);
}

void DrawPoly(Vector2 center, int sides, float radius, float rotation, Color color)
{
    Line l = line_begin(__func__);
    put_vec2(&l, center);
    put_int(&l, sides);
    put_float(&l, radius);
    put_float(&l, rotation);
    put_color(&l, color);
    line_end(&l);
}

void DrawSplineSegmentBezierCubic(Vector2 p1, Vector2 c2, Vector2 c3, Vector2 p4, float thick,
                                  Color color)
{
    Line l = line_begin(__func__);
    put_vec2(&l, p1);
    put_vec2(&l, c2);
    put_vec2(&l, c3);
    put_vec2(&l, p4);
    put_float(&l, thick);
    put_color(&l, color);
    line_end(&l);
}

void DrawTriangle(Vector2 v1, Vector2 v2, Vector2 v3, Color color)
{
    Line l = line_begin(__func__);
    put_vec2(&l, v1);
    put_vec2(&l, v2);
    put_vec2(&l, v3);
    put_color(&l, color);
    line_end(&l);
}

void DrawTriangleStrip(const Vector2 *points, int pointCount, Color color)
{
    Line l = line_begin(__func__);
    put_ptr(&l, points);
    put_int(&l, pointCount);
    put_color(&l, color);
    /* The points follow the closing parenthesis. */
    text_appendf(&l.text, ") points=[");
    if (points) {
        for (int i = 0; i < pointCount; i++)
            text_appendf(&l.text, i ? ",(%.9g,%.9g)" : "(%.9g,%.9g)", (double)points[i].x,
                         (double)points[i].y);
    }
    text_appendf(&l.text, "]");
    line_commit(&l);
}

void SetShapesTexture(Texture texture, Rectangle source)
{
    Line l = line_begin(__func__);
    put_texture(&l, texture);
    put_rect(&l, source);
    line_end(&l);
}

/* ---- raylib: window and input ------------------------------------------ */

static int recorded_int_query(const char *name, int fallback)
{
    Line l = line_begin(name);
    line_end(&l);
    return (int)setting_or(name, fallback);
}

/* Asked before every call that needs a graphics context, so not recorded:
 * the log stays that of the calls themselves. */
bool IsWindowReady(void) { return graphics.window_ready != 0; }

/* Seconds since the open window's glfwInit, on the monotonic clock: the n-th
 * window started at 1000 n seconds. Not recorded, as IsWindowReady. */
double GetTime(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + now.tv_nsec / 1e9 - 1000.0 * graphics.default_font;
}

/* Asked only where a call without a context would load a file. */
bool FileExists(const char *fileName) { return access(fileName, F_OK) == 0; }

int GetRenderHeight(void) { return recorded_int_query(__func__, 241); }
int GetRenderWidth(void) { return recorded_int_query(__func__, 321); }
int GetScreenHeight(void) { return recorded_int_query(__func__, 240); }
#ifdef FAKE_NO_LOG
/* The benchmarks' reference call: the cheapest a backend can offer. It does
 * nothing and returns an int that Python keeps cached, so neither side does
 * any work beyond the call itself. */
int GetScreenWidth(void) { return 0; }
#else
int GetScreenWidth(void) { return recorded_int_query(__func__, 320); }
#endif

bool IsKeyPressedRepeat(int key)
{
    Line l = line_begin(__func__);
    put_int(&l, key);
    line_end(&l);
    return setting_or(__func__, 0) != 0;
}

void SetExitKey(int key)
{
    Line l = line_begin(__func__);
    put_int(&l, key);
    line_end(&l);
}

/* ---- raylib: images, textures, shaders, fonts -------------------------- */

bool ExportImage(Image image, const char *fileName)
{
    Line l = line_begin(__func__);
    put_image(&l, image);
    put_str(&l, fileName);
    line_end(&l);
    return setting_or(__func__, 1) != 0;
}

int GetGlyphIndex(Font font, int codepoint)
{
    Line l = line_begin(__func__);
    put_font(&l, font);
    put_int(&l, codepoint);
    line_end(&l);
    return (int)setting_or(__func__, 0);
}

/* Echoes what it received, so tests can check the arguments arrived. */
Color GetImageColor(Image image, int x, int y)
{
    Line l = line_begin(__func__);
    put_image(&l, image);
    put_int(&l, x);
    put_int(&l, y);
    line_end(&l);
    return (Color){(unsigned char)(x & 255), (unsigned char)(y & 255),
                   (unsigned char)(image.width & 255), (unsigned char)(image.format & 255)};
}

int GetPixelDataSize(int width, int height, int format)
{
    Line l = line_begin(__func__);
    put_int(&l, width);
    put_int(&l, height);
    put_int(&l, format);
    line_end(&l);
    return (int)setting_or(__func__, pixel_data_size(width, height, format));
}

bool IsShaderValid(Shader shader)
{
    Line l = line_begin(__func__);
    put_shader(&l, shader);
    line_end(&l);
    return setting_or(__func__, 1) != 0;
}

bool IsTextureValid(Texture texture)
{
    Line l = line_begin(__func__);
    put_texture(&l, texture);
    line_end(&l);
    return setting_or(__func__, 1) != 0;
}

bool IsImageValid(Image image)
{
    Line l = line_begin(__func__);
    put_image(&l, image);
    line_end(&l);
    return setting_or(__func__, 1) != 0;
}

Font LoadFont(const char *fileName)
{
    Line l = line_begin(__func__);
    put_str(&l, fileName);
    line_end(&l);
    return make_font(font_setup);
}

/* raylib's UnloadFont: the glyph images, the glyph and rectangle arrays. */
void UnloadFont(Font font)
{
    Line l = line_begin(__func__);
    put_font(&l, font);
    line_end(&l);
    if (!font.glyphs) return;
    for (int i = 0; i < font.glyphCount; i++) block_free(font.glyphs[i].image.data);
    free(font.glyphs);
    free(font.recs);
}

Font GetFontDefault(void)
{
    static Font font;
    static bool made;
    Line l = line_begin(__func__);
    line_end(&l);
    /* Fonts of later windows, never freed, as raylib leaves the pointers. */
    static Font *later;
    static int later_count;
    if (!made) {
        font = make_font(default_font_setup);
        made = true;
    }
    if (graphics.default_font <= 0) {
        /* raylib's default font before its first window: all zeros. */
        Font none = {0};
        return none;
    }
    if (graphics.default_font == 1) return font;
    while (later_count < graphics.default_font - 1) {
        Font *grown = realloc(later, (size_t)(later_count + 1) * sizeof *later);
        if (!grown) abort();
        later = grown;
        later[later_count++] = make_font((FontSetup){1, 1, 0});
    }
    return later[graphics.default_font - 2];
}

Image LoadImageFromScreen(void)
{
    Line l = line_begin(__func__);
    line_end(&l);
    ImageSetup s = image_setup;
    Image image = {NULL, s.width, s.height, s.mipmaps, s.format};
    if (s.nbytes > 0) {
        unsigned char *px = block_alloc(s.nbytes, 0);
        for (int i = 0; i < s.nbytes; i++) px[i] = (unsigned char)(i & 255);
        image.data = px;
    }
    return image;
}

Texture LoadTexture(const char *fileName)
{
    Line l = line_begin(__func__);
    put_str(&l, fileName);
    line_end(&l);
    return (Texture){9, 16, 8, 1, 7};
}

void UnloadImage(Image image)
{
    Line l = line_begin(__func__);
    put_image(&l, image);
    line_end(&l);
    block_free(image.data);
}

/*
 * Whether the fields describe at least one pixel. raylib returns early for an
 * empty image and crashes on negative sizes; the fake never allocates for
 * either, since the unsigned size arithmetic could ask for gigabytes.
 */
static bool has_pixel_area(const Image *image)
{
    return image->width >= 1 && image->height >= 1;
}

/*
 * The three image edits always hand back a fresh block, so tests can see the
 * pointer change. The fields follow even when there are no pixels.
 */
void ImageFormat(Image *image, int newFormat)
{
    Line l = line_begin(__func__);
    put_ptr(&l, image);
    put_int(&l, newFormat);
    line_end(&l);
    if (!image) return;
    if (image->data && has_pixel_area(image)) {
        block_free(image->data);
        image->data = block_alloc(pixel_data_size(image->width, image->height, newFormat), 0xAB);
    }
    image->format = newFormat;
}

void ImageFlipVertical(Image *image)
{
    Line l = line_begin(__func__);
    put_ptr(&l, image);
    line_end(&l);
    if (!image || !image->data || !has_pixel_area(image)) return;
    int size = pixel_data_size(image->width, image->height, image->format);
    unsigned char *dst = block_alloc(size, 0);
    const unsigned char *src = image->data;
    size_t readable = block_size(src, size > 0 ? (size_t)size : 0);
    if (size > 0 && image->height > 0) {
        size_t row = (size_t)size / (size_t)image->height;
        for (int y = 0; y < image->height; y++) {
            size_t from = (size_t)(image->height - 1 - y) * row;
            size_t to = (size_t)y * row;
            if (from + row <= readable) memcpy(dst + to, src + from, row);
        }
    }
    block_free(image->data);
    image->data = dst;
}

void ImageCrop(Image *image, Rectangle crop)
{
    Line l = line_begin(__func__);
    put_ptr(&l, image);
    put_rect(&l, crop);
    line_end(&l);
    if (!image) return;
    /* raylib's clamping: a negative corner shrinks the rectangle, and an
     * overhang is cut; past the image it returns with a warning. */
    if (crop.x < 0) { crop.width += crop.x; crop.x = 0; }
    if (crop.y < 0) { crop.height += crop.y; crop.y = 0; }
    if (crop.x + crop.width > image->width) crop.width = image->width - crop.x;
    if (crop.y + crop.height > image->height) crop.height = image->height - crop.y;
    if (crop.x > image->width || crop.y > image->height) return;
    /* Where raylib would allocate a negative or undefined size it crashes;
     * the fake leaves the image as it was. */
    if (!(crop.width >= 0 && crop.height >= 0)) return;
    image->width = (int)crop.width;
    image->height = (int)crop.height;
    if (image->data) {
        block_free(image->data);
        image->data = block_alloc(pixel_data_size(image->width, image->height, image->format), 0);
    }
}

/* ---- rlgl -------------------------------------------------------------- */

static void recorded_void(const char *name)
{
    Line l = line_begin(name);
    line_end(&l);
}

static void recorded_int(const char *name, int v)
{
    Line l = line_begin(name);
    put_int(&l, v);
    line_end(&l);
}

static void recorded_uint(const char *name, unsigned int v)
{
    Line l = line_begin(name);
    put_uint(&l, v);
    line_end(&l);
}

static void recorded_floats(const char *name, int n, const float *v)
{
    Line l = line_begin(name);
    for (int i = 0; i < n; i++) put_float(&l, v[i]);
    line_end(&l);
}

void rlDisableFramebuffer(void) { recorded_void(__func__); }
void rlDrawRenderBatchActive(void) { recorded_void(__func__); }
void rlglClose(void) { recorded_void(__func__); }
void rlEnd(void) { recorded_void(__func__); }

void rlSetFramebufferHeight(int height) { recorded_int(__func__, height); }
void rlSetFramebufferWidth(int width) { recorded_int(__func__, width); }
void rlBegin(int mode) { recorded_int(__func__, mode); }
void rlUnloadTexture(unsigned int id) { recorded_uint(__func__, id); }
void rlSetTexture(unsigned int id) { recorded_uint(__func__, id); }

void rlRotatef(float angle, float x, float y, float z)
{
    recorded_floats(__func__, 4, (const float[]){angle, x, y, z});
}

void rlTexCoord2f(float x, float y) { recorded_floats(__func__, 2, (const float[]){x, y}); }
void rlVertex2f(float x, float y) { recorded_floats(__func__, 2, (const float[]){x, y}); }

void rlglInit(int width, int height)
{
    Line l = line_begin(__func__);
    put_int(&l, width);
    put_int(&l, height);
    line_end(&l);
    /* raylib's rlglInit loads the default texture. */
    if (!graphics.texture_id_default) graphics.texture_id_default = 1;
}

void rlSetBlendFactors(int glSrcFactor, int glDstFactor, int glEquation)
{
    Line l = line_begin(__func__);
    put_int(&l, glSrcFactor);
    put_int(&l, glDstFactor);
    put_int(&l, glEquation);
    line_end(&l);
}

void rlSetBlendFactorsSeparate(int glSrcRGB, int glDstRGB, int glSrcAlpha, int glDstAlpha,
                               int glEqRGB, int glEqAlpha)
{
    Line l = line_begin(__func__);
    put_int(&l, glSrcRGB);
    put_int(&l, glDstRGB);
    put_int(&l, glSrcAlpha);
    put_int(&l, glDstAlpha);
    put_int(&l, glEqRGB);
    put_int(&l, glEqAlpha);
    line_end(&l);
}

static unsigned int recorded_uint_query(const char *name, unsigned int fallback)
{
    Line l = line_begin(name);
    line_end(&l);
    return (unsigned int)setting_or(name, fallback);
}

unsigned int rlGetShaderIdDefault(void) { return recorded_uint_query(__func__, 3); }
unsigned int rlGetTextureIdDefault(void)
{
    return recorded_uint_query(__func__, graphics.texture_id_default);
}

/* The pixels are not read: the tests only check what was passed. */
unsigned int rlLoadTexture(const void *data, int width, int height, int format, int mipmapCount)
{
    Line l = line_begin(__func__);
    put_ptr(&l, data);
    put_int(&l, width);
    put_int(&l, height);
    put_int(&l, format);
    put_int(&l, mipmapCount);
    line_end(&l);
    return (unsigned int)setting_or(__func__, 7);
}

void rlLoadExtensions(void *loader)
{
    Line l = line_begin(__func__);
    put_ptr(&l, loader);
    line_end(&l);
    glad_glGenTextures = loader;
}

/* ---- raylib: audio ----------------------------------------------------- */

void InitAudioDevice(void)
{
    recorded_void(__func__);
    audio_ready = true;
}

void CloseAudioDevice(void)
{
    recorded_void(__func__);
    audio_ready = false;
}

bool IsAudioDeviceReady(void)
{
    recorded_void(__func__);
    return setting_or(__func__, audio_ready) != 0;
}

Sound LoadSound(const char *fileName)
{
    Line l = line_begin(__func__);
    put_str(&l, fileName);
    line_end(&l);
    /* Distinct fake buffer addresses per load; never dereferenced here. */
    uintptr_t buffer = 0x1000u + 0x100u * sounds_loaded++;
    Sound s = {{(void *)buffer, NULL, 48000, 32, 2}, 0};
    s.frameCount = (unsigned int)setting_or(__func__, 2177);
    return s;
}

static void recorded_sound(const char *name, Sound sound)
{
    Line l = line_begin(name);
    put_sound(&l, sound);
    line_end(&l);
}

void UnloadSound(Sound sound) { recorded_sound(__func__, sound); }
void PlaySound(Sound sound) { recorded_sound(__func__, sound); }
void StopSound(Sound sound) { recorded_sound(__func__, sound); }

void SetSoundVolume(Sound sound, float volume)
{
    Line l = line_begin(__func__);
    put_sound(&l, sound);
    put_float(&l, volume);
    line_end(&l);
}
