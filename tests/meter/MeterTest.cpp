// Tests of the precise reading (meter/): the sine fit against the exact
// transform, the reading of 8-bit tones against the accuracy targets, the
// fundamental of harmonic series, "no tone", the two-buffer reading, note
// and cents, level, clock correction and the displayed decimals.
// Recordings are synthetic with fixed seeds (ToneBuffers.h); the grid-wide
// figures are the accuracy harness's (bench/accuracy).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "fft/U_FFT2.h"
#include "meter/Estimators.h"
#include "meter/Harmonics.h"
#include "meter/Meter.h"
#include "tests/support/ToneBuffers.h"

namespace {

// The recordings' helper and the capture's constants (RateHz, N, BinHz,
// FullScaleSteps).
using namespace tone_buffers;

// ---- The fit against the exact transform of a noiseless sine ----

// The spectrum of a + cos(2 pi nu t / N + phase) in double precision, as
// TransformReal leaves it (no quantisation, no mean removal: the constant
// only reaches bin 0).
class TExactSpectrum {
public:
    TExactSpectrum(double bins, double phase, int32_t n = N) : re_(static_cast<std::size_t>(n)), im_(n + 1) {
        for (int32_t t = 0; t < n; ++t) re_[t] = 3.0 + std::cos(2.0 * std::numbers::pi * bins * t / n + phase);
        uint8_t error = 0;
        TransformReal(n, false, re_, im_, error);
        EXPECT_EQ(error, 0);
        view_ = {re_.data(), im_.data(), n};
    }
    const meter::TSpectrumView& View() const { return view_; }

private:
    TNvector2 re_, im_;
    meter::TSpectrumView view_;
};

struct TExactCase {
    const char* name;
    double bins;
};

class FitOnExactSine : public testing::TestWithParam<TExactCase> {};

// The fit models the tone's own kernel and its image exactly, so on a
// noiseless sine it is left with the transform's rounding alone (its
// twiddles are good to about 1e-10): below 1e-7 bins at every offset,
// on a bin centre (the kernel's Taylor branch), just outside that branch,
// and at low frequencies where the image's tail lies across the peak.
TEST_P(FitOnExactSine, FindsTheFrequencyToRounding) {
    const TExactCase c = GetParam();
    for (double phase : {0.0, 1.0, 2.5}) {
        const TExactSpectrum spectrum(c.bins, phase);
        const auto k = static_cast<int32_t>(std::lround(c.bins));
        const meter::TSineFit fit = meter::FitSineAtPeak(spectrum.View(), k);
        ASSERT_TRUE(fit.ok) << "phase " << phase;
        EXPECT_NEAR(fit.bins, c.bins, 1e-7) << "phase " << phase;
        EXPECT_NEAR(fit.Amplitude(), 1.0, 1e-7) << "phase " << phase;
        // The phase at t = 0 of cos(w t + phase) is `phase`.
        EXPECT_NEAR(std::remainder(std::arg(fit.alpha) - phase, 2.0 * std::numbers::pi), 0.0, 1e-6);
    }
}

// The fitted model reproduces the transform far from the peak as well:
// the leakage that the reading takes off a fundamental's bins is its
// partials' model there.
TEST(SineModel, MatchesTheTransformFarFromThePeak) {
    for (double bins : {327.25, 40.6, 3000.5}) {
        const TExactSpectrum spectrum(bins, 0.8);
        const meter::TSineFit fit = meter::FitSineAtPeak(spectrum.View(), static_cast<int32_t>(std::lround(bins)));
        ASSERT_TRUE(fit.ok);
        const double peak = std::abs(spectrum.View().Bin(static_cast<int32_t>(std::lround(bins))));
        for (int32_t k : {1, 7, 36, 200, 326, 328, 1000, 2999, 3001, 4095}) {
            EXPECT_NEAR(std::abs(meter::SineBin(fit, N, k) - spectrum.View().Bin(k)), 0.0, 1e-8 * peak)
                << "tone at " << bins << ", bin " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, FitOnExactSine,
                         testing::Values(TExactCase{"OnBin", 327.0}, TExactCase{"Taylor", 327.00004},
                                         TExactCase{"PastTaylor", 327.0003}, TExactCase{"NearCentre", 327.003},
                                         TExactCase{"Quarter", 327.25}, TExactCase{"MidBin", 327.5},
                                         TExactCase{"Below", 326.93}, TExactCase{"Hz50", 50.0 / BinHz},
                                         TExactCase{"Hz20", 20.0 / BinHz}, TExactCase{"LowMidBin", 12.5},
                                         TExactCase{"High", 3700.37}),
                         [](const testing::TestParamInfo<TExactCase>& item) { return item.param.name; });

// ---- Readings of 8-bit tones ----

struct TToneCase {
    const char* name;
    double hz;
    double amplitudeSteps;
    double noiseSteps;
    double maxErrorHz;  // the target for this condition
};

class ReadsTone : public testing::TestWithParam<TToneCase> {};

// Each tone over two contiguous buffers: both readings within the target
// error, within four uncertainties (the 3-sigma share is the harness's),
// and each uncertainty at most three times the Cramér-Rao bound for the
// SNR the meter measured and the samples it used.
TEST_P(ReadsTone, WithinTargetAndUncertainty) {
    const TToneCase c = GetParam();
    TRecording recording({{c.hz, c.amplitudeSteps, 0.4}}, c.noiseSteps, 11);
    TAnalysis analysis;
    meter::TMeter meter;
    for (bool contiguous : {false, true}) {
        const meter::TReading r = meter.Read(analysis.Analyse(recording.Next(), contiguous));
        ASSERT_TRUE(r.tone) << (contiguous ? "second" : "first") << " buffer";
        EXPECT_EQ(r.strongestPartial, 1);
        EXPECT_EQ(r.buffers, contiguous ? 2 : 1);
        EXPECT_NEAR(r.hz, c.hz, c.maxErrorHz);
        EXPECT_LE(std::fabs(r.hz - c.hz), 4.0 * r.uncertaintyHz) << "uncertainty " << r.uncertaintyHz;
        const double snr = std::pow(10.0, r.snrDb / 10.0);
        const double samples = static_cast<double>(r.buffers) * N;
        EXPECT_LE(r.uncertaintyHz, 3.0 * meter::CramerRaoBins(std::sqrt(2.0 * snr), 1.0, samples, N) * BinHz);
    }
}

// Targets: < 0.001 Hz on clean full-scale tones, < 0.01 Hz at -20 dBFS;
// in noise, a few times the bound (CramerRaoHz: 8e-4 Hz at
// 20 dB SNR, 2.6e-3 Hz at 10 dB, for one buffer).
constexpr double Snr20Steps = 60.0 / 14.142135623730951;  // 60 steps at 20 dB SNR
constexpr double Snr10Steps = 60.0 / 4.47213595499958;    // and at 10 dB
INSTANTIATE_TEST_SUITE_P(Tones, ReadsTone,
                         testing::Values(TToneCase{"OnBin", 327.0 * BinHz, FullScaleSteps, 0.0, 0.001},
                                         TToneCase{"MidBin", 327.5 * BinHz, FullScaleSteps, 0.0, 0.001},
                                         TToneCase{"NearBinCentre", 327.003 * BinHz, FullScaleSteps, 0.0, 0.001},
                                         TToneCase{"A440", 440.0, FullScaleSteps, 0.0, 0.001},
                                         TToneCase{"Low50Hz", 50.0, FullScaleSteps, 0.0, 0.001},
                                         TToneCase{"Low61HzMidBin", 45.5 * BinHz, FullScaleSteps, 0.0, 0.001},
                                         TToneCase{"High4987Hz", 3705.25 * BinHz, FullScaleSteps, 0.0, 0.001},
                                         TToneCase{"Minus20dBMidBin", 327.5 * BinHz, FullScaleSteps / 10.0, 0.0, 0.01},
                                         TToneCase{"Minus20dBLow", 52.0, FullScaleSteps / 10.0, 0.0, 0.01},
                                         TToneCase{"Snr20dB", 440.0, 60.0, Snr20Steps, 0.004},
                                         TToneCase{"Snr20dBLow", 55.0, 60.0, Snr20Steps, 0.004},
                                         TToneCase{"Snr10dB", 1000.3, 60.0, Snr10Steps, 0.013}),
                         [](const testing::TestParamInfo<TToneCase>& item) { return item.param.name; });

// ---- The fundamental ----

// Reads `buffers` contiguous buffers of `recording` (the first one not)
// and expects each to name `note`.
void ExpectNoteInEveryBuffer(TRecording& recording, int buffers, const std::string& note, const std::string& name) {
    TAnalysis analysis;
    meter::TMeter meter;
    for (int i = 0; i < buffers; ++i) {
        const meter::TReading r = meter.Read(analysis.Analyse(recording.Next(), i > 0));
        ASSERT_TRUE(r.tone) << name << ", buffer " << i;
        EXPECT_EQ(r.note.name, note) << name << ", buffer " << i << ": " << r.hz;
    }
}

// A sound and the fundamental it is read at.
struct TExpectedSeries {
    const char* name;
    std::vector<TPartial> partials;
    double hz;
};

// Reads three contiguous buffers of `c.partials` (the first one not) and
// expects each at `c.hz`; with `withinUncertainty`, within four of its
// uncertainties as well.
void ExpectEveryBufferAt(const TExpectedSeries& c, bool withinUncertainty) {
    const std::string name = c.name;
    const double hz = c.hz;
    TRecording recording(c.partials, 0.5, 13);
    TAnalysis analysis;
    meter::TMeter meter;
    for (int i = 0; i < 3; ++i) {
        const meter::TReading r = meter.Read(analysis.Analyse(recording.Next(), i > 0));
        ASSERT_TRUE(r.tone) << name << ", buffer " << i;
        EXPECT_NEAR(r.hz, hz, 0.01) << name << ", buffer " << i;
        if (withinUncertainty) {
            EXPECT_LE(std::fabs(r.hz - hz), 4.0 * r.uncertaintyHz) << name << ", buffer " << i;
        }
    }
}

struct TSeriesCase {
    const char* name;
    double f0Hz;
    std::vector<double> partials;  // relative amplitudes of partials 1, 2, ...
    int32_t strongest;             // the strongest partial
};

class ReadsFundamental : public testing::TestWithParam<TSeriesCase> {};

// A harmonic series whose upper partials outweigh the fundamental reads the
// fundamental, not the strongest peak and not an octave above it.
TEST_P(ReadsFundamental, OfTheSeries) {
    const TSeriesCase c = GetParam();
    std::vector<TPartial> partials;
    double phase = 0.3;
    for (std::size_t h = 0; h < c.partials.size(); ++h, phase += 1.1)
        if (c.partials[h] > 0.0) partials.push_back({c.f0Hz * static_cast<double>(h + 1), 40.0 * c.partials[h], phase});
    TRecording recording(partials, 0.5, 5);
    TAnalysis analysis;
    meter::TMeter meter;
    for (bool contiguous : {false, true}) {
        const meter::TReading r = meter.Read(analysis.Analyse(recording.Next(), contiguous));
        ASSERT_TRUE(r.tone);
        EXPECT_EQ(r.strongestPartial, c.strongest);
        EXPECT_NEAR(r.hz, c.f0Hz, 0.01);
        EXPECT_LE(std::fabs(r.hz - c.f0Hz), 4.0 * r.uncertaintyHz);
    }
}

INSTANTIATE_TEST_SUITE_P(Series, ReadsFundamental,
                         testing::Values(TSeriesCase{"OctaveStronger", 220.0, {0.5, 1.0}, 2},
                                         TSeriesCase{"ThirdStrongest", 146.83, {0.2, 0.4, 1.0, 0.3, 0.2}, 3},
                                         TSeriesCase{"OddPartials", 311.13, {0.3, 0.0, 1.0, 0.0, 0.5}, 3},
                                         TSeriesCase{
                                             "FifthStrongestWeakFundamental", 82.41, {0.1, 0.3, 0.5, 0.7, 1.0}, 5},
                                         TSeriesCase{"FundamentalStrongest", 440.0, {1.0, 0.6, 0.4, 0.3}, 1}),
                         [](const testing::TestParamInfo<TSeriesCase>& item) { return item.param.name; });

// A pure tone is never read as a subharmonic, not even where its own 8-bit
// quantisation spurs fall on f/3 and f/5: an on-bin tone at 3/16 of the
// rate has a period of 16 samples, and its quantisation error repeats
// with it, in lines at multiples of f/3.
TEST(ReadsFundamental, PureTonesAreNotReadAsSubharmonics) {
    TAnalysis analysis;
    for (double hz : {3.0 * RateHz / 16.0, 5.0 * RateHz / 16.0, 440.0, 3000.0}) {
        for (double amplitude : {FullScaleSteps, FullScaleSteps / 10.0, 3.0}) {
            TRecording recording({{hz, amplitude, 0.2}}, 0.0, 3);
            meter::TMeter meter;
            const meter::TReading r = meter.Read(analysis.Analyse(recording.Next(), false));
            ASSERT_TRUE(r.tone) << hz << " Hz, " << amplitude << " steps";
            EXPECT_EQ(r.strongestPartial, 1) << hz << " Hz, " << amplitude << " steps";
            EXPECT_NEAR(r.hz, hz, 0.01) << hz << " Hz, " << amplitude << " steps";
        }
    }
}

// ---- Real timbres ----

// The series' partials at h f0 with the given amplitudes (steps) and a
// phase of their own each.
std::vector<TPartial> Series(double f0Hz, std::vector<double> amplitudes, double b = 0.0) {
    std::vector<TPartial> partials;
    for (std::size_t i = 0; i < amplitudes.size(); ++i) {
        const double h = static_cast<double>(i + 1);
        if (amplitudes[i] > 0.0)
            partials.push_back({f0Hz * h * std::sqrt(1.0 + b * h * h), amplitudes[i], 0.7 * h * h});
    }
    return partials;
}

double Cents(double hz, double referenceHz) { return 1200.0 * std::log2(hz / referenceHz); }

// The series' partials with other lines beside them.
std::vector<TPartial> With(std::vector<TPartial> partials, const std::vector<TPartial>& lines) {
    partials.insert(partials.end(), lines.begin(), lines.end());
    return partials;
}

// Harmonics 2 to 8 without the fundamental read as the fundamental that
// every listener hears; so do odd partials alone, and a series whose
// partials are stretched as a string's (B = 5e-4, the 8th sharp by 1.6 %)
// reads its first partial, not a mean of the stretched ones. A high tone
// whose upper partials lie beyond the band, with a weaker line beside it an
// octave below (a pure sub-octave, a hum) or a fifth above (a rank at 3/2
// of it), reads at its own first partial, although its partials and the
// line form a series of the octave below that lacks only a few odd
// partials; where that series holds two odd partials (the line below and
// the fifth above), or its one odd line is the strongest (a plucked string
// without its third and fifth partials), the octave below is the
// fundamental. (A pair of lines an octave apart reads the lower one:
// ReadsFundamental.OctaveStronger.)
TEST(RealTimbres, TheSeriesNamesItsFundamental) {
    const TExpectedSeries cases[] = {
        {"MissingFundamental", Series(150.0, {0, 20, 20, 20, 20, 20, 20, 20}), 150.0},
        {"OddPartialsOnly", Series(196.0, {40, 0, 13, 0, 8, 0, 6, 0, 4}), 196.0},
        {"StretchedString", Series(82.41, {6, 30, 25, 20, 18, 15, 12, 10}, 5e-4), 82.41 * std::sqrt(1.0 + 5e-4)},
        {"HighToneOfFourPartialsBesideALineBelow", With(Series(1084.15, {40, 20, 13.3, 10}), {{542.075, 20, 0.4}}),
         1084.15},
        {"HighToneOfThreePartialsBesideALineBelow", With(Series(1490.0, {40, 20, 13.3}), {{745.0, 20, 0.4}}), 1490.0},
        {"HighToneBesideALineBelowWeakerByOneDecibel", With(Series(1210.0, {40, 30, 20, 15}), {{605.0, 35.6, 0.4}}),
         1210.0},
        {"HighToneBesideALineAFifthAbove", With(Series(1051.36, {11.3, 40, 15.9, 14.2}), {{1577.04, 20, 1.9}}),
         1051.36},
        {"LinesBelowAndAFifthAboveAreTheFundamental",
         With(Series(1084.15, {40, 20, 13.3, 10}), {{542.075, 20, 0.4}, {1626.225, 20, 1.9}}), 542.075},
        {"TheStrongestLineIsTheFundamental", With(Series(1108.5, {35, 12, 18}), {{554.25, 50, 0.4}}), 554.25},
    };
    for (const TExpectedSeries& c : cases) ExpectEveryBufferAt(c, true);
}

// An organ's ranks beside its note: lines at half the note, at one and a
// half times it and at two and a half times it, below a series whose
// partials reach far higher. The octave below would explain them all, but
// its odd partials stop at the fifth while its even ones go on to the
// sixteenth: the ranks stand beside the note, which keeps its name. A
// mixture whose rank at the twelfth (partial 3) is as strong as partials 2
// and 4 is its note's own series, read at its first partial.
TEST(RealTimbres, OddLinesLowDownBesideAnEvenSeriesLeaveItsName) {
    const TExpectedSeries cases[] = {
        {"RanksBelowTheNote",
         With(Series(440.0, {30, 25, 40, 20, 25, 15, 12, 10}), {{220.0, 35, 0.4}, {660.0, 10, 1.1}, {1100.0, 3, 0.7}}),
         440.0},
        {"MixtureWithATwelfth", Series(110.0, {30, 40, 35, 40, 0, 20, 0, 8, 0, 0, 0, 20, 0, 0, 0, 22}), 110.0},
    };
    for (const TExpectedSeries& c : cases) ExpectEveryBufferAt(c, false);
}

// A reading that its caller settles at the line's peak measures nothing
// more and gives none; one it does not settle is Read's own. The peak lies
// within a bin of the line the reading measured (the fit starts there), on
// the fundamental the series chose (a missing fundamental's). A line with
// voices beside it (a vibrato's side peaks), whose course may end far from
// its peak, is not asked about and is read; so is a buffer without a tone.
TEST(ReadUnlessSettled, AsksAtTheMeasuredLineAndOtherwiseReads) {
    struct TCase {
        const char* name;
        std::vector<TPartial> partials;
        double vibratoCents;
        bool asked;
    };
    const TCase cases[] = {
        {"PureTone", Series(440.0, {40}), 0.0, true},
        {"MissingFundamental", Series(150.0, {0, 20, 20, 20, 20, 20}), 0.0, true},
        {"Vibrato", Series(330.0, {40, 20, 10}), 30.0, false},
    };
    for (const TCase& c : cases) {
        TRecording recording(c.partials, 0.5, 17);
        if (c.vibratoCents > 0.0) recording.SetVibrato(c.vibratoCents, 6.0);
        TAnalysis analysis;
        meter::TMeter meter, other;
        for (int i = 0; i < 2; ++i) {
            const meter::TAnalysedBuffer buffer = analysis.Analyse(recording.Next(), false);
            const meter::TReading read = meter.Read(buffer);
            ASSERT_TRUE(read.tone) << c.name;
            int32_t asked = 0;
            meter::TNamedLine seen;
            const std::optional<meter::TReading> unsettled =
                other.ReadUnlessSettled(buffer, [&](const meter::TNamedLine& named) {
                    ++asked;
                    seen = named;
                    return false;
                });
            ASSERT_TRUE(unsettled.has_value()) << c.name;
            EXPECT_EQ(unsettled->hz, read.hz) << c.name;
            EXPECT_EQ(unsettled->uncertaintyHz, read.uncertaintyHz) << c.name;
            EXPECT_EQ(unsettled->note.name, read.note.name) << c.name;
            const std::optional<meter::TReading> settled =
                other.ReadUnlessSettled(buffer, [](const meter::TNamedLine&) { return true; });
            if (!c.asked) {
                EXPECT_EQ(asked, 0) << c.name;
                ASSERT_TRUE(settled.has_value()) << c.name;
                EXPECT_EQ(settled->hz, read.hz) << c.name;
                continue;
            }
            EXPECT_EQ(asked, 1) << c.name;
            EXPECT_EQ(seen.bins, N / 2) << c.name;
            EXPECT_LE(std::fabs(seen.hz - read.hz), seen.hzPerBin) << c.name << ": " << seen.hz;
            EXPECT_NEAR(seen.lineBin * seen.hzPerBin, read.hz, seen.hzPerBin) << c.name;
            EXPECT_FALSE(settled.has_value()) << c.name;
        }
    }
    TRecording silence({}, 0.0, 1);
    TAnalysis analysis;
    meter::TMeter meter;
    bool asked = false;
    const std::optional<meter::TReading> none =
        meter.ReadUnlessSettled(analysis.Analyse(silence.Next(), false), [&](const meter::TNamedLine&) {
            asked = true;
            return true;
        });
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->tone);
    EXPECT_FALSE(asked);
}

// A flute-like note beside strings 15 dB quieter an octave below, a fifth
// above or a fifth below reads the loud note, not the lower series that
// explains the partials of both (f/2 beside the octave below and the fifth
// above, f/3 beside the fifth below); so it does beside two quieter
// companions at once, about 17 dB down each (together 14 dB), an octave
// below and a fifth above.
TEST(RealTimbres, TheLoudNoteIsReadBesideAQuieterOne) {
    const std::vector<double> loud = {40, 8, 3}, quiet = {4, 3.3, 2.7, 2.3, 2, 1.7, 1.4, 1.2},
                              quieter = {3.4, 2.8, 2.3, 1.95, 1.7, 1.45, 1.2, 1};
    struct TCase {
        const char* name;
        std::vector<TPartial> partials;
    };
    const TCase cases[] = {
        {"OctaveBelow", With(Series(440.0, loud), Series(220.0, quiet))},
        {"FifthAbove", With(Series(440.0, loud), Series(660.0, quiet))},
        {"FifthBelow", With(Series(440.0, loud), Series(440.0 * 2.0 / 3.0, quiet))},
        {"OctaveBelowAndFifthAbove", With(With(Series(440.0, loud), Series(220.0, quieter)), Series(660.0, quieter))},
    };
    for (const TCase& c : cases) {
        TRecording recording(c.partials, 0.5, 53);
        ExpectNoteInEveryBuffer(recording, 4, "A4", c.name);
    }
}

// A nearly pure high note (an ocarina's, a high flute's: its second
// partial far under its first) beside a quieter one an octave or a fifth
// below reads the loud note from the first buffer on, although the lower
// series holds only its first partial far under its second, as a low
// string's may; up there no timbre does.
TEST(RealTimbres, ANearlyPureHighNoteIsReadBesideAQuieterOneBelow) {
    struct TCase {
        const char* name;
        double loudHz, companionHz;
        std::vector<double> loud, quiet;
        const char* note;
    };
    const TCase cases[] = {{"OctaveBelow", 740.0, 370.0, {40, 0, 1.6}, {10, 0, 1}, "F#5"},
                           {"FifthBelow", 1480.0, 1480.0 * 2.0 / 3.0, {40, 1.5}, {7, 4, 2.5, 1.5}, "F#6"},
                           {"HighOctaveBelow", 1570.0, 785.0, {40, 1.5}, {10, 0, 1.5}, "G6"}};
    for (const TCase& c : cases) {
        TRecording recording(With(Series(c.loudHz, c.loud), Series(c.companionHz, c.quiet)), 0.5, 29);
        ExpectNoteInEveryBuffer(recording, 4, c.note, c.name);
    }
}

// A high note whose companion an octave below sounds loudest in the first
// buffer (a slow bow's attack under a quicker one) takes over once it is
// the loud one: the series held from the first buffer, one partial at its
// multiples beside a first partial far under it, is read at the loud note.
TEST(RealTimbres, AHighNoteTakesOverFromALouderCompanionBelowItsAttack) {
    std::vector<TPartial> companion = Series(785.0, {70, 8});
    for (TPartial& p : companion) p.decayDbPerSecond = 20.0;
    TRecording recording(With(Series(1570.0, {40, 18}), companion), 0.5, 31);
    TAnalysis analysis;
    meter::TMeter meter;
    const meter::TReading first = meter.Read(analysis.Analyse(recording.Next(), false));
    ASSERT_TRUE(first.tone);
    EXPECT_EQ(first.note.name, "G5") << first.hz;
    for (int i = 1; i < 4; ++i) {
        const meter::TReading r = meter.Read(analysis.Analyse(recording.Next(), true));
        ASSERT_TRUE(r.tone) << "buffer " << i;
        if (i >= 2) {
            EXPECT_EQ(r.note.name, "G6") << "buffer " << i << ": " << r.hz;
        }
    }
}

// A plucked note decays beside a sustained one 20 dB quieter at its start,
// an octave or a fifth below: while its partials carry the most power it is
// read in every buffer, although from the second buffer on the series at
// f/2 (f/3) that explains both notes' partials scores best.
TEST(RealTimbres, ADecayingLoudNoteKeepsItsNameBesideASustainedQuieterOne) {
    struct TCase {
        const char* name;
        double companionHz;
    };
    const TCase cases[] = {{"OctaveBelow", 165.0}, {"FifthBelow", 330.0 * 2.0 / 3.0}};
    for (const TCase& c : cases) {
        std::vector<TPartial> partials = Series(330.0, {40, 24, 14, 9, 6});
        for (TPartial& p : partials) p.decayDbPerSecond = 4.0;
        TRecording recording(With(partials, Series(c.companionHz, {2.5, 2.2, 1.9, 1.7, 1.5, 1.2, 1.1, 0.9, 0.8, 0.7})),
                             0.5, 61);
        ExpectNoteInEveryBuffer(recording, 5, "E4", c.name);
    }
}

// A vibrato of +-40 cents at 5.5 Hz is a tone: it reads as its mean pitch
// within three of its uncertainties (which covers the swing left over in
// one buffer), with the vibrato's depth and rate; a steady tone has none.
TEST(RealTimbres, VibratoReadsAsItsMeanWithDepthAndRate) {
    TRecording recording(Series(220.0, {40, 20, 10}), 0.5, 19);
    recording.SetVibrato(40.0, 5.5);
    TAnalysis analysis;
    meter::TMeter meter;
    for (int i = 0; i < 4; ++i) {
        const meter::TReading r = meter.Read(analysis.Analyse(recording.Next(), i > 0));
        ASSERT_TRUE(r.tone) << "buffer " << i;
        EXPECT_LT(std::fabs(Cents(r.hz, 220.0)), 1.0) << "buffer " << i << ": " << r.hz;
        EXPECT_LE(std::fabs(r.hz - 220.0), 3.0 * r.uncertaintyHz) << "buffer " << i;
        EXPECT_NEAR(r.vibratoCents, 40.0, 4.0) << "buffer " << i;
        EXPECT_NEAR(r.vibratoHz, 5.5, 0.2) << "buffer " << i;
        EXPECT_EQ(r.note.name, "A3");
    }
    TRecording steady(Series(220.0, {40, 20, 10}), 0.5, 19);
    const meter::TReading r = meter.Read(analysis.Analyse(steady.Next(), false));
    ASSERT_TRUE(r.tone);
    EXPECT_EQ(r.vibratoCents, 0.0);
    EXPECT_EQ(r.vibratoHz, 0.0);
}

// A note decaying by 11 dB a second from -20 dBFS is read in every buffer
// down to about -50 dBFS, where its 8-bit samples are a step or two.
TEST(RealTimbres, QuietDecayingNoteReadsDownToMinus50Dbfs) {
    const double startSteps = 128.0 * std::sqrt(2.0) * std::pow(10.0, -20.0 / 20.0);
    TRecording recording({{300.0, startSteps, 0.4, 11.0}, {600.0, startSteps / 3.0, 1.1, 11.0}}, 0.0, 23);
    TAnalysis analysis;
    meter::TMeter meter;
    int read = 0;
    for (int i = 0; i < 6; ++i) {
        const meter::TReading r = meter.Read(analysis.Analyse(recording.Next(), i > 0));
        if (r.levelDbfs < -50.0) break;
        ASSERT_TRUE(r.tone) << "buffer " << i << " at " << r.levelDbfs << " dBFS";
        EXPECT_LT(std::fabs(Cents(r.hz, 300.0)), 1.0) << "buffer " << i;
        ++read;
    }
    EXPECT_GE(read, 4);
}

// A tone of a step or so is rounded to a square-ish wave; its harmonics
// above half the rate fold back between its own partials (at 882 Hz: 435,
// 447, 1319 Hz ...) and are not taken for a series an octave below.
TEST(RealTimbres, QuietToneIsNotReadBelowItsFoldedRounding) {
    for (double hz : {882.5, 1763.1, 3526.4}) {
        for (double amplitude : {0.7, 1.1, 1.8}) {
            TRecording recording({{hz, amplitude, 0.3}}, 0.0, 37);
            TAnalysis analysis;
            meter::TMeter meter;
            const meter::TReading r = meter.Read(analysis.Analyse(recording.Next(), false));
            ASSERT_TRUE(r.tone) << hz << " Hz, " << amplitude << " steps";
            EXPECT_LT(std::fabs(Cents(r.hz, hz)), 5.0) << hz << " Hz, " << amplitude << " steps: " << r.hz;
        }
    }
}

// A sustained low note whose fundamental fades under a strong second
// partial keeps its octave from buffer to buffer; a real change of note,
// even an octave up and even to a pure tone, shows in the very next buffer.
TEST(RealTimbres, SustainedNoteKeepsItsOctaveAndANewNoteShowsAtOnce) {
    for (const std::vector<double>& next : {std::vector<double>{60, 10, 12}, {60}}) {
        SCOPED_TRACE(testing::Message() << next.size() << " partials after the change");
        TRecording recording(
            {{82.41, 20.0, 0.3, 12.0}, {164.82, 60.0, 1.0, 2.0}, {247.23, 10.0, 2.0, 2.0}, {329.64, 12.0, 0.5, 2.0}},
            0.5, 29);
        TAnalysis analysis;
        meter::TMeter meter;
        for (int i = 0; i < 6; ++i) {
            const meter::TReading r = meter.Read(analysis.Analyse(recording.Next(), i > 0));
            ASSERT_TRUE(r.tone) << "buffer " << i;
            EXPECT_EQ(r.note.name, "E2") << "buffer " << i << ": " << r.hz;
        }
        TRecording octaveUp(Series(164.82, next), 0.5, 31);
        const meter::TReading r = meter.Read(analysis.Analyse(octaveUp.Next(), true));
        ASSERT_TRUE(r.tone);
        EXPECT_EQ(r.note.name, "E3") << r.hz;
    }
}

// A pure tone held on keeps its octave where a weak line (a noise peak, a
// hum 30 dB down) stands near half its frequency in one buffer: alone,
// that buffer would take the line for the fundamental and the tone for its
// second partial. A new note an octave below, with a fundamental of its
// own, still shows at once.
TEST(RealTimbres, AHeldPureToneKeepsItsOctaveBesideAWeakLineNearHalfIt) {
    struct TCase {
        const char* name;
        std::vector<TPartial> next;  // the second buffer's lines beside the tone
        double expectedHz;
    };
    const TCase cases[] = {
        {"WeakLineNearHalf", {{3209.6, 40.0, 0.3}, {1612.4, 1.5, 0.9}}, 3209.6},
        {"NewNoteAnOctaveBelow", {{1604.8, 30.0, 0.9}, {3209.6, 40.0, 0.3}}, 1604.8},
    };
    for (const TCase& c : cases) {
        TRecording held({{3209.6, 40.0, 0.3}}, 0.5, 43);
        TRecording next(c.next, 0.5, 47);
        TAnalysis analysis;
        meter::TMeter meter;
        const meter::TReading first = meter.Read(analysis.Analyse(held.Next(), false));
        ASSERT_TRUE(first.tone) << c.name;
        EXPECT_NEAR(first.hz, 3209.6, 0.01) << c.name;
        const meter::TReading r = meter.Read(analysis.Analyse(next.Next(), true));
        ASSERT_TRUE(r.tone) << c.name;
        EXPECT_LT(std::fabs(Cents(r.hz, c.expectedHz)), 1.0) << c.name << ": " << r.hz;
    }
}

// ---- No tone ----

struct TQuietCase {
    const char* name;
    double noiseSteps;
    double offsetSteps;  // a constant on top of mid-scale
};

class NoTone : public testing::TestWithParam<TQuietCase> {};

// Silence, a constant offset and white noise alone give no reading in any
// of twenty buffers (white noise would pass the threshold in about
// 4096 e^-100 of them), and the level still.
TEST_P(NoTone, InEveryBuffer) {
    const TQuietCase c = GetParam();
    TRecording recording({{0.0, c.offsetSteps, 0.0}}, c.noiseSteps, 17);
    TAnalysis analysis;
    meter::TMeter meter;
    for (int i = 0; i < 20; ++i) {
        const meter::TReading r = meter.Read(analysis.Analyse(recording.Next(), i > 0));
        EXPECT_FALSE(r.tone) << "buffer " << i << ": " << r.hz << " Hz";
        EXPECT_EQ(r.buffers, 0);
        if (c.noiseSteps > 0.0) {
            EXPECT_NEAR(r.levelDbfs, 20.0 * std::log10(c.noiseSteps / 128.0), 0.5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Quiet, NoTone,
                         testing::Values(TQuietCase{"Silence", 0.0, 0.0}, TQuietCase{"Offset", 0.0, 40.0},
                                         TQuietCase{"OneStepNoise", 1.0, 0.0}, TQuietCase{"LoudNoise", 20.0, 0.0},
                                         TQuietCase{"NoiseOnOffset", 10.0, -50.0}),
                         [](const testing::TestParamInfo<TQuietCase>& item) { return item.param.name; });

// A tone at 10 dB SNR over the whole band (about 46 dB above the noise in
// its own bin) is read in every buffer.
TEST(NoToneThreshold, ReadsATenDecibelToneInEveryBuffer) {
    TRecording recording({{2345.6, 60.0, 0.0}}, Snr10Steps, 23);
    TAnalysis analysis;
    meter::TMeter meter;
    for (int i = 0; i < 20; ++i) {
        const meter::TReading r = meter.Read(analysis.Analyse(recording.Next(), i > 0));
        ASSERT_TRUE(r.tone) << "buffer " << i;
        // The noise estimate's own spread is about 0.6 dB.
        EXPECT_NEAR(r.snrDb, 10.0, 2.0) << "buffer " << i;
    }
}

// Buffers too short for a transform, or without one, give the level alone.
TEST(NoToneThreshold, ShortOrMissingSpectrumGivesTheLevelOnly) {
    const std::vector<int32_t> samples = {128, 255, 128, 0};
    meter::TAnalysedBuffer buffer;
    buffer.samples = samples.data();
    buffer.numPoints = 4;
    meter::TMeter meter;
    meter::TReading r = meter.Read(buffer);
    EXPECT_FALSE(r.tone);
    EXPECT_TRUE(r.clipped);
    EXPECT_NEAR(r.peakDbfs, 0.0, 1e-12);  // |0 - 128| is full scale

    TRecording recording({{440.0, 60.0, 0.0}}, 0.0, 1);
    TAnalysis analysis;
    buffer = analysis.Analyse(recording.Next(), false);
    buffer.re = nullptr;
    r = meter.Read(buffer);
    EXPECT_FALSE(r.tone);
    EXPECT_NEAR(r.levelDbfs, 20.0 * std::log10(60.0 / std::sqrt(2.0) / 128.0), 0.01);

    buffer.samples = nullptr;
    EXPECT_EQ(meter.Read(buffer).levelDbfs, meter::FloorDbfs);
}

// ---- Two contiguous buffers ----

// A steady tone's second contiguous buffer rests on both: the uncertainty
// falls to about the bound of 2N samples, a third of one buffer's.
TEST(TwoBuffers, SteadyToneNarrowsTheUncertainty) {
    TRecording recording({{440.0, 60.0, 1.0}}, Snr20Steps, 29);
    TAnalysis analysis;
    meter::TMeter meter;
    const meter::TReading first = meter.Read(analysis.Analyse(recording.Next(), false));
    const meter::TReading second = meter.Read(analysis.Analyse(recording.Next(), true));
    ASSERT_TRUE(first.tone && second.tone);
    EXPECT_EQ(first.buffers, 1);
    EXPECT_EQ(second.buffers, 2);
    EXPECT_LT(second.uncertaintyHz, 0.45 * first.uncertaintyHz);
    EXPECT_LE(std::fabs(second.hz - 440.0), 4.0 * second.uncertaintyHz);
}

// A change of tone shows in the very next buffer, however small against
// the first buffer's resolution, once it exceeds the uncertainties.
TEST(TwoBuffers, ChangeOfToneShowsInTheNextBuffer) {
    for (double step : {1.0, 0.01, 0.002}) {
        TRecording before({{440.0, FullScaleSteps, 0.0}}, 0.0, 31);
        TRecording after({{440.0 + step, FullScaleSteps, 0.0}}, 0.0, 37);
        TAnalysis analysis;
        meter::TMeter meter;
        ASSERT_TRUE(meter.Read(analysis.Analyse(before.Next(), false)).tone);
        after.Next();  // the new tone's phase runs on as if it had been playing
        const meter::TReading r = meter.Read(analysis.Analyse(after.Next(), true));
        ASSERT_TRUE(r.tone);
        EXPECT_EQ(r.buffers, 1) << "step " << step;
        EXPECT_NEAR(r.hz, 440.0 + step, 0.001) << "step " << step;
    }
}

// Without the contiguous flag, after Reset, and after a buffer without a
// tone, the reading rests on its own buffer.
TEST(TwoBuffers, OnlyContiguousBuffersOfATone) {
    TRecording recording({{440.0, 60.0, 0.0}}, Snr20Steps, 41);
    TAnalysis analysis;
    meter::TMeter meter;
    meter.Read(analysis.Analyse(recording.Next(), false));
    EXPECT_EQ(meter.Read(analysis.Analyse(recording.Next(), false)).buffers, 1);
    meter.Reset();
    EXPECT_EQ(meter.Read(analysis.Analyse(recording.Next(), true)).buffers, 1);

    TRecording silence({}, 0.0, 43);
    EXPECT_FALSE(meter.Read(analysis.Analyse(silence.Next(), true)).tone);
    EXPECT_EQ(meter.Read(analysis.Analyse(recording.Next(), true)).buffers, 1);
    EXPECT_EQ(meter.Read(analysis.Analyse(recording.Next(), true)).buffers, 2);
}

// ---- Note and cents ----

struct TNoteCase {
    double hz;
    double a4Hz;
    const char* name;
    double cents;
};

class NearestNote : public testing::TestWithParam<TNoteCase> {};

TEST_P(NearestNote, NameAndCents) {
    const TNoteCase c = GetParam();
    const meter::TNote note = meter::NearestNote(c.hz, c.a4Hz);
    EXPECT_EQ(note.name, c.name) << c.hz << " Hz at A4 = " << c.a4Hz;
    EXPECT_NEAR(note.cents, c.cents, 1e-6) << c.hz << " Hz at A4 = " << c.a4Hz;
    EXPECT_GE(note.cents, -50.0);
    EXPECT_LT(note.cents, 50.0);
}

// hz = a4 * 2^(semitones / 12): exactly +-50 cents from a note belongs to
// the upper one, at -50.
double Pitch(double a4Hz, double semitonesFromA4) { return a4Hz * std::pow(2.0, semitonesFromA4 / 12.0); }
INSTANTIATE_TEST_SUITE_P(Edges, NearestNote,
                         testing::Values(TNoteCase{440.0, 440.0, "A4", 0.0}, TNoteCase{442.0, 442.0, "A4", 0.0},
                                         TNoteCase{440.0, 442.0, "A4", 1200.0 * std::log2(440.0 / 442.0)},
                                         TNoteCase{Pitch(440.0, 0.5), 440.0, "A#4", -50.0},
                                         TNoteCase{Pitch(440.0, -0.5), 440.0, "A4", -50.0},
                                         TNoteCase{Pitch(442.0, 0.5), 442.0, "A#4", -50.0},
                                         TNoteCase{Pitch(442.0, -0.5), 442.0, "A4", -50.0},
                                         TNoteCase{Pitch(440.0, 0.4999), 440.0, "A4", 49.99},
                                         TNoteCase{Pitch(440.0, -9.0), 440.0, "C4", 0.0},    // middle C, 261.63 Hz
                                         TNoteCase{Pitch(440.0, -9.5), 440.0, "C4", -50.0},  // the B3 / C4 boundary
                                         TNoteCase{Pitch(440.0, -9.5001), 440.0, "B3", 49.99},
                                         TNoteCase{Pitch(440.0, 3.0), 440.0, "C5", 0.0},
                                         TNoteCase{Pitch(442.0, 3.0), 442.0, "C5", 0.0},
                                         TNoteCase{Pitch(440.0, -57.0), 440.0, "C0", 0.0},  // 16.35 Hz
                                         TNoteCase{Pitch(440.0, -58.0), 440.0, "B-1", 0.0},
                                         TNoteCase{Pitch(480.0, 27.25), 480.0, "C7", 25.0}));

TEST(NearestNoteRefuses, NonPositiveOrNonFiniteFrequencies) {
    for (double hz : {0.0, -440.0, std::nan(""), double(INFINITY)})
        EXPECT_EQ(meter::NearestNote(hz, 440.0).name, "") << hz;
    EXPECT_EQ(meter::NearestNote(440.0, 0.0).name, "");
}

// The reading follows the reference and the correction in its settings.
TEST(Settings, ReferenceAndCorrectionShapeTheReading) {
    TRecording recording({{440.0, FullScaleSteps, 0.0}}, 0.0, 47);
    TAnalysis analysis;
    meter::TMeter meter({442.0, 0.0});
    const std::vector<int32_t> samples = recording.Next();
    meter::TReading r = meter.Read(analysis.Analyse(samples, false));
    EXPECT_EQ(r.note.name, "A4");
    EXPECT_NEAR(r.note.cents, 1200.0 * std::log2(440.0 / 442.0), 0.001);
    meter.SetSettings({440.0, 1000.0});
    EXPECT_EQ(meter.Settings().clockPpm, 1000.0);
    r = meter.Read(analysis.Analyse(samples, false));
    EXPECT_NEAR(r.hz, 440.44, 0.001);
    EXPECT_NEAR(r.note.cents, 1200.0 * std::log2(1.001), 0.001);
}

// ---- Clock correction ----

TEST(Clock, CorrectionAndCalibrationAreInverse) {
    EXPECT_DOUBLE_EQ(meter::CorrectClockHz(440.0, 0.0), 440.0);
    EXPECT_NEAR(meter::CorrectClockHz(440.0, 200.0), 440.088, 1e-12);
    EXPECT_NEAR(meter::CorrectClockHz(1000.0, -2500.0), 997.5, 1e-12);
    EXPECT_NEAR(meter::CalibrationPpm(440.0, 440.0 / (1.0 + 200e-6)), 200.0, 1e-6);
    EXPECT_NEAR(meter::CalibrationPpm(1000.0, 1001.0), -999.000999, 1e-6);
    for (double ppm : {-3000.0, -50.0, 0.0, 75.0, 4000.0}) {
        const double measured = 523.25 / (1.0 + ppm * 1e-6);
        EXPECT_NEAR(meter::CorrectClockHz(measured, meter::CalibrationPpm(523.25, measured)), 523.25, 1e-9);
    }
}

// A card that runs 200 ppm fast: its samples come at 11025 (1 + 2e-4) Hz
// while they are read as 11025 Hz, so a 440 Hz fork reads 440 / (1 + 2e-4).
// Calibration against the fork finds the 200 ppm, and with them set the
// reading is the fork's frequency again.
TEST(Clock, CalibrationOnARecordingTooFastBy200Ppm) {
    const double trueRateHz = RateHz * (1.0 + 200e-6);
    TRecording recording({{440.0, FullScaleSteps, 0.0}}, 0.0, 53, trueRateHz);
    TAnalysis analysis;
    meter::TMeter meter;
    meter.Read(analysis.Analyse(recording.Next(), false));
    const std::vector<int32_t> samples = recording.Next();
    const meter::TReading raw = meter.Read(analysis.Analyse(samples, true));
    ASSERT_TRUE(raw.tone);
    EXPECT_NEAR(raw.hz, 440.0 / (1.0 + 200e-6), 4.0 * raw.uncertaintyHz);
    const double ppm = meter::CalibrationPpm(440.0, raw.hz);
    EXPECT_NEAR(ppm, 200.0, 0.1);

    meter::TMeter corrected({meter::DefaultA4Hz, ppm});
    const meter::TReading r = corrected.Read(analysis.Analyse(samples, false));
    EXPECT_NEAR(r.hz, 440.0, 4.0 * r.uncertaintyHz + 1e-6);
}

// ---- Level ----

std::vector<int32_t> Sine(int32_t n, double mid, double amplitude, double cycles) {
    std::vector<int32_t> s(static_cast<std::size_t>(n));
    for (int32_t t = 0; t < n; ++t)
        s[t] = static_cast<int32_t>(std::lround(mid + amplitude * std::cos(2.0 * std::numbers::pi * cycles * t / n)));
    return s;
}

TEST(Level, FullScaleSineReadsMinusThreeDbfs) {
    // 16 bits: amplitude 32767 of 32768 is -3.01 dBFS to the display's 0.1
    // dB; its crest touches the extreme value, which counts as clipped.
    const std::vector<int32_t> wide = Sine(N, 0.0, 32767.0, 100.3);
    meter::TLevel level = meter::MeasureLevel(wide.data(), N, 16);
    EXPECT_NEAR(level.levelDbfs, -3.01, 0.01);
    EXPECT_NEAR(level.peakDbfs, 20.0 * std::log10(32767.0 / 32768.0), 1e-3);
    EXPECT_TRUE(level.clipped);
    // 8 bits: 126 steps, the largest sine whose rounding stays off 0 and 255.
    const std::vector<int32_t> bytes = Sine(N, 128.0, 126.0, 100.3);
    level = meter::MeasureLevel(bytes.data(), N, 8);
    EXPECT_NEAR(level.levelDbfs, -3.01 + 20.0 * std::log10(126.0 / 128.0), 0.01);
    EXPECT_FALSE(level.clipped);
}

TEST(Level, ClippedAtEitherExtremeAndSilenceAtTheFloor) {
    struct TCase {
        int32_t bits;
        int32_t value;
        bool clipped;
    } cases[] = {{8, 0, true},       {8, 255, true},    {8, 1, false},      {8, 254, false},
                 {16, -32768, true}, {16, 32767, true}, {16, -32767, false}};
    for (const TCase& c : cases) {
        std::vector<int32_t> s(64, c.bits == 8 ? 128 : 0);
        s[17] = c.value;
        EXPECT_EQ(meter::MeasureLevel(s.data(), 64, c.bits).clipped, c.clipped) << c.bits << " bits, " << c.value;
    }
    const std::vector<int32_t> silence(N, 128);
    const meter::TLevel level = meter::MeasureLevel(silence.data(), N, 8);
    EXPECT_EQ(level.levelDbfs, meter::FloorDbfs);
    EXPECT_EQ(level.peakDbfs, meter::FloorDbfs);
    EXPECT_FALSE(level.clipped);
    EXPECT_EQ(meter::MeasureLevel(nullptr, N, 8).levelDbfs, meter::FloorDbfs);
}

// RMS about the buffer's own mean: an offset does not count, and 16-bit
// sums of large negative samples stay exact.
TEST(Level, RmsIsAboutTheMean) {
    const std::vector<int32_t> low = Sine(N, 60.0, 40.0, 33.0);
    const std::vector<int32_t> high = Sine(N, 200.0, 40.0, 33.0);
    EXPECT_NEAR(meter::MeasureLevel(low.data(), N, 8).levelDbfs, meter::MeasureLevel(high.data(), N, 8).levelDbfs,
                1e-9);
    const std::vector<int32_t> wide = Sine(N, -20000.0, 10000.0, 33.0);
    EXPECT_NEAR(meter::MeasureLevel(wide.data(), N, 16).levelDbfs,
                20.0 * std::log10(10000.0 / std::sqrt(2.0) / 32768.0), 1e-3);
}

// A caller that summed the samples already hands the meter their level
// instead of the samples: the same reading, level and peak to the last
// bit. The sums stay exact where the squares of 24-bit samples pass a
// double's integers.
TEST(Level, GivenLevelReadsAsTheSamplesDo) {
    struct TCase {
        TRecording recording;
        bool tone, clipped;
    };
    TCase cases[] = {{TRecording(Series(440.0, {40, 20}), 0.5, 23), true, false},
                     {TRecording({{300.0 * BinHz, 127.5, 0.0}}, 0.0, 5), true, true},  // at 0 and 255
                     {TRecording({}, 0.0, 1), false, false}};
    for (TCase& c : cases) {
        TAnalysis analysis;
        meter::TMeter fromSamples, fromLevel;
        const meter::TAnalysedBuffer buffer = analysis.Analyse(c.recording.Next(), false);
        const meter::TLevel level = meter::MeasureLevel(buffer.samples, buffer.numPoints, buffer.bitsPerSample);
        meter::TAnalysedBuffer summed = buffer;
        summed.samples = nullptr;
        summed.level = &level;
        const meter::TReading a = fromSamples.Read(buffer), b = fromLevel.Read(summed);
        EXPECT_EQ(a.tone, c.tone);
        EXPECT_EQ(a.clipped, c.clipped);
        EXPECT_EQ(a.tone, b.tone);
        EXPECT_EQ(a.hz, b.hz);
        EXPECT_EQ(a.uncertaintyHz, b.uncertaintyHz);
        EXPECT_EQ(a.levelDbfs, b.levelDbfs);
        EXPECT_EQ(a.peakDbfs, b.peakDbfs);
        EXPECT_EQ(a.clipped, b.clipped);
    }
    std::vector<int32_t> wide(16384);
    for (std::size_t t = 0; t < wide.size(); ++t) wide[t] = t % 3 == 0 ? -(1 << 23) : (1 << 23) - 1 - int32_t(t % 5);
    int64_t sum = 0;
    uint64_t squares = 0;
    for (const int32_t v : wide) {
        sum += v;
        squares += static_cast<uint64_t>(int64_t{v} * v);
    }
    const meter::TLevel measured = meter::MeasureLevel(wide.data(), static_cast<int32_t>(wide.size()), 24);
    const meter::TLevel fromSums =
        meter::LevelOfSums(sum, squares, -(1 << 23), (1 << 23) - 1, static_cast<int32_t>(wide.size()), 24);
    EXPECT_EQ(measured.levelDbfs, fromSums.levelDbfs);
    EXPECT_EQ(measured.peakDbfs, fromSums.peakDbfs);
    EXPECT_TRUE(fromSums.clipped);
}

// A buffer read again under its spectrumKey (keeping another fundamental,
// from another partial, after other buffers and after more than the meter
// keeps) reads as a fresh meter reads it without a key.
TEST(SpectrumKey, ABufferReadAgainReadsAsAfresh) {
    TRecording a({{1604.8, 30.0, 0.9}, {3209.6, 40.0, 0.3}}, 0.5, 47), b(Series(440.0, {40, 20}), 0.5, 23);
    TAnalysis analysisA, analysisB;
    meter::TAnalysedBuffer bufferA = analysisA.Analyse(a.Next(), false);
    meter::TAnalysedBuffer bufferB = analysisB.Analyse(b.Next(), false);
    bufferA.spectrumKey = 1;
    struct TCase {
        double heldHz, fromBins;
        int32_t othersBetween;  // buffers of other keys read before it
    };
    const TCase cases[] = {{3209.6, 0.0, 0}, {0.0, 0.0, 1}, {0.0, 40.0, 0}, {3209.6, 40.0, 12}, {0.0, 0.0, 3}};
    meter::TMeter keyed;
    const meter::TReading readingB = meter::TMeter().Read(bufferB);
    ASSERT_TRUE(readingB.tone);
    uint64_t otherKey = 100;
    for (const TCase& c : cases) {
        for (int32_t i = 0; i < c.othersBetween; ++i) {
            bufferB.spectrumKey = ++otherKey;
            EXPECT_EQ(keyed.Read(bufferB).hz, readingB.hz);
        }
        meter::TAnalysedBuffer again = bufferA;
        again.heldFundamentalHz = c.heldHz;
        again.readFromBins = c.fromBins;
        meter::TAnalysedBuffer fresh = again;
        fresh.spectrumKey = 0;
        meter::TMeter once;
        const meter::TReading r = keyed.Read(again), expected = once.Read(fresh);
        ASSERT_TRUE(expected.tone) << c.heldHz << " " << c.fromBins;
        EXPECT_EQ(r.tone, expected.tone);
        EXPECT_EQ(r.hz, expected.hz);
        EXPECT_EQ(r.uncertaintyHz, expected.uncertaintyHz);
        EXPECT_EQ(r.strongestPartial, expected.strongestPartial);
        EXPECT_EQ(r.snrDb, expected.snrDb);
        EXPECT_EQ(r.levelDbfs, expected.levelDbfs);
        EXPECT_EQ(r.peakDbfs, expected.peakDbfs);
        EXPECT_EQ(r.clipped, expected.clipped);
    }
}

// ---- Displayed decimals ----

// Two significant digits of the uncertainty are shown: 0.0015 is not
// rounded to 0.001, a third below what was measured.
TEST(DecimalsForUncertainty, SecondSignificantDigitIsTheLastShown) {
    struct TCase {
        double uncertaintyHz;
        int decimals;
    } cases[] = {{0.0003, 5}, {0.0015, 4}, {0.02, 3},         {3.0, 1},     {0.001, 4}, {0.00099, 5},
                 {0.5, 2},    {0.099, 3},  {0.0995, 2},       {9.96, 0},    {25.0, 0},  {1e-9, 6},
                 {0.0, 0},    {-1.0, 0},   {std::nan(""), 0}, {INFINITY, 0}};
    for (const TCase& c : cases)
        EXPECT_EQ(meter::DecimalsForUncertainty(c.uncertaintyHz), c.decimals) << c.uncertaintyHz;
}

}  // namespace

// A peak at exactly the half-way point above the highest partial looked
// for (40.5 times a candidate) lies beyond the series: it is neither a
// partial nor beside one (ASan's run reads past the partials' slots if it
// were taken for partial 41).
TEST(SeriesSearch, APeakHalfWayAboveTheHighestPartialLiesBeyondTheSeries) {
    std::vector<meter::TPeak> peaks;
    for (const double h : {1.0, 2.0, 3.0, 4.0}) peaks.push_back({static_cast<int32_t>(100 * h), 100.0 * h, 1.0 / h});
    peaks.push_back({4050, 100.0 * (meter::MaxPartialNumber + 0.5), 0.01});
    const meter::THarmonicChoice choice =
        meter::ChooseFundamental(peaks.data(), static_cast<int32_t>(peaks.size()), 20.0, 0.0);
    ASSERT_TRUE(choice.ok);
    EXPECT_NEAR(choice.f0Bins, 100.0, 1e-9);
    EXPECT_EQ(choice.partialOf[4], 0);
}
