"""The Sound type and the late-bound audio functions (audio.cc)."""

import math

import pytest

import fake
from harness import run

UNLOADED = "Sound has already been unloaded"

# What the fake's first LoadSound hands out after a reset, as it logs it.
FIRST_SOUND = "Sound(0x1000,0x0,48000,32,2,2177)"

# Calls each expression and prints, per expression, the exception type and
# the first line of its message, or "ok" and the value.
ERRORS = """
def errors(*calls):
    for call in calls:
        try:
            value = eval(call)
        except Exception as e:
            print(type(e).__name__, str(e).splitlines()[0] if str(e) else "")
        else:
            print("ok", value)
"""

EIGHT = ("init_audio_device", "close_audio_device", "is_audio_device_ready", "load_sound",
         "unload_sound", "play_sound", "stop_sound", "set_sound_volume")


@pytest.mark.parametrize("present, calls", [
    ((), [("rl.init_audio_device()", "InitAudioDevice"),
          ("rl.close_audio_device()", "CloseAudioDevice"),
          ("rl.is_audio_device_ready()", "IsAudioDeviceReady"),
          ("rl.load_sound('a.wav')", "LoadSound")]),
    (("LoadSound",), [("rl.unload_sound(s)", "UnloadSound"),
                      ("rl.play_sound(s)", "PlaySound"),
                      ("rl.stop_sound(s)", "StopSound"),
                      ("rl.set_sound_volume(s, 0.5)", "SetSoundVolume")]),
], ids=["device-and-load", "sound-functions"])
def test_missing_audio_functions_fail_only_when_called(fake_without, present, calls):
    backend = fake_without(*(name for name in fake.AUDIO if name not in present))
    out = run(ERRORS + f"""
assert all(callable(getattr(rl, name)) for name in {EIGHT!r})
s = rl.load_sound("a.wav") if {bool(present)} else None
# Looked up on every call, so every call fails alike.
errors(*[call for call, name in {calls!r} for _ in range(2)])
""", backend=backend)
    assert out.splitlines() == [
        f"RuntimeError Missing active Raylib API: {name}" for _, name in calls for _ in range(2)]


def test_install_keeps_an_existing_load_sound(fake_backend):
    run(f"""
        def mine(path):
            return "mine"
        rl.load_sound = mine
        install()
        assert rl.load_sound is mine
        assert all(callable(getattr(rl, name)) for name in {EIGHT!r})
    """, backend=fake_backend, installed=False)


def test_load_sound_takes_only_text(fake_without):
    out = run(ERRORS + """
import pathlib
class Text(str):
    pass
errors("rl.load_sound(b'a.wav')", "rl.load_sound(None)", "rl.load_sound(pathlib.Path('a.wav'))",
       "rl.load_sound(chr(0xDC80))", "rl.load_sound(Text('a.wav'))")
""", backend=fake_without("LoadSound"))
    lines = out.splitlines()
    assert [line.split(" ", 1)[0] for line in lines[:4]] == ["TypeError"] * 4
    assert all("incompatible function arguments" in line for line in lines[:4])
    # A str subclass gets as far as the lookup.
    assert lines[4] == "RuntimeError Missing active Raylib API: LoadSound"


def test_load_sound_passes_the_path_and_keeps_the_record(fake_backend):
    run("""
        from fake import Fake
        fake = Fake(BACKEND)
        class Text(str):
            pass
        s = rl.load_sound(Text("dir/ünï.wav"))
        try:
            rl.load_sound("cut\\0here.wav")
        except ValueError as error:
            assert str(error) == "embedded null character in path"
        else:
            raise AssertionError("a NUL inside the path reached the backend")
        assert fake.calls("LoadSound") == ['LoadSound("dir/ünï.wav")']
        assert type(s) is rx.Sound and s.frameCount == 2177

        fake.set_result("LoadSound", 2**32 - 1)
        big = rl.load_sound("big.wav")
        assert big.frameCount == 2**32 - 1
        try:
            big.frameCount = 1
        except AttributeError:
            pass
        else:
            raise AssertionError("frameCount was assigned")
        assert big.frameCount == 2**32 - 1
    """, backend=fake_backend)


def test_sound_functions_pass_a_copy_of_the_record(fake_backend):
    out = run(ERRORS + """
from fake import Fake
fake = Fake(BACKEND)
fake.reset()
s = rl.load_sound("a.wav")
errors("rl.play_sound(s)", "rl.set_sound_volume(s, 1)", "rl.set_sound_volume(s, 0.25)",
       "rl.stop_sound(s)", "rl.unload_sound(s)", "s.frameCount")
print(fake.log()[1:])
""", backend=fake_backend)
    lines = out.splitlines()
    assert lines[:6] == ["ok None"] * 5 + ["ok 2177"]
    assert eval(lines[6]) == [
        f"PlaySound({FIRST_SOUND})", f"SetSoundVolume({FIRST_SOUND}, 1)",
        f"SetSoundVolume({FIRST_SOUND}, 0.25)", f"StopSound({FIRST_SOUND})",
        f"UnloadSound({FIRST_SOUND})"]


def test_sound_arguments_are_checked_before_lookup(fake_without):
    # Without the sound functions, a wrong argument is still a TypeError.
    out = run(ERRORS + """
errors("rx.Sound()", "rl.unload_sound(None)", "rl.play_sound('a.wav')", "rl.stop_sound(3)",
       "rl.set_sound_volume(None, 1.0)", "rl.set_sound_volume(rl.load_sound('a.wav'), 'loud')")
""", backend=fake_without("UnloadSound", "PlaySound", "StopSound", "SetSoundVolume"))
    lines = out.splitlines()
    assert lines[0].startswith("TypeError") and "no constructor defined" in lines[0]
    assert all(line.startswith("TypeError") and "incompatible function arguments" in line
               for line in lines[1:]), lines


def test_device_readiness_is_a_bool(fake_backend):
    out = run("""
        from fake import Fake
        fake = Fake(BACKEND)
        fake.reset()
        print(repr(rl.is_audio_device_ready()))
        print(rl.init_audio_device(), repr(rl.is_audio_device_ready()))
        print(rl.close_audio_device(), repr(rl.is_audio_device_ready()))
        fake.set_result("IsAudioDeviceReady", 7)
        print(repr(rl.is_audio_device_ready()))
        print(fake.log())
    """, backend=fake_backend)
    lines = out.splitlines()
    assert lines[:4] == ["False", "None True", "None False", "True"]
    # init_audio_device asks whether the device is open before opening it.
    assert eval(lines[4]) == ["IsAudioDeviceReady()", "IsAudioDeviceReady()", "InitAudioDevice()",
                              "IsAudioDeviceReady()",
                              "CloseAudioDevice()", "IsAudioDeviceReady()", "IsAudioDeviceReady()"]


def test_unloaded_sound_is_never_handed_to_the_backend(fake_backend):
    out = run(ERRORS + """
from fake import Fake
fake = Fake(BACKEND)
fake.reset()
s = rl.load_sound("a.wav")
other = rl.load_sound("b.wav")
rl.unload_sound(s)
fake.reset()
errors("rl.unload_sound(s)", "rl.play_sound(s)", "rl.stop_sound(s)", "rl.set_sound_volume(s, 0.5)",
       "s.frameCount")
print(fake.log())
rl.play_sound(other)
print(fake.log())
""", backend=fake_backend)
    lines = out.splitlines()
    assert lines[:5] == [f"ValueError {UNLOADED}"] * 4 + ["ok 2177"]
    assert lines[5] == "[]"
    assert eval(lines[6]) == ["PlaySound(Sound(0x1100,0x0,48000,32,2,2177))"]


def test_missing_function_is_reported_before_an_unloaded_sound(fake_without):
    # The lookup comes first on every call, whatever the sound.
    out = run(ERRORS + """
s = rl.load_sound("a.wav")
rl.unload_sound(s)
errors("rl.play_sound(s)", "rl.unload_sound(s)")
""", backend=fake_without("PlaySound"))
    assert out.splitlines() == ["RuntimeError Missing active Raylib API: PlaySound",
                                f"ValueError {UNLOADED}"]


def test_a_stale_sound_never_acts_on_the_sound_at_its_address(fake_backend):
    # The mark is the object's own: a sound at the address of one unloaded
    # before works normally, and the stale object reaches the backend never.
    out = run(ERRORS + """
from fake import Fake
fake = Fake(BACKEND)
fake.reset()
old = rl.load_sound("a.wav")
rl.unload_sound(old)
fake.reset()   # the fake's next LoadSound hands out the same buffer address
new = rl.load_sound("b.wav")
errors("rl.play_sound(old)", "rl.unload_sound(old)", "rl.stop_sound(old)",
       "rl.set_sound_volume(old, 0.5)",
       "rl.play_sound(new)", "rl.set_sound_volume(new, 0.5)", "rl.stop_sound(new)",
       "rl.unload_sound(new)", "rl.unload_sound(new)", "rl.play_sound(new)")
print(fake.log())
""", backend=fake_backend)
    lines = out.splitlines()
    assert lines[:10] == [f"ValueError {UNLOADED}"] * 4 + ["ok None"] * 4 + [
        f"ValueError {UNLOADED}"] * 2
    assert eval(lines[10]) == ['LoadSound("b.wav")', f"PlaySound({FIRST_SOUND})",
                               f"SetSoundVolume({FIRST_SOUND}, 0.5)", f"StopSound({FIRST_SOUND})",
                               f"UnloadSound({FIRST_SOUND})"]


def test_a_new_sound_at_an_unloaded_objects_address_works(fake_backend):
    # The mark goes with its object: where the allocator hands the freed
    # object's memory to the next Sound, that Sound is not refused.
    out = run("""
        reused = False
        for _ in range(20):
            old = rl.load_sound("a.wav")
            rl.unload_sound(old)
            address = id(old)
            del old
            new = rl.load_sound("b.wav")
            reused |= id(new) == address
            rl.play_sound(new)
        print(reused)
    """, backend=fake_backend)
    if out.split() == ["False"]:
        # Python's own allocator reuses at once; PYTHONMALLOC=malloc under a
        # sanitizer's quarantine, for one, never does.
        pytest.skip("the allocator never put a new Sound where a freed one was")
    assert out.split() == ["True"]


PEER_SOUND = "Sound(0x5000,0x0,44100,16,1,99)"


@pytest.mark.parametrize("loader, frames, record", [
    ("ours", 2177, FIRST_SOUND),
    ("the target's own", 99, PEER_SOUND),
])
def test_a_peer_module_takes_and_returns_sounds(fake_backend, peer_env, loader, frames, record):
    # Another module of the binding layer passes Sound through the shared
    # registry, and a target's own load_sound, kept in place, gives sounds
    # that the audio functions take.
    out = run(ERRORS + f"""
import os
sys.path.insert(0, os.environ["PEER"])
import _raylib_peer as peer
from fake import Fake
if {loader!r} != "ours":
    rl.load_sound = peer.load_sound
install()
assert (rl.load_sound is peer.load_sound) == ({loader!r} != "ours")
fake = Fake(BACKEND)
fake.reset()
s = rl.load_sound("a.wav")
errors("type(s) is rx.Sound", "peer.frame_count(s)", "rl.play_sound(s)", "rl.unload_sound(s)",
       "rl.play_sound(s)", "peer.frame_count(s)")
print([line for line in fake.log() if not line.startswith("LoadSound")])
""", backend=fake_backend, installed=False, env=peer_env)
    lines = out.splitlines()
    assert lines[:6] == ["ok True", f"ok {frames}", "ok None", "ok None", f"ValueError {UNLOADED}",
                         f"ok {frames}"]
    assert eval(lines[6]) == [f"PlaySound({record})", f"UnloadSound({record})"]


# A type module that registers raylib's Sound itself, imported before or
# after this module: its class serves both, whole.
SOUND_OF_A_TYPE_MODULE = """
import sys, types, warnings
with warnings.catch_warnings(record=True) as warned:
    warnings.simplefilter("always")
    if {order!r} == "types-first":
        import _raylib_types as rt
        import _raylib_extra as rx
    else:
        import _raylib_extra as rx
        import _raylib_types as rt
    members = dict(vars(rt.Sound))
    rl = types.ModuleType("rl")
    rx.install(rl, BACKEND)
assert [str(w.message) for w in warned] == []
assert rx.Sound is rt.Sound and "Sound" in vars(rx)
assert dict(vars(rt.Sound)) == members      # nothing of the type module's replaced
"""


@pytest.mark.parametrize("order", ["types-first", "extra-first"])
def test_a_type_modules_own_sound_serves_both(fake_backend, type_module_env, order):
    out = run(f"BACKEND = {fake_backend!r}\n" + SOUND_OF_A_TYPE_MODULE.format(order=order) +
              ERRORS + """
from fake import Fake
fake = Fake(BACKEND)
fake.reset()
s = rl.load_sound("a.wav")
errors("type(s) is rt.Sound", "s.frameCount", "s.sampleRate", "rl.play_sound(s)",
       "rl.unload_sound(s)", "rl.play_sound(s)", "rl.unload_sound(s)")
print(fake.log()[1:])
""", prelude=False,
              env=type_module_env("registers_sound"))
    lines = out.splitlines()
    assert lines[:7] == ["ok True", "ok 2177", "ok 48000", "ok None", "ok None",
                         f"ValueError {UNLOADED}", f"ValueError {UNLOADED}"]
    assert eval(lines[7]) == [f"PlaySound({FIRST_SOUND})", f"UnloadSound({FIRST_SOUND})"]


# ---- real raylib ---------------------------------------------------------

# Writes a mono 16-bit WAV of `frames` frames at 22050 Hz. raylib's own log
# is silenced so that standard output holds only what the snippet prints.
WAVE = """
import ctypes, wave
ctypes.CDLL(BACKEND).SetTraceLogLevel(7)
def write_wave(path, frames):
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(22050)
        f.writeframes(bytes(2 * frames))
"""


# raylib's Sound as its header lays it out: the AudioStream is padded to 32
# bytes, so frameCount lies at 32.
SOUND_RECORD = """
class CAudioStream(ctypes.Structure):
    _fields_ = [("buffer", ctypes.c_void_p), ("processor", ctypes.c_void_p),
                ("sampleRate", ctypes.c_uint), ("sampleSize", ctypes.c_uint),
                ("channels", ctypes.c_uint)]

class CSound(ctypes.Structure):
    _fields_ = [("stream", CAudioStream), ("frameCount", ctypes.c_uint)]

assert ctypes.sizeof(CSound) == 40 and CSound.frameCount.offset == 32

def sound_record(sound, like):
    # The record inside a Sound object, found by the fields it shares with
    # `like`, a CSound that raylib loaded from the same file.
    import struct
    stream = like.stream
    fields = struct.pack("III", stream.sampleRate, stream.sampleSize, stream.channels)
    raw = ctypes.string_at(id(sound), 96)
    found = [at for at in range(16, len(raw) - 20, 4) if raw[at:at + 12] == fields
             and struct.unpack_from("I", raw, at + 16)[0] == like.frameCount == sound.frameCount]
    assert len(found) == 1, "no single Sound record found"
    return CSound.from_address(id(sound) + found[0] - CAudioStream.sampleRate.offset)
"""


def test_real_sound_on_the_null_device(real_backend, audio_env, tmp_path):
    path = str(tmp_path / "tone.wav")
    out = run(WAVE + SOUND_RECORD + f"""
raylib = ctypes.CDLL(BACKEND)
raylib.LoadSound.restype = CSound
raylib.LoadSound.argtypes = [ctypes.c_char_p]
raylib.UnloadSound.argtypes = [CSound]

write_wave({path!r}, 1000)
rl.init_audio_device()
print(repr(rl.is_audio_device_ready()))
probe = raylib.LoadSound({path!r}.encode())
print(probe.stream.sampleRate)
raylib.UnloadSound(probe)
s = rl.load_sound({path!r})
print(s.frameCount)
rl.play_sound(s)
rl.set_sound_volume(s, 0.5)
rl.stop_sound(s)
rl.unload_sound(s)
print(s.frameCount)
rl.close_audio_device()
print(repr(rl.is_audio_device_ready()))
""", backend=real_backend, env=audio_env)
    ready, rate, frames, after, closed = out.splitlines()
    assert (ready, closed) == ("True", "False")
    # raylib converts the sound to the device's rate; 1000 frames at 22050 Hz
    # do not divide evenly, and the converted count rounds up.
    assert int(rate) > 0
    assert int(frames) == int(after) == math.ceil(1000 * int(rate) / 22050)


def test_real_stale_sound_on_the_null_device(real_backend, audio_env, tmp_path):
    path = str(tmp_path / "tone.wav")
    out = run(WAVE + ERRORS + SOUND_RECORD + f"""
raylib = ctypes.CDLL(BACKEND)
raylib.LoadSound.restype = CSound
raylib.LoadSound.argtypes = [ctypes.c_char_p]
raylib.UnloadSound.argtypes = [CSound]

write_wave({path!r}, 1000)
rl.init_audio_device()
probe = raylib.LoadSound({path!r}.encode())
raylib.UnloadSound(probe)
reused = 0
for _ in range(8):
    old = rl.load_sound({path!r})
    old_buffer = sound_record(old, probe).stream.buffer
    rl.unload_sound(old)
    new = rl.load_sound({path!r})
    assert sound_record(old, probe).stream.buffer == old_buffer    # the record is kept
    reused += sound_record(new, probe).stream.buffer == old_buffer
    errors("rl.play_sound(old)", "rl.unload_sound(old)", "rl.play_sound(new)",
           "rl.stop_sound(new)", "rl.unload_sound(new)", "rl.unload_sound(new)")
print(reused)
rl.close_audio_device()
""", backend=real_backend, env=audio_env)
    *lines, reused = out.splitlines()
    assert lines == ([f"ValueError {UNLOADED}"] * 2 + ["ok None"] * 3 + [f"ValueError {UNLOADED}"]) * 8
    if reused == "0":
        # AddressSanitizer's allocator holds freed blocks back, and any
        # allocator may hand them elsewhere.
        pytest.skip("the allocator handed no unloaded sound's buffer to the next sound: the "
                    "stale sound at a reused address is not shown here; the fake's case shows it")


def test_real_load_sound_without_a_device(real_backend, tmp_path_factory):
    home = tmp_path_factory.mktemp("no-audio-home")
    path = str(home / "tone.wav")
    # An ALSA configuration that defines no device, in place of the system's,
    # and no sound server: no device opens, on a machine with a sound card
    # too (the test states it first).
    empty = home / "asound.conf"
    empty.write_text("")
    env = {"HOME": str(home), "ALSA_CONFIG_PATH": str(empty), "PULSE_SERVER": str(home / "none")}
    out = run(WAVE + f"""
write_wave({path!r}, 1000)
rl.init_audio_device()
print(repr(rl.is_audio_device_ready()))
s = rl.load_sound({path!r})
print(s.frameCount)
rl.play_sound(s)
rl.stop_sound(s)
rl.unload_sound(s)
""", backend=real_backend, env=env)
    assert out.splitlines() == ["False", "0"]


@pytest.mark.parametrize("order", ["types-first", "extra-first"])
def test_real_sound_of_a_type_module(real_backend, audio_env, type_module_env, tmp_path, order):
    path = str(tmp_path / "tone.wav")
    env = dict(audio_env, **type_module_env("registers_sound"))
    out = run(f"BACKEND = {real_backend!r}\n" + SOUND_OF_A_TYPE_MODULE.format(order=order) +
              WAVE + ERRORS + f"""
write_wave({path!r}, 1000)
rl.init_audio_device()
s = rl.load_sound({path!r})
errors("type(s) is rt.Sound", "s.frameCount > 0", "rl.play_sound(s)", "rl.stop_sound(s)",
       "rl.unload_sound(s)", "rl.play_sound(s)")
rl.close_audio_device()
""", prelude=False, env=env)
    assert out.splitlines() == ["ok True", "ok True", "ok None", "ok None", "ok None",
                                f"ValueError {UNLOADED}"]

