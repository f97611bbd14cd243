/*
 * Marks for benchmarks/call_instructions.py, called through ctypes: the
 * instructions callgrind counts between marks_zero() and marks_dump() are
 * written out as one profile. Outside callgrind both do nothing.
 */
#include <valgrind/callgrind.h>

void marks_zero(void) { CALLGRIND_ZERO_STATS; }

void marks_dump(const char *label) { CALLGRIND_DUMP_STATS_AT(label); }
