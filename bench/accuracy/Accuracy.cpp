// Accuracy harness of the precise reading (meter/): synthetic recordings
// quantised to 8 bits as captured, analysed by the window's own steps and
// read by meter::TMeter buffer after buffer, as the program reads them.
// Run by `make bench`; prints a table per condition and checks the targets:
//   max error < 0.001 Hz on clean full-scale tones, < 0.01 Hz at -20 dB;
//   RMS error <= 2 x the Cramér-Rao bound at 20 and 10 dB SNR;
//   the true error within 3 uncertainties in >= 99 % of buffers of steady
//   tones, and the uncertainty <= 3 x the bound;
//   no pure tone read more than 50 cents off, every tone at 10 dB SNR read;
//   the fundamental on every harmonic case; no reading in >= 95 % of
//   buffers of white noise alone.
// A second table compares the single-buffer estimators of Estimators.h on
// the same buffers: the measurement behind TMeter's choice. Then the same
// targets on sliding readings (Sliding.h), and changes of note.
//
//   tonwick_accuracy [--quick] [--worst] [--buffers | --sliding]
//       --quick: a sparser grid; --worst: list the readings beyond 3
//       uncertainties; --buffers, --sliding: only the buffers' or only the
//       sliding readings' part
// Exit status 0 when every target is met, 1 otherwise.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench/accuracy/Sliding.h"
#include "meter/Estimators.h"
#include "meter/Meter.h"
#include "tests/support/ToneBuffers.h"

namespace {

// The recordings' helper and the capture's constants (RateHz, N, BinHz,
// FullScaleSteps).
using namespace tone_buffers;

// The harmonic cases take their range from here too: they divide HighHz by the number of partials,
// so the highest partial also stays at or below it.
constexpr double LowHz = 50.0, HighHz = 5000.0;
// Below this the negative-frequency image biases three-bin estimators.
constexpr double LowBandHz = 200.0;
// Half a semitone. Beyond it a reading has picked another note or partial, so it is counted as
// wrong and kept out of the error figures.
constexpr double WrongCents = 50.0;
// Fixed, so that runs with the same options repeat the same recordings. One generator is drawn
// from in sequence throughout main, so adding a condition or one more draw changes every recording
// after it.
constexpr uint64_t Seed = 20240611;
bool showWorst = false;  // --worst: list the readings beyond 3 uncertainties

// Signed: positive when hz is sharp. 441 Hz against 440 Hz gives about 3.93 cents. Both arguments
// must be above zero.
double Cents(double hz, double trueHz) { return 1200.0 * std::log2(hz / trueHz); }

// Error statistics of one condition and one way of reading.
struct TStats {
    // For figures filled through Add, read = wrong + counted. beyond3 counts only readings that
    // are not wrong, while combined includes the wrong ones.
    int64_t buffers = 0, read = 0, wrong = 0, beyond3 = 0, combined = 0;
    double maxErrorHz = 0.0, sumError2 = 0.0, maxCents = 0.0, sumCents2 = 0.0;
    // Each error is divided by the bound of its own reading before it is summed, so that readings
    // of one and of two buffers can share one average.
    double sumRatio2 = 0.0, maxSigmaRatio = 0.0, sumSigmaRatio = 0.0;
    int64_t counted = 0;  // readings in the error figures (read, right fundamental)

    // crb1Hz, crb2Hz: the bound for one buffer and for two; the reading is
    // held against the one for the buffers it used.
    void Add(const meter::TReading& r, double trueHz, double crb1Hz, double crb2Hz) {
        // Counted before the test for a tone, so that an unread buffer lowers the read share.
        ++buffers;
        // The meter may read the second buffer alone even when it follows the first, so the bound
        // follows r.buffers and not the call. Twice the samples make the bound about 2.8 times
        // smaller (2 to the power 1.5), and the wrong one would distort the ratios by that much.
        const double crbHz = r.buffers == 2 ? crb2Hz : crb1Hz;
        if (!r.tone) return;
        ++read;
        if (r.buffers == 2) ++combined;
        const double cents = Cents(r.hz, trueHz);
        if (std::fabs(cents) > WrongCents) {
            ++wrong;
            if (showWorst)
                std::printf("    wrong: %.6f Hz read %.6f (partial %d, %d buffers)\n", trueHz, r.hz, r.strongestPartial,
                            r.buffers);
            // Leaving here keeps one octave slip, an error of hundreds of hertz on a high tone,
            // from swamping maximum and RMS errors measured in thousandths.
            return;
        }
        AddError(r.hz - trueHz, trueHz, crbHz);
        // Tests whether the uncertainty the meter states is honest: the error is held against the
        // meter's own figure, not against the bound.
        if (std::fabs(r.hz - trueHz) > 3.0 * r.uncertaintyHz) {
            ++beyond3;
            if (showWorst)
                std::printf(
                    "    beyond 3 sigma: %.6f Hz (bin %.4f) read %.7f +- %.2e (%d buffers, partial %d): %.1f sigma\n",
                    trueHz, trueHz / BinHz, r.hz, r.uncertaintyHz, r.buffers, r.strongestPartial,
                    (r.hz - trueHz) / r.uncertaintyHz);
        }
        if (crbHz > 0.0) sumSigmaRatio += r.uncertaintyHz / crbHz;
        // The bound for the SNR the meter measured, over the samples it used.
        const double samples = static_cast<double>(r.buffers) * N;
        // From decibels to a power ratio. A sine of amplitude A in noise of RMS 1 has a ratio of
        // A^2 / 2, hence the amplitude sqrt(2 snr) on the next line: 20 dB gives 100 and an
        // amplitude of 14.14.
        const double snr = std::pow(10.0, r.snrDb / 10.0);
        // The noise is 1.0 because the amplitude is already relative to it. The last argument N
        // gives the result in bins of one buffer, which BinHz turns into hertz even when two
        // buffers were used.
        const double measuredCrbHz = meter::CramerRaoBins(std::sqrt(2.0 * snr), 1.0, samples, N) * BinHz;
        // The maximum and not the mean, so a single overcautious reading is enough to miss the
        // target of 3.
        maxSigmaRatio = std::max(maxSigmaRatio, r.uncertaintyHz / measuredCrbHz);
    }
    // Shared by Add and the comparison of estimators. The estimators call it directly, so in their
    // statistics buffers and read stay 0 and only the figures divided by counted mean anything.
    void AddError(double errorHz, double trueHz, double crbHz) {
        ++counted;
        const double cents = Cents(trueHz + errorHz, trueHz);
        maxErrorHz = std::max(maxErrorHz, std::fabs(errorHz));
        sumError2 += errorHz * errorHz;
        maxCents = std::max(maxCents, std::fabs(cents));
        sumCents2 += cents * cents;
        if (crbHz > 0.0) sumRatio2 += (errorHz / crbHz) * (errorHz / crbHz);
    }
    // This and the two below give 0 when nothing was counted, so that an empty row prints without
    // a division by zero.
    double RmsHz() const { return counted ? std::sqrt(sumError2 / counted) : 0.0; }
    double RmsCents() const { return counted ? std::sqrt(sumCents2 / counted) : 0.0; }
    double RmsOverCrb() const { return counted ? std::sqrt(sumRatio2 / counted) : 0.0; }
    // A percentage of all buffers, used for the read column. The wrong, beyond3 and combined
    // columns go through ShareOfRead instead, whose base is the buffers that gave a reading.
    double Share(int64_t part) const { return buffers ? 100.0 * part / buffers : 0.0; }
    double ShareOfRead(int64_t part) const { return read ? 100.0 * part / read : 0.0; }
};

// Amplitudes and noise are in quantisation steps of the 8-bit samples. The harmonic conditions
// leave both at 0, and their loop derives them from the partials.
struct TCondition {
    std::string name;
    std::vector<double> partials;  // relative amplitudes of partials 1, 2, ... (one: a pure tone)
    double amplitudeSteps;         // of the strongest partial
    double noiseSteps;
};

// The grid of tones: log-spaced whole bins, each at every fractional offset.
std::vector<double> ToneGrid(int32_t baseCount, double step, double lowHz, double highHz) {
    std::vector<double> offsets;
    // The margin stops a sum that rounding has left just short of 1.0 from adding the next whole
    // bin as one more offset. A step of 0.01 gives 100 offsets, a step of 0.05 gives 20.
    for (double o = 0.0; o < 1.0 - 1e-9; o += step) offsets.push_back(o);
    // Tones all but on a bin centre, closer to it than the regular steps come.
    for (double o : {0.001, 0.003, 0.997, 0.999}) offsets.push_back(o);
    // One bin is taken off the top so that the largest offset, 0.999, added to the highest whole
    // bin still stays below highHz.
    const double lo = std::ceil(lowHz / BinHz), hi = std::floor(highHz / BinHz) - 1.0;
    std::vector<double> tones;
    double last = -1.0;
    for (int32_t i = 0; i < baseCount; ++i) {
        // Geometric interpolation: i = 0 gives lo and i = baseCount - 1 gives hi. baseCount must
        // be at least 2, or the division is by zero.
        const double k = std::round(lo * std::pow(hi / lo, static_cast<double>(i) / (baseCount - 1)));
        // Where the log spacing is finer than a bin, rounding repeats a bin. k never decreases, so
        // comparing with the last one finds every repeat. The grid can thus hold fewer than
        // baseCount bins.
        if (k == last) continue;
        last = k;
        for (double o : offsets) tones.push_back((k + o) * BinHz);
    }
    return tones;
}

// The field widths must match those in PrintRow, or the columns drift apart.
void PrintHeader() {
    std::printf("%-38s %-4s %6s %6s %9s %9s %8s %8s %7s %6s %6s %6s %6s %6s\n", "condition", "bufs", "count", "read%",
                "max Hz", "RMS Hz", "max ct", "RMS ct", "RMS/CRB", "s/CRB", "s/CRBm", ">3s %", "wrong%", "2buf%");
}

// The mean of s/CRB divides by counted, not by read, because wrong readings add nothing to its
// sum. The counts are cast because int64_t is not long long on every platform, and %lld needs
// exactly that.
void PrintRow(const std::string& name, const char* mode, const TStats& s) {
    std::printf("%-38s %-4s %6lld %6.1f %9.2e %9.2e %8.5f %8.5f %7.2f %6.2f %6.2f %6.2f %6.2f %6.1f\n", name.c_str(),
                mode, static_cast<long long>(s.buffers), s.Share(s.read), s.maxErrorHz, s.RmsHz(), s.maxCents,
                s.RmsCents(), s.RmsOverCrb(), s.read ? s.sumSigmaRatio / std::max<int64_t>(s.counted, 1) : 0.0,
                s.maxSigmaRatio, s.ShareOfRead(s.beyond3), s.ShareOfRead(s.wrong), s.ShareOfRead(s.combined));
}

// The single-buffer estimators compared on the first buffer of each tone.
struct TEstimator {
    const char* name;
    // Gives the whole frequency in bins, not the offset from the peak bin handed in.
    std::function<double(const meter::TSpectrumView&, int32_t)> bins;  // NaN: no estimate
};

// The position in this list is the second index of estimatorAll and estimatorLow, so the list is
// built once and used for both measuring and printing.
std::vector<TEstimator> Estimators() {
    // Adapts the functions that return an offset from bin k to the common form, by adding k. The
    // pointer is captured by value because the inner lambda outlives this call.
    const auto threeBin = [](double (*offset)(const meter::TSpectrumView&, int32_t)) {
        return [offset](const meter::TSpectrumView& s, int32_t k) { return k + offset(s, k); };
    };
    const auto fit = [](int32_t halfWidth, bool image = true) {
        return [halfWidth, image](const meter::TSpectrumView& s, int32_t k) {
            meter::TFitOptions options;
            options.fitHalfWidth = halfWidth;
            options.modelImage = image;
            // Keeps the region for the noise at least as wide as the fit itself. A narrow fit
            // leaves the default as it is, a wide one raises it.
            options.noiseHalfWidth = std::max(halfWidth, options.noiseHalfWidth);
            const meter::TSineFit f = meter::FitSineAtPeak(s, k, options);
            return f.ok ? f.bins : std::nan("");
        };
    };
    return {{"Jacobsen-Candan (3 bins)", threeBin(meter::JacobsenCandanOffset)},
            {"Quinn 2nd (3 bins)", threeBin(meter::QuinnOffset)},
            {"Grandke on Hann bins (5 bins)", threeBin(meter::GrandkeHannOffset)},
            {"sine fit, image left out, +-8 bins", fit(8, false)},
            {"sine fit, image modelled, +-2 bins", fit(2)},
            {"sine fit, image modelled, +-4 bins", fit(4)},
            {"sine fit, image modelled, +-8 bins", fit(8)},
            {"sine fit, image modelled, +-16 bins", fit(16)}};
}

// Both ends are included and lo must not exceed hi. Of equal magnitudes the lowest bin wins.
int32_t Argmax(const meter::TAnalysedBuffer& b, int32_t lo, int32_t hi) {
    int32_t best = lo;
    for (int32_t k = lo + 1; k <= hi; ++k)
        if (b.magnitude[k] > b.magnitude[best]) best = k;
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // Each of --buffers and --sliding switches the other part off. Given together they leave
    // nothing to run, which the check after the loop turns into a usage error.
    bool quick = false, bufferPart = true, sliding = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--worst") == 0) {
            showWorst = true;
        } else if (std::strcmp(argv[i], "--buffers") == 0) {
            sliding = false;
        } else if (std::strcmp(argv[i], "--sliding") == 0) {
            bufferPart = false;
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--worst] [--buffers | --sliding]\n", argv[0]);
            // 2 tells a script that the call was wrong, as distinct from 1 for a missed target.
            return 2;
        }
    }
    if (!bufferPart && !sliding) {
        std::fprintf(stderr, "%s: --buffers and --sliding exclude each other\n", argv[0]);
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    // The full grid has at most 32 x 104 = 3328 tones per condition, the quick one at most 8 x 24
    // = 192.
    const int32_t baseCount = quick ? 8 : 32;
    const double offsetStep = quick ? 0.05 : 0.01;
    const std::vector<double> grid = ToneGrid(baseCount, offsetStep, LowHz, HighHz);

    // Sliding readings alone: this branch keeps its own verdicts and returns before any buffer is
    // read, so its exit status speaks for the sliding targets only.
    if (!bufferPart) {
        bool met = true;
        std::vector<std::string> verdicts;
        accuracy::RunSlidingAccuracy(quick, showWorst, [&](bool ok, const std::string& text) {
            met = met && ok;
            verdicts.push_back(std::string(ok ? "  met     " : "  MISSED  ") + text);
        });
        std::printf("\nTargets:\n");
        for (const std::string& v : verdicts) std::printf("%s\n", v.c_str());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("\n%s in %.1f s\n", met ? "All targets met" : "Some targets MISSED", seconds);
        return met ? 0 : 1;
    }
    std::printf(
        "Accuracy of the precise reading: 8-bit recordings at %.0f Hz, %d-sample buffers, "
        "read in pairs of contiguous buffers (1: the first alone, 2: the second with the first).\n",
        RateHz, N);
    std::printf(
        "Pure tones: %zu per condition, %d whole bins log-spaced from %.0f to %.0f Hz, each at offsets "
        "0 .. %.2f in steps of %.2f bin and at 0.001, 0.003, 0.997, 0.999; random phases.\n",
        grid.size(), baseCount, LowHz, HighHz, 1.0 - offsetStep, offsetStep);
    std::printf(
        "RMS/CRB and s/CRB (the mean uncertainty) against the Cramér-Rao bound of the buffers used (N or 2N "
        "samples) with noise = white + 1/12 step^2 of quantisation;\ns/CRBm: the largest uncertainty against the "
        "bound for the SNR the meter measured. >3s: share of readings off by more than 3 uncertainties.\n\n");

    std::mt19937_64 random(Seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    // One meter and one analysis serve every recording. The meter keeps state from one buffer to
    // the next, so each recording starts with Reset; otherwise its first buffer would meet what
    // the previous tone left.
    meter::TMeter meter;
    TAnalysis analysis(N);
    bool allMet = true;
    std::vector<std::string> verdicts;
    // Verdicts are collected rather than printed at once, so that they don't break up the tables.
    // One miss is enough to make allMet false for good. The sliding part is handed this same
    // function.
    const auto target = [&](bool met, const std::string& text) {
        allMet = allMet && met;
        verdicts.push_back(std::string(met ? "  met     " : "  MISSED  ") + text);
    };

    // Pure tones.
    const double toneSteps = 60.0;
    // Solves SNR = A^2 / (2 sigma^2) for sigma. With 60 steps, 20 dB gives 4.24 steps and 10 dB
    // gives 13.4. Even there the peak plus four sigma is about 114 steps, inside the 127 of 8
    // bits.
    const auto noiseFor = [&](double snrDb) { return toneSteps / std::sqrt(2.0 * std::pow(10.0, snrDb / 10.0)); };
    // The targets below pick conditions by their index here (0, 1, 3 and 4), so inserting or
    // moving an entry means changing those tests too. The SNR of the clean ones comes from
    // rounding: a peak of 127 steps against noise of 1/12 step^2 is about 50 dB, and a tenth of it
    // about 30 dB.
    const std::vector<TCondition> pure = {
        {"full scale, clean (~50 dB SNR)", {1.0}, FullScaleSteps, 0.0},
        {"-20 dBFS, clean (~30 dB SNR)", {1.0}, FullScaleSteps / 10.0, 0.0},
        {"SNR 40 dB, white noise", {1.0}, toneSteps, noiseFor(40.0)},
        {"SNR 20 dB, white noise", {1.0}, toneSteps, noiseFor(20.0)},
        {"SNR 10 dB, white noise", {1.0}, toneSteps, noiseFor(10.0)},
    };
    const std::vector<TEstimator> estimators = Estimators();
    // Filled during the tone loop, so that the estimators see the very buffers the meter reads,
    // and printed only after the other tables.
    std::vector<std::vector<TStats>> estimatorAll(pure.size(), std::vector<TStats>(estimators.size()));
    std::vector<std::vector<TStats>> estimatorLow(pure.size(), std::vector<TStats>(estimators.size()));

    PrintHeader();
    for (std::size_t c = 0; c < pure.size(); ++c) {
        const TCondition& condition = pure[c];
        TStats one, two;
        for (double hz : grid) {
            TRecording recording({{hz, condition.amplitudeSteps, phase(random)}}, condition.noiseSteps, random());
            const double crb1 = CramerRaoHz(condition.amplitudeSteps, condition.noiseSteps, N, RateHz);
            const double crb2 = CramerRaoHz(condition.amplitudeSteps, condition.noiseSteps, 2 * N, RateHz);
            meter.Reset();
            // Kept in a variable because the meter and then every estimator use it. false marks
            // the start of a recording, with no buffer before it to join.
            const meter::TAnalysedBuffer first = analysis.Analyse(recording.Next(), false, RateHz);
            // Only one buffer exists so far, so the bound for one stands in both places.
            one.Add(meter.Read(first), hz, crb1, crb1);

            const meter::TSpectrumView view{first.re, first.im, N};
            // The margins keep the peak away from both ends of the spectrum, so that an estimator
            // finds bins on either side of it.
            const int32_t k = Argmax(first, 3, N / 2 - 4);
            for (std::size_t e = 0; e < estimators.size(); ++e) {
                const double bins = estimators[e].bins(view, k);
                // A failed fit drops out of that estimator's figures instead of counting as an
                // error.
                if (!std::isfinite(bins)) continue;
                // Unlike the meter's readings, these have no limit in cents: a gross miss goes
                // into the maximum and the RMS.
                estimatorAll[c][e].AddError(bins * BinHz - hz, hz, crb1);
                if (hz < LowBandHz) estimatorLow[c][e].AddError(bins * BinHz - hz, hz, crb1);
            }

            // The next stretch of the same recording, marked as contiguous, so the meter may join
            // it with the first. If it does not, Add falls back on crb1.
            two.Add(meter.Read(analysis.Analyse(recording.Next(), true, RateHz)), hz, crb1, crb2);
        }
        PrintRow(condition.name, "1", one);
        PrintRow(condition.name, "2", two);

        for (const TStats* s : {&one, &two}) {
            const char* which = s == &one ? " (1 buffer)" : " (2 buffers)";
            target(s->wrong == 0, condition.name + which + ": no reading off by more than 50 cents");
            // ShareOfRead is a percentage: at most 1.0 beyond means at least 99 % within.
            target(s->ShareOfRead(s->beyond3) <= 1.0, condition.name + which + ": >= 99 % within 3 uncertainties");
            target(s->maxSigmaRatio <= 3.0, condition.name + which + ": uncertainty <= 3 x CRB of the measured SNR");
            if (c == 0) target(s->maxErrorHz < 0.001, condition.name + which + ": max error < 0.001 Hz");
            if (c == 1) target(s->maxErrorHz < 0.01, condition.name + which + ": max error < 0.01 Hz");
            if (c == 3 || c == 4) target(s->RmsOverCrb() <= 2.0, condition.name + which + ": RMS <= 2 x CRB");
            if (c == 4) target(s->read == s->buffers, condition.name + which + ": every buffer read");
        }
    }

    // Harmonic series whose partials outweigh the fundamental (and one whose
    // fundamental is the strongest), at 40 dB SNR for the strongest partial.
    const std::vector<TCondition> harmonic = {
        {"harmonic: 2nd partial +6 dB", {0.5, 1.0}, 0, 0},
        {"harmonic: 2nd strongest of 4", {0.3, 1.0, 0.6, 0.4}, 0, 0},
        {"harmonic: 3rd strongest of 5", {0.2, 0.4, 1.0, 0.3, 0.2}, 0, 0},
        {"harmonic: 5th strongest, 1st -20 dB", {0.1, 0.3, 0.5, 0.7, 1.0}, 0, 0},
        {"harmonic: odd partials, 3rd strongest", {0.3, 0.0, 1.0, 0.0, 0.5}, 0, 0},
        {"harmonic: 1st strongest of 5", {1.0, 0.5, 0.35, 0.25, 0.2}, 0, 0},
    };
    const int32_t harmonicTones = quick ? 60 : 400;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const TCondition& condition : harmonic) {
        double sum = 0.0;
        // The strongest partial of each list is 1.0, so scale is also its amplitude in steps. For
        // {0.5, 1.0} the sum is 1.5 and the scale 73.3, with the fundamental at 36.7 steps.
        for (double a : condition.partials) sum += a;
        const double scale = 110.0 / sum;  // the partials' peaks add up to 110 steps: no clipping
        // 40 dB is a power ratio of 1e4. For a scale of 73.3 steps the noise is 0.52 steps.
        const double noise = scale / std::sqrt(2.0 * 1e4);
        // Keeps the highest partial within HighHz: with five partials the fundamentals end at 1000
        // Hz.
        const double top = HighHz / condition.partials.size();
        TStats one, two;
        for (int32_t i = 0; i < harmonicTones; ++i) {
            // One random frequency in each of harmonicTones equal slices on a log scale, so the
            // range is covered evenly without a fixed grid.
            const double f0 = LowHz * std::pow(top / LowHz, (i + unit(random)) / harmonicTones);
            std::vector<TPartial> partials;
            // Partials of amplitude 0 are left out of the recording but keep their place in the
            // list, so h + 1 remains the right multiple.
            for (std::size_t h = 0; h < condition.partials.size(); ++h)
                if (condition.partials[h] > 0.0)
                    partials.push_back({f0 * (h + 1), condition.partials[h] * scale, phase(random)});
            TRecording recording(partials, noise, random());
            // The bound is that of the fundamental alone. A reading that draws on a stronger,
            // higher partial can do better than that, so ratios below 1 are possible in these
            // rows.
            const double a1 = condition.partials[0] * scale;
            meter.Reset();
            const double crb1 = CramerRaoHz(a1, noise, N, RateHz);
            const double crb2 = CramerRaoHz(a1, noise, 2 * N, RateHz);
            one.Add(meter.Read(analysis.Analyse(recording.Next(), false, RateHz)), f0, crb1, crb1);
            two.Add(meter.Read(analysis.Analyse(recording.Next(), true, RateHz)), f0, crb1, crb2);
        }
        PrintRow(condition.name, "1", one);
        PrintRow(condition.name, "2", two);
        // Strict: a single buffer unread or off by more than 50 cents misses it. The error figures
        // of these rows are printed but not judged.
        target(one.wrong == 0 && two.wrong == 0 && one.read == one.buffers && two.read == two.buffers,
               condition.name + ": the fundamental in every buffer");
    }

    // Noise alone.
    const int32_t noiseRecordings = quick ? 100 : 1000;
    std::printf("\n%-38s %8s %10s\n", "noise alone (white, 8-bit)", "buffers", "no tone %");
    for (double sigma : {20.0, 2.0}) {
        int64_t buffers = 0, quiet = 0;
        for (int32_t i = 0; i < noiseRecordings; ++i) {
            // No partials, so the recording holds nothing but noise.
            TRecording recording({}, sigma, random());
            meter.Reset();
            // Two buffers per recording, the second contiguous, so that false tones from a joined
            // pair are tested as well.
            for (bool contiguous : {false, true}) {
                ++buffers;
                if (!meter.Read(analysis.Analyse(recording.Next(), contiguous, RateHz)).tone) ++quiet;
            }
        }
        const std::string name = "sigma " + std::to_string(static_cast<int>(sigma)) + " steps";
        std::printf("%-38s %8lld %10.2f\n", name.c_str(), static_cast<long long>(buffers), 100.0 * quiet / buffers);
        // With 1000 recordings there are 2000 buffers, of which at least 1900 must give no tone;
        // each sigma is judged by itself.
        target(quiet >= 0.95 * buffers, "noise alone, " + name + ": >= 95 % no tone");
    }

    // The single-buffer estimators on the same first buffers.
    std::printf(
        "\nSingle-buffer estimators at the largest bin, first buffer of each tone "
        "(max error in Hz; RMS/CRB over all tones and below %.0f Hz):\n",
        LowBandHz);
    std::printf("%-38s", "estimator");
    // Cut and padded to 26 characters, the width of the three figures printed under each name.
    for (const TCondition& condition : pure) std::printf(" | %-26.26s", condition.name.c_str());
    std::printf("\n");
    // One row per estimator and one column per condition, the reverse of the order in which the
    // figures are stored.
    for (std::size_t e = 0; e < estimators.size(); ++e) {
        std::printf("%-38s", estimators[e].name);
        for (std::size_t c = 0; c < pure.size(); ++c)
            std::printf(" | %8.1e %7.2f %8.2f ", estimatorAll[c][e].maxErrorHz, estimatorAll[c][e].RmsOverCrb(),
                        estimatorLow[c][e].RmsOverCrb());
        std::printf("\n");
    }

    // Passing target on puts the sliding verdicts into the same list and the same exit status.
    if (sliding) accuracy::RunSlidingAccuracy(quick, showWorst, target);

    std::printf("\nTargets:\n");
    for (const std::string& v : verdicts) std::printf("%s\n", v.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("\n%s in %.1f s\n", allMet ? "All targets met" : "Some targets MISSED", seconds);
    return allMet ? 0 : 1;
}
