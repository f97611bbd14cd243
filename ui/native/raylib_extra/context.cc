// Whether raylib has the graphics context a call needs. raylib's drawing,
// rlgl and texture functions write through rlgl's render batch and call GL
// through function pointers that rlLoadExtensions fills: before the first
// window (or rlglInit on an application's own context) both are null, after
// CloseWindow or rlglClose the batch is freed, and after CloseWindow the GL
// pointers lead into the library GLFW unloaded. The rule reads raylib's own
// state, each query resolved by the first call that needs it, and adds what
// this module sees of its own rlgl and GL calls:
//
// - IsWindowReady: raylib's window is open (InitWindow loaded GL and ran
//   rlglInit; CloseWindow ran rlglClose and cleared it).
// - GetTime with the monotonic clock: the instant the open window's
//   glfwInit ran, which tells one window from the next.
// - rlGetTextureIdDefault: 0 until rlglInit has run once; rlglClose does not
//   reset it.
// - GetFontDefault().glyphs: null until InitWindow's LoadFontDefault; the
//   arrays UnloadFontDefault frees keep their address, so a non-null array
//   with no window open means a window was opened and closed, and a new
//   address means a new window.
// - glad_glGenTextures, where the build exports glad's loader state: null
//   until rlLoadExtensions ran, whoever called it.
#include "raylib_extra.h"

#include <dlfcn.h>
#include <link.h>

#include <ctime>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace raylib_extra {

namespace {

// Something this module saw, which holds while raylib's last window is the
// one it was made in (or, outside a window, the one whose default font it
// recorded): a later window initialises GL and rlgl anew.
struct Mark {
    bool set = false;
    bool in_window = false;
    const void *font = nullptr;
    int64_t window = 0;  // the window's start instant, for a mark made in one
};

}  // namespace

struct ContextMarks {
    unsigned int (*texture_id_default)() = nullptr;
    Font (*font_default)() = nullptr;
    double (*time)() = nullptr;
    bool (*file_exists)(const char *) = nullptr;
    bool loader_state_resolved = false;
    void *const *loader_state = nullptr;  // null where the build exports none

    // This module's rl_load_extensions with no window open: GL is loaded for
    // the application's own context.
    Mark own_gl;
    // This module's rlgl_init with no window open: rlgl's batch is made for
    // the application's own context. Loading GL alone makes none, and after
    // a closed window the old batch is freed.
    Mark own_rlgl;
    // This module's rlgl_close, with no rlgl_init of it since: rlgl's batch
    // and default shader are freed.
    Mark rlgl_closed;
    // The default font's glyph array as last read.
    const void *observed_font = nullptr;
};

Context &context_of(void *handle) {
    static std::deque<Context> contexts;
    static std::deque<ContextMarks> marks;
    static Context *last = nullptr;
    if (last && last->library == handle)
        return *last;
    for (Context &context : contexts)
        if (context.library == handle)
            return *(last = &context);
    marks.emplace_back();
    return *(last = &contexts.emplace_back(Context{handle, nullptr, false, &marks.back()}));
}

namespace {

template <typename Function> Function *query(Context &context, Function *&slot, const char *name) {
    if (!slot)
        slot = reinterpret_cast<Function *>(find_symbol_in(context.library, name));
    return slot;
}

bool window_open(Context &context) {
    return query(context, context.window_ready, "IsWindowReady")();
}

unsigned int texture_id_default(Context &context) {
    return query(context, context.marks->texture_id_default, "rlGetTextureIdDefault")();
}

int64_t monotonic_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The instant the open window's glfwInit ran, on the monotonic clock that
// GLFW's timer reads: GetTime counts from it. Windows take milliseconds to
// open, so reads that bracket GetTime within 0.1 ms tell them apart.
int64_t window_started(Context &context) {
    auto time = query(context, context.marks->time, "GetTime");
    int64_t started = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int64_t before = monotonic_ns();
        double since = time();
        int64_t after = monotonic_ns();
        started = after - int64_t(since * 1e9);
        if (after - before < 100000)
            break;
    }
    return started;
}

bool same_window(int64_t a, int64_t b) { return (a > b ? a - b : b - a) < 1000000; }

void update_marked(Context &context) {
    ContextMarks &m = *context.marks;
    context.marked = m.own_gl.set || m.own_rlgl.set || m.rlgl_closed.set;
}

// With a window open: marks made outside it, or in an earlier window, no
// longer hold, since the window initialised GL and rlgl anew.
void forget_marks_of_other_windows(Context &context) {
    ContextMarks &m = *context.marks;
    m.own_gl = m.own_rlgl = Mark{};
    if (m.rlgl_closed.set &&
        (!m.rlgl_closed.in_window || !same_window(m.rlgl_closed.window, window_started(context))))
        m.rlgl_closed = Mark{};
    update_marked(context);
}

// With no window open: reads the default font's glyph array, and forgets the
// marks made outside a window that a newer window has made stale.
const void *window_font(Context &context) {
    ContextMarks &m = *context.marks;
    m.observed_font = query(context, m.font_default, "GetFontDefault")().glyphs;
    for (Mark *outside : {&m.own_gl, &m.own_rlgl, &m.rlgl_closed})
        if (outside->set && !outside->in_window && outside->font != m.observed_font)
            *outside = Mark{};
    update_marked(context);
    return m.observed_font;
}

// glad's loader state, where the build exports it: GL is loaded, by this
// module or by any other caller of rlLoadExtensions.
void *const *loader_state(Context &context) {
    ContextMarks &m = *context.marks;
    if (!m.loader_state_resolved) {
        m.loader_state = static_cast<void *const *>(
            find_symbol_in(context.library, "glad_glGenTextures", false));
        m.loader_state_resolved = true;
    }
    return m.loader_state;
}

bool ready(Context &context, Needs needs) {
    ContextMarks &m = *context.marks;
    bool window = window_open(context);
    if (window && context.marked)
        forget_marks_of_other_windows(context);
    // The window's GL stays current when rlgl is closed; its batch does not.
    if (window && (needs != Needs::batch || !m.rlgl_closed.set))
        return true;
    if (needs == Needs::matrices)
        return texture_id_default(context) != 0;
    const void *font = window ? m.observed_font : window_font(context);
    bool initialised = window || texture_id_default(context) != 0;
    // GL functions loaded and a context current: raylib's window; with no
    // window ever opened, glad's state where exported, else this module's
    // rl_load_extensions or an rlgl_init; after a closed window, whose GL
    // library GLFW unloaded, this module's rl_load_extensions since.
    bool gl = window;
    if (!gl && font)
        gl = m.own_gl.set;
    else if (!gl)
        gl = loader_state(context) ? *loader_state(context) != nullptr
                                   : m.own_gl.set || initialised;
    switch (needs) {
    case Needs::window:
        // GLFW asserts on a null window handle; once a window was opened the
        // handle stays, GLFW's calls return at once, and the screen read
        // needs GL alone (rcore.c, LoadImageFromScreen).
        return font != nullptr && gl;
    case Needs::gl:
        return gl;
    case Needs::font_atlas:
        // LoadFont uploads its atlas only once a window has set isGpuReady.
        return gl || font == nullptr;
    case Needs::batch:
        // After a closed window the default texture id stays, so an own
        // context counts only once this module's rlgl_init made its batch.
        return !m.rlgl_closed.set && initialised && (window || font == nullptr || m.own_rlgl.set);
    default:
        return false;
    }
}

// The file of the library that defines `function`.
std::string library_file(const void *function) {
    Dl_info info{};
    return dladdr(function, &info) && info.dli_fname ? info.dli_fname : "";
}

int collect_library_names(dl_phdr_info *info, size_t, void *names) {
    if (info->dlpi_name && *info->dlpi_name)
        static_cast<std::vector<std::string> *>(names)->push_back(info->dlpi_name);
    return 0;
}

// The file of another loaded copy of raylib whose window is open, or "".
std::string window_elsewhere(Context &context) {
    std::vector<std::string> names;
    dl_iterate_phdr(&collect_library_names, &names);
    std::vector<void *> asked{reinterpret_cast<void *>(context.window_ready)};
    std::string found;
    for (const std::string &name : names) {
        void *handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!handle)
            continue;
        void *ready = dlsym(handle, "IsWindowReady");
        bool known = !ready;
        for (void *seen : asked)
            known = known || seen == ready;
        if (!known) {
            asked.push_back(ready);
            if (reinterpret_cast<bool (*)()>(ready)())
                found = library_file(ready);
        }
        dlclose(handle);
        if (!found.empty())
            break;
    }
    return found;
}

[[noreturn]] void no_context(Context &context) {
    std::string elsewhere = context.window_ready ? window_elsewhere(context) : "";
    if (!elsewhere.empty())
        throw std::runtime_error("No graphics context: the window is open in another copy of "
                                 "raylib (" + elsewhere + "), not in the one this module calls (" +
                                 library_file(reinterpret_cast<void *>(context.window_ready)) +
                                 ")");
    throw std::runtime_error("No graphics context: open a window (or call rlgl_init) first");
}

void mark(Context &context, Mark &which, Mark value) {
    which = value;
    update_marked(context);
}

}  // namespace

void require_context_fully(Context &context, Needs needs) {
    if (!ready(context, needs))
        no_context(context);
}

void require_blend_context(Context &context, int mode) {
    if (context.window_ready && !context.marked && context.window_ready())
        return;
    if (mode == 0 && !window_open(context) && texture_id_default(context) == 0)
        return;
    require_context_fully(context, Needs::batch);
}

void require_file_context(Context &context, Needs needs, const char *path) {
    if (context.window_ready && !context.marked && context.window_ready())
        return;
    if (ready(context, needs))
        return;
    if (!query(context, context.marks->file_exists, "FileExists")(path))
        return;
    no_context(context);
}

void note_gl_loaded(Context &context) {
    if (!window_open(context))
        mark(context, context.marks->own_gl, Mark{true, false, window_font(context)});
    else if (context.marked)
        forget_marks_of_other_windows(context);
}

void check_rlgl_init(Context &context) {
    require_context(context, Needs::gl);
    ContextMarks &m = *context.marks;
    mark(context, m.rlgl_closed, Mark{});
    if (!window_open(context))
        mark(context, m.own_rlgl, Mark{true, false, window_font(context)});
}

// A second rlglClose frees the default batch and shader again
// (rlUnloadRenderBatch, rlUnloadShaderDefault), and so does one after
// CloseWindow, which ran rlglClose itself. Before any rlglInit there is
// nothing to free, and the GL calls need GL loaded.
void check_rlgl_close(Context &context) {
    bool closable = ready(context, Needs::batch);
    bool window = window_open(context);
    if (!closable) {
        if (window || texture_id_default(context) != 0)
            throw std::runtime_error("rlgl is already closed");
        if (ready(context, Needs::gl))
            return;
        no_context(context);
    }
    ContextMarks &m = *context.marks;
    // Without a window, ready() has read the font.
    mark(context, m.rlgl_closed,
         window ? Mark{true, true, nullptr, window_started(context)}
                : Mark{true, false, m.observed_font, 0});
    m.own_rlgl = Mark{};
    update_marked(context);
}

}  // namespace raylib_extra
