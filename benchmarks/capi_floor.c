/*
 * The floor of benchmarks/call_cost.py: the calls it measures, written by
 * hand against CPython's C API, each backend function resolved once by
 * open(path). Every function takes the same Python arguments as the
 * module's and does what a correct hand-written binding must: check types
 * and ranges, read exact tuples and lists in place, take arrays through the
 * buffer protocol, probe `_buffer` with an interned name, refuse to replace
 * pixels that a view exports, and check what raylib cannot handle.
 *
 * The records (Color, Vector2, Rectangle, Image, Font, GlyphInfo, Sound) are
 * this extension's own small types, as a hand-written binding would have
 * them. Plain C, full C API; the benchmark compiles it at run time.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <dlfcn.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "raylib_abi.h"

/* ---- backend functions, resolved once ---------------------------------- */

static struct {
    /* The slots are NULL until open_backend fills them, so open(path) must succeed before any call
       that goes through rl. dlsym checks no signatures: each pointer type here has to match the
       library's function exactly. */
    int (*GetScreenWidth)(void);
    void (*rlSetBlendFactorsSeparate)(int, int, int, int, int, int);
    Color (*ColorAlpha)(Color, float);
    void (*DrawTriangle)(Vector2, Vector2, Vector2, Color);
    void (*DrawTriangleStrip)(const Vector2 *, int, Color);
    int (*GetPixelDataSize)(int, int, int);
    void (*ImageFlipVertical)(Image *);
    void (*ImageCrop)(Image *, Rectangle);
    unsigned int (*rlLoadTexture)(const void *, int, int, int, int);
    Color (*GetImageColor)(Image, int, int);
    void (*PlaySound)(Sound);
    Image (*LoadImageFromScreen)(void);
    Font (*LoadFont)(const char *);
    Sound (*LoadSound)(const char *);
    int (*GetGlyphIndex)(Font, int);
} rl;

/* One token gives both the string to look up and the address of the slot, so the two can't drift
   apart. A new backend function needs a field in rl and an entry in symbols; without the entry its
   slot would stay NULL. */
#define SYMBOL(name) {#name, (void **)&rl.name}
static const struct { const char *name; void **slot; } symbols[] = {
    SYMBOL(GetScreenWidth), SYMBOL(rlSetBlendFactorsSeparate), SYMBOL(ColorAlpha),
    SYMBOL(DrawTriangle), SYMBOL(DrawTriangleStrip), SYMBOL(GetPixelDataSize),
    SYMBOL(ImageFlipVertical), SYMBOL(ImageCrop), SYMBOL(rlLoadTexture),
    SYMBOL(GetImageColor), SYMBOL(PlaySound), SYMBOL(LoadImageFromScreen),
    SYMBOL(LoadFont), SYMBOL(LoadSound), SYMBOL(GetGlyphIndex),
};

/* Loads the library and fills the slots of rl in table order. The handle is never closed, because
   the stored pointers are valid only while the library stays loaded. A missing symbol ends the
   loop with an exception, leaving its own slot NULL and the later ones as they were. */
static PyObject *open_backend(PyObject *module, PyObject *arg)
{
    /* The UTF-8 text is cached inside the str object, so it must not be freed here; a non-str
       argument gives NULL with the exception already set. */
    const char *path = PyUnicode_AsUTF8(arg);
    if (!path) return NULL;
    /* RTLD_NOW resolves the library's own references at load time, so an unresolved function makes
       open() fail instead of a later, measured call. */
    void *library = dlopen(path, RTLD_NOW);
    if (!library) return PyErr_Format(PyExc_RuntimeError, "%s", dlerror());
    for (size_t i = 0; i < sizeof symbols / sizeof *symbols; i++) {
        *symbols[i].slot = dlsym(library, symbols[i].name);
        if (!*symbols[i].slot)
            return PyErr_Format(PyExc_RuntimeError, "Missing Raylib API: %s", symbols[i].name);
    }
    Py_RETURN_NONE;
}

/* ---- record types ------------------------------------------------------ */

typedef struct { PyObject_HEAD Color value; } ColorObject;
typedef struct { PyObject_HEAD Vector2 value; } Vector2Object;
typedef struct { PyObject_HEAD Rectangle value; } RectangleObject;
/* exports counts the buffers handed out and not yet released. image_getbuffer raises it,
   image_releasebuffer lowers it, and replaceable() refuses to act while it isn't zero. */
typedef struct { PyObject_HEAD Image value; Py_ssize_t exports; } ImageObject;
typedef struct { PyObject_HEAD Font value; } FontObject;
/* The view has no glyph data of its own: it holds a strong reference to the font and reads the
   count and the glyph array through it on each access. */
typedef struct { PyObject_HEAD FontObject *owner; } GlyphViewObject;
/* A glyph copy keeps its font, so the font's glyph pixels outlive it. */
typedef struct { PyObject_HEAD GlyphInfo value; PyObject *owner; } GlyphInfoObject;
typedef struct { PyObject_HEAD Sound value; int unloaded; } SoundObject;

/* Filled once by the module's init function. The types lack Py_TPFLAGS_BASETYPE and so can't be
   subclassed, which is why an exact Py_IS_TYPE comparison is enough to recognize a record. */
static PyTypeObject *Color_type, *Vector2_type, *Rectangle_type, *Image_type, *Font_type,
    *GlyphView_type, *GlyphInfo_type, *Sound_type;
static PyObject *buffer_name; /* "_buffer", interned */

/* Instances of heap types own a reference to their type, taken by PyObject_New, so it has to be
   given back here. The type is read into a local first because self is gone after tp_free, and the
   DECREF comes last because it may free the type itself. */
static void record_dealloc(PyObject *self)
{
    PyTypeObject *type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

/* Drops the font before record_dealloc frees the memory that holds the owner pointer. This may be
   the font's last reference. */
static void glyph_view_dealloc(PyObject *self)
{
    Py_CLEAR(((GlyphViewObject *)self)->owner);
    record_dealloc(self);
}

static void glyph_info_dealloc(PyObject *self)
{
    Py_CLEAR(((GlyphInfoObject *)self)->owner);
    record_dealloc(self);
}

/* Returns a new reference, or NULL with MemoryError set, so callers can return the result
   directly. */
static PyObject *new_color(Color c)
{
    ColorObject *o = PyObject_New(ColorObject, Color_type);
    if (o) o->value = c;
    return (PyObject *)o;
}

/* ---- argument conversions ---------------------------------------------- */

static int to_int(PyObject *o, int *out)
{
    /* -1 is both a legal value and the error mark, so only PyErr_Occurred tells them apart. */
    long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) return 0;
    /* Where long has 64 bits, 2147483648 passes PyLong_AsLong and is stopped here; without the
       test the cast would wrap it to a negative int. Values too big even for long have already
       raised OverflowError above. */
    if (v < INT_MIN || v > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "int out of range");
        return 0;
    }
    *out = (int)v;
    return 1;
}

/* Accepts what PyFloat_AsDouble accepts, ints included, then narrows to float, so precision beyond
   a float is lost. NaN and infinity pass; callers that can't take them must test for themselves,
   as croppable does. */
static int to_float(PyObject *o, float *out)
{
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return 0;
    *out = (float)v;
    return 1;
}

/*
 * The items of an exact tuple or list of length n, else NULL. Converting an
 * item can run Python code that changes a list, so callers hold the items.
 */
static PyObject **exact_items(PyObject *o, Py_ssize_t n)
{
    /* Subclasses are refused, since they may override item access that the direct read would
       bypass. NULL is returned without an exception, so the caller must set one. The pointer goes
       into the object's own storage and holds good only until Python code can run. */
    if (!(PyTuple_CheckExact(o) || PyList_CheckExact(o)) || PySequence_Fast_GET_SIZE(o) != n)
        return NULL;
    return PySequence_Fast_ITEMS(o);
}

/* Takes a Color record by copy, or an exact tuple or list of four ints from 0 to 255. *out is
   written only on success; on failure an exception is set and 0 returned. */
static int to_color(PyObject *o, Color *out)
{
    if (Py_IS_TYPE(o, Color_type)) {
        *out = ((ColorObject *)o)->value;
        return 1;
    }
    PyObject **items = exact_items(o, 4);
    if (!items) {
        PyErr_SetString(PyExc_TypeError, "expected a Color or four channels");
        return 0;
    }
    PyObject *held[4];
    /* All four references are taken before the first conversion. An item's __index__ may alter the
       list, which could move the storage behind items and drop the objects still to be read. */
    for (int i = 0; i < 4; i++) held[i] = Py_NewRef(items[i]);
    unsigned char channel[4];
    int ok = 1;
    for (int i = 0; ok && i < 4; i++) {
        long v = PyLong_AsLong(held[i]);
        ok = !(v == -1 && PyErr_Occurred());
        /* (0, 0, 0, 256) stops here with ValueError; without the test the cast below would turn
           256 into 0. */
        if (ok && (v < 0 || v > 255)) {
            PyErr_SetString(PyExc_ValueError, "channel out of range");
            ok = 0;
        }
        /* Also runs for a rejected value, which does no harm: ok is then 0, the loop ends and
           channel is not used. */
        channel[i] = (unsigned char)v;
    }
    /* Runs on success and failure alike, since all four references were taken whatever the
       conversions gave. */
    for (int i = 0; i < 4; i++) Py_DECREF(held[i]);
    if (ok) *out = (Color){channel[0], channel[1], channel[2], channel[3]};
    return ok;
}

/* Works like to_color with two floats. If the second coordinate fails, out->x has already been
   written, so callers must not use *out after a 0. */
static int to_vector2(PyObject *o, Vector2 *out)
{
    if (Py_IS_TYPE(o, Vector2_type)) {
        *out = ((Vector2Object *)o)->value;
        return 1;
    }
    PyObject **items = exact_items(o, 2);
    if (!items) {
        PyErr_SetString(PyExc_TypeError, "expected a Vector2 or two coordinates");
        return 0;
    }
    /* Both items are held before either is converted, because converting x may run code that
       removes y from the list. */
    PyObject *x = Py_NewRef(items[0]), *y = Py_NewRef(items[1]);
    int ok = to_float(x, &out->x) && to_float(y, &out->y);
    Py_DECREF(x);
    Py_DECREF(y);
    return ok;
}

/* One native item of `code`: "f", "@f", "=f", or "<f" on this little-endian machine. */
static int native_format(const char *format, const char *code)
{
    /* Exporters leave format NULL when they give none; that is refused instead of being taken as
       bytes. */
    if (!format) return 0;
    /* Skips at most one prefix, so "<f" matches "f", while ">f" keeps its prefix and fails, as
       does a repeat count such as "2f". */
    if (format[0] == '@' || format[0] == '=' || format[0] == '<') format++;
    return strcmp(format, code) == 0;
}

static int check_args(Py_ssize_t given, Py_ssize_t wanted)
{
    if (given == wanted) return 1;
    PyErr_Format(PyExc_TypeError, "expected %zd arguments, got %zd", wanted, given);
    return 0;
}

/* The result is the argument itself under another type, a borrowed reference that the caller must
   not release. */
static ImageObject *image_arg(PyObject *o)
{
    if (Py_IS_TYPE(o, Image_type)) return (ImageObject *)o;
    PyErr_SetString(PyExc_TypeError, "expected an Image");
    return NULL;
}

/* The limits the pixel view applies, so that raylib's int size is exact. */
static int valid_image(const Image *i)
{
    /* The sides are tested first, so no negative value is widened to a huge unsigned one. The
       product needs 64 bits: 65536 x 65536 would wrap to 0 in 32. The largest count allowed is
       134217727 pixels, which at 16 bytes each makes 2147483632, just under INT_MAX. */
    if (i->width >= 1 && i->height >= 1 && (uint64_t)i->width * (uint64_t)i->height < (1u << 27) &&
        i->format >= 1 && i->format <= 24)
        return 1;
    PyErr_SetString(PyExc_ValueError, "Invalid image dimensions or pixel format");
    return 0;
}

/* An image whose pixels the backend may free: not Python-backed, no live view. */
static int replaceable(ImageObject *image)
{
    /* This module's Image type defines no such attribute, so the probe normally finds nothing; the
       lookup is part of the cost being measured. */
    if (PyObject_HasAttr((PyObject *)image, buffer_name)) {
        PyErr_SetString(PyExc_ValueError, "Cannot mutate ownership of a Python-backed image");
        return 0;
    }
    /* The backend may free the old pixel block and install another. A live memoryview would then
       still point at the freed one. */
    if (image->exports) {
        PyErr_SetString(PyExc_ValueError, "Cannot replace the pixels of an image while views "
                                          "of them are alive");
        return 0;
    }
    /* An image without pixels passes whatever its fields say; with pixels, the fields must
       describe a size that int arithmetic can hold. */
    return !image->value.data || valid_image(&image->value);
}

/* ---- the measured calls ------------------------------------------------- */

static PyObject *get_screen_width(PyObject *module, PyObject *unused)
{
    return PyLong_FromLong(rl.GetScreenWidth());
}

static PyObject *rl_set_blend_factors_separate(PyObject *module, PyObject *const *args,
                                               Py_ssize_t n)
{
    int v[6];
    if (!check_args(n, 6)) return NULL;
    /* All six are converted before the backend is called, so a bad argument means no call at all. */
    for (int i = 0; i < 6; i++)
        if (!to_int(args[i], &v[i])) return NULL;
    rl.rlSetBlendFactorsSeparate(v[0], v[1], v[2], v[3], v[4], v[5]);
    Py_RETURN_NONE;
}

static PyObject *color_alpha(PyObject *module, PyObject *const *args, Py_ssize_t n)
{
    Color c;
    float alpha;
    /* The || chain stops at the first failure, whose exception is the one that reaches the caller.
       The count must come first, as args[0] and args[1] exist only if it is right. */
    if (!check_args(n, 2) || !to_color(args[0], &c) || !to_float(args[1], &alpha)) return NULL;
    return new_color(rl.ColorAlpha(c, alpha));
}

static PyObject *draw_triangle(PyObject *module, PyObject *const *args, Py_ssize_t n)
{
    Vector2 v[3];
    Color c;
    if (!check_args(n, 4)) return NULL;
    for (int i = 0; i < 3; i++)
        if (!to_vector2(args[i], &v[i])) return NULL;
    if (!to_color(args[3], &c)) return NULL;
    rl.DrawTriangle(v[0], v[1], v[2], c);
    Py_RETURN_NONE;
}

/* Sets the exception and returns NULL, so that each place that rejects the strip can do so in one
   return statement. */
static PyObject *strip_bounds(void)
{
    PyErr_SetString(PyExc_ValueError, "Invalid triangle strip bounds");
    return NULL;
}

/* An exact list or tuple of points, else a float32 (n, 2) C-contiguous buffer. */
static PyObject *draw_triangle_strip(PyObject *module, PyObject *const *args, Py_ssize_t n)
{
    int count;
    Color color;
    /* The count and the color are converted before the points are measured, because those
       conversions may run Python code that changes the list. */
    if (!check_args(n, 3) || !to_int(args[1], &count) || !to_color(args[2], &color)) return NULL;
    if (count < 0) return strip_bounds();
    PyObject *points = args[0];
    if (PyList_CheckExact(points) || PyTuple_CheckExact(points)) {
        /* Extra points are allowed: with a list of 10 and a count of 4, the first 4 are drawn. */
        if (PySequence_Fast_GET_SIZE(points) < count) return strip_bounds();
        /* A count of 0 allocates nothing and passes NULL on. PyMem_Free accepts NULL, so the
           clean-up below needs no special case. */
        Vector2 *v = count ? PyMem_Malloc((size_t)count * sizeof *v) : NULL;
        if (count && !v) return PyErr_NoMemory();
        for (int i = 0; i < count; i++) {
            /* A list may shrink while an item converts. */
            if (i >= PySequence_Fast_GET_SIZE(points)) {
                PyMem_Free(v);
                return strip_bounds();
            }
            /* The reference keeps the point alive while its coordinates convert, since that may
               run code that removes it from the list. */
            PyObject *item = Py_NewRef(PySequence_Fast_GET_ITEM(points, i));
            int ok = to_vector2(item, &v[i]);
            Py_DECREF(item);
            if (!ok) {
                PyMem_Free(v);
                return NULL;
            }
        }
        rl.DrawTriangleStrip(v, count, color);
        PyMem_Free(v);
        Py_RETURN_NONE;
    }
    Py_buffer view;
    /* PyBUF_FORMAT makes the exporter fill in the format, and C contiguity also asks for shape and
       strides, which the test below reads. PyBUF_WRITABLE means that a read-only buffer is
       refused. */
    if (PyObject_GetBuffer(points, &view, PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0)
        return NULL;
    /* ndim is tested first, so shape[1] is read only when there is a second dimension. A float32
       array of shape (10, 2) fits any count up to 10 and is passed without a copy. */
    int fits = view.ndim == 2 && native_format(view.format, "f") && view.shape[1] == 2 &&
               view.shape[0] >= count;
    if (fits) rl.DrawTriangleStrip(view.buf, count, color);
    /* Released before the error is raised, so both outcomes give the buffer back exactly once. It
       has to come after the draw call, which reads view.buf directly. */
    PyBuffer_Release(&view);
    if (!fits) return strip_bounds();
    Py_RETURN_NONE;
}

/* Exported through the buffer protocol; `image.data` is a memoryview of it. */
static int image_getbuffer(PyObject *self, Py_buffer *view, int flags)
{
    ImageObject *image = (ImageObject *)self;
    if (!image->value.data) {
        PyErr_SetString(PyExc_ValueError, "Image has no pixels");
        return -1;
    }
    /* Checked on each export because Image() stores its fields unchecked; a bad size would
       otherwise become the length of the buffer. */
    if (!valid_image(&image->value)) return -1;
    int size = rl.GetPixelDataSize(image->value.width, image->value.height, image->value.format);
    if (size <= 0) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid Raylib image dimensions or format");
        return -1;
    }
    /* Describes the pixels as one writable run of bytes and stores a new reference to the image in
       the view, so the image outlives its views. */
    if (PyBuffer_FillInfo(view, self, image->value.data, size, 0, flags) < 0) return -1;
    /* Counted only after success: the release function isn't called for an export that failed, so
       an earlier increment would block flips and crops for good. */
    image->exports++;
    return 0;
}

static void image_releasebuffer(PyObject *self, Py_buffer *view)
{
    ((ImageObject *)self)->exports--;
}

static PyObject *image_data(PyObject *self, void *closure)
{
    /* No pixels gives None here, whereas asking for the buffer directly raises ValueError. */
    if (!((ImageObject *)self)->value.data) Py_RETURN_NONE;
    if (PyObject_HasAttr(self, buffer_name))
        return PyErr_Format(PyExc_NotImplementedError, "no Python-backed images here");
    /* Goes through image_getbuffer, so the memoryview adds to exports and blocks
       image_flip_vertical and image_crop until it is released. */
    return PyMemoryView_FromObject(self);
}

static PyObject *image_flip_vertical(PyObject *module, PyObject *arg)
{
    ImageObject *image = image_arg(arg);
    if (!image || !replaceable(image)) return NULL;
    /* The backend gets the record's own struct, so a new data pointer it stores is seen by every
       later use of this image. */
    rl.ImageFlipVertical(&image->value);
    Py_RETURN_NONE;
}

/* What ImageCrop survives: no NaN, and no negative size after its own clamping. */
static int croppable(const Image *i, Rectangle r)
{
    /* Needs its own test, because NaN makes every comparison below false. With x NaN, width 3 and
       height 1, all the clamps would be skipped and the last line would accept the rectangle. */
    if (isnan(r.x) || isnan(r.y) || isnan(r.width) || isnan(r.height)) return 0;
    /* r is a copy, so the clamping only predicts the result and image_crop still passes the
       original. For a 4 x 2 image, (-1, 0, 3, 5) becomes x 0, width 2, height 2 and is accepted;
       (-5, 0, 3, 1) ends with width -2 and is refused. */
    if (r.x < 0) r.width += r.x, r.x = 0;
    if (r.y < 0) r.height += r.y, r.y = 0;
    if (r.x >= i->width || r.y >= i->height) return 1; /* raylib leaves it, with a warning */
    if (r.x + r.width > i->width) r.width = i->width - r.x;
    if (r.y + r.height > i->height) r.height = i->height - r.y;
    return r.width >= 0 && r.height >= 0;
}

static PyObject *image_crop(PyObject *module, PyObject *const *args, Py_ssize_t n)
{
    if (!check_args(n, 2)) return NULL;
    if (!Py_IS_TYPE(args[1], Rectangle_type)) {
        PyErr_SetString(PyExc_TypeError, "expected a Rectangle");
        return NULL;
    }
    /* Copied out of the record, so the values that croppable checks are the values that ImageCrop
       receives. */
    Rectangle r = ((RectangleObject *)args[1])->value;
    ImageObject *image = image_arg(args[0]);
    if (!image || !replaceable(image)) return NULL;
    if (!croppable(&image->value, r)) {
        PyErr_SetString(PyExc_ValueError, "Invalid crop rectangle");
        return NULL;
    }
    rl.ImageCrop(&image->value, r);
    Py_RETURN_NONE;
}

static PyObject *get_image_color(PyObject *module, PyObject *const *args, Py_ssize_t n)
{
    int x, y;
    if (!check_args(n, 3)) return NULL;
    ImageObject *image = image_arg(args[0]);
    if (!image || !to_int(args[1], &x) || !to_int(args[2], &y)) return NULL;
    if (!image->value.data) {
        PyErr_SetString(PyExc_ValueError, "Image has no pixels");
        return NULL;
    }
    /* Uses valid_image and not replaceable, since pixels are only read here: live views are no
       obstacle. */
    if (!valid_image(&image->value)) return NULL;
    return new_color(rl.GetImageColor(image->value, x, y));
}

static PyObject *rl_load_texture(PyObject *module, PyObject *const *args, Py_ssize_t n)
{
    int w, h, format, mipmaps;
    if (!check_args(n, 5) || !to_int(args[1], &w) || !to_int(args[2], &h) ||
        !to_int(args[3], &format) || !to_int(args[4], &mipmaps))
        return NULL;
    Py_buffer view;
    /* PyBUF_WRITABLE isn't asked for, so read-only objects such as bytes are accepted. */
    if (PyObject_GetBuffer(args[0], &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) return NULL;
    /* Called before the arguments have been checked; the result counts only if the range tests
       below pass as well. */
    int size = rl.GetPixelDataSize(w, h, format);
    /* The byte size that raylib's int size computation holds exactly. */
    int fits = view.ndim == 1 && view.itemsize == 1 && native_format(view.format, "B") &&
               w >= 1 && h >= 1 && format >= 1 && format <= 24 &&
               (uint64_t)w * (uint64_t)h * 16u <= INT_MAX && size > 0 && mipmaps == 1 &&
               view.len >= size;
    /* The 0 for a rejected buffer never reaches Python, because the !fits branch raises. A 0 from
       the backend itself is returned as an ordinary int. */
    unsigned int id = fits ? rl.rlLoadTexture(view.buf, w, h, format, 1) : 0;
    PyBuffer_Release(&view);
    if (!fits) {
        PyErr_SetString(PyExc_ValueError, "Invalid texture byte buffer");
        return NULL;
    }
    return PyLong_FromUnsignedLong(id);
}

static PyObject *play_sound(PyObject *module, PyObject *arg)
{
    if (!Py_IS_TYPE(arg, Sound_type)) {
        PyErr_SetString(PyExc_TypeError, "expected a Sound");
        return NULL;
    }
    if (((SoundObject *)arg)->unloaded) {
        PyErr_SetString(PyExc_ValueError, "Sound already unloaded");
        return NULL;
    }
    rl.PlaySound(((SoundObject *)arg)->value);
    Py_RETURN_NONE;
}

/* font.glyphs: a view that reads the record live; view[i]: one glyph copied. */
static PyObject *font_glyphs(PyObject *self, void *closure)
{
    GlyphViewObject *view = PyObject_New(GlyphViewObject, GlyphView_type);
    /* The strong reference lets font.glyphs be kept after the caller drops the font. */
    if (view) view->owner = (FontObject *)Py_NewRef(self);
    return (PyObject *)view;
}

static Py_ssize_t glyph_view_len(PyObject *self)
{
    return ((GlyphViewObject *)self)->owner->value.glyphCount;
}

/* Python adds the length to a negative index before calling this, so with 3 glyphs view[-1]
   arrives as 2 and view[-4] as -1, which is refused. IndexError also ends a for loop over the
   view, since the type has no iterator of its own. */
static PyObject *glyph_view_item(PyObject *self, Py_ssize_t i)
{
    FontObject *font = ((GlyphViewObject *)self)->owner;
    if (i < 0 || i >= font->value.glyphCount || !font->value.glyphs) {
        PyErr_SetNone(PyExc_IndexError);
        return NULL;
    }
    GlyphInfoObject *glyph = PyObject_New(GlyphInfoObject, GlyphInfo_type);
    if (!glyph) return NULL;
    /* A shallow copy: the glyph's image still points at pixels that belong to the font, hence the
       reference taken next. */
    glyph->value = font->value.glyphs[i];
    glyph->owner = Py_NewRef(font);
    return (PyObject *)glyph;
}

/* raylib's GetGlyphIndex reads the first glyph whatever the count. */
static PyObject *get_glyph_index(PyObject *module, PyObject *const *args, Py_ssize_t n)
{
    int codepoint;
    if (!check_args(n, 2)) return NULL;
    if (!Py_IS_TYPE(args[0], Font_type)) {
        PyErr_SetString(PyExc_TypeError, "expected a Font");
        return NULL;
    }
    if (!to_int(args[1], &codepoint)) return NULL;
    const Font *font = &((FontObject *)args[0])->value;
    /* Tested here because the backend would read through the NULL pointer. */
    if (!font->glyphs) {
        PyErr_SetString(PyExc_ValueError, "Font has no glyph array");
        return NULL;
    }
    return PyLong_FromLong(rl.GetGlyphIndex(*font, codepoint));
}

/* ---- set-up, not measured ----------------------------------------------- */

static PyObject *color_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    Color c;
    /* The "b" code refuses values outside 0 to 255 with OverflowError, where to_color raises
       ValueError for a channel out of range. */
    if (!PyArg_ParseTuple(args, "bbbb", &c.r, &c.g, &c.b, &c.a)) return NULL;
    return new_color(c);
}

static PyObject *vector2_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    Vector2Object *o = PyObject_New(Vector2Object, Vector2_type);
    /* Parses straight into the new object. On a bad argument Py_CLEAR frees it and sets o to NULL,
       which the return then passes on with the exception. */
    if (o && !PyArg_ParseTuple(args, "ff", &o->value.x, &o->value.y)) Py_CLEAR(o);
    return (PyObject *)o;
}

static PyObject *rectangle_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    RectangleObject *o = PyObject_New(RectangleObject, Rectangle_type);
    /* r is NULL if the allocation failed; the && below then keeps it from being used. */
    Rectangle *r = o ? &o->value : NULL;
    if (o && !PyArg_ParseTuple(args, "ffff", &r->x, &r->y, &r->width, &r->height)) Py_CLEAR(o);
    return (PyObject *)o;
}

static PyObject *new_image(Image value)
{
    ImageObject *o = PyObject_New(ImageObject, Image_type);
    /* PyObject_New doesn't zero the fields, so exports must be set here or replaceable() would
       read garbage. */
    if (o) o->value = value, o->exports = 0;
    return (PyObject *)o;
}

/* Image(address, width, height, mipmaps, format): pixels lent by the caller. */
static PyObject *image_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    unsigned long long address;
    Image i;
    /* "K" does no overflow check on the address, and the other fields are checked only when the
       image is used. Address 0 makes an image without pixels. The caller must keep the memory
       alive, and before a flip or crop it must be memory that the backend may free. */
    if (!PyArg_ParseTuple(args, "Kiiii", &address, &i.width, &i.height, &i.mipmaps, &i.format))
        return NULL;
    i.data = (void *)(uintptr_t)address;
    return new_image(i);
}

static PyObject *load_image_from_screen(PyObject *module, PyObject *unused)
{
    return new_image(rl.LoadImageFromScreen());
}

static PyObject *load_font(PyObject *module, PyObject *arg)
{
    const char *path = PyUnicode_AsUTF8(arg);
    /* The object is allocated before the font is loaded, so a failed allocation leaves no loaded
       font behind. */
    FontObject *o = path ? PyObject_New(FontObject, Font_type) : NULL;
    if (o) o->value = rl.LoadFont(path);
    return (PyObject *)o;
}

static PyObject *load_sound(PyObject *module, PyObject *arg)
{
    const char *path = PyUnicode_AsUTF8(arg);
    SoundObject *o = path ? PyObject_New(SoundObject, Sound_type) : NULL;
    /* Both fields need setting, since PyObject_New leaves them uninitialized and play_sound tests
       unloaded. */
    if (o) o->value = rl.LoadSound(path), o->unloaded = 0;
    return (PyObject *)o;
}

/* ---- module --------------------------------------------------------------- */

static PyGetSetDef image_getset[] = {{"data", image_data, NULL, NULL, NULL}, {NULL}};
static PyGetSetDef font_getset[] = {{"glyphs", font_glyphs, NULL, NULL, NULL}, {NULL}};

/* Builds the slot array and the spec for one type. The extra slots sit directly before the closing
   {0}, so a non-empty list must end in a comma, which is why the uses below end in ",)". Slots
   contain commas themselves and can pass only through __VA_ARGS__. */
#define TYPE_SPEC(Name, Object, dealloc, ...)                                          \
    static PyType_Slot Name##_slots[] = {{Py_tp_dealloc, dealloc}, __VA_ARGS__ {0}};     \
    static PyType_Spec Name##_spec = {"capi_floor." #Name, sizeof(Object), 0,              \
                                      Py_TPFLAGS_DEFAULT, Name##_slots};

TYPE_SPEC(Color, ColorObject, record_dealloc, {Py_tp_new, color_new},)
TYPE_SPEC(Vector2, Vector2Object, record_dealloc, {Py_tp_new, vector2_new},)
TYPE_SPEC(Rectangle, RectangleObject, record_dealloc, {Py_tp_new, rectangle_new},)
TYPE_SPEC(Image, ImageObject, record_dealloc, {Py_tp_new, image_new},
          {Py_tp_getset, image_getset}, {Py_bf_getbuffer, image_getbuffer},
          {Py_bf_releasebuffer, image_releasebuffer},)
TYPE_SPEC(Font, FontObject, record_dealloc, {Py_tp_getset, font_getset},)
TYPE_SPEC(GlyphView, GlyphViewObject, glyph_view_dealloc, {Py_sq_length, glyph_view_len},
          {Py_sq_item, glyph_view_item},)
TYPE_SPEC(GlyphInfo, GlyphInfoObject, glyph_info_dealloc,)
TYPE_SPEC(Sound, SoundObject, record_dealloc,)

static PyMethodDef methods[] = {
    {"open", open_backend, METH_O, NULL},
    {"get_screen_width", get_screen_width, METH_NOARGS, NULL},
    {"rl_set_blend_factors_separate", (PyCFunction)(void (*)(void))rl_set_blend_factors_separate,
     METH_FASTCALL, NULL},
    {"color_alpha", (PyCFunction)(void (*)(void))color_alpha, METH_FASTCALL, NULL},
    {"draw_triangle", (PyCFunction)(void (*)(void))draw_triangle, METH_FASTCALL, NULL},
    {"draw_triangle_strip", (PyCFunction)(void (*)(void))draw_triangle_strip, METH_FASTCALL, NULL},
    {"image_flip_vertical", image_flip_vertical, METH_O, NULL},
    {"image_crop", (PyCFunction)(void (*)(void))image_crop, METH_FASTCALL, NULL},
    {"get_image_color", (PyCFunction)(void (*)(void))get_image_color, METH_FASTCALL, NULL},
    {"rl_load_texture", (PyCFunction)(void (*)(void))rl_load_texture, METH_FASTCALL, NULL},
    {"play_sound", play_sound, METH_O, NULL},
    {"get_glyph_index", (PyCFunction)(void (*)(void))get_glyph_index, METH_FASTCALL, NULL},
    {"load_image_from_screen", load_image_from_screen, METH_NOARGS, NULL},
    {"load_font", load_font, METH_O, NULL},
    {"load_sound", load_sound, METH_O, NULL},
    {NULL},
};

/* The size of -1 says that the module keeps its state in globals, here rl, the type pointers and
   buffer_name, and so doesn't support sub-interpreters. */
static struct PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "capi_floor", NULL, -1, methods};

static int add_type(PyObject *module, PyTypeObject **slot, PyType_Spec *spec)
{
    *slot = (PyTypeObject *)PyType_FromSpec(spec);
    /* The name is the part after the last dot: "capi_floor.Color" is added as "Color".
       PyModule_AddObjectRef takes its own reference, so the one in *slot stays with this file and
       the type lives on even if the module attribute is deleted. */
    return *slot ? PyModule_AddObjectRef(module, strrchr(spec->name, '.') + 1,
                                         (PyObject *)*slot) : -1;
}

PyMODINIT_FUNC PyInit_capi_floor(void)
{
    PyObject *module = PyModule_Create(&module_def);
    if (!module) return NULL;
    buffer_name = PyUnicode_InternFromString("_buffer");
    /* The chain stops at the first failure with its exception set. All the types must exist before
       the module is returned, since the conversions compare against these pointers and the
       constructors allocate from them. */
    if (!buffer_name || add_type(module, &Color_type, &Color_spec) < 0 ||
        add_type(module, &Vector2_type, &Vector2_spec) < 0 ||
        add_type(module, &Rectangle_type, &Rectangle_spec) < 0 ||
        add_type(module, &Image_type, &Image_spec) < 0 ||
        add_type(module, &Font_type, &Font_spec) < 0 ||
        add_type(module, &GlyphView_type, &GlyphView_spec) < 0 ||
        add_type(module, &GlyphInfo_type, &GlyphInfo_spec) < 0 ||
        add_type(module, &Sound_type, &Sound_spec) < 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
