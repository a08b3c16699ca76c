// tonwick_strums: strum and tones mode (meter/Polyphony.h) on material made
// at run time in a scratch folder and removed afterwards.
//
// - Strums of the guitar, bass4, ukulele and violin presets from two
//   sampled banks (fluidsynth), every string on its own MIDI channel, bent
//   by its own pitch bend between -30 and +30 cents, struck in order within
//   up to 80 ms; clean and in white noise at -45 dBFS. Each string's truth
//   is strum mode's reading of that string rendered alone, at the same
//   moment: 1.5 s after the strum.
// - Unisons of two and three piano strings 0.5 to 5 cents apart (rendered),
//   reed pairs 3 to 30 cents apart at 110 to 1760 Hz (generated reeds with
//   known frequencies, and the banks' accordion and harmonica), two pure
//   tones 0.3 to 30 Hz apart: tones mode 2 s after the onset, against the
//   generated frequencies or each voice rendered alone.
// - False tones: single notes of the banks in both modes, white noise and
//   silence, every reading from 0.5 s on.
// The TimGM6mb bank and the generated sets' other seeds are held out and
// reported apart. Beside strum mode: the single-note sliding reading and
// aubio's yin on the same strum, as the cents to the nearest string's
// truth (neither reads more than one pitch).
//
// Usage: tonwick_strums [--jobs N] [--count N] [--detail] [--keep DIR] [--only TEXT]
// --only TEXT runs the items whose name holds TEXT: a strum's
// ("guitar-24-FluidR3_GM-3"), a rendered pair's ("piano unisons of
// two-TimGM6mb-1"), a single note's ("single-71-45"), or "reed pairs,
// generated", "pairs at 440 Hz", "pure tones", "silence and noise".
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/instruments/Corpus.h"
#include "meter/Polyphony.h"
#include "meter/SlidingReader.h"
#include "tests/support/SoundFiles.h"

namespace {

namespace fs = std::filesystem;
using instruments::Banks;
using instruments::Format;
using instruments::PutVariable;
using instruments::TBank;

// The command line in Render passes fluidsynth the same 44100 as text, so a change here has to be
// made there too.
constexpr double Rate = 44100.0;
// Seconds of silence before the first onset. The read times below count from this moment, so
// strums are read at 0.3 + 1.5 = 1.8 s of the file and tones at 0.3 + 2.0 = 2.3 s.
constexpr double StrumAtSeconds = 0.3;
constexpr double StrumReadAfterSeconds = 1.5;
constexpr double TonesReadAfterSeconds = 2.0;
// Has to reach past the latest read time; the notes are released 0.3 s before this end.
constexpr double LengthSeconds = 4.0;

// Positive when hz lies above truth; 441 against 440 gives about +3.93. Both must be above zero.
double Cents(double hz, double truth) { return 1200.0 * std::log2(hz / truth); }

// ---------------------------------------------------------------- rendering

struct TVoice {
    // Program and pitch bend act on a whole MIDI channel, so two voices sharing one would also
    // share their bend.
    int channel;
    int program;
    int note;
    int velocity;
    // Counted from the start of the file, not from the strum.
    double startSeconds;
    double bendCents;
};

// A standard MIDI file (960 ticks a second) of the voices, each on its own
// channel with its program and pitch bend (GM's range: 2 semitones).
std::string VoicesMidi(const std::vector<TVoice>& voices, double holdSeconds) {
    struct TEvent {
        // Absolute time; the deltas a MIDI track needs are taken only after sorting.
        unsigned tick;
        std::string bytes;
    };
    std::vector<TEvent> events;
    for (const TVoice& v : voices) {
        // Goes into the low four bits of each status byte, so it must lie in 0 .. 15.
        const auto ch = static_cast<char>(v.channel);
        // A 14-bit value centred on 8192, where 200 cents is the full swing, so one step is about
        // 0.024 cents. +30 cents gives 8192 + 1229 = 9421. The clamp matters at the top end, where
        // +200 cents would give 16384, one more than 14 bits hold.
        const int bend = std::clamp(8192 + static_cast<int>(std::lround(v.bendCents / 200.0 * 8192.0)), 0, 16383);
        events.push_back({0, std::string(1, char(0xC0 | ch)) + char(v.program)});
        // The low seven bits go first, then the high seven: 9421 is sent as 77 and 73 (73 * 128 +
        // 77).
        events.push_back({0, std::string(1, char(0xE0 | ch)) + char(bend & 0x7F) + char(bend >> 7)});
        const auto on = static_cast<unsigned>(std::lround(v.startSeconds * 960.0));
        // One tick late on purpose of order: even a voice starting at 0 s sounds after its program
        // and bend at tick 0. A start at 0.3 s lands on tick 289.
        events.push_back({on + 1, std::string(1, char(0x90 | ch)) + char(v.note) + char(v.velocity)});
        // The release is at holdSeconds from the start of the file for each voice, however late it
        // was struck.
        events.push_back(
            {static_cast<unsigned>(holdSeconds * 960.0), std::string(1, char(0x80 | ch)) + char(v.note) + char(0)});
    }
    // Stable, so events on the same tick keep the order they were pushed in, program before bend.
    // Without the sort the unsigned deltas below would wrap round.
    std::stable_sort(events.begin(), events.end(), [](const TEvent& a, const TEvent& b) { return a.tick < b.tick; });
    // The length is given because the bytes begin with a zero, at which a plain C string would
    // end.
    std::string track = std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7);
    unsigned last = 0;
    for (const TEvent& e : events) {
        PutVariable(track, e.tick - last);
        track += e.bytes;
        last = e.tick;
    }
    // The end of the track is placed at LengthSeconds, so the track runs on after the last
    // release. As the delta is unsigned, holdSeconds must not exceed LengthSeconds.
    PutVariable(track, static_cast<unsigned>(LengthSeconds * 960.0) - last);
    track += std::string("\xFF\x2F\x00", 3);
    return instruments::MidiFileOfTrack(track);
}

// The voices rendered by fluidsynth at Rate, mixed to mono, LengthSeconds
// long; false when it failed.
bool Render(const std::vector<TVoice>& voices, const TBank& bank, const fs::path& dir, const std::string& name,
            std::vector<double>& x) {
    // Jobs on several threads share `dir`, so `name` must be unique among the renders running at
    // one time.
    const std::string midi = (dir / (name + ".mid")).string();
    const std::string wav = (dir / (name + ".wav")).string();
    {
        // The block closes the stream, so the MIDI file is written out before fluidsynth opens it.
        std::ofstream out(midi, std::ios::binary);
        out << VoicesMidi(voices, LengthSeconds - 0.3);
        if (!out) return false;
    }
    // Reverb and chorus are switched off (-R 0, -C 0), since their delayed and modulated copies
    // would disturb pitches that lie a few cents apart. The fixed gain keeps a voice at the same
    // level alone and in the mix.
    const int status = instruments::Run(
        {"fluidsynth", "-ni", "-R", "0", "-C", "0", "-r", "44100", "-g", "0.3", "-F", wav, bank.path, midi});
    instruments::TSound sound;
    const bool ok = status == 0 && instruments::ReadSound(wav, sound);
    // Both files go before the result is looked at, so a failed render leaves none behind either.
    fs::remove(midi);
    fs::remove(wav);
    if (!ok) return false;
    x = sound.x;
    // Cuts or pads with silence to exactly 176400 samples, so each render has the same number of
    // blocks to read.
    x.resize(static_cast<size_t>(LengthSeconds * Rate), 0.0);
    return true;
}

// White Gaussian noise whose RMS is `dbfs` relative to an amplitude of 1: -45 gives a deviation of
// about 0.0056. The same seed gives the same noise, which keeps runs repeatable.
void AddNoise(std::vector<double>& x, double dbfs, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, std::pow(10.0, dbfs / 20.0));
    for (double& v : x) v += noise(random);
}

// ------------------------------------------------------------------ reading

// The readings of `mode` at 10 a second over x; calls `onReading(t, reading)`.
template <typename F>
void ReadAll(const std::vector<double>& x, meter::TPolyphonySettings mode, const meter::TMeterSettings& settings,
             F onReading) {
    // A new instance for each call, so nothing heard in an earlier sound carries over into this
    // one.
    meter::TPolyphony poly(Rate, mode, settings);
    const auto hop = static_cast<size_t>(Rate / 10.0);
    std::vector<float> block(hop);
    // Only whole blocks of 4410 samples are fed; a shorter rest is left out. A sound of
    // LengthSeconds gives 40 readings.
    for (size_t from = 0; from + hop <= x.size(); from += hop) {
        for (size_t i = 0; i < hop; ++i) block[i] = static_cast<float>(x[from + i]);
        poly.Append(block.data(), static_cast<int64_t>(hop));
        // The time handed on is the end of the block just appended, so a reading at t has been
        // given no sound from after t.
        onReading(static_cast<double>(from + hop) / Rate, poly.Read());
    }
}

// Runs the reader over the whole sound, as its state builds up from the start, and keeps the
// reading less than 0.05 s from `atSeconds`. Readings come 0.1 s apart, so 1.8 s picks the 18th.
// Where none is that near, the default-constructed reading is returned.
meter::TPolyReading ReadAt(const std::vector<double>& x, meter::TPolyphonySettings mode,
                           const meter::TMeterSettings& settings, double atSeconds) {
    meter::TPolyReading at;
    ReadAll(x, mode, settings, [&](double t, const meter::TPolyReading& r) {
        if (std::fabs(t - atSeconds) < 0.05) at = r;
    });
    return at;
}

// The single-note sliding reading at `atSeconds` (NaN: no tone).
double SingleNoteAt(const std::vector<double>& x, double atSeconds) {
    meter::TSlidingReader reader(Rate, 10.0);
    std::vector<float> f(x.begin(), x.end());
    double hz = NAN;
    // The whole sound goes in at once and the callback picks out the moment wanted. If several
    // readings fall within 0.05 s of it the last one wins, and one without a tone sets NaN again.
    reader.Append(f.data(), static_cast<int64_t>(f.size()), [&](const meter::TSlidingReading& r) {
        if (std::fabs(static_cast<double>(r.endSample) / Rate - atSeconds) < 0.05)
            hz = r.reading.tone ? r.reading.hz : NAN;
    });
    return hz;
}

// aubio's yin on x: the median of its voiced estimates within 0.5 s before `atSeconds`.
double AubioAt(const std::vector<double>& x, const fs::path& dir, const std::string& name, double atSeconds) {
    const std::string wav = (dir / (name + ".aubio.wav")).string();
    // WriteSound's result is taken as an error text: anything but an empty one gives up here with
    // NaN.
    if (!sound_files::WriteSound(wav, SF_FORMAT_WAV | SF_FORMAT_FLOAT, static_cast<int>(Rate), 1, x).empty())
        return NAN;
    std::string out;
    const int status = instruments::Run({"aubiopitch", "-p", "yin", "-i", wav}, &out);
    fs::remove(wav);
    if (status != 0) return NAN;
    std::vector<double> voiced;
    double t = 0.0;
    double hz = 0.0;
    // Reads a time and a frequency from each line of the output, stopping at the first line that
    // does not hold two numbers. sscanf does not move `p`, so the search for the newline does.
    for (const char* p = out.c_str(); std::sscanf(p, "%lf %lf", &t, &hz) == 2;) {
        // For a strum read at 1.8 s this takes the estimates after 1.3 s up to and including 1.8
        // s. Those at 0 Hz are left out, as they would drag the median down.
        if (t > atSeconds - 0.5 && t <= atSeconds && hz > 0.0) voiced.push_back(hz);
        p = std::strchr(p, '\n');
        if (p == nullptr) break;
        ++p;
    }
    if (voiced.empty()) return NAN;
    // A partial sort is enough for one element. With an even count this is the upper of the two
    // middle values: of four, the third smallest.
    std::nth_element(voiced.begin(), voiced.begin() + static_cast<long>(voiced.size() / 2), voiced.end());
    return voiced[voiced.size() / 2];
}

// ------------------------------------------------------------------- tallies

struct TTally {
    int items = 0;
    int complete = 0;                // strums with every string / sets with every tone reported
    int dropped = 0;                 // items without a truth for every voice
    std::vector<double> errors;      // |cents| per voice
    std::vector<double> beatErrors;  // |relative beat error| per pair
    // One entry a strum: the distance in cents to the nearest string's truth, or 1200 where there
    // was no reading.
    std::vector<double> singleCents, aubioCents;
    // Filled by FalseTones alone; Print takes readings > 0 as the mark of a set of false tones.
    int readings = 0, falseReadings = 0;
};

// Takes a copy, so that sorting leaves the tally's own order alone. The index is p times the size,
// rounded down: the median of 8 values is v[4], the fifth smallest. The minimum keeps p = 1 inside
// the vector; an empty one gives NaN.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Guards `tallies` and the workers' printing. It is not recursive, so a function that locks it
// must not be called with it held. The options below need no lock: they are set before the threads
// start and only read afterwards.
std::mutex tallyMutex;
bool detail = false;
// --detail: every strum that misses a string or reads one 2 cents off.
// --keep DIR: the strums' mixes and each string alone are written there.
std::string keep;
// --only TEXT: only the items whose name holds TEXT.
std::string only;
// Ordered by name, which is also the order of the printed rows.
std::map<std::string, TTally> tallies;

bool Wanted(const std::string& name) { return only.empty() || name.find(only) != std::string::npos; }

void Keep(const std::string& name, const std::vector<double>& x) {
    if (!keep.empty())
        sound_files::WriteSound((fs::path(keep) / (name + ".wav")).string(), SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                static_cast<int>(Rate), 1, x);
}

// Makes an empty tally on first use and so may change the map; a worker must hold tallyMutex for
// the call and for as long as it uses the reference.
TTally& Tally(const std::string& name) { return tallies[name]; }

// ------------------------------------------------------------------- strums

struct TStrumSet {
    const char* preset;
    int program;
};
// The preset gives the open strings and their tuning, the program the sound they are played with;
// one preset may appear with several programs.
constexpr TStrumSet StrumSets[] = {{"guitar", 24}, {"guitar", 25}, {"bass4", 33}, {"ukulele", 24}, {"violin", 45}};

// --detail: one strum's truth and reading, string by string.
void PrintStrum(const std::string& name, const meter::TMeterSettings& settings, const std::vector<double>& truth,
                const meter::TPolyReading& r) {
    // Called with tallyMutex held. The truths set the number of strings; a reading with fewer
    // shows the rest as silent, and a string without a truth prints as nan.
    std::string line = name + ":";
    for (size_t s = 0; s < truth.size(); ++s)
        line += Format(" %s truth %.2f read %s %.2f;", settings.strings.strings[s].c_str(), truth[s],
                       s < r.strings.size() && r.strings[s].sounding ? "" : "(silent)",
                       s < r.strings.size() ? r.strings[s].hz : 0.0);
    std::printf("%s\n", line.c_str());
}

void Strum(const TStrumSet& set, const TBank& bank, int index, bool noisy, const fs::path& dir) {
    meter::TMeterSettings settings;
    settings.strings = *meter::StringPreset(set.preset);
    // `noisy` is left out of the seed, so the clean and the noisy strum of one index have the same
    // voices and differ in the noise alone. Guitar 24 at index 3 in a bank not held out has the
    // seed 23757 + 744 = 24501.
    std::mt19937 random(static_cast<unsigned>(index * 7919 + set.program * 31 + (bank.heldOut ? 100003 : 0)));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<TVoice> voices;
    std::vector<double> offsets;
    for (size_t s = 0; s < settings.strings.strings.size(); ++s) offsets.push_back(0.08 * unit(random));
    // Sorting gives the earliest offset to the first string, so the strings are struck in the
    // preset's order at uneven gaps.
    std::sort(offsets.begin(), offsets.end());
    for (size_t s = 0; s < settings.strings.strings.size(); ++s) {
        // The added octave brings the parsed number to MIDI's key numbering.
        const int note = 12 + *meter::ParseNoteName(settings.strings.strings[s]);
        // Channel 9, counted from 0, is General MIDI's percussion channel and is stepped over:
        // string 9 goes to channel 10.
        const int channel = static_cast<int>(s) >= 9 ? static_cast<int>(s) + 1 : static_cast<int>(s);
        // Velocities run from 70 to 109. The braces fix the order of evaluation, so the velocity
        // is drawn before the bend and a seed always gives the same strum.
        voices.push_back({channel, set.program, note, 70 + static_cast<int>(40 * unit(random)),
                          StrumAtSeconds + offsets[s], -30.0 + 60.0 * unit(random)});
    }
    const std::string name = std::string(set.preset) + "-" + std::to_string(set.program) + "-" + bank.name + "-" +
                             std::to_string(index) + (noisy ? "-noisy" : "");
    if (!Wanted(name)) return;
    const double at = StrumAtSeconds + StrumReadAfterSeconds;
    std::vector<double> mix;
    if (!Render(voices, bank, dir, name, mix)) return;
    // NaN stands for a string that strum mode does not hear even when it is played alone.
    std::vector<double> truth(voices.size(), NAN);
    for (size_t s = 0; s < voices.size(); ++s) {
        std::vector<double> alone;
        if (!Render({voices[s]}, bank, dir, name + "-" + std::to_string(s), alone)) return;
        Keep(name + "-" + std::to_string(s), alone);
        // The truth comes from the same reader, settings and moment as the mix's reading, so a
        // bias of the reader or a drift of the decaying string cancels out, and the error shows
        // what the other strings and the noise do.
        const meter::TPolyReading r = ReadAt(alone, {meter::TPolyphonyMode::Strings}, settings, at);
        if (s < r.strings.size() && r.strings[s].sounding) truth[s] = r.strings[s].hz;
    }
    // Added after the strings were read alone, so the truths of a noisy strum are those of clean
    // strings.
    if (noisy) AddNoise(mix, -45.0, static_cast<unsigned>(index));
    Keep(name, mix);
    const meter::TPolyReading r = ReadAt(mix, {meter::TPolyphonyMode::Strings}, settings, at);
    const double single = SingleNoteAt(mix, at);
    const double aubio = AubioAt(mix, dir, name, at);
    // The distance from hz to the closest known truth. `best` keeps its sign while searching, and
    // the strings without a truth are passed over; with no truth at all the result is NaN.
    const auto nearest = [&](double hz) {
        double best = NAN;
        for (const double t : truth)
            if (std::isfinite(t) && (!std::isfinite(best) || std::fabs(Cents(hz, t)) < std::fabs(best)))
                best = Cents(hz, t);
        return std::fabs(best);
    };
    // Taken only now, so that the slow rendering and reading above run side by side on the
    // threads.
    std::lock_guard lock(tallyMutex);
    TTally& tally =
        Tally(std::string("strums ") + (noisy ? "in noise" : "clean") + (bank.heldOut ? " (held out)" : ""));
    ++tally.items;
    bool complete = true;
    bool dropped = false;
    for (size_t s = 0; s < truth.size(); ++s) {
        // A string without a truth marks the strum as dropped, but the other strings still add
        // their errors.
        if (!std::isfinite(truth[s])) {
            dropped = true;
            continue;
        }
        if (s >= r.strings.size() || !r.strings[s].sounding) {
            complete = false;
            continue;
        }
        tally.errors.push_back(std::fabs(Cents(r.strings[s].hz, truth[s])));
    }
    tally.dropped += dropped ? 1 : 0;
    // A dropped strum never counts as complete, which matches Print's share: it divides by the
    // items less the dropped ones.
    tally.complete += complete && !dropped ? 1 : 0;
    if (detail && (!complete || (!tally.errors.empty() && tally.errors.back() > 2.0)))
        PrintStrum(name, settings, truth, r);
    // No reading counts as an octave off, so it lowers the share within 2 cents instead of
    // vanishing from it.
    tally.singleCents.push_back(std::isfinite(single) ? nearest(single) : 1200.0);
    tally.aubioCents.push_back(std::isfinite(aubio) ? nearest(aubio) : 1200.0);
}

// -------------------------------------------------------------- close tones

// Tones mode on x against the truth frequencies (ascending): every one
// matched by its own reported tone, the errors and the beats of neighbours.
void HoldTones(const std::vector<double>& x, std::vector<double> truth, const std::string& tallyName) {
    // Makes neighbours in the list neighbours in pitch, which the beats below are taken from.
    std::sort(truth.begin(), truth.end());
    const meter::TPolyReading r =
        ReadAt(x, {meter::TPolyphonyMode::Tones, 6}, {}, TonesReadAfterSeconds + StrumAtSeconds);
    std::lock_guard lock(tallyMutex);
    TTally& tally = Tally(tallyName);
    ++tally.items;
    std::vector<const meter::TPolyTone*> matched;
    // Each reported tone may answer for one truth only. With truths 5 cents apart, 440 and 441.27
    // Hz, a single merged tone at 440.6 Hz is within 25 cents of both; it goes to the first and
    // the second stays unmatched.
    std::vector<bool> used(r.tones.size(), false);
    for (const double t : truth) {
        const meter::TPolyTone* best = nullptr;
        size_t bestIndex = 0;
        for (size_t i = 0; i < r.tones.size(); ++i)
            if (!used[i] && std::fabs(Cents(r.tones[i].hz, t)) < 25.0 &&
                (best == nullptr || std::fabs(Cents(r.tones[i].hz, t)) < std::fabs(Cents(best->hz, t)))) {
                best = &r.tones[i];
                bestIndex = i;
            }
        if (best != nullptr) used[bestIndex] = true;
        // A null is pushed as well, to keep `matched` in step with `truth`.
        matched.push_back(best);
    }
    bool complete = true;
    for (size_t i = 0; i < truth.size(); ++i) {
        if (matched[i] == nullptr) {
            complete = false;
            continue;
        }
        tally.errors.push_back(std::fabs(Cents(matched[i]->hz, truth[i])));
        // A beat needs both neighbours matched. True tones 2 Hz apart that are read 1.9 Hz apart
        // give an error of 0.05. The absolute difference is used since the matching does not
        // ensure that the tones come in ascending order.
        if (i > 0 && matched[i - 1] != nullptr) {
            const double beat = std::fabs(matched[i]->hz - matched[i - 1]->hz);
            tally.beatErrors.push_back(std::fabs(beat / (truth[i] - truth[i - 1]) - 1.0));
        }
    }
    tally.complete += complete ? 1 : 0;
}

// A reed: partials 1 .. 12 at 1/n, steady, from StrumAtSeconds on (20 ms attack).
void AddReed(std::vector<double>& x, double hz, double amplitude, double phase) {
    // Adds to what x already holds, so calling it twice builds a beating pair.
    for (size_t i = static_cast<size_t>(StrumAtSeconds * Rate); i < x.size(); ++i) {
        const double t = static_cast<double>(i) / Rate - StrumAtSeconds;
        double v = 0.0;
        // Partials stop below 4000 Hz: a reed at 110 Hz gets all twelve, one at 1760 Hz just two.
        // Shifting partial n by n * phase moves the whole waveform in time and leaves its shape
        // unchanged.
        for (int n = 1; n <= 12 && n * hz < 4000.0; ++n)
            v += std::sin(2.0 * std::numbers::pi * n * hz * t + n * phase) / n;
        // The linear ramp starts the reed from zero, without the click of a sudden onset.
        x[i] += amplitude * std::min(1.0, t / 0.02) * v;
    }
}

// The seed offsets keep the held-out draws apart from the others at ordinary counts. As the sound
// is built from known frequencies, the truth needs no reading of its own.
void ReedModel(int index, bool heldOut) {
    std::mt19937 random(static_cast<unsigned>(index + (heldOut ? 50021 : 17)));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Even in pitch rather than in hertz: a draw of 0.5 gives 110 * 4 = 440 Hz, the middle of the
    // four octaves.
    const double f = 110.0 * std::pow(16.0, unit(random));  // 110 .. 1760 Hz
    const double cents = 3.0 + 27.0 * unit(random);
    std::vector<double> x(static_cast<size_t>(LengthSeconds * Rate), 0.0);
    AddReed(x, f, 0.1, unit(random) * 6.0);
    // The second reed has between half and the full amplitude of the first, so the beats vary in
    // depth.
    AddReed(x, f * std::exp2(cents / 1200.0), 0.1 * (0.5 + 0.5 * unit(random)), unit(random) * 6.0);
    AddNoise(x, -70.0, static_cast<unsigned>(index));
    HoldTones(x, {f, f * std::exp2(cents / 1200.0)},
              std::string("reed pairs, generated") + (heldOut ? " (held out)" : ""));
}

void CloseAt440(int index, bool heldOut) {
    std::mt19937 random(static_cast<unsigned>(index + (heldOut ? 70001 : 23)));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // At 440 Hz this range makes beats of about 0.76 to 2.55 Hz.
    const double cents = 3.0 + 7.0 * unit(random);
    std::vector<double> x(static_cast<size_t>(LengthSeconds * Rate), 0.0);
    AddReed(x, 440.0, 0.1, unit(random) * 6.0);
    AddReed(x, 440.0 * std::exp2(cents / 1200.0), 0.1 * (0.5 + 0.5 * unit(random)), unit(random) * 6.0);
    AddNoise(x, -70.0, static_cast<unsigned>(index));
    HoldTones(x, {440.0, 440.0 * std::exp2(cents / 1200.0)},
              std::string("pairs 3 to 10 cents at 440 Hz") + (heldOut ? " (held out)" : ""));
}

void PureTones(int index, bool heldOut) {
    std::mt19937 random(static_cast<unsigned>(index + (heldOut ? 90001 : 29)));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double f = 200.0 * std::pow(10.0, unit(random));   // 200 .. 2000 Hz
    // Drawn evenly on a logarithmic scale, so narrow gaps come as often as wide ones: a draw of
    // 0.5 gives 3 Hz.
    const double gap = 0.3 * std::pow(100.0, unit(random));  // 0.3 .. 30 Hz
    std::vector<double> x(static_cast<size_t>(LengthSeconds * Rate), 0.0);
    const double a2 = 0.1 * (0.3 + 0.7 * unit(random));
    const double p = 6.0 * unit(random);
    // These tones sound from the first sample, without the silence or the ramp of the reeds.
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / Rate;
        x[i] =
            0.1 * std::sin(2.0 * std::numbers::pi * f * t) + a2 * std::sin(2.0 * std::numbers::pi * (f + gap) * t + p);
    }
    AddNoise(x, -70.0, static_cast<unsigned>(index));
    // Gaps under 1 Hz are tallied apart: there one beat lasts longer than a second.
    HoldTones(x, {f, f + gap},
              std::string(gap < 1.0 ? "two pure tones 0.3 to 1 Hz apart" : "two pure tones 1 to 30 Hz apart") +
                  (heldOut ? " (held out)" : ""));
}

// Rendered voices of one program at one note, bent apart: unisons and sampled reeds.
void RenderedClose(int program, int note, const std::vector<double>& bends, const TBank& bank, const fs::path& dir,
                   const std::string& group, int index) {
    std::vector<TVoice> voices;
    // The voices start together at the same velocity, so their bends alone set them apart.
    for (size_t v = 0; v < bends.size(); ++v)
        voices.push_back({static_cast<int>(v), program, note, 90, StrumAtSeconds, bends[v]});
    const std::string name = group + "-" + bank.name + "-" + std::to_string(index);
    if (!Wanted(name)) return;
    std::vector<double> mix;
    if (!Render(voices, bank, dir, name, mix)) return;
    Keep(name, mix);
    std::vector<double> truth;
    for (size_t v = 0; v < voices.size(); ++v) {
        std::vector<double> alone;
        if (!Render({voices[v]}, bank, dir, name + "-" + std::to_string(v), alone)) return;
        // Each voice is read alone with the same mode and at the same moment as the mix will be,
        // so the comparison shows the effect of the voices sounding together.
        const meter::TPolyReading r =
            ReadAt(alone, {meter::TPolyphonyMode::Tones, 1}, {}, TonesReadAfterSeconds + StrumAtSeconds);
        if (r.tones.empty()) {
            std::lock_guard lock(tallyMutex);
            ++Tally(group + (bank.heldOut ? " (held out)" : "")).dropped;
            return;
        }
        truth.push_back(r.tones[0].hz);
    }
    // HoldTones sorts the truths, so the order of the bends does not matter. It locks tallyMutex
    // itself, so the lock must not be held here.
    HoldTones(mix, truth, group + (bank.heldOut ? " (held out)" : ""));
}

// -------------------------------------------------------------- false tones

void FalseTones(std::string what, const std::vector<double>& x, meter::TPolyphonySettings mode,
                const meter::TMeterSettings& settings, size_t allowed, const std::string& item = "") {
    // Counted locally, so the lock is needed only for printing and for the final sums.
    int readings = 0;
    int wrong = 0;
    ReadAll(x, mode, settings, [&](double t, const meter::TPolyReading& r) {
        // The reading at exactly 0.5 s is counted, which leaves 36 of the 40 readings of a full
        // sound.
        if (t < 0.5) return;
        ++readings;
        size_t count = r.tones.size();
        // In strum mode the list can hold silent strings too, so the sounding ones are counted
        // instead of its size.
        if (mode.mode == meter::TPolyphonyMode::Strings)
            count = static_cast<size_t>(std::count_if(r.strings.begin(), r.strings.end(),
                                                      [](const meter::TStringReading& s) { return s.sounding; }));
        // Writes out the first wrong reading of a sound only; the line after the loop gives the
        // total. It relies on `wrong` being raised afterwards.
        if (count > allowed && detail && wrong == 0) {
            std::string line = what + " " + item + " at " + Format("%.1f s:", t);
            for (const meter::TPolyTone& tone : r.tones) line += Format(" %.2f (%.1f dB)", tone.hz, tone.levelDbfs);
            for (const meter::TStringReading& s : r.strings)
                if (s.sounding) line += Format(" %s %.2f (%.1f dB)", s.string.c_str(), s.hz, s.levelDbfs);
            // Released at the end of this block, before the lock after the loop is taken.
            std::lock_guard lock(tallyMutex);
            std::printf("%s\n", line.c_str());
        }
        if (count > allowed) ++wrong;
    });
    std::lock_guard lock(tallyMutex);
    if (detail && wrong > 0) std::printf("%s %s: %d of %d readings\n", what.c_str(), item.c_str(), wrong, readings);
    TTally& tally = Tally(what);
    ++tally.items;
    tally.readings += readings;
    tally.falseReadings += wrong;
}

void SingleNote(int program, int note, const TBank& bank, const fs::path& dir) {
    std::vector<double> x;
    const std::string name = "single-" + std::to_string(program) + "-" + std::to_string(note) + "-" + bank.name;
    if (!Wanted(name)) return;
    if (!Render({{0, program, note, 100, StrumAtSeconds, 0.0}}, bank, dir, name, x)) return;
    Keep(name, x);
    const std::string suffix = bank.heldOut ? " (held out)" : "";
    // One tone is right for a single note, so only a second one makes a reading false. The same
    // render then serves strum mode, where likewise one string may sound.
    FalseTones("false tones: single notes, tones mode" + suffix, x, {meter::TPolyphonyMode::Tones, 6}, {}, 1, name);
    meter::TMeterSettings guitar;
    guitar.strings = *meter::StringPreset("guitar");
    FalseTones("false strings: single notes, strum mode (guitar)" + suffix, x, {meter::TPolyphonyMode::Strings}, guitar,
               1, name);
}

// Reads the tallies without the lock, so it must run after the workers have been joined.
void Print() {
    std::printf("%-52s %5s %6s %5s %8s %8s %8s %9s %8s %8s\n", "set", "items", "all", "drop", "med c", "p95 c",
                "beat p95", "false", "single", "aubio");
    for (const auto& [name, t] : tallies) {
        // The percentage of entries no more than c. A NaN compares false and so counts as outside.
        const auto within = [](const std::vector<double>& v, double c) -> double {
            if (v.empty()) return NAN;
            return 100.0 * static_cast<double>(std::count_if(v.begin(), v.end(), [c](double e) { return e <= c; })) /
                   static_cast<double>(v.size());
        };
        // The two kinds of set fill different columns; those that do not apply, or have no data,
        // print as nan. Below, the maximum of 1 avoids a division by zero when every item was
        // dropped.
        const bool falseSet = t.readings > 0;
        std::printf("%-52s %5d %5.1f%% %5d %8.3f %8.3f %7.2f%% %8.2f%% %7.1f%% %7.1f%%\n", name.c_str(), t.items,
                    falseSet ? NAN : 100.0 * t.complete / std::max(1, t.items - t.dropped), t.dropped,
                    Percentile(t.errors, 0.5), Percentile(t.errors, 0.95), 100.0 * Percentile(t.beatErrors, 0.95),
                    falseSet ? 100.0 * t.falseReadings / t.readings : NAN, within(t.singleCents, 2.0),
                    within(t.aubioCents, 2.0));
    }
    std::printf(
        "all: strums with every sounding string reported (of those whose every string read alone), or sets "
        "with every tone reported as its own; med c, p95 c: |cents| from the truth; beat p95: relative error "
        "of the beats; false: readings with a tone or string too many; single, aubio: strums whose "
        "single-note reading or yin lies within 2 cents of some string's truth\n");
}

// The options into `jobs`, `count` and the globals; false on a bad one.
bool ParseOptions(int argc, char** argv, unsigned& jobs, int& count) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that takes a value consumes the next argument; as the last word it falls
        // through to the failure at the end. atoi gives 0 for text that is not a number, which the
        // maximum raises to 1.
        if (a == "--jobs" && i + 1 < argc)
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        else if (a == "--count" && i + 1 < argc)
            count = std::max(1, std::atoi(argv[++i]));
        else if (a == "--detail")
            detail = true;
        else if (a == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // hardware_concurrency may return 0 where the number is unknown; the maximum still leaves one
    // thread.
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency() / 2);
    int count = 8;
    if (!ParseOptions(argc, argv, jobs, count)) {
        std::fprintf(stderr, "usage: tonwick_strums [--jobs N] [--count N] [--detail] [--keep DIR] [--only TEXT]\n");
        return 2;
    }
    // Checked before any work, since a missing aubiopitch would otherwise show up merely as strums
    // without a yin reading.
    for (const char* tool : {"fluidsynth", "aubiopitch"})
        if (!instruments::OnPath(tool)) {
            std::fprintf(stderr, "tonwick_strums: %s is not installed (scripts/install-deps)\n", tool);
            return 1;
        }
    // The process id keeps runs going on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("tonwick-strums-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // The list is complete before the first thread starts and is not changed afterwards, so the
    // threads read it without a lock. The jobs hold references to the bank, the set and `dir`,
    // which outlive them, and copies of the loop's own values.
    std::vector<std::function<void()>> work;
    for (const TBank& bank : Banks) {
        for (const TStrumSet& set : StrumSets)
            for (int i = 0; i < count; ++i)
                for (const bool noisy : {false, true})
                    work.emplace_back([&bank, &set, i, noisy, &dir] { Strum(set, bank, i, noisy, dir); });
        for (int i = 0; i < count; ++i) {
            // The parameters are drawn here, on one thread, so they do not depend on which worker
            // runs a job or when. Banks with the same heldOut flag get the same notes and bends.
            std::mt19937 random(static_cast<unsigned>(i * 13 + (bank.heldOut ? 7 : 0)));
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            const int note = 45 + static_cast<int>(36 * unit(random));  // A2 .. A5
            const double apart = 0.5 + 4.5 * unit(random);
            work.emplace_back([&bank, &dir, i, note, apart] {
                RenderedClose(0, note, {-apart / 2, apart / 2}, bank, dir, "piano unisons of two", i);
            });
            // The two gaps differ on purpose of the beats: 2 cents gives bends of -2, 0 and +1.6,
            // so the neighbouring pairs beat at different rates.
            const double apart3 = 0.5 + 4.5 * unit(random);
            work.emplace_back([&bank, &dir, i, note, apart3] {
                RenderedClose(0, note, {-apart3, 0.0, apart3 * 0.8}, bank, dir, "piano unisons of three", i);
            });
            const int reedNote = 45 + static_cast<int>(48 * unit(random));
            const double reedCents = 3.0 + 27.0 * unit(random);
            const int reedProgram = i % 2 == 0 ? 21 : 22;  // accordion, harmonica
            work.emplace_back([&bank, &dir, i, reedNote, reedCents, reedProgram] {
                RenderedClose(reedProgram, reedNote, {0.0, reedCents}, bank, dir, "reed pairs, sampled", i);
            });
        }
        // A fixed grid of 28 notes a bank, which --count does not change.
        for (const int program : {0, 24, 40, 71, 73, 19, 33})
            for (const int note : {45, 57, 64, 69})
                work.emplace_back([&bank, &dir, program, note] { SingleNote(program, note, bank, dir); });
    }
    // The generated sets need no bank, so they stand outside the loop over the banks, with twice
    // the count for each of the two groups of seeds.
    for (const bool heldOut : {false, true})
        for (int i = 0; i < 2 * count; ++i) {
            // These names are matched here because the functions do not call Wanted; the rendered
            // sets test their own names, which are put together from the bank and the index.
            if (Wanted("reed pairs, generated")) work.emplace_back([i, heldOut] { ReedModel(i, heldOut); });
            if (Wanted("pairs at 440 Hz")) work.emplace_back([i, heldOut] { CloseAt440(i, heldOut); });
            if (Wanted("pure tones")) work.emplace_back([i, heldOut] { PureTones(i, heldOut); });
        }
    if (Wanted("silence and noise"))
        work.emplace_back([] {
            std::vector<double> silence(static_cast<size_t>(LengthSeconds * Rate), 0.0);
            // Nothing is allowed to sound in silence or noise, so any tone or string makes a
            // reading false.
            FalseTones("false tones: silence", silence, {meter::TPolyphonyMode::Tones, 6}, {}, 0);
            std::vector<double> noise = silence;
            AddNoise(noise, -30.0, 5);
            FalseTones("false tones: white noise at -30 dBFS", noise, {meter::TPolyphonyMode::Tones, 6}, {}, 0);
            meter::TMeterSettings guitar;
            guitar.strings = *meter::StringPreset("guitar");
            FalseTones("false strings: white noise at -30 dBFS", noise, {meter::TPolyphonyMode::Strings}, guitar, 0);
        });

    // The threads share this index: the atomic increment hands each job to one thread, and a
    // thread ends when it draws a number past the list.
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < jobs; ++j)
        threads.emplace_back([&] {
            for (size_t w; (w = next++) < work.size();) work[w]();
        });
    // Has to come before the two steps below: running jobs still write to the folder, and Print
    // takes no lock.
    for (std::thread& t : threads) t.join();
    fs::remove_all(dir);
    Print();
    return 0;
}
