// The conditions of tonwick_instruments --conditions and --steps. See
// Conditions.h.
#include "bench/instruments/Conditions.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

#include <unistd.h>

#include "meter/SlidingReader.h"

namespace instruments {

namespace {

// The second instrument: strings beside every family but the bowed
// strings, which a piano accompanies.
const TInstrument StringEnsemble = {48, "string ensemble", "strings", 28, 96};
const TInstrument Piano = {0, "acoustic grand piano", "keyboard", 21, 108};
// Measured as mean power over the same span as the SNR. For two sounds of equal power the
// companion's gain is 10^(-15/20), about 0.178.
constexpr double CompanionBelowDb = 15.0;

// The span the level and the SNR are measured over: buffers 2 to 5.
double MeanPower(const std::vector<double>& x, double rateHz) {
    // Buffers are numbered from 1, so the span runs from the start of FirstBuffer to the end of
    // LastBuffer. A sound that ends before the span leaves the loop empty and yields 0.
    const auto from = static_cast<std::size_t>((FirstBuffer - 1) * BufferSeconds * rateHz);
    const auto to = std::min(static_cast<std::size_t>(LastBuffer * BufferSeconds * rateHz), x.size());
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += x[i] * x[i];
    return to > from ? sum / static_cast<double>(to - from) : 0.0;
}

// Pink noise (Kellet's filter of white noise, within 0.05 dB of 1/f above
// 10 Hz at 44.1 kHz) or brown (a leaky sum of it, 1/f^2 above about 35 Hz).
std::vector<double> Noise(std::size_t n, bool brown, unsigned seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> x(n);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = white(random);
        // The leak forgets over about 200 samples and settles the sum near an RMS of 10. That
        // level does not matter here, because WithNoise scales the noise by its measured power.
        if (brown) {
            sum = 0.995 * sum + w;
            x[i] = sum;
            continue;
        }
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        // b6 still holds the part kept from the previous white sample; updating it before this sum
        // would remove the filter's one-sample delay.
        x[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
    }
    return x;
}

// x + gain * y (y cut or padded to x's length), scaled down where it
// would clip a 16-bit file.
std::string MixInto(const TItem& item, const TSound& sound, const std::vector<double>& y, double gain) {
    std::vector<double> x = sound.x;
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) x[i] += gain * y[i];
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    // The whole mix is scaled, not just its peaks, so the ratio between the two sounds stays as
    // set. A peak of 1.32 gives the factor 0.75 and a new peak of 0.99.
    if (peak > 0.99)
        for (double& v : x) v *= 0.99 / peak;
    return WriteSound(item.path, sound.rateHz, x) ? "" : "cannot write " + item.path;
}

// Seeding from the output path ties the noise to the file rather than to the order in which files
// are made.
std::string WithNoise(const TItem& item, const TSound& sound, bool brown, double snrDb) {
    const std::vector<double> noise = Noise(sound.x.size(), brown, std::hash<std::string>{}(item.path));
    // Solves sound power / (gain^2 * noise power) = 10^(snrDb/10) for the gain. At 20 dB, a sound
    // power of 0.01 and a noise power of 1 give 0.01. The floor keeps the division finite for
    // silent noise.
    const double gain = std::sqrt(MeanPower(sound.x, sound.rateHz) / std::max(MeanPower(noise, sound.rateHz), 1e-30) /
                                  std::pow(10.0, snrDb / 10.0));
    return MixInto(item, sound, noise, gain);
}

// Needs item.instrument set and the output folder in place, which MakeConditioned creates. The
// companion is rendered beside the conditioned file under its program and note: a note 60 with a
// fifth above it takes companion-048-067.wav when the strings accompany. Other notes in that
// folder needing the same companion reuse the file.
std::string WithCompanion(const TItem& item, const TSound& sound, int semitones) {
    TItem companion = item;
    companion.instrument = item.instrument->family == std::string("bowed strings") ? &Piano : &StringEnsemble;
    companion.midi = item.midi + semitones;
    companion.path = (fs::path(item.path).parent_path() /
                      Format("companion-%03d-%03d.wav", companion.instrument->program, companion.midi))
                         .string();
    if (!fs::exists(companion.path)) {
        std::string error = RenderNote(companion);
        if (!error.empty()) return error;
    }
    TSound other;
    // MixInto adds sample to sample without resampling, so the two rates have to agree.
    if (!ReadSound(companion.path, other) || other.rateHz != sound.rateHz) return "cannot read " + companion.path;
    const double gain = std::sqrt(MeanPower(sound.x, sound.rateHz) / std::max(MeanPower(other.x, other.rateHz), 1e-30) *
                                  std::pow(10.0, -CompanionBelowDb / 10.0));
    return MixInto(item, sound, other.x, gain);
}

// The factor is 1 where the decay begins, so the level falls without a jump. Dividing by 20 makes
// the rate one of amplitude in dB.
std::string WithRelease(const TItem& item, const TSound& sound) {
    std::vector<double> x = sound.x;
    const double fromS = (FirstBuffer - 1) * BufferSeconds;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / sound.rateHz;
        if (t > fromS) x[i] *= std::pow(10.0, -ReleaseDbPerSecond * (t - fromS) / 20.0);
    }
    return WriteSound(item.path, sound.rateHz, x) ? "" : "cannot write " + item.path;
}

bool StruckOrPlucked(const TItem& item) {
    const std::string family = item.instrument != nullptr ? item.instrument->family : "";
    return family == "keyboard" || family == "guitar" || family == "bass";
}

// sox from the clean file into the conditioned one, through `via` (a
// file of another format) where given.
std::string Sox(const TItem& item, const std::vector<std::string>& effects, const std::string& via = "",
                const std::vector<std::string>& viaOptions = {}) {
    // sox writes under another name, and only a successful run is renamed to item.path.
    // MakeConditioned takes an existing file as done, so a failed run must not leave one there.
    const std::string making = MakingName(item.path, ".wav");
    std::vector<std::string> argv = {"sox", "-G", item.cleanPath};
    std::string between;
    // The first run encodes the clean file and the second decodes the result, so the losses of the
    // other format stay in the final WAV. The options stand before the output name because sox
    // applies them to the file that follows.
    if (!via.empty()) {
        between = MakingName(item.path, via.c_str());
        argv.insert(argv.end(), viaOptions.begin(), viaOptions.end());
        argv.push_back(between);
        if (Run(argv) != 0) {
            std::remove(between.c_str());
            return "sox failed on " + item.path;
        }
        argv = {"sox", "-G", between};
    }
    argv.insert(argv.end(), {"-b", "16", "-c", "1", making});
    argv.insert(argv.end(), effects.begin(), effects.end());
    // The trim comes after the effects, so it limits the length of what they produce.
    argv.insert(argv.end(), {"trim", "0", Format("%.1f", FileSeconds)});
    const int status = Run(argv);
    if (!between.empty()) std::remove(between.c_str());
    if (status != 0) {
        std::remove(making.c_str());
        return "sox failed on " + item.path;
    }
    return std::rename(making.c_str(), item.path.c_str()) == 0 ? "" : "cannot write " + item.path;
}

}  // namespace

// everyNth must be at least 1. Notes are counted separately for each bank and group, and the first
// of each is kept: with 3, a group of seven gives its first, fourth and seventh. The result is
// ordered by condition, then by note.
std::vector<TItem> ConditionedNotes(const std::vector<TItem>& corpus, const fs::path& dir, int everyNth) {
    std::vector<TItem> notes;
    std::map<std::string, int> seen;
    for (const TItem& item : corpus) {
        if (item.kind != TKind::Note) continue;
        if (seen[item.bank->name + std::string("/") + item.group]++ % everyNth != 0) continue;
        notes.push_back(item);
    }
    std::vector<TItem> items;
    for (const TCondition& c : Conditions) {
        for (const TItem& note : notes) {
            if (IsRelease(c.name) && !StruckOrPlucked(note)) continue;
            TItem item = note;
            item.condition = c.name;
            item.cleanPath = note.path;
            item.name = note.name + " [" + c.name + "]";
            // A clean item keeps the note's own path, which MakeConditioned recognises as nothing
            // to make.
            if (std::string(c.folder) != "clean")
                item.path = (dir / "conditions" / c.folder / note.bank->name / fs::path(note.path).filename()).string();
            items.push_back(item);
        }
    }
    return items;
}

// A file already present is kept as it is, so a changed condition takes effect only once its old
// file is deleted.
std::string MakeConditioned(const TItem& item) {
    if (item.path == item.cleanPath || fs::exists(item.path)) return "";
    // A folder that could not be made shows up later as a failure to write the file.
    std::error_code ignored;
    fs::create_directories(fs::path(item.path).parent_path(), ignored);
    TSound sound;
    if (!ReadSound(item.cleanPath, sound)) return "cannot read " + item.cleanPath;
    // These texts must match the names in Conditions exactly; one that matches none ends in the
    // error at the bottom.
    const std::string& c = item.condition;
    if (c == "room reverb") return Sox(item, {"reverb", "60", "50", "80", "100", "10"});
    if (c == "pink noise 20 dB") return WithNoise(item, sound, false, 20.0);
    if (c == "pink noise 10 dB") return WithNoise(item, sound, false, 10.0);
    if (c == "brown noise 20 dB") return WithNoise(item, sound, true, 20.0);
    if (c == "brown noise 10 dB") return WithNoise(item, sound, true, 10.0);
    if (c == "phone band") return Sox(item, {"sinc", "300-3400"});
    // The lower rate and sox's lowest Vorbis quality apply to the file in between.
    if (c == "ogg 32 kb/s") return Sox(item, {}, ".ogg", {"-r", "22050", "-C", "-1"});
    if (c == "2nd, fifth above") return WithCompanion(item, sound, 7);
    if (c == "2nd, fifth below") return WithCompanion(item, sound, -7);
    if (c == "2nd, octave above") return WithCompanion(item, sound, 12);
    if (c == "2nd, octave below") return WithCompanion(item, sound, -12);
    if (IsRelease(c)) return WithRelease(item, sound);
    return "unknown condition " + c;
}

namespace {

// The stepped tone of MeasureStep, and the time of its step.
std::vector<float> StepTone(double f0Hz, double cents, double readingsPerSecond, unsigned seed, double& stepAt) {
    const auto n = static_cast<std::size_t>(FileSeconds * FileRateHz);
    const double stepped = f0Hz * std::pow(2.0, cents / 1200.0);
    // The step falls anywhere within a hop.
    stepAt = StepAtSeconds + static_cast<double>(seed % 8) / 8.0 / readingsPerSecond;
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    // 70 dB below full scale is a deviation of about 0.000316, some ten steps of a 16-bit sample.
    std::normal_distribution<double> noise(0.0, std::pow(10.0, -70.0 / 20.0));
    constexpr int Partials = 6;
    double phases[Partials];
    for (double& p : phases) p = phase(random);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / FileRateHz;
        const double f = t < stepAt ? f0Hz : stepped;
        double v = 0.0;
        for (int h = 1; h <= Partials; ++h) {
            // Tested at the stepped pitch throughout, so that no partial appears or vanishes at
            // the step. All six together reach at most 0.6125, which leaves room below clipping.
            if (h * stepped < PartialCeilingHz) v += 0.25 / h * std::sin(phases[h - 1]);
            // The phase is accumulated rather than computed from t, so the step changes the
            // frequency without a jump in the waveform.
            phases[h - 1] += 2.0 * std::numbers::pi * h * f / FileRateHz;
        }
        const double gain = std::min(1.0, t / 0.02);
        x[i] = static_cast<float>(std::round((v * gain + noise(random)) * 32768.0) / 32768.0);
    }
    return x;
}

// Times are in seconds from the start of the sound; a frequency that is not finite marks a reading
// without a tone.
struct TRead {
    double t, hz, uncertaintyHz;
};

// The time to the full value, the readings beyond the two pitches and
// those without a tone, of `readings` (in order).
TStepResult JudgeStep(const std::vector<TRead>& readings, double f0Hz, double stepped, double stepAt) {
    TStepResult result;
    // In cents: three times the reading's own uncertainty, but at least 0.1. An uncertainty of
    // 0.02 Hz at 440 Hz allows about 0.24 cent.
    const auto tolerance = [](const TRead& r, double hz) {
        return std::max(0.1, 3.0 * std::fabs(Cents(hz + r.uncertaintyHz, hz)));
    };
    const double lo = std::min(f0Hz, stepped), hi = std::max(f0Hz, stepped);
    bool settled = false;
    for (const TRead& r : readings) {
        if (r.t < 1.0 || r.t > HoldSeconds) continue;
        if (!std::isfinite(r.hz)) {
            ++result.noTone;
            if (r.t >= stepAt) settled = false;
            continue;
        }
        // Readings between the two pitches are not counted, since a span across the step can give
        // them. The check also covers readings before the step.
        if (Cents(r.hz, lo) < -tolerance(r, lo) || Cents(r.hz, hi) > tolerance(r, hi)) ++result.beyond;
        if (r.t < stepAt) continue;
        // Leaving the tolerance discards the time found so far, so the result is the start of the
        // last unbroken run. Readings 0.1, 0.2, 0.3 and 0.4 s after the step that are in, out, in
        // and in give 0.3 s.
        if (std::fabs(Cents(r.hz, stepped)) > tolerance(r, stepped)) {
            settled = false;
        } else if (!settled) {
            settled = true;
            result.seconds = r.t - stepAt;
        }
    }
    // -1 means that the last judged reading had not settled, or that there was none after the
    // step.
    if (!settled) result.seconds = -1.0;
    return result;
}

}  // namespace

// The seed also places the step within a hop: at 10 readings a second, seeds 0 to 7 delay it by 0
// to 87.5 ms in steps of 12.5 ms.
TStepResult MeasureStep(double f0Hz, double cents, double readingsPerSecond, unsigned seed) {
    double stepAt = 0.0;
    const std::vector<float> x = StepTone(f0Hz, cents, readingsPerSecond, seed, stepAt);
    const double stepped = f0Hz * std::pow(2.0, cents / 1200.0);
    std::vector<TRead> readings;
    meter::TSlidingReader reader(FileRateHz, readingsPerSecond);
    reader.Append(x.data(), static_cast<int64_t>(x.size()), [&](const meter::TSlidingReading& r) {
        // A reading is timed by the last sample it covers, so the delay is counted in sound, not
        // in computing time.
        readings.push_back({static_cast<double>(r.endSample) / r.sampleRateHz, r.reading.tone ? r.reading.hz : Nan,
                            r.reading.uncertaintyHz});
    });
    return JudgeStep(readings, f0Hz, stepped, stepAt);
}

// The same arguments give the same signal as in MeasureStep. Here readingsPerSecond only places
// the step; aubiopitch runs at its own default hop.
TStepResult MeasureStepAubio(double f0Hz, double cents, double readingsPerSecond, unsigned seed) {
    double stepAt = 0.0;
    const std::vector<float> x = StepTone(f0Hz, cents, readingsPerSecond, seed, stepAt);
    const double stepped = f0Hz * std::pow(2.0, cents / 1200.0);
    // The name tells processes and seeds apart, but not pitches, so calls with one seed in one
    // process must not overlap.
    const std::string path =
        (fs::temp_directory_path() / Format("tonwick-step-%d-%u.wav", static_cast<int>(getpid()), seed)).string();
    TStepResult result;
    // Returned when the file cannot be written or the command fails, to tell that from a judged
    // result.
    result.noTone = -1;
    if (!WriteSound(path, FileRateHz, std::vector<double>(x.begin(), x.end()))) return result;
    std::string out;
    const int status = Run({"aubiopitch", "-p", "yin", "-i", path}, &out);
    std::remove(path.c_str());
    if (status != 0) return result;
    std::vector<TRead> readings;
    std::stringstream lines(out);
    // A pitch of 0 counts as no tone. With no uncertainty given, the tolerance is a flat 0.1 cent.
    for (double t, hz; lines >> t >> hz;) readings.push_back({t, hz > 0.0 ? hz : Nan, 0.0});
    return JudgeStep(readings, f0Hz, stepped, stepAt);
}

}  // namespace instruments
