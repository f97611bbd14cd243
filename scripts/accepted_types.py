"""What the calls accept, where the signature nanobind renders says less or
other: the stubs the generator writes (scripts/installed_api.py) are
nanobind's stub generator with these types put in. The signatures shown at
run time stay as nanobind renders them.

Types are written with their modules (`collections.abc.Buffer`) before
nanobind simplifies them, which adds the imports they need.
"""

import types

from nanobind.stubgen import StubGen

# The implicit conversions take a tuple or a list wherever a Vector2 or a
# Color argument goes, so every parameter of these types takes one. A list
# is invariant: a list of ints in a variable is no list[float], hence both.
VECTOR2 = "_raylib_types.Vector2 | tuple[float, float] | list[float] | list[int]"
COLOR = "_raylib_types.Color | tuple[int, int, int, int] | list[int]"
PARAMETERS = {"_raylib_types.Vector2": VECTOR2, "_raylib_types.Color": COLOR}

IMAGE = "_raylib_types.Image"
FONT = "_raylib_types.Font"
# Any buffer of bytes: bytes, bytearray, a pixel view, a NumPy array.
BUFFER = "collections.abc.Buffer"
TEXTURE_BYTES = "ndarray[dtype=uint8, shape=(*), order='C', writable=False]"

# Per function or method (its qualified name): rendered parameter type ->
# accepted type, and "->" for the result. These functions take an `object`
# and convert it themselves, or take an array the binding layer imports.
ENTRIES = {
    "image_format": {"object": IMAGE},
    "image_flip_vertical": {"object": IMAGE},
    "image_crop": {"object": IMAGE},
    "_image_data": {"object": IMAGE, "->": "memoryview | None"},
    "_font_glyphs": {"object": FONT},
    "_font_recs": {"object": FONT},
    "rl_load_texture": {TEXTURE_BYTES: BUFFER},
    # A float32 array of rows (x, y), or a sequence of points.
    "draw_triangle_strip": {"object": f"{BUFFER} | collections.abc.Sequence[{VECTOR2}]"},
    "Vector2.__init__": {"collections.abc.Sequence": "collections.abc.Sequence[float]"},
    "Color.__init__": {"collections.abc.Sequence": "collections.abc.Sequence[int]"},
    "Image.from_buffer": {"object": BUFFER, "->": IMAGE},
}


def split_parameters(text):
    """The comma-separated parts of `text` at bracket depth zero."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    parts.append(text[start:].strip())
    return [part for part in parts if part]


# (entry, rendered type) of every rule of ENTRIES that found its type.
APPLIED = set()


def unused_rules():
    """The rules of ENTRIES whose entry or rendered type no stub showed: a
    signature has changed, and the rule with it."""
    return sorted((entry, rendered) for entry, rules in ENTRIES.items() for rendered in rules
                  if (entry, rendered) not in APPLIED)


def accepting(signature, rules, entry=None):
    """A rendered `def name(params) -> result` with the accepted types put in."""
    head, _, rest = signature.partition("(")
    depth = 1
    for i, c in enumerate(rest):
        depth += (c in "([{") - (c in ")]}")
        if depth == 0:
            break
    parameters, result = rest[:i], rest[i + 1:].removeprefix(" -> ")
    widened = []
    for parameter in split_parameters(parameters):
        name, colon, annotation = parameter.partition(": ")
        if colon:
            annotation, equals, default = annotation.partition(" = ")
            if annotation in rules:
                APPLIED.add((entry, annotation))
            annotation = rules.get(annotation, annotation)
            parameter = f"{name}: {annotation}{equals}{default}"
        widened.append(parameter)
    if "->" in rules:
        APPLIED.add((entry, "->"))
    return f"{head}({', '.join(widened)}) -> {rules.get('->', result)}"


def result_of(signature):
    return signature[signature.rindex(") -> ") + 5:]


class AcceptingStubGen(StubGen):
    """nanobind's stub generator with the accepted types of ENTRIES and
    PARAMETERS, properties whose getter is a function of another module (as
    `Image.data` is), `__iter__` where Python iterates a class through
    its `__len__` and `__getitem__` (type checkers need it spelt out), and a
    module's `__version__`, which nanobind's generator leaves out."""

    entries, parameters = ENTRIES, PARAMETERS

    def put(self, value, name=None, parent=None):
        super().put(value, name, parent)
        if isinstance(value, types.ModuleType) and parent is None and \
                isinstance(getattr(value, "__version__", None), str):
            self.write_ln("__version__: str")

    def accepting(self, fn, signature):
        entry = getattr(fn, "__qualname__", None) or fn.__name__
        rules = dict(self.parameters)
        rules.update(self.entries.get(entry, {}))
        return accepting(signature, rules, entry)

    def put_nb_overload(self, fn, sig, name=None, is_classmethod=False):
        super().put_nb_overload(fn, (self.accepting(fn, sig[0]),) + tuple(sig[1:]), name,
                                is_classmethod)

    def put_property(self, prop, name):
        getter = prop.fget
        if prop.fset is not None or type(getter).__name__ != "nb_func":
            return super().put_property(prop, name)
        result = result_of(self.accepting(getter, getter.__nb_signature__[0][0]))
        self.write_ln("@property")
        self.write_ln(f"def {name}(self) -> {self.simplify_types(result)}: ...\n")

    def put_type(self, tp, name):
        super().put_type(tp, name)
        members = vars(tp)
        if "__len__" in members and "__getitem__" in members and "__iter__" not in members:
            item = result_of(members["__getitem__"].__nb_signature__[0][0])
            self.depth += 1
            iterator = self.simplify_types(f"collections.abc.Iterator[{item}]")
            self.write_ln(f"def __iter__(self) -> {iterator}: ...\n")
            self.depth -= 1


class RenderedStubGen(AcceptingStubGen):
    """The signatures exactly as nanobind renders them at run time."""

    entries, parameters = {}, {}
    put_type = StubGen.put_type
