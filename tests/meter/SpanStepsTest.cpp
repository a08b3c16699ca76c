// A span's copy into whole steps: rounding halves to the even one, clamping
// at the ends of the range, exact sums, and the same numbers from the
// portable and AVX2 copies at every length and alignment.
#include "meter/SpanSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fft/U_FFT2.h"

namespace {

using meter::LessMean;
using meter::RoundToSteps;
using meter::SelectSpanStepsKernel;
using meter::SumSteps;
using meter::TStepSums;

constexpr double Scale = 8388608.0;  // 2^23: the sliding reader's 24-bit steps
// The range is lopsided as in two's complement, -8388608 to 8388607, so an input of 1.0 scales to
// one step past Hi and is clamped, while -1.0 lands exactly on Lo.
constexpr double Lo = -Scale, Hi = Scale - 1.0;

TEST(SpanSteps, RoundsHalvesToEvenAndClampsToTheRange) {
    struct TCase {
        double x;  // before scaling
        double steps;
    };
    // Scale is a power of two, so dividing by it and multiplying back is exact and 0.5, 1.5 and
    // 2.5 stay true ties. A result of -0.0 passes too, as it compares equal to 0.0.
    const TCase cases[] = {
        {0.5 / Scale, 0.0},
        {1.5 / Scale, 2.0},
        {2.5 / Scale, 2.0},
        {-0.5 / Scale, 0.0},
        {-1.5 / Scale, -2.0},
        {0.49 / Scale, 0.0},
        {0.51 / Scale, 1.0},
        {-2.51 / Scale, -3.0},
        {1.0, Hi},
        {-1.0, Lo},
        {1e9, Hi},
        {-1e9, Lo},
        {0.0, 0.0},
    };
    for (const bool avx2 : {false, true}) {
        SelectSpanStepsKernel(avx2);
        for (const TCase& c : cases) {
            // No case expects 123, so a kernel that leaves the result unwritten fails.
            double r = 123.0;
            RoundToSteps(&c.x, 1, Scale, Lo, Hi, &r);
            EXPECT_EQ(r, c.steps) << "x " << c.x << (avx2 ? " (AVX2 where there)" : " (portable)");
        }
    }
    // The selection outlasts the test, so it is put back to AVX2 for whatever runs next.
    SelectSpanStepsKernel(true);
}

TEST(SpanSteps, SumsAreExactAtFullScale) {
    // 16384 steps at both ends of the 24-bit range: the sum of squares
    // (2^60) is beyond a double's exact integers.
    std::vector<double> r(16384);
    for (std::size_t t = 0; t < r.size(); ++t) r[t] = t % 2 == 0 ? Lo : Hi;
    // Without the 7 the squares would total 2^60 - 2^37 + 8192, which a double still holds. With
    // it the total is no multiple of 128, the spacing of doubles just below 2^60, so summing in
    // doubles could not match.
    r[5] = 7.0;
    for (const bool avx2 : {false, true}) {
        SelectSpanStepsKernel(avx2);
        const TStepSums s = SumSteps(r.data(), static_cast<int32_t>(r.size()));
        int64_t sum = 0;
        uint64_t squares = 0;
        for (const double v : r) {
            sum += static_cast<int64_t>(v);
            squares += static_cast<uint64_t>(static_cast<int64_t>(v) * static_cast<int64_t>(v));
        }
        EXPECT_EQ(s.sum, sum);
        EXPECT_EQ(s.sumSquares, squares);
        EXPECT_EQ(s.lo, static_cast<int32_t>(Lo));
        EXPECT_EQ(s.hi, static_cast<int32_t>(Hi));
    }
    SelectSpanStepsKernel(true);
}

TEST(SpanSteps, PortableAndAvx2CopiesGiveTheSameNumbersAtAnyLengthAndOffset) {
    std::vector<double> x(600);
    // A fixed seed and wrapping unsigned arithmetic give the same input on every run.
    uint32_t noise = 12345u;
    for (std::size_t t = 0; t < x.size(); ++t) {
        noise = noise * 1664525u + 1013904223u;
        // Beyond full scale now and then, and many exact halves of a step.
        x[t] = 1.3 * std::sin(0.01 * static_cast<double>(t)) * (static_cast<double>(noise >> 8) / 16777216.0) +
               (t % 7 == 0 ? 0.5 / Scale : 0.0);
    }
    struct TOut {
        std::vector<double> r, im;
        TStepSums sums;
    };
    const auto run = [&](int32_t offset, int32_t n) {
        TOut out;
        out.r.assign(static_cast<std::size_t>(n), 0.0);
        // Filled with 9 so that the zeros checked below must have been written by LessMean.
        out.im.assign(static_cast<std::size_t>(n), 9.0);
        RoundToSteps(x.data() + offset, n, Scale, Lo, Hi, out.r.data());
        out.sums = SumSteps(out.r.data(), n);
        // The mean comes from the sums, so SumSteps has to run first.
        LessMean(out.r.data(), out.im.data(), n, static_cast<double>(out.sums.sum) / n);
        return out;
    };
    for (const int32_t offset : {0, 1, 3}) {
        // An AVX2 register holds four doubles: 1 to 3 never fill one, 8 and 256 divide evenly, and
        // 5, 17 and 511 leave a remainder.
        for (const int32_t n : {1, 2, 3, 5, 8, 17, 256, 511}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", n " << n);
            SelectSpanStepsKernel(false);
            const TOut portable = run(offset, n);
            const bool avx2 = SelectSpanStepsKernel(true);
            const TOut chosen = run(offset, n);
            EXPECT_EQ(avx2, CpuHasAvx2());
            EXPECT_EQ(portable.sums.sum, chosen.sums.sum);
            EXPECT_EQ(portable.sums.sumSquares, chosen.sums.sumSquares);
            EXPECT_EQ(portable.sums.lo, chosen.sums.lo);
            EXPECT_EQ(portable.sums.hi, chosen.sums.hi);
            for (std::size_t t = 0; t < portable.r.size(); ++t) {
                // Exact equality, with no tolerance; ASSERT ends the test at the first differing
                // element.
                ASSERT_EQ(portable.r[t], chosen.r[t]) << "element " << t;
                ASSERT_EQ(chosen.im[t], 0.0) << "element " << t;
            }
        }
    }
}

}  // namespace
