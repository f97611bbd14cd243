// The direct bindings, added to the target module where it lacks them, and
// the blend-mode and rlgl constants.
#include "raylib_extra.h"

#include <stdexcept>
#include <type_traits>

namespace raylib_extra {

namespace {

// What a direct binding takes from Python for each backend parameter: a
// record by reference to the one inside its Python object, copied once, into
// the backend call; an image with its Python object, whose `_buffer` tells a
// Python-backed image; and a C string as Text, so its NULs can be refused.
template <typename Argument> struct Parameter {
    using type = std::conditional_t<std::is_class_v<Argument>, const Argument &, Argument>;
};
template <> struct Parameter<Image> { using type = nb::pointer_and_handle<Image>; };
template <> struct Parameter<const char *> { using type = Text; };

template <typename Argument> const Argument &backend_value(const Argument &value) { return value; }
const Image &backend_value(const nb::pointer_and_handle<Image> &image) { return *image.p; }
const char *backend_value(const Text &text) { return path_chars(text); }

// Checks that refuse, before the call, argument values the backend cannot
// handle; a binding without one has `no_check`.
constexpr std::nullptr_t no_check = nullptr;

// What a binding needs of raylib's graphics context (context.cc), tested
// after the arguments' own checks, right before the backend call, with the
// values the backend gets.
struct NoContext {
    template <typename... Values> static void test(Context &, const Values &...) {}
};
template <Needs needs> struct InContext {
    template <typename... Values> static void test(Context &context, const Values &...) {
        require_context(context, needs);
    }
};
using Batch = InContext<Needs::batch>;
using Gl = InContext<Needs::gl>;
using Matrices = InContext<Needs::matrices>;
using Window = InContext<Needs::window>;
struct Blend {
    static void test(Context &context, int mode) { require_blend_context(context, mode); }
    static void test(Context &context) { require_blend_context(context, 0); }
};
template <Needs needs> struct File {
    static void test(Context &context, const char *path) {
        require_file_context(context, needs, path);
    }
};
using TextureFile = File<Needs::gl>;
using FontFile = File<Needs::font_atlas>;
struct RlglInit {
    static void test(Context &context, int, int) { check_rlgl_init(context); }
};
struct RlglClose {
    static void test(Context &context) { check_rlgl_close(context); }
};

// One adapter per backend function type: it resolves the function once, at
// installation, and the function object keeps the address by value, with
// the context of the library it came from.
template <typename Signature, typename Rule = NoContext, auto check = no_check> struct Direct;

template <typename Result, typename... Args, typename Rule, auto check>
struct Direct<Result(Args...), Rule, check> {
    static void add(nb::handle target, const char *name, const char *backend_name) {
        Result (*function)(Args...) = symbol<Result(Args...)>(backend_name);
        Context *context = &context_of(library);
        add_function(target, name,
                     [function, context](typename Parameter<Args>::type... args) -> Result {
                         if constexpr (!std::is_same_v<decltype(check), std::nullptr_t>)
                             check(args...);
                         return call(function, *context, backend_value(args)...);
                     });
    }

    template <typename... Values>
    static Result call(Result (*function)(Args...), Context &context, const Values &...values) {
        Rule::test(context, values...);
        return function(values...);
    }
};

using ImageArgument = nb::pointer_and_handle<Image>;

void check_image_color(const ImageArgument &argument, int x, int y) {
    check_pixels_to_read(argument.h, *argument.p);
    refuse(color_refusal(*argument.p, x, y));
}

void check_export_image(const ImageArgument &argument, const Text &file_name) {
    check_pixels_to_read(argument.h, *argument.p);
    refuse(export_refusal(*argument.p, path_chars(file_name)));
}

// The backend reads the first glyph whatever the count.
void check_glyph_index(const Font &font, int) {
    if (!font.glyphs)
        throw std::invalid_argument("Font has no glyph array");
}

struct Entry {
    const char *name;
    const char *backend_name;
    void (*add)(nb::handle target, const char *name, const char *backend_name);
};

using CString = const char *;

// In installation order; a missing backend function stops at its entry.
constexpr Entry direct_bindings[] = {
    {"begin_blend_mode", "BeginBlendMode", &Direct<void(int), Blend>::add},
    {"end_blend_mode", "EndBlendMode", &Direct<void(), Blend>::add},
    {"color_alpha", "ColorAlpha", &Direct<Color(Color, float)>::add},
    {"color_lerp", "ColorLerp", &Direct<Color(Color, Color, float)>::add},
    {"color_to_int", "ColorToInt", &Direct<int(Color)>::add},
    {"draw_circle_lines", "DrawCircleLines",
     &Direct<void(int, int, float, Color), Batch>::add},
    {"draw_ellipse", "DrawEllipse", &Direct<void(int, int, float, float, Color), Batch>::add},
    {"draw_ellipse_lines", "DrawEllipseLines",
     &Direct<void(int, int, float, float, Color), Batch>::add},
    {"draw_poly", "DrawPoly", &Direct<void(Vector2, int, float, float, Color), Batch>::add},
    {"draw_spline_segment_bezier_cubic", "DrawSplineSegmentBezierCubic",
     &Direct<void(Vector2, Vector2, Vector2, Vector2, float, Color), Batch>::add},
    {"draw_triangle", "DrawTriangle",
     &Direct<void(Vector2, Vector2, Vector2, Color), Batch>::add},
    {"export_image", "ExportImage",
     &Direct<bool(Image, CString), NoContext, &check_export_image>::add},
    {"get_glyph_index", "GetGlyphIndex",
     &Direct<int(Font, int), NoContext, &check_glyph_index>::add},
    {"get_image_color", "GetImageColor",
     &Direct<Color(Image, int, int), NoContext, &check_image_color>::add},
    {"get_render_height", "GetRenderHeight", &Direct<int()>::add},
    {"get_render_width", "GetRenderWidth", &Direct<int()>::add},
    {"get_screen_height", "GetScreenHeight", &Direct<int()>::add},
    {"get_screen_width", "GetScreenWidth", &Direct<int()>::add},
    {"is_key_pressed_repeat", "IsKeyPressedRepeat", &Direct<bool(int)>::add},
    {"is_shader_valid", "IsShaderValid", &Direct<bool(Shader)>::add},
    {"is_texture_valid", "IsTextureValid", &Direct<bool(Texture)>::add},
    {"is_image_valid", "IsImageValid", &Direct<bool(Image)>::add},
    {"load_font", "LoadFont", &Direct<Font(CString), FontFile>::add},
    {"load_image_from_screen", "LoadImageFromScreen", &Direct<Image(), Window>::add},
    {"load_texture", "LoadTexture", &Direct<Texture(CString), TextureFile>::add},
    {"rl_disable_framebuffer", "rlDisableFramebuffer", &Direct<void(), Gl>::add},
    {"rl_draw_render_batch_active", "rlDrawRenderBatchActive", &Direct<void(), Batch>::add},
    {"rl_get_shader_id_default", "rlGetShaderIdDefault", &Direct<unsigned int()>::add},
    {"rl_get_texture_id_default", "rlGetTextureIdDefault", &Direct<unsigned int()>::add},
    {"rl_rotatef", "rlRotatef", &Direct<void(float, float, float, float), Matrices>::add},
    {"rl_set_blend_factors", "rlSetBlendFactors", &Direct<void(int, int, int)>::add},
    {"rl_set_blend_factors_separate", "rlSetBlendFactorsSeparate",
     &Direct<void(int, int, int, int, int, int)>::add},
    {"rl_set_framebuffer_height", "rlSetFramebufferHeight", &Direct<void(int)>::add},
    {"rl_set_framebuffer_width", "rlSetFramebufferWidth", &Direct<void(int)>::add},
    {"rl_unload_texture", "rlUnloadTexture", &Direct<void(unsigned int), Gl>::add},
    {"rlgl_close", "rlglClose", &Direct<void(), RlglClose>::add},
    {"rlgl_init", "rlglInit", &Direct<void(int, int), RlglInit>::add},
    {"set_exit_key", "SetExitKey", &Direct<void(int)>::add},
    {"set_shapes_texture", "SetShapesTexture", &Direct<void(Texture, Rectangle)>::add},
    {"rl_set_texture", "rlSetTexture", &Direct<void(unsigned int), Batch>::add},
    {"rl_begin", "rlBegin", &Direct<void(int), Batch>::add},
    {"rl_tex_coord2f", "rlTexCoord2f", &Direct<void(float, float)>::add},
    {"rl_vertex2f", "rlVertex2f", &Direct<void(float, float), Batch>::add},
    {"rl_end", "rlEnd", &Direct<void(), Batch>::add},
};
static_assert(sizeof(direct_bindings) / sizeof(Entry) == 44);

struct Constant {
    const char *name;
    int value;
};

constexpr Constant blend_modes[] = {
    {"BLEND_ALPHA", 0},           {"BLEND_ADDITIVE", 1},         {"BLEND_MULTIPLIED", 2},
    {"BLEND_ADD_COLORS", 3},      {"BLEND_SUBTRACT_COLORS", 4},  {"BLEND_ALPHA_PREMULTIPLY", 5},
    {"BLEND_CUSTOM", 6},          {"BLEND_CUSTOM_SEPARATE", 7},
};

// rlgl's macros of the same names: GL enumerants.
constexpr Constant rlgl_constants[] = {
    {"RL_QUADS", 0x0007},     {"RL_ONE_MINUS_SRC_ALPHA", 0x0303}, {"RL_FUNC_ADD", 0x8006},
    {"RL_SRC_ALPHA", 0x0302}, {"RL_ONE", 0x0001},
};

}  // namespace

void add_direct_bindings(nb::handle target) {
    for (const Entry &entry : direct_bindings)
        if (!has_attribute(target, entry.name))
            entry.add(target, entry.name, entry.backend_name);
}

void add_constants(nb::handle target) {
    nb::dict modes;
    for (const Constant &mode : blend_modes)
        modes[mode.name] = mode.value;
    // The enumeration belongs to the target, not to install's caller, which
    // the functional API would otherwise take from the calling frame.
    if (!has_attribute(target, "BlendMode"))
        nb::setattr(target, "BlendMode",
                    nb::module_::import_("enum").attr("IntEnum")(
                        "BlendMode", modes, nb::arg("module") = nb::getattr(target, "__name__", nb::none())));
    for (const Constant &constant : rlgl_constants)
        nb::setattr(target, constant.name, nb::int_(constant.value));
}

}  // namespace raylib_extra
