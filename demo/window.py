"""Window set-up that _raylib_extra leaves to its caller, through ctypes on
the same raylib library (dlopen of the same path yields the same library)."""

import ctypes
import os
from pathlib import Path

FLAG_WINDOW_HIDDEN = 0x00000080
LOG_WARNING = 4


def library_path():
    """The raylib 5.5 library: RAYLIB_LIBRARY, else the one set-up fetched."""
    default = Path(__file__).resolve().parent.parent / ".backend" / "libraylib.so"
    return os.environ.get("RAYLIB_LIBRARY") or str(default)


class RaylibColor(ctypes.Structure):
    _fields_ = [("r", ctypes.c_ubyte), ("g", ctypes.c_ubyte), ("b", ctypes.c_ubyte),
                ("a", ctypes.c_ubyte)]


class Window:
    """A raylib window: hidden unless `visible`, closed by close()."""

    def __init__(self, width=320, height=240, title="raylib_extra", visible=False, path=None):
        self.raylib = ctypes.CDLL(path or library_path())
        self.raylib.InitWindow.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_char_p]
        self.raylib.ClearBackground.argtypes = [RaylibColor]
        self.raylib.SetTraceLogLevel(LOG_WARNING)
        if not visible:
            self.raylib.SetConfigFlags(FLAG_WINDOW_HIDDEN)
        self.raylib.InitWindow(width, height, title.encode())
        if not self.raylib.IsWindowReady():
            raise RuntimeError("raylib could not open a window")

    def begin(self, background=(0, 0, 0, 255)):
        self.raylib.BeginDrawing()
        self.raylib.ClearBackground(RaylibColor(*background))

    def end(self):
        self.raylib.EndDrawing()

    def close(self):
        self.raylib.CloseWindow()
