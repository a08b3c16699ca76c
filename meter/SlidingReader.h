// The sliding reading: readings at a steady cadence (1 to 50 a second) from
// a stream of samples at the input's own rate, each over as much of the
// recent signal as the tone's steadiness allows.
//
// Fed by the meter's own capture (platform/SampleTap.h) in fragments of any
// length; every time the stream has advanced by one hop (rate / readings
// per second samples, the k-th reading ending at sample k * hop), it reads
// the span that ends there (and, watching for changes, at the end of a
// fragment whose newest samples begin a new note). Standard library and
// fft/ only; no Qt.
//
// A reading's span: about 0.09 s (a power of two of samples) while the
// tone changes, growing while it stays steady to about 1.4 s (65536
// samples at 44.1 or 48 kHz) where its partials allow the stream to be read
// decimated, else to 16384 samples; a span across a change of note reads
// no tone rather than a note that neither side holds, and a step of pitch
// within the note (a peg turned) starts the long span again. A tone whose short
// readings swing about a centre (a vibrato, an ensemble's beats) keeps its
// long span through the swing and reads that centre. Samples that all lie
// on an 8-, 16- or 24-bit grid are taken as that resolution's rounding.
//
// All members run on the caller's thread; the reader's transforms keep
// their tables per length and thread (TransformRealKeepingTables), apart
// from those of the window's analysis. One reader serves one stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "meter/Meter.h"

namespace meter {

inline constexpr double MinReadingsPerSecond = 1.0;
inline constexpr double MaxReadingsPerSecond = 50.0;
inline constexpr double DefaultReadingsPerSecond = 10.0;

// One sliding reading.
struct TSlidingReading {
    TReading reading;
    // The reading's span ends at this sample of the stream (k * hop), counted
    // from the first sample appended since construction or Reset.
    int64_t endSample = 0;
    int64_t spanSamples = 0;  // samples the reading was made over
    double sampleRateHz = 0.0;
    // Added between the hop's readings where the note changed (see
    // WatchChanges); endSample is then the end of the samples appended.
    bool betweenHops = false;
};

class TSlidingReader {
public:
    using TOnReading = std::function<void(const TSlidingReading&)>;

    // `sampleRateHz`: the stream's rate; `readingsPerSecond` in
    // [MinReadingsPerSecond, MaxReadingsPerSecond] (clamped).
    TSlidingReader(double sampleRateHz, double readingsPerSecond, const TMeterSettings& settings = {});
    ~TSlidingReader();
    TSlidingReader(const TSlidingReader&) = delete;
    TSlidingReader& operator=(const TSlidingReader&) = delete;

    // Takes effect from the next reading.
    void SetSettings(const TMeterSettings& settings);
    const TMeterSettings& Settings() const;

    // Appends `count` mono samples (full scale at +-1.0; NaN counts as 0)
    // and calls `onReading` for every reading they complete, in order.
    void Append(const float* samples, int64_t count, const TOnReading& onReading);

    // With `watch`, every Append also looks at its newest samples for the
    // start of a new sound (new lines in the spectrum of the newest few
    // milliseconds), and until the short span has filled after it, reads
    // at the end of each Append: the first such reading that names another
    // note than the reading before, where that named one, is passed on at
    // once (betweenHops), ahead of the next hop; those leave the reader's
    // course as the hops left it. Where the strongest line steps within
    // the note (a peg turned) and stays, the short span is read once it
    // holds only the new pitch, and passed on where it lies clearly off
    // the reading before; the hops' stretch then starts again at the step,
    // as the hop's own finding of a step starts it. Otherwise the readings
    // at the hops stay as without it. Off by default; fed in fragments of
    // a few milliseconds, a change then shows as soon as the short span
    // (half of it, for a new note) holds it.
    void WatchChanges(bool watch);

    // Forgets the stream (a new run, a new input); the next sample is sample 0.
    void Reset();

    // The reading of the stream's samples endSample - spanSamples ..
    // endSample - 1 (numbered as a reading's endSample), as one buffer of
    // that span: the largest power of two of them that ends at endSample,
    // on the input's samples or, where that is longer than the longest
    // transform, on the stream decimated by 2, 4, ... so that it fits, at
    // the resolution the stream was found in. False, with `reading` as it
    // was, where the reader does not hold the whole span: it begins before
    // sample 0, ends after the samples appended (or within the decimating
    // filters' delay), or has left the reader's memory of twice the
    // longest transform at that rate.
    bool ReadEarlier(int64_t endSample, int64_t spanSamples, TReading& reading);

    double SampleRateHz() const;
    // Samples between readings: round(rate / readings per second), at least 1.
    int64_t HopSamples() const;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

}  // namespace meter
