// Tests of the spectrum analysis: peak tracking, power shares, the frequency
// estimate and the texts they produce, both from fed-in magnitudes and from
// real sample sets through the transform.
#include "app/U_Tonwick.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/Format.h"
#include "platform/MemoryVcl.h"
#include "tests/app/TestWindow.h"
#include "tests/support/Tones.h"

using tonwick::test::Cosines;

namespace {

constexpr int32_t N = CaptureBufferSize;
constexpr int32_t Bins = N / 2;

std::vector<double> Magnitudes(const std::map<int, double>& peaks, int32_t count = Bins) {
    std::vector<double> m(static_cast<std::size_t>(count), 0.0);
    for (const auto& [bin, value] : peaks) m[static_cast<std::size_t>(bin)] = value;
    return m;
}

// ---- Peak tracking ----

struct PeakCase {
    const char* name;
    std::map<int, double> peaks;
    int32_t largest;
    int32_t second;
    double totalPower;
};

const PeakCase kPeakCases[] = {
    {"silence", {}, 0, 0, 0.0},
    {"one peak", {{5, 2.0}}, 5, 0, 4.0},
    {"equal magnitudes: the lower bin is largest", {{10, 2.0}, {20, 2.0}}, 10, 20, 8.0},
    {"equal seconds: the lower bin is second", {{10, 3.0}, {20, 1.0}, {30, 1.0}}, 10, 20, 11.0},
    {"a bin between largest and second becomes second", {{10, 3.0}, {20, 1.0}, {30, 2.0}}, 10, 30, 14.0},
    {"beating the largest pushes it to second", {{10, 2.0}, {20, 1.0}, {30, 3.0}}, 30, 10, 14.0},
    {"rising peaks", {{10, 1.0}, {20, 2.0}}, 20, 10, 5.0},
    // Bin 0 holds both places until a greater bin takes the first.
    {"largest at bin 0", {{0, 5.0}, {3, 1.0}}, 0, 0, 26.0},
    {"last bin", {{Bins - 1, 4.0}, {7, 1.0}}, Bins - 1, 7, 17.0},
};

class PeakTracking : public ::testing::TestWithParam<PeakCase> {};

TEST_P(PeakTracking, PicksTheTwoLargestBins) {
    const PeakCase& c = GetParam();
    const std::vector<double> m = Magnitudes(c.peaks);
    const TSpectrumPeaks p = TrackPeaks(m.data(), Bins);
    EXPECT_EQ(p.Largest, c.largest);
    EXPECT_EQ(p.Second, c.second);
    EXPECT_EQ(p.TotalPower, c.totalPower);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeakTracking, ::testing::ValuesIn(kPeakCases), [](const auto& item) {
    std::string s = item.param.name;
    for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s;
});

// The one-pass measurement gives the same magnitudes, places and power, to
// the last bit, as the magnitudes followed by the tracking.
TEST(MeasureSpectrum, MatchesMagnitudesThenTracking) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> value(-50.0, 50.0);
    std::uniform_int_distribution<int> small(-3, 3);
    for (int32_t count : {1, 2, 3, 4, 5, 7, 8, 9, 63, 4096}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<double> re(static_cast<std::size_t>(count)), im(re.size());
            for (std::size_t k = 0; k < re.size(); ++k) {
                // Odd rounds use few distinct values, so that ties are common.
                re[k] = round % 2 ? small(rng) : value(rng);
                im[k] = round % 2 ? small(rng) : value(rng);
            }
            if (round == 2) re[0] = 1e3;  // bin 0 the largest
            std::vector<double> plain(re.size()), fused(re.size());
            ComputeMagnitudes(re.data(), im.data(), plain.data(), count);
            const TSpectrumPeaks expected = TrackPeaks(plain.data(), count);
            const TSpectrumPeaks got = MeasureSpectrum(re.data(), im.data(), fused.data(), count);
            ASSERT_EQ(fused, plain) << count;
            ASSERT_EQ(got.Largest, expected.Largest) << count << " round " << round;
            ASSERT_EQ(got.Second, expected.Second) << count << " round " << round;
            ASSERT_EQ(got.TotalPower, expected.TotalPower) << count;
        }
    }
}

TEST(RemoveMean, SubtractsTheMeanOfTheIntegerSum) {
    for (int32_t n : {1, 3, 4, 5, 8192}) {
        std::vector<int32_t> s(static_cast<std::size_t>(n));
        for (int32_t t = 0; t < n; ++t) s[static_cast<std::size_t>(t)] = (t * 37) % 256;
        int64_t sum = 0;
        for (int32_t v : s) sum += v;
        const double mean = static_cast<double>(sum) / n;
        std::vector<double> out(s.size());
        EXPECT_EQ(RemoveMean(s.data(), n, out.data()), mean);
        for (std::size_t t = 0; t < s.size(); ++t) ASSERT_EQ(out[t], s[t] - mean) << n << " at " << t;
    }
    EXPECT_EQ(RemoveMean(nullptr, 0, nullptr), 0.0);
    // Large samples: the sum needs 64 bits.
    const std::vector<int32_t> big(8192, 2'000'000'000);
    std::vector<double> out(big.size());
    EXPECT_EQ(RemoveMean(big.data(), 8192, out.data()), 2e9);
    EXPECT_EQ(out[8191], 0.0);
}

// ---- The texts, from fed-in magnitudes ----

class SpectrumTexts : public testing_support::TBoardTest {
protected:
    std::string Readout() { return window.FreqDisplaytext().Caption(); }
};

struct TextCase {
    std::map<int, double> peaks;
    const char* line4;
    const char* line5;
    const char* readout;
};

// Bin k is k * 11025 / 8192 Hz: bin 100 is 134.58 Hz, bin 101 135.93 Hz.
const TextCase kTextCases[] = {
    // Neighbours: the magnitude-weighted mean, 100.25 and 100.75 bins.
    {{{100, 3.0}, {101, 1.0}},
     " Max Freq: 134.6Hz,  Amplitde: 3.0,  % of total power: 90 %",
     " 2nd Freq: 135.9Hz,   Amplitde: 1.0,  % of total power: 10 %",
     "135 Hz"},
    {{{100, 1.0}, {101, 3.0}},
     " Max Freq: 135.9Hz,  Amplitde: 3.0,  % of total power: 90 %",
     " 2nd Freq: 134.6Hz,   Amplitde: 1.0,  % of total power: 10 %",
     "136 Hz"},
    // Not neighbours: the lower bin, 201.87 Hz, also when it is the smaller.
    {{{300, 2.0}, {150, 1.0}},
     " Max Freq: 403.7Hz,  Amplitde: 2.0,  % of total power: 80 %",
     " 2nd Freq: 201.9Hz,   Amplitde: 1.0,  % of total power: 20 %",
     "202 Hz"},
    // Bin 2048 is exactly 2756.25 Hz: the tie rounds up.
    {{{2048, 1.5}},
     " Max Freq: 2756.3Hz,  Amplitde: 1.5,  % of total power: 100 %",
     " 2nd Freq: 0.0Hz,   Amplitde: 0.0,  % of total power: 0 %",
     "0 Hz"},
    // Digital silence: no power to share; shares 0 instead of 0/0.
    {{},
     " Max Freq: 0.0Hz,  Amplitde: 0.0,  % of total power: 0 %",
     " 2nd Freq: 0.0Hz,   Amplitde: 0.0,  % of total power: 0 %",
     "0 Hz"},
};

TEST_F(SpectrumTexts, ComponentLinesAndReadout) {
    for (const TextCase& c : kTextCases) {
        const std::vector<double> m = Magnitudes(c.peaks);
        form.ShowSpectrum(m.data(), N);
        EXPECT_EQ(Line(4), c.line4);
        EXPECT_EQ(Line(5), c.line5);
        EXPECT_EQ(Readout(), c.readout);
        EXPECT_EQ(window.Memo().Count(), 7);
    }
}

TEST(ToneEstimate, NeighboursAreWeightedByMagnitude) {
    const std::vector<double> m = Magnitudes({{100, 3.0}, {101, 1.0}});
    const TSpectrumPeaks p = TrackPeaks(m.data(), Bins);
    EXPECT_DOUBLE_EQ(EstimateToneFrequency(p, m.data(), N), 100.25 * 11025 / 8192);
    EXPECT_EQ(BinFrequency(2048, N), 2756.25);
    EXPECT_EQ(BinFrequency(4095, N), 4095.0 * 11025 / 8192);
}

// ---- The whole analysis, from samples ----

class Analysis : public SpectrumTexts {
protected:
    // Parses the frequency and amplitude out of a component line.
    static void Parse(const std::string& line, double& freq, double& amplitude, double& share) {
        ASSERT_EQ(
            std::sscanf(line.c_str() + 10, "%lfHz, Amplitde: %lf, %% of total power: %lf", &freq, &amplitude, &share),
            3)
            << line;
    }
};

// A cosine of amplitude A on bin k shows as bin k with magnitude 16 * A.
// (The read-out is left alone here: with a single tone the second place
// goes to a rounding-noise bin, and the read-out to the lower of the two.)
TEST_F(Analysis, CosineOnABinShowsItsFrequencyAndSixteenTimesItsAmplitude) {
    const double A = 10000.0;
    for (int k : {1, 100, 327, 2048, 4095}) {
        form.SetSamples(Cosines({{k, A}}, N, 128.0));
        form.AnalyzeSpectrum();
        double freq = 0, amplitude = 0, share = 0;
        Parse(Line(4), freq, amplitude, share);
        const std::string head = " Max Freq: " + platform::Format("%.1F", BinFrequency(k, N)) + "Hz, ";
        EXPECT_EQ(Line(4).substr(0, head.size()), head) << "bin " << k;
        EXPECT_NEAR(amplitude, 16 * A, 0.5) << "bin " << k;  // rounding the samples to integers
        EXPECT_EQ(share, 100.0) << "bin " << k;
        EXPECT_EQ(window.Memo().Count(), 7);
    }
}

// The cases of the fed-in magnitudes, from real sample sets: amplitudes in
// the ratio of the wanted magnitudes.
TEST_F(Analysis, TwoCosinesGiveTheEstimateOfTheirBins) {
    struct Row {
        std::initializer_list<std::pair<int, double>> parts;
        const char* readout;
    };
    const Row rows[] = {
        {{{100, 3000.0}, {101, 1000.0}}, "135 Hz"},
        {{{100, 1000.0}, {101, 3000.0}}, "136 Hz"},
        {{{300, 2000.0}, {150, 1000.0}}, "202 Hz"},
    };
    for (const Row& r : rows) {
        form.SetSamples(Cosines(r.parts, N, 128.0));
        form.AnalyzeSpectrum();
        EXPECT_EQ(Readout(), r.readout);
    }
    double freq = 0, amplitude = 0, share = 0;
    Parse(Line(5), freq, amplitude, share);  // the last row's second component
    EXPECT_NEAR(amplitude, 16000.0, 0.5);
    EXPECT_EQ(share, 20.0);
}

TEST_F(Analysis, ConstantSamplesAreSilence) {
    form.SetSamples(std::vector<int32_t>(N, 128));
    form.AnalyzeSpectrum();
    EXPECT_EQ(Line(4), " Max Freq: 0.0Hz,  Amplitde: 0.0,  % of total power: 0 %");
    EXPECT_EQ(Line(5), " 2nd Freq: 0.0Hz,   Amplitde: 0.0,  % of total power: 0 %");
    EXPECT_EQ(Readout(), "0 Hz");
}

// A refused point count appends one message and leaves the board and the
// read-out as they were.
TEST_F(Analysis, RefusedPointCountsAppendTheirMessage) {
    struct Row {
        int32_t n;
        const char* message;
    };
    const Row rows[] = {
        {0, "Too few data points: Num points=0"},
        {3, "Too few data points: Num points=3"},
        {100, "The number of data points must be a power of two, numpoints=100"},
        {8194, "The number of data points must be a power of two, numpoints=8194"},
    };
    window.FreqDisplaytext().SetCaption("440 Hz");
    for (const Row& r : rows) {
        const int before = window.Memo().Count();
        form.SetSamples(std::vector<int32_t>(static_cast<std::size_t>(r.n), 7));
        form.AnalyzeSpectrum();
        ASSERT_EQ(window.Memo().Count(), before + 1) << r.n;
        EXPECT_EQ(Line(before), r.message);
        EXPECT_EQ(Line(4), std::string(TextLargestComponent));
        EXPECT_EQ(Line(5), std::string(TextSecondComponent));
        EXPECT_EQ(Readout(), "440 Hz");
    }
}

// Analyses one after another see only their own buffer.
TEST_F(Analysis, NothingCarriesOverBetweenBuffers) {
    form.SetSamples(Cosines({{327, 1000.0}}, N, 128.0));
    form.AnalyzeSpectrum();
    const std::string first = Line(4);
    form.SetSamples(std::vector<int32_t>(16, 1));  // a shorter buffer in between
    form.AnalyzeSpectrum();
    form.SetSamples(Cosines({{327, 1000.0}}, N, 128.0));
    form.AnalyzeSpectrum();
    EXPECT_EQ(Line(4), first);
}

}  // namespace
