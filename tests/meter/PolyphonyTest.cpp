// Every tone at once (meter/Polyphony.h): strums read string by string,
// close pairs parted with their beat, and no tone where there is none.
#include "meter/Polyphony.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr double Rate = 48000.0;

// A plucked string from `startSeconds` on: partials 1 .. 8 at 1/n of the
// first, each decaying faster than the one below.
void AddString(std::vector<float>& out, double hz, double amplitude, double startSeconds) {
    const auto start = static_cast<size_t>(startSeconds * Rate);
    for (size_t t = start; t < out.size(); ++t) {
        const double s = static_cast<double>(t - start) / Rate;
        double v = 0.0;
        for (int n = 1; n <= 8 && n * hz < 5000.0; ++n)
            v += std::exp(-s * (0.4 + 0.3 * n)) / n * std::sin(2.0 * std::numbers::pi * n * hz * s + n);
        out[t] += static_cast<float>(amplitude * v);
    }
}

void AddNoise(std::vector<float>& out, double rms, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, rms);
    for (float& x : out) x += static_cast<float>(noise(random));
}

double Detuned(double hz, double cents) { return hz * std::exp2(cents / 1200.0); }

meter::TMeterSettings Guitar() {
    meter::TMeterSettings settings;
    settings.strings = *meter::StringPreset("guitar");
    return settings;
}

meter::TPolyReading ReadAfter(meter::TPolyphony& poly, const std::vector<float>& samples) {
    poly.Append(samples.data(), static_cast<int64_t>(samples.size()));
    return poly.Read();
}

TEST(Polyphony, ReadsEveryStringOfAStrumWithItsOwnDetuning) {
    const double cents[] = {-22.0, 14.0, -6.0, 27.0, 12.0, 4.0};
    const meter::TMeterSettings settings = Guitar();
    const std::vector<double> targets = meter::StringTargetsHz(settings);
    std::vector<float> samples(static_cast<size_t>(2.2 * Rate), 0.0F);
    for (size_t s = 0; s < 6; ++s)
        AddString(samples, Detuned(targets[s], cents[s]), 0.08, 0.3 + 0.015 * static_cast<double>(s));
    AddNoise(samples, 1e-4);
    meter::TPolyphony poly(Rate, {meter::TPolyphonyMode::Strings});
    poly.SetSettings(settings);
    const meter::TPolyReading reading = ReadAfter(poly, samples);
    ASSERT_EQ(reading.strings.size(), 6U);
    for (size_t s = 0; s < 6; ++s) {
        SCOPED_TRACE(reading.strings[s].string);
        EXPECT_TRUE(reading.strings[s].sounding);
        EXPECT_NEAR(reading.strings[s].cents, cents[s], 0.5);
        EXPECT_LT(reading.strings[s].uncertaintyHz, 0.05);
    }
    EXPECT_EQ(reading.strings[0].note.name, "E2");
}

TEST(Polyphony, AMissingStringIsNotSoundingAndAStrumHoldsItsStringsAsTheyDecay) {
    const meter::TMeterSettings settings = Guitar();
    const std::vector<double> targets = meter::StringTargetsHz(settings);
    std::vector<float> samples(static_cast<size_t>(2.2 * Rate), 0.0F);
    const double cents[] = {5.0, -12.0, 0.0, 18.0, -25.0, 9.0};
    for (size_t s = 0; s < 6; ++s)
        if (s != 2) AddString(samples, Detuned(targets[s], cents[s]), 0.08, 0.3 + 0.01 * static_cast<double>(s));
    AddNoise(samples, 1e-4);
    meter::TPolyphony poly(Rate, {meter::TPolyphonyMode::Strings});
    poly.SetSettings(settings);
    meter::TPolyReading reading = ReadAfter(poly, samples);
    ASSERT_EQ(reading.strings.size(), 6U);
    EXPECT_FALSE(reading.strings[2].sounding);
    EXPECT_FALSE(reading.strings[2].held);
    EXPECT_EQ(reading.strings[2].hz, 0.0);
    for (size_t s : {0U, 1U, 3U, 4U, 5U}) EXPECT_TRUE(reading.strings[s].sounding) << s;

    // Silence after the strum: the strings read last are held, not sounding.
    std::vector<float> quiet(static_cast<size_t>(2.0 * Rate), 0.0F);
    AddNoise(quiet, 1e-4, 9);
    reading = ReadAfter(poly, quiet);
    EXPECT_FALSE(reading.strings[0].sounding);
    EXPECT_TRUE(reading.strings[0].held);
    EXPECT_NEAR(reading.strings[0].cents, 5.0, 0.5);
    EXPECT_FALSE(reading.strings[2].held);
}

// Read 1.5 s after the strum, the whole 1.4 s since it parts a string's
// fundamental 2.2 Hz from a lower string's partial (B3 beside the third of
// E2), which the newest power of two of samples (0.85 s) merges into one.
TEST(Polyphony, ReadsAStringBesideALowerStringsPartialOnceTheStrumHasRung) {
    const meter::TMeterSettings settings = Guitar();
    const std::vector<double> targets = meter::StringTargetsHz(settings);
    const double e2 = targets[0];
    const double b3 = 3.0 * e2 + 2.2;
    std::vector<float> samples(static_cast<size_t>(1.8 * Rate), 0.0F);
    AddString(samples, e2, 0.1, 0.3);
    AddString(samples, targets[2], 0.1, 0.31);
    AddString(samples, targets[3], 0.1, 0.32);
    AddString(samples, b3, 0.03, 0.33);
    AddNoise(samples, 1e-4);
    meter::TPolyphony poly(Rate, {meter::TPolyphonyMode::Strings});
    poly.SetSettings(settings);
    const meter::TPolyReading reading = ReadAfter(poly, samples);
    ASSERT_EQ(reading.strings.size(), 6U);
    EXPECT_GT(reading.spanSeconds, 1.3);
    EXPECT_TRUE(reading.strings[0].sounding);
    EXPECT_NEAR(reading.strings[0].hz, e2, 0.01);
    ASSERT_TRUE(reading.strings[4].sounding);
    EXPECT_NEAR(1200.0 * std::log2(reading.strings[4].hz / b3), 0.0, 0.5);
    for (size_t s : {1U, 5U}) EXPECT_FALSE(reading.strings[s].sounding) << reading.strings[s].string;
}

TEST(Polyphony, ASingleNoteInStrumModeSoundsOneString) {
    const meter::TMeterSettings settings = Guitar();
    const std::vector<double> targets = meter::StringTargetsHz(settings);
    for (size_t played : {0U, 1U}) {
        std::vector<float> samples(static_cast<size_t>(2.0 * Rate), 0.0F);
        AddString(samples, Detuned(targets[played], -3.0), 0.3, 0.2);
        AddNoise(samples, 1e-4);
        meter::TPolyphony poly(Rate, {meter::TPolyphonyMode::Strings});
        poly.SetSettings(settings);
        const meter::TPolyReading reading = ReadAfter(poly, samples);
        for (size_t s = 0; s < reading.strings.size(); ++s)
            EXPECT_EQ(reading.strings[s].sounding, s == played) << played << " " << reading.strings[s].string;
    }
}

// A steady note from 0.2 s on with the partials' amplitudes `partials`
// (the first's first), its pitch swung by `vibratoCents` at 5.5 Hz.
void AddSteadyNote(std::vector<float>& out, double hz, const std::vector<double>& partials, double vibratoCents) {
    const auto start = static_cast<size_t>(0.2 * Rate);
    const double swing = hz * (std::exp2(vibratoCents / 1200.0) - 1.0);
    for (size_t t = start; t < out.size(); ++t) {
        const double s = static_cast<double>(t - start) / Rate;
        const double phase = 2.0 * std::numbers::pi * hz * s - swing / 5.5 * std::cos(2.0 * std::numbers::pi * 5.5 * s);
        double v = 0.0;
        for (size_t n = 1; n <= partials.size(); ++n)
            v += partials[n - 1] * std::sin(static_cast<double>(n) * phase + static_cast<double>(n));
        out[t] += static_cast<float>(0.1 * std::min(1.0, s / 0.02) * v);
    }
}

// A held A2 whose vibrato (20 cents at 5.5 Hz) sets sidebands about each
// partial, the first and second about its third beside the E4 string's
// target and about its second in the G3 string's reach: one string sounds,
// at every reading from 1 s on (a shorter span barely parts them).
TEST(Polyphony, AHeldNotesVibratoSidebandsHoldNoSecondString) {
    const meter::TMeterSettings settings = Guitar();
    const double a2 = meter::StringTargetsHz(settings)[1];
    std::vector<float> samples(static_cast<size_t>(3.0 * Rate), 0.0F);
    AddSteadyNote(samples, Detuned(a2, 1.0), {1.0, 0.5, 0.33, 0.25, 0.2, 0.17, 0.14, 0.12}, 20.0);
    AddNoise(samples, 1e-4);
    meter::TPolyphony poly(Rate, {meter::TPolyphonyMode::Strings});
    poly.SetSettings(settings);
    const auto hop = static_cast<size_t>(Rate / 10.0);
    for (size_t from = 0; from + hop <= samples.size(); from += hop) {
        poly.Append(samples.data() + from, static_cast<int64_t>(hop));
        const meter::TPolyReading& reading = poly.Read();
        const double at = static_cast<double>(from + hop) / Rate;
        if (at < 1.0) continue;
        for (size_t s = 0; s < reading.strings.size(); ++s)
            EXPECT_EQ(reading.strings[s].sounding, s == 1) << reading.strings[s].string << " at " << at << " s";
    }
}

// A note's spread: a weak steady line beside its third partial (A2's, 20
// cents from the E4 string) holds no string of its own, and one beside its
// first holds no tone.
void AddSine(std::vector<float>& out, double hz, double amplitude) {
    for (size_t t = 0; t < out.size(); ++t)
        out[t] += static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(t) / Rate));
}

TEST(Polyphony, ALineBesideANotesPartialIsNoStringAndNoTone) {
    const meter::TMeterSettings settings = Guitar();
    const std::vector<double> targets = meter::StringTargetsHz(settings);
    std::vector<float> samples(static_cast<size_t>(2.0 * Rate), 0.0F);
    AddString(samples, targets[1], 0.3, 0.2);
    AddSine(samples, 3.0 * targets[1] * std::exp2(20.0 / 1200.0), 0.005);
    AddNoise(samples, 1e-4);
    meter::TPolyphony strum(Rate, {meter::TPolyphonyMode::Strings});
    strum.SetSettings(settings);
    const meter::TPolyReading strings = ReadAfter(strum, samples);
    for (size_t s = 0; s < strings.strings.size(); ++s)
        EXPECT_EQ(strings.strings[s].sounding, s == 1U) << strings.strings[s].string;

    std::vector<float> beside(static_cast<size_t>(2.0 * Rate), 0.0F);
    AddString(beside, 440.0, 0.3, 0.0);
    AddSine(beside, Detuned(440.0, -6.0), 0.02);
    AddNoise(beside, 1e-4);
    meter::TPolyphony tones(Rate, {meter::TPolyphonyMode::Tones, 4});
    const meter::TPolyReading one = ReadAfter(tones, beside);
    ASSERT_EQ(one.tones.size(), 1U);
    EXPECT_NEAR(one.tones[0].hz, 440.0, 0.05);
}

TEST(Polyphony, PartsTwoTonesFiveCentsApartWithTheirBeat) {
    std::vector<float> samples(static_cast<size_t>(2.0 * Rate), 0.0F);
    const double low = 440.0;
    const double high = Detuned(440.0, 5.0);
    for (size_t t = 0; t < samples.size(); ++t) {
        const double s = static_cast<double>(t) / Rate;
        samples[t] = static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * low * s) +
                                        0.15 * std::sin(2.0 * std::numbers::pi * high * s + 1.0));
    }
    AddNoise(samples, 1e-4);
    meter::TPolyphony poly(Rate, {meter::TPolyphonyMode::Tones, 4});
    const meter::TPolyReading reading = ReadAfter(poly, samples);
    ASSERT_EQ(reading.tones.size(), 2U);
    EXPECT_NEAR(reading.tones[0].hz, low, low * 0.0002);  // 0.3 cents
    EXPECT_NEAR(reading.tones[1].hz, high, low * 0.0002);
    EXPECT_NEAR(reading.tones[0].beatHz, high - low, (high - low) * 0.02);
    EXPECT_NEAR(reading.tones[0].beatCents, 5.0, 0.3);
    EXPECT_EQ(reading.tones[0].note.name, "A4");
    EXPECT_NEAR(reading.tones[0].levelDbfs, 20.0 * std::log10(0.2 / std::numbers::sqrt2), 0.2);
}

TEST(Polyphony, FindsNoToneInSilenceNoiseOrBesideOneNote) {
    struct TCase {
        const char* what;
        double noiseRms;
        double noteHz;
        size_t tones;
    };
    for (const TCase& c : {TCase{"silence", 0.0, 0.0, 0U}, TCase{"noise", 0.05, 0.0, 0U},
                           TCase{"a note in noise", 1e-3, 196.0, 1U}, TCase{"a low note", 1e-4, 82.4, 1U}}) {
        SCOPED_TRACE(c.what);
        std::vector<float> samples(static_cast<size_t>(3.0 * Rate), 0.0F);
        if (c.noteHz > 0.0) AddString(samples, c.noteHz, 0.3, 0.0);
        if (c.noiseRms > 0.0) AddNoise(samples, c.noiseRms);
        meter::TPolyphony poly(Rate, {meter::TPolyphonyMode::Tones, 8});
        poly.Append(samples.data(), static_cast<int64_t>(samples.size()));
        const meter::TPolyReading reading = poly.Read();
        EXPECT_EQ(reading.tones.size(), c.tones);
    }
}

// A note's lines that a series does not follow read as no tone of their
// own: a second partial pulled sharp and louder than the first (a bowed
// string's vibrato, a flute's overblowing), and a weak low spur beneath a
// note whose upper partials stretch past a series' tolerance.
TEST(Polyphony, ReadsOneToneWhereTheNotesPartialsLieAside) {
    struct TCase {
        const char* what;
        double noteHz;
        std::vector<std::pair<double, double>> lines;  // Hz, amplitude
    };
    // A sampled piano's E4: its lines (Hz, dB below full scale at its peak)
    // and a spur at 104.3 Hz whose multiples lie near three of them.
    std::vector<std::pair<double, double>> stretched;
    for (const auto& [hz, db] : std::vector<std::pair<double, double>>{{104.29, -50.0},
                                                                       {329.64, -25.5},
                                                                       {659.60, -32.8},
                                                                       {989.44, -45.0},
                                                                       {1321.70, -44.8},
                                                                       {1655.27, -34.7},
                                                                       {1991.09, -42.7},
                                                                       {2670.56, -42.0},
                                                                       {3015.32, -37.3},
                                                                       {3362.48, -46.0}})
        stretched.emplace_back(hz, std::pow(10.0, db / 20.0));
    for (const TCase& c : {TCase{"a sharp loud second partial",
                                 220.0,
                                 {{220.0, 0.04}, {Detuned(440.0, 22.0), 0.12}, {660.0, 0.03}, {880.0, 0.02}}},
                           TCase{"a spur beneath stretched partials", 329.64, stretched}}) {
        SCOPED_TRACE(c.what);
        std::vector<float> samples(static_cast<size_t>(2.0 * Rate), 0.0F);
        for (const auto& [hz, amplitude] : c.lines) AddSine(samples, hz, amplitude);
        AddNoise(samples, 1e-5);
        meter::TPolyphony poly(Rate, {meter::TPolyphonyMode::Tones, 8});
        const meter::TPolyReading reading = ReadAfter(poly, samples);
        EXPECT_EQ(reading.tones.size(), 1U);
        if (reading.tones.empty()) continue;
        EXPECT_NEAR(reading.tones[0].hz, c.noteHz, 0.05);
    }
}

}  // namespace
