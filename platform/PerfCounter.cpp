// Performance counter over CLOCK_MONOTONIC via std::chrono::steady_clock.
#include "platform/PerfCounter.h"

#include <chrono>

// Counts start at steady_clock's unspecified epoch, so only differences between them measure time.
bool QueryPerformanceCounter(int64_t* count) {
    using namespace std::chrono;
    *count = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    return true;
}

// Dividing a count difference by this gives seconds: 1'500'000 becomes 0.0015.
bool QueryPerformanceFrequency(int64_t* frequency) {
    *frequency = 1'000'000'000;
    return true;
}
