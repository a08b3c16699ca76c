// The precise reading: the tone's frequency to the precision the signal
// allows, with a one-sigma uncertainty, the nearest note and its cents, the
// buffer's level, and the sound card's clock correction.
//
// The window's analysis (app/U_Tonwick) hands each analysed buffer over
// once, as pointers into its own working arrays: the samples, their mean and
// the spectrum it already computed. TMeter keeps what it needs of the
// previous buffer so that two contiguous buffers of a steady tone give a
// finer reading than one, while a change of tone shows in the very next
// buffer. Depends on fft/ and the standard library only; no Qt.
//
// All members run on the caller's thread (the user-interface thread in the
// program); one TMeter serves one stream of buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meter/Tuning.h"

namespace meter {

struct TLevel;

// One analysed buffer, valid only during TMeter::Read. Nothing is copied
// that the meter does not need.
struct TAnalysedBuffer {
    const int32_t* samples = nullptr;  // N samples as captured (8 bits: 0 .. 255, 128 silence; 16, 24: signed)
    int32_t numPoints = 0;             // N, a power of two
    double mean = 0.0;                 // mean of samples; the signal is samples[t] - mean
    // Bins 0 .. N/2 - 1 of TransformReal's output for the mean-removed
    // signal: X_k / sqrt(N) for the plain DFT X_k = sum x_t e^(-2 pi i k t / N).
    const double* re = nullptr;
    const double* im = nullptr;
    const double* magnitude = nullptr;  // |X_k| / sqrt(8N): the board's amplitudes
    double sampleRateHz = 11025.0;      // nominal rate of the capture
    int32_t bitsPerSample = 8;          // 8: unsigned, 16 or 24: signed
    // True when this buffer follows the previous one handed to this meter
    // without a gap (same run, next buffer number).
    bool contiguous = false;
    // A fundamental to keep while it explains the peaks nearly as well, for
    // a buffer that is not contiguous (overlapping spans of one stream);
    // 0: none. A contiguous buffer keeps the previous buffer's instead.
    double heldFundamentalHz = 0.0;
    // The recording's own quantisation step in sample units: 1 for samples
    // as captured; larger where they were scaled up from a coarser source
    // (256 for 16-bit sound at the 24-bit scale), whose rounding then sets
    // the least noise and the smallest partial.
    double stepSize = 1.0;
    // Lines whose amplitude lies further than this below the buffer's RMS
    // level take no part in the choice of the fundamental (0: all that
    // stand out of the floor). A voice read at a fine resolution shows weak
    // lines between and below its partials (breath, jitter) that a series
    // an octave lower would take for its own.
    double seriesRangeDb = 0.0;
    // The partial read is the lowest of the series at or above this many
    // bins, where the series has one there (0: the lowest of all). A short
    // span's fundamental a few bins above 0 Hz fits no steady sine: its
    // window reaches the negative frequencies' image.
    double readFromBins = 0.0;
    // The samples' level where the caller measured it already, as
    // MeasureLevel does (the samples then need not be given); null:
    // measured here.
    const TLevel* level = nullptr;
    // Nonzero: a promise that every buffer handed to this meter with the
    // same key holds the same spectrum, level, steps, rate and series range
    // (one span read again, keeping another fundamental or from another
    // partial); its power spectrum and peaks are then taken from the read
    // before. 0: found afresh.
    uint64_t spectrumKey = 0;
};

// Silence and a level below any sample's resolution read this, not -inf.
inline constexpr double FloorDbfs = -200.0;

// The reading of one buffer.
struct TReading {
    // A tone stands out: the strongest peak of the Hann-windowed spectrum
    // is at least 20 dB above the spectrum's floor. Else hz .. cents, snrDb
    // and the vibrato are meaningless.
    bool tone = false;
    // The fundamental, clock-corrected: the one that best explains the
    // spectrum's peaks as its harmonic series (Harmonics.h), measured on its
    // lowest partial (the first, where there is one) by the sine fit, or,
    // where that line is spread, as the mean of its course over the buffer.
    double hz = 0.0;
    // One standard uncertainty of hz, from the fit and the noise measured
    // around the tone (undithered quantisation weighted up; see
    // Estimators.h). On steady tones in white noise the error stays within
    // three of them in at least 99 % of buffers.
    double uncertaintyHz = 0.0;
    TNote note;                    // nearest note to hz in the settings' tuning for the reference A4
    double snrDb = 0.0;            // the fundamental's power over the noise in the whole band (the noise
                                   // density around the tone, over all N samples)
    double levelDbfs = FloorDbfs;  // RMS of the mean-removed buffer; a full-scale sine reads -3.0
    double peakDbfs = FloorDbfs;   // largest |sample - mid-scale| relative to full scale
    bool clipped = false;          // a sample at the format's extreme value
    // How the reading was made: 1 buffer, or 2 with the previous contiguous
    // one of the same steady tone; 0 without a tone.
    int32_t buffers = 0;
    // The strongest peak was this partial of the fundamental read (1: the
    // fundamental itself); 0 without a tone.
    int32_t strongestPartial = 0;
    // A periodic frequency modulation of the tone: its depth (peak
    // deviation from the mean, cents) and rate; 0 when none was measured.
    double vibratoCents = 0.0;
    double vibratoHz = 0.0;
    // The string of the settings' instrument that the tone tunes and the
    // deviation from it (TunedString: the nearest within NearStringCents,
    // named in the tuning's transposition); an empty name without an
    // instrument or a tone, or when no string is that near.
    TNote string;
};

// The line that a reading measures (the lowest partial read of the
// fundamental its series chooses), at its peak interpolated between bins,
// before the sine fit or the line's course measure it: they start there
// and mostly end near it.
struct TNamedLine {
    int32_t lineBin = 0;    // the peak's bin
    int32_t bins = 0;       // the transform's bins (half the buffer)
    double hz = 0.0;        // the fundamental at the peak, clock-corrected
    double hzPerBin = 0.0;  // what a bin of the line moves the fundamental
};

// Settings that shape a reading; the defaults are the instrument's own.
struct TMeterSettings {
    TMeterSettings() = default;
    // The reference and the correction; the tuning and instrument defaults.
    TMeterSettings(double referenceA4Hz, double correctionPpm) : a4Hz(referenceA4Hz), clockPpm(correctionPpm) {}

    double a4Hz = 440.0;    // reference of the note names, 400 .. 480
    double clockPpm = 0.0;  // the card's rate is nominal * (1 + ppm * 1e-6)
    TTuning tuning;         // the notes' tuning: equal temperament at concert pitch unless chosen
    TStringPreset strings;  // the instrument whose nearest string is read; none unless chosen
};

// The note and the string of a reading at `hz` under `settings` (the
// reading's note and string members).
void NameReading(TReading& reading, const TMeterSettings& settings);

inline constexpr double DefaultA4Hz = 440.0;
inline constexpr double MinA4Hz = 400.0;
inline constexpr double MaxA4Hz = 480.0;

class TMeter {
public:
    explicit TMeter(const TMeterSettings& settings = {});

    // Takes effect from the next Read.
    void SetSettings(const TMeterSettings& settings);
    const TMeterSettings& Settings() const { return settings_; }

    // The reading of `buffer`; remembers what the next contiguous buffer
    // needs. A buffer with numPoints < 8 or null pointers gives no tone and
    // the level of what there is.
    TReading Read(const TAnalysedBuffer& buffer);
    // Read, but where the buffer has a line to measure that stands alone
    // (one peak, no voices beside it) and `settles` says that its peak
    // tells the caller enough, no reading (nothing more of the buffer is
    // measured; Read's memory of it is then none).
    using TSettles = std::function<bool(const TNamedLine&)>;
    std::optional<TReading> ReadUnlessSettled(const TAnalysedBuffer& buffer, const TSettles& settles);

    // Forgets the previous buffer (a new run, a new input).
    void Reset();

private:
    TMeterSettings settings_;
    // The estimator's memory of the previous buffer.
    struct TPrevious;
    struct TPreviousDeleter {
        void operator()(TPrevious*) const;
    };
    std::unique_ptr<TPrevious, TPreviousDeleter> previous_;
    // The Hann-windowed power and the peaks of the last few buffers read,
    // by spectrumKey.
    struct TFoundPeaks;
    struct TFoundPeaksDeleter {
        void operator()(TFoundPeaks*) const;
    };
    std::unique_ptr<TFoundPeaks, TFoundPeaksDeleter> found_;
};

// The level of n samples in the format of `bitsPerSample` (8: unsigned,
// 128 silence; 16 or 24: signed): RMS about their own mean and the largest
// distance from mid-scale, relative to full scale (128, 32768 or 2^23 steps, so
// that a full-scale sine reads -3.0 dBFS), FloorDbfs for silence; clipped
// when a sample sits at the format's extreme value.
struct TLevel {
    double levelDbfs = FloorDbfs;
    double peakDbfs = FloorDbfs;
    bool clipped = false;
};
TLevel MeasureLevel(const int32_t* samples, int32_t n, int32_t bitsPerSample);
// The same level from the n samples' exact sums: their sum and sum of
// squares, least and largest sample (for a caller that passes over the
// samples anyway).
TLevel LevelOfSums(int64_t sum, uint64_t sumSquares, int32_t lo, int32_t hi, int32_t n, int32_t bitsPerSample);

// Clock correction: a reading taken against a card whose true rate is
// nominal * (1 + ppm * 1e-6) is corrected to measured * (1 + ppm * 1e-6).
double CorrectClockHz(double measuredHz, double ppm);
// The ppm that makes `measuredHz` (an uncorrected reading) read `referenceHz`:
// (referenceHz / measuredHz - 1) * 1e6.
double CalibrationPpm(double referenceHz, double measuredHz);

// Decimals of hz that its uncertainty supports: the uncertainty is shown
// to two significant digits and the value to the same decimals (0.00031 ->
// 5, 0.0015 -> 4, 0.02 -> 3, 3 -> 1, 25 -> 0), at most 6. One digit would
// round 0.0015 to 0.001, a third below what was measured.
int DecimalsForUncertainty(double uncertaintyHz);

}  // namespace meter
