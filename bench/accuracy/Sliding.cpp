// The accuracy harness on sliding readings. See Sliding.h.
#include "bench/accuracy/Sliding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "meter/Estimators.h"
#include "meter/Meter.h"
#include "meter/SlidingReader.h"
#include "tests/support/ToneBuffers.h"
#include "tests/support/Tones.h"

namespace accuracy {

namespace {

// A hop of 0.1 s, which is 4800 samples at 48 kHz.
constexpr double ReadingsPerSecond = 10.0;
// Readings are judged from here on: the tone has been steady this long.
constexpr double SteadySeconds = 1.5;
// Leaves a quarter of a second after SteadySeconds, room for two or three judged readings per
// tone.
constexpr double RecordingSeconds = 1.75;
// The top stays below 22050 Hz, half the lower of the two sample rates tested.
constexpr double LowHz = 50.0, HighHz = 20000.0;
constexpr double WrongCents = 50.0;
// Turns fractions of full scale into steps, both for rounding the samples and for the bound, which
// is computed in steps.
constexpr double StepsOf16Bits = 32768.0;
// Must agree with the longest transform of the sliding reader, because MeasuredCramerRaoHz decides
// by it which spans were read decimated.
constexpr int32_t LongestTransform = 16384;
// The noise recordings use Seed + 1 and the changes of note Seed + changeAt, so no part depends on
// how many draws another made.
constexpr uint64_t Seed = 20261226;

double Cents(double hz, double trueHz) { return 1200.0 * std::log2(hz / trueHz); }

// A recording of one tone, 16-bit samples as a sound file holds them.
std::vector<float> PureTone(double hz, double amplitude, double noiseRms, double rateHz, double phase,
                            std::mt19937_64& random) {
    // The fraction is cut off: 77175 samples at 44.1 kHz, 84000 at 48 kHz.
    const auto n = static_cast<int64_t>(RecordingSeconds * rateHz);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<float> samples(static_cast<std::size_t>(n));
    for (int64_t t = 0; t < n; ++t) {
        double v = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(t) / rateHz + phase);
        // Clean tones draw nothing, so they leave the shared generator where it was.
        if (noiseRms > 0.0) v += noiseRms * normal(random);
        // Rounds to whole steps and clips at -32768 and 32767, the range of 16 bits, so a noise
        // peak beyond full scale is clipped rather than wrapped. An amplitude of 0.99 peaks at
        // 32440 steps.
        v = std::clamp(std::nearbyint(v * StepsOf16Bits), -StepsOf16Bits, StepsOf16Bits - 1.0) / StepsOf16Bits;
        samples[static_cast<std::size_t>(t)] = static_cast<float>(v);
    }
    return samples;
}

// A new reader for each recording, so nothing carries over from the one before. The whole
// recording goes in with one Append, and the callback collects the readings in order.
std::vector<meter::TSlidingReading> ReadAll(double rateHz, const std::vector<float>& samples) {
    meter::TSlidingReader reader(rateHz, ReadingsPerSecond);
    std::vector<meter::TSlidingReading> readings;
    reader.Append(samples.data(), static_cast<int64_t>(samples.size()),
                  [&](const meter::TSlidingReading& r) { readings.push_back(r); });
    return readings;
}

// The time at which the reading's span ends, not its middle: sample 72000 at 48 kHz is 1.5 s.
double SecondsOf(const meter::TSlidingReading& r) { return static_cast<double>(r.endSample) / r.sampleRateHz; }

// The bound for the SNR the meter measured, over the span it read: spans
// beyond the longest transform are read decimated, whose samples each
// carry the noise of fewer input samples.
double MeasuredCramerRaoHz(const meter::TSlidingReading& r) {
    // Up to 16384 samples the span counts as read whole. Beyond that, read is the number of
    // decimated samples that cover the same time.
    const int64_t read = std::min<int64_t>(r.spanSamples, LongestTransform);
    // Scaled so that the duration stays the same: a span of 32768 samples at 48 kHz counts as
    // 16384 samples at 24 kHz.
    const double rateHz = r.sampleRateHz * static_cast<double>(read) / static_cast<double>(r.spanSamples);
    const double snr = std::pow(10.0, r.reading.snrDb / 10.0);
    // The last argument 1 gives the bound in cycles per sample, so multiplying by the rate of the
    // samples actually read gives hertz.
    return meter::CramerRaoBins(std::sqrt(2.0 * snr), 1.0, static_cast<double>(read), 1) * rateHz;
}

struct TStats {
    // A reading that names a tone goes either to wrong or to counted, and the sums and extremes
    // below cover the counted ones only.
    int64_t readings = 0, read = 0, wrong = 0, beyond3 = 0, counted = 0;
    double maxErrorHz = 0.0, sumRatio2 = 0.0, maxCents = 0.0, sumSigmaRatio = 0.0, maxSigmaRatio = 0.0;
    // Starts far above any span, so that the first counted reading replaces it. The table prints 0
    // when nothing was counted.
    double minSpanSeconds = 1e9;

    void Add(const meter::TSlidingReading& s, double trueHz, double amplitude, double noiseRms) {
        ++readings;
        const meter::TReading& r = s.reading;
        if (!r.tone) return;
        ++read;
        if (std::fabs(Cents(r.hz, trueHz)) > WrongCents) {
            ++wrong;
            return;
        }
        ++counted;
        const double error = r.hz - trueHz;
        // The true bound, from the amplitude and noise the tone was made with, over every input
        // sample of the span. Dividing by it needs no guard: rounding noise is part of it, so
        // clean tones have a bound above zero as well.
        const double crbHz = tone_buffers::CramerRaoHz(amplitude * StepsOf16Bits, noiseRms * StepsOf16Bits,
                                                       static_cast<double>(s.spanSamples), s.sampleRateHz);
        maxErrorHz = std::max(maxErrorHz, std::fabs(error));
        maxCents = std::max(maxCents, std::fabs(Cents(r.hz, trueHz)));
        sumRatio2 += (error / crbHz) * (error / crbHz);
        sumSigmaRatio += r.uncertaintyHz / crbHz;
        // Wrong readings have left by now, so this tests the stated uncertainty only on readings
        // of the right note.
        if (std::fabs(error) > 3.0 * r.uncertaintyHz) ++beyond3;
        // Held against the bound for the measured SNR, not the true one: the meter can only be
        // judged on what it could see.
        maxSigmaRatio = std::max(maxSigmaRatio, r.uncertaintyHz / MeasuredCramerRaoHz(s));
        minSpanSeconds = std::min(minSpanSeconds, static_cast<double>(s.spanSamples) / s.sampleRateHz);
    }
    // Static because the noise table uses it too, without collecting any statistics.
    static double Share(int64_t part, int64_t of) {
        return of > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(of) : 0.0;
    }
    double RmsOverCrb() const { return counted > 0 ? std::sqrt(sumRatio2 / static_cast<double>(counted)) : 0.0; }
    double MeanSigmaOverCrb() const { return counted > 0 ? sumSigmaRatio / static_cast<double>(counted) : 0.0; }
};

struct TPureCondition {
    std::string name;
    double amplitude;   // peak, of full scale
    double noiseRms;    // of full scale
    double maxErrorHz;  // 0: no target on the largest error
    bool rmsTarget;     // RMS <= 2 x CRB
    // Set where a tone must be found in every reading judged.
    bool everyRead;
};

// The amplitude is a peak value, so the power of the tone is half its square. 0.5 at 20 dB gives
// an RMS of 0.035. At 10 dB it is 0.112, and the peak plus four sigma still stays within full
// scale.
double NoiseForSnr(double amplitude, double snrDb) { return amplitude / std::sqrt(2.0 * std::pow(10.0, snrDb / 10.0)); }

void RunPureTones(bool quick, const std::function<void(bool, const std::string&)>& target) {
    // The tone at -60 dBFS peaks at only about 33 steps, so rounding alone limits its SNR to about
    // 38 dB.
    const std::vector<TPureCondition> conditions = {
        {"full scale, clean 16-bit", 0.99, 0.0, 0.001, false, false},
        {"-20 dBFS, clean 16-bit", 0.099, 0.0, 0.01, false, false},
        {"-60 dBFS, clean 16-bit", 0.001, 0.0, 0.01, false, false},
        {"SNR 40 dB, white noise", 0.5, NoiseForSnr(0.5, 40.0), 0.0, false, false},
        {"SNR 20 dB, white noise", 0.5, NoiseForSnr(0.5, 20.0), 0.0, true, false},
        {"SNR 10 dB, white noise", 0.5, NoiseForSnr(0.5, 10.0), 0.0, true, true},
    };
    const int32_t tones = quick ? 30 : 150;
    std::mt19937_64 random(Seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::printf(
        "\nSliding readings (%.0f a second) of pure tones, 16-bit samples, %d tones log-spaced from %.0f Hz to "
        "%.0f Hz per rate and condition,\njudged from %.1f s of steady tone on. RMS/CRB and s/CRB against the "
        "bound over the span read (noise = white + 1/12 step^2);\ns/CRBm: the largest uncertainty against the "
        "bound for the SNR the meter measured; span: the shortest span judged.\n\n",
        ReadingsPerSecond, tones, LowHz, HighHz, SteadySeconds);
    std::printf("%-28s %6s %6s %6s %9s %8s %7s %6s %6s %6s %6s %7s\n", "condition", "rate", "count", "read%", "max Hz",
                "max ct", "RMS/CRB", "s/CRB", "s/CRBm", ">3s %", "wrong%", "span s");
    // The generator runs on across rates and conditions, so each row is measured on tones of its
    // own.
    for (const double rateHz : {44100.0, 48000.0}) {
        for (const TPureCondition& c : conditions) {
            TStats stats;
            for (int32_t i = 0; i < tones; ++i) {
                // One random frequency in each of `tones` equal slices on a log scale. With 30
                // tones a slice spans a factor of 1.22.
                const double hz = LowHz * std::pow(HighHz / LowHz, (i + unit(random)) / tones);
                const std::vector<float> samples =
                    PureTone(hz, c.amplitude, c.noiseRms, rateHz, 2.0 * std::numbers::pi * unit(random), random);
                // Earlier readings are not even counted, so the read share describes settled
                // readings only.
                for (const meter::TSlidingReading& r : ReadAll(rateHz, samples))
                    if (SecondsOf(r) >= SteadySeconds) stats.Add(r, hz, c.amplitude, c.noiseRms);
            }
            std::printf("%-28s %6.0f %6lld %6.1f %9.2e %8.5f %7.2f %6.2f %6.2f %6.2f %6.2f %7.3f\n", c.name.c_str(),
                        rateHz, static_cast<long long>(stats.readings), stats.Share(stats.read, stats.readings),
                        stats.maxErrorHz, stats.maxCents, stats.RmsOverCrb(), stats.MeanSigmaOverCrb(),
                        stats.maxSigmaRatio, stats.Share(stats.beyond3, stats.read),
                        stats.Share(stats.wrong, stats.read), stats.counted > 0 ? stats.minSpanSeconds : 0.0);
            const std::string name = "sliding " + std::to_string(static_cast<int>(rateHz)) + " Hz, " + c.name;
            target(stats.wrong == 0, name + ": no reading off by more than 50 cents");
            target(stats.Share(stats.beyond3, stats.read) <= 1.0, name + ": >= 99 % within 3 uncertainties");
            // This target and the two before it hold for every condition. Those that follow depend
            // on the fields of the condition.
            target(stats.maxSigmaRatio <= 3.0, name + ": uncertainty <= 3 x CRB of the measured SNR");
            // The text knows two limits, told apart at 0.005. A condition with another limit needs
            // its own wording here.
            if (c.maxErrorHz > 0.0)
                target(stats.maxErrorHz < c.maxErrorHz,
                       name + ": max error < " + (c.maxErrorHz < 0.005 ? "0.001" : "0.01") + " Hz");
            if (c.rmsTarget) target(stats.RmsOverCrb() <= 2.0, name + ": RMS <= 2 x CRB");
            if (c.everyRead) target(stats.read == stats.readings, name + ": every reading a tone");
        }
    }
}

void RunNoiseAlone(bool quick, const std::function<void(bool, const std::string&)>& target) {
    const int32_t recordings = quick ? 10 : 50;
    std::mt19937_64 random(Seed + 1);
    std::printf("\n%-38s %8s %10s\n", "noise alone (white, 16-bit, 48 kHz)", "readings", "no tone %");
    // About 3277 and 33 steps of 16 bits: loud noise, and noise not far above the rounding.
    for (const double sigma : {0.1, 0.001}) {
        int64_t readings = 0, quiet = 0;
        // With an amplitude of 0 the 440 Hz has no effect. Every reading counts here, from the
        // first one on, since there is no tone that has to settle.
        for (int32_t i = 0; i < recordings; ++i)
            for (const meter::TSlidingReading& r :
                 ReadAll(48000.0, PureTone(440.0, 0.0, sigma, 48000.0, 0.0, random))) {
                ++readings;
                quiet += !r.reading.tone;
            }
        char name[64];
        // %g prints 0.1 and 0.001 without trailing zeros, and the text serves both the table and
        // the target.
        std::snprintf(name, sizeof name, "sigma %g of full scale", sigma);
        std::printf("%-38s %8lld %10.2f\n", name, static_cast<long long>(readings), TStats::Share(quiet, readings));
        // Share gives 0 when there are no readings, so an empty run misses this target instead of
        // passing it.
        target(TStats::Share(quiet, readings) >= 95.0,
               std::string("sliding noise alone, ") + name + ": >= 95 % no tone");
    }
}

// Changes of note in a 48 kHz recording (16-bit, noise at -70 dBFS): the
// time from the change to the end of the first reading that names the new
// note, and the readings that name neither note.
constexpr double StepRateHz = 48000.0;

struct TTimbre {
    const char* name;
    std::vector<tonwick::test::TTonePartial> partials;
};

// `fromHz` up to sample `changeAt`, then `toHz` for a second.
std::vector<float> ChangeOfNote(const TTimbre& timbre, double fromHz, double toHz, int64_t changeAt) {
    // -70 dB as an amplitude ratio is 0.000316, about 10 steps of 16 bits RMS.
    const double noise = std::pow(10.0, -70.0 / 20.0);
    const auto total = changeAt + static_cast<int64_t>(StepRateHz);
    std::vector<float> samples(static_cast<std::size_t>(total));
    // The seed depends on the place of the change alone, so every timbre and step meets the same
    // noise at the same place, and the cases differ only in their notes.
    std::mt19937_64 random(Seed + static_cast<uint64_t>(changeAt));
    std::normal_distribution<double> normal(0.0, noise);
    for (int64_t t = 0; t < total; ++t) {
        // The change is abrupt. The phase follows from t and the current frequency and is not
        // carried over, so the waveform can jump at changeAt.
        const double hz = t < changeAt ? fromHz : toHz;
        double v = normal(random);
        for (const auto& p : timbre.partials)
            v += p.amplitude * std::sin(2.0 * std::numbers::pi * p.multiple * hz * static_cast<double>(t) / StepRateHz);
        // No clipping is needed: the partials of each timbre used here add up to at most 0.8, and
        // the noise is tiny beside that.
        samples[static_cast<std::size_t>(t)] = static_cast<float>(std::nearbyint(v * StepsOf16Bits) / StepsOf16Bits);
    }
    return samples;
}

// What the readings of one change made of it.
struct TChangeRead {
    double latencySeconds = -1.0;  // -1: the new note never read
    // thirds covers the whole recording. quiet covers only the time from the change to the first
    // reading of the new note.
    int64_t thirds = 0, quiet = 0;
};

TChangeRead JudgeChange(const std::vector<meter::TSlidingReading>& readings, int64_t changeAt,
                        const std::string& oldNote, const std::string& newNote) {
    TChangeRead read;
    for (const meter::TSlidingReading& r : readings) {
        const bool named = r.reading.tone;
        // Naming the old note after the change counts as late, not as false; only a note that is
        // neither of the two is a third.
        const bool other = named && r.reading.note.name != oldNote && r.reading.note.name != newNote;
        // Counted before the skip below, so a false note before the change, or after the new note
        // was found, still shows.
        read.thirds += other;
        // A reading that ends at or before the change holds none of the new note. Once the latency
        // is set, later readings must not overwrite it.
        if (r.endSample <= changeAt || read.latencySeconds >= 0.0) continue;
        read.quiet += !named;
        // The first reading of the new note sets the latency. A change at sample 57600 first named
        // by a reading that ends at 62400 gives 0.1 s.
        if (named && r.reading.note.name == newNote)
            read.latencySeconds = static_cast<double>(r.endSample - changeAt) / StepRateHz;
    }
    return read;
}

void ListChange(const char* change, const TTimbre& timbre, double fromHz, int64_t changeAt,
                const std::vector<meter::TSlidingReading>& readings, const TChangeRead& read) {
    std::printf("    %s, %s from %.2f Hz, change at %.4f s, latency %.2f s:", change, timbre.name, fromHz,
                static_cast<double>(changeAt) / StepRateHz, read.latencySeconds);
    // Lists readings that end from 0.2 s before the change to 0.5 s after it, each as its end in
    // seconds, the note or a dash, and its span in samples.
    for (const meter::TSlidingReading& r : readings)
        if (r.endSample > changeAt - 9600 && r.endSample < changeAt + 24000)
            std::printf(" %.1f:%s/%lld", SecondsOf(r), r.reading.tone ? r.reading.note.name.c_str() : "-",
                        static_cast<long long>(r.spanSamples));
    std::printf("\n");
}

struct TStep {
    const char* name;
    double semitones;
};
const TStep Steps[] = {{"semitone up", 1.0}, {"semitone down", -1.0}, {"fifth up", 7.0},
                       {"fifth down", -7.0}, {"octave up", 12.0},     {"octave down", -12.0}};

// One table of changes from each of `bases` in each timbre; with `target`,
// every change is held against the latency and third-note targets.
void StepTable(const std::vector<TTimbre>& timbres, const std::vector<double>& bases, int32_t places, bool worst,
               const std::function<void(bool, const std::string&)>* target) {
    std::printf("%-16s %6s %10s %10s %8s %12s\n", "change", "cases", "median s", "max s", "no tone", "third notes");
    for (const TStep& step : Steps) {
        std::vector<double> latencies;
        int64_t thirds = 0, quiet = 0, missed = 0;
        for (const TTimbre& timbre : timbres)
            for (const double fromHz : bases)
                for (int32_t place = 0; place < places; ++place) {
                    // Equal temperament: seven semitones up from 440 Hz is 659.26 Hz.
                    const double toHz = fromHz * std::pow(2.0, step.semitones / 12.0);
                    // The old note sounds for at least 1.2 s, then the change moves through one
                    // hop of 4800 samples in equal parts. Three places give samples 57600, 59200
                    // and 60800. The latency depends on this place, hence several of them.
                    const auto changeAt = static_cast<int64_t>(1.2 * StepRateHz + 4800.0 * place / places);
                    const std::vector<meter::TSlidingReading> readings =
                        ReadAll(StepRateHz, ChangeOfNote(timbre, fromHz, toHz, changeAt));
                    // Notes are compared by name, so the expected names come from the meter's own
                    // naming of both frequencies.
                    const TChangeRead read =
                        JudgeChange(readings, changeAt, meter::NearestNote(fromHz, meter::DefaultA4Hz).name,
                                    meter::NearestNote(toHz, meter::DefaultA4Hz).name);
                    thirds += read.thirds;
                    quiet += read.quiet;
                    // A note never read has no latency to sort in, so it stays out of the median
                    // and the maximum and is counted apart.
                    if (read.latencySeconds < 0.0)
                        ++missed;
                    else
                        latencies.push_back(read.latencySeconds);
                    // The limit of 0.25 s is the one in the target below. The two belong together,
                    // so that the list shows exactly the changes that miss it.
                    if (worst && (read.latencySeconds < 0.0 || read.latencySeconds > 0.25 || read.thirds > 0))
                        ListChange(step.name, timbre, fromHz, changeAt, readings, read);
                }
        std::sort(latencies.begin(), latencies.end());
        // The upper of the two middle values when the count is even: of 36 latencies, the 19th.
        const double median = latencies.empty() ? 0.0 : latencies[latencies.size() / 2];
        const double longest = latencies.empty() ? 0.0 : latencies.back();
        const std::string never = missed > 0 ? "  (" + std::to_string(missed) + " never read)" : "";
        std::printf("%-16s %6zu %10.3f %10.3f %8lld %12lld%s\n", step.name, latencies.size() + missed, median, longest,
                    static_cast<long long>(quiet), static_cast<long long>(thirds), never.c_str());
        // A table without targets is only printed. This is a pointer because a reference could not
        // be left out.
        if (target == nullptr) continue;
        (*target)(missed == 0 && longest <= 0.25,
                  std::string("sliding, ") + step.name + ": the new note within 0.25 s");
        (*target)(thirds == 0, std::string("sliding, ") + step.name + ": no reading names a third note");
    }
}

void RunSteps(bool quick, bool worst, const std::function<void(bool, const std::string&)>& target) {
    // In the last timbre the note to be named is not in the sound at all: its partials 2, 3 and 4
    // only imply it.
    const std::vector<TTimbre> timbres = {
        {"sine", {{1.0, 0.5}}},
        {"bright", {{1.0, 0.3}, {2.0, 0.2}, {3.0, 0.15}, {4.0, 0.1}}},
        {"missing fundamental", {{2.0, 0.3}, {3.0, 0.3}, {4.0, 0.2}}},
    };
    // The octave down from 110 Hz reaches 55 Hz. The octave up from 1046.5 Hz puts the fourth
    // partial at 8372 Hz, far below half the sample rate.
    const std::vector<double> bases = {110.0, 261.63, 440.0, 1046.5};
    const int32_t places = quick ? 3 : 10;  // where the change falls within a hop
    std::printf(
        "\nChanges of note at %.0f readings a second, 48 kHz 16-bit: %zu timbres x %zu base notes x %d places "
        "of the change within a hop.\nLatency: from the change to the end of the first reading of the new "
        "note; no tone: readings of no tone between the change and that one.\n\n",
        ReadingsPerSecond, timbres.size(), bases.size(), places);
    StepTable(timbres, bases, places, worst, &target);
    // The lowest notes, which the short span reads at twice its length:
    // shown, not held against the targets.
    const std::vector<TTimbre> bass = {{"bass", {{1.0, 0.2}, {2.0, 0.3}, {3.0, 0.2}, {4.0, 0.1}}}};
    // These are the notes before the change. The octave down from 32.70 Hz goes to 16.35 Hz.
    const std::vector<double> lowBases = {32.70, 41.20, 55.0, 65.41};
    std::printf(
        "\nThe same below 70 Hz (not held against the targets): a bass-like timbre (partials 0.2, 0.3, 0.2, "
        "0.1) from C1, E1, A1 and C2.\n\n");
    StepTable(bass, lowBases, places, worst, nullptr);
}

}  // namespace

// Each part seeds its own generators, so its figures do not depend on the others or on their
// order. target is called during the run and not kept, so it may capture the caller's locals by
// reference. worst affects only the changes of note.
void RunSlidingAccuracy(bool quick, bool worst, const std::function<void(bool, const std::string&)>& target) {
    RunPureTones(quick, target);
    RunNoiseAlone(quick, target);
    RunSteps(quick, worst, target);
}

}  // namespace accuracy
