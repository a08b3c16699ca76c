// Instrument-corpus harness of the precise reading: the program's console
// (tonwick --console --input FILE --format jsonl) and aubio's yin
// (aubiopitch -p yin) read the same sound files, and both are held against
// a truth measured on the audio itself or known from its construction.
//
// The corpus is made at run time into the build folder and reused:
//   notes   one-note MIDI files rendered by fluidsynth with two sampled-
//           instrument banks, every third semitone over each instrument's
//           range, 4 s each; truth: the first partial measured by a long
//           zero-padded transform over the steady part (0.4 .. 3.6 s);
//   models  tones generated here (vibrato, ensemble, glides, inharmonic
//           strings, missing fundamental, odd partials, a sub-octave below
//           a tone, decays to -50 dBFS); truth from the construction;
//   vowels  long vowels of espeak-ng at several pitches and voices; truth
//           per buffer by a normalised autocorrelation of the file itself.
// The held-out part (the TimGM6mb bank, the models of a second seed and
// parameter set, two other voices) is reported in a table of its own and
// never used for tuning.
//
// Figures on buffers 2 to 5 of each file (buffer b covers
// [(b-1) * 8192/11025, b * 8192/11025) s), on the buffers where the note
// sounds (RMS above -60 dBFS over the span). A note is right when most of
// its sounding buffers read within 50 cents of the truth.
//
//   tonwick_instruments [--tonwick PATH] [--corpus DIR] [--jobs N] [--quick]
//                       [--only NAME] [--failures]
// Exit status 0 when every target is met, 1 when one is missed, 2 on a
// usage or set-up error.
#include <fcntl.h>
#include <fftw3.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The corpus's folder under --corpus DIR; bump when its making changes.
// Runs of other versions keep their own folders and never touch this one.
constexpr const char* CorpusVersion = "v3";

constexpr double ProgramRateHz = 11025.0;
constexpr int BufferSamples = 8192;
constexpr double BufferSeconds = BufferSamples / ProgramRateHz;
constexpr int FirstBuffer = 2, LastBuffer = 5;  // the buffers the figures count
constexpr double RightCents = 50.0;
constexpr double SoundingDbfs = -60.0;
constexpr double FileRateHz = 44100.0;
constexpr double FileSeconds = 4.0;
constexpr double HoldSeconds = 3.8;
constexpr double PartialCeilingHz = 5000.0;  // generated partials stay below the program's band edge
constexpr double RenderedPeakDbfs = -6.0;    // the level of each rendered note's peak
// The program takes files in as 8-bit samples: a buffer whose peak is under
// half a step (1/256 of full scale) comes in as silence.
constexpr double EightBitFloorDbfs = -48.2;
constexpr double Nan = std::numeric_limits<double>::quiet_NaN();

double Cents(double hz, double trueHz) { return 1200.0 * std::log2(hz / trueHz); }
double MidiHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

std::string NoteName(int midi) {
    static const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return std::string(names[midi % 12]) + std::to_string(midi / 12 - 1);
}

std::string Format(const char* format, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// ---------------------------------------------------------------- the corpus

struct TInstrument {
    int program;  // General MIDI, from 0
    const char* name;
    const char* family;
    int lowNote, highNote;  // MIDI notes of the usual range
};

const TInstrument Instruments[] = {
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
const char* Families[] = {"keyboard", "guitar", "bowed strings", "brass", "woodwind", "organ", "bass", "voice"};

struct TBank {
    const char* name;
    const char* path;
    bool heldOut;
};
const TBank Banks[] = {
    {"FluidR3_GM", "/usr/share/sounds/sf2/FluidR3_GM.sf2", false},
    {"TimGM6mb", "/usr/share/sounds/sf2/TimGM6mb.sf2", true},
};

enum class TModelKind { Vibrato, Ensemble, Glide, Inharmonic, MissingFundamental, OddPartials, SubOctave, Decay };
const char* ModelKindNames[] = {"vibrato",       "ensemble",     "glide",      "inharmonic string",
                                "missing fund.", "odd partials", "sub-octave", "decay to -50 dBFS"};
constexpr int ModelKinds = 8;
constexpr int ModelsPerKind = 16;

// A generated tone, drawn from (seed, kind, index) alone, so that its truth
// is known again without making the file again.
struct TModel {
    TModelKind kind = TModelKind::Vibrato;
    double f0 = 0.0;          // the truth's frequency (the first partial's, or the mean)
    double levelDbfs = -6.0;  // peak level (at the start, for decays)
    double tilt = 1.0;        // partial n has amplitude 1 / n^tilt
    double vibratoHz = 0.0, vibratoCents = 0.0, vibratoPhase = 0.0;
    double detuneCents = 0.0;      // ensemble: voices at f0 (1 - d), f0, f0 (1 + d)
    double glideCentsPerS = 0.0;   // glides pass f0 at 2 s
    double inharmonicity = 0.0;    // B of partials n f sqrt(1 + B n^2)
    double endDbfs = -50.0;        // decays: the level at the end of buffer 5
    uint64_t seed = 0;

    // The truth's instantaneous frequency at t seconds.
    double TruthAt(double t) const {
        switch (kind) {
        case TModelKind::Vibrato:
            return f0 * (1.0 + (std::pow(2.0, vibratoCents / 1200.0) - 1.0) *
                                   std::sin(2.0 * std::numbers::pi * vibratoHz * t + vibratoPhase));
        case TModelKind::Glide:
            return f0 * std::pow(2.0, glideCentsPerS * (t - 2.0) / 1200.0);
        default:
            return f0;
        }
    }
};

TModel DrawModel(TModelKind kind, int index, bool heldOut) {
    std::mt19937_64 random((heldOut ? 2000003u : 1000003u) + 1009u * static_cast<unsigned>(kind) + index);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(random); };
    TModel m;
    m.kind = kind;
    double lowHz = 60.0, highHz = 1500.0;
    if (kind == TModelKind::MissingFundamental) highHz = 700.0;  // partials 2 .. 7 below the band edge
    if (kind == TModelKind::SubOctave) lowHz = 120.0;            // the sub-octave from 60 Hz
    // Stratified over the range on a log scale.
    m.f0 = lowHz * std::pow(highHz / lowHz, (index + unit(random)) / ModelsPerKind);
    m.levelDbfs = between(-12.0, -6.0);
    // The held-out set is brighter and of other draws.
    m.tilt = heldOut ? 0.7 : 1.0;
    m.vibratoHz = between(5.0, 7.0);
    m.vibratoCents = between(10.0, 60.0);
    m.vibratoPhase = between(0.0, 2.0 * std::numbers::pi);
    m.detuneCents = between(2.0, 8.0);
    m.glideCentsPerS = between(2.0, 8.0) * (index % 2 ? -1.0 : 1.0);
    m.inharmonicity = std::pow(10.0, between(-4.0, -3.0));
    m.endDbfs = between(-52.0, -48.0);
    m.seed = random();
    if (kind == TModelKind::Decay) m.levelDbfs = between(-8.0, -5.0);
    return m;
}

// The tone's samples at FileRateHz, FileSeconds long, with white noise at
// -70 dBFS RMS.
std::vector<double> Synthesize(const TModel& m) {
    const int n = static_cast<int>(FileSeconds * FileRateHz);
    std::mt19937_64 random(m.seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    struct TLine {
        double ratio;  // to the voice's fundamental
        double amplitude;
        double decayDbPerS;
    };
    std::vector<TLine> lines;
    std::vector<double> voices = {1.0};
    const auto harmonics = [&](int from, int to, int step) {
        for (int h = from; h <= to; h += step) lines.push_back({double(h), 1.0 / std::pow(h, m.tilt), 0.0});
    };
    switch (m.kind) {
    case TModelKind::Vibrato:
    case TModelKind::Glide:
    case TModelKind::Decay:
        harmonics(1, 8, 1);
        break;
    case TModelKind::Ensemble: {
        harmonics(1, 8, 1);
        const double d = std::pow(2.0, m.detuneCents / 1200.0) - 1.0;
        voices = {1.0 - d, 1.0, 1.0 + d};
        break;
    }
    case TModelKind::Inharmonic:
        // m.f0 is the first partial; partial n at n f sqrt(1 + B n^2), the
        // higher ones decaying faster.
        for (int h = 1; h <= 24; ++h)
            lines.push_back({h * std::sqrt((1.0 + m.inharmonicity * h * h) / (1.0 + m.inharmonicity)),
                             1.0 / std::pow(h, m.tilt), 1.5 + 1.0 * h});
        break;
    case TModelKind::MissingFundamental:
        harmonics(2, 8, 1);
        break;
    case TModelKind::OddPartials:
        harmonics(1, 15, 2);
        break;
    case TModelKind::SubOctave:
        harmonics(1, 6, 1);
        lines.push_back({0.5, 0.5, 0.0});  // 6 dB below the tone's first partial
        break;
    }
    const double peakHz = m.f0 * std::pow(2.0, (m.vibratoCents + 1.0) / 1200.0) * voices.back();
    std::vector<double> x(n, 0.0);
    for (double voice : voices) {
        for (const TLine& line : lines) {
            if (line.ratio * peakHz >= PartialCeilingHz) continue;
            double p = phase(random);
            for (int i = 0; i < n; ++i) {
                const double t = i / FileRateHz;
                const double decay = line.decayDbPerS > 0.0 ? std::pow(10.0, -line.decayDbPerS * t / 20.0) : 1.0;
                x[i] += line.amplitude * decay * std::sin(p);
                p += 2.0 * std::numbers::pi * line.ratio * voice * m.TruthAt(t) / FileRateHz;
            }
        }
    }
    // Envelope: 20 ms attack, the decays' ramp, 50 ms release at the end.
    for (int i = 0; i < n; ++i) {
        const double t = i / FileRateHz;
        double gain = std::min(1.0, t / 0.02) * std::min(1.0, (FileSeconds - t) / 0.05);
        if (m.kind == TModelKind::Decay) {
            const double endT = LastBuffer * BufferSeconds;
            gain *= std::pow(10.0, (m.endDbfs - m.levelDbfs) * t / endT / 20.0);
        }
        x[i] *= gain;
    }
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    const double scale = std::pow(10.0, m.levelDbfs / 20.0) / std::max(peak, 1e-12);
    std::normal_distribution<double> noise(0.0, std::pow(10.0, -70.0 / 20.0));
    for (double& v : x) v = v * scale + noise(random);
    return x;
}

struct TVowelVoice {
    const char* voice;
    bool heldOut;
};
const TVowelVoice VowelVoices[] = {{"en+m1", false}, {"en+f2", false}, {"en+m3", true}, {"en+f4", true}};
const char* Vowels[] = {"A:", "i:", "u:", "O:", "3:"};
const int VowelPitches[] = {20, 50, 80};  // espeak-ng -p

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
    int truthPartial = 1;  // notes: the partial the truth was measured on
    std::string dropped;  // why the note has no truth to be held against
    bool subOctave = false;  // a real line at half the truth, within 20 dB of the first partial
    std::vector<double> bufferTruthHz;
    std::vector<bool> sounding, belowEightBits;
    std::vector<double> tonwickHz, aubioHz;  // per buffer; NaN: no tone
    std::string error;
};

std::vector<TItem> Corpus(const fs::path& dir) {
    std::vector<TItem> items;
    for (const TBank& bank : Banks) {
        for (const TInstrument& instrument : Instruments) {
            for (int note = instrument.lowNote; note <= instrument.highNote; note += 3) {
                TItem item;
                item.kind = TKind::Note;
                item.heldOut = bank.heldOut;
                item.group = instrument.family;
                item.bank = &bank;
                item.instrument = &instrument;
                item.midi = note;
                item.nominalHz = MidiHz(note);
                item.name = Format("%s %s %d %s", bank.name, instrument.name, note, NoteName(note).c_str());
                item.path = dir / "notes" / bank.name / Format("%03d-%03d.wav", instrument.program, note);
                items.push_back(item);
            }
        }
    }
    for (bool heldOut : {false, true}) {
        for (int k = 0; k < ModelKinds; ++k) {
            for (int i = 0; i < ModelsPerKind; ++i) {
                TItem item;
                item.kind = TKind::Model;
                item.heldOut = heldOut;
                item.group = ModelKindNames[k];
                item.model = DrawModel(static_cast<TModelKind>(k), i, heldOut);
                item.name = Format("%s %s #%d f0 %.2f Hz", heldOut ? "second" : "first", ModelKindNames[k], i,
                                   item.model.f0);
                item.path = dir / "models" / (heldOut ? "second" : "first") / Format("%d-%02d.wav", k, i);
                items.push_back(item);
            }
        }
    }
    for (const TVowelVoice& v : VowelVoices) {
        for (const char* vowel : Vowels) {
            for (int pitch : VowelPitches) {
                TItem item;
                item.kind = TKind::Vowel;
                item.heldOut = v.heldOut;
                item.group = "vowels";
                item.voice = v.voice;
                item.vowel = vowel;
                item.pitch = pitch;
                item.name = Format("vowel %s voice %s -p %d", vowel, v.voice, pitch);
                std::string file = Format("%s-%c-%d.wav", v.voice, vowel[0], pitch);
                item.path = dir / "vowels" / file;
                items.push_back(item);
            }
        }
    }
    return items;
}

// ------------------------------------------------------------ child processes

// Runs argv[0] (looked up in PATH) with argv, standard input and error on
// /dev/null; its standard output into *out when out is given. The exit
// status, or -1 when it could not be started.
int Run(const std::vector<std::string>& argv, std::string* out = nullptr) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (out && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (out)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        close(pipeFds[1]);
        if (spawned == 0) {
            char block[65536];
            for (ssize_t n; (n = read(pipeFds[0], block, sizeof block)) != 0;) {
                if (n < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                out->append(block, static_cast<std::size_t>(n));
            }
        }
        close(pipeFds[0]);
    }
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
    return false;
}

// --------------------------------------------------------------- sound files

struct TSound {
    double rateHz = 0.0;
    std::vector<double> x;  // mono
};

// The file's channels mixed to one; false when it cannot be read.
bool ReadSound(const std::string& path, TSound& sound, std::vector<double>* channelPeaks = nullptr) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    std::vector<double> frames(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_double(f, frames.data(), info.frames);
    sf_close(f);
    sound.rateHz = info.samplerate;
    sound.x.assign(static_cast<std::size_t>(got), 0.0);
    if (channelPeaks) channelPeaks->assign(info.channels, 0.0);
    for (sf_count_t i = 0; i < got; ++i) {
        for (int c = 0; c < info.channels; ++c) {
            const double v = frames[i * info.channels + c];
            sound.x[i] += v / info.channels;
            if (channelPeaks) (*channelPeaks)[c] = std::max((*channelPeaks)[c], std::fabs(v));
        }
    }
    return true;
}

// A name beside `path` for a file being made, of this process alone: runs
// on the same corpus at once make their files apart and rename them into
// place, so that no run sees another's partial file.
std::string PartName(const std::string& path, const char* suffix) {
    static std::atomic<int> count{0};
    return Format("%s.%d-%d%s", path.c_str(), static_cast<int>(getpid()), count++, suffix);
}

// A 16-bit mono WAV file, made beside `path` and renamed into place.
bool WriteSound(const std::string& path, double rateHz, const std::vector<double>& x) {
    const std::string part = PartName(path, ".wav");
    SF_INFO info{};
    info.samplerate = static_cast<int>(rateHz);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(part.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const sf_count_t wrote = sf_writef_double(f, x.data(), static_cast<sf_count_t>(x.size()));
    sf_close(f);
    if (wrote != static_cast<sf_count_t>(x.size())) return false;
    return std::rename(part.c_str(), path.c_str()) == 0;
}

// ------------------------------------------------------------ making files

void Put16(std::string& s, unsigned v) { s += char(v >> 8), s += char(v); }
void Put32(std::string& s, unsigned v) { Put16(s, v >> 16), Put16(s, v & 0xFFFF); }
void PutVariable(std::string& s, unsigned v) {
    std::string bytes(1, char(v & 0x7F));
    while (v >>= 7) bytes.insert(bytes.begin(), char(0x80 | (v & 0x7F)));
    s += bytes;
}

// A standard MIDI file of one note: program change and note on at 0, note
// off after holdSeconds, the end of the track at lengthSeconds (960 ticks
// a second: 480 a quarter at 120 a minute).
std::string OneNoteMidi(int program, int note, int velocity, double holdSeconds, double lengthSeconds) {
    const unsigned hold = static_cast<unsigned>(holdSeconds * 960.0);
    const unsigned rest = static_cast<unsigned>((lengthSeconds - holdSeconds) * 960.0);
    std::string track;
    track += std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7);  // tempo: 500000 us a quarter
    track += std::string("\x00\xC0", 2) + char(program);
    track += std::string("\x00\x90", 2) + char(note) + char(velocity);
    PutVariable(track, hold);
    track += std::string("\x80", 1) + char(note) + char(0);
    PutVariable(track, rest);
    track += std::string("\xFF\x2F\x00", 3);
    std::string file = "MThd";
    Put32(file, 6), Put16(file, 0), Put16(file, 1), Put16(file, 480);
    file += "MTrk";
    Put32(file, static_cast<unsigned>(track.size()));
    return file + track;
}

// Renders the note with fluidsynth, mixes it to mono and cuts it to
// FileSeconds. The synthesizer's gain is chosen so that the note's peak
// sits at RenderedPeakDbfs (halved first while a channel clips).
std::string RenderNote(const TItem& item) {
    const std::string midiPath = PartName(item.path, ".mid"), rendered = PartName(item.path, ".wav");
    {
        std::ofstream midi(midiPath, std::ios::binary);
        midi << OneNoteMidi(item.instrument->program, item.midi, 100, HoldSeconds, FileSeconds);
        if (!midi) return "cannot write " + midiPath;
    }
    const double wantedPeak = std::pow(10.0, RenderedPeakDbfs / 20.0);
    double gain = 1.0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int status = Run({"fluidsynth", "-ni", "-R", "0", "-C", "0", "-r", "44100", "-g", Format("%.4f", gain),
                                "-F", rendered, item.bank->path, midiPath});
        TSound sound;
        std::vector<double> peaks;
        if (status != 0 || !ReadSound(rendered, sound, &peaks)) {
            std::remove(rendered.c_str());
            std::remove(midiPath.c_str());
            return "fluidsynth failed on " + item.path;
        }
        sound.x.resize(static_cast<std::size_t>(FileSeconds * sound.rateHz), 0.0);
        const double peak = *std::max_element(peaks.begin(), peaks.end());  // of the louder channel
        if (peak >= 32766.0 / 32768.0) {
            gain /= 2.0;
            continue;
        }
        const double wantedGain = std::min(10.0, gain * wantedPeak / std::max(peak, 1e-9));  // fluidsynth's largest
        if (peak > 0.0 && std::fabs(20.0 * std::log10(wantedGain / gain)) > 1.0 && attempt < 7) {
            gain = wantedGain;
            continue;
        }
        std::remove(rendered.c_str());
        std::remove(midiPath.c_str());
        return WriteSound(item.path, sound.rateHz, sound.x) ? "" : "cannot write " + item.path;
    }
    std::remove(rendered.c_str());
    std::remove(midiPath.c_str());
    return "no gain renders without clipping: " + item.path;
}

std::string SpeakVowel(const TItem& item) {
    std::string phonemes = "[[";
    for (int i = 0; i < 18; ++i) phonemes += item.vowel;
    phonemes += "]]";
    const std::string part = PartName(item.path, ".wav");
    if (Run({"espeak-ng", "-v", item.voice, "-p", std::to_string(item.pitch), "-s", "80", "-w", part, phonemes}) != 0)
        return "espeak-ng failed on " + item.path;
    return std::rename(part.c_str(), item.path.c_str()) == 0 ? "" : "cannot write " + item.path;
}

std::string MakeFile(const TItem& item) {
    if (fs::exists(item.path)) return "";
    std::error_code ignored;
    fs::create_directories(fs::path(item.path).parent_path(), ignored);
    switch (item.kind) {
    case TKind::Note:
        return RenderNote(item);
    case TKind::Model:
        return WriteSound(item.path, FileRateHz, Synthesize(item.model)) ? "" : "cannot write " + item.path;
    case TKind::Vowel:
        return SpeakVowel(item);
    }
    return "";
}

// ------------------------------------------------------------------ truth

std::mutex fftwPlanner;  // FFTW's planner is not thread-safe; its execution is

// The power spectrum of x[from, to) under a Hann window, zero-padded to
// `size` points.
struct TSpectrum {
    double binHz = 0.0;
    double lobeHz = 0.0;  // half the width of a steady line's main lobe
    std::vector<double> power;
};

TSpectrum LongSpectrum(const TSound& sound, double fromS, double toS, int size) {
    const int from = static_cast<int>(fromS * sound.rateHz);
    const int to = std::min(static_cast<int>(toS * sound.rateHz), static_cast<int>(sound.x.size()));
    double* in = fftw_alloc_real(size);
    fftw_complex* out = fftw_alloc_complex(size / 2 + 1);
    fftw_plan plan;
    {
        std::lock_guard lock(fftwPlanner);
        plan = fftw_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE);
    }
    std::fill(in, in + size, 0.0);
    const int n = std::max(to - from, 1);
    for (int i = 0; i < n && from + i < to; ++i)
        in[i] = sound.x[from + i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n));
    fftw_execute(plan);
    TSpectrum s;
    s.binHz = sound.rateHz / size;
    s.lobeHz = 2.0 * sound.rateHz / n;
    s.power.resize(size / 2 + 1);
    for (int k = 0; k <= size / 2; ++k) s.power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    {
        std::lock_guard lock(fftwPlanner);
        fftw_destroy_plan(plan);
    }
    fftw_free(in);
    fftw_free(out);
    return s;
}

// A spectral line near a frequency.
struct TLine {
    bool found = false;     // a local maximum inside the search window
    double peakHz = 0.0;    // the maximum, interpolated on the log power
    double meanHz = 0.0;    // the power-weighted mean frequency within +-50 cents of it (above the floor)
    double db = -400.0;     // its power
    double prominenceDb = 0.0;  // over the median power within +-2 semitones (or 4 main lobes)
};

TLine FindLine(const TSpectrum& s, double centreHz, double searchCents) {
    TLine line;
    const int last = static_cast<int>(s.power.size()) - 2;
    const auto bin = [&](double hz) { return std::clamp(static_cast<int>(std::lround(hz / s.binHz)), 1, last); };
    const int k0 = bin(centreHz * std::pow(2.0, -searchCents / 1200.0));
    const int k1 = bin(centreHz * std::pow(2.0, searchCents / 1200.0));
    int k = k0;
    for (int j = k0 + 1; j <= k1; ++j)
        if (s.power[j] > s.power[k]) k = j;
    if (k == k0 || k == k1 || s.power[k] <= 0.0) return line;

    const double floorHalfWidthHz =
        std::min(std::max(centreHz * (std::pow(2.0, 2.0 / 12.0) - 1.0), 4.0 * s.lobeHz), 0.45 * centreHz);
    std::vector<double> around(s.power.begin() + bin(centreHz - floorHalfWidthHz),
                               s.power.begin() + bin(centreHz + floorHalfWidthHz) + 1);
    std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
    const double floor = std::max(around[around.size() / 2], 1e-300);

    const double a = std::log(std::max(s.power[k - 1], 1e-300)), b = std::log(s.power[k]),
                 c = std::log(std::max(s.power[k + 1], 1e-300));
    const double denominator = a - 2.0 * b + c;
    const double offset = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    line.found = true;
    line.peakHz = (k + offset) * s.binHz;
    line.db = 10.0 * std::log10(s.power[k]);
    line.prominenceDb = 10.0 * std::log10(s.power[k] / floor);

    const double halfWidthHz = std::max(line.peakHz * (std::pow(2.0, 50.0 / 1200.0) - 1.0), 1.3 * s.lobeHz);
    double sum = 0.0, weighted = 0.0;
    for (int j = bin(line.peakHz - halfWidthHz); j <= bin(line.peakHz + halfWidthHz); ++j) {
        const double p = std::max(s.power[j] - floor, 0.0);
        sum += p;
        weighted += p * j * s.binHz;
    }
    line.meanHz = sum > 0.0 ? weighted / sum : line.peakHz;
    return line;
}

constexpr double ClearProminenceDb = 20.0;

// The truth of a rendered note: its first partial over 0.4 .. 3.6 s, or,
// where that is absent or very weak, the lowest clear partial h divided by h.
void NoteTruth(TItem& item, const TSound& sound) {
    double peak = 0.0;
    for (double v : sound.x) peak = std::max(peak, std::fabs(v));
    if (peak < 1e-4) {
        item.dropped = "silent: the bank holds no sample for it";
        return;
    }
    const TSpectrum s = LongSpectrum(sound, 0.4, 3.6, 1 << 21);
    std::vector<TLine> lines(9);
    double strongestDb = -400.0;
    for (int h = 1; h <= 8; ++h) {
        if (h * item.nominalHz > 0.45 * sound.rateHz) break;
        lines[h] = FindLine(s, h * item.nominalHz, 80.0 + 20.0 * (h - 1));
        if (lines[h].found && lines[h].prominenceDb >= ClearProminenceDb) strongestDb = std::max(strongestDb, lines[h].db);
    }
    const auto clear = [&](int h, double belowStrongestDb) {
        return lines[h].found && lines[h].prominenceDb >= ClearProminenceDb && lines[h].db >= strongestDb - belowStrongestDb;
    };
    const TLine sub = FindLine(s, item.nominalHz / 2.0, 80.0);
    item.subOctave = lines[1].found && sub.found && sub.prominenceDb >= ClearProminenceDb && sub.db >= lines[1].db - 20.0;
    if (clear(1, 50.0)) {
        item.truthHz = lines[1].meanHz;
        item.truthHow = Format("partial 1 (peak %.3f Hz)", lines[1].peakHz);
    } else {
        for (int h = 2; h <= 5 && item.truthHz == 0.0; ++h) {
            if (!clear(h, 30.0)) continue;
            item.truthHz = lines[h].meanHz / h;
            item.truthPartial = h;
            item.truthHow = Format("partial %d / %d (stretched on strings)", h, h);
        }
    }
    if (item.truthHz == 0.0) {
        item.dropped = "no clear partial";
        return;
    }
    const double off = Cents(item.truthHz, item.nominalHz);
    if (std::fabs(off) > RightCents) item.dropped = Format("truth %+.0f cents from the nominal %.2f Hz", off, item.nominalHz);
}

// The fundamental of the file's own samples over [fromS, toS) by the
// normalised square difference (McLeod): the first key maximum within 0.9
// of the highest, between 50 and 1000 Hz; 0 when no maximum reaches 0.5.
double AutocorrelationHz(const TSound& sound, double fromS, double toS) {
    const int from = static_cast<int>(fromS * sound.rateHz);
    const int to = std::min(static_cast<int>(toS * sound.rateHz), static_cast<int>(sound.x.size()));
    const int minLag = static_cast<int>(sound.rateHz / 1000.0), maxLag = static_cast<int>(sound.rateHz / 50.0) + 2;
    const int n = to - from - maxLag;
    if (n < maxLag * 2) return 0.0;
    const double* x = sound.x.data() + from;
    std::vector<double> nsdf(maxLag + 1, 0.0);
    for (int lag = 0; lag <= maxLag; ++lag) {
        double r = 0.0, m = 0.0;
        for (int i = 0; i < n; ++i) {
            r += x[i] * x[i + lag];
            m += x[i] * x[i] + x[i + lag] * x[i + lag];
        }
        nsdf[lag] = m > 0.0 ? 2.0 * r / m : 0.0;
    }
    // Key maxima: the highest point of each positive stretch after the first
    // negative-going zero crossing.
    std::vector<int> keys;
    int lag = 1;
    while (lag < maxLag && nsdf[lag] > 0.0) ++lag;
    while (lag < maxLag) {
        while (lag < maxLag && nsdf[lag] <= 0.0) ++lag;
        int best = lag;
        while (lag < maxLag && nsdf[lag] > 0.0) {
            if (nsdf[lag] > nsdf[best]) best = lag;
            ++lag;
        }
        if (best > minLag && best < maxLag) keys.push_back(best);
    }
    double highest = 0.0;
    for (int k : keys) highest = std::max(highest, nsdf[k]);
    if (highest < 0.5) return 0.0;
    for (int k : keys) {
        if (nsdf[k] < 0.9 * highest) continue;
        const double a = nsdf[k - 1], b = nsdf[k], c = nsdf[k + 1];
        const double denominator = a - 2.0 * b + c;
        const double offset = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
        return sound.rateHz / (k + offset);
    }
    return 0.0;
}

// A rendered note's truth over one buffer's span: its partial measured
// there as over the whole note, or the whole note's truth where the partial
// is not clear in the span.
double BufferNoteTruth(const TItem& item, const TSound& sound, double fromS, double toS) {
    const int h = item.truthPartial;
    const TSpectrum s = LongSpectrum(sound, fromS, toS, 1 << 18);
    const TLine line = FindLine(s, h * item.truthHz, 30.0);
    if (!line.found || line.prominenceDb < ClearProminenceDb) return item.truthHz;
    return line.meanHz / h;
}

// Per buffer: whether the note sounds, and its truth.
void BufferTruth(TItem& item, const TSound& sound) {
    const int buffers = static_cast<int>(sound.x.size() / sound.rateHz / BufferSeconds);
    item.sounding.assign(buffers, false);
    item.belowEightBits.assign(buffers, false);
    item.bufferTruthHz.assign(buffers, 0.0);
    std::vector<double> vowelTruths;
    for (int b = 1; b <= buffers; ++b) {
        const double fromS = (b - 1) * BufferSeconds, toS = b * BufferSeconds;
        const std::size_t from = static_cast<std::size_t>(fromS * sound.rateHz);
        const std::size_t to = std::min(static_cast<std::size_t>(toS * sound.rateHz), sound.x.size());
        double sum = 0.0, peak = 0.0;
        for (std::size_t i = from; i < to; ++i) sum += sound.x[i] * sound.x[i], peak = std::max(peak, std::fabs(sound.x[i]));
        const double dbfs = 10.0 * std::log10(std::max(sum / std::max<std::size_t>(to - from, 1), 1e-30));
        item.sounding[b - 1] = dbfs > SoundingDbfs;
        item.belowEightBits[b - 1] = 20.0 * std::log10(std::max(peak, 1e-15)) < EightBitFloorDbfs;
        switch (item.kind) {
        case TKind::Note:
            item.bufferTruthHz[b - 1] = item.dropped.empty() ? BufferNoteTruth(item, sound, fromS, toS) : 0.0;
            break;
        case TKind::Model: {
            // The mean of the instantaneous frequency over the span.
            double mean = 0.0;
            for (std::size_t i = from; i < to; ++i) mean += item.model.TruthAt(i / sound.rateHz);
            item.bufferTruthHz[b - 1] = mean / std::max<std::size_t>(to - from, 1);
            break;
        }
        case TKind::Vowel:
            if (item.sounding[b - 1]) item.bufferTruthHz[b - 1] = AutocorrelationHz(sound, fromS, toS);
            if (item.bufferTruthHz[b - 1] > 0.0) vowelTruths.push_back(item.bufferTruthHz[b - 1]);
            break;
        }
    }
    if (item.kind == TKind::Model) {
        item.truthHz = item.model.f0;
        item.truthHow = item.model.kind == TModelKind::Inharmonic ? "first partial" : "construction";
        item.subOctave = item.model.kind == TModelKind::SubOctave;
    }
    if (item.kind == TKind::Vowel && !vowelTruths.empty()) {
        std::sort(vowelTruths.begin(), vowelTruths.end());
        item.truthHz = vowelTruths[vowelTruths.size() / 2];
        item.truthHow = "autocorrelation per buffer";
    }
}

// --------------------------------------------------------------- the readers

// Tonwick's "hz" per buffer from its JSON Lines; false when it wrote none.
bool ReadTonwick(const std::string& program, TItem& item) {
    std::string out;
    const int status = Run({program, "--console", "--input", item.path, "--format", "jsonl"}, &out);
    std::stringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t buffer = line.find("\"buffer\": "), hz = line.find("\"hz\": ");
        if (buffer == std::string::npos || hz == std::string::npos) continue;
        const int b = std::atoi(line.c_str() + buffer + 10);
        if (b < 1) continue;
        if (static_cast<int>(item.tonwickHz.size()) < b) item.tonwickHz.resize(b, Nan);
        const char* value = line.c_str() + hz + 6;
        item.tonwickHz[b - 1] = std::strncmp(value, "null", 4) == 0 ? Nan : std::strtod(value, nullptr);
    }
    if (item.tonwickHz.empty()) {
        item.error = Format("%s --console --input %s --format jsonl: exit status %d, no reading", program.c_str(),
                            item.path.c_str(), status);
        return false;
    }
    return true;
}

// aubio's yin per buffer: the median of its estimates in the buffer's span,
// no tone when most are 0. Its output is kept beside the file.
bool ReadAubio(TItem& item) {
    const std::string cache = item.path + ".aubio";
    std::string out;
    {
        std::ifstream in(cache);
        std::stringstream s;
        s << in.rdbuf();
        out = s.str();
    }
    if (out.empty()) {
        if (Run({"aubiopitch", "-p", "yin", "-i", item.path}, &out) != 0 || out.empty()) {
            item.error = "aubiopitch -p yin -i " + item.path + " failed";
            return false;
        }
        const std::string part = PartName(cache, "");
        std::ofstream(part) << out;
        std::rename(part.c_str(), cache.c_str());
    }
    std::vector<std::vector<double>> spans;
    std::stringstream lines(out);
    for (double t, hz; lines >> t >> hz;) {
        const int b = static_cast<int>(t / BufferSeconds) + 1;
        if (static_cast<int>(spans.size()) < b) spans.resize(b);
        spans[b - 1].push_back(hz);
    }
    item.aubioHz.assign(spans.size(), Nan);
    for (std::size_t b = 0; b < spans.size(); ++b) {
        std::vector<double> voiced;
        for (double hz : spans[b])
            if (hz > 0.0) voiced.push_back(hz);
        if (voiced.empty() || 2 * voiced.size() <= spans[b].size()) continue;
        std::nth_element(voiced.begin(), voiced.begin() + voiced.size() / 2, voiced.end());
        item.aubioHz[b] = voiced[voiced.size() / 2];
    }
    return true;
}

void Process(TItem& item, const std::string& program) {
    item.error = MakeFile(item);
    if (!item.error.empty()) return;
    TSound sound;
    if (!ReadSound(item.path, sound)) {
        item.error = "cannot read " + item.path;
        return;
    }
    if (item.kind == TKind::Note) NoteTruth(item, sound);
    BufferTruth(item, sound);
    if (!ReadTonwick(program, item)) return;
    ReadAubio(item);
}

// --------------------------------------------------------------- the figures

// What a reader made of the sounding buffers 2 .. 5 of a set of notes.
struct TTally {
    int notes = 0, notesRight = 0;
    int64_t sounding = 0, right = 0, noTone = 0, off = 0;
    std::vector<double> centsRight;
    int64_t underEightBits = 0;  // sounding buffers the program takes in as silence
    int subOctaveNotes = 0;      // notes holding a real sub-octave, their buffers, those read there
    int64_t subOctaveBuffers = 0, atSubOctave = 0;

    // Adds the note; true when it counted (some buffer sounds with a truth)
    // and was right.
    bool Add(const TItem& item, const std::vector<double>& readHz) {
        int sounds = 0, rightHere = 0;
        for (int b = FirstBuffer; b <= LastBuffer && b <= static_cast<int>(item.sounding.size()); ++b) {
            if (!item.sounding[b - 1] || item.bufferTruthHz[b - 1] <= 0.0) continue;
            ++sounds;
            const double hz = b <= static_cast<int>(readHz.size()) ? readHz[b - 1] : Nan;
            if (item.belowEightBits[b - 1]) ++underEightBits;
            if (item.subOctave) {
                ++subOctaveBuffers;
                if (std::isfinite(hz) && hz > 0.0 && std::fabs(Cents(hz, item.bufferTruthHz[b - 1] / 2.0)) <= RightCents)
                    ++atSubOctave;
            }
            if (!std::isfinite(hz) || hz <= 0.0) {
                ++noTone;
                continue;
            }
            const double cents = Cents(hz, item.bufferTruthHz[b - 1]);
            if (std::fabs(cents) <= RightCents) {
                ++rightHere;
                centsRight.push_back(std::fabs(cents));
            } else {
                ++off;
            }
        }
        if (sounds == 0) return false;
        sounding += sounds;
        right += rightHere;
        ++notes;
        if (item.subOctave) ++subOctaveNotes;
        const bool noteRight = 2 * rightHere > sounds;
        if (noteRight) ++notesRight;
        return noteRight;
    }
    void Add(const TTally& t) {
        notes += t.notes, notesRight += t.notesRight, sounding += t.sounding, right += t.right;
        noTone += t.noTone, off += t.off;
        underEightBits += t.underEightBits, subOctaveNotes += t.subOctaveNotes;
        subOctaveBuffers += t.subOctaveBuffers, atSubOctave += t.atSubOctave;
        centsRight.insert(centsRight.end(), t.centsRight.begin(), t.centsRight.end());
    }
    double NotesRight() const { return notes ? 100.0 * notesRight / notes : 0.0; }
    double Share(int64_t part) const { return sounding ? 100.0 * part / sounding : 0.0; }
    double Quantile(double q) const {
        if (centsRight.empty()) return Nan;
        std::vector<double> v = centsRight;
        const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()));
        std::nth_element(v.begin(), v.begin() + i, v.end());
        return v[i];
    }
};

// Both readers' tallies of one group.
struct TRow {
    TTally tonwick, aubio;
    void Add(const TRow& r) { tonwick.Add(r.tonwick), aubio.Add(r.aubio); }
};

void PrintHeader(const char* title) {
    std::printf("\n%s\n", title);
    std::printf("%-20s %5s | %-50s | %-50s\n", "", "", "Tonwick", "aubio yin");
    std::printf("%-20s %5s |", "group", "notes");
    for (int i = 0; i < 2; ++i)
        std::printf(" %7s %7s %7s %7s %8s %8s |", "notes%", "bufs%", "none%", "off%", "med ct", "p95 ct");
    std::printf("\n");
}

void PrintRow(const std::string& name, const TRow& row) {
    std::printf("%-20s %5d |", name.c_str(), row.tonwick.notes);
    for (const TTally* t : {&row.tonwick, &row.aubio})
        std::printf(" %7.1f %7.1f %7.1f %7.1f %8.3f %8.3f |", t->NotesRight(), t->Share(t->right), t->Share(t->noTone),
                    t->Share(t->off), t->Quantile(0.5), t->Quantile(0.95));
    std::printf("\n");
}

std::string Readings(const std::vector<double>& hz, int buffers) {
    std::string s;
    for (int b = 1; b <= buffers; ++b) {
        const double v = b <= static_cast<int>(hz.size()) ? hz[b - 1] : Nan;
        s += std::isfinite(v) && v > 0.0 ? Format(" %8.2f", v) : Format(" %8s", "-");
    }
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--tonwick PATH] [--corpus DIR] [--jobs N] [--quick] [--only NAME] [--failures]\n"
                 "  --tonwick PATH  the program to measure (default: the build's)\n"
                 "  --corpus DIR    where the corpus is made and reused (default: the build's bench/corpus)\n"
                 "  --jobs N        files read at once (default: the number of cores)\n"
                 "  --quick         every third file of each group\n"
                 "  --only NAME     the files whose name or group holds NAME (e.g. violin, woodwind, vibrato, TimGM6mb)\n"
                 "  --failures      list each note Tonwick reads wrong or not at all, with aubio's readings\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = TONWICK_PROGRAM, corpusDir = TONWICK_CORPUS, only;
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool quick = false, failures = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--tonwick" && hasValue) {
            program = argv[++i];
        } else if (a == "--corpus" && hasValue) {
            corpusDir = argv[++i];
        } else if (a == "--jobs" && hasValue) {
            jobs = std::atoi(argv[++i]);
            if (jobs < 1) return Usage(argv[0]);
        } else if (a == "--only" && hasValue) {
            only = Lower(argv[++i]);
        } else if (a == "--quick") {
            quick = true;
        } else if (a == "--failures") {
            failures = true;
        } else {
            return Usage(argv[0]);
        }
    }
    const auto started = std::chrono::steady_clock::now();

    for (const char* tool : {"fluidsynth", "aubiopitch", "espeak-ng"}) {
        if (!OnPath(tool)) {
            std::fprintf(stderr, "%s: %s is missing; scripts/install-deps --bench installs it\n", argv[0], tool);
            return 2;
        }
    }
    for (const TBank& bank : Banks) {
        if (!fs::exists(bank.path)) {
            std::fprintf(stderr, "%s: %s is missing; scripts/install-deps --bench installs it\n", argv[0], bank.path);
            return 2;
        }
    }
    if (access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "%s: no program at %s (--tonwick PATH)\n", argv[0], program.c_str());
        return 2;
    }

    const fs::path dir = fs::path(corpusDir) / CorpusVersion;

    std::vector<TItem> items;
    {
        std::map<std::string, int> seen;
        for (TItem& item : Corpus(dir)) {
            const int index = seen[item.group + (item.heldOut ? "/held out" : "/tuning")]++;
            if (quick && index % 3 != 0) continue;
            if (!only.empty() && Lower(item.name).find(only) == std::string::npos &&
                Lower(item.group).find(only) == std::string::npos)
                continue;
            items.push_back(std::move(item));
        }
    }
    if (items.empty()) {
        std::fprintf(stderr, "%s: no file matches --only %s\n", argv[0], only.c_str());
        return 2;
    }

    // The files are made (where missing), measured and read in parallel.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int j = 0; j < std::min<int>(jobs, static_cast<int>(items.size())); ++j)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < items.size();) Process(items[i], program);
        });
    for (std::thread& w : workers) w.join();
    const double readSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Tallies per set and group.
    std::map<std::string, TRow> rows[2];  // [held out]
    std::vector<const TItem*> wrong, dropped, broken, uncounted;
    TTally truthSpread[2];  // rendered notes: |the buffer's truth - the note's| in cents
    int corpusCount[2][3] = {};
    for (const TItem& item : items) {
        ++corpusCount[item.heldOut][static_cast<int>(item.kind)];
        if (!item.error.empty()) {
            broken.push_back(&item);
            continue;
        }
        if (!item.dropped.empty()) {
            dropped.push_back(&item);
            continue;
        }
        if (item.kind == TKind::Note)
            for (int b = FirstBuffer; b <= LastBuffer && b <= static_cast<int>(item.sounding.size()); ++b)
                if (item.sounding[b - 1] && item.bufferTruthHz[b - 1] > 0.0)
                    truthSpread[item.heldOut].centsRight.push_back(std::fabs(Cents(item.bufferTruthHz[b - 1], item.truthHz)));
        TRow& row = rows[item.heldOut][item.group];
        const int before = row.tonwick.notes;
        const bool right = row.tonwick.Add(item, item.tonwickHz);
        row.aubio.Add(item, item.aubioHz);
        if (row.tonwick.notes == before)
            uncounted.push_back(&item);
        else if (!right)
            wrong.push_back(&item);
    }

    std::printf("Instrument corpus of the precise reading: %s --console --format jsonl against aubiopitch -p yin\n",
                program.c_str());
    std::printf("corpus %s%s: ", dir.c_str(), quick ? " (--quick: every third file)" : "");
    std::printf("tuning %d notes, %d models, %d vowels; held out %d notes, %d models, %d vowels\n", corpusCount[0][0],
                corpusCount[0][1], corpusCount[0][2], corpusCount[1][0], corpusCount[1][1], corpusCount[1][2]);
    std::printf("Buffers %d..%d where the note sounds (RMS > %.0f dBFS); right: within %.0f cents of the truth; a note "
                "is right when most of its buffers are.\n"
                "notes%%: notes right; bufs%%: buffers right; none%%: no tone; off%%: read more than %.0f cents off "
                "(octave, partial); med/p95 ct: |error| of the right buffers.\n"
                "Truth: notes, the first partial measured on the audio (a 2^21-point transform over 0.4..3.6 s); models, "
                "the mean frequency over the buffer by construction; vowels, a normalised autocorrelation per buffer.\n",
                FirstBuffer, LastBuffer, SoundingDbfs, RightCents, RightCents);

    bool allMet = true;
    std::vector<std::string> verdicts;
    const auto target = [&](bool met, const std::string& text) {
        allMet = allMet && met;
        verdicts.push_back(std::string(met ? "  met     " : "  MISSED  ") + text);
    };
    for (int heldOut = 0; heldOut < 2; ++heldOut) {
        const char* set = heldOut ? "held out" : "tuning";
        PrintHeader(heldOut ? "Held out (never tuned on): TimGM6mb notes, models of the second seed and parameter set, "
                              "voices en+m3 en+f4"
                            : "Tuning: FluidR3_GM notes, models of the first seed, voices en+m1 en+f2");
        std::map<std::string, TRow>& r = rows[heldOut];
        TRow instruments, models, all;
        for (const char* family : Families) {
            if (!r.count(family)) continue;
            PrintRow(family, r[family]);
            instruments.Add(r[family]);
            target(r[family].tonwick.NotesRight() >= 93.0, Format("%s, %s: notes right >= 93 %% (%.1f)", set, family,
                                                                  r[family].tonwick.NotesRight()));
        }
        if (instruments.tonwick.notes) PrintRow("instruments", instruments);
        for (const char* kind : ModelKindNames) {
            if (!r.count(kind)) continue;
            PrintRow(kind, r[kind]);
            models.Add(r[kind]);
            target(r[kind].tonwick.NotesRight() >= 93.0,
                   Format("%s, model %s: notes right >= 93 %% (%.1f)", set, kind, r[kind].tonwick.NotesRight()));
        }
        if (models.tonwick.notes) PrintRow("models", models);
        all.Add(instruments), all.Add(models);
        if (all.tonwick.notes) PrintRow("all notes", all);
        if (r.count("vowels")) {
            PrintRow("vowels", r["vowels"]);
            const TTally& v = r["vowels"].tonwick;
            target(v.Share(v.noTone) <= 5.0, Format("%s, vowels: read on >= 95 %% of voiced buffers (%.1f)", set,
                                                    100.0 - v.Share(v.noTone)));
        }
        if (all.tonwick.notes) {
            const TTally& t = all.tonwick;
            std::printf("Sounding buffers under half a step of the program's 8-bit intake (peak < %.1f dBFS: read in "
                        "as silence): %lld of %lld (%.1f %%)\n",
                        EightBitFloorDbfs, static_cast<long long>(t.underEightBits), static_cast<long long>(t.sounding),
                        t.Share(t.underEightBits));
            if (!truthSpread[heldOut].centsRight.empty())
                std::printf("Rendered notes: the truth of a buffer (its partial measured over the buffer's span) differs "
                            "from the note's by median %.3f, 95th percentile %.3f cents\n",
                            truthSpread[heldOut].Quantile(0.5), truthSpread[heldOut].Quantile(0.95));
            if (t.subOctaveNotes) {
                const TTally& a = all.aubio;
                std::printf("Notes holding a real sub-octave (a line at half the truth within 20 dB of the first "
                            "partial): %d; their buffers read at the sub-octave: Tonwick %.1f %%, aubio %.1f %%\n",
                            t.subOctaveNotes, 100.0 * t.atSubOctave / std::max<int64_t>(t.subOctaveBuffers, 1),
                            100.0 * a.atSubOctave / std::max<int64_t>(a.subOctaveBuffers, 1));
            }
            target(t.NotesRight() >= 98.0, Format("%s, all notes: notes right >= 98 %% (%.1f)", set, t.NotesRight()));
            target(t.Share(t.right) >= 95.0,
                   Format("%s, all notes: sounding buffers right >= 95 %% (%.1f)", set, t.Share(t.right)));
            target(t.Share(t.noTone) <= 2.0,
                   Format("%s, all notes: no tone on <= 2 %% of sounding buffers (%.1f)", set, t.Share(t.noTone)));
            target(t.Quantile(0.5) <= 0.5,
                   Format("%s, all notes: median |error| <= 0.5 cents (%.3f)", set, t.Quantile(0.5)));
            target(t.Quantile(0.95) <= 3.0,
                   Format("%s, all notes: 95th percentile |error| <= 3 cents (%.3f)", set, t.Quantile(0.95)));
        }
    }

    if (!dropped.empty()) {
        std::printf("\nNotes without a truth to hold readings against (left out of the figures): %zu\n", dropped.size());
        for (const TItem* item : dropped) std::printf("  %-50s %s\n", item->name.c_str(), item->dropped.c_str());
    }
    if (!uncounted.empty()) {
        std::printf("\nFiles with no sounding buffer %d..%d that has a truth (left out of the figures): %zu\n",
                    FirstBuffer, LastBuffer, uncounted.size());
        for (const TItem* item : uncounted) std::printf("  %s\n", item->name.c_str());
    }
    if (!broken.empty()) {
        std::printf("\nFiles that could not be made or read: %zu\n", broken.size());
        for (const TItem* item : broken) std::printf("  %s\n", item->error.c_str());
        allMet = false;
    }
    if (failures) {
        std::printf("\nNotes Tonwick reads wrong or not at all (%zu): readings of buffers 1..%d in Hz, '-' no tone\n",
                    wrong.size(), LastBuffer);
        for (const TItem* item : wrong) {
            std::printf("  %s%s: truth %.3f Hz (%s)%s\n", item->heldOut ? "[held out] " : "", item->name.c_str(),
                        item->truthHz, item->truthHow.c_str(), item->subOctave ? ", holds a real sub-octave" : "");
            std::printf("    truth    %s\n", Readings(item->bufferTruthHz, LastBuffer).c_str());
            std::printf("    Tonwick  %s\n    aubio    %s\n", Readings(item->tonwickHz, LastBuffer).c_str(),
                        Readings(item->aubioHz, LastBuffer).c_str());
        }
    }

    std::printf("\nTargets (Tonwick):\n");
    for (const std::string& v : verdicts) std::printf("%s\n", v.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("\n%s in %.1f s (files made and read in %.1f s, %d jobs)\n",
                allMet ? "All targets met" : "Some targets MISSED", seconds, readSeconds, jobs);
    return allMet ? 0 : 1;
}
