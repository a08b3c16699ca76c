// The half-band decimator. See HalfBand.h.
#include "meter/HalfBand.h"

#include <cmath>
#include <numbers>

#include "fft/U_FFT2.h"

// The same kernel source is compiled here and in HalfBand_avx2.cpp; the differing namespace names
// let both copies link into one program.
#define HALF_BAND_NAMESPACE half_band_portable
#include "meter/HalfBand_kernel.inc"
#undef HALF_BAND_NAMESPACE

namespace half_band_avx2 {
void Decimate(const double* from, uint64_t fromMask, int64_t fromCount, double* to, uint64_t toMask, int64_t* toCount,
              const double* h, int32_t taps);
}  // namespace half_band_avx2

namespace meter {

namespace {

constexpr double KaiserBeta = 10.0;

double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        // Each term of the power series comes from the one before, so no factorial is formed: for
        // x = 10 the terms run 1, 25, 156.25.
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

using TKernel = void (*)(const double*, uint64_t, int64_t, double*, uint64_t, int64_t*, const double*, int32_t);

// Chosen on the first call (or by SelectHalfBandKernel).
TKernel Kernel = nullptr;

}  // namespace

const std::array<double, HalfBandTaps>& HalfBandCoefficients() {
    static const std::array<double, HalfBandTaps> taps = [] {
        std::array<double, HalfBandTaps> h{};
        constexpr int32_t centre = HalfBandTaps / 2;
        double sum = 0.0;
        for (int32_t i = 0; i < HalfBandTaps; ++i) {
            const double t = i - centre;
            // At t = 0 the quotient would be 0/0, so its limit 0.5 is used.
            const double sinc = t == 0.0 ? 0.5 : std::sin(0.5 * std::numbers::pi * t) / (std::numbers::pi * t);
            // r runs from -1 to 1 exactly (t = -32 .. 32), which keeps the square root's argument
            // from going negative.
            const double r = t / centre;
            h[static_cast<std::size_t>(i)] =
                sinc * BesselI0(KaiserBeta * std::sqrt(1.0 - r * r)) / BesselI0(KaiserBeta);
            sum += h[static_cast<std::size_t>(i)];
        }
        // Dividing by the sum gives a constant input unit gain.
        for (double& v : h) v /= sum;
        return h;
    }();
    return taps;
}

bool SelectHalfBandKernel(bool allowAvx2) {
    const bool avx2 = allowAvx2 && CpuHasAvx2();
    Kernel = avx2 ? half_band_avx2::Decimate : half_band_portable::Decimate;
    return avx2;
}

void Decimate(const TRateLevel& from, TRateLevel& to) {
    // Only a null pointer triggers the choice, so an earlier forced portable kernel stays in use.
    if (Kernel == nullptr) SelectHalfBandKernel(true);
    // Size less one serves as an index mask, which requires power-of-two rings.
    Kernel(from.ring.data(), from.ring.size() - 1, from.count, to.ring.data(), to.ring.size() - 1, &to.count,
           HalfBandCoefficients().data(), HalfBandTaps);
}

}  // namespace meter
