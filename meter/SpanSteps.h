// A span's copy into whole steps for the sliding reader (meter/SlidingReader):
// its samples scaled, clamped and rounded, their exact sums (which give the
// mean and the level), and the steps less their mean as the transform takes
// them. Any thread; no state but the copy chosen for the processor.
#pragma once

#include <cstdint>

namespace meter {

// x[0 .. count-1] times `scale`, clamped to lo .. hi (as std::clamp does),
// rounded to whole numbers (halves to the even one, |value| < 2^51) into r.
void RoundToSteps(const double* x, int32_t count, double scale, double lo, double hi, double* r);

// The sums of n > 0 whole steps r[0 .. n-1] (each within the int32 range):
// exact, whatever their order.
struct TStepSums {
    int64_t sum = 0;
    uint64_t sumSquares = 0;
    int32_t lo = 0, hi = 0;  // least and largest step
};
TStepSums SumSteps(const double* r, int32_t n);

// r[0 .. n-1] less `mean`, and im[0 .. n-1] cleared.
void LessMean(double* r, double* im, int32_t n, double mean);

// The three run four elements at a time where the processor has AVX2 (each
// element on its own, the sums in integers: the same numbers).
// SelectSpanStepsKernel(false) forces the portable copies, (true) goes back
// to the processor's choice; returns whether the AVX2 copies are in use.
bool SelectSpanStepsKernel(bool allowAvx2);

}  // namespace meter
