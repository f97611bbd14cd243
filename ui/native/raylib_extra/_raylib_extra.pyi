from collections.abc import Iterator
import types

import _raylib_types


class GlyphView:
    def __getitem__(self, arg: int, /) -> _raylib_types.GlyphInfo: ...

    def __len__(self) -> int: ...

    def __iter__(self) -> Iterator[_raylib_types.GlyphInfo]: ...

class RectangleView:
    def __getitem__(self, arg: int, /) -> _raylib_types.Rectangle: ...

    def __len__(self) -> int: ...

    def __iter__(self) -> Iterator[_raylib_types.Rectangle]: ...

class Sound:
    @property
    def frameCount(self) -> int: ...

def install(arg0: types.ModuleType, arg1: str, /) -> None: ...

__version__: str
