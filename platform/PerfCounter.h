// The high-resolution performance counter, over the monotonic clock:
// a 64-bit tick count that never decreases, in nanoseconds.
#pragma once

#include <cstdint>

// Stores the current tick count in *count. Always succeeds (returns true).
bool QueryPerformanceCounter(int64_t* count);
// Stores the ticks per second (1'000'000'000) in *frequency. Returns true.
bool QueryPerformanceFrequency(int64_t* frequency);
