// A mixed-audio processor for raylib's AttachAudioMixedProcessor: it keeps
// the loudest sample raylib has mixed since the last reset, and paces the
// device to real time. With ALSA's null device raylib mixes as fast as it
// can, so a sound would be over before a test could look at it.
//
// It is C rather than a ctypes callback because raylib calls it with its
// mixing lock held: a Python callback would wait for the interpreter lock,
// which a thread calling PlaySound holds while it waits for the mixing lock.
#define _POSIX_C_SOURCE 199309L

#include <errno.h>
#include <math.h>
#include <stdatomic.h>
#include <time.h>

enum { CHANNELS = 2, SAMPLE_RATE = 48000 };  // raylib's device format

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
    // Never faster than real time, a signal included: a sound then lasts at
    // least as long as its frames play.
    struct timespec period = {0, (long) frames * 1000000000L / SAMPLE_RATE};
    while (nanosleep(&period, &period) == -1 && errno == EINTR)
        continue;
}

float probe_loudest(void) { return loudest; }

unsigned long probe_periods(void) { return periods; }

void probe_reset(void) { loudest = 0.0f; }
