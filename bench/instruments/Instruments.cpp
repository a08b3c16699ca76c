// Instrument-corpus harness of the precise reading: the program's console
// (tonwick --console --input FILE --format jsonl) and aubio's yin
// (aubiopitch -p yin) read the same sound files, and both are held against
// a truth measured on the audio itself or known from its construction.
//
// The corpus is made at run time into the build folder and reused:
//   notes   one-note MIDI files rendered by fluidsynth with two sampled-
//           instrument banks, every third semitone over each instrument's
//           range, 4 s each; truth: the first partial, found by a long
//           zero-padded transform over the steady part (0.4 .. 3.6 s) and
//           measured over each buffer's span;
//   models  tones generated here (vibrato, ensemble, glides, inharmonic
//           strings, missing fundamental, odd partials, a sub-octave below
//           a tone, decays to -50 dBFS); truth from the construction;
//   vowels  long vowels of espeak-ng at several pitches and voices; truth
//           per buffer: the mean of a normalised autocorrelation's
//           readings on short windows of the file itself.
// The held-out part (the TimGM6mb bank, the models of a second seed and
// parameter set, two other voices) is reported in a table of its own and
// never used for tuning.
//
// Figures on buffers 2 to 5 of each file (buffer b covers
// [(b-1) * 8192/11025, b * 8192/11025) s), on the buffers where the note
// sounds (RMS above -50 dBFS over the span). A note is right when most of
// its sounding buffers read within 50 cents of the truth.
//
// With --sliding, Tonwick's figures are those of the sliding reading
// (meter/SlidingReader.h) at 10 readings a second on each file at its own
// rate and resolution: every reading whose span ends in buffers 2 to 5
// counts there, held against the truth over its own span, measured as the
// buffer's truth is (aubio's figures stay per buffer). The truth of the
// buffer a reading ends in is no yardstick for it: a 1.5 s span that ends
// early in a buffer reads mostly the one before, and a tone that drifts
// or swings then costs a reader cents that it read right. A table after
// the figures sets them beside the truth of that buffer and of the 0.743 s
// that end with each reading, which is what a reading that lags shows.
//
// Below "all notes", the notes and models are split into steady ones and
// those that swing (a vibrato, an ensemble, beating partials: models by
// their kind, notes by the first partial's course over 0.1 s windows).
//
// With --conditions, every third rendered note (Conditions.h) is read in a
// room, in pink and brown noise, through a phone's band and a codec, and
// beside a second instrument 15 dB quieter, against the clean note's truth,
// and the struck and plucked ones in a long release, counted while they
// still sound, per condition and per condition and family. --steps reads
// pitch steps of 1 to 20 cents inside steady tones with the sliding reader
// (tuning and held-out tones) and with aubio's yin.
//
//   tonwick_instruments [--tonwick PATH] [--corpus DIR] [--jobs N] [--quick]
//                       [--only NAME] [--failures] [--sliding] [--worst N]
//                       [--readings] [--wide-truth] [--conditions] [--steps]
// Exit status 0 when every target is met, 1 when one is missed, 2 on a
// usage or set-up error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "bench/instruments/Conditions.h"
#include "bench/instruments/Corpus.h"
#include "bench/instruments/Truth.h"
#include "meter/SlidingReader.h"

namespace {

using namespace instruments;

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
        const std::string making = MakingName(cache, "");
        std::ofstream(making) << out;
        std::rename(making.c_str(), cache.c_str());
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
        if (voiced.empty() || 2 * voiced.size() < spans[b].size()) continue;
        std::nth_element(voiced.begin(), voiced.begin() + voiced.size() / 2, voiced.end());
        item.aubioHz[b] = voiced[voiced.size() / 2];
    }
    return true;
}

// The sliding readings of the whole file at 10 a second. One file at a
// time: the transform's tables are shared by every reader.
std::mutex slidingMutex;

void ReadSliding(const TSound& sound, TItem& item) {
    const std::lock_guard<std::mutex> lock(slidingMutex);
    meter::TSlidingReader reader(sound.rateHz, meter::DefaultReadingsPerSecond);
    const std::vector<float> samples(sound.x.begin(), sound.x.end());
    reader.Append(samples.data(), static_cast<int64_t>(samples.size()), [&](const meter::TSlidingReading& r) {
        item.slidingSeconds.push_back(static_cast<double>(r.endSample) / r.sampleRateHz);
        item.slidingHz.push_back(r.reading.tone ? r.reading.hz : Nan);
        item.slidingSpanSeconds.push_back(static_cast<double>(r.spanSamples) / r.sampleRateHz);
    });
    // For the listings: per buffer, the last reading that ends in it.
    for (std::size_t i = 0; i < item.slidingSeconds.size(); ++i) {
        const auto b = static_cast<std::size_t>(std::ceil(item.slidingSeconds[i] / BufferSeconds));
        if (b < 1) continue;
        if (item.tonwickHz.size() < b) item.tonwickHz.resize(b, Nan);
        item.tonwickHz[b - 1] = item.slidingHz[i];
    }
}

// The first partial's course over 0.1 s windows of buffers 2..5, RMS
// about its straight line, in cents: a steady note's stays within a few
// tenths, a vibrato's or a chorus's strays by several cents.
constexpr double SwingingCents = 2.0;
bool NoteSwings(const TItem& item, const TSound& sound) {
    if (item.kind == TKind::Model)
        return item.model.kind == TModelKind::Vibrato || item.model.kind == TModelKind::Ensemble;
    if (item.kind != TKind::Note || item.truthHz <= 0.0) return false;
    constexpr double WindowSeconds = 0.1;
    std::vector<double> t, cents;
    for (double from = (FirstBuffer - 1) * BufferSeconds; from + WindowSeconds <= LastBuffer * BufferSeconds;
         from += WindowSeconds) {
        const double hz = SpanTruthHz(item, sound, from, from + WindowSeconds);
        if (hz > 0.0 && hz != item.truthHz) t.push_back(from), cents.push_back(Cents(hz, item.truthHz));
    }
    const auto n = static_cast<double>(t.size());
    if (n < 5) return false;
    double st = 0, sc = 0;
    for (std::size_t i = 0; i < t.size(); ++i) st += t[i], sc += cents[i];
    const double mt = st / n, mc = sc / n;
    double stt = 0, stc = 0;
    for (std::size_t i = 0; i < t.size(); ++i) stt += (t[i] - mt) * (t[i] - mt), stc += (t[i] - mt) * (cents[i] - mc);
    const double slope = stt > 0 ? stc / stt : 0.0;
    double r2 = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double r = cents[i] - mc - slope * (t[i] - mt);
        r2 += r * r;
    }
    return std::sqrt(r2 / (n - 2)) > SwingingCents;
}

// A release: the note from buffer 2 on falls by ReleaseDbPerSecond more
// than it does by itself; its sounding buffers are those where the clean
// note sounds and the released one's RMS is above ReleaseSoundingDbfs, its
// truth the clean note's.
void SoundingOf(TItem& item, const TSound& sound) {
    for (std::size_t b = 0; b < item.sounding.size(); ++b) {
        const auto from = static_cast<std::size_t>(static_cast<double>(b) * BufferSeconds * sound.rateHz);
        const auto to = std::min(static_cast<std::size_t>(static_cast<double>(b + 1) * BufferSeconds * sound.rateHz),
                                 sound.x.size());
        double sum = 0.0;
        for (std::size_t i = from; i < to; ++i) sum += sound.x[i] * sound.x[i];
        const double dbfs =
            10.0 * std::log10(std::max(sum / static_cast<double>(std::max<std::size_t>(to - from, 1)), 1e-30));
        item.sounding[b] = item.sounding[b] && dbfs > ReleaseSoundingDbfs;
    }
}

void Process(TItem& item, const std::string& program, bool sliding) {
    // A conditioned note: its truth from the clean note, its readings from
    // the conditioned file.
    TItem clean = item;
    if (!item.cleanPath.empty()) clean.path = item.cleanPath;
    item.error = MakeFile(clean);
    if (item.error.empty() && !item.cleanPath.empty()) item.error = MakeConditioned(item);
    if (!item.error.empty()) return;
    TSound truthSound, sound;
    if (!ReadSound(clean.path, truthSound) || !ReadSound(item.path, sound)) {
        item.error = "cannot read " + item.path;
        return;
    }
    MeasureTruth(item, truthSound);
    if (item.condition.empty()) item.swinging = NoteSwings(item, truthSound);
    if (IsRelease(item.condition)) SoundingOf(item, sound);
    if (sliding) {
        ReadSliding(sound, item);
        for (std::size_t i = 0; i < item.slidingSeconds.size(); ++i) {
            const double end = item.slidingSeconds[i];
            item.slidingTruthHz.push_back(SpanTruthHz(item, truthSound, end - item.slidingSpanSeconds[i], end));
            item.slidingRecentTruthHz.push_back(SpanTruthHz(item, truthSound, end - BufferSeconds, end));
        }
    } else if (!ReadTonwick(program, item))
        return;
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
    // and was right. With `endSeconds`, readHz are readings whose spans end
    // there, each counted in the buffer it ends in and held against its
    // truth, or against truthHz[i] (the truth over the reading's own span)
    // where that is given; else readHz are per buffer.
    bool Add(const TItem& item, const std::vector<double>& readHz, const std::vector<double>* endSeconds = nullptr,
             const std::vector<double>* truthHz = nullptr) {
        int sounds = 0, rightHere = 0;
        const int count = endSeconds ? static_cast<int>(endSeconds->size()) : LastBuffer - FirstBuffer + 1;
        for (int i = 0; i < count; ++i) {
            const int b = endSeconds ? static_cast<int>(std::ceil((*endSeconds)[i] / BufferSeconds)) : FirstBuffer + i;
            if (b < FirstBuffer || b > LastBuffer || b > static_cast<int>(item.sounding.size())) continue;
            if (!item.sounding[b - 1] || item.bufferTruthHz[b - 1] <= 0.0) continue;
            ++sounds;
            const int at = endSeconds ? i + 1 : b;
            const double hz = at <= static_cast<int>(readHz.size()) ? readHz[at - 1] : Nan;
            const double truth = truthHz && (*truthHz)[i] > 0.0 ? (*truthHz)[i] : item.bufferTruthHz[b - 1];
            if (item.belowEightBits[b - 1]) ++underEightBits;
            if (item.subOctave) {
                ++subOctaveBuffers;
                if (std::isfinite(hz) && hz > 0.0 && std::fabs(Cents(hz, truth / 2.0)) <= RightCents) ++atSubOctave;
            }
            if (!std::isfinite(hz) || hz <= 0.0) {
                ++noTone;
                continue;
            }
            const double cents = Cents(hz, truth);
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

// Adds the item to both readers' tallies: Tonwick's sliding readings or
// its readings per buffer.
void AddTo(TRow& row, const TItem& item, bool sliding) {
    if (sliding)
        row.tonwick.Add(item, item.slidingHz, &item.slidingSeconds, &item.slidingTruthHz);
    else
        row.tonwick.Add(item, item.tonwickHz);
    row.aubio.Add(item, item.aubioHz);
}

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

// The notes and models of one set, steady ([0]) and swinging ([1]).
void PrintSwingRows(const TRow rows[2]) {
    if (rows[0].tonwick.notes) PrintRow("  steady", rows[0]);
    if (rows[1].tonwick.notes) PrintRow("  vibrato/ens./beat", rows[1]);
}

// Their targets: the 95th percentile at most 3 cents on steady notes, 6 on
// swinging ones.
std::vector<std::pair<bool, std::string>> SwingVerdicts(const TRow rows[2], const char* set) {
    std::vector<std::pair<bool, std::string>> verdicts;
    if (rows[0].tonwick.notes)
        verdicts.emplace_back(
            rows[0].tonwick.Quantile(0.95) <= 3.0,
            Format("%s, steady notes: 95th percentile |error| <= 3 cents (%.3f)", set, rows[0].tonwick.Quantile(0.95)));
    if (rows[1].tonwick.notes)
        verdicts.emplace_back(
            rows[1].tonwick.Quantile(0.95) <= 6.0,
            Format("%s, notes with vibrato, ensemble or beating: 95th percentile |error| <= 6 cents (%.3f)", set,
                   rows[1].tonwick.Quantile(0.95)));
    return verdicts;
}

std::string Readings(const std::vector<double>& hz, int buffers) {
    std::string s;
    for (int b = 1; b <= buffers; ++b) {
        const double v = b <= static_cast<int>(hz.size()) ? hz[b - 1] : Nan;
        s += std::isfinite(v) && v > 0.0 ? Format(" %8.2f", v) : Format(" %8s", "-");
    }
    return s;
}

// The right sliding readings of notes and models furthest from the truth
// over their spans, with the span each was read over: what the 95th
// percentile is made of, and which span made it.
void PrintWorstReadings(const std::vector<TItem>& items, int count) {
    struct TOff {
        double cents;
        const TItem* item;
        std::size_t reading;
        int buffer;
        double truthHz;
    };
    std::vector<TOff> furthest;
    for (const TItem& item : items) {
        if (!item.error.empty() || !item.dropped.empty() || item.kind == TKind::Vowel) continue;
        for (std::size_t i = 0; i < item.slidingSeconds.size(); ++i) {
            const int b = static_cast<int>(std::ceil(item.slidingSeconds[i] / BufferSeconds));
            if (b < FirstBuffer || b > LastBuffer || b > static_cast<int>(item.sounding.size())) continue;
            const double truth = item.slidingTruthHz[i] > 0.0 ? item.slidingTruthHz[i]
                                                              : item.bufferTruthHz[static_cast<std::size_t>(b - 1)];
            if (!item.sounding[static_cast<std::size_t>(b - 1)] ||
                item.bufferTruthHz[static_cast<std::size_t>(b - 1)] <= 0.0 || !std::isfinite(item.slidingHz[i]))
                continue;
            const double cents = Cents(item.slidingHz[i], truth);
            if (std::fabs(cents) <= RightCents) furthest.push_back({cents, &item, i, b, truth});
        }
    }
    const std::size_t shown = std::min<std::size_t>(furthest.size(), static_cast<std::size_t>(count));
    std::partial_sort(furthest.begin(), furthest.begin() + static_cast<std::ptrdiff_t>(shown), furthest.end(),
                      [](const TOff& a, const TOff& b) { return std::fabs(a.cents) > std::fabs(b.cents); });
    std::printf("\nThe %zu right sliding readings furthest from the truth over their spans:\n", shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const TOff& o = furthest[i];
        std::printf("  %+7.2f cents  %s%s, reading to %.1f s over %.3f s (buffer %d): truth %.3f Hz, Tonwick %.3f Hz\n",
                    o.cents, o.item->heldOut ? "[held out] " : "", o.item->name.c_str(),
                    o.item->slidingSeconds[o.reading], o.item->slidingSpanSeconds[o.reading], o.buffer, o.truthHz,
                    o.item->slidingHz[o.reading]);
    }
}

// The rendered notes' figures against their truth and against the one
// taken within WideMeanCents of the partial's peak, side by side.
void PrintAgainstWideTruth(const std::vector<TItem>& items, bool sliding) {
    std::printf(
        "\nRendered notes against the truth (the partial's mean within 50 cents of its peak) and within %.0f "
        "cents:\n",
        WideMeanCents);
    std::printf("%-10s %6s | %8s %8s %8s | %8s %8s %8s | %s\n", "set", "notes", "notes%", "med ct", "p95 ct", "notes%",
                "med ct", "p95 ct", "buffers whose truths differ by > 2 cents");
    for (int heldOut = 0; heldOut < 2; ++heldOut) {
        TTally narrow, wide;
        int64_t differ = 0, buffers = 0;
        for (const TItem& item : items) {
            if (item.kind != TKind::Note || item.heldOut != (heldOut != 0) || !item.error.empty() ||
                !item.dropped.empty())
                continue;
            narrow.Add(item, sliding ? item.slidingHz : item.tonwickHz, sliding ? &item.slidingSeconds : nullptr);
            TItem swapped = item;
            swapped.bufferTruthHz = item.bufferTruthWideHz;
            wide.Add(swapped, sliding ? item.slidingHz : item.tonwickHz, sliding ? &item.slidingSeconds : nullptr);
            for (int b = FirstBuffer; b <= LastBuffer && b <= static_cast<int>(item.sounding.size()); ++b) {
                const auto i = static_cast<std::size_t>(b - 1);
                if (!item.sounding[i] || item.bufferTruthHz[i] <= 0.0) continue;
                ++buffers;
                if (std::fabs(Cents(item.bufferTruthWideHz[i], item.bufferTruthHz[i])) > 2.0) ++differ;
            }
        }
        std::printf("%-10s %6d | %8.1f %8.3f %8.3f | %8.1f %8.3f %8.3f | %lld of %lld\n",
                    heldOut ? "held out" : "tuning", narrow.notes, narrow.NotesRight(), narrow.Quantile(0.5),
                    narrow.Quantile(0.95), wide.NotesRight(), wide.Quantile(0.5), wide.Quantile(0.95),
                    static_cast<long long>(differ), static_cast<long long>(buffers));
    }
}

// The sliding readings of notes and models held against the truth of the
// buffer their spans end in and against the truth over their own spans,
// side by side: a long span ending early in a buffer reads mostly the one
// before it.
void PrintAgainstSpanTruth(const std::vector<TItem>& items) {
    std::printf(
        "\nSliding readings of notes and models (right ones) against the truth of the buffer they end in, "
        "over their own spans, and over the buffer's length that ends where they end; last, the truth over "
        "their spans against the buffer's (what a reader exact on its span would score):\n");
    std::printf("%-10s %-8s %8s | %8s %8s | %8s %8s | %8s %8s | %8s %8s\n", "set", "group", "readings", "med ct",
                "p95 ct", "med ct", "p95 ct", "med ct", "p95 ct", "med ct", "p95 ct");
    for (int heldOut = 0; heldOut < 2; ++heldOut) {
        struct TThree {
            TTally byBuffer, bySpan, byRecent, spanAgainstBuffer;
        };
        std::map<std::string, TThree> groups;
        for (const TItem& item : items) {
            if (item.kind == TKind::Vowel || item.heldOut != (heldOut != 0) || !item.error.empty() ||
                !item.dropped.empty() || item.slidingTruthHz.size() != item.slidingHz.size())
                continue;
            for (std::size_t i = 0; i < item.slidingSeconds.size(); ++i) {
                const int b = static_cast<int>(std::ceil(item.slidingSeconds[i] / BufferSeconds));
                if (b < FirstBuffer || b > LastBuffer || b > static_cast<int>(item.sounding.size())) continue;
                const auto bi = static_cast<std::size_t>(b - 1);
                const double hz = item.slidingHz[i], bufferTruth = item.bufferTruthHz[bi],
                             spanTruth = item.slidingTruthHz[i], recentTruth = item.slidingRecentTruthHz[i];
                if (!item.sounding[bi] || bufferTruth <= 0.0 || spanTruth <= 0.0 || recentTruth <= 0.0 ||
                    !std::isfinite(hz))
                    continue;
                const double byBuffer = std::fabs(Cents(hz, bufferTruth)), bySpan = std::fabs(Cents(hz, spanTruth)),
                             byRecent = std::fabs(Cents(hz, recentTruth));
                if (byBuffer > RightCents || bySpan > RightCents || byRecent > RightCents) continue;
                for (const std::string& g :
                     {item.kind == TKind::Note ? std::string("notes") : std::string("models"), std::string("all")}) {
                    groups[g].byBuffer.centsRight.push_back(byBuffer);
                    groups[g].bySpan.centsRight.push_back(bySpan);
                    groups[g].byRecent.centsRight.push_back(byRecent);
                    groups[g].spanAgainstBuffer.centsRight.push_back(std::fabs(Cents(spanTruth, bufferTruth)));
                }
            }
        }
        for (const auto& [g, t] : groups)
            std::printf("%-10s %-8s %8zu | %8.3f %8.3f | %8.3f %8.3f | %8.3f %8.3f | %8.3f %8.3f\n",
                        heldOut ? "held out" : "tuning", g.c_str(), t.byBuffer.centsRight.size(),
                        t.byBuffer.Quantile(0.5), t.byBuffer.Quantile(0.95), t.bySpan.Quantile(0.5),
                        t.bySpan.Quantile(0.95), t.byRecent.Quantile(0.5), t.byRecent.Quantile(0.95),
                        t.spanAgainstBuffer.Quantile(0.5), t.spanAgainstBuffer.Quantile(0.95));
    }
}

// Every sliding reading of each file: the end of its span, the span, the
// reading and the truth of the buffer it ends in.
void PrintReadings(const std::vector<TItem>& items) {
    for (const TItem& item : items) {
        std::printf("\n%s%s: truth %.3f Hz\n", item.heldOut ? "[held out] " : "", item.name.c_str(), item.truthHz);
        for (std::size_t i = 0; i < item.slidingSeconds.size(); ++i) {
            const auto b = static_cast<std::size_t>(std::ceil(item.slidingSeconds[i] / BufferSeconds));
            const double truth = b >= 1 && b <= item.bufferTruthHz.size() ? item.bufferTruthHz[b - 1] : 0.0;
            const double hz = item.slidingHz[i];
            std::printf("  %5.1f s over %.3f s (buffer %zu): %s", item.slidingSeconds[i], item.slidingSpanSeconds[i], b,
                        std::isfinite(hz) ? Format("%10.3f Hz", hz).c_str() : "  no tone    ");
            if (truth > 0.0 && std::isfinite(hz))
                std::printf("  truth %10.3f Hz  %+8.2f cents", truth, Cents(hz, truth));
            std::printf("\n");
        }
    }
}

// --conditions: per condition, and per condition and family, both sets;
// returns whether every target is met: at least 97 % of notes right and
// never below aubio's yin, no tone on at most 2 % of sounding readings.
// The conditioned notes' rows per condition and per "condition / family",
// [held out].
struct TConditionRows {
    std::map<std::string, TRow> byCondition[2], byFamily[2];
};
// --conditions --failures: each note Tonwick reads wrong, with its
// readings (sliding: the median reading of each buffer) beside aubio's.
void PrintConditionFailures(const std::vector<TItem>& items, bool sliding) {
    std::printf("\nNotes Tonwick reads wrong or not at all: readings of buffers 1..%d in Hz, '-' no tone\n",
                LastBuffer);
    for (const TItem& item : items) {
        if (!item.error.empty() || !item.dropped.empty()) continue;
        TTally t;
        const bool right = sliding ? t.Add(item, item.slidingHz, &item.slidingSeconds, &item.slidingTruthHz)
                                   : t.Add(item, item.tonwickHz);
        if (t.notes == 0 || right) continue;
        std::vector<double> read = item.tonwickHz;
        if (sliding) {
            read.assign(LastBuffer, Nan);
            for (int b = 1; b <= LastBuffer; ++b) {
                std::vector<double> in;
                for (std::size_t i = 0; i < item.slidingSeconds.size() && i < item.slidingHz.size(); ++i)
                    if (static_cast<int>(std::ceil(item.slidingSeconds[i] / BufferSeconds)) == b)
                        in.push_back(std::isfinite(item.slidingHz[i]) ? item.slidingHz[i] : 0.0);
                if (in.empty()) continue;
                const auto middle = static_cast<std::ptrdiff_t>(in.size() / 2);
                std::nth_element(in.begin(), in.begin() + middle, in.end());
                read[b - 1] = in[static_cast<std::size_t>(middle)];
            }
        }
        std::printf("  %s%s, %s: truth %.3f Hz\n    Tonwick  %s\n    aubio    %s\n", item.heldOut ? "[held out] " : "",
                    item.condition.c_str(), item.name.c_str(), item.truthHz, Readings(read, LastBuffer).c_str(),
                    Readings(item.aubioHz, LastBuffer).c_str());
    }
}

TConditionRows TallyConditions(const std::vector<TItem>& items, bool sliding) {
    TConditionRows rows;
    for (const TItem& item : items) {
        if (!item.error.empty() || !item.dropped.empty()) continue;
        for (TRow* row : {&rows.byCondition[item.heldOut][item.condition],
                          &rows.byFamily[item.heldOut][item.condition + " / " + item.group]})
            AddTo(*row, item, sliding);
    }
    return rows;
}

bool PrintConditions(const std::vector<TItem>& items, bool sliding, bool failures, std::vector<std::string>& verdicts) {
    TConditionRows rows = TallyConditions(items, sliding);
    auto& byCondition = rows.byCondition;
    auto& byFamily = rows.byFamily;
    std::vector<const TItem*> broken;
    for (const TItem& item : items)
        if (!item.error.empty()) broken.push_back(&item);
    bool allMet = broken.empty();
    for (int heldOut = 0; heldOut < 2; ++heldOut) {
        const char* set = heldOut ? "held out" : "tuning";
        PrintHeader(heldOut ? "Held out (never tuned on): TimGM6mb notes, per condition"
                            : "Tuning: FluidR3_GM notes, per condition");
        for (const TCondition& c : Conditions) {
            if (!byCondition[heldOut].count(c.name)) continue;
            const TRow& row = byCondition[heldOut][c.name];
            PrintRow(c.name, row);
            if (std::string(c.name) == "clean" || std::string(c.name) == "room reverb" || IsRelease(c.name)) continue;
            const TTally& t = row.tonwick;
            const bool met =
                t.NotesRight() >= 97.0 && t.NotesRight() >= row.aubio.NotesRight() && t.Share(t.noTone) <= 2.0;
            allMet = allMet && met;
            verdicts.push_back(Format(
                "  %s  %s, %s: notes right >= 97 %% and >= aubio's (%.1f, aubio %.1f), no tone "
                "<= 2 %% (%.1f)",
                met ? "met   " : "MISSED", set, c.name, t.NotesRight(), row.aubio.NotesRight(), t.Share(t.noTone)));
        }
        PrintHeader(heldOut ? "Held out, per condition and family" : "Tuning, per condition and family");
        for (const TCondition& c : Conditions) {
            std::printf("%s\n", c.name);
            for (const char* family : Families) {
                const std::string key = std::string(c.name) + " / " + family;
                if (byFamily[heldOut].count(key)) PrintRow(std::string("  ") + family, byFamily[heldOut][key]);
            }
        }
    }
    if (!broken.empty()) {
        std::printf("\nFiles that could not be made or read: %zu\n", broken.size());
        for (const TItem* item : broken) std::printf("  %s\n", item->error.c_str());
    }
    if (failures) PrintConditionFailures(items, sliding);
    return allMet;
}

// --steps: tones stepped by 1 .. 20 cents (up and down) at StepAtSeconds,
// read at 10, 20 and 50 readings a second: the time from the step to the
// reading from which all read the new pitch (within 0.1 cent or three
// uncertainties), and the readings beyond the two pitches. The tuning
// tones, then held-out ones (other pitches and phases, never tuned on),
// then aubio's yin on both (its readings at its own hop, rate 0 here).
struct TStepCase {
    double rate, cents, f0;
    unsigned seed;
    TStepResult result;
};
constexpr double StepRates[] = {10.0, 20.0, 50.0};
constexpr double StepCents[] = {1.0, 2.0, 5.0, 10.0, 20.0};
const std::vector<double> StepTonesHz = {82.41, 110.0, 146.83, 196.0, 261.63, 329.63, 440.0, 659.26, 880.0, 1318.5};
const std::vector<double> HeldOutStepTonesHz = {73.42,  98.0,  123.47, 164.81, 233.08,
                                                293.66, 392.0, 523.25, 783.99, 1046.5};
constexpr unsigned HeldOutStepSeeds = 1000;

// Every rate, step (up and down) and tone, read in parallel; rate 0: aubio
// (its tones stepped as at 10 readings a second).
std::vector<TStepCase> MeasureSteps(int jobs, const std::vector<double>& tonesHz, unsigned seed, bool aubio) {
    std::vector<TStepCase> cases;
    for (double rate : StepRates)
        for (double cents : StepCents)
            for (double sign : {1.0, -1.0})
                for (double f0 : tonesHz) {
                    if (aubio && rate != StepRates[0]) continue;
                    cases.push_back({aubio ? 0.0 : rate, sign * cents, f0, seed++, {}});
                }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(jobs));
    for (int j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < cases.size();) {
                TStepCase& c = cases[i];
                c.result = c.rate > 0.0 ? MeasureStep(c.f0, c.cents, c.rate, c.seed)
                                        : MeasureStepAubio(c.f0, c.cents, StepRates[0], c.seed);
            }
        });
    for (std::thread& w : workers) w.join();
    return cases;
}

// The slowest tones of the rate, for a look at them.
void PrintSlowSteps(const std::vector<TStepCase>& cases, double rate) {
    for (const TStepCase& c : cases)
        if (c.rate == rate && (c.result.seconds < 0.0 || c.result.seconds > 0.25))
            std::printf("    slow: %.2f Hz %+.0f cents: %.3f s\n", c.f0, c.cents, c.result.seconds);
}

// The rate's target, from its times to the full value: whether it is met.
bool StepVerdict(double rate, const char* set, const std::vector<double>& seconds, int never, int beyond,
                 std::vector<std::string>& verdicts) {
    const double worst = seconds.empty() ? Nan : *std::max_element(seconds.begin(), seconds.end());
    const double goal = rate < 20.0 ? 0.15 : 0.1;
    // A reading comes every hop: the one that first can show the step.
    const bool met = never == 0 && beyond == 0 && worst <= goal + 0.5 / rate;
    verdicts.push_back(
        Format("  %s  %ssteps at %.0f readings/s: full value within %.2f s (worst %.3f, never %d), "
               "no reading beyond the two pitches (%d)",
               met ? "met   " : "MISSED", set, rate, goal, worst, never, beyond));
    return met;
}

// One table of step cases; true when every rate's target is met.
bool PrintStepTable(const std::vector<TStepCase>& cases, const char* set, std::vector<std::string>* verdicts) {
    std::printf("%8s %7s | %8s %8s %8s | %8s %8s\n", "rate/s", "step ct", "median s", "worst s", "never", "beyond",
                "no tone");
    bool allMet = true;
    for (double rate : {StepRates[0], StepRates[1], StepRates[2], 0.0}) {
        std::vector<double> all;
        int allNever = 0, allBeyond = 0, counted = 0;
        for (double cents : StepCents) {
            std::vector<double> seconds;
            int never = 0, beyond = 0, noTone = 0;
            for (const TStepCase& c : cases) {
                if (c.rate != rate || std::fabs(c.cents) != cents) continue;
                ++counted;
                if (c.result.seconds < 0.0)
                    ++never;
                else
                    seconds.push_back(c.result.seconds);
                beyond += c.result.beyond;
                noTone += c.result.noTone;
            }
            if (seconds.empty() && never == 0) continue;
            all.insert(all.end(), seconds.begin(), seconds.end());
            allNever += never, allBeyond += beyond;
            std::sort(seconds.begin(), seconds.end());
            std::printf("%8s %7.0f | %8.3f %8.3f %8d | %8d %8d\n", rate > 0.0 ? Format("%.0f", rate).c_str() : "aubio",
                        cents, seconds.empty() ? Nan : seconds[seconds.size() / 2],
                        seconds.empty() ? Nan : seconds.back(), never, beyond, noTone);
        }
        if (counted == 0 || rate == 0.0 || verdicts == nullptr) continue;
        PrintSlowSteps(cases, rate);
        allMet = StepVerdict(rate, set, all, allNever, allBeyond, *verdicts) && allMet;
    }
    return allMet;
}

bool PrintSteps(int jobs, std::vector<std::string>& verdicts) {
    const std::vector<TStepCase> cases = MeasureSteps(jobs, StepTonesHz, 7, false);
    std::printf(
        "\nPitch steps inside a steady tone (6 partials, 16 bits, %zu tones from 82 to 1319 Hz, up and down), "
        "sliding reading: time from the step to full value (within 0.1 cent or 3 uncertainties, staying)\n",
        StepTonesHz.size());
    bool allMet = PrintStepTable(cases, "", &verdicts);
    const std::vector<TStepCase> heldOut = MeasureSteps(jobs, HeldOutStepTonesHz, HeldOutStepSeeds, false);
    std::printf("\nHeld out (never tuned on): the same steps of %zu other tones from 73 to 1047 Hz, other phases\n",
                HeldOutStepTonesHz.size());
    allMet = PrintStepTable(heldOut, "held out, ", &verdicts) && allMet;
    if (OnPath("aubiopitch")) {
        std::printf(
            "\naubio's yin (aubiopitch -p yin, hop 256 samples) on the tuning and the held-out tones, stepped as at "
            "10 readings a second: time to full value within 0.1 cent\n");
        PrintStepTable(MeasureSteps(jobs, StepTonesHz, 7, true), "", nullptr);
        PrintStepTable(MeasureSteps(jobs, HeldOutStepTonesHz, HeldOutStepSeeds, true), "", nullptr);
    }
    return allMet;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int Usage(const char* program) {
    std::fprintf(
        stderr,
        "usage: %s [--tonwick PATH] [--corpus DIR] [--jobs N] [--quick] [--only NAME] [--failures] [--sliding]\n"
        "          [--worst N] [--readings] [--wide-truth] [--conditions] [--steps]\n"
        "  --tonwick PATH  the program to measure (default: the build's)\n"
        "  --corpus DIR    where the corpus is made and reused (default: the build's bench/corpus)\n"
        "  --jobs N        files read at once (default: the number of cores)\n"
        "  --quick         every third file of each group\n"
        "  --only NAME     the files whose name or group holds NAME (e.g. violin, woodwind, vibrato, TimGM6mb)\n"
        "  --failures      list each note Tonwick reads wrong or not at all, with aubio's readings\n"
        "  --sliding       Tonwick's figures from the sliding reading at 10 a second, per reading\n"
        "  --worst N       with --sliding: the N right readings furthest from the truth, with their spans\n"
        "  --readings      with --sliding: every reading of each file (with --only NAME: of a few)\n"
        "  --wide-truth    also the notes' figures against the truth taken within 100 cents of its peak\n"
        "  --conditions    every third note (--quick: ninth) in a room, noise, a phone's band, a codec, beside a\n"
        "                  second instrument and in a long release, made from the corpus; figures per condition and\n"
        "                  family\n"
        "  --steps         only the time to show pitch steps of 1 to 20 cents: the sliding reading (tuning and\n"
        "                  held-out tones) and aubio's yin\n",
        program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = TONWICK_PROGRAM, corpusDir = TONWICK_CORPUS, only;
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool quick = false, failures = false, sliding = false;
    int worst = 0;
    bool listReadings = false, wideTruth = false, conditions = false, stepsOnly = false;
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
        } else if (a == "--sliding") {
            sliding = true;
        } else if (a == "--wide-truth") {
            wideTruth = true;
        } else if (a == "--conditions") {
            conditions = true;
        } else if (a == "--steps") {
            stepsOnly = true;
        } else if (a == "--readings") {
            listReadings = true;
        } else if (a == "--worst" && hasValue) {
            worst = std::atoi(argv[++i]);
            if (worst < 1) return Usage(argv[0]);
        } else {
            return Usage(argv[0]);
        }
    }
    const auto started = std::chrono::steady_clock::now();
    if (stepsOnly) {
        std::vector<std::string> verdicts;
        const bool met = PrintSteps(jobs, verdicts);
        std::printf("\nTargets (Tonwick):\n");
        for (const std::string& v : verdicts) std::printf("%s\n", v.c_str());
        std::printf("\n%s in %.1f s\n", met ? "All targets met" : "Some targets MISSED",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        return met ? 0 : 1;
    }

    for (const char* tool : {"fluidsynth", "aubiopitch", "espeak-ng", "sox"}) {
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
        for (TItem& item : conditions ? ConditionedNotes(Corpus(dir), dir, quick ? 9 : 3) : Corpus(dir)) {
            const int index = seen[item.group + (item.heldOut ? "/held out" : "/tuning")]++;
            if (quick && !conditions && index % 3 != 0) continue;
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
            for (std::size_t i; (i = next++) < items.size();) Process(items[i], program, sliding);
        });
    for (std::thread& w : workers) w.join();
    const double readSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (conditions) {
        std::printf("Instrument notes in the conditions people play in: %s against aubiopitch -p yin\n",
                    sliding ? "the sliding reading (10 a second, per reading)" : "tonwick --console --format jsonl");
        std::printf(
            "Every %s note of each family and bank; truth and sounding buffers from the clean note. Conditions: sox "
            "reverb 60 50 80 100 10; pink or brown noise at the SNR over buffers 2..5; sox sinc 300-3400; Ogg "
            "Vorbis -C -1 at 22050 Hz and back; a note of string ensemble (beside bowed strings: piano) 15 dB "
            "quieter (RMS over buffers 2..5).\n",
            quick ? "ninth" : "third");
        std::printf(
            "Release: keyboard, guitar and bass notes falling by %.0f dB/s more from buffer 2 on, counted where they "
            "still sound (RMS > %.0f dBFS): none%% shows which reader goes quiet first.\n",
            ReleaseDbPerSecond, ReleaseSoundingDbfs);
        std::vector<std::string> verdicts;
        const bool met = PrintConditions(items, sliding, failures, verdicts);
        std::printf("\nTargets (Tonwick):\n");
        for (const std::string& v : verdicts) std::printf("%s\n", v.c_str());
        std::printf("\n%s in %.1f s (files made and read in %.1f s, %d jobs)\n",
                    met ? "All targets met" : "Some targets MISSED",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), readSeconds,
                    jobs);
        return met ? 0 : 1;
    }

    // Tallies per set and group.
    std::map<std::string, TRow> rows[2];  // [held out]
    TRow bySwing[2][2];                   // [held out][swinging]: the notes and models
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
                    truthSpread[item.heldOut].centsRight.push_back(
                        std::fabs(Cents(item.bufferTruthHz[b - 1], item.truthHz)));
        TRow& row = rows[item.heldOut][item.group];
        const int before = row.tonwick.notes;
        const bool right = sliding ? row.tonwick.Add(item, item.slidingHz, &item.slidingSeconds, &item.slidingTruthHz)
                                   : row.tonwick.Add(item, item.tonwickHz);
        row.aubio.Add(item, item.aubioHz);
        if (item.kind != TKind::Vowel) AddTo(bySwing[item.heldOut][item.swinging ? 1 : 0], item, sliding);
        if (row.tonwick.notes == before)
            uncounted.push_back(&item);
        else if (!right)
            wrong.push_back(&item);
    }

    if (sliding)
        std::printf(
            "Instrument corpus of the sliding reading (10 readings a second, each file at its own rate; "
            "Tonwick's figures per reading, aubio's per buffer) against aubiopitch -p yin\n");
    else
        std::printf("Instrument corpus of the precise reading: %s --console --format jsonl against aubiopitch -p yin\n",
                    program.c_str());
    std::printf("corpus %s%s: ", dir.c_str(), quick ? " (--quick: every third file)" : "");
    std::printf("tuning %d notes, %d models, %d vowels; held out %d notes, %d models, %d vowels\n", corpusCount[0][0],
                corpusCount[0][1], corpusCount[0][2], corpusCount[1][0], corpusCount[1][1], corpusCount[1][2]);
    std::printf(
        "Buffers %d..%d where the note sounds (RMS > %.0f dBFS); right: within %.0f cents of the truth; a note "
        "is right when most of its buffers are.\n"
        "notes%%: notes right; bufs%%: buffers right; none%%: no tone; off%%: read more than %.0f cents off "
        "(octave, partial); med/p95 ct: |error| of the right buffers.\n"
        "Truth: notes, the first partial measured on the audio (found in a 2^21-point transform over 0.4..3.6 s, "
        "measured over each buffer's span); models, the mean frequency over the buffer by construction; vowels, "
        "the mean of a normalised autocorrelation's readings on 62 ms windows over the buffer.\n",
        FirstBuffer, LastBuffer, SoundingDbfs, RightCents, RightCents);
    if (sliding)
        std::printf(
            "Sliding readings: each counts in the buffer its span ends in and is held against the truth over its "
            "own span, measured as a buffer's is (see the table after the figures for the truth of that buffer).\n");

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
            target(r[family].tonwick.NotesRight() >= 93.0,
                   Format("%s, %s: notes right >= 93 %% (%.1f)", set, family, r[family].tonwick.NotesRight()));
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
        PrintSwingRows(bySwing[heldOut]);
        if (r.count("vowels")) {
            PrintRow("vowels", r["vowels"]);
            const TTally& v = r["vowels"].tonwick;
            target(v.Share(v.noTone) <= 5.0,
                   Format("%s, vowels: read on >= 95 %% of voiced buffers (%.1f)", set, 100.0 - v.Share(v.noTone)));
        }
        if (all.tonwick.notes) {
            const TTally& t = all.tonwick;
            std::printf(
                "Sounding buffers under half a step of the program's 8-bit intake (peak < %.1f dBFS: read in "
                "as silence): %lld of %lld (%.1f %%)\n",
                EightBitFloorDbfs, static_cast<long long>(t.underEightBits), static_cast<long long>(t.sounding),
                t.Share(t.underEightBits));
            if (!truthSpread[heldOut].centsRight.empty())
                std::printf(
                    "Rendered notes: the truth of a buffer (its partial measured over the buffer's span) differs "
                    "from the note's by median %.3f, 95th percentile %.3f cents\n",
                    truthSpread[heldOut].Quantile(0.5), truthSpread[heldOut].Quantile(0.95));
            if (t.subOctaveNotes) {
                const TTally& a = all.aubio;
                std::printf(
                    "Notes holding a real sub-octave (a line at half the truth within 20 dB of the first "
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
            for (const auto& [met, text] : SwingVerdicts(bySwing[heldOut], set)) target(met, text);
        }
    }

    if (!dropped.empty()) {
        std::printf("\nNotes without a truth to hold readings against (left out of the figures): %zu\n",
                    dropped.size());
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

        // The right buffers furthest from the truth: what the 95th
        // percentile is made of.
        struct TOff {
            double cents;
            const TItem* item;
            int buffer;
        };
        std::vector<TOff> furthest;
        for (const TItem& item : items) {
            if (!item.error.empty() || !item.dropped.empty()) continue;
            for (int b = FirstBuffer; b <= LastBuffer && b <= static_cast<int>(item.sounding.size()); ++b) {
                const double truth = item.bufferTruthHz[b - 1];
                const double hz = b <= static_cast<int>(item.tonwickHz.size()) ? item.tonwickHz[b - 1] : Nan;
                if (!item.sounding[b - 1] || truth <= 0.0 || !std::isfinite(hz)) continue;
                const double cents = Cents(hz, truth);
                if (std::fabs(cents) <= RightCents) furthest.push_back({cents, &item, b});
            }
        }
        const std::size_t shown = std::min<std::size_t>(furthest.size(), 25);
        std::partial_sort(furthest.begin(), furthest.begin() + shown, furthest.end(),
                          [](const TOff& a, const TOff& b) { return std::fabs(a.cents) > std::fabs(b.cents); });
        std::printf("\nThe %zu right buffers furthest from the truth (Tonwick):\n", shown);
        for (std::size_t i = 0; i < shown; ++i) {
            const TOff& o = furthest[i];
            const double aubio =
                o.buffer <= static_cast<int>(o.item->aubioHz.size()) ? o.item->aubioHz[o.buffer - 1] : Nan;
            std::printf("  %+7.2f cents  %s%s, buffer %d: truth %.3f Hz, Tonwick %.3f Hz, aubio %s\n", o.cents,
                        o.item->heldOut ? "[held out] " : "", o.item->name.c_str(), o.buffer,
                        o.item->bufferTruthHz[o.buffer - 1], o.item->tonwickHz[o.buffer - 1],
                        std::isfinite(aubio) ? Format("%.3f Hz", aubio).c_str() : "no tone");
        }
    }

    if (wideTruth) PrintAgainstWideTruth(items, sliding);
    if (sliding) PrintAgainstSpanTruth(items);
    if (sliding && listReadings) PrintReadings(items);
    if (sliding && worst > 0) PrintWorstReadings(items, worst);

    std::printf("\nTargets (Tonwick):\n");
    for (const std::string& v : verdicts) std::printf("%s\n", v.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("\n%s in %.1f s (files made and read in %.1f s, %d jobs)\n",
                allMet ? "All targets met" : "Some targets MISSED", seconds, readSeconds, jobs);
    return allMet ? 0 : 1;
}
