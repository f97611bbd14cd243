// A mixed-audio processor for raylib's AttachAudioMixedProcessor: it keeps
// the loudest sample raylib has mixed since the last reset and counts the
// periods mixed. raylib calls it with its mixing lock held, so it returns at
// once; the device is paced to real time elsewhere (audio_pacer.c).
//
// It is C rather than a ctypes callback because of that lock: a Python
// callback would wait for the interpreter lock, which a thread calling
// PlaySound holds while it waits for the mixing lock.
#include <math.h>
#include <stdatomic.h>

enum { CHANNELS = 2 };  // raylib's device format

static _Atomic float loudest;
static _Atomic unsigned long periods;

void probe_mix(void *buffer, unsigned int frames) {
    const float *samples = buffer;
    float peak = 0.0f;
    for (unsigned int i = 0; i < frames * CHANNELS; ++i)
        if (fabsf(samples[i]) > peak)
            peak = fabsf(samples[i]);
    if (peak > loudest)
        loudest = peak;
    ++periods;
}

float probe_loudest(void) { return loudest; }

unsigned long probe_periods(void) { return periods; }

void probe_reset(void) { loudest = 0.0f; }
