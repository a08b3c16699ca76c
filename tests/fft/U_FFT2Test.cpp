// Tests of the transform unit U_FFT2: the real transform against a
// brute-force DFT and against a plain transcription of its own loops, the
// error codes, the twiddle-table cache, range checks and the complex core.
#include "fft/U_FFT2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Vec = std::vector<double>;

// All admissible real lengths N = 4 .. 16384.
std::vector<int32_t> AllLengths() {
    std::vector<int32_t> v;
    for (int32_t N = 4; N <= 16384; N *= 2) v.push_back(N);
    return v;
}

Vec RandomSamples(std::size_t count, uint64_t seed) {
    std::mt19937_64 gen(seed);
    Vec x(count);
    // Uniform in [-1, 1) from the top 53 bits, identical on every platform.
    for (double& v : x) v = static_cast<double>(gen() >> 11) * 0x1p-52 - 1.0;
    return x;
}

TNvector2 ToVector(const Vec& x, std::size_t length) {
    TNvector2 v(length);
    for (std::size_t i = 0; i < x.size() && i < length; ++i) v[i] = x[i];
    return v;
}

Vec ToVec(const TNvector2& v) { return Vec(v.data(), v.data() + v.size()); }

// The transform written out as plain loops over std::vector, one operation
// per line of the algorithm, in double with the constants rounded once from
// long double. The unit's fast path must give the same numbers.
struct Reference {
    Vec re, im;  // coefficients k = 0 .. n-1
};

Reference ReferenceTransformReal(const Vec& x, int32_t N) {
    const int32_t n = N / 2;
    int m = 0;
    while ((1 << m) < n) ++m;
    // Tables: W^k by recurrence from W = c + i*s, s derived from c.
    Vec twr(n / 2 + 1), twi(n / 2 + 1);
    const double c = static_cast<double>(std::cos(6.283185307179586477L / n));
    const double s = static_cast<double>(-std::sqrt(1.0L - static_cast<long double>(c) * c));
    twr[0] = 1;
    twi[0] = 0;
    twr[1] = c;
    twi[1] = s;
    for (int32_t k = 2; k < n / 2; ++k) {
        const long double pr = twr[k - 1], pi = twi[k - 1];
        twr[k] = static_cast<double>(pr * c - pi * s);
        twi[k] = static_cast<double>(pr * s + pi * c);
    }
    // Packing and bit reversal.
    Vec zr(n), zi(n);
    for (int32_t k = 0; k < n; ++k) {
        zr[k] = x[2 * k];
        zi[k] = x[2 * k + 1];
    }
    for (int32_t i = 0, j = 0; i < n - 1; ++i) {
        if (j > i) {
            std::swap(zr[i], zr[j]);
            std::swap(zi[i], zi[j]);
        }
        int32_t k = n / 2;
        while (j >= k) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
    // Stages.
    const double r = 0.707106781186548;
    for (int st = 1; st <= m; ++st) {
        const int32_t L = 1 << st, h = L / 2, t = n / L, q = h / 2, o = q / 2;
        for (int32_t j = 0; j < h; ++j) {
            for (int32_t k = j; k < n; k += L) {
                const int32_t p = k + h;
                double tr, ti;
                if (j == 0) {
                    tr = zr[p];
                    ti = zi[p];
                } else if (st >= 3 && j == o) {
                    tr = (zr[p] + zi[p]) * r;
                    ti = (zi[p] - zr[p]) * r;
                } else if (st >= 2 && j == q) {
                    tr = zi[p];
                    ti = -zr[p];
                } else if (st >= 3 && j == h - o) {
                    tr = (zr[p] - zi[p]) * (-r);
                    ti = (zr[p] + zi[p]) * (-r);
                } else {
                    tr = zr[p] * twr[j * t] - zi[p] * twi[j * t];
                    ti = zr[p] * twi[j * t] + zi[p] * twr[j * t];
                }
                zr[p] = zr[k] - tr;
                zi[p] = zi[k] - ti;
                zr[k] = zr[k] + tr;
                zi[k] = zi[k] + ti;
            }
        }
    }
    const double d = static_cast<double>(1.0L / std::sqrt(static_cast<long double>(n)));
    for (int32_t j = 0; j < n; ++j) {
        zr[j] = zr[j] * d;
        zi[j] = zi[j] * d;
    }
    // Combination.
    Reference out{Vec(n), Vec(n)};
    const double theta = static_cast<double>(3.141592653589793238L / n);
    const double qs = static_cast<double>(0.5L / std::sqrt(2.0L));
    out.re[0] = (zr[0] + zi[0]) / std::sqrt(2.0);
    out.im[0] = 0;
    for (int32_t k = 1; k < n; ++k) {
        const double a = zr[k] + zr[n - k], b = zi[k] + zi[n - k];
        const double cc = zr[k] - zr[n - k], dd = zi[k] - zi[n - k];
        double wr, wi;
        if (k % 2 == 0) {
            wr = twr[k / 2];
            wi = twi[k / 2];
        } else {
            const double angle = k * theta;
            wr = std::cos(angle);
            wi = -std::sin(angle);
        }
        out.re[k] = (wr * b + a + wi * cc) * qs;
        out.im[k] = (wi * b + dd - wr * cc) * qs;
    }
    return out;
}

// X_k / sqrt(N) by direct summation in long double; the roots of unity are
// taken from one table of cosl/sinl per length.
class BruteForceDft {
public:
    explicit BruteForceDft(int32_t N) : N_(N), c_(N), s_(N) {
        for (int32_t t = 0; t < N; ++t) {
            const long double a = 6.283185307179586477L * t / N;
            c_[t] = std::cos(a);
            s_[t] = std::sin(a);
        }
    }
    void operator()(const Vec& x, int32_t k, long double& re, long double& im) const {
        long double sr = 0, si = 0;
        for (int32_t t = 0, i = 0; t < N_; ++t, i = (i + k) % N_) {
            sr += x[t] * c_[i];
            si -= x[t] * s_[i];
        }
        re = sr / std::sqrt(static_cast<long double>(N_));
        im = si / std::sqrt(static_cast<long double>(N_));
    }

private:
    int32_t N_;
    std::vector<long double> c_, s_;
};

// Runs TransformReal on x with the caller's layout (Re: N, Im: N + 1).
struct Result {
    uint8_t err = 255;
    TNvector2 re, im;
};

Result RunTransform(const Vec& x, int32_t N, bool inverse = false) {
    Result r{255, ToVector(x, x.size()), TNvector2(static_cast<std::size_t>(N) + 1)};
    TransformReal(N, inverse, r.re, r.im, r.err);
    return r;
}

// ---------------------------------------------------------------------------

TEST(TNvector2Test, ChecksEveryIndexAndZeroFillsOnGrow) {
    TNvector2 v(3);
    EXPECT_EQ(v.size(), 3u);
    v[2] = 5.0;
    EXPECT_THROW(v[3], ERangeError);
    try {
        static_cast<const TNvector2&>(v)[100];
        FAIL() << "no range error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Range check error");
    }
    v.resize(5);
    EXPECT_EQ(v[2], 5.0);
    EXPECT_EQ(v[4], 0.0);
    v.resize(2);
    EXPECT_THROW(v[2], ERangeError);
    EXPECT_THROW(TNvector2()[0], ERangeError);
}

class TransformRealLength : public ::testing::TestWithParam<int32_t> {};

// Against the mathematics: every coefficient k < n (every fifth for the
// three largest lengths) against a long-double DFT of random samples in
// [-1, 1). The tables come from a recurrence whose error grows with the
// length: the worst coefficient is off by about 1e-10 of the largest at
// N = 8192 and 16384 (1e-12 at N = 1024), so 1e-9 of the largest holds with
// room while any wrong twiddle or index is off by far more.
TEST_P(TransformRealLength, MatchesBruteForceDft) {
    const int32_t N = GetParam(), n = N / 2;
    const Vec x = RandomSamples(N, 1000 + N);
    const Result r = RunTransform(x, N);
    ASSERT_EQ(r.err, 0);
    const Vec re = ToVec(r.re), im = ToVec(r.im);
    const BruteForceDft dft(N);
    const int32_t step = N >= 4096 ? 5 : 1;
    std::vector<long double> er, ei;
    std::vector<int32_t> ks;
    long double big = 0;
    for (int32_t k = 0; k < n; k += (k + step < n ? step : 1)) {
        long double a, b;
        dft(x, k, a, b);
        ks.push_back(k);
        er.push_back(a);
        ei.push_back(b);
        big = std::max({big, std::fabs(a), std::fabs(b)});
    }
    const double tol = 1e-9 * static_cast<double>(big);
    for (std::size_t i = 0; i < ks.size(); ++i) {
        EXPECT_NEAR(re[ks[i]], static_cast<double>(er[i]), tol) << "Re k=" << ks[i];
        EXPECT_NEAR(im[ks[i]], static_cast<double>(ei[i]), tol) << "Im k=" << ks[i];
    }
    EXPECT_EQ(im[0], 0.0);
}

// Whichever kernels run (the CPU's choice, and the portable ones forced),
// the numbers are exactly those of the plain loops above; then the
// untouched tails.
TEST_P(TransformRealLength, BitIdenticalToPlainLoopsAndTailsUntouched) {
    const int32_t N = GetParam(), n = N / 2;
    const Vec x = RandomSamples(N, 7 + N);
    const Reference ref = ReferenceTransformReal(x, N);
    for (bool cpuChoice : {true, false}) {
        SelectKernels(cpuChoice);
        Result r{255, ToVector(x, N), TNvector2(static_cast<std::size_t>(N) + 1)};
        for (int32_t k = 0; k <= N; ++k) r.im[k] = -1000.0 - k;
        TransformReal(N, false, r.re, r.im, r.err);
        ASSERT_EQ(r.err, 0);
        int mismatches = 0;
        for (int32_t k = 0; k < n; ++k) {
            mismatches += r.re[k] != ref.re[k];
            mismatches += r.im[k] != ref.im[k];
        }
        EXPECT_EQ(mismatches, 0) << "of " << 2 * n << " values differ from the plain loops, N=" << N
                                 << (cpuChoice ? " (CPU's kernels)" : " (portable kernels)");
        for (int32_t k = n; k < N; ++k) ASSERT_EQ(r.re[k], x[k]) << k;
        for (int32_t k = n; k <= N; ++k) ASSERT_EQ(r.im[k], -1000.0 - k) << k;
    }
    SelectKernels(true);
}

// The entry that keeps a table per length gives the same numbers, leaves
// the same tails, and leaves the unit's own tables alone (lengths of 64 and
// more); a length seen before, with the unit's tables rebuilt in between,
// still reads its own.
TEST_P(TransformRealLength, KeepingTablesGivesTheSameNumbersApartFromTheUnitsTables) {
    const int32_t N = GetParam(), n = N / 2;
    const Vec x = RandomSamples(N, 31 + N);
    const Reference ref = ReferenceTransformReal(x, N);
    for (int pass = 0; pass < 2; ++pass) {
        BuildTwiddleTables(n == 8 ? 16 : 8);
        const int32_t unitsSize = TableSize;
        const Vec unitsRe = ToVec(TwiddleRe);
        Result r{255, ToVector(x, N), TNvector2(static_cast<std::size_t>(N) + 1)};
        for (int32_t k = 0; k <= N; ++k) r.im[k] = -1000.0 - k;
        TransformRealKeepingTables(N, r.re, r.im, r.err);
        ASSERT_EQ(r.err, 0);
        for (int32_t k = 0; k < n; ++k) {
            ASSERT_EQ(r.re[k], ref.re[k]) << "N=" << N << " k=" << k;
            ASSERT_EQ(r.im[k], ref.im[k]) << "N=" << N << " k=" << k;
        }
        for (int32_t k = n; k < N; ++k) ASSERT_EQ(r.re[k], x[k]) << k;
        for (int32_t k = n; k <= N; ++k) ASSERT_EQ(r.im[k], -1000.0 - k) << k;
        if (N >= 64) {
            EXPECT_EQ(TableSize, unitsSize);
            EXPECT_EQ(ToVec(TwiddleRe), unitsRe);
        }
    }
}

// The exposed steps, run one after the other, give the routine's result.
TEST_P(TransformRealLength, StepsComposeToTheRoutine) {
    const int32_t N = GetParam(), n = N / 2;
    const Vec x = RandomSamples(N, 99 + N);
    const Result r = RunTransform(x, N);
    TNvector2 re = ToVector(x, N), im(N + 1);
    uint8_t err = 255, m = 0;
    CheckPointCount(n, err, m);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(1 << m, n);
    SplitEvenOdd(n, re, im);
    BuildTwiddleTables(n);
    TransformComplex(m, n, false, re, im);
    CombineRealSpectrum(n, re, im);
    EXPECT_EQ(ToVec(re), ToVec(r.re));
    EXPECT_EQ(ToVec(im), ToVec(r.im));
}

INSTANTIATE_TEST_SUITE_P(AllAdmissible, TransformRealLength, ::testing::ValuesIn(AllLengths()),
                         [](const auto& item) { return "N" + std::to_string(item.param); });

// Known signals with their exact spectra. Rounding tolerance 1e-9 relative
// to the peak (the recurrence tables again).
struct SignalCase {
    const char* name;
    int32_t N;
    std::function<double(int32_t t, int32_t N)> sample;
    std::function<void(int32_t k, int32_t N, double& re, double& im)> expected;
};

const double kTwoPi = 6.283185307179586;

const SignalCase kSignals[] = {
    {"CosineOnBin300", 8192, [](int32_t t, int32_t N) { return 3.0 * std::cos(kTwoPi * 300 * t / N); },
     [](int32_t k, int32_t N, double& re, double& im) {
         re = k == 300 ? 3.0 * std::sqrt(N) / 2 : 0.0;
         im = 0.0;
     }},
    {"SineOnBin5", 64, [](int32_t t, int32_t N) { return 2.0 * std::sin(kTwoPi * 5 * t / N); },
     [](int32_t k, int32_t N, double& re, double& im) {
         re = 0.0;
         im = k == 5 ? -2.0 * std::sqrt(N) / 2 : 0.0;
     }},
    {"SineOnBin4095", 8192, [](int32_t t, int32_t N) { return std::sin(kTwoPi * 4095 * t / N); },
     [](int32_t k, int32_t N, double& re, double& im) {
         re = 0.0;
         im = k == 4095 ? -std::sqrt(N) / 2 : 0.0;
     }},
    {"Impulse", 8192, [](int32_t t, int32_t) { return t == 0 ? 1.0 : 0.0; },
     [](int32_t, int32_t N, double& re, double& im) {
         re = 1.0 / std::sqrt(N);
         im = 0.0;
     }},
    {"Constant", 16384, [](int32_t, int32_t) { return -0.75; },
     [](int32_t k, int32_t N, double& re, double& im) {
         re = k == 0 ? -0.75 * std::sqrt(N) : 0.0;
         im = 0.0;
     }},
};

class KnownSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(KnownSignal, GivesItsSpectrum) {
    const SignalCase& c = GetParam();
    Vec x(c.N);
    for (int32_t t = 0; t < c.N; ++t) x[t] = c.sample(t, c.N);
    const Result r = RunTransform(x, c.N);
    ASSERT_EQ(r.err, 0);
    double peak = 0;
    for (int32_t k = 0; k < c.N / 2; ++k) {
        double re, im;
        c.expected(k, c.N, re, im);
        peak = std::max({peak, std::fabs(re), std::fabs(im)});
    }
    const double tol = 1e-9 * peak;
    for (int32_t k = 0; k < c.N / 2; ++k) {
        double re, im;
        c.expected(k, c.N, re, im);
        ASSERT_NEAR(r.re[k], re, tol) << "k=" << k;
        ASSERT_NEAR(r.im[k], im, tol) << "k=" << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, KnownSignal, ::testing::ValuesIn(kSignals),
                         [](const auto& item) { return std::string(item.param.name); });

// Error codes. A refused call touches neither vector nor the tables.
struct CountCase {
    int32_t numPoints;
    uint8_t err;
    uint8_t stages;  // for err 0
};

class PointCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(PointCount, CodeStagesAndWhatIsTouched) {
    const CountCase c = GetParam();
    const uint32_t n = static_cast<uint32_t>(c.numPoints) >> 1;
    uint8_t err = 255, m = 255;
    CheckPointCount(n, err, m);
    EXPECT_EQ(err, c.err);
    if (c.err == 0) {
        EXPECT_EQ(m, c.stages);
    }

    BuildTwiddleTables(64);
    const Vec twr = ToVec(TwiddleRe), twi = ToVec(TwiddleIm);
    const std::size_t len = 16400;
    const Vec x = RandomSamples(len, 5), y = RandomSamples(len, 6);
    TNvector2 re = ToVector(x, len), im = ToVector(y, len);
    err = 255;
    TransformReal(c.numPoints, false, re, im, err);
    EXPECT_EQ(err, c.err);
    const std::size_t from = c.err == 0 ? n : 0;
    for (std::size_t k = from; k < len; ++k) {
        ASSERT_EQ(re[k], x[k]) << k;
        ASSERT_EQ(im[k], y[k]) << k;
    }
    if (c.err != 0) {
        EXPECT_EQ(TableSize, 64);
        EXPECT_EQ(ToVec(TwiddleRe), twr);
        EXPECT_EQ(ToVec(TwiddleIm), twi);
        // The entry that keeps its tables refuses the same counts alike.
        err = 255;
        TransformRealKeepingTables(c.numPoints, re, im, err);
        EXPECT_EQ(err, c.err);
        for (std::size_t k = 0; k < len; ++k) {
            ASSERT_EQ(re[k], x[k]) << k;
            ASSERT_EQ(im[k], y[k]) << k;
        }
        EXPECT_EQ(TableSize, 64);
    } else {
        EXPECT_EQ(TableSize, static_cast<int32_t>(n));
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, PointCount,
                         ::testing::Values(CountCase{0, 1, 0}, CountCase{1, 1, 0}, CountCase{2, 1, 0},
                                           CountCase{3, 1, 0}, CountCase{4, 0, 1}, CountCase{5, 0, 1},
                                           CountCase{6, 2, 0}, CountCase{12, 2, 0}, CountCase{24, 2, 0},
                                           CountCase{8192, 0, 12}, CountCase{8193, 0, 12}, CountCase{8194, 2, 0},
                                           CountCase{16384, 0, 13}, CountCase{16385, 0, 13}, CountCase{16386, 2, 0},
                                           CountCase{32768, 2, 0}, CountCase{-1, 2, 0}, CountCase{-16384, 2, 0},
                                           CountCase{INT32_MIN, 2, 0}),
                         [](const auto& item) {
                             const int32_t v = item.param.numPoints;
                             return (v < 0 ? "minus" + std::to_string(-static_cast<int64_t>(v)) : std::to_string(v));
                         });

// An odd count transforms its first N-1 samples and leaves the last alone.
TEST(TransformReal, OddCountUsesTheEvenPart) {
    const Vec x = RandomSamples(8193, 11);
    const Result odd = RunTransform(x, 8193);
    const Result even = RunTransform(Vec(x.begin(), x.end() - 1), 8192);
    ASSERT_EQ(odd.err, 0);
    for (int32_t k = 0; k < 4096; ++k) {
        ASSERT_EQ(odd.re[k], even.re[k]);
        ASSERT_EQ(odd.im[k], even.im[k]);
    }
    EXPECT_EQ(odd.re[8192], x[8192]);
}

// Inverse true is refused with code 3 and changes nothing; a bad count is
// still reported as such.
TEST(TransformReal, InverseIsRefusedWithCode3) {
    BuildTwiddleTables(128);
    const Vec twr = ToVec(TwiddleRe);
    const Vec x = RandomSamples(8192, 3);
    const Result r = RunTransform(x, 8192, true);
    EXPECT_EQ(r.err, 3);
    EXPECT_EQ(ToVec(r.re), x);
    EXPECT_EQ(ToVec(r.im), Vec(8193, 0.0));
    EXPECT_EQ(TableSize, 128);
    EXPECT_EQ(ToVec(TwiddleRe), twr);
    EXPECT_EQ(RunTransform(x, 3, true).err, 1);
    EXPECT_EQ(RunTransform(x, 100, true).err, 2);
}

// Tables: built by the recurrence, kept for the same length, rebuilt for
// another.
TEST(TwiddleTables, ReusedForTheSameLengthRebuiltForAnother) {
    BuildTwiddleTables(4096);
    ASSERT_EQ(TableSize, 4096);
    ASSERT_EQ(TwiddleRe.size(), 4096u);
    ASSERT_EQ(TwiddleIm.size(), 4096u);
    // Near the exact roots of unity (the recurrence drifts a little).
    for (int32_t k = 0; k < 2048; ++k) {
        ASSERT_NEAR(TwiddleRe[k], std::cos(kTwoPi * k / 4096), 1e-10) << k;
        ASSERT_NEAR(TwiddleIm[k], -std::sin(kTwoPi * k / 4096), 1e-10) << k;
    }
    // A marker in a used entry survives a transform of the same length...
    const double saved = TwiddleRe[7];
    TwiddleRe[7] = 42.0;
    uint8_t err = 255;
    TNvector2 re = ToVector(RandomSamples(8192, 1), 8192), im(8193);
    TransformReal(8192, false, re, im, err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(TwiddleRe[7], 42.0);
    BuildTwiddleTables(4096);
    EXPECT_EQ(TwiddleRe[7], 42.0);
    TwiddleRe[7] = saved;
    // ...and a new length resizes and refills both tables.
    TransformReal(64, false, re, im, err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(TableSize, 32);
    EXPECT_EQ(TwiddleRe.size(), 32u);
    EXPECT_EQ(TwiddleIm.size(), 32u);
    for (int32_t k = 0; k < 16; ++k) {
        EXPECT_NEAR(TwiddleRe[k], std::cos(kTwoPi * k / 32), 1e-14) << k;
        EXPECT_NEAR(TwiddleIm[k], -std::sin(kTwoPi * k / 32), 1e-14) << k;
    }
    EXPECT_EQ(TwiddleRe[0], 1.0);
    EXPECT_EQ(TwiddleIm[0], 0.0);
}

// Vectors shorter than 2*(N/2) raise the range error before anything is
// written; the internal steps check their own lengths the same way.
struct ShortCase {
    int32_t N;
    std::size_t reLen, imLen;
};

class ShortVectors : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortVectors, RaiseRangeErrorAndChangeNothing) {
    const ShortCase c = GetParam();
    const Vec x = RandomSamples(c.reLen, 1), y = RandomSamples(c.imLen, 2);
    TNvector2 re = ToVector(x, c.reLen), im = ToVector(y, c.imLen);
    uint8_t err = 255;
    EXPECT_THROW(TransformReal(c.N, false, re, im, err), ERangeError);
    EXPECT_EQ(ToVec(re), x);
    EXPECT_EQ(ToVec(im), y);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ShortVectors,
                         ::testing::Values(ShortCase{8192, 8191, 8193}, ShortCase{8192, 8192, 8191},
                                           ShortCase{8192, 0, 0}, ShortCase{8193, 8191, 8192}, ShortCase{4, 3, 4},
                                           ShortCase{4, 4, 2}, ShortCase{16384, 16384, 8192}));

TEST(InternalSteps, RangeErrorsFromShortVectors) {
    TNvector2 a(7), b(8), c(16), d(8);
    EXPECT_THROW(BitReversePermute(8, a, b), ERangeError);
    EXPECT_THROW(TransformComplex(3, 8, false, b, a), ERangeError);
    EXPECT_THROW(SplitEvenOdd(8, a, c), ERangeError);
    EXPECT_THROW(SplitEvenOdd(8, c, a), ERangeError);
    EXPECT_THROW(CombineRealSpectrum(8, a, b), ERangeError);
    EXPECT_NO_THROW(SplitEvenOdd(8, c, d));
    EXPECT_THROW(TransformComplex(2, 8, false, c, d), std::invalid_argument);
}

TEST(BitReversePermute, OrderForEightAndInvolution) {
    TNvector2 re(8), im(8);
    for (int i = 0; i < 8; ++i) {
        re[i] = i;
        im[i] = 10 + i;
    }
    BitReversePermute(8, re, im);
    const Vec order = {0, 4, 2, 6, 1, 5, 3, 7};
    EXPECT_EQ(ToVec(re), order);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(im[i], 10 + order[i]);
    for (int32_t n = 2; n <= 8192; n *= 2) {
        const Vec x = RandomSamples(n, n), y = RandomSamples(n + 3, n + 1);
        TNvector2 r = ToVector(x, n), i = ToVector(y, n + 3);
        BitReversePermute(n, r, i);
        BitReversePermute(n, r, i);
        ASSERT_EQ(ToVec(r), x) << n;
        ASSERT_EQ(ToVec(i), y) << n;
    }
}

TEST(TransformComplex, TwoPointButterfly) {
    TNvector2 re(3), im(3);
    re[0] = 3;
    im[0] = 1;
    re[1] = 1;
    im[1] = -2;
    re[2] = 9;
    TransformComplex(1, 2, false, re, im);
    const double s = static_cast<double>(1.0L / std::sqrt(2.0L));
    EXPECT_EQ(re[0], 4 * s);
    EXPECT_EQ(im[0], -1 * s);
    EXPECT_EQ(re[1], 2 * s);
    EXPECT_EQ(im[1], 3 * s);
    EXPECT_EQ(re[2], 9.0);
}

// For every n: the impulse at j = 1 gives the powers of W in both
// directions, forward then inverse restores the input, and both keep the
// sum of |z|^2. The recurrence tables are good to about 1e-10 at n = 8192,
// hence 1e-9 (relative to the impulse's 1/sqrt(n) where it applies).
TEST(TransformComplex, ImpulseRoundTripAndEnergy) {
    for (int m = 1; m <= 13; ++m) {
        const int32_t n = 1 << m;
        const double scale = 1.0 / std::sqrt(n);
        for (bool inverse : {false, true}) {
            TNvector2 re(n), im(n);
            re[1] = 1.0;
            TransformComplex(m, n, inverse, re, im);
            for (int32_t k = 0; k < n; ++k) {
                const double sign = inverse ? 1.0 : -1.0;
                ASSERT_NEAR(re[k], std::cos(kTwoPi * k / n) * scale, 1e-9 * scale) << n << " k=" << k;
                ASSERT_NEAR(im[k], sign * std::sin(kTwoPi * k / n) * scale, 1e-9 * scale) << n << " k=" << k;
            }
        }
        const Vec x = RandomSamples(n, 3 * n), y = RandomSamples(n, 5 * n);
        TNvector2 re = ToVector(x, n), im = ToVector(y, n);
        long double e0 = 0, e1 = 0;
        for (int32_t k = 0; k < n; ++k) e0 += x[k] * x[k] + y[k] * y[k];
        TransformComplex(m, n, false, re, im);
        for (int32_t k = 0; k < n; ++k) e1 += re[k] * re[k] + im[k] * im[k];
        EXPECT_NEAR(static_cast<double>(e1 / e0), 1.0, 1e-9) << n;
        TransformComplex(m, n, true, re, im);
        for (int32_t k = 0; k < n; ++k) {
            ASSERT_NEAR(re[k], x[k], 1e-9) << n << " k=" << k;
            ASSERT_NEAR(im[k], y[k], 1e-9) << n << " k=" << k;
        }
    }
}

}  // namespace
