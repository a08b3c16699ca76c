// The instrument corpus: the generated tones, the list of files, and their
// making by fluidsynth, espeak-ng and libsndfile.
#include "bench/instruments/Corpus.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/SoundFiles.h"

// Lists a corpus of test sounds and makes each file on demand. Corpus builds the items without
// rendering a sound, and MakeFile then takes one item and renders, synthesizes or speaks it,
// depending on its kind. Generated tones go from DrawModel through Synthesize to WriteSound, while
// notes and vowels go through Run to outside programs, with rendered notes read back by ReadSound
// to correct their gain. Files are made under a name from MakingName and renamed when complete,
// which is why MakeFile can take an existing path as finished.
extern char** environ;

namespace instruments {

// The seed depends on set, kind and index alone, and with 16 indices to a kind no two tones share
// one. All kinds make the same draws in the same order, used or not, so inserting, removing or
// reordering a draw changes the values after it, and files already made would no longer match
// their truth.
TModel DrawModel(TModelKind kind, int index, bool heldOut) {
    std::mt19937_64 random((heldOut ? 2000003u : 1000003u) + 1009u * static_cast<unsigned>(kind) + index);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(random); };
    TModel m;
    m.kind = kind;
    // With 16 tones over 60 to 1500 Hz, each index owns a slot about 1.22 times as high at its top
    // as at its bottom, so no stretch of the range is left empty by chance.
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
    // Even indices glide up and odd ones down, so both directions are equally represented.
    m.glideCentsPerS = between(2.0, 8.0) * (index % 2 ? -1.0 : 1.0);
    m.inharmonicity = std::pow(10.0, between(-4.0, -3.0));
    m.endDbfs = between(-52.0, -48.0);
    m.seed = random();
    // Drawn after the seed so that this extra draw leaves the decay's other values as they are.
    if (kind == TModelKind::Decay) m.levelDbfs = between(-8.0, -5.0);
    return m;
}

// The samples follow from the model alone: its seed drives first the phases, then the noise.
// Changing how many lines are kept therefore changes the noise too.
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
    case TModelKind::Decay: harmonics(1, 8, 1); break;
    case TModelKind::Ensemble: {
        harmonics(1, 8, 1);
        // Turns cents into a frequency ratio: 8 cents give d = 0.0046. The outer voices lie
        // equally far from f0 in Hz, so the mean of the three stays at the truth.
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
    // No line is made at f0 itself, yet f0 stays the truth. Partial 8 is dropped below where it
    // would reach the ceiling.
    case TModelKind::MissingFundamental: harmonics(2, 8, 1); break;
    case TModelKind::OddPartials: harmonics(1, 15, 2); break;
    case TModelKind::SubOctave:
        harmonics(1, 6, 1);
        lines.push_back({0.5, 0.5, 0.0});  // 6 dB below the tone's first partial
        break;
    }
    // The sharpest voice comes last in the list, hence back(). A vibrato of 60 cents on 1500 Hz
    // gives about 1554 Hz here, so partial 3 (4661 Hz) is kept and partial 4 (6215 Hz) is not.
    const double peakHz = m.f0 * std::pow(2.0, (m.vibratoCents + 1.0) / 1200.0) * voices.back();
    std::vector<double> x(n, 0.0);
    for (double voice : voices) {
        for (const TLine& line : lines) {
            // A line is left out for the whole file, so that none cuts in and out as the vibrato
            // swings.
            if (line.ratio * peakHz >= PartialCeilingHz) continue;
            double p = phase(random);
            for (int i = 0; i < n; ++i) {
                const double t = i / FileRateHz;
                const double decay = line.decayDbPerS > 0.0 ? std::pow(10.0, -line.decayDbPerS * t / 20.0) : 1.0;
                x[i] += line.amplitude * decay * std::sin(p);
                // The phase is summed from the momentary frequency. Computing sin(2 pi f t) with a
                // changing f would give a pitch other than TruthAt's.
                p += 2.0 * std::numbers::pi * line.ratio * voice * m.TruthAt(t) / FileRateHz;
            }
        }
    }
    // Envelope: 20 ms attack, the decays' ramp, 50 ms release at the end.
    for (int i = 0; i < n; ++i) {
        const double t = i / FileRateHz;
        double gain = std::min(1.0, t / 0.02) * std::min(1.0, (FileSeconds - t) / 0.05);
        if (m.kind == TModelKind::Decay) {
            // Buffer 5 ends at 5 * 8192 / 11025 = 3.72 s. The ramp is straight in dB, reaches
            // endDbfs there and continues at the same slope to the end of the file.
            const double endT = LastBuffer * BufferSeconds;
            gain *= std::pow(10.0, (m.endDbfs - m.levelDbfs) * t / endT / 20.0);
        }
        x[i] *= gain;
    }
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    // Scaled after the envelope, so the peak of the finished tone sits at levelDbfs. The noise is
    // added after scaling and keeps its level whatever the tone's.
    const double scale = std::pow(10.0, m.levelDbfs / 20.0) / std::max(peak, 1e-12);
    std::normal_distribution<double> noise(0.0, std::pow(10.0, -70.0 / 20.0));
    for (double& v : x) v = v * scale + noise(random);
    return x;
}

std::vector<TItem> Corpus(const fs::path& dir) {
    std::vector<TItem> items;
    for (const TBank& bank : Banks) {
        for (const TInstrument& instrument : Instruments) {
            // Every third semitone from the lowest note; the highest is reached only if the steps
            // land on it. The guitars, 40 to 83, end at 82.
            for (int note = instrument.lowNote; note <= instrument.highNote; note += 3) {
                TItem item;
                item.kind = TKind::Note;
                item.heldOut = bank.heldOut;
                item.group = instrument.family;
                // Points into the constant tables, which outlive the items, so copying an item is
                // fine.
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
                item.name =
                    Format("%s %s #%d f0 %.2f Hz", heldOut ? "second" : "first", ModelKindNames[k], i, item.model.f0);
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
                // Only the vowel's first character enters the file name. The present five differ
                // in it; a new vowel sharing one would get the same path as another.
                std::string file = Format("%s-%c-%d.wav", v.voice, vowel[0], pitch);
                item.path = dir / "vowels" / file;
                items.push_back(item);
            }
        }
    }
    return items;
}

// ------------------------------------------------------------ child processes

int Run(const std::vector<std::string>& argv, std::string* out) {
    // These pointers borrow the strings of argv, which must stay unchanged until the child has
    // been spawned.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps the pipe's own descriptors out of children; the copy made on descriptor
    // 1 stays open in the child.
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
        // The parent's write end must be closed first, or the read below would never see the end
        // of the output.
        close(pipeFds[1]);
        if (spawned == 0) {
            char block[65536];
            // The output is drained before waiting for the child, since a child facing a full pipe
            // would block and never exit.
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
    // A child ended by a signal gives 128 plus its number, as shells do: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    // Empty PATH entries are skipped, not taken as the current folder. An unset PATH finds
    // nothing.
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
    return false;
}

bool ReadSound(const std::string& path, TSound& sound, std::vector<double>* channelPeaks) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    std::vector<double> frames(static_cast<std::size_t>(info.frames) * info.channels);
    // May deliver fewer frames than the header announces; the sound is sized by what was actually
    // read.
    const sf_count_t got = sf_readf_double(f, frames.data(), info.frames);
    sf_close(f);
    sound.rateHz = info.samplerate;
    sound.x.assign(static_cast<std::size_t>(got), 0.0);
    if (channelPeaks) channelPeaks->assign(info.channels, 0.0);
    for (sf_count_t i = 0; i < got; ++i) {
        for (int c = 0; c < info.channels; ++c) {
            const double v = frames[i * info.channels + c];
            // The mix is the channels' mean, which can hide clipping: 1.0 on the left and 0 on the
            // right mix to 0.5. That is why the peaks are kept per channel.
            sound.x[i] += v / info.channels;
            if (channelPeaks) (*channelPeaks)[c] = std::max((*channelPeaks)[c], std::fabs(v));
        }
    }
    return true;
}

// Runs on the same corpus at once make their files apart and rename them
// into place, so that no run sees another's partial file.
std::string MakingName(const std::string& path, const char* suffix) {
    // The counter separates names within one process, also between threads; the process id
    // separates processes.
    static std::atomic<int> count{0};
    return Format("%s.%d-%d%s", path.c_str(), static_cast<int>(getpid()), count++, suffix);
}

void Put16(std::string& s, unsigned v) { s += char(v >> 8), s += char(v); }
void Put32(std::string& s, unsigned v) { Put16(s, v >> 16), Put16(s, v & 0xFFFF); }
// Seven bits a byte, highest group first, with the top bit set on all but the last. 3648 becomes
// 9C 40, and 0 is a single zero byte.
void PutVariable(std::string& s, unsigned v) {
    std::string bytes(1, char(v & 0x7F));
    while (v >>= 7) bytes.insert(bytes.begin(), char(0x80 | (v & 0x7F)));
    s += bytes;
}

std::string MidiFileOfTrack(const std::string& track) {
    std::string file = "MThd";
    Put32(file, 6), Put16(file, 0), Put16(file, 1), Put16(file, 480);
    file += "MTrk";
    // The chunk's length is its byte count, so the track must be complete when it is passed in.
    Put32(file, static_cast<unsigned>(track.size()));
    return file + track;
}

// A 16-bit mono WAV file (the tests' writer), made beside `path` and
// renamed into place.
bool WriteSound(const std::string& path, double rateHz, const std::vector<double>& x) {
    const std::string making = MakingName(path, ".wav");
    if (!sound_files::WriteSound(making, SF_FORMAT_WAV | SF_FORMAT_PCM_16, static_cast<int>(rateHz), 1, x).empty())
        return false;
    return std::rename(making.c_str(), path.c_str()) == 0;
}

namespace {

// ------------------------------------------------------------ making files

// A standard MIDI file of one note: program change and note on at 0, note
// off after holdSeconds, the end of the track at lengthSeconds (960 ticks
// a second: 480 a quarter at 120 a minute).
std::string OneNoteMidi(int program, int note, int velocity, double holdSeconds, double lengthSeconds) {
    const unsigned hold = static_cast<unsigned>(holdSeconds * 960.0);
    const unsigned rest = static_cast<unsigned>((lengthSeconds - holdSeconds) * 960.0);
    std::string track;
    // The length is given explicitly because the text starts with a zero byte, which would
    // otherwise end it at once.
    track += std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7);  // tempo: 500000 us a quarter
    track += std::string("\x00\xC0", 2) + char(program);
    track += std::string("\x00\x90", 2) + char(note) + char(velocity);
    PutVariable(track, hold);
    // No zero delta time here, unlike the events above: PutVariable has just written the hold as
    // this event's delay.
    track += std::string("\x80", 1) + char(note) + char(0);
    PutVariable(track, rest);
    track += std::string("\xFF\x2F\x00", 3);
    return MidiFileOfTrack(track);
}

}  // namespace

std::string RenderNote(const TItem& item) {
    const std::string midiPath = MakingName(item.path, ".mid"), rendered = MakingName(item.path, ".wav");
    {
        // The stream lives in its own block so that it is closed, and the file complete, before
        // fluidsynth reads it.
        std::ofstream midi(midiPath, std::ios::binary);
        midi << OneNoteMidi(item.instrument->program, item.midi, 100, HoldSeconds, FileSeconds);
        if (!midi) return "cannot write " + midiPath;
    }
    const double wantedPeak = std::pow(10.0, RenderedPeakDbfs / 20.0);
    double gain = 1.0;
    // Each round renders at the current gain and corrects it from the measured peak. A first peak
    // of 0.1 asks for a gain of about 5.01, which is 14 dB away, so the note is rendered again; a
    // result within 1 dB is accepted.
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
        // Cuts the tail that fluidsynth renders past the end, or pads a short file with silence.
        sound.x.resize(static_cast<std::size_t>(FileSeconds * sound.rateHz), 0.0);
        const double peak = *std::max_element(peaks.begin(), peaks.end());  // of the louder channel
        // A clipped peak does not tell how far over the note went, so no gain can be computed from
        // it and halving is used instead.
        if (peak >= 32766.0 / 32768.0) {
            gain /= 2.0;
            continue;
        }
        const double wantedGain = std::min(10.0, gain * wantedPeak / std::max(peak, 1e-9));  // fluidsynth's largest
        // A silent render is accepted as it is. So is a quiet note already at gain 10, since the
        // cap makes the wanted gain equal the current one. The last attempt is accepted too, as
        // another correction could no longer be rendered.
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
    // Reached only when the eighth render still clips.
    return "no gain renders without clipping: " + item.path;
}

namespace {

std::string SpeakVowel(const TItem& item) {
    std::string phonemes = "[[";
    // The vowel is repeated to make one long utterance. The double brackets tell espeak-ng to read
    // phonemes, not spelling, and need no quoting because Run uses no shell.
    for (int i = 0; i < 18; ++i) phonemes += item.vowel;
    phonemes += "]]";
    const std::string making = MakingName(item.path, ".wav");
    if (Run({"espeak-ng", "-v", item.voice, "-p", std::to_string(item.pitch), "-s", "80", "-w", making, phonemes}) != 0)
        return "espeak-ng failed on " + item.path;
    return std::rename(making.c_str(), item.path.c_str()) == 0 ? "" : "cannot write " + item.path;
}

}  // namespace

std::string MakeFile(const TItem& item) {
    // An existing file is never checked against the item, so a change in how sounds are made needs
    // a new CorpusVersion to take effect.
    if (fs::exists(item.path)) return "";
    // A folder that could not be made is not reported here; writing the file into it fails next
    // and gives the message.
    std::error_code ignored;
    fs::create_directories(fs::path(item.path).parent_path(), ignored);
    switch (item.kind) {
    case TKind::Note: return RenderNote(item);
    case TKind::Model:
        return WriteSound(item.path, FileRateHz, Synthesize(item.model)) ? "" : "cannot write " + item.path;
    case TKind::Vowel: return SpeakVowel(item);
    }
    return "";
}
}  // namespace instruments
