"""References to the functions install defined or extended, saved after the
installation, then emptied by later extensions that the peer module
(tests/peer_binding) makes through the binding layer (forwarding.cc)."""

import json

import pytest

from harness import run

# Each kind of function install defines or extends: what the child does
# before install, the saved reference (after install), the peer's extension
# of its name, and the calls made through it, each followed by what it
# returns and the backend functions the fake recorded.
KINDS = {
    "direct binding": dict(
        save="rl.color_to_int", extend='peer.extend(rl, "color_to_int")',
        calls={"f(rt.Color(1, 2, 3, 4))": ["16909060", ["ColorToInt"]],
               'f("a")': ["'peer a'", []]}),
    "always added": dict(
        save="rl.image_format", extend='peer.extend(rl, "image_format")',
        calls={"f(rt.Image(), 7)": ["None", ["ImageFormat"]],
               'f("a")': ["'peer a'", []]}),
    "audio": dict(
        save="rl.is_audio_device_ready", extend='peer.extend(rl, "is_audio_device_ready")',
        calls={"f()": ["False", ["IsAudioDeviceReady"]], 'f("a")': ["'peer a'", []]}),
    "the target's own, extended by install": dict(
        before='peer.extend(rl, "image_format")',
        save="rl.image_format", extend='peer.extend(rl, "image_format")',
        calls={"f(rt.Image(), 7)": ["None", ["ImageFormat"]], 'f("a")': ["'peer a'", []]}),
    "Vector2.__init__": dict(
        save="rt.Vector2.__init__", extend="peer.extend_vector2(rt.Vector2)",
        calls={"built(f, rt.Vector2, [1, 2])": ["(1.0, 2.0)", []],
               "built(f, rt.Vector2, 1.5, 2)": ["(1.5, 2.0)", []],
               "built(f, rt.Vector2, 5)": ["(5.0, 5.0)", []]}),
    "Color.__init__": dict(
        save="rt.Color.__init__", extend="peer.extend_color(rt.Color)",
        calls={"built(f, rt.Color, (1, 2, 3, 4))": ["(1, 2, 3, 4)", []],
               "built(f, rt.Color, 5, 6, 7, 8)": ["(5, 6, 7, 8)", []],
               "built(f, rt.Color, 9)": ["(9, 9, 9, 9)", []]}),
}

CHILD = """
    import json, os
    sys.path.insert(0, os.environ["PEER"])
    import _raylib_peer as peer
    from fake import Fake
    fake = Fake(BACKEND)

    def built(init, cls, *args):
        made = cls.__new__(cls)
        init(made, *args)
        fields = ("x", "y") if cls is rt.Vector2 else ("r", "g", "b", "a")
        return tuple(getattr(made, field) for field in fields)

    def observe(function):
        seen = []
        for call in CALLS:
            fake.reset()
            result = eval(call, globals(), {"f": function})
            seen.append([repr(result), [line.split("(")[0] for line in fake.log()]])
        return seen

    def introspection(function):
        return [function.__name__, function.__qualname__, function.__doc__,
                list(function.__nb_signature__), function.__module__]
"""


def child(kind, steps):
    """The child's source: the kind's set-up, install, the saved reference
    `saved`, then `steps`."""
    spec = KINDS[kind]
    return (CHILD + f"""
    CALLS = {list(spec["calls"])!r}
    {spec.get("before", "")}
    install()
    saved = {spec["save"]}
    def extend():
        {spec["extend"]}
    def current():
        return {spec["save"]}
    """ + steps)


@pytest.mark.parametrize("pattern", ["once", "twice", "twice, called between"])
@pytest.mark.parametrize("kind", KINDS)
def test_a_reference_saved_after_install_calls_the_function_now_under_its_name(
        fake_backend, peer_env, kind, pattern):
    extensions = 1 if pattern == "once" else 2
    out = run(child(kind, f"""
    between = {pattern.endswith("between")!r}
    for _ in range({extensions}):
        extend()
        if between:
            observe(saved)
    assert current() is not saved
    print(json.dumps([observe(saved), observe(current())]))
    """), backend=fake_backend, installed=False, env=peer_env)
    through_saved, through_current = json.loads(out.splitlines()[-1])
    assert through_saved == list(KINDS[kind]["calls"].values())
    assert through_current == through_saved


@pytest.mark.parametrize("kind", KINDS)
def test_an_emptied_reference_introspects_as_empty(fake_backend, peer_env, kind):
    # The binding layer zeroed the emptied object's records in place: its
    # name and signatures read empty, its module as before.
    out = run(child(kind, """
    module = saved.__module__
    extend()
    extend()
    print(json.dumps([module, introspection(saved)]))
    """), backend=fake_backend, installed=False, env=peer_env)
    module, seen = json.loads(out.splitlines()[-1])
    assert seen == ["", None, "", [], module]


# What a name holds that is no extension of the function saved: a function
# of the same binding layer without its overloads, or any other object.
REPLACEMENTS = {
    "a Python function": "lambda *args: None",
    "another binding-layer function": "rx.install",
    "another class's constructor": "rt.Rectangle.__init__",
}


@pytest.mark.parametrize("replacement", REPLACEMENTS.values(), ids=REPLACEMENTS)
@pytest.mark.parametrize("kind", ["direct binding", "always added", "Vector2.__init__"])
def test_a_name_that_holds_no_extension_of_the_reference_refuses_the_call(
        fake_backend, peer_env, kind, replacement):
    name = KINDS[kind]["save"].rsplit(".", 1)
    out = run(child(kind, f"""
    extend()
    setattr({name[0]}, {name[1]!r}, {replacement})
    for _ in range(2):
        try:
            observe(saved)
        except RuntimeError as error:
            print(error)
    """), backend=fake_backend, installed=False, env=peer_env)
    assert out.splitlines() == [f"The function '{name[1]}' that this one was extended "
                                "into has been replaced"] * 2
