"""The names that an installation adds to its target, in installation order."""

# (Python name, backend function) of the direct bindings.
DIRECT = (
    ("begin_blend_mode", "BeginBlendMode"), ("end_blend_mode", "EndBlendMode"),
    ("color_alpha", "ColorAlpha"), ("color_lerp", "ColorLerp"),
    ("color_to_int", "ColorToInt"), ("draw_circle_lines", "DrawCircleLines"),
    ("draw_ellipse", "DrawEllipse"), ("draw_ellipse_lines", "DrawEllipseLines"),
    ("draw_poly", "DrawPoly"),
    ("draw_spline_segment_bezier_cubic", "DrawSplineSegmentBezierCubic"),
    ("draw_triangle", "DrawTriangle"), ("export_image", "ExportImage"),
    ("get_glyph_index", "GetGlyphIndex"), ("get_image_color", "GetImageColor"),
    ("get_render_height", "GetRenderHeight"), ("get_render_width", "GetRenderWidth"),
    ("get_screen_height", "GetScreenHeight"), ("get_screen_width", "GetScreenWidth"),
    ("is_key_pressed_repeat", "IsKeyPressedRepeat"), ("is_shader_valid", "IsShaderValid"),
    ("is_texture_valid", "IsTextureValid"), ("is_image_valid", "IsImageValid"),
    ("load_font", "LoadFont"), ("load_image_from_screen", "LoadImageFromScreen"),
    ("load_texture", "LoadTexture"), ("rl_disable_framebuffer", "rlDisableFramebuffer"),
    ("rl_draw_render_batch_active", "rlDrawRenderBatchActive"),
    ("rl_get_shader_id_default", "rlGetShaderIdDefault"),
    ("rl_get_texture_id_default", "rlGetTextureIdDefault"), ("rl_rotatef", "rlRotatef"),
    ("rl_set_blend_factors", "rlSetBlendFactors"),
    ("rl_set_blend_factors_separate", "rlSetBlendFactorsSeparate"),
    ("rl_set_framebuffer_height", "rlSetFramebufferHeight"),
    ("rl_set_framebuffer_width", "rlSetFramebufferWidth"),
    ("rl_unload_texture", "rlUnloadTexture"), ("rlgl_close", "rlglClose"),
    ("rlgl_init", "rlglInit"), ("set_exit_key", "SetExitKey"),
    ("set_shapes_texture", "SetShapesTexture"), ("rl_set_texture", "rlSetTexture"),
    ("rl_begin", "rlBegin"), ("rl_tex_coord2f", "rlTexCoord2f"),
    ("rl_vertex2f", "rlVertex2f"), ("rl_end", "rlEnd"),
)
DIRECT_NAMES = tuple(name for name, _ in DIRECT)

# Added when absent, resolving their backend functions on each call.
LATE = ("init_audio_device", "close_audio_device", "is_audio_device_ready", "load_sound",
        "unload_sound", "play_sound", "stop_sound", "set_sound_volume")

# Added whatever the target holds: before the properties, then after them.
ALWAYS_FIRST = ("image_format", "image_flip_vertical", "image_crop", "_image_data",
                "_font_glyphs", "_font_recs")
RELEASE = ("release_font_glyph_images",)
ALWAYS_SECOND = ("rl_load_extensions", "rl_load_texture", "draw_triangle_strip")
ALWAYS = ALWAYS_FIRST + RELEASE + ALWAYS_SECOND

CONSTANTS = {"RL_QUADS": 7, "RL_ONE_MINUS_SRC_ALPHA": 771, "RL_FUNC_ADD": 32774,
             "RL_SRC_ALPHA": 770, "RL_ONE": 1}

# Everything a complete installation into an empty module adds.
EVERYTHING = DIRECT_NAMES + LATE + ALWAYS + ("BlendMode",) + tuple(CONSTANTS)


def public_names(module):
    """The attributes of `module` other than the dunder ones every module has."""
    return sorted(k for k in vars(module) if not k.startswith("__"))
