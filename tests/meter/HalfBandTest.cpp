// The half-band decimator: its pass and stop bands, and the same numbers from
// its portable and AVX2 copies however the input arrives.
#include "meter/HalfBand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "fft/U_FFT2.h"

namespace {

using meter::Decimate;
using meter::TRateLevel;

TRateLevel Level(std::size_t length) {
    TRateLevel level;
    level.ring.assign(length, 0.0);
    return level;
}

// The output's RMS over its last `tail` samples for a unit sine of
// `cycles` per input sample, fed in pieces of `piece` samples.
double OutputRms(double cycles, int64_t samples, int64_t piece, int64_t tail) {
    TRateLevel in = Level(8192), out = Level(4096);
    for (int64_t i = 0; i < samples; ++i) {
        in.Push(std::sin(2.0 * std::numbers::pi * cycles * static_cast<double>(i)));
        if ((i + 1) % piece == 0) Decimate(in, out);
    }
    Decimate(in, out);
    double power = 0.0;
    for (int64_t k = out.count - tail; k < out.count; ++k) power += out.At(k) * out.At(k);
    return std::sqrt(power / static_cast<double>(tail));
}

TEST(HalfBand, PassesBelowAFifthOfTheRateAndStopsAboveThreeTenths) {
    struct TCase {
        double cycles;  // per input sample
        double lowDb, highDb;
    };
    const TCase cases[] = {{0.01, -0.001, 0.001}, {0.1, -0.001, 0.001}, {0.2, -0.01, 0.01},
                           {0.3, -400.0, -95.0},  {0.4, -400.0, -95.0}, {0.49, -400.0, -95.0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.cycles);
        const double db = 20.0 * std::log10(OutputRms(c.cycles, 6000, 6000, 2000) * std::numbers::sqrt2);
        EXPECT_GE(db, c.lowDb);
        EXPECT_LE(db, c.highDb);
    }
}

TEST(HalfBand, PortableAndAvx2CopiesGiveTheSameNumbersInAnyPieces) {
    const auto run = [](int64_t piece) {
        TRateLevel in = Level(1024), out = Level(512);
        std::vector<double> made;
        uint32_t noise = 12345;
        for (int64_t i = 0; i < 5000; ++i) {
            noise = noise * 1664525u + 1013904223u;
            in.Push(std::sin(0.05 * static_cast<double>(i)) + static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
            if ((i + 1) % piece == 0) {
                const int64_t before = out.count;
                Decimate(in, out);
                for (int64_t k = before; k < out.count; ++k) made.push_back(out.At(k));
            }
        }
        return made;
    };
    // Pieces that cross the ring's end unaligned, whole blocks and single samples.
    for (const int64_t piece : {1, 2, 77, 300, 512}) {
        SCOPED_TRACE(piece);
        meter::SelectHalfBandKernel(false);
        const std::vector<double> portable = run(piece);
        const bool avx2 = meter::SelectHalfBandKernel(true);
        const std::vector<double> chosen = run(piece);
        EXPECT_EQ(avx2, CpuHasAvx2());
        ASSERT_EQ(portable.size(), chosen.size());
        EXPECT_GE(portable.size(), static_cast<std::size_t>(2500 - piece));
        for (std::size_t k = 0; k < portable.size(); ++k) ASSERT_EQ(portable[k], chosen[k]) << "output " << k;
    }
}

}  // namespace
