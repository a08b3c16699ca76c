// A span's copy into whole steps. See SpanSteps.h.
#include "meter/SpanSteps.h"

#include <atomic>

#include "fft/U_FFT2.h"

// The same kernel source is built here under this name and in SpanSteps_avx2.cpp under
// span_steps_avx2, so both copies can be linked into one program.
#define SPAN_STEPS_NAMESPACE span_steps_portable
#include "meter/SpanSteps_kernel.inc"
#undef SPAN_STEPS_NAMESPACE

namespace span_steps_avx2 {
// Declared by hand: a signature changed in the kernel must be changed here and in TKernels too.
void RoundToSteps(const double* x, int32_t count, double scale, double lo, double hi, double* r);
void SumSteps(const double* r, int32_t n, int64_t* sumOut, uint64_t* squaresOut, int32_t* loOut, int32_t* hiOut);
void LessMean(double* r, double* im, int32_t n, double mean);
}  // namespace span_steps_avx2

namespace meter {

namespace {

struct TKernels {
    void (*round)(const double*, int32_t, double, double, double, double*);
    void (*sum)(const double*, int32_t, int64_t*, uint64_t*, int32_t*, int32_t*);
    void (*lessMean)(double*, double*, int32_t, double);
};

constexpr TKernels Portable{span_steps_portable::RoundToSteps, span_steps_portable::SumSteps,
                            span_steps_portable::LessMean};
constexpr TKernels Avx2{span_steps_avx2::RoundToSteps, span_steps_avx2::SumSteps, span_steps_avx2::LessMean};

// Chosen on the first call (or by SelectSpanStepsKernel); readers on
// several threads may make the same choice at once.
std::atomic<const TKernels*> Kernels{nullptr};

// Relaxed order suffices because the pointer only leads to constant tables, with no other data to
// publish. Nothing stores null after the start, so the second load finds a table even if another
// thread chose meanwhile.
const TKernels& Chosen() {
    const TKernels* kernels = Kernels.load(std::memory_order_relaxed);
    if (kernels == nullptr) {
        SelectSpanStepsKernel(true);
        kernels = Kernels.load(std::memory_order_relaxed);
    }
    return *kernels;
}

}  // namespace

void RoundToSteps(const double* x, int32_t count, double scale, double lo, double hi, double* r) {
    Chosen().round(x, count, scale, lo, hi, r);
}

TStepSums SumSteps(const double* r, int32_t n) {
    TStepSums s;
    // With n of 0 or less the kernel is not entered and all four results stay 0.
    if (n > 0) Chosen().sum(r, n, &s.sum, &s.sumSquares, &s.lo, &s.hi);
    return s;
}

void LessMean(double* r, double* im, int32_t n, double mean) { Chosen().lessMean(r, im, n, mean); }

bool SelectSpanStepsKernel(bool allowAvx2) {
    const bool avx2 = allowAvx2 && CpuHasAvx2();
    // Later calls take the new table; one already under way finishes on the table it loaded.
    Kernels.store(avx2 ? &Avx2 : &Portable, std::memory_order_relaxed);
    return avx2;
}

}  // namespace meter
