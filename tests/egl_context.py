"""An application's own OpenGL 3.3 core context, made through EGL with no
window and no display (mesa's surfaceless platform, drawing into a pbuffer),
for the tests of raylib with no raylib window: the caller loads GL into raylib
with `loader` and initialises rlgl itself."""

import ctypes
import functools

PLATFORM_SURFACELESS_MESA = 0x31DD
OPENGL_API = 0x30A2
SURFACE_TYPE, PBUFFER_BIT = 0x3033, 0x0001
RENDERABLE_TYPE, OPENGL_BIT = 0x3040, 0x0008
RED_SIZE, GREEN_SIZE, BLUE_SIZE, ALPHA_SIZE = 0x3024, 0x3023, 0x3022, 0x3021
WIDTH, HEIGHT = 0x3057, 0x3056
CONTEXT_MAJOR_VERSION, CONTEXT_MINOR_VERSION = 0x3098, 0x30FB
CONTEXT_OPENGL_PROFILE_MASK, CONTEXT_OPENGL_CORE_PROFILE_BIT = 0x30FD, 0x0001
NONE = 0x3038
GL_RGBA, GL_UNSIGNED_BYTE = 0x1908, 0x1401


def _attributes(*pairs):
    values = [v for pair in pairs for v in pair] + [NONE]
    return (ctypes.c_int * len(values))(*values)


class Context:
    """A current GL context drawing into a `width` x `height` pbuffer."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        egl = self.egl = ctypes.CDLL("libEGL.so.1")
        egl.eglGetProcAddress.restype = ctypes.c_void_p
        egl.eglGetProcAddress.argtypes = [ctypes.c_char_p]
        for name in ("eglInitialize", "eglMakeCurrent", "eglChooseConfig"):
            getattr(egl, name).restype = ctypes.c_uint
        egl.eglInitialize.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        egl.eglChooseConfig.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                        ctypes.c_int, ctypes.c_void_p]
        egl.eglCreatePbufferSurface.restype = ctypes.c_void_p
        egl.eglCreatePbufferSurface.argtypes = [ctypes.c_void_p] * 3
        egl.eglCreateContext.restype = ctypes.c_void_p
        egl.eglCreateContext.argtypes = [ctypes.c_void_p] * 4
        egl.eglMakeCurrent.argtypes = [ctypes.c_void_p] * 4

        get_display = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p,
                                       ctypes.c_void_p)(self.procedure("eglGetPlatformDisplayEXT"))
        self.display = get_display(PLATFORM_SURFACELESS_MESA, None, None)
        if not self.display or not egl.eglInitialize(self.display, None, None):
            raise RuntimeError("EGL: no surfaceless display")
        egl.eglBindAPI(OPENGL_API)
        config, count = ctypes.c_void_p(), ctypes.c_int()
        wanted = _attributes((SURFACE_TYPE, PBUFFER_BIT), (RENDERABLE_TYPE, OPENGL_BIT),
                             (RED_SIZE, 8), (GREEN_SIZE, 8), (BLUE_SIZE, 8), (ALPHA_SIZE, 8))
        if not egl.eglChooseConfig(self.display, wanted, ctypes.byref(config), 1,
                                   ctypes.byref(count)) or count.value < 1:
            raise RuntimeError("EGL: no RGBA pbuffer configuration")
        surface = egl.eglCreatePbufferSurface(self.display, config,
                                              _attributes((WIDTH, width), (HEIGHT, height)))
        context = egl.eglCreateContext(
            self.display, config, None,
            _attributes((CONTEXT_MAJOR_VERSION, 3), (CONTEXT_MINOR_VERSION, 3),
                        (CONTEXT_OPENGL_PROFILE_MASK, CONTEXT_OPENGL_CORE_PROFILE_BIT)))
        if not surface or not context or not egl.eglMakeCurrent(self.display, surface, surface,
                                                                context):
            raise RuntimeError("EGL: no OpenGL 3.3 core context")

    def procedure(self, name):
        return self.egl.eglGetProcAddress(name.encode())

    @property
    def loader(self):
        """The address of the GL procedure loader, for rl_load_extensions."""
        return ctypes.cast(self.egl.eglGetProcAddress, ctypes.c_void_p).value

    def pixel(self, x, y):
        """The RGBA colour at (x, y), y counted from the top as raylib does."""
        read = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_void_p)(
            self.procedure("glReadPixels"))
        out = (ctypes.c_ubyte * 4)()
        read(x, self.height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out)
        return tuple(out)


@functools.cache
def missing_platform():
    """Why this machine cannot make such a context (no libEGL, no mesa
    surfaceless platform, no OpenGL 3.3 core), or None where it can. Tried
    in a child, so that a driver that crashes takes only the child down."""
    from harness import run
    try:
        run("from egl_context import Context\nContext(8, 8)\n", prelude=False)
    except AssertionError as failure:
        last = [line for line in str(failure).splitlines() if line.strip()][-1]
        return f"no EGL context of mesa's surfaceless platform on this machine: {last}"
    return None
