// The sliding reading. See SlidingReader.h.
//
// Every hop the reader reads three short spans at the input's rate: the
// newest ShortSpanSeconds (a power of two of samples; twice that for tones
// too low for its halves, four times for the lowest where twice is not
// enough) and its two halves. A tone is there only when all
// three name one note (or lie within HalvesAgreeCents of each other, or, in
// noise, within AgreeSigmas of their uncertainties where the span reads at
// least as precisely as a half): a
// span that straddles a change of note sees both notes and may explain them
// as the partials of a third (a fifth up reads as the octave below the old
// note), but one of its halves holds a single note and disagrees with it.
// The halves of the doubled span read a bass below about 55 Hz (48 kHz) on
// its first partial clear of 0 Hz, and the older one is judged with a
// tolerance matched to its coarse bins; the newer one, which holds a new
// note first, names the span's note or lies within HalvesAgreeCents of it.
// A half is measured only as far as that needs: where the peak of the line
// its reading would measure settles the agreement with a margin
// (PeakMarginBins), its fit and its line's course are left out.
//
// A change of pitch within the note (a peg turned by a few cents) shows in
// the short readings: where the newest of them lie apart from the older
// ones of the stretch by StepSigmas of their scatter, the stretch and the
// course start again where they changed, so that the long span does not
// average the old pitch with the new. In a steady course, whose short
// readings scatter as little as their uncertainties say, a few of that
// scatter tell a step already, and one reading that far off is reported as
// it stands until the next tells whether the pitch moved.
//
// While the short readings go on one tone, the stretch of signal since the
// last change grows, and the reading is taken over the longest power-of-two
// span within it, on the stream decimated by 2, 4, ... (a cascade of
// half-band filters that runs with the stream) as far as the tone's
// partials that name it stay in the decimated band and the span keeps
// MinLongTransform samples: the same span in time for a fraction of the
// transform. Spans beyond MaxTransform samples are read decimated always.
// The long reading must agree with the short one within 45 cents and their
// uncertainties (plus the vibrato it measured), else the tone has changed
// and the stretch starts again from the short span; it is reported where it
// reads better than the short one or measured a vibrato (whose mean is what
// is heard). A short reading that jumps away from the long one within its
// note for a hop (the beat of an ensemble's voices) leaves the long reading
// and the stretch standing. Where only the halves disagree (a vibrato, a
// change under way), the long reading is still reported while it goes on
// the last long one that the short span confirmed and names its note.
//
// The short readings of the last TrackSeconds on the reading's note are
// the tone's course. Where it swings about its centre (a vibrato, an
// ensemble's beats: a spread beyond its readings' uncertainties that no
// trend explains), the long span goes on through the swing rather than
// starting again at every flank, and a reading over the short span alone
// gives way to the course's mean where that lies clearly apart from it.
//
// Watching for changes (WatchChanges, the live input's readings), every
// Append looks at the spectrum of its newest 23 ms for new lines or a moved
// strongest line; after one, the newest half of the short span is read
// with its halves as the short span is, at the end of every Append for a
// short span's time, until it names another note than the last reading
// passed on. That reading leaves the reader's course as the hop left it.
// Where the looks' strongest line steps within the note and stays there,
// the short span is read once it holds only the new pitch; a reading clear
// of the last one passed on is passed on too, and the stretch starts again
// at the step, so that the hops go on the new pitch.
//
// Samples reach TMeter::Read at a 24-bit scale, so that rounding adds
// nothing that a 16-bit or float input does not already have; samples that
// all lie on a coarser grid tell the meter that grid's step.
#include "meter/SlidingReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "fft/U_FFT2.h"
#include "meter/HalfBand.h"
#include "meter/SpanSteps.h"

namespace meter {

namespace {

// The longest transform TransformReal takes.
constexpr int32_t MaxTransform = 16384;
// A long span is read on the most decimated level that keeps the tone's
// partials and at least this many of its samples.
constexpr int32_t MinLongTransform = 4096;
// The decimated levels are brought up to date at every reading and at
// least every this many input samples (well within a level's ring of
// RingTransforms times MaxTransform samples, which also holds a span of
// MaxTransform that ended up to as long ago: ReadEarlier).
constexpr int64_t DecimateEvery = 4096;
constexpr int32_t RingTransforms = 2;
// The short span: the largest power of two of samples within this (0.093 s
// at 44.1 kHz, 0.085 s at 48 kHz), at least MinShortSpan samples. With a
// hop of 0.1 s, a new note fills it within 0.25 s.
constexpr double ShortSpanSeconds = 0.13;
constexpr int32_t MinShortSpan = 256;
// The longest span: the largest power of two of samples within this.
constexpr double LongestSpanSeconds = 2.1;
// A tone below this many bins of the short span's halves is read on a
// short span twice as long (below 70 Hz at 48 kHz).
constexpr double LowToneHalfBins = 3.0;
// A half's reading is made on the series' lowest partial from this many
// bins up: a fundamental below it fits no steady sine in the half's coarse
// bins (a window of 3 bins each side reaches the image of the negative
// frequencies), so that a bass below about 55 Hz at 48 kHz read no tone in
// its halves.
constexpr double HalfReadFromBins = 4.5;
// The short span and each of its halves name one tone: one note, or
// frequencies within this of each other.
constexpr double HalvesAgreeCents = 45.0;
// The newest half keeps the fundamental the span keeps only where read
// afresh it names a series at a half or a third of it, within this share:
// a loud note decaying beside a quieter one that a lower series explains
// together with it.
constexpr double KeptBelowRatio = 0.03;
// Below KeptFreshFromHz a series at half the kept fundamental is as often
// the note itself, read an octave up for a moment: the half keeps it only
// while its level lies KeptDecayDb below that of the half before the
// short span, as a plucked or struck note's does.
constexpr double KeptFreshFromHz = 120.0;
constexpr double KeptDecayDb = 0.4;
// A half names the span's tone without its reading where the peak of the
// line it would measure, give or take PeakMarginBins, lies within the
// agreement or on the span's note: the fit and the line's course start at
// that peak and end within a fraction of a bin of it in nearly every half
// that agrees. Lines within ClearFromBins of either end of the half's bins
// are read, as are all others.
constexpr double PeakMarginBins = 0.25;
constexpr int32_t ClearFromBins = 6;
// ... or within AgreeSigmas of their combined uncertainty, but never as far
// as a fourth: the span of a change to a fifth or an octave away reads a
// third note, whose halves must not pass for noise about it.
constexpr double AgreeSigmas = 3.0;
constexpr double MaxAgreeCents = 400.0;
// A short span that reads no tone while its level stays within this of
// the short span's that last confirmed the long reading is still sounding.
constexpr double SoundingDropDb = 20.0;
// A short reading that moved since the last hop by at least this share of
// its distance from the long reading left the tone for a moment.
constexpr double DipShare = 0.5;
constexpr double HalfPullBins = 0.15;
constexpr double LowHalvesAgreeCents = 85.0;
// The newest one to StepNewestReadings short readings that lie, all on one
// side, further than this many of the older ones' scatter (or of the
// readings' uncertainties, where larger) from the older ones of the stretch
// (at least StepMinReadings of them, the newest StepHistory kept) are a
// change of pitch within the note (a peg turned): the stretch starts again
// where the first newer one ends (its span holds the change or follows it),
// so that the long span does not average the old pitch with the new one. A glide's steady course leaves its newest
// readings within about two of its scatter, and a vibrato's or an
// ensemble's swing, whose beats move the short reading by up to 40 cents
// for a hop, within twelve. A reading whose uncertainty is beyond
// StepSteadyUncertainty times the RMS of the stretch's (a span across
// the change, a beat's dip: a spread line) neither tells a change nor
// joins the history.
constexpr double StepSigmas = 12.0;
constexpr int32_t StepMinReadings = 3;
constexpr int32_t StepNewestReadings = 4;
constexpr double StepSteadyUncertainty = 2.0;
constexpr std::size_t StepHistory = 12;
// At a faster cadence the same times: the history holds StepHistorySeconds
// of readings (at most MaxStepHistory) and the newer ones reach back over
// twice the short span.
constexpr double StepHistorySeconds = 1.2;
constexpr std::size_t MaxStepHistory = 63;
// In a steady course (StepSteadyReadings or more older readings that
// scatter by at most StepSteadyCents and within StepSteadyScatter of their
// uncertainties, as no vibrato's or ensemble's do), newer readings
// StepSteadySigmas of that scatter apart (widened as far as their
// uncertainties exceed the older ones', and at least the older ones'
// median uncertainty) and StepOwnSigmas of their own
// uncertainty are a step already; from StepDoubtSigmas apart, the long
// span may read the old pitch with the new: the short reading is reported,
// and the stretch stands until the next readings tell. A reading of a
// spread line counts here (not for StepSigmas) where its uncertainty is
// within StepClearShare of its distance from the stretch.
constexpr int32_t StepSteadyReadings = 6;
constexpr double StepSteadyScatter = 2.0;
constexpr double StepSteadyCents = 0.5;
constexpr double StepSteadySigmas = 5.0;
constexpr double StepDoubtSigmas = 4.0;
constexpr double StepOwnSigmas = 2.0;
constexpr double StepClearShare = 0.05;
// A reading whose uncertainty is beyond this share of its frequency (about
// 50 cents) names no note.
constexpr double MaxUncertaintyShare = 0.1;
// The long reading continues the short one while they differ by at most
// this many combined uncertainties plus SteadyFloorCents (plus the vibrato
// either measured).
constexpr double SteadySigmas = 4.0;
constexpr double SteadyFloorCents = 1.0;
// A decimated level is clean up to this share of its rate: the half-band
// filter passes up to 0.2 of the rate it is fed and stops from 0.3, so
// nothing folds below 0.4 of the rate it delivers.
constexpr double CleanBandShare = 0.4;
// A decimated level must keep the tone's partials up to the strongest one
// (at least the second) with this margin, so that the series names the
// same fundamental as at the full rate.
constexpr int32_t MinKeptPartial = 1;
constexpr double KeptPartialMargin = 1.25;
// The fundamental is chosen among the lines within this below the span's
// RMS level. A fine resolution (a 16-bit or float source) shows a voice's
// weak lines between and below its partials (breath, jitter), which a
// series an octave or a twelfth lower then explains; the window's 8-bit
// buffers show about this much of a voice at -20 dBFS.
constexpr double SeriesRangeDb = 25.0;
// The course of a tone: the short readings of the last TrackSeconds on the
// reading's note. Where it has at least MinTrackReadings over at least
// MinTrackSeconds and moves beyond what their uncertainties explain (by
// TrackMovingShare of their RMS uncertainty), with no trend that explains
// most of its spread (a glide), its mean is the tone's centre: a vibrato's
// or an ensemble's beats' mean, which a span short or long may miss (the
// short one reads where the vibrato stands; a long one reads a spread line
// on one of its flanks). The reading takes that mean where it lies further
// than TrackSigmas of their combined uncertainties from it.
constexpr double TrackSeconds = 0.8;
constexpr int32_t MinTrackReadings = 5;
constexpr double MinTrackSeconds = 0.45;
constexpr double TrackMovingShare = 2.0;
constexpr double TrendShare = 0.75;
constexpr double TrackSigmas = 3.0;
// A long span goes on through a course that swings about its centre: the
// short reading may lie this many of its swings from the long one.
constexpr double SwingSigmas = 2.5;
// Watching for changes between hops: the power spectrum of the newest
// OnsetSeconds (a power of two of samples, Hann-windowed), looked at once
// that many samples have come since the last look, against the last look's.
// A new sound starts where the power that rose beyond OnsetRise times the
// largest of its bin and the neighbours' is at least OnsetShare of the
// window's (a struck or bowed note; white noise exceeds the rise in e^-4
// of its bins, by little), or where the strongest line moved by
// OnsetMoveCents since the last look (a note slurred from the one before).
constexpr double OnsetSeconds = 0.025;
constexpr int32_t MinOnsetWindow = 64;
constexpr double OnsetRise = 4.0;
constexpr double OnsetShare = 0.2;
constexpr double OnsetMoveCents = 25.0;
// After a new sound, the reader reads the newest half of the short span
// at the end of every Append until a short span has gone by (after which
// the hop's readings hold the new note).
constexpr int32_t WatchShortSpans = 1;
// A step of pitch within the note (a peg turned): the strongest line of
// two looks in a row within StepSteadyLookCents of each other and at least
// StepLookCents from where it stood two looks before. Once the short span
// holds only the new pitch, its reading is passed on where it is at least
// StepShownCents, and StepShownSigmas of their uncertainties, from the
// reading passed on before, and SwingSigmas of the course's swing (the
// hop would show it only at the hop). Where the reading passed on before
// read a span across the step, it stood between the pitches: StepShownSigmas
// alone tell the new pitch from it.
constexpr double StepLookCents = 5.0;
constexpr double StepSteadyLookCents = 2.0;
constexpr double StepShownCents = 4.0;
constexpr double StepShownSigmas = 3.0;
// Samples handed to the meter: full scale at 2^23.
constexpr int32_t SampleBits = 24;
constexpr double FullScaleSteps = 8388608.0;

double CentsBetween(double a, double b) { return 1200.0 * std::log2(a / b); }

// x rounded to the nearest whole number, halves to the even one, as lrint
// rounds in the default mode (|x| < 2^51): adding and taking away 1.5 2^52
// leaves no fraction (strict floating point keeps the two additions).
double RoundToEven(double x) {
    constexpr double Shift = 6755399441055744.0;
    return (x + Shift) - Shift;
}

int64_t LargestPowerOfTwoWithin(double samples) {
    int64_t n = 1;
    while (static_cast<double>(n) * 2.0 <= samples) n *= 2;
    return n;
}

// A reading with no tone that keeps the level of what was read.
TReading WithoutTone(const TReading& reading) {
    TReading none;
    none.levelDbfs = reading.levelDbfs;
    none.peakDbfs = reading.peakDbfs;
    none.clipped = reading.clipped;
    return none;
}

// A tone whose reading means something: its uncertainty within
// MaxUncertaintyShare of its frequency.
bool Readable(const TReading& r) { return r.tone && r.uncertaintyHz <= MaxUncertaintyShare * r.hz; }

// Both readable, and the reading of the longer span `longer` at least as
// precise as the shorter one's, as in noise: a span across a change of
// note reads a spread line of both, less precisely than either part.
bool ReadsAsWell(const TReading& longer, const TReading& shorter) {
    return Readable(longer) && Readable(shorter) &&
           longer.uncertaintyHz / longer.hz <= shorter.uncertaintyHz / shorter.hz;
}

// One standard uncertainty of the difference of two readings, in cents.
double CombinedCents(const TReading& a, const TReading& b) {
    return 1200.0 / std::numbers::ln2 * std::hypot(a.uncertaintyHz / a.hz, b.uncertaintyHz / b.hz);
}

// Two readings of one tone: the same note, or within HalvesAgreeCents (a
// tone near the border of two notes), or, where both are readable, within
// AgreeSigmas of their combined uncertainty (in noise a short span's
// reading may stray further than to the next note; a change of note in
// clean sound stands far beyond its readings' uncertainties). The last
// only `byUncertainty`: where the tone's fundamental lies clear of 0 Hz in
// the halves' bins (HalfReadFromBins), whose readings of a lower one are
// pulled by the image and read the octave above as readily.
bool NameOneTone(const TReading& a, const TReading& b, double agreeCents, bool byUncertainty) {
    if (!a.tone || !b.tone) return false;
    const double apart = std::fabs(CentsBetween(a.hz, b.hz));
    return a.note.name == b.note.name || apart <= agreeCents ||
           (byUncertainty && ReadsAsWell(a, b) && apart <= std::min(AgreeSigmas * CombinedCents(a, b), MaxAgreeCents));
}

// How far a half of bins of halfBinHz may read from the span's `hz` and
// still name its tone. A fundamental below HalfReadFromBins is read on a
// higher partial p, whose line stands close to the fundamental's in the
// half's coarse bins and pulls it by up to HalfPullBins: that much of a
// bin, over p, is added to HalvesAgreeCents, and the whole stays within
// LowHalvesAgreeCents, short of the semitone that a change moves by.
double HalvesAgreeCentsAt(double hz, double halfBinHz) {
    const double f0Bins = hz / halfBinHz;
    if (!(f0Bins > 0.0) || f0Bins >= HalfReadFromBins) return HalvesAgreeCents;
    const double partial = std::ceil(HalfReadFromBins / f0Bins);
    const double pullCents = CentsBetween(hz + HalfPullBins * halfBinHz / partial, hz);
    return std::min(HalvesAgreeCents + pullCents, LowHalvesAgreeCents);
}

// The long reading `longer` goes on the tone of the short one: it is
// within HalvesAgreeCents of it (so that it names no third note; in noise,
// where it reads at least as precisely, within AgreeSigmas of their
// uncertainties up to MaxAgreeCents), plus the depth of a vibrato it
// measured (the short span reads where the vibrato stands, up to its depth
// from the mean), and within their combined
// uncertainties (a span across a change reads a spread line of both
// notes, whose uncertainty may cover anything).
bool Continues(const TReading& longer, const TReading& shorter, double swingCents) {
    if (!Readable(longer) || !Readable(shorter)) return false;
    const double sigmaCents = CombinedCents(longer, shorter);
    if (std::fabs(CentsBetween(longer.hz, shorter.hz)) >
        std::max(HalvesAgreeCents,
                 ReadsAsWell(longer, shorter) ? std::min(AgreeSigmas * sigmaCents, MaxAgreeCents) : 0.0) +
            longer.vibratoCents)
        return false;
    const double allowed = SteadySigmas * sigmaCents + SteadyFloorCents + longer.vibratoCents + shorter.vibratoCents +
                           SwingSigmas * swingCents;
    return std::fabs(CentsBetween(longer.hz, shorter.hz)) <= allowed;
}

// `reading`'s SNR against the noise in the input's whole band, of which
// the decimated `level` holds 2^-level.
TReading LevelledSnr(TReading reading, int32_t level) {
    if (reading.tone) reading.snrDb -= 10.0 * std::log10(static_cast<double>(int64_t{1} << level));
    return reading;
}

}  // namespace

struct TSlidingReader::TState {
    double rateHz = 0.0;
    int64_t hop = 1;
    TMeter meter;
    std::vector<TRateLevel> levels;  // levels[k]: the input decimated by 2^k
    int32_t shortSpan = MinShortSpan;
    int64_t longestSpan = MinShortSpan;
    int64_t appended = 0;
    int64_t nextEnd = 0;
    // Where the stretch of one steady tone began (input samples), and the
    // fundamental of the last reading with a tone (0: none).
    int64_t steadyFrom = 0;
    double heldHz = 0.0;
    // The first fundamental held since the last reading without a tone: the
    // note the sound began with (0: none).
    double soundHz = 0.0;
    // The last short reading's fundamental (0: none since the stretch began).
    double lastShortHz = 0.0;
    // The last reading over a long span of the stretch, while it stands.
    TReading lastLong;
    bool haveLastLong = false;
    // The short span's level where the last long reading was confirmed.
    double confirmedLevelDbfs = FloorDbfs;
    // The course of the tone: this hop's short reading where readable, and
    // the readings of the last TrackSeconds on one note.
    struct TTrackPoint {
        int64_t endSample = 0;
        double hz = 0.0;
        double uncertaintyHz = 0.0;
    };
    std::vector<TTrackPoint> track;
    std::string trackNote;
    TReading hopShort;
    // The short readings since the stretch began (the newest stepHistory),
    // and how many of the newest may tell a step.
    std::size_t stepHistory = StepHistory;
    int32_t stepNewest = StepNewestReadings;
    std::vector<TTrackPoint> sinceSteady;
    // The last change of pitch: no stretch reaches back before it.
    int64_t restartedAt = 0;
    // Where the pitch changed, when `reading` and the newest short readings
    // lie apart from the older ones of the stretch by a change of pitch
    // (StepSigmas, or StepSteadySigmas of their uncertainties in a steady
    // course): from where the stretch starts again; else -1. `doubt`: they
    // lie apart by StepDoubtSigmas in a steady course (a step, unless the
    // next readings come back).
    struct TStepSeen {
        int64_t at = -1;
        bool doubt = false;
    };
    TStepSeen StepsAway(const TReading& reading) const;
    // The stretch starts again from sample `from`, at `reading`.
    void RestartAt(int64_t from, const TReading& reading);
    // `reading`'s uncertainty is within StepSteadyUncertainty times the RMS
    // of the short readings' since the stretch began (or there are none).
    bool SteadyBesideStretch(const TReading& reading) const;
    // The coarsest resolution that every sample so far fits (8, 16 or 24
    // bits; 0: finer, float), whose step the meter takes as the least noise.
    int32_t sourceBits = 8;
    // The spans read at this hop, each transformed once, with the readings
    // made of it (a span is read with and without a kept fundamental, its
    // newest half also as the newer half of the doubled span): a reading
    // with the same arguments at the same hop is the same reading. The
    // spans' arrays stay from hop to hop.
    struct TSpanReading {
        double keptHz = 0.0, readFromBins = 0.0;
        TReading reading;
    };
    struct TSpan {
        int32_t level = 0, n = 0, newestSkipped = 0;
        bool ok = false;   // transformed
        uint64_t key = 0;  // its transform's number, as the meter's spectrumKey
        double mean = 0.0;
        TLevel sampleLevel;  // of the samples in whole steps
        TNvector2 re, im;    // the reading takes no magnitudes
        std::vector<TSpanReading> readings;
        // The reading made with these arguments at this hop, if one was.
        const TReading* Made(double keptHz, double readFromBins) const {
            for (const TSpanReading& made : readings)
                if (made.keptHz == keptHz && made.readFromBins == readFromBins) return &made.reading;
            return nullptr;
        }
    };
    std::deque<TSpan> spans;
    uint64_t transforms = 0;    // spans transformed by this reader
    std::size_t spansRead = 0;  // spans[0 .. spansRead - 1] are this hop's

    // Watching for changes (TSlidingReader::WatchChanges): the last look's
    // power spectrum of the newest samples, the sample up to which every
    // Append ends in a reading after a new sound (-1: none), and the last
    // reading passed on.
    bool watching = false;
    int32_t onsetLength = MinOnsetWindow;
    int64_t lookedAt = 0;  // the samples appended at the last look
    TNvector2 onsetRe, onsetIm;
    std::vector<double> onsetWindow, onsetPower;
    double onsetPeakBins = 0.0;  // the strongest line at the last look (0: none)
    int64_t watchUntil = -1;
    int64_t shownEnd = -1;
    int64_t shownFrom = -1;  // where the span of the last reading passed on began
    bool shownTone = false;
    std::string shownNote;
    TReading shown;  // the last reading passed on
    // The strongest line at the last looks (bins, 0: none; newest last) and
    // where each look's samples began; the sample from which the newest
    // samples hold a step of pitch within the note (-1: none).
    std::array<double, 4> lookLines{};
    std::array<int64_t, 4> lookFrom{};
    int64_t stepFrom = -1;
    // Whether the newest samples begin a new sound; remembers their spectrum.
    bool NewSound();
    // At the end of an Append while watching: a reading passed on where
    // the note changed since the last one, or its pitch stepped within it.
    void Watch(const TOnReading& onReading);
    void Shown(const TSlidingReading& reading);
    // After a look: whether its line and the last ones' tell a step of
    // pitch within the note (stepFrom).
    void NoteLook();
    // The short span's reading where it holds only a step's new pitch.
    bool WatchStep(TSlidingReading& reading);

    // The decimated levels brought up to date with the input's.
    void DecimateAll();
    void NoteResolution(float x);
    // samples[0 .. count-1] into the input's ring (one that is not finite
    // as silence), their resolution noted, as one at a time.
    void Take(const float* samples, int64_t count);
    TReading ReadSpan(int32_t level, int32_t n, int32_t newestSkipped, double keptHz, double readFromBins = 0.0);
    // This hop's span of `level`, transformed (made now unless it was).
    TSpan& SpanAt(int32_t level, int32_t n, int32_t newestSkipped);
    void Transform(TSpan& span);
    // A short span's reading and whether its halves name the same tone.
    struct TShortReading {
        TReading reading;
        bool oneTone = false;
        int64_t spanSamples = 0;
        // The span read a tone, with the kept fundamental or without.
        bool readable = false;
    };
    // `lowTone`: the span twice the short one, whose older half may read a
    // low tone with the tolerance of its resolution (HalvesAgreeCentsAt).
    TShortReading ReadShort(int32_t level, int32_t n, bool lowTone);
    TShortReading ReadShortKeeping(int32_t level, int32_t n, double keptHz, bool lowTone);
    // The span `times` the short one, read as a low tone's (on the input or
    // decimated, so that it fits the longest transform).
    TShortReading ReadShortSpanTimes(int32_t times);
    // Whether the half of n samples of `level` (newestSkipped before the
    // newest) names the tone of `whole` as NameOneTone decides it: from its
    // line's peak where that decides it with room to spare, else from its
    // reading.
    bool HalfNamesTone(const TReading& whole, int32_t level, int32_t n, int32_t newestSkipped, double keptHz,
                       double agreeCents, bool byUncertainty);
    // The newest half of n samples names the tone of `whole`: read afresh
    // (a kept octave does not outlast a change to the octave above), or,
    // where `whole` goes on keptHz, the note the sound began with, and the
    // half afresh names a series at a half or a third of it, keeping keptHz
    // (a loud note decaying beside a quieter one an octave or a fifth below
    // is not handed over to the series that explains the two).
    bool NewestHalfNamesTone(const TReading& whole, int32_t level, int32_t n, double keptHz, bool byUncertainty);
    bool ClearlyNamesTone(const TReading& whole, const TNamedLine& named, double agreeCents) const;
    TAnalysedBuffer BufferOf(const TSpan& span, double keptHz, double readFromBins) const;
    TSlidingReading ReadNow();
    TSlidingReading ReadSpans();
    // Takes this hop's short reading into the course, and the course's mean
    // into `out` where it tells the tone's centre better.
    void FollowCourse(TSlidingReading& out);
    // The course's mean, and whether it swings about it (beyond what the
    // readings' uncertainties explain, with no trend that explains most of
    // it): by swingCents, the spread about its trend.
    struct TCourse {
        bool modulated = false;
        double meanHz = 0.0, meanUncertaintyHz = 0.0, swingCents = 0.0, seconds = 0.0;
    };
    TCourse Course() const;
    // The course's swing at the start of this hop's reading (0: none).
    double swingCents = 0.0;
    TReading LongReading(const TShortReading& shortRead, int64_t& spanSamples, TReading* refused = nullptr,
                         int64_t* refusedSpan = nullptr);
};

void TSlidingReader::TState::NoteResolution(float x) {
    while (sourceBits != 0) {
        // Steps of 2^-(bits - 1): the scaled sample is whole (a power of two
        // scales exactly; from 2^51 up every double is).
        const double scaled = static_cast<double>(x) * static_cast<double>(int64_t{1} << (sourceBits - 1));
        if (std::fabs(scaled) >= 0x1p51 || scaled == RoundToEven(scaled)) return;
        sourceBits = sourceBits >= SampleBits ? 0 : sourceBits + 8;
    }
}

void TSlidingReader::TState::Take(const float* samples, int64_t count) {
    TRateLevel& input = levels[0];
    const auto size = static_cast<int64_t>(input.ring.size());
    while (count > 0) {
        const int64_t at = input.count & (size - 1);
        const int64_t run = std::min(count, size - at);
        double* to = input.ring.data() + at;
        // Not finite: beyond the largest double (or not ordered at all).
        for (int64_t i = 0; i < run; ++i) {
            const auto x = static_cast<double>(samples[i]);
            to[i] = std::fabs(x) <= std::numeric_limits<double>::max() ? x : 0.0;
        }
        // The grid only grows finer: where every sample of the run lies on
        // the present one, none changes it. (A sample of 2^51 steps or more
        // may seem off it here; NoteResolution then takes it as it is.)
        if (sourceBits != 0) {
            const auto scale = static_cast<double>(int64_t{1} << (sourceBits - 1));
            int32_t off = 0;  // a sample off the grid
            for (int64_t i = 0; i < run; ++i) {
                const double scaled = to[i] * scale;
                off |= static_cast<int32_t>(scaled != RoundToEven(scaled));
            }
            if (off != 0)
                for (int64_t i = 0; i < run; ++i) NoteResolution(static_cast<float>(to[i]));
        }
        input.count += run;
        appended += run;
        samples += run;
        count -= run;
    }
}

bool TSlidingReader::TState::SteadyBesideStretch(const TReading& reading) const {
    if (sinceSteady.empty()) return true;
    double sumU2 = 0.0;
    for (const TTrackPoint& p : sinceSteady) sumU2 += p.uncertaintyHz * p.uncertaintyHz;
    const double meanU2 = sumU2 / static_cast<double>(sinceSteady.size());
    return reading.uncertaintyHz * reading.uncertaintyHz <= StepSteadyUncertainty * StepSteadyUncertainty * meanU2;
}

TSlidingReader::TState::TStepSeen TSlidingReader::TState::StepsAway(const TReading& reading) const {
    TStepSeen seen;
    // A reading of a spread line (a beat's dip, a span across the change)
    // is no steady one to judge by, unless it lies clear of the stretch by
    // many of its uncertainties (a span of the new pitch alone, whose line
    // is only less sharp than those of a steady stretch).
    if (!Readable(reading) || sinceSteady.empty()) return seen;
    const bool spread = !SteadyBesideStretch(reading);
    if (spread) {
        double sumHz = 0.0;
        for (const TTrackPoint& p : sinceSteady) sumHz += p.hz;
        const double meanHz = sumHz / static_cast<double>(sinceSteady.size());
        if (reading.uncertaintyHz > StepClearShare * std::fabs(reading.hz - meanHz)) return seen;
    }
    std::array<TTrackPoint, MaxStepHistory + 1> points;
    const auto n = static_cast<int32_t>(sinceSteady.size()) + 1;
    std::copy(sinceSteady.begin(), sinceSteady.end(), points.begin());
    points[static_cast<std::size_t>(n - 1)] = {appended, reading.hz, reading.uncertaintyHz};
    for (int32_t m = 1; m <= stepNewest && n - m >= StepMinReadings; ++m) {
        const int32_t old = n - m;
        double oldSum = 0.0, newSum = 0.0, sumU2 = 0.0, oldU2 = 0.0, newU2 = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            const TTrackPoint& p = points[static_cast<std::size_t>(i)];
            (i < old ? oldSum : newSum) += p.hz;
            (i < old ? oldU2 : newU2) += p.uncertaintyHz * p.uncertaintyHz;
            sumU2 += p.uncertaintyHz * p.uncertaintyHz;
        }
        const double oldMean = oldSum / old, newMean = newSum / m;
        if (std::fabs(CentsBetween(newMean, oldMean)) > HalvesAgreeCents) return {};  // another tone: the old rules
        double scatter2 = 0.0;
        for (int32_t i = 0; i < old; ++i) {
            const double d = points[static_cast<std::size_t>(i)].hz - oldMean;
            scatter2 += d * d;
        }
        const double oldScatter2 = old > 1 ? scatter2 / (old - 1) : 0.0;
        const double perReading2 = std::max(oldScatter2, sumU2 / n);
        // The newest readings lie on one side of the older ones, all of them.
        bool oneSide = true;
        for (int32_t i = old; i < n; ++i)
            oneSide = oneSide && (points[static_cast<std::size_t>(i)].hz - oldMean) * (newMean - oldMean) > 0.0;
        if (!oneSide) continue;
        const double apartHz = std::fabs(newMean - oldMean);
        // The first newer reading's span holds the change or follows it:
        // the new pitch alone from its end.
        const int64_t from = points[static_cast<std::size_t>(old)].endSample;
        if (!spread && apartHz > StepSigmas * std::sqrt(perReading2 * (1.0 / m + 1.0 / old))) return {from, false};
        // A steady course: the older readings scatter as their
        // uncertainties say, and the newer ones lie apart by many of them.
        if (old < StepSteadyReadings || CentsBetween(oldMean + std::sqrt(oldScatter2), oldMean) > StepSteadyCents ||
            oldScatter2 > StepSteadyScatter * StepSteadyScatter * (oldU2 / old))
            continue;
        // Each reading scatters as the older ones did, or as much more as
        // the newer ones' uncertainties are larger than theirs.
        const double widerBy2 = std::max(1.0, (newU2 / m) / std::max(oldU2 / old, 1e-300));
        const double sigmaHz = std::sqrt(oldScatter2 * widerBy2 * (1.0 / m + 1.0 / old));
        // ... and by more than StepOwnSigmas of their own uncertainty.
        // A few readings may scatter less than they are apart by chance:
        // never less than the older ones' median uncertainty.
        std::array<double, MaxStepHistory + 1> u{};
        for (int32_t i = 0; i < old; ++i)
            u[static_cast<std::size_t>(i)] = points[static_cast<std::size_t>(i)].uncertaintyHz;
        std::nth_element(u.begin(), u.begin() + old / 2, u.begin() + old);
        const double perHz = std::max(sigmaHz, u[static_cast<std::size_t>(old / 2)] * std::sqrt(1.0 / m + 1.0 / old));
        // ... and by more than StepOwnSigmas of their own uncertainty.
        if (apartHz <= StepOwnSigmas * std::sqrt(newU2 / m / m)) continue;
        if (apartHz > StepSteadySigmas * perHz) return {from, false};
        if (apartHz > StepDoubtSigmas * perHz) seen.doubt = true;
    }
    return seen;
}

void TSlidingReader::TState::RestartAt(int64_t from, const TReading& reading) {
    steadyFrom = std::max(steadyFrom, from);
    restartedAt = steadyFrom;
    haveLastLong = false;
    lastShortHz = reading.hz;
    track.clear();
    std::erase_if(sinceSteady, [&](const TTrackPoint& p) { return p.endSample <= from; });
    sinceSteady.push_back({appended, reading.hz, reading.uncertaintyHz});
}

bool TSlidingReader::TState::NewSound() {
    const int32_t n = onsetLength;
    if (appended - lookedAt < n) return false;
    lookedAt = appended;
    const TRateLevel& from = levels[0];
    const auto mask = static_cast<int64_t>(from.ring.size() - 1);
    if (static_cast<int32_t>(onsetRe.size()) < n) {
        onsetRe = TNvector2(static_cast<std::size_t>(n));
        onsetIm = TNvector2(static_cast<std::size_t>(n));
        onsetPower.assign(static_cast<std::size_t>(n / 2), 0.0);
        onsetWindow.resize(static_cast<std::size_t>(n));
        for (int32_t t = 0; t < n; ++t)
            onsetWindow[static_cast<std::size_t>(t)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / n);
    }
    double* r = onsetRe.data();
    double* i = onsetIm.data();
    const double* window = onsetWindow.data();
    const int64_t first = from.count - n;
    for (int32_t t = 0; t < n; ++t) {
        const double x = first + t >= 0 ? from.ring[static_cast<std::size_t>((first + t) & mask)] : 0.0;
        r[t] = window[t] * x;
        i[t] = 0.0;
    }
    uint8_t err = 0;
    TransformRealKeepingTables(n, onsetRe, onsetIm, err);
    if (err != 0) return false;
    double total = 0.0, risen = 0.0, before = 0.0, peak = 0.0;
    int32_t peakBin = 0;
    const int32_t bins = n / 2;
    double* last = onsetPower.data();
    for (int32_t k = 1; k + 1 < bins; ++k) {
        const double power = r[k] * r[k] + i[k] * i[k];
        const double was = std::max(std::max(before, last[k]), last[k + 1]);
        before = last[k];
        last[k] = power;
        total += power;
        risen += std::max(power - OnsetRise * was, 0.0);
        if (power > peak) {
            peak = power;
            peakBin = k;
        }
    }
    if (!(total > 0.0)) {
        onsetPeakBins = 0.0;
        return false;
    }
    // The strongest line between bins, by a parabola through the logarithms
    // of its power and its neighbours'.
    double peakBins = peakBin;
    if (peakBin > 1 && peakBin + 2 < bins) {
        const double a = std::log(std::max(last[peakBin - 1], 1e-300));
        const double b = std::log(peak);
        const double c = std::log(std::max(last[peakBin + 1], 1e-300));
        const double d = a - 2.0 * b + c;
        if (d < 0.0) peakBins += std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
    }
    const bool moved = onsetPeakBins > 0.0 && std::fabs(CentsBetween(peakBins, onsetPeakBins)) >= OnsetMoveCents;
    onsetPeakBins = peakBins;
    return moved || risen >= OnsetShare * total;
}

void TSlidingReader::TState::Shown(const TSlidingReading& reading) {
    shownEnd = reading.endSample;
    shownFrom = reading.endSample - reading.spanSamples;
    shownTone = reading.reading.tone;
    shownNote = reading.reading.note.name;
    shown = reading.reading;
}

void TSlidingReader::TState::NoteLook() {
    std::rotate(lookLines.begin(), lookLines.begin() + 1, lookLines.end());
    std::rotate(lookFrom.begin(), lookFrom.begin() + 1, lookFrom.end());
    lookLines.back() = onsetPeakBins;
    lookFrom.back() = lookedAt - onsetLength;
    const double before = lookLines[0], moved = lookLines[2], now = lookLines[3];
    if (!(before > 0.0 && moved > 0.0 && now > 0.0)) return;
    if (std::fabs(CentsBetween(now, moved)) > StepSteadyLookCents ||
        std::fabs(CentsBetween(moved, before)) < StepLookCents)
        return;
    // The step lies in the first look whose line has moved, where it has
    // moved as far as the share of its samples after the step (the look
    // between, or else the one that moved; the looks may leave samples
    // between them); an eighth of a look later, so that the span read
    // after it holds none of the old pitch.
    const auto at = [&](std::size_t look, double line) {
        const double share = std::clamp(CentsBetween(line, before) / CentsBetween(now, before), 0.0, 1.0);
        return lookFrom[look] + static_cast<int64_t>(std::ceil((1.0 - share) * onsetLength)) + onsetLength / 8;
    };
    const bool betweenMoved = std::fabs(CentsBetween(lookLines[1], before)) >= StepSteadyLookCents;
    stepFrom = betweenMoved ? at(1, lookLines[1]) : at(2, moved);
    lookLines.fill(0.0);
}

bool TSlidingReader::TState::WatchStep(TSlidingReading& reading) {
    if (stepFrom < 0 || appended - stepFrom < shortSpan) return false;
    const int64_t from = stepFrom;
    stepFrom = -1;
    if (!Readable(shown)) return false;
    spansRead = 0;
    const TShortReading now = ReadShort(0, shortSpan, false);
    spansRead = 0;
    if (!now.oneTone || !Readable(now.reading) || now.reading.note.name != shownNote || now.reading.vibratoCents > 0.0)
        return false;
    const double apartCents = std::fabs(CentsBetween(now.reading.hz, shown.hz));
    const bool shownAcross = shownFrom < from && shownEnd > from - onsetLength;
    const double leastCents = shownAcross ? 0.0 : StepShownCents;
    // A course that swings (a vibrato) moves as far without a step.
    if (apartCents <
        std::max(leastCents, StepShownSigmas * CombinedCents(now.reading, shown)) + SwingSigmas * swingCents)
        return false;
    reading.reading = now.reading;
    reading.spanSamples = std::min(now.spanSamples, appended);
    // The hops' stretch starts again there, as the hop's own finding of a
    // step would start it: the next hop goes on the new pitch.
    RestartAt(from, now.reading);
    heldHz = now.reading.hz;
    return true;
}

void TSlidingReader::TState::Watch(const TOnReading& onReading) {
    const int64_t looked = lookedAt;
    if (NewSound()) watchUntil = appended + int64_t{WatchShortSpans} * shortSpan;
    if (lookedAt != looked) NoteLook();
    // A change from a note to another: not the stream's start, nor a note
    // after silence (the hop reads those).
    if (appended == shownEnd || !shownTone) return;
    TSlidingReading reading;
    if (appended <= watchUntil) {
        // The newest half of the short span and its halves, as a short span is
        // read; the course stays as the last hop left it.
        spansRead = 0;
        const TShortReading early = ReadShort(0, shortSpan / 2, false);
        spansRead = 0;
        if (early.oneTone && Readable(early.reading) && early.reading.note.name != shownNote) {
            reading.reading = early.reading;
            reading.spanSamples = std::min(early.spanSamples, appended);
            watchUntil = -1;
            stepFrom = -1;
        }
    }
    if (!reading.reading.tone && !WatchStep(reading)) return;
    reading.endSample = appended;
    reading.sampleRateHz = rateHz;
    reading.betweenHops = true;
    Shown(reading);
    if (onReading) onReading(reading);
}

void TSlidingReader::TState::DecimateAll() {
    for (std::size_t k = 1; k < levels.size(); ++k) Decimate(levels[k - 1], levels[k]);
}

TSlidingReader::TState::TSpan& TSlidingReader::TState::SpanAt(int32_t level, int32_t n, int32_t newestSkipped) {
    for (std::size_t k = 0; k < spansRead; ++k)
        if (spans[k].level == level && spans[k].n == n && spans[k].newestSkipped == newestSkipped) return spans[k];
    if (spansRead == spans.size()) spans.emplace_back();
    TSpan& span = spans[spansRead++];
    span.level = level;
    span.n = n;
    span.newestSkipped = newestSkipped;
    span.readings.clear();
    Transform(span);
    return span;
}

// The n samples of `level` that end `newestSkipped` samples before its
// newest, as whole steps at the 24-bit scale, and their transform.
void TSlidingReader::TState::Transform(TSpan& span) {
    const int32_t n = span.n;
    const TRateLevel& from = levels[static_cast<std::size_t>(span.level)];
    const auto mask = static_cast<int64_t>(from.ring.size() - 1);
    const int64_t first = from.count - span.newestSkipped - n;
    // The transform works in the first n of the arrays, which stay at the
    // longest length rather than being made again for every length.
    if (static_cast<int32_t>(span.re.size()) < n) {
        span.re = TNvector2(static_cast<std::size_t>(n));
        span.im = TNvector2(static_cast<std::size_t>(n));
    }
    double* r = span.re.data();
    double* i = span.im.data();
    // The span in at most two runs of the ring (before the stream's start:
    // silence), rounded to whole steps in runs that the compiler vectorises.
    int32_t t = 0;
    for (; t < n && first + t < 0; ++t) r[t] = 0.0;
    while (t < n) {
        const auto at = static_cast<std::size_t>((first + t) & mask);
        const int32_t run = std::min<int32_t>(n - t, static_cast<int32_t>(from.ring.size() - at));
        RoundToSteps(from.ring.data() + at, run, FullScaleSteps, -FullScaleSteps, FullScaleSteps - 1.0, r + t);
        t += run;
    }
    const TStepSums sums = SumSteps(r, n);
    span.mean = static_cast<double>(sums.sum) / n;
    span.sampleLevel = LevelOfSums(sums.sum, sums.sumSquares, sums.lo, sums.hi, n, SampleBits);
    LessMean(r, i, n, span.mean);
    uint8_t err = 0;
    TransformRealKeepingTables(n, span.re, span.im, err);
    span.ok = err == 0;
    span.key = ++transforms;
}

// The span as the meter reads it.
TAnalysedBuffer TSlidingReader::TState::BufferOf(const TSpan& span, double keptHz, double readFromBins) const {
    TAnalysedBuffer buffer;
    buffer.level = &span.sampleLevel;
    buffer.numPoints = span.n;
    buffer.mean = span.mean;
    buffer.re = span.re.data();  // bins 0 .. n/2 - 1 lead the transform's output
    buffer.im = span.im.data();
    buffer.sampleRateHz = rateHz / static_cast<double>(int64_t{1} << span.level);
    buffer.bitsPerSample = SampleBits;
    buffer.contiguous = false;
    buffer.heldFundamentalHz = keptHz;
    buffer.seriesRangeDb = SeriesRangeDb;
    buffer.readFromBins = readFromBins;
    buffer.spectrumKey = span.key;
    // The source's rounding is white noise of step^2 / 12 a sample; each
    // half-band stage keeps half of its band, as a step smaller by sqrt(2)
    // would give.
    const double step = sourceBits > 0 ? std::ldexp(1.0, SampleBits - sourceBits) : 1.0;
    buffer.stepSize = std::max(step / std::sqrt(static_cast<double>(int64_t{1} << span.level)), 1.0);
    return buffer;
}

// The reading of the n samples of `level` that end `newestSkipped` samples
// before its newest, keeping the fundamental keptHz (0: none) where the
// evidence is nearly even, and reading the series on its lowest partial
// from readFromBins up.
TReading TSlidingReader::TState::ReadSpan(int32_t level, int32_t n, int32_t newestSkipped, double keptHz,
                                          double readFromBins) {
    TSpan& span = SpanAt(level, n, newestSkipped);
    if (!span.ok) return {};
    if (const TReading* made = span.Made(keptHz, readFromBins)) return *made;
    TReading reading = LevelledSnr(meter.Read(BufferOf(span, keptHz, readFromBins)), level);
    span.readings.push_back({keptHz, readFromBins, reading});
    return reading;
}

// The reading over the longest span of the steady stretch that keeps the
// tone's partials, when that is longer than the short span and goes on its
// tone; else no tone, and spanSamples 0 when there was no longer span to
// read, -1 when the longer span read another tone (that reading and its
// span then in `refused` and `refusedSpan`, where given).
TReading TSlidingReader::TState::LongReading(const TShortReading& shortRead, int64_t& spanSamples, TReading* refused,
                                             int64_t* refusedSpan) {
    spanSamples = 0;
    const TReading& shortReading = shortRead.reading;
    const double topHz = shortReading.hz * std::max(shortReading.strongestPartial, MinKeptPartial) * KeptPartialMargin;
    const int64_t stretch = appended - steadyFrom;
    for (int64_t span = longestSpan; span > shortRead.spanSamples; span /= 2) {
        int32_t level = 0;
        while ((span >> level) > MaxTransform) ++level;
        if (level >= static_cast<int32_t>(levels.size())) continue;
        if (level > 0 && topHz > CleanBandShare * rateHz / static_cast<double>(int64_t{1} << level)) continue;
        // As far down the cascade as the tone's partials allow, while the
        // span keeps MinLongTransform samples: the same span in time, and
        // its band, for a fraction of the transform.
        while (level + 1 < static_cast<int32_t>(levels.size()) && (span >> (level + 1)) >= MinLongTransform &&
               topHz <= CleanBandShare * rateHz / static_cast<double>(int64_t{2} << level))
            ++level;
        const TRateLevel& at = levels[static_cast<std::size_t>(level)];
        if (span + at.lagSamples > stretch) continue;
        TReading reading = ReadSpan(level, static_cast<int32_t>(span >> level), 0, heldHz);
        if (!Continues(reading, shortReading, swingCents)) {
            spanSamples = -1;
            if (refused != nullptr) *refused = reading;
            if (refusedSpan != nullptr) *refusedSpan = span;
            return {};
        }
        spanSamples = span;
        return reading;
    }
    return {};
}

TSlidingReader::TState::TShortReading TSlidingReader::TState::ReadShortSpanTimes(int32_t times) {
    int32_t level = 0;
    while ((int64_t{times} * shortSpan >> level) > MaxTransform) ++level;
    if (level >= static_cast<int32_t>(levels.size())) return {};
    return ReadShort(level, static_cast<int32_t>(int64_t{times} * shortSpan >> level), true);
}

TSlidingReader::TState::TShortReading TSlidingReader::TState::ReadShort(int32_t level, int32_t n, bool lowTone) {
    TShortReading out = ReadShortKeeping(level, n, heldHz, lowTone);
    // A kept fundamental that the newest half does not name is let go.
    if (!out.oneTone && heldHz > 0.0) {
        const bool keptReadable = Readable(out.reading);
        out = ReadShortKeeping(level, n, 0.0, lowTone);
        out.readable = out.readable || keptReadable;
    }
    return out;
}

TSlidingReader::TState::TShortReading TSlidingReader::TState::ReadShortKeeping(int32_t level, int32_t n, double keptHz,
                                                                               bool lowTone) {
    TShortReading out;
    out.reading = ReadSpan(level, n, 0, keptHz);
    // The newest half is read afresh: a kept octave does not outlast a
    // change to the octave above.
    // A half only names its note: a low tone is read there on a partial
    // clear of 0 Hz.
    const double agreeCents =
        lowTone ? HalvesAgreeCentsAt(out.reading.hz, rateHz / static_cast<double>(int64_t{1} << level) / (0.5 * n))
                : HalvesAgreeCents;
    const double halfBinHz = rateHz / static_cast<double>(int64_t{1} << level) / (0.5 * n);
    const bool byUncertainty = out.reading.hz >= HalfReadFromBins * halfBinHz;
    out.oneTone = Readable(out.reading) && NewestHalfNamesTone(out.reading, level, n / 2, keptHz, byUncertainty) &&
                  HalfNamesTone(out.reading, level, n / 2, n / 2, keptHz, agreeCents, byUncertainty);
    out.readable = Readable(out.reading);
    out.spanSamples = int64_t{n} << level;
    return out;
}

bool TSlidingReader::TState::HalfNamesTone(const TReading& whole, int32_t level, int32_t n, int32_t newestSkipped,
                                           double keptHz, double agreeCents, bool byUncertainty) {
    TSpan& span = SpanAt(level, n, newestSkipped);
    if (!span.ok) return false;
    const double readFromBins = HalfReadFromBins;
    if (const TReading* made = span.Made(keptHz, readFromBins))
        return NameOneTone(whole, *made, agreeCents, byUncertainty);
    const std::optional<TReading> reading =
        meter.ReadUnlessSettled(BufferOf(span, keptHz, readFromBins),
                                [&](const TNamedLine& named) { return ClearlyNamesTone(whole, named, agreeCents); });
    if (!reading) return true;
    span.readings.push_back({keptHz, readFromBins, LevelledSnr(*reading, level)});
    return NameOneTone(whole, *reading, agreeCents, byUncertainty);
}

bool TSlidingReader::TState::NewestHalfNamesTone(const TReading& whole, int32_t level, int32_t n, double keptHz,
                                                 bool byUncertainty) {
    if (HalfNamesTone(whole, level, n, 0, 0.0, HalvesAgreeCents, byUncertainty)) return true;
    if (!(keptHz > 0.0) || !whole.tone || std::fabs(CentsBetween(whole.hz, keptHz)) > HalvesAgreeCents ||
        !(soundHz > 0.0) || std::fabs(CentsBetween(keptHz, soundHz)) > HalvesAgreeCents)
        return false;
    const TSpan& span = SpanAt(level, n, 0);
    if (!span.ok) return false;
    const TReading* fresh = span.Made(0.0, HalfReadFromBins);
    if (fresh == nullptr || !fresh->tone || !(fresh->hz > 0.0)) return false;
    const double freshHz = fresh->hz, newestDbfs = span.sampleLevel.levelDbfs;
    const double multiple = keptHz / freshHz;
    const double k = std::round(multiple);
    if (k < 2.0 || k > 3.0 || std::fabs(multiple / k - 1.0) > KeptBelowRatio) return false;
    if (k == 2.0 && freshHz < KeptFreshFromHz) {
        const TSpan& before = SpanAt(level, n, 2 * n);
        if (!before.ok || newestDbfs > before.sampleLevel.levelDbfs - KeptDecayDb) return false;
    }
    return HalfNamesTone(whole, level, n, 0, keptHz, HalvesAgreeCents, byUncertainty);
}

bool TSlidingReader::TState::ClearlyNamesTone(const TReading& whole, const TNamedLine& named, double agreeCents) const {
    if (named.lineBin < ClearFromBins || named.lineBin > named.bins - ClearFromBins) return false;
    const double marginHz = PeakMarginBins * named.hzPerBin;
    const double loHz = named.hz - marginHz, hiHz = named.hz + marginHz;
    if (!(loHz > 0.0) || !Readable(whole)) return false;
    if (std::max(std::fabs(CentsBetween(loHz, whole.hz)), std::fabs(CentsBetween(hiHz, whole.hz))) <= agreeCents)
        return true;
    TReading lo, hi;
    lo.hz = loHz;
    hi.hz = hiHz;
    NameReading(lo, meter.Settings());
    NameReading(hi, meter.Settings());
    return lo.note.name == whole.note.name && hi.note.name == whole.note.name;
}

TSlidingReading TSlidingReader::TState::ReadNow() {
    spansRead = 0;  // the stream has moved on
    TSlidingReading out = ReadSpans();
    FollowCourse(out);
    return out;
}

TSlidingReader::TState::TCourse TSlidingReader::TState::Course() const {
    TCourse c;
    const auto n = static_cast<int32_t>(track.size());
    if (n < MinTrackReadings ||
        static_cast<double>(track.back().endSample - track.front().endSample) < MinTrackSeconds * rateHz)
        return c;
    double sumT = 0.0, sumHz = 0.0, sumU2 = 0.0;
    for (const TTrackPoint& p : track) {
        sumT += static_cast<double>(p.endSample);
        sumHz += p.hz;
        sumU2 += p.uncertaintyHz * p.uncertaintyHz;
    }
    const double meanT = sumT / n, rmsU = std::sqrt(sumU2 / n);
    c.meanHz = sumHz / n;
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (const TTrackPoint& p : track) {
        const double dt = static_cast<double>(p.endSample) - meanT, dy = p.hz - c.meanHz;
        sxx += dt * dt;
        sxy += dt * dy;
        syy += dy * dy;
    }
    const double spread = std::sqrt(syy / (n - 1));
    // A glide: a straight course explains most of the spread.
    const double trend = sxx > 0.0 ? sxy * sxy / sxx : 0.0;
    if (!(spread > TrackMovingShare * rmsU) || trend >= TrendShare * syy) return c;
    c.modulated = true;
    c.meanUncertaintyHz = spread / std::sqrt(static_cast<double>(n));
    c.swingCents = CentsBetween(c.meanHz + std::sqrt(std::max(syy - trend, 0.0) / (n - 2)), c.meanHz);
    c.seconds = static_cast<double>(track.back().endSample - track.front().endSample) / rateHz;
    return c;
}

void TSlidingReader::TState::FollowCourse(TSlidingReading& out) {
    const TReading& r = out.reading;
    if (!r.tone || r.note.name != trackNote) {
        track.clear();
        trackNote = r.tone ? r.note.name : std::string();
    }
    if (!r.tone) return;
    const auto window = static_cast<int64_t>(TrackSeconds * rateHz);
    std::erase_if(track, [&](const TTrackPoint& p) { return p.endSample <= appended - window; });
    if (Readable(hopShort) && hopShort.note.name == r.note.name)
        track.push_back({appended, hopShort.hz, hopShort.uncertaintyHz});
    if (out.spanSamples > int64_t{2} * shortSpan) return;
    const TCourse c = Course();
    if (!c.modulated || std::fabs(r.hz - c.meanHz) <= TrackSigmas * std::hypot(c.meanUncertaintyHz, r.uncertaintyHz))
        return;
    TReading centred = r;
    centred.hz = c.meanHz;
    centred.uncertaintyHz = c.meanUncertaintyHz;
    NameReading(centred, meter.Settings());
    if (centred.note.name != r.note.name) return;
    out.reading = centred;
    out.spanSamples = std::min(static_cast<int64_t>(std::llround(c.seconds * rateHz)) + shortSpan, appended);
}

TSlidingReading TSlidingReader::TState::ReadSpans() {
    TSlidingReading out;
    out.endSample = appended;
    out.sampleRateHz = rateHz;
    soundHz = heldHz > 0.0 ? (soundHz > 0.0 ? soundHz : heldHz) : 0.0;
    TShortReading shortRead = ReadShort(0, shortSpan, false);
    hopShort = {};
    swingCents = Course().swingCents;
    // A low tone has too few periods in the halves: twice the span then.
    const double lowestHz = LowToneHalfBins * rateHz / (0.5 * shortSpan);
    bool readable = shortRead.readable;
    if (!shortRead.oneTone || shortRead.reading.hz < lowestHz) {
        const TShortReading twice = ReadShortSpanTimes(2);
        readable = readable || twice.readable;
        if (twice.oneTone) shortRead = twice;
        // The lowest tones (below twice LowToneHalfBins of the doubled
        // span's halves) with a strong fundamental, which stands too close
        // in the halves' bins to the partial they read: four times, where
        // that names the doubled span's note (the rumble of brown noise
        // reads a low line in any long span, and seldom the same twice).
        if (!twice.oneTone && Readable(twice.reading) && twice.reading.hz < lowestHz) {
            const TShortReading fourTimes = ReadShortSpanTimes(4);
            readable = readable || fourTimes.readable;
            if (fourTimes.oneTone && fourTimes.reading.note.name == twice.reading.note.name) shortRead = fourTimes;
        }
    }
    out.spanSamples = std::min(shortRead.spanSamples, appended);
    if (Readable(shortRead.reading)) hopShort = shortRead.reading;
    if (!shortRead.oneTone) {
        // Where the short span still reads a tone (only a half disagrees or
        // reads none: a vibrato, a change), the stretch stands: a change
        // shows when the long span next disagrees with the short one. Until
        // then the long span is read if it goes on the last long reading
        // that the short span confirmed and names its note. That reading
        // stays the measure: a span that grows across a change reads a line
        // drifting between the two notes, and each step of the drift would
        // go on the one before.
        // Where it reads no tone at all, the sound goes on while its level
        // stays within SoundingDropDb of the last confirmed one: a
        // decaying note whose short span noise covers.
        if (haveLastLong && (readable || shortRead.reading.levelDbfs >= confirmedLevelDbfs - SoundingDropDb)) {
            int64_t longSpan = 0;
            const TReading longReading = LongReading({lastLong, true, shortRead.spanSamples}, longSpan);
            if (longSpan > 0 && longReading.note.name == lastLong.note.name) {
                out.reading = longReading;
                out.spanSamples = std::min(longSpan, appended);
                heldHz = longReading.hz;
                return out;
            }
        }
        if (!readable) {
            steadyFrom = appended;
            sinceSteady.clear();
        }
        haveLastLong = false;
        heldHz = 0.0;
        lastShortHz = 0.0;
        out.reading = WithoutTone(shortRead.reading);
        return out;
    }
    const TStepSeen step = StepsAway(shortRead.reading);
    if (step.at >= 0) {
        // A change of pitch within the tone: the short reading, and the
        // stretch starts again where it changed.
        RestartAt(step.at, shortRead.reading);
        out.reading = shortRead.reading;
        heldHz = out.reading.hz;
        return out;
    }
    steadyFrom = std::max(std::min(steadyFrom, appended - shortRead.spanSamples), restartedAt);
    if (static_cast<int32_t>(sinceSteady.size()) < StepMinReadings || SteadyBesideStretch(shortRead.reading))
        sinceSteady.push_back({appended, shortRead.reading.hz, shortRead.reading.uncertaintyHz});
    if (sinceSteady.size() > stepHistory) sinceSteady.erase(sinceSteady.begin());
    int64_t longSpan = 0, refusedSpan = 0;
    TReading refused;
    const TReading longReading = LongReading(shortRead, longSpan, &refused, &refusedSpan);
    const double shortMovedCents = lastShortHz > 0.0 ? std::fabs(CentsBetween(shortRead.reading.hz, lastShortHz)) : 0.0;
    lastShortHz = shortRead.reading.hz;
    if (longSpan < 0 && Readable(refused) && refused.note.name == shortRead.reading.note.name) {
        // The short reading jumped away from a long one of its note since
        // the last hop: the beat of an ensemble's voices, or a vibrato's
        // swing, moves it for a moment. The long reading stands, and so does
        // the stretch; a change shows when the short one stays where it went.
        const double apartCents = std::fabs(CentsBetween(shortRead.reading.hz, refused.hz));
        if (apartCents <= HalvesAgreeCents && shortMovedCents >= DipShare * apartCents && !step.doubt) {
            out.reading = refused;
            out.spanSamples = std::min(refusedSpan, appended);
            heldHz = refused.hz;
            return out;
        }
    }
    haveLastLong = longSpan > 0;
    if (haveLastLong) {
        lastLong = longReading;
        confirmedLevelDbfs = shortRead.reading.levelDbfs;
    }
    // A vibrato's mean, which the long span reads, is what is heard; the
    // short span reads where the vibrato stands.
    const bool longBetter =
        longReading.vibratoCents > 0.0 || longReading.uncertaintyHz <= shortRead.reading.uncertaintyHz;
    if (longSpan > 0 && longBetter && !step.doubt) {
        out.reading = longReading;
        out.spanSamples = std::min(longSpan, appended);
    } else if (longSpan > 0) {
        // The long span goes on the tone but reads it no better (a spread
        // line, a decay): the short reading, and the stretch stands.
        out.reading = shortRead.reading;
    } else {
        // The long span, where there was one, read another tone: the
        // stretch starts again at the short span.
        if (longSpan < 0) {
            steadyFrom = appended - shortRead.spanSamples;
        }
        out.reading = shortRead.reading;
    }
    heldHz = out.reading.hz;
    return out;
}

TSlidingReader::TSlidingReader(double sampleRateHz, double readingsPerSecond, const TMeterSettings& settings)
    : state_(std::make_unique<TState>()) {
    TState& s = *state_;
    s.rateHz = sampleRateHz > 0.0 && std::isfinite(sampleRateHz) ? sampleRateHz : 1.0;
    const double perSecond = std::clamp(readingsPerSecond, MinReadingsPerSecond, MaxReadingsPerSecond);
    s.hop = std::max<int64_t>(1, std::llround(s.rateHz / perSecond));
    s.meter.SetSettings(settings);
    s.shortSpan = static_cast<int32_t>(
        std::clamp<int64_t>(LargestPowerOfTwoWithin(s.rateHz * ShortSpanSeconds), MinShortSpan, MaxTransform));
    s.longestSpan = std::max<int64_t>(LargestPowerOfTwoWithin(s.rateHz * LongestSpanSeconds), s.shortSpan);
    s.stepHistory = std::clamp<std::size_t>(static_cast<std::size_t>(std::llround(StepHistorySeconds * perSecond)),
                                            StepHistory, MaxStepHistory);
    s.stepNewest = std::max<int32_t>(StepNewestReadings,
                                     static_cast<int32_t>(std::ceil(2.0 * s.shortSpan / static_cast<double>(s.hop))));
    s.onsetLength = static_cast<int32_t>(
        std::clamp<int64_t>(LargestPowerOfTwoWithin(s.rateHz * OnsetSeconds), MinOnsetWindow, s.shortSpan));
    int32_t levelCount = 1;
    while ((s.longestSpan >> (levelCount - 1)) > MaxTransform || (s.longestSpan >> levelCount) >= MinLongTransform)
        ++levelCount;
    s.levels.resize(static_cast<std::size_t>(levelCount));
    int64_t lag = 0;
    for (int32_t k = 0; k < levelCount; ++k) {
        TRateLevel& level = s.levels[static_cast<std::size_t>(k)];
        level.ring.assign(static_cast<std::size_t>(RingTransforms) * MaxTransform, 0.0);
        level.lagSamples = lag;
        // The next level's newest sample is the filter's centre, half its
        // taps back at this level's rate (and one more on every other sample).
        lag += (int64_t{1} << k) * (HalfBandTaps / 2 + 1);
    }
    Reset();
}

TSlidingReader::~TSlidingReader() = default;

void TSlidingReader::SetSettings(const TMeterSettings& settings) { state_->meter.SetSettings(settings); }
const TMeterSettings& TSlidingReader::Settings() const { return state_->meter.Settings(); }
double TSlidingReader::SampleRateHz() const { return state_->rateHz; }
int64_t TSlidingReader::HopSamples() const { return state_->hop; }

void TSlidingReader::Reset() {
    TState& s = *state_;
    for (TRateLevel& level : s.levels) {
        std::fill(level.ring.begin(), level.ring.end(), 0.0);
        level.count = 0;
    }
    s.appended = 0;
    s.nextEnd = s.hop;
    s.steadyFrom = 0;
    s.heldHz = 0.0;
    s.soundHz = 0.0;
    s.lastShortHz = 0.0;
    s.haveLastLong = false;
    s.confirmedLevelDbfs = FloorDbfs;
    s.track.clear();
    s.trackNote.clear();
    s.sinceSteady.clear();
    s.restartedAt = 0;
    s.sourceBits = 8;
    s.meter.Reset();
    std::fill(s.onsetPower.begin(), s.onsetPower.end(), 0.0);
    s.onsetPeakBins = 0.0;
    s.lookedAt = 0;
    s.watchUntil = -1;
    s.shownEnd = -1;
    s.shownFrom = -1;
    s.shownTone = false;
    s.shownNote.clear();
    s.shown = {};
    s.lookLines.fill(0.0);
    s.stepFrom = -1;
}

void TSlidingReader::Append(const float* samples, int64_t count, const TOnReading& onReading) {
    TState& s = *state_;
    for (int64_t i = 0; i < count;) {
        // The samples up to the next reading or the next bringing up to
        // date of the decimated levels, taken at once.
        const int64_t run =
            std::min({count - i, s.nextEnd - s.appended, DecimateEvery - (s.appended & (DecimateEvery - 1))});
        s.Take(samples + i, run);
        i += run;
        // The decimated levels follow before the input's ring comes round.
        if ((s.appended & (DecimateEvery - 1)) == 0) s.DecimateAll();
        if (s.appended < s.nextEnd) continue;
        s.DecimateAll();
        s.nextEnd += s.hop;
        const TSlidingReading reading = s.ReadNow();
        if (s.watching) s.Shown(reading);
        if (onReading) onReading(reading);
    }
    if (s.watching && count > 0) s.Watch(onReading);
}

void TSlidingReader::WatchChanges(bool watch) { state_->watching = watch; }

bool TSlidingReader::ReadEarlier(int64_t endSample, int64_t spanSamples, TReading& reading) {
    TState& s = *state_;
    if (spanSamples < MinShortSpan || endSample - spanSamples < 0 || endSample > s.appended) return false;
    int32_t level = 0;
    while (LargestPowerOfTwoWithin(static_cast<double>(spanSamples >> level)) > MaxTransform) ++level;
    if (level >= static_cast<int32_t>(s.levels.size())) return false;
    s.DecimateAll();
    const TRateLevel& at = s.levels[static_cast<std::size_t>(level)];
    const auto n = static_cast<int32_t>(LargestPowerOfTwoWithin(static_cast<double>(spanSamples >> level)));
    // The level's newest sample stands lagSamples before the input's.
    const int64_t skipped = (s.appended - at.lagSamples - endSample) >> level;
    if (s.appended - at.lagSamples < endSample || skipped + n > static_cast<int64_t>(at.ring.size())) return false;
    // Read apart from the hop's spans, which the next hop makes again.
    s.spansRead = 0;
    reading = s.ReadSpan(level, n, static_cast<int32_t>(skipped), 0.0);
    s.spansRead = 0;
    return true;
}

}  // namespace meter
