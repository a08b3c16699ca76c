// The instrument corpus of tonwick_instruments: what its files are, how
// they are made, and the small tools around them (sound files, child
// processes). See Instruments.cpp for what is measured on them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace instruments {

namespace fs = std::filesystem;

// The corpus's folder under --corpus DIR; bump when its making changes.
// Runs of other versions keep their own folders and never touch this one.
inline constexpr const char* CorpusVersion = "v3";

inline constexpr double ProgramRateHz = 11025.0;
inline constexpr int BufferSamples = 8192;
inline constexpr double BufferSeconds = BufferSamples / ProgramRateHz;
inline constexpr int FirstBuffer = 2, LastBuffer = 5;  // the buffers the figures count
inline constexpr double RightCents = 50.0;
inline constexpr double WideMeanCents = 100.0;
// A buffer counts where the note is meant to be read: the reading promises
// quiet notes down to about -50 dBFS (RMS over the buffer's span; a
// full-scale sine is -3). Below it the 8-bit intake keeps a step or less.
inline constexpr double SoundingDbfs = -50.0;
inline constexpr double FileRateHz = 44100.0;
inline constexpr double FileSeconds = 4.0;
inline constexpr double HoldSeconds = 3.8;
inline constexpr double PartialCeilingHz = 5000.0;  // generated partials stay below the program's band edge
inline constexpr double RenderedPeakDbfs = -6.0;    // the level of each rendered note's peak
// The program takes files in as 8-bit samples: a buffer whose peak is under
// half a step (1/256 of full scale) comes in as silence.
inline constexpr double EightBitFloorDbfs = -48.2;
inline constexpr double Nan = std::numeric_limits<double>::quiet_NaN();

inline double Cents(double hz, double trueHz) { return 1200.0 * std::log2(hz / trueHz); }
inline double MidiHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

inline std::string NoteName(int midi) {
    static const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return std::string(names[midi % 12]) + std::to_string(midi / 12 - 1);
}

std::string Format(const char* format, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// ------------------------------------------------------- what the corpus holds

struct TInstrument {
    int program;  // General MIDI, from 0
    const char* name;
    const char* family;
    int lowNote, highNote;  // MIDI notes of the usual range
};

inline const TInstrument Instruments[] = {
    {0, "acoustic grand piano", "keyboard", 21, 108},
    {24, "nylon guitar", "guitar", 40, 83},
    {25, "steel guitar", "guitar", 40, 83},
    {40, "violin", "bowed strings", 55, 100},
    {42, "cello", "bowed strings", 36, 76},
    {56, "trumpet", "brass", 54, 86},
    {71, "clarinet", "woodwind", 50, 91},
    {73, "flute", "woodwind", 60, 96},
    {79, "ocarina", "woodwind", 60, 91},
    {19, "church organ", "organ", 36, 96},
    {32, "acoustic bass", "bass", 28, 67},
    {33, "fingered bass", "bass", 28, 67},
    {52, "choir aahs", "voice", 48, 79},
};
inline const char* const Families[] = {"keyboard", "guitar", "bowed strings", "brass",
                                       "woodwind", "organ",  "bass",          "voice"};

struct TBank {
    const char* name;
    const char* path;
    bool heldOut;
};
inline const TBank Banks[] = {
    {"FluidR3_GM", "/usr/share/sounds/sf2/FluidR3_GM.sf2", false},
    {"TimGM6mb", "/usr/share/sounds/sf2/TimGM6mb.sf2", true},
};

enum class TModelKind { Vibrato, Ensemble, Glide, Inharmonic, MissingFundamental, OddPartials, SubOctave, Decay };
inline const char* const ModelKindNames[] = {"vibrato",       "ensemble",     "glide",      "inharmonic string",
                                             "missing fund.", "odd partials", "sub-octave", "decay to -50 dBFS"};
inline constexpr int ModelKinds = 8;
inline constexpr int ModelsPerKind = 16;

// A generated tone, drawn from (seed, kind, index) alone, so that its truth
// is known again without making the file again.
struct TModel {
    TModelKind kind = TModelKind::Vibrato;
    double f0 = 0.0;          // the truth's frequency (the first partial's, or the mean)
    double levelDbfs = -6.0;  // peak level (at the start, for decays)
    double tilt = 1.0;        // partial n has amplitude 1 / n^tilt
    double vibratoHz = 0.0, vibratoCents = 0.0, vibratoPhase = 0.0;
    double detuneCents = 0.0;     // ensemble: voices at f0 (1 - d), f0, f0 (1 + d)
    double glideCentsPerS = 0.0;  // glides pass f0 at 2 s
    double inharmonicity = 0.0;   // B of partials n f sqrt(1 + B n^2)
    double endDbfs = -50.0;       // decays: the level at the end of buffer 5
    uint64_t seed = 0;

    // The truth's instantaneous frequency at t seconds.
    double TruthAt(double t) const {
        switch (kind) {
        case TModelKind::Vibrato:
            return f0 * (1.0 + (std::pow(2.0, vibratoCents / 1200.0) - 1.0) *
                                   std::sin(2.0 * std::numbers::pi * vibratoHz * t + vibratoPhase));
        case TModelKind::Glide: return f0 * std::pow(2.0, glideCentsPerS * (t - 2.0) / 1200.0);
        default: return f0;
        }
    }
};

// The tone of `kind` number `index` of its set.
TModel DrawModel(TModelKind kind, int index, bool heldOut);
// Its samples at FileRateHz, FileSeconds long, with white noise at -70 dBFS RMS.
std::vector<double> Synthesize(const TModel& m);

struct TVowelVoice {
    const char* voice;
    bool heldOut;
};
inline const TVowelVoice VowelVoices[] = {{"en+m1", false}, {"en+f2", false}, {"en+m3", true}, {"en+f4", true}};
inline const char* const Vowels[] = {"A:", "i:", "u:", "O:", "3:"};
inline const int VowelPitches[] = {20, 50, 80};  // espeak-ng -p

enum class TKind { Note, Model, Vowel };

// One file of the corpus, and what was measured on it.
struct TItem {
    TKind kind = TKind::Note;
    bool heldOut = false;
    std::string group;  // family, model kind or "vowels"
    std::string name;
    std::string path;
    // notes
    const TBank* bank = nullptr;
    const TInstrument* instrument = nullptr;
    int midi = 0;
    double nominalHz = 0.0;
    // models
    TModel model;
    // vowels
    std::string voice, vowel;
    int pitch = 0;

    // The truth: of the note (the median over buffers for vowels), and per
    // buffer (index b - 1; 0 where it is not known).
    double truthHz = 0.0;
    std::string truthHow;
    int truthPartial = 1;    // notes: the partial the truth was measured on
    std::string dropped;     // why the note has no truth to be held against
    bool subOctave = false;  // a real line at half the truth, within 20 dB of the first partial
    std::vector<double> bufferTruthHz;
    // Notes: the same per buffer with the partial's mean taken within
    // WideMeanCents of its peak (the others: bufferTruthHz). A deep vibrato
    // spreads the line beyond 50 cents of a peak on one flank. For the
    // figures of --wide-truth only; the figures hold against bufferTruthHz.
    std::vector<double> bufferTruthWideHz;
    std::vector<bool> sounding, belowEightBits;
    std::vector<double> tonwickHz, aubioHz;  // per buffer; NaN: no tone
    // --sliding: the sliding readings at 10 a second, the end of each one's
    // span (seconds), its frequency (NaN: no tone) and the length of its
    // span (seconds).
    std::vector<double> slidingSeconds, slidingHz, slidingSpanSeconds;
    // --span-truth: the truth over each sliding reading's own span, and
    // over the buffer's length of signal that ends where it ends.
    std::vector<double> slidingTruthHz, slidingRecentTruthHz;
    // --conditions: the condition the note is heard in ("" for the corpus's
    // own files) and the clean note's file, on which its truth is measured.
    std::string condition;
    std::string cleanPath;
    // Whether the note swings (a vibrato, an ensemble, beating partials):
    // models by their kind; notes where the first partial's frequency over
    // 0.1 s windows of buffers 2..5 strays from its straight course by more
    // than SwingingCents RMS.
    bool swinging = false;
    std::string error;
};

// Every file of the corpus under `dir`, in a fixed order.
std::vector<TItem> Corpus(const fs::path& dir);

// Makes the item's file where it is missing: "" or what went wrong.
std::string MakeFile(const TItem& item);

// Renders the note of item.instrument and item.midi from item.bank into
// item.path with fluidsynth, mixed to mono and cut to FileSeconds, its
// peak at RenderedPeakDbfs (the gain halved first while a channel clips).
std::string RenderNote(const TItem& item);

// A 16-bit mono WAV file, made beside `path` and renamed into place.
bool WriteSound(const std::string& path, double rateHz, const std::vector<double>& x);

struct TSound {
    double rateHz = 0.0;
    std::vector<double> x;  // mono
};

// The file's channels mixed to one (and each channel's peak); false when it
// cannot be read.
bool ReadSound(const std::string& path, TSound& sound, std::vector<double>* channelPeaks = nullptr);

// A name beside `path` for a file being made, of this process alone.
std::string MakingName(const std::string& path, const char* suffix);

// Runs argv[0] (looked up in PATH) with argv, standard input and error on
// /dev/null; its standard output into *out when out is given. The exit
// status, or -1 when it could not be started.
int Run(const std::vector<std::string>& argv, std::string* out = nullptr);

// Whether `tool` is an executable in PATH.
bool OnPath(const std::string& tool);

// The pieces of a standard MIDI file: 16 and 32 bits big-endian, and a
// variable-length quantity.
void Put16(std::string& s, unsigned v);
void Put32(std::string& s, unsigned v);
void PutVariable(std::string& s, unsigned v);
// A standard MIDI file of one track (its events, ending with the end of the
// track), 480 ticks a quarter.
std::string MidiFileOfTrack(const std::string& track);

}  // namespace instruments
