// The half-band decimator of the sliding reader (meter/SlidingReader): a
// low-pass filter and decimation by 2 on rings of samples, so that a long
// span can be read on the stream at half, a quarter, ... of the input's
// rate. Called on the thread that feeds the reader; no state of its own
// beyond the filter's taps, made once.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace meter {

// A Kaiser-windowed sinc of HalfBandTaps taps (about 100 dB stop-band
// attenuation from 0.3 of the input rate, flat to 0.2 of it), summing to 1.
inline constexpr int32_t HalfBandTaps = 65;
const std::array<double, HalfBandTaps>& HalfBandCoefficients();

// The newest samples of one rate (the input's, or decimated by 2^k).
struct TRateLevel {
    std::vector<double> ring;  // a power of two long
    int64_t count = 0;         // samples delivered since the start
    // The input samples by which this level's newest sample lags the
    // input's newest (the filters' delays).
    int64_t lagSamples = 0;

    double At(int64_t index) const {
        return index >= 0 ? ring[static_cast<std::size_t>(index & static_cast<int64_t>(ring.size() - 1))] : 0.0;
    }
    void Push(double x) {
        ring[static_cast<std::size_t>(count & static_cast<int64_t>(ring.size() - 1))] = x;
        ++count;
    }
};

// Brings `to` up to date with `from`, the level above it: one sample of
// `to` for every second one of `from`, the filter centred HalfBandTaps / 2
// samples before the second one. `to`'s ring must be at least as long as
// the outputs made between two calls.
void Decimate(const TRateLevel& from, TRateLevel& to);

// Decimate runs its sums four at a time where the processor has AVX2 (the
// same sums in the same order: the same numbers). SelectHalfBandKernel(false)
// forces the portable copy, (true) goes back to the processor's choice;
// returns whether the AVX2 copy is now in use.
bool SelectHalfBandKernel(bool allowAvx2);

}  // namespace meter
