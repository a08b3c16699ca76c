// Tests of the sliding reading (meter/SlidingReader.h): the readings' cadence
// over fragments of any size, Reset, no tone in silence and noise, a change
// of note (latency and no third note), tones across the band and rates, a
// quiet 16-bit tone, the precision that grows on a steady tone, the watch
// for a change of note or a step of pitch between hops, the centre of a
// vibrato or an ensemble read through its swing, a decaying loud note
// beside a quieter one, notes steady and decaying in brown noise, and the
// lowest notes with a weak or a strong fundamental.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "meter/Meter.h"
#include "meter/SlidingReader.h"
#include "tests/support/ToneBuffers.h"
#include "tests/support/Tones.h"

namespace {

using tonwick::test::FloatTone;
using tonwick::test::TTonePartial;

std::vector<meter::TSlidingReading> ReadAll(meter::TSlidingReader& reader, const std::vector<float>& samples) {
    std::vector<meter::TSlidingReading> readings;
    reader.Append(samples.data(), static_cast<int64_t>(samples.size()),
                  [&](const meter::TSlidingReading& r) { readings.push_back(r); });
    return readings;
}

double SecondsOf(const meter::TSlidingReading& r) { return static_cast<double>(r.endSample) / r.sampleRateHz; }

// Every reading of `samples` at 10 a second that ends `fromSeconds` or later
// is a tone named `note`.
void ExpectEveryReadingNames(const std::vector<float>& samples, double rateHz, double fromSeconds,
                             const std::string& note) {
    meter::TSlidingReader reader(rateHz, 10.0);
    for (const meter::TSlidingReading& r : ReadAll(reader, samples)) {
        if (SecondsOf(r) < fromSeconds) continue;
        ASSERT_TRUE(r.reading.tone) << SecondsOf(r);
        EXPECT_EQ(r.reading.note.name, note) << SecondsOf(r) << ": " << r.reading.hz;
    }
}

TEST(SlidingReaderTest, ReadingsEndAtWholeHopsWhateverTheFragments) {
    struct TCase {
        double rateHz, perSecond;
        std::vector<int64_t> fragments;  // repeated until `total` samples
        int64_t total;
    };
    const TCase cases[] = {
        {48000.0, 10.0, {1}, 20000},
        {44100.0, 10.0, {0, 441, 0, 4409, 1}, 30000},
        {8000.0, 50.0, {159, 1, 161}, 9000},
        {192000.0, 1.0, {3840}, 400000},
        {11025.0, 7.0, {1575, 1574, 1576}, 12000},  // hop 1575: fragments around it
        {48000.0, 0.2, {960}, 60000},               // clamped to one a second
        {48000.0, 500.0, {17}, 5000},               // clamped to 50 a second
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rateHz << " Hz, " << c.perSecond << " a second");
        meter::TSlidingReader reader(c.rateHz, c.perSecond);
        const int64_t hop = reader.HopSamples();
        const double perSecond = std::clamp(c.perSecond, meter::MinReadingsPerSecond, meter::MaxReadingsPerSecond);
        EXPECT_EQ(hop, std::llround(c.rateHz / perSecond));
        const std::vector<float> tone = FloatTone(440.0, c.rateHz, c.total, {{1.0, 0.3}});
        std::vector<int64_t> ends;
        int64_t at = 0;
        for (std::size_t f = 0; at < c.total; ++f) {
            const int64_t length = std::min(c.fragments[f % c.fragments.size()], c.total - at);
            reader.Append(tone.data() + at, length, [&](const meter::TSlidingReading& r) {
                ends.push_back(r.endSample);
                EXPECT_EQ(r.sampleRateHz, c.rateHz);
                EXPECT_GT(r.spanSamples, 0);
                EXPECT_LE(r.spanSamples, r.endSample);
            });
            at += length;
        }
        ASSERT_EQ(static_cast<int64_t>(ends.size()), c.total / hop);
        for (std::size_t k = 0; k < ends.size(); ++k) EXPECT_EQ(ends[k], static_cast<int64_t>(k + 1) * hop);
    }
}

TEST(SlidingReaderTest, ResetStartsTheStreamAgain) {
    meter::TSlidingReader reader(48000.0, 10.0);
    const std::vector<meter::TSlidingReading> tone = ReadAll(reader, FloatTone(440.0, 48000.0, 100000, {{1.0, 0.5}}));
    ASSERT_FALSE(tone.empty());
    EXPECT_TRUE(tone.back().reading.tone);
    EXPECT_GT(tone.back().spanSamples, 4096);
    reader.Reset();
    const std::vector<meter::TSlidingReading> silence = ReadAll(reader, std::vector<float>(4800, 0.0f));
    ASSERT_EQ(silence.size(), 1u);
    EXPECT_EQ(silence[0].endSample, 4800);
    EXPECT_FALSE(silence[0].reading.tone);
    EXPECT_EQ(silence[0].reading.levelDbfs, meter::FloorDbfs);
    // The span grows again from the short one.
    const std::vector<meter::TSlidingReading> again = ReadAll(reader, FloatTone(440.0, 48000.0, 4800, {{1.0, 0.5}}));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_LE(again[0].spanSamples, 4096);
}

TEST(SlidingReaderTest, SilenceNoiseAndBrokenSamplesReadNoTone) {
    struct TCase {
        const char* name;
        std::vector<float> samples;
    };
    std::vector<float> broken(96000, std::nanf(""));
    for (std::size_t t = 0; t < broken.size(); t += 3) broken[t] = INFINITY;
    const TCase cases[] = {
        {"silence", std::vector<float>(96000, 0.0f)},
        {"white noise", FloatTone(440.0, 48000.0, 96000, {}, 0.1)},
        {"quiet 16-bit noise", FloatTone(440.0, 48000.0, 96000, {}, 1e-4, 16)},
        {"NaN and infinity", broken},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        meter::TSlidingReader reader(48000.0, 10.0);
        int64_t tones = 0;
        const std::vector<meter::TSlidingReading> readings = ReadAll(reader, c.samples);
        for (const meter::TSlidingReading& r : readings) tones += r.reading.tone;
        EXPECT_EQ(readings.size(), 20u);
        EXPECT_EQ(tones, 0);
    }
}

// The timbres a change of note is read in: a sine, a bright tone and one
// whose fundamental is missing.
struct TTimbre {
    const char* name;
    std::initializer_list<TTonePartial> partials;
};
const TTimbre ChangeTimbres[] = {
    {"sine", {{1.0, 0.5}}},
    {"bright", {{1.0, 0.3}, {2.0, 0.2}, {3.0, 0.15}, {4.0, 0.1}}},
    {"missing fundamental", {{2.0, 0.3}, {3.0, 0.3}, {4.0, 0.2}}},
};

// A change of note at 10 readings a second: the new note within 0.25 s of
// the step, and every reading the old note, the new one or no tone.
TEST(SlidingReaderTest, AChangeOfNoteShowsQuicklyAndNamesNoThirdNote) {
    struct TStep {
        double fromHz, toHz;
    };
    const TStep steps[] = {
        {440.0, 466.1638},  // a semitone up
        {440.0, 415.3047},  // a semitone down
        {440.0, 659.2551},  // a fifth up
        {440.0, 293.6648},  // a fifth down
        {220.0, 440.0},     // an octave up
        {880.0, 440.0},     // an octave down
    };
    constexpr double RateHz = 48000.0;
    for (const TTimbre& timbre : ChangeTimbres)
        for (const TStep& step : steps) {
            SCOPED_TRACE(testing::Message() << timbre.name << ", " << step.fromHz << " to " << step.toHz << " Hz");
            // The step 1.23 s in, between two readings.
            const int64_t stepAt = 59040;
            std::vector<float> samples = FloatTone(step.fromHz, RateHz, stepAt, timbre.partials, 1e-3);
            const std::vector<float> after = FloatTone(step.toHz, RateHz, 48000, timbre.partials, 1e-3, 0, stepAt, 2);
            samples.insert(samples.end(), after.begin(), after.end());
            const std::string oldNote = meter::NearestNote(step.fromHz, 440.0).name;
            const std::string newNote = meter::NearestNote(step.toHz, 440.0).name;
            meter::TSlidingReader reader(RateHz, 10.0);
            double firstNewSeconds = -1.0;
            for (const meter::TSlidingReading& r : ReadAll(reader, samples)) {
                if (!r.reading.tone) continue;
                const std::string& name = r.reading.note.name;
                EXPECT_TRUE(name == oldNote || name == newNote) << name << " at " << SecondsOf(r) << " s";
                if (r.endSample > stepAt && name == newNote && firstNewSeconds < 0.0)
                    firstNewSeconds = SecondsOf(r) - static_cast<double>(stepAt) / RateHz;
                if (r.endSample <= stepAt && SecondsOf(r) > 0.3) {
                    EXPECT_EQ(name, oldNote) << SecondsOf(r);
                }
            }
            EXPECT_GE(firstNewSeconds, 0.0);
            EXPECT_LE(firstNewSeconds, 0.25);
        }
}

// Watching for changes, fed in 20 ms fragments as a live capture hands
// them over: the hops' readings are those of a reader that does not watch,
// value for value; the readings added between them name the old note or the
// new one, end where their fragment ends, and show the new note well
// before the next hop would.
TEST(SlidingReaderTest, WatchingShowsAChangeBetweenHopsAndLeavesTheHopsAlone) {
    const double steps[][2] = {{440.0, 466.1638}, {440.0, 415.3047}, {440.0, 659.2551},
                               {440.0, 293.6648}, {220.0, 440.0},    {880.0, 440.0}};
    constexpr double RateHz = 48000.0;
    constexpr int64_t Fragment = 960;  // 20 ms
    for (const TTimbre& timbre : ChangeTimbres)
        for (const auto& step : steps)
            for (const int64_t stepAt : {int64_t{59040}, int64_t{62400}}) {  // 30 and 100 ms after a hop
                SCOPED_TRACE(testing::Message()
                             << timbre.name << ", " << step[0] << " to " << step[1] << " Hz at " << stepAt);
                std::vector<float> samples = FloatTone(step[0], RateHz, stepAt, timbre.partials, 1e-3);
                const std::vector<float> after = FloatTone(step[1], RateHz, 48000, timbre.partials, 1e-3, 0, stepAt, 2);
                samples.insert(samples.end(), after.begin(), after.end());
                const std::string oldNote = meter::NearestNote(step[0], 440.0).name;
                const std::string newNote = meter::NearestNote(step[1], 440.0).name;
                meter::TSlidingReader plain(RateHz, 10.0);
                const std::vector<meter::TSlidingReading> hops = ReadAll(plain, samples);
                meter::TSlidingReader watching(RateHz, 10.0);
                watching.WatchChanges(true);
                std::vector<meter::TSlidingReading> watched, between;
                for (int64_t at = 0; at < static_cast<int64_t>(samples.size()); at += Fragment) {
                    const int64_t end = std::min<int64_t>(at + Fragment, static_cast<int64_t>(samples.size()));
                    watching.Append(samples.data() + at, end - at, [&](const meter::TSlidingReading& r) {
                        if (!r.betweenHops) return watched.push_back(r);
                        EXPECT_EQ(r.endSample, end);
                        between.push_back(r);
                    });
                }
                ASSERT_EQ(watched.size(), hops.size());
                for (std::size_t i = 0; i < hops.size(); ++i) {
                    EXPECT_EQ(watched[i].endSample, hops[i].endSample);
                    EXPECT_EQ(watched[i].spanSamples, hops[i].spanSamples);
                    EXPECT_EQ(watched[i].reading.tone, hops[i].reading.tone);
                    EXPECT_EQ(watched[i].reading.hz, hops[i].reading.hz) << SecondsOf(hops[i]);
                    EXPECT_EQ(watched[i].reading.uncertaintyHz, hops[i].reading.uncertaintyHz);
                }
                double firstNewSeconds = -1.0;
                for (const meter::TSlidingReading& r : between) {
                    ASSERT_TRUE(r.reading.tone);
                    const std::string& name = r.reading.note.name;
                    EXPECT_TRUE(name == oldNote || name == newNote) << name << " at " << SecondsOf(r) << " s";
                    if (r.endSample > stepAt && name == newNote && firstNewSeconds < 0.0)
                        firstNewSeconds = SecondsOf(r) - static_cast<double>(stepAt) / RateHz;
                }
                EXPECT_GE(firstNewSeconds, 0.0);
                EXPECT_LE(firstNewSeconds, 0.08);
            }
}

// Watching, fed in 20 ms fragments: a step of pitch within the note (a peg
// turned 10 cents up or down, the phase running on) shows at its full value
// once the short span holds only the new pitch, between the hops where the
// hop would come later or hold the old pitch; no reading shows a part of
// the step once one has shown all of it, and the hops' readings up to the
// step are those of a reader that does not watch. A vibrato, an ensemble's
// beats and a held tone add nothing between the hops, nor change them.
TEST(SlidingReaderTest, WatchingShowsAStepWithinTheNoteAtItsFullValueBetweenHops) {
    constexpr double RateHz = 44100.0;
    constexpr int64_t Fragment = 882;  // 20 ms
    struct TPartial {
        double multiple, amplitude;
    };
    // Phase-continuous: `hzAt(t)` at sample t, each partial on the phase.
    const auto tone = [](const std::vector<TPartial>& partials, int64_t n, const auto& hzAt) {
        std::vector<float> samples(static_cast<std::size_t>(n));
        double phase = 0.0;
        std::mt19937 random(3);
        std::normal_distribution<double> noise(0.0, 1e-3);
        for (int64_t t = 0; t < n; ++t) {
            double x = noise(random);
            for (const TPartial& p : partials) x += p.amplitude * std::sin(p.multiple * phase);
            samples[static_cast<std::size_t>(t)] = static_cast<float>(x);
            phase += 2.0 * std::numbers::pi * hzAt(t) / RateHz;
        }
        return samples;
    };
    struct TWatched {
        std::vector<meter::TSlidingReading> hops, between;
    };
    // The hops' readings ending up to `sameUpTo` as a plain reader's.
    const auto watch = [&](const std::vector<float>& samples, int64_t sameUpTo) {
        TWatched w;
        meter::TSlidingReader plain(RateHz, 10.0);
        const std::vector<meter::TSlidingReading> hops = ReadAll(plain, samples);
        meter::TSlidingReader watching(RateHz, 10.0);
        watching.WatchChanges(true);
        for (int64_t at = 0; at < static_cast<int64_t>(samples.size()); at += Fragment) {
            const int64_t end = std::min<int64_t>(at + Fragment, static_cast<int64_t>(samples.size()));
            watching.Append(samples.data() + at, end - at, [&](const meter::TSlidingReading& r) {
                if (!r.betweenHops) return w.hops.push_back(r);
                EXPECT_EQ(r.endSample, end);
                w.between.push_back(r);
            });
        }
        EXPECT_EQ(w.hops.size(), hops.size());
        for (std::size_t i = 0; i < std::min(hops.size(), w.hops.size()); ++i) {
            EXPECT_EQ(w.hops[i].endSample, hops[i].endSample);
            if (hops[i].endSample <= sameUpTo) {
                EXPECT_EQ(w.hops[i].reading.hz, hops[i].reading.hz) << SecondsOf(hops[i]);
            }
        }
        return w;
    };
    const std::vector<TPartial> sine = {{1.0, 0.5}};
    const std::vector<TPartial> bright = {{1.0, 0.3}, {2.0, 0.2}, {3.0, 0.15}, {4.0, 0.1}};
    for (const auto& [name, partials] : {std::pair{"sine", sine}, std::pair{"bright", bright}})
        for (const double fromHz : {440.0, 220.0})
            for (const double cents : {10.0, -10.0})
                for (const double stepSeconds : {2.005, 2.03, 2.06, 2.09}) {
                    SCOPED_TRACE(testing::Message()
                                 << name << ", " << fromHz << " Hz " << cents << " cents at " << stepSeconds << " s");
                    const double toHz = fromHz * std::exp2(cents / 1200.0);
                    const auto stepAt = static_cast<int64_t>(stepSeconds * RateHz);
                    const TWatched w = watch(tone(partials, static_cast<int64_t>(2.6 * RateHz),
                                                  [&](int64_t t) { return t < stepAt ? fromHz : toHz; }),
                                             stepAt);
                    const auto full = [&](const meter::TSlidingReading& r) {
                        return r.reading.tone && std::fabs(1200.0 * std::log2(r.reading.hz / toHz)) <= 1.0;
                    };
                    std::vector<meter::TSlidingReading> all = w.hops;
                    all.insert(all.end(), w.between.begin(), w.between.end());
                    std::stable_sort(all.begin(), all.end(),
                                     [](const auto& a, const auto& b) { return a.endSample < b.endSample; });
                    double firstFull = -1.0;
                    for (const meter::TSlidingReading& r : all) {
                        if (r.betweenHops) {
                            EXPECT_GT(r.endSample, stepAt);
                        }
                        if (firstFull < 0.0 && r.endSample > stepAt && full(r))
                            firstFull = static_cast<double>(r.endSample - stepAt) / RateHz;
                        if (firstFull >= 0.0 || r.betweenHops) {
                            EXPECT_TRUE(full(r)) << r.reading.hz << " Hz at " << SecondsOf(r) << " s";
                        }
                    }
                    // The short span (4096 samples, 93 ms), then the looks'
                    // place of the step and up to two fragments.
                    EXPECT_GE(firstFull, 0.0);
                    EXPECT_LE(firstFull, 0.14);
                }
    // Steady sounds: a vibrato, three voices beating, a held tone.
    const auto expectNoneBetween = [&](const char* what, const std::vector<float>& samples) {
        for (const meter::TSlidingReading& r : watch(samples, static_cast<int64_t>(samples.size())).between)
            ADD_FAILURE() << what << ": a reading between the hops at " << SecondsOf(r) << " s, " << r.reading.hz
                          << " Hz";
    };
    expectNoneBetween(
        "vibrato", tone({{1.0, 0.3}, {2.0, 0.15}, {3.0, 0.1}}, static_cast<int64_t>(3.0 * RateHz), [&](int64_t t) {
            return 220.0 *
                   std::exp2(30.0 / 1200.0 * std::sin(2.0 * std::numbers::pi * 5.5 * static_cast<double>(t) / RateHz));
        }));
    std::vector<float> voices(static_cast<std::size_t>(3.0 * RateHz));
    for (const double cents : {-9.0, 0.0, 8.0}) {
        const double hz = 440.0 * std::exp2(cents / 1200.0);
        const std::vector<float> voice = tone({{1.0, 0.25}, {2.0, 0.12}, {3.0, 0.08}},
                                              static_cast<int64_t>(voices.size()), [&](int64_t) { return hz; });
        for (std::size_t t = 0; t < voices.size(); ++t) voices[t] += voice[t];
    }
    expectNoneBetween("ensemble", voices);
    expectNoneBetween("held", tone(bright, static_cast<int64_t>(3.0 * RateHz), [](int64_t) { return 440.0; }));
}

// A bass note falling a fifth to the lowest octave: while the short span's
// halves disagree, the long span straddles both notes and its line drifts
// between them; no reading may name the note it passes on the way.
TEST(SlidingReaderTest, ALowFallNamesNoNoteBetweenTheTwo) {
    struct TFall {
        double fromHz, toHz;
        int64_t fallAt;  // samples at 48 kHz, at a place within the hop
    };
    const TFall falls[] = {
        {41.2034, 27.5, 58560},                             // E1 to A0
        {41.2034, 27.5, 59040}, {55.0, 36.7081, 57600},     // A1 to D1
        {55.0, 36.7081, 61440}, {65.4064, 43.6535, 58080},  // C2 to F1
    };
    constexpr double RateHz = 48000.0;
    const std::initializer_list<TTonePartial> bass = {{1.0, 0.2}, {2.0, 0.3}, {3.0, 0.2}, {4.0, 0.1}};
    for (const TFall& fall : falls) {
        SCOPED_TRACE(testing::Message() << fall.fromHz << " to " << fall.toHz << " Hz at sample " << fall.fallAt);
        std::vector<float> samples = FloatTone(fall.fromHz, RateHz, fall.fallAt, bass, 3e-4, 16);
        const std::vector<float> after = FloatTone(fall.toHz, RateHz, 48000, bass, 3e-4, 16, fall.fallAt, 2);
        samples.insert(samples.end(), after.begin(), after.end());
        const std::string oldNote = meter::NearestNote(fall.fromHz, 440.0).name;
        const std::string newNote = meter::NearestNote(fall.toHz, 440.0).name;
        meter::TSlidingReader reader(RateHz, 10.0);
        for (const meter::TSlidingReading& r : ReadAll(reader, samples))
            if (r.reading.tone) {
                EXPECT_TRUE(r.reading.note.name == oldNote || r.reading.note.name == newNote)
                    << r.reading.note.name << " at " << SecondsOf(r) << " s over " << r.spanSamples << " samples";
            }
    }
}

// The lowest changes read on the doubled short span: the new note within
// 0.25 s wherever the change falls within the hop, though its halves hold
// only three or four periods of the new note.
TEST(SlidingReaderTest, ALowBassChangeShowsTheNewNoteQuickly) {
    struct TChange {
        double fromHz, toHz;
    };
    const TChange changes[] = {
        {41.2034, 38.8909},  // E1 to D#1
        {55.0, 36.7081},     // A1 to D1
        {32.7032, 49.0},     // C1 to G1
    };
    constexpr double RateHz = 48000.0;
    const std::initializer_list<TTonePartial> bass = {{1.0, 0.2}, {2.0, 0.3}, {3.0, 0.2}, {4.0, 0.1}};
    for (const TChange& change : changes)
        for (const int64_t changeAt : {57600, 59040, 60480}) {
            SCOPED_TRACE(testing::Message() << change.fromHz << " to " << change.toHz << " Hz at sample " << changeAt);
            std::vector<float> samples = FloatTone(change.fromHz, RateHz, changeAt, bass, 3e-4, 16);
            const std::vector<float> after = FloatTone(change.toHz, RateHz, 24000, bass, 3e-4, 16, changeAt, 2);
            samples.insert(samples.end(), after.begin(), after.end());
            const std::string newNote = meter::NearestNote(change.toHz, 440.0).name;
            meter::TSlidingReader reader(RateHz, 10.0);
            double latencySeconds = -1.0;
            for (const meter::TSlidingReading& r : ReadAll(reader, samples))
                if (r.endSample > changeAt && r.reading.tone && r.reading.note.name == newNote && latencySeconds < 0.0)
                    latencySeconds = static_cast<double>(r.endSample - changeAt) / RateHz;
            EXPECT_GE(latencySeconds, 0.0);
            EXPECT_LE(latencySeconds, 0.25);
        }
}

// After 1.6 s of a steady tone: the right note, the error within three
// uncertainties, the span grown as far as the tone's band allows.
TEST(SlidingReaderTest, TonesAcrossTheBandReadHonestly) {
    struct TCase {
        double hz, rateHz;
        std::initializer_list<TTonePartial> partials;
        double noiseRms;
        int bits;
        double maxUncertaintyHz;
        int64_t minSpanSamples;  // the longest the stretch and the tone's band allow
    };
    const TCase cases[] = {
        {12000.0, 48000.0, {{1.0, 0.5}}, 1e-3, 16, 1e-3, 16384},
        {20000.0, 44100.0, {{1.0, 0.3}}, 1e-3, 16, 1e-3, 16384},
        {18000.0, 48000.0, {{1.0, 0.01}}, 0.0, 16, 1e-2, 16384},
        {440.0, 44100.0, {{1.0, 0.5}, {2.0, 0.3}}, 0.01, 0, 1e-3, 65536},
        {41.2, 48000.0, {{1.0, 0.2}, {2.0, 0.3}, {3.0, 0.2}}, 1e-3, 16, 1e-3, 65536},  // a bass E1
        {100.0, 8000.0, {{1.0, 0.5}}, 0.01, 0, 1e-2, 8192},
        {1000.0, 192000.0, {{1.0, 0.5}}, 1e-3, 24, 1e-3, 262144},
        {3000.0, 11025.0, {{1.0, 0.5}}, 0.0, 8, 1e-2, 16384},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rateHz << " Hz");
        meter::TSlidingReader reader(c.rateHz, 10.0);
        const auto n = static_cast<int64_t>(1.6 * c.rateHz);
        const std::vector<meter::TSlidingReading> readings =
            ReadAll(reader, FloatTone(c.hz, c.rateHz, n, c.partials, c.noiseRms, c.bits));
        ASSERT_FALSE(readings.empty());
        const meter::TReading& r = readings.back().reading;
        ASSERT_TRUE(r.tone);
        EXPECT_EQ(r.note.name, meter::NearestNote(c.hz, 440.0).name);
        EXPECT_LE(std::fabs(r.hz - c.hz), 3.0 * r.uncertaintyHz) << r.hz << " +- " << r.uncertaintyHz;
        EXPECT_LE(r.uncertaintyHz, c.maxUncertaintyHz);
        EXPECT_GE(readings.back().spanSamples, c.minSpanSamples);
    }
}

// A vibrato (sinusoidal in cents) on a tone of three partials: once the
// span has grown, every reading gives its mean, depth and rate.
// Three voices 9 cents below, on and 8 cents above one note, each with two
// overtones: their beat swings the short span's reading by up to 15 cents
// for a moment, while what is heard, and what the long span reads, is their
// mean.
TEST(SlidingReaderTest, AnEnsembleReadsTheMeanOfItsVoicesThroughItsBeats) {
    constexpr double RateHz = 48000.0;
    for (const double hz : {329.63, 440.0}) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        const double detuneCents[] = {-9.0, 0.0, 8.0};
        const double amplitudes[] = {0.25, 0.3, 0.22};
        std::vector<TTonePartial> voices;
        double meanHz = 0.0;
        for (std::size_t v = 0; v < 3; ++v) {
            const double ratio = std::pow(2.0, detuneCents[v] / 1200.0);
            meanHz += hz * ratio / 3.0;
            for (int h = 1; h <= 3; ++h) voices.push_back({h * ratio, amplitudes[v] / h});
        }
        std::vector<float> samples(static_cast<std::size_t>(4.0 * RateHz));
        for (std::size_t t = 0; t < samples.size(); ++t) {
            double x = 0.0;
            for (const TTonePartial& p : voices)
                x += p.amplitude * std::sin(2.0 * std::numbers::pi * p.multiple * hz * static_cast<double>(t) / RateHz);
            samples[t] = static_cast<float>(std::nearbyint(x * 32768.0) / 32768.0);
        }
        meter::TSlidingReader reader(RateHz, 10.0);
        for (const meter::TSlidingReading& r : ReadAll(reader, samples))
            if (SecondsOf(r) >= 1.6) {
                ASSERT_TRUE(r.reading.tone) << SecondsOf(r);
                EXPECT_LE(std::fabs(1200.0 * std::log2(r.reading.hz / meanHz)), 5.0)
                    << r.reading.hz << " Hz at " << SecondsOf(r) << " s over " << r.spanSamples << " samples";
            }
    }
}

TEST(SlidingReaderTest, AVibratoReadsItsMeanAndDepth) {
    struct TCase {
        double hz, cents, rateHz;
    };
    const TCase cases[] = {
        {220.0, 30.0, 5.5}, {440.0, 15.0, 6.0}, {130.0, 25.0, 5.0}, {330.0, 50.0, 5.5}, {196.0, 70.0, 6.0}};
    constexpr double SampleRateHz = 44100.0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz +-" << c.cents << " cents at " << c.rateHz << " Hz");
        std::vector<float> samples(static_cast<std::size_t>(3.0 * SampleRateHz));
        double phase = 0.0;
        for (std::size_t t = 0; t < samples.size(); ++t) {
            const double swing = std::sin(2.0 * std::numbers::pi * c.rateHz * static_cast<double>(t) / SampleRateHz);
            phase += 2.0 * std::numbers::pi * c.hz * std::pow(2.0, c.cents / 1200.0 * swing) / SampleRateHz;
            samples[t] =
                static_cast<float>(0.3 * std::sin(phase) + 0.15 * std::sin(2.0 * phase) + 0.1 * std::sin(3.0 * phase));
        }
        meter::TSlidingReader reader(SampleRateHz, 10.0);
        for (const meter::TSlidingReading& r : ReadAll(reader, samples)) {
            if (SecondsOf(r) < 1.5) continue;
            ASSERT_TRUE(r.reading.tone) << SecondsOf(r);
            EXPECT_LT(std::fabs(1200.0 * std::log2(r.reading.hz / c.hz)), 1.0)
                << r.reading.hz << " at " << SecondsOf(r);
            EXPECT_NEAR(r.reading.vibratoCents, c.cents, 0.1 * c.cents) << SecondsOf(r);
            EXPECT_NEAR(r.reading.vibratoHz, c.rateHz, 0.3) << SecondsOf(r);
        }
    }
}

// A vibrato whose partials swell and fade with its pitch (a bowed string's
// body resonances), over a weak fundamental: the short span reads where the
// vibrato stands and a long one may read another flank, but the reading
// stays calm on the tone's centre, the mean of its first partial's course
// weighted by its power (as a spectrum's line shows it), after 1.5 s.
TEST(SlidingReaderTest, AVibratoWithSwellingPartialsReadsACalmCentre) {
    constexpr double RateHz = 44100.0, Hz = 220.0, Cents = 40.0, VibratoHz = 5.5, Swell = 0.6;
    std::vector<float> samples(static_cast<std::size_t>(4.0 * RateHz));
    double phase = 0.0, weighted = 0.0, weights = 0.0;
    for (std::size_t t = 0; t < samples.size(); ++t) {
        const double swing = std::sin(2.0 * std::numbers::pi * VibratoHz * static_cast<double>(t) / RateHz);
        const double hz = Hz * std::pow(2.0, Cents / 1200.0 * swing);
        phase += 2.0 * std::numbers::pi * hz / RateHz;
        const double swell = 1.0 + Swell * swing;
        weighted += swell * swell * hz;
        weights += swell * swell;
        samples[t] = static_cast<float>(0.05 * swell * std::sin(phase) + 0.3 * (2.0 - swell) * std::sin(2.0 * phase) +
                                        0.2 * swell * std::sin(3.0 * phase) + 0.1 * std::sin(4.0 * phase));
    }
    const double centreHz = weighted / weights;
    meter::TSlidingReader reader(RateHz, 10.0);
    for (const meter::TSlidingReading& r : ReadAll(reader, samples)) {
        if (SecondsOf(r) < 1.5) continue;
        ASSERT_TRUE(r.reading.tone) << SecondsOf(r);
        EXPECT_LT(std::fabs(1200.0 * std::log2(r.reading.hz / centreHz)), 3.0)
            << r.reading.hz << " Hz at " << SecondsOf(r) << " s over " << r.spanSamples << " samples";
    }
}

// A change of note under a vibrato: the long span that goes on through the
// swing still starts again at the change, which shows as quickly as on a
// steady tone, names no third note, and stays.
TEST(SlidingReaderTest, AChangeOfNoteUnderAVibratoShowsQuickly) {
    constexpr double RateHz = 44100.0, Cents = 35.0, VibratoHz = 6.0;
    for (const double toHz : {233.0819, 207.6523, 329.6276}) {
        SCOPED_TRACE(testing::Message() << "220 Hz to " << toHz << " Hz");
        const auto stepAt = static_cast<int64_t>(2.04 * RateHz);
        std::vector<float> samples(static_cast<std::size_t>(4.0 * RateHz));
        double phase = 0.0;
        for (std::size_t t = 0; t < samples.size(); ++t) {
            const double swing = std::sin(2.0 * std::numbers::pi * VibratoHz * static_cast<double>(t) / RateHz);
            const double hz = (static_cast<int64_t>(t) < stepAt ? 220.0 : toHz) * std::pow(2.0, Cents / 1200.0 * swing);
            phase += 2.0 * std::numbers::pi * hz / RateHz;
            samples[t] =
                static_cast<float>(0.3 * std::sin(phase) + 0.15 * std::sin(2.0 * phase) + 0.1 * std::sin(3.0 * phase));
        }
        const std::string oldNote = meter::NearestNote(220.0, 440.0).name;
        const std::string newNote = meter::NearestNote(toHz, 440.0).name;
        meter::TSlidingReader reader(RateHz, 10.0);
        double firstNewSeconds = -1.0;
        for (const meter::TSlidingReading& r : ReadAll(reader, samples)) {
            const double sinceStep = static_cast<double>(r.endSample - stepAt) / RateHz;
            if (!r.reading.tone) {
                EXPECT_TRUE(sinceStep > 0.0 && sinceStep < 0.3) << "no tone at " << SecondsOf(r) << " s";
                continue;
            }
            const std::string& name = r.reading.note.name;
            EXPECT_TRUE(name == oldNote || name == newNote) << name << " at " << SecondsOf(r) << " s";
            if (sinceStep > 0.0 && name == newNote && firstNewSeconds < 0.0) firstNewSeconds = sinceStep;
            if (sinceStep >= 0.3) {
                EXPECT_EQ(name, newNote) << SecondsOf(r) << " s";
            }
        }
        EXPECT_GE(firstNewSeconds, 0.0);
        EXPECT_LE(firstNewSeconds, 0.25);
    }
}

// A low voice with weak lines between and below its partials (breath,
// jitter: here at the odd multiples of half its fundamental, 30 to 35 dB
// down) keeps its octave: those lines are no series of their own.
TEST(SlidingReaderTest, ALowVoiceKeepsItsOctaveOverWeakLinesBetweenItsPartials) {
    struct TCase {
        double hz, weak;  // the weak lines' amplitude
        int bits;
    };
    const TCase cases[] = {{90.0, 0.01, 16}, {67.0, 0.005, 0}, {140.0, 0.008, 16}};
    constexpr double SampleRateHz = 44100.0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz, weak lines at " << c.weak << ", " << c.bits << " bits");
        std::vector<float> samples(static_cast<std::size_t>(2.5 * SampleRateHz));
        for (std::size_t t = 0; t < samples.size(); ++t) {
            const double phase = 2.0 * std::numbers::pi * c.hz * static_cast<double>(t) / SampleRateHz;
            double x = 0.0;
            for (int h = 1; h <= 16; ++h) x += 0.3 / h * std::sin(h * phase + 0.7 * h * h);
            for (int h = 1; h <= 31; h += 2) x += c.weak * std::sin(0.5 * h * phase + 1.3 * h);
            samples[t] = static_cast<float>(c.bits > 0 ? std::nearbyint(x * 32768.0) / 32768.0 : x);
        }
        meter::TSlidingReader reader(SampleRateHz, 10.0);
        int read = 0, readings = 0;
        for (const meter::TSlidingReading& r : ReadAll(reader, samples)) {
            if (SecondsOf(r) < 0.3) continue;
            ++readings;
            if (!r.reading.tone) continue;
            ++read;
            EXPECT_LT(std::fabs(1200.0 * std::log2(r.reading.hz / c.hz)), 5.0)
                << r.reading.hz << " at " << SecondsOf(r);
        }
        EXPECT_GE(read, readings - 1);
    }
}

// A low voice gliding on a vowel whose pulses alternate in strength: weak
// lines at the odd multiples of half its fundamental (about 18 dB below
// the partials beside them; in its upper formants, where they cluster
// around the strongest line, as strong as they). Its pitch is the
// fundamental, not the octave below, which only those lines support, nor
// one line of a formant.
TEST(SlidingReaderTest, AGlidingLowVoiceWithAlternatingPulsesKeepsItsOctave) {
    struct TCase {
        double fromHz, toHz, rateHz;
        double upperLines;  // the alternation's lines above 1.5 kHz, of the partials beside them
    };
    const TCase cases[] = {{87.0, 91.0, 22050.0, 0.12},
                           {120.0, 126.0, 44100.0, 0.12},
                           {96.0, 92.0, 48000.0, 0.12},
                           {89.0, 93.0, 22050.0, 0.6}};
    // A vowel's envelope: formants at these frequencies (Hz) and widths.
    const double formants[][2] = {{270.0, 80.0}, {2250.0, 200.0}, {2800.0, 250.0}, {3300.0, 300.0}};
    const auto envelope = [&](double hz) {
        double gain = 0.0;
        for (const auto& f : formants) gain += 1.0 / (1.0 + std::pow((hz - f[0]) / f[1], 2.0));
        return gain * 60.0 / (60.0 + hz);
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fromHz << " to " << c.toHz << " Hz at " << c.rateHz << " Hz");
        const auto n = static_cast<std::size_t>(3.0 * c.rateHz);
        std::vector<float> samples(n);
        double phase = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            const double f0 = c.fromHz + (c.toHz - c.fromHz) * static_cast<double>(t) / static_cast<double>(n);
            phase += 2.0 * std::numbers::pi * f0 / c.rateHz;
            double x = 0.0;
            // Half-multiples k f0 / 2 up to 4 kHz; the odd ones are the
            // alternation's lines; none below the fundamental.
            for (int k = 2; k * c.fromHz / 2.0 < 4000.0; ++k) {
                const double hz = k * f0 / 2.0;
                const double alternation = hz > 1500.0 ? c.upperLines : 0.12;
                x += (k % 2 == 0 ? 1.0 : alternation) * envelope(hz) * std::sin(0.5 * k * phase + 0.9 * k * k);
            }
            samples[t] = static_cast<float>(std::nearbyint(0.12 * x * 32768.0) / 32768.0);
        }
        meter::TSlidingReader reader(c.rateHz, 10.0);
        int right = 0, readings = 0;
        for (const meter::TSlidingReading& r : ReadAll(reader, samples)) {
            if (SecondsOf(r) < 0.3) continue;
            ++readings;
            const double trueHz = c.fromHz + (c.toHz - c.fromHz) * SecondsOf(r) / 3.0;
            if (r.reading.tone && std::fabs(1200.0 * std::log2(r.reading.hz / trueHz)) < 50.0) ++right;
            EXPECT_FALSE(r.reading.tone && r.reading.hz < 0.75 * trueHz) << r.reading.hz << " at " << SecondsOf(r);
        }
        EXPECT_GE(right, readings - 2);
    }
}

// A voice on "ee": strong first partials, a deep valley, and upper
// formants far above, beyond the partials that a series a twelfth or two
// octaves lower would look for. Those formants count against such a series
// as they do against the voice's own: it keeps its pitch.
TEST(SlidingReaderTest, AVoiceWithItsUpperFormantsFarAboveKeepsItsPitch) {
    struct TCase {
        double fromHz, toHz, rateHz;
    };
    const TCase cases[] = {{184.0, 192.0, 22050.0}, {142.0, 146.0, 44100.0}, {240.0, 236.0, 48000.0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fromHz << " to " << c.toHz << " Hz at " << c.rateHz << " Hz");
        const auto n = static_cast<std::size_t>(2.5 * c.rateHz);
        std::vector<float> samples(n);
        double phase = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            const double f0 = c.fromHz + (c.toHz - c.fromHz) * static_cast<double>(t) / static_cast<double>(n);
            phase += 2.0 * std::numbers::pi * f0 / c.rateHz;
            double x = 0.3 * std::sin(phase) + 0.3 * std::sin(2.0 * phase + 1.0) + 0.04 * std::sin(3.0 * phase + 2.0);
            for (int h = 4; h * c.fromHz < 4500.0; ++h) {
                const double hz = h * f0;
                if ((hz > 2400.0 && hz < 3200.0) || (hz > 3800.0 && hz < 4200.0))
                    x += 0.03 * std::sin(h * phase + 0.7 * h * h);
            }
            samples[t] = static_cast<float>(std::nearbyint(x * 32768.0) / 32768.0);
        }
        meter::TSlidingReader reader(c.rateHz, 10.0);
        int right = 0, readings = 0;
        for (const meter::TSlidingReading& r : ReadAll(reader, samples)) {
            if (SecondsOf(r) < 0.3) continue;
            ++readings;
            const double trueHz = c.fromHz + (c.toHz - c.fromHz) * SecondsOf(r) / 2.5;
            if (r.reading.tone && std::fabs(1200.0 * std::log2(r.reading.hz / trueHz)) < 50.0) ++right;
        }
        EXPECT_GE(right, readings - 2);
    }
}

TEST(SlidingReaderTest, AQuiet16BitToneReadsWithinAHundredthOfAHertz) {
    // 440 Hz at -60 dBFS (peak 0.001 of full scale: 33 steps) in a 16-bit signal.
    for (const double rateHz : {44100.0, 48000.0}) {
        SCOPED_TRACE(rateHz);
        meter::TSlidingReader reader(rateHz, 10.0);
        const std::vector<meter::TSlidingReading> readings =
            ReadAll(reader, FloatTone(440.0, rateHz, static_cast<int64_t>(1.8 * rateHz), {{1.0, 1e-3}}, 0.0, 16));
        int64_t checked = 0;
        for (const meter::TSlidingReading& r : readings) {
            if (SecondsOf(r) < 1.5) continue;
            ++checked;
            ASSERT_TRUE(r.reading.tone) << SecondsOf(r);
            EXPECT_LE(std::fabs(r.reading.hz - 440.0), 0.01) << r.reading.hz << " at " << SecondsOf(r);
            EXPECT_NEAR(r.reading.levelDbfs, -63.0, 0.2);
        }
        EXPECT_GT(checked, 0);
    }
}

// The uncertainty after 1.5 s of a steady tone is at most that of the
// two-buffer reading of the same tone in the 8-bit 11025 Hz capture.
TEST(SlidingReaderTest, PrecisionGrowsToTwoBuffersOrBetter) {
    struct TCase {
        double hz, amplitude, noiseRms;  // of full scale
        double rateHz;
    };
    const TCase cases[] = {
        {440.0, 0.5, 0.01, 44100.0},
        {440.0, 0.5, 0.01, 48000.0},
        {110.0, 0.3, 0.03, 48000.0},
        {2000.0, 0.5, 0.003, 44100.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rateHz << " Hz");
        tone_buffers::TRecording recording({{c.hz, c.amplitude * tone_buffers::FullScaleSteps, 0.0}},
                                           c.noiseRms * 128.0, 5);
        tone_buffers::TAnalysis first, second;
        meter::TMeter meter;
        meter.Read(first.Analyse(recording.Next(), false));
        const meter::TReading twoBuffers = meter.Read(second.Analyse(recording.Next(), true));
        ASSERT_EQ(twoBuffers.buffers, 2);

        meter::TSlidingReader reader(c.rateHz, 10.0);
        const std::vector<meter::TSlidingReading> readings = ReadAll(
            reader, FloatTone(c.hz, c.rateHz, static_cast<int64_t>(1.55 * c.rateHz), {{1.0, c.amplitude}}, c.noiseRms));
        double earlier = INFINITY;
        for (const meter::TSlidingReading& r : readings) {
            ASSERT_TRUE(r.reading.tone) << SecondsOf(r);
            if (SecondsOf(r) > 0.5) {
                EXPECT_LT(r.reading.uncertaintyHz, 2.0 * earlier) << SecondsOf(r);
            }
            earlier = std::min(earlier, r.reading.uncertaintyHz);
        }
        const meter::TReading& last = readings.back().reading;
        EXPECT_LE(last.uncertaintyHz, twoBuffers.uncertaintyHz);
        EXPECT_LE(std::fabs(last.hz - c.hz), 3.0 * last.uncertaintyHz);
        EXPECT_GT(readings.front().reading.uncertaintyHz, 4.0 * last.uncertaintyHz);
    }
}

// A tone in white noise: the SNR reported on every reading is the input's,
// whether the span was read at the input's rate or on the decimated stream
// (whose band holds only part of the noise: 3 dB less of it for every
// halving, against an estimate that scatters by about a decibel).
TEST(SlidingReaderTest, TheSnrIsTheInputsOnEverySpan) {
    struct TCase {
        double hz, amplitude, noiseRms, rateHz;
    };
    const TCase cases[] = {{440.0, 0.5, 0.01, 48000.0}, {110.0, 0.3, 0.003, 44100.0}, {3000.0, 0.5, 0.02, 48000.0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rateHz << " Hz");
        const double snrDb = 10.0 * std::log10(0.5 * c.amplitude * c.amplitude / (c.noiseRms * c.noiseRms));
        meter::TSlidingReader reader(c.rateHz, 10.0);
        const std::vector<meter::TSlidingReading> readings = ReadAll(
            reader, FloatTone(c.hz, c.rateHz, static_cast<int64_t>(2.5 * c.rateHz), {{1.0, c.amplitude}}, c.noiseRms));
        bool longSpan = false;
        for (const meter::TSlidingReading& r : readings) {
            ASSERT_TRUE(r.reading.tone) << SecondsOf(r);
            EXPECT_NEAR(r.reading.snrDb, snrDb, 2.5) << "span " << r.spanSamples << " at " << SecondsOf(r);
            longSpan = longSpan || r.spanSamples > 16384;
        }
        EXPECT_TRUE(longSpan);
    }
}

// Two notes summed: each a series on its own fundamental.
std::vector<float> Sum(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> sum(a);
    for (std::size_t t = 0; t < sum.size() && t < b.size(); ++t) sum[t] += b[t];
    return sum;
}

// A flute-like note beside a second note 15 dB quieter an octave below or
// a fifth below: every reading names the loud note, never the lower series
// of both (f/2, f/3).
TEST(SlidingReaderTest, TheLoudNoteIsReadBesideAQuieterOne) {
    constexpr double Rate = 44100.0;
    constexpr int64_t Samples = static_cast<int64_t>(2.0 * Rate);
    using TNote = std::pair<double, std::vector<double>>;  // Hz, the amplitudes of its partials 1, 2, ...
    const std::vector<TNote> cases[] = {
        {{440.0, {0.3, 0.03}}, {220.0, {0.04, 0.03, 0.02, 0.015, 0.01}}},
        {{440.0, {0.3, 0.02, 0.01}}, {440.0 * 2.0 / 3.0, {0.045, 0.025, 0.015}}},
    };
    for (const std::vector<TNote>& notes : cases) {
        SCOPED_TRACE(testing::Message() << "beside " << notes[1].first << " Hz");
        std::vector<float> x(static_cast<std::size_t>(Samples), 0.0f);
        for (const auto& [hz, amplitudes] : notes)
            for (std::size_t h = 0; h < amplitudes.size(); ++h)
                x = Sum(x, FloatTone(hz * static_cast<double>(h + 1), Rate, Samples, {{1.0, amplitudes[h]}}));
        ExpectEveryReadingNames(x, Rate, 0.3, "A4");
    }
}

// A plucked note dying away (its higher partials sooner) beside a
// sustained one 15 dB quieter an octave or a fifth below: while the loud
// note still carries most of the power, every reading names it, not the
// lower series that explains the partials of both (f/2, f/3), which the
// newest half of a short span reads once the companion catches up.
TEST(SlidingReaderTest, ADecayingLoudNoteKeepsItsNameBesideASustainedQuieterOne) {
    constexpr double Rate = 44100.0;
    const auto samples = static_cast<std::size_t>(2.0 * Rate);
    struct TCase {
        double hz, companionHz;
        const char* note;
    };
    for (const TCase& c : {TCase{440.0, 220.0, "A4"}, TCase{220.0, 220.0 * 2.0 / 3.0, "A3"}}) {
        SCOPED_TRACE(c.note);
        const double loud[] = {0.3, 0.12, 0.08, 0.04};
        std::vector<float> x(samples);
        for (std::size_t t = 0; t < samples; ++t) {
            const double time = static_cast<double>(t) / Rate;
            double v = 0.0;
            for (std::size_t h = 0; h < std::size(loud); ++h) {
                const double p = static_cast<double>(h + 1);
                v +=
                    loud[h] * std::exp(-0.8 * std::sqrt(p) * time) * std::sin(2.0 * std::numbers::pi * p * c.hz * time);
            }
            x[t] = static_cast<float>(v);
        }
        x = Sum(x, FloatTone(c.companionHz, Rate, static_cast<int64_t>(samples),
                             {{1.0, 0.045}, {2.0, 0.03}, {3.0, 0.02}, {4.0, 0.015}}));
        meter::TSlidingReader reader(Rate, 10.0);
        for (const meter::TSlidingReading& r : ReadAll(reader, x)) {
            if (SecondsOf(r) < 0.3 || SecondsOf(r) > 1.3) continue;
            ASSERT_TRUE(r.reading.tone) << SecondsOf(r);
            EXPECT_EQ(r.reading.note.name, c.note) << SecondsOf(r) << ": " << r.reading.hz;
        }
    }
}

// `x` with brown noise (1/f^2 from about 35 Hz: white noise through a leaky
// integrator) added at `snrDb` below the power of x[from .. to - 1].
std::vector<float> WithBrownNoise(std::vector<float> x, double snrDb, unsigned seed, std::size_t from, std::size_t to) {
    std::vector<double> noise(x.size());
    std::mt19937 random(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    double sum = 0.0, signal = 0.0, power = 0.0;
    for (std::size_t t = 0; t < noise.size(); ++t) {
        sum = 0.995 * sum + white(random);
        noise[t] = sum;
        if (t < from || t >= to) continue;
        signal += static_cast<double>(x[t]) * x[t];
        power += sum * sum;
    }
    const double gain = std::sqrt(signal / power * std::pow(10.0, -snrDb / 10.0));
    for (std::size_t t = 0; t < x.size(); ++t) x[t] += static_cast<float>(gain * noise[t]);
    return x;
}

// Of the readings of `x` from `fromSeconds` to `toSeconds`: no tone on at
// most one in 50, and `note` named by at least 19 in 20.
void ExpectNamedThroughNoise(const std::vector<float>& x, double rateHz, double fromSeconds, double toSeconds,
                             const std::string& note) {
    meter::TSlidingReader reader(rateHz, 10.0);
    int counted = 0, noTone = 0, named = 0;
    for (const meter::TSlidingReading& r : ReadAll(reader, x)) {
        if (SecondsOf(r) < fromSeconds || SecondsOf(r) > toSeconds) continue;
        ++counted;
        if (!r.reading.tone)
            ++noTone;
        else if (r.reading.note.name == note)
            ++named;
    }
    EXPECT_LE(noTone, counted / 50) << noTone << " of " << counted;
    EXPECT_GE(named, counted - counted / 20) << named << " of " << counted;
}

// A cello-like G2 in brown noise at 10 dB SNR: the short spans' readings
// stray by up to a semitone and their courses lose the line, yet the
// sliding reading keeps naming the note through them.
TEST(SlidingReaderTest, ANoteInBrownNoiseAtTenDecibelsKeepsBeingNamed) {
    constexpr double Rate = 44100.0;
    constexpr int64_t Samples = static_cast<int64_t>(4.0 * Rate);
    const std::vector<float> x =
        WithBrownNoise(FloatTone(98.0, Rate, Samples, {{1.0, 0.2}, {2.0, 0.15}, {3.0, 0.1}, {4.0, 0.08}}), 10.0, 6, 0,
                       static_cast<std::size_t>(Samples));
    ExpectNamedThroughNoise(x, Rate, 0.5, 4.0, "G2");
}

// A plucked E2 (its fundamental under its second partial, every partial
// dying away, the higher ones sooner) in brown noise at 10 dB SNR over its
// first three seconds: the noise soon covers it in the short spans, whose
// readings then name stray low lines or nothing, while the long span
// still reads the note; the sliding reading names it to the end.
TEST(SlidingReaderTest, ADecayingNoteInBrownNoiseIsNamedWhileItSounds) {
    constexpr double Rate = 44100.0, Hz = 82.41;
    const auto samples = static_cast<std::size_t>(4.0 * Rate);
    std::vector<float> note(samples);
    const double amplitudes[] = {0.1, 0.2, 0.12, 0.08, 0.05, 0.03};
    for (std::size_t t = 0; t < samples; ++t) {
        const double time = static_cast<double>(t) / Rate;
        double x = 0.0;
        for (std::size_t h = 0; h < std::size(amplitudes); ++h) {
            const double p = static_cast<double>(h + 1);
            x +=
                amplitudes[h] * std::exp(-0.5 * std::sqrt(p) * time) * std::sin(2.0 * std::numbers::pi * p * Hz * time);
        }
        note[t] = static_cast<float>(x);
    }
    for (const unsigned seed : {1u, 4u, 5u}) {
        SCOPED_TRACE(testing::Message() << "noise " << seed);
        ExpectNamedThroughNoise(WithBrownNoise(note, 10.0, seed, 0, static_cast<std::size_t>(3.0 * Rate)), Rate, 0.5,
                                3.7, "E2");
    }
}

// A low piano-like A0 whose fundamental lies 40 dB under its third partial
// and whose partials are stretched as a piano's string stretches them (B =
// 5e-4, the tenth 26 cents sharp): every reading names the note.
TEST(SlidingReaderTest, ALowNoteWithItsFundamentalFortyDecibelsDownIsNamed) {
    constexpr double Rate = 44100.0, B = 5e-4;
    const auto at = [](double h) { return h * std::sqrt(1.0 + B * h * h); };
    const std::vector<float> x = FloatTone(27.5, Rate, static_cast<int64_t>(3.0 * Rate),
                                           {{at(1), 0.002},
                                            {at(2), 0.05},
                                            {at(3), 0.2},
                                            {at(4), 0.15},
                                            {at(5), 0.12},
                                            {at(6), 0.1},
                                            {at(7), 0.08},
                                            {at(8), 0.06},
                                            {at(9), 0.05},
                                            {at(10), 0.04}},
                                           1e-4);
    ExpectEveryReadingNames(x, Rate, 0.5, "A0");
}

// The lowest notes with their fundamental as strong as their partials (a
// bass synthesiser, an organ's pedal): in the doubled short span's halves
// the fundamental stands two or three bins below the partial they read,
// and pulls it by half a bin; the sliding reading names the note all the same.
TEST(SlidingReaderTest, TheLowestNotesWithAStrongFundamentalAreNamed) {
    struct TCase {
        double hz, rateHz;
        const char* note;
    };
    for (const TCase& c : {TCase{20.6, 48000.0, "E0"}, TCase{27.5, 44100.0, "A0"}, TCase{36.71, 48000.0, "D1"}}) {
        SCOPED_TRACE(c.note);
        const std::vector<float> x = FloatTone(c.hz, c.rateHz, static_cast<int64_t>(3.0 * c.rateHz),
                                               {{1.0, 0.1},
                                                {2.0, 0.07},
                                                {3.0, 0.058},
                                                {4.0, 0.05},
                                                {5.0, 0.045},
                                                {6.0, 0.041},
                                                {7.0, 0.038},
                                                {8.0, 0.035}},
                                               1e-4);
        ExpectEveryReadingNames(x, c.rateHz, 0.5, c.note);
    }
}

// A peg turned by 5 cents in a steady tone: the reading shows the new pitch
// within 0.1 cent at the first reading whose short span holds only it (at
// most 0.15 s after the step at 10 readings a second, 0.1 s at 20 and 50),
// and no reading lies beyond the two pitches.
TEST(SlidingReaderTest, AFiveCentStepShowsAtItsFullValueAtOnce) {
    constexpr double Rate = 44100.0, StepAt = 1.995, Hz = 440.0;
    const double stepped = Hz * std::pow(2.0, 5.0 / 1200.0);
    std::vector<float> x(static_cast<std::size_t>(3.0 * Rate));
    double phase = 0.0;
    for (std::size_t t = 0; t < x.size(); ++t) {
        const double time = static_cast<double>(t) / Rate;
        x[t] = static_cast<float>(0.3 * std::sin(phase) + 0.1 * std::sin(2.0 * phase) + 0.05 * std::sin(3.0 * phase));
        phase += 2.0 * std::numbers::pi * (time < StepAt ? Hz : stepped) / Rate;
    }
    for (const double perSecond : {10.0, 20.0, 50.0}) {
        SCOPED_TRACE(testing::Message() << perSecond << " a second");
        const double within = perSecond < 20.0 ? 0.15 : 0.1;
        meter::TSlidingReader reader(Rate, perSecond);
        for (const meter::TSlidingReading& r : ReadAll(reader, x)) {
            const double t = SecondsOf(r);
            if (t < 1.0) continue;
            ASSERT_TRUE(r.reading.tone) << t;
            const double cents = 1200.0 * std::log2(r.reading.hz / Hz);
            EXPECT_GE(cents, -0.1) << t;
            EXPECT_LE(cents, 5.1) << t;
            if (t >= StepAt + within) {
                EXPECT_NEAR(cents, 5.0, 0.1) << t;
            }
        }
    }
}

// A low string's peg turned by 1 or 5 cents, up or down, the step falling
// anywhere within a hop: every reading from 0.15 s after the step (0.1 s at
// 20 and 50 readings a second, or the first reading whose short span holds
// only the new pitch where that comes later; for 1 cent at 20 a second,
// whose short readings lie only a few of their uncertainties apart, the
// hop after it)
// reads the new pitch within 0.1 cent or three of its uncertainties, and
// none lies beyond the two pitches by more than that. A short span of this
// tone scatters by a quarter of a cent about it: the long span must start
// again at the step, not average the two pitches for a second.
TEST(SlidingReaderTest, ASmallStepOfALowToneShowsAtItsFullValueAtOnce) {
    constexpr double Rate = 44100.0, Hz = 82.41;
    for (const double perSecond : {10.0, 20.0, 50.0})
        for (const double cents : {1.0, -1.0, 5.0, -5.0})
            for (const double hopShare : {0.0, 0.375, 0.875}) {
                const double hop = 1.0 / perSecond, stepAt = 2.0 + hopShare * hop;
                SCOPED_TRACE(testing::Message() << perSecond << " a second, " << cents << " cents at " << stepAt);
                const double stepped = Hz * std::pow(2.0, cents / 1200.0);
                std::vector<float> x(static_cast<std::size_t>(3.2 * Rate));
                double phase = 0.0;
                for (std::size_t t = 0; t < x.size(); ++t) {
                    double v = 0.0;
                    for (int h = 1; h <= 6; ++h) v += 0.25 / h * std::sin(h * phase + h);
                    x[t] = static_cast<float>(v);
                    phase += 2.0 * std::numbers::pi * (static_cast<double>(t) / Rate < stepAt ? Hz : stepped) / Rate;
                }
                // The first reading whose short span (4096 samples) holds the new pitch alone.
                const double firstClean = std::ceil((stepAt + 4096.0 / Rate) / hop - 1e-9) * hop;
                const double shown = firstClean + (std::fabs(cents) < 2.0 && perSecond == 20.0 ? hop : 0.0);
                const double within = std::max(perSecond < 20.0 ? 0.15 : 0.1, shown - stepAt);
                meter::TSlidingReader reader(Rate, perSecond);
                for (const meter::TSlidingReading& r : ReadAll(reader, x)) {
                    const double t = SecondsOf(r);
                    if (t < 1.0) continue;
                    ASSERT_TRUE(r.reading.tone) << t;
                    const double readCents = 1200.0 * std::log2(r.reading.hz / Hz);
                    const double tolerance =
                        std::max(0.1, 3.0 * 1200.0 * std::log2(1.0 + r.reading.uncertaintyHz / r.reading.hz));
                    EXPECT_GE(readCents, std::min(0.0, cents) - tolerance) << t;
                    EXPECT_LE(readCents, std::max(0.0, cents) + tolerance) << t;
                    if (t >= stepAt + within - 1e-9) {
                        EXPECT_NEAR(readCents, cents, tolerance) << t;
                    }
                }
            }
}

// A span read afterwards as one buffer (a recorder's buffer, 8192 samples
// at 11025 Hz, read from the input's samples): the earlier of two notes,
// quiet in 16 bits, to a hundredth of a hertz, whichever the rate; the
// later over a span of its own; refused before the stream holds the span
// and once it has left the reader's memory, the reading left as it was.
TEST(SlidingReaderTest, AnEarlierSpanIsReadAsOneBufferWhileTheReaderHoldsIt) {
    for (const double rateHz : {22050.0, 44100.0, 48000.0}) {
        SCOPED_TRACE(rateHz);
        meter::TSlidingReader reader(rateHz, 10.0);
        const auto samplesIn = [&](double seconds) { return static_cast<int64_t>(std::llround(seconds * rateHz)); };
        const int64_t buffer = samplesIn(8192.0 / 11025.0);
        const int64_t first = samplesIn(0.8);
        ReadAll(reader, FloatTone(440.0, rateHz, first, {{1.0, 1e-3}}, 0.0, 16));
        meter::TReading unread;
        unread.hz = -1.0;
        meter::TReading reading = unread;
        EXPECT_FALSE(reader.ReadEarlier(first + 1, buffer, reading));
        EXPECT_FALSE(reader.ReadEarlier(buffer - 1, buffer, reading));  // before sample 0
        EXPECT_EQ(reading.hz, -1.0);
        ReadAll(reader, FloatTone(660.0, rateHz, samplesIn(0.4), {{1.0, 0.5}}, 0.0, 16, first));

        ASSERT_TRUE(reader.ReadEarlier(buffer, buffer, reading));
        ASSERT_TRUE(reading.tone);
        EXPECT_LE(std::fabs(reading.hz - 440.0), 0.01) << reading.hz;
        EXPECT_NEAR(reading.levelDbfs, -63.0, 0.2);
        ASSERT_TRUE(reader.ReadEarlier(first + samplesIn(0.4), samplesIn(0.35), reading));
        ASSERT_TRUE(reading.tone);
        EXPECT_NEAR(reading.hz, 660.0, 0.01);

        ReadAll(reader, FloatTone(660.0, rateHz, samplesIn(1.5), {{1.0, 0.5}}, 0.0, 16, first + samplesIn(0.4)));
        reading = unread;
        EXPECT_FALSE(reader.ReadEarlier(buffer, buffer, reading));
        EXPECT_EQ(reading.hz, -1.0);
    }
}

}  // namespace
