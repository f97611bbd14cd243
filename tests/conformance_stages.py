"""The set-ups that the conformance checks share: a hidden raylib window
with what checks need beside the module (frames read back, raylib's and GL's
own functions through ctypes), a window that receives key presses through
the X server, and raylib's audio device with a probe of what it mixes."""

import ctypes
import os
import struct
import tempfile
import time
import wave
from contextlib import contextmanager
from pathlib import Path

from harness import TIMEOUT
from window import Window

W, H = 200, 120  # the window, not square so that swapped sizes show
BLACK, WHITE = (0, 0, 0, 255), (255, 255, 255, 255)
LOG_INFO, LOG_WARNING = 3, 4
# A constant half-scale signal that lasts longer than a group's child may
# live: the device plays in real time, and on a loaded machine the checks
# between two probes take seconds, so a shorter tone could end there.
TONE_RATE = 8000
TONE_FRAMES = TONE_RATE * (TIMEOUT + 10)


def rgba(color):
    return (color.r, color.g, color.b, color.a)


class Pixels:
    """A frame read back with load_image_from_screen: pixels(x, y) -> rgba."""

    def __init__(self, rl):
        self.rl, self.image = rl, rl.load_image_from_screen()

    def __call__(self, x, y):
        return rgba(self.rl.get_image_color(self.image, x, y))

    def touches(self, x, y, color):
        """Whether `color` is within a pixel of (x, y): outlines land on
        either side of the exact position."""
        return any(self(x + dx, y + dy) == color for dx in (-1, 0, 1) for dy in (-1, 0, 1))


class Screen:
    """A hidden W x H window and the ctypes handles checks use beside the
    module: raylib's own functions and GL's object queries."""

    def __init__(self, rl, backend, title="conformance"):
        self.rl = rl
        self.window = Window(W, H, title, path=backend)
        self.raylib = raylib = self.window.raylib
        raylib.rlTranslatef.argtypes = [ctypes.c_float] * 3
        raylib.rlOrtho.argtypes = [ctypes.c_double] * 6
        raylib.rlReadScreenPixels.restype = ctypes.c_void_p
        raylib.MemFree.argtypes = [ctypes.c_void_p]
        raylib.LoadRenderTexture.restype = RenderTexture
        raylib.UnloadRenderTexture.argtypes = [RenderTexture]
        raylib.WindowShouldClose.restype = ctypes.c_bool
        raylib.IsKeyPressed.restype = raylib.IsKeyDown.restype = ctypes.c_bool
        self.gl = ctypes.CDLL("libGL.so.1")
        self.gl.glIsTexture.restype = self.gl.glIsProgram.restype = ctypes.c_ubyte

    @contextmanager
    def frame(self, background=BLACK):
        self.window.begin(background)
        try:
            yield
        finally:
            self.window.end()

    def pixels(self):
        return Pixels(self.rl)

    def quad(self, texture_id, left, top, right, bottom, color=WHITE):
        """The whole texture on a rectangle through rlgl's immediate mode;
        the corners go counter-clockwise on screen, as raylib culls back faces."""
        rl = self.rl
        rl.rl_set_texture(texture_id)
        rl.rl_begin(rl.RL_QUADS)
        self.raylib.rlColor4ub(*color)
        for u, v, x, y in ((0, 0, left, top), (0, 1, left, bottom), (1, 1, right, bottom),
                           (1, 0, right, top)):
            rl.rl_tex_coord2f(u, v)
            rl.rl_vertex2f(x, y)
        rl.rl_end()
        rl.rl_set_texture(0)

    @contextmanager
    def log(self):
        """raylib's log messages (their format strings) while the block runs."""
        messages = []
        callback = LOG_CALLBACK(lambda level, text, args: messages.append(text.decode()))
        self.raylib.SetTraceLogCallback(callback)
        self.raylib.SetTraceLogLevel(LOG_INFO)
        try:
            yield messages
        finally:
            self.raylib.SetTraceLogLevel(LOG_WARNING)
            self.raylib.SetTraceLogCallback(None)

    def gl_loader(self):
        """The address of GLX's procedure loader, which raylib's GLFW uses."""
        return ctypes.cast(self.gl.glXGetProcAddressARB, ctypes.c_void_p).value

    def close(self):
        self.window.close()


class Texture(ctypes.Structure):
    _fields_ = [("id", ctypes.c_uint), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("mipmaps", ctypes.c_int), ("format", ctypes.c_int)]


class RenderTexture(ctypes.Structure):
    _fields_ = [("id", ctypes.c_uint), ("texture", Texture), ("depth", Texture)]


LOG_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)


class XKeyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("root", ctypes.c_ulong),
                ("subwindow", ctypes.c_ulong), ("time", ctypes.c_ulong), ("x", ctypes.c_int),
                ("y", ctypes.c_int), ("x_root", ctypes.c_int), ("y_root", ctypes.c_int),
                ("state", ctypes.c_uint), ("keycode", ctypes.c_uint), ("same_screen", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("xkey", XKeyEvent), ("pad", ctypes.c_long * 24)]


class Keyboard(Screen):
    """A window that receives key presses sent to it through the X server,
    as a user's keyboard would deliver them."""

    KEY_PRESS, KEY_PRESS_MASK = 2, 1
    XK_a, XK_q, XK_Escape = 0x61, 0x71, 0xFF1B

    def __init__(self, rl, backend):
        title = f"conformance-keys-{os.getpid()}"
        super().__init__(rl, backend, title)
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_void_p)]
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(XEvent)]
        x.XFlush.argtypes = x.XCloseDisplay.argtypes = x.XFree.argtypes = [ctypes.c_void_p]
        self.display = x.XOpenDisplay(None)
        self.root = x.XDefaultRootWindow(self.display)
        self.target = self._find(title.encode())
        self.time = 1000  # X server time of the next event; GLFW wants it rising

    def _find(self, title):
        parent, root = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        self.x.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                          ctypes.byref(children), ctypes.byref(count))
        try:
            for i in range(count.value):
                name = ctypes.c_void_p()
                if self.x.XFetchName(self.display, children[i], ctypes.byref(name)):
                    found = ctypes.string_at(name) == title
                    self.x.XFree(name)
                    if found:
                        return children[i]
        finally:
            self.x.XFree(children)
        raise AssertionError("the raylib window is not on the X display")

    def press(self, keysym):
        """A key press without its release, as the first event of a held key
        or, repeated, as the auto-repeat of one."""
        event = XEvent()
        key = event.xkey
        key.type, key.display, key.window, key.root = (self.KEY_PRESS, self.display,
                                                       self.target, self.root)
        key.time, key.same_screen = self.time, 1
        key.keycode = self.x.XKeysymToKeycode(self.display, keysym)
        self.time += 1
        self.x.XSendEvent(self.display, self.target, 1, self.KEY_PRESS_MASK, ctypes.byref(event))
        self.x.XFlush(self.display)

    def poll(self):
        """One frame: raylib reads the window's events at its end."""
        with self.frame():
            pass

    def close(self):
        self.x.XCloseDisplay(self.display)
        super().close()


class Audio:
    """raylib's audio device, paced to real time (see audio_pacer.c), with a
    probe that reports the loudest sample raylib mixes."""

    def __init__(self, rl, backend):
        self.rl = rl
        self.raylib = ctypes.CDLL(backend)
        self.raylib.SetTraceLogLevel(LOG_WARNING)
        self.probe = ctypes.CDLL(os.environ["AUDIO_PROBE"])
        self.probe.probe_loudest.restype = ctypes.c_float
        self.probe.probe_periods.restype = ctypes.c_ulong
        self.directory = tempfile.TemporaryDirectory()
        self.wav = Path(self.directory.name) / "tone.wav"
        with wave.open(str(self.wav), "wb") as tone:
            tone.setnchannels(1)
            tone.setsampwidth(2)
            tone.setframerate(TONE_RATE)
            tone.writeframes(struct.pack("<h", 16384) * TONE_FRAMES)
        self.sound = None
        self.listening = False

    def listen(self):
        self.raylib.AttachAudioMixedProcessor(self.probe.probe_mix)
        self.listening = True

    def stop_listening(self):
        if self.listening:
            self.raylib.DetachAudioMixedProcessor(self.probe.probe_mix)
            self.listening = False

    def loudest(self, periods=3):
        """The loudest sample raylib mixes in the next few periods. A period
        mixed before the caller's last change may still be on its way: it is
        let through first."""
        self._wait(1)
        self.probe.probe_reset()
        self._wait(periods)
        return self.probe.probe_loudest()

    def _wait(self, periods):
        end = self.probe.probe_periods() + periods
        # Mixing stalls for seconds on a loaded machine; only a stall of half
        # the child's time means that it has stopped.
        deadline = time.monotonic() + TIMEOUT / 2
        while self.probe.probe_periods() < end:
            assert time.monotonic() < deadline, "raylib mixes no audio"
            time.sleep(0.002)

    def close(self):
        self.stop_listening()
        if self.rl.is_audio_device_ready():
            self.rl.close_audio_device()
        self.directory.cleanup()
