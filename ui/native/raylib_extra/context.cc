// Whether raylib has the graphics context a call needs. raylib's drawing,
// rlgl and texture functions write through rlgl's render batch and call GL
// through function pointers that rlLoadExtensions fills: before the first
// window (or rlglInit on an application's own context) both are null, after
// CloseWindow or rlglClose the batch is freed. The rule reads raylib's own
// state and adds what this module sees of its own rlgl calls:
//
// - IsWindowReady: raylib's window is open (InitWindow loaded GL and ran
//   rlglInit; CloseWindow ran rlglClose and cleared it).
// - rlGetTextureIdDefault: 0 until rlglInit has run once; rlglClose does not
//   reset it.
// - GetFontDefault().glyphs: null until InitWindow's LoadFontDefault; the
//   arrays UnloadFontDefault frees keep their address, so a non-null array
//   with no window open means a window was opened and closed, and a new
//   address means a new window.
#include "raylib_extra.h"

#include <stdexcept>

namespace raylib_extra {

bool (*window_ready)() = nullptr;
bool context_marked = false;

namespace {

unsigned int (*texture_id_default)() = nullptr;
Font (*font_default)() = nullptr;

// Something this module saw, which holds while raylib's last window is the
// one whose default font it recorded: a later window initialises rlgl anew.
// A mark made while a window was open holds until this module's rlgl_init:
// no later window can follow it, since that window's CloseWindow would
// close rlgl a second time.
struct Mark {
    bool set = false;
    bool in_window = false;
    const void *font = nullptr;
};

// This module's rl_load_extensions with no window open: GL is loaded for the
// application's own context.
Mark own_gl;
// This module's rlgl_init with no window open: rlgl's batch is made for the
// application's own context. Loading GL alone makes none, and after a
// closed window the old batch is freed.
Mark own_rlgl;
// This module's rlgl_close, with no rlgl_init of it since: rlgl's batch and
// default shader are freed.
Mark rlgl_closed;

// Whether any mark is set, which sends every call the slow way.
void update_marked() { context_marked = own_gl.set || own_rlgl.set || rlgl_closed.set; }

void mark(Mark &which, Mark value) {
    which = value;
    update_marked();
}

// A window initialises GL and rlgl anew, so a mark made outside one no
// longer holds once a window is open; a close made in it holds until this
// module's rlgl_init.
void forget_marks_outside_window() {
    own_gl = own_rlgl = Mark{};
    if (!rlgl_closed.in_window)
        rlgl_closed = Mark{};
    update_marked();
}

// The default font's glyph array as last read by window_font().
const void *observed_font = nullptr;

// Reads the default font's glyph array, and forgets the marks that a newer
// window has made stale, so that they stop sending calls the slow way.
const void *window_font() {
    observed_font = font_default().glyphs;
    for (Mark *outside : {&own_gl, &own_rlgl, &rlgl_closed})
        if (outside->set && !outside->in_window && outside->font != observed_font)
            *outside = Mark{};
    update_marked();
    return observed_font;
}

bool ready(Needs needs) {
    // A function added by an installation that failed before the queries
    // were resolved resolves them itself.
    if (!window_ready)
        resolve_context_queries();
    bool window = window_ready();
    if (window && context_marked)
        forget_marks_outside_window();
    // The window's GL stays current when rlgl is closed; its batch does not.
    if (window && (needs != Needs::batch || !rlgl_closed.set))
        return true;
    if (needs == Needs::window)
        return false;
    if (needs == Needs::matrices)
        return texture_id_default() != 0;
    const void *font = window_font();
    bool initialised = window || texture_id_default() != 0;
    // GL functions loaded and a context current: raylib's window, an own
    // context this module loaded GL for, or one that rlglInit ran on while
    // no raylib window had ever been open.
    bool gl = window || own_gl.set || (font == nullptr && initialised);
    switch (needs) {
    case Needs::gl:
        return gl;
    case Needs::font_atlas:
        // LoadFont uploads its atlas only once a window has set isGpuReady.
        return gl || font == nullptr;
    case Needs::batch:
        // After a closed window the default texture id stays, so an own
        // context counts only once this module's rlgl_init made its batch.
        return !rlgl_closed.set && initialised && (window || font == nullptr || own_rlgl.set);
    default:
        return false;
    }
}

[[noreturn]] void no_context() {
    throw std::runtime_error("No graphics context: open a window (or call rlgl_init) first");
}

}  // namespace

void resolve_context_queries() {
    auto ready = symbol<bool()>("IsWindowReady");
    auto texture = symbol<unsigned int()>("rlGetTextureIdDefault");
    auto font = symbol<Font()>("GetFontDefault");
    texture_id_default = texture;
    font_default = font;
    window_ready = ready;
}

void require_context_fully(Needs needs) {
    if (!ready(needs))
        no_context();
}

void note_gl_loaded() {
    if (!ready(Needs::window))
        mark(own_gl, Mark{true, false, window_font()});
}

void check_rlgl_init() {
    require_context(Needs::gl);
    mark(rlgl_closed, Mark{});
    if (!window_ready())
        mark(own_rlgl, Mark{true, false, window_font()});
}

// A second rlglClose frees the default batch and shader again
// (rlUnloadRenderBatch, rlUnloadShaderDefault), and so does one after
// CloseWindow, which ran rlglClose itself. Before any rlglInit there is
// nothing to close, and GL may not be loaded.
void check_rlgl_close() {
    bool closable = ready(Needs::batch);
    bool window = window_ready();
    if (!closable) {
        if (window || texture_id_default() != 0)
            throw std::runtime_error("rlgl is already closed");
        no_context();
    }
    // Without a window, ready() has read the font.
    mark(rlgl_closed, window ? Mark{true, true, nullptr} : Mark{true, false, observed_font});
    own_rlgl = Mark{};
    update_marked();
}

}  // namespace raylib_extra
