// The buffer's level: RMS, peak and clipping in one pass over the samples.
// See Meter.h. The only pass of the reading over all N samples, so it is
// written for the compiler to vectorise: integer sums (exact, in any
// order).
#include "meter/Meter.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace meter {

namespace {

struct TSums {
    int64_t sum = 0;
    uint64_t sumSquares = 0;
    int32_t lo = 0, hi = 0;
};

// Sum, sum of squares, least and largest sample, accumulated in the
// unsigned type U (wrap-around sums are exact as long as the true ones fit).
// Inlined into the copies below.
template <typename U>
[[gnu::always_inline]] inline TSums SumSamples(const int32_t* samples, int32_t n) {
    U sum = 0, sumSquares = 0;
    int32_t lo = samples[0], hi = samples[0];
    for (int32_t t = 0; t < n; ++t) {
        const int32_t v = samples[t];
        sum += static_cast<U>(v);
        sumSquares += static_cast<U>(v) * static_cast<U>(v);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return {static_cast<int64_t>(static_cast<std::make_signed_t<U>>(sum)), sumSquares, lo, hi};
}

// 8-bit samples (0 .. 255): 32-bit sums hold up to 65536 samples of 255^2.
constexpr int32_t MaxSamples32 = 65536;

// With a copy for AVX2, whose integer sums are the same.
TSums SumSamples8(const int32_t* samples, int32_t n) { return SumSamples<uint32_t>(samples, n); }
TSums SumSamplesWide(const int32_t* samples, int32_t n) { return SumSamples<uint64_t>(samples, n); }

double ToDbfs(double ratio) { return ratio > 0.0 ? std::max(20.0 * std::log10(ratio), FloorDbfs) : FloorDbfs; }

}  // namespace

TLevel MeasureLevel(const int32_t* samples, int32_t n, int32_t bitsPerSample) {
    if (samples == nullptr || n <= 0) return {};
    const bool wide = bitsPerSample == 16 || bitsPerSample == 24;
    const TSums s = !wide && n <= MaxSamples32 ? SumSamples8(samples, n) : SumSamplesWide(samples, n);
    return LevelOfSums(s.sum, s.sumSquares, s.lo, s.hi, n, bitsPerSample);
}

TLevel LevelOfSums(int64_t sum, uint64_t sumSquares, int32_t lo, int32_t hi, int32_t n, int32_t bitsPerSample) {
    TLevel level;
    if (n <= 0) return level;
    const bool wide = bitsPerSample == 16 || bitsPerSample == 24;
    const int32_t half = bitsPerSample == 24 ? (1 << 23) : wide ? 32768 : 128;
    const double fullScale = half;
    const double mid = wide ? 0.0 : 128.0;
    const int32_t low = wide ? -half : 0;
    const int32_t high = wide ? half - 1 : 255;

    const double mean = static_cast<double>(sum) / n;
    const double variance = std::max(static_cast<double>(sumSquares) / n - mean * mean, 0.0);
    level.levelDbfs = ToDbfs(std::sqrt(variance) / fullScale);
    level.peakDbfs = ToDbfs(std::max(std::fabs(hi - mid), std::fabs(lo - mid)) / fullScale);
    level.clipped = lo <= low || hi >= high;
    return level;
}

}  // namespace meter
