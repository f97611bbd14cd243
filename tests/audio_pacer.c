// Paces raylib's audio device to real time from outside raylib's mixing
// lock: the ALSA device that the conformance audio checks use writes its
// frames (16-bit stereo at 48 kHz) through a pipe into this program, which
// reads them no faster than they would play. The device's thread blocks in
// that write, after raylib has released its lock, so a thread that calls
// PlaySound or SetSoundVolume meanwhile gets the lock at once.
#define _POSIX_C_SOURCE 200112L

#include <time.h>
#include <unistd.h>

enum { BYTES_PER_SECOND = 48000 * 2 * 2 };

int main(void) {
    static char block[BYTES_PER_SECOND / 100];  // 10 ms
    struct timespec start, due;
    clock_gettime(CLOCK_MONOTONIC, &start);
    unsigned long long total = 0;
    ssize_t n;
    while ((n = read(0, block, sizeof block)) > 0) {
        // Each byte is due at its place in real time from the start, so a
        // reader held up catches up but never runs ahead.
        total += (unsigned long long) n;
        unsigned long long ns = total * 1000000000ULL / BYTES_PER_SECOND;
        due.tv_sec = start.tv_sec + (time_t) (ns / 1000000000ULL);
        due.tv_nsec = start.tv_nsec + (long) (ns % 1000000000ULL);
        if (due.tv_nsec >= 1000000000L) {
            due.tv_sec += 1;
            due.tv_nsec -= 1000000000L;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) != 0)
            continue;
    }
    return 0;
}
