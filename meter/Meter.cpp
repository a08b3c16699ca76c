// The precise reading of one buffer. See Meter.h; the estimators are in
// Estimators.h.
//
// Per buffer: the level from one pass over the samples; the largest bin;
// the least-squares sine fit around it (started by Jacobsen-Candan), whose
// residual gives the noise floor and whose peak-to-floor ratio decides
// "no tone"; a search at its integer fractions for the fundamental of a
// harmonic series, refitted with its partials' leakage taken off;
// and, when the previous buffer was contiguous and held the same steady
// tone, the phase advance between the two buffers.
//
// Why this combination (bench/accuracy: 8-bit tones at every hundredth of
// a bin from 50 to 5000 Hz, RMS error over the Cramér-Rao bound of one
// buffer): the fit on +-8 bins with the image modelled reaches 1.00 to 1.02
// at every SNR from 10 to 50 dB (below 200 Hz 0.99 to 1.14); alone,
// Jacobsen-Candan reaches 1.50 to 1.62, Grandke on Hann bins 1.83 to 2.21,
// and Quinn's second estimator, like the fit without the image, 3 to 29 at
// 30 dB SNR and above (up to 50 below 200 Hz: the image's bias). A fit on
// +-4 bins loses 1 to 4 %, one on +-16 bins gains under 1 %. With the
// phase advance two buffers reach 1.01 to 1.05 times the bound of 2N
// samples (1.21 for clean tones at -20 dBFS, whose rounding error repeats
// from buffer to buffer).
#include "Meter.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Estimators.h"

namespace meter {

namespace {

// A tone must stand this far above the noise floor around it: its power in
// its own bin over the noise power of one bin. White noise alone reaches
// it in about 4096 e^-100 of the buffers; a tone at 10 dB SNR over the
// whole band of 8192 samples stands about 46 dB above it.
constexpr double MinPeakToFloorDb = 20.0;
// Tones are looked for from here up (C0 is 16.35 Hz).
constexpr double MinToneHz = 15.0;
// The fundamental of a harmonic series is looked for at f/2 .. f/5 of the
// strongest peak f, ...
constexpr int32_t MaxSubharmonic = 5;
// ... within this tolerance (the larger of a ratio of f/h and a number of
// bins: real strings' partials are sharp by up to a few tenths of a per cent),
constexpr double HarmonicToleranceRatio = 0.01;
constexpr double HarmonicToleranceBins = 1.5;
// ... and no weaker than this below the strongest partial (amplitude, dB),
constexpr double MinFundamentalDb = -30.0;
// ... nor than the largest line that rounding to whole steps can make: the
// rounding error stays within half a step, so its power within 1/4 and a
// sine of it within 1/sqrt(2) steps in amplitude. A quiet tone whose period
// is a few samples (3/16 of the rate: 16 samples) has its rounding error
// repeat with that period, in lines at the multiples of f/3; they are no
// partials of the tone.
constexpr double MinFundamentalSteps = 1.0;
// A bin's magnitude loses up to 3.92 dB when the tone lies between bins,
// so a candidate's bin is looked at only above this ratio to the largest.
constexpr double ScallopingDb = 4.0;
// Partials of the fundamental whose leakage is taken off its bins.
constexpr int32_t MaxPartials = 8;
// Two contiguous buffers hold the same steady tone while the misfit of
// their frequencies and phase advance stays below this chi-square (2
// degrees of freedom: exceeded by chance in 1e-3 of steady buffers).
constexpr double MaxSteadyChiSquare = 13.8;

double FromDb(double db) { return std::pow(10.0, db / 10.0); }

double BinPower(const TAnalysedBuffer& buffer, int32_t k) {
    return buffer.re[k] * buffer.re[k] + buffer.im[k] * buffer.im[k];
}

// The largest bin in [kLo, kHi] (the lowest of equals), by the caller's
// magnitudes where there are any.
int32_t LargestBin(const TAnalysedBuffer& buffer, int32_t kLo, int32_t kHi) {
    // The largest value so far is kept, not looked up again through `best`:
    // that load would chain every step to the one before.
    int32_t best = kLo;
    if (buffer.magnitude) {
        double top = buffer.magnitude[kLo];
        for (int32_t k = kLo + 1; k <= kHi; ++k)
            if (buffer.magnitude[k] > top) top = buffer.magnitude[best = k];
    } else {
        double top = BinPower(buffer, kLo);
        for (int32_t k = kLo + 1; k <= kHi; ++k)
            if (BinPower(buffer, k) > top) top = BinPower(buffer, best = k);
    }
    return best;
}

// How far from h times a frequency (bins) its h-th partial may lie.
double HarmonicTolerance(double centreBins) {
    return std::max(HarmonicToleranceBins, HarmonicToleranceRatio * centreBins);
}

// The largest bin within HarmonicTolerance of `centre` (bins) in
// [kMin, kMax], or -1 when the range is empty.
int32_t PeakNear(const TAnalysedBuffer& buffer, double centre, int32_t kMin, int32_t kMax) {
    const double tolerance = HarmonicTolerance(centre);
    const auto lo = std::max(kMin, static_cast<int32_t>(std::ceil(centre - tolerance)));
    const auto hi = std::min(kMax, static_cast<int32_t>(std::floor(centre + tolerance)));
    return lo <= hi ? LargestBin(buffer, lo, hi) : -1;
}

}  // namespace

struct TMeter::TPrevious {
    TSineFit fundamental;  // the previous buffer's own fit, when it held a tone
    int32_t numPoints = 0;
    double sampleRateHz = 0.0;
};
void TMeter::TPreviousDeleter::operator()(TPrevious* p) const { delete p; }

TMeter::TMeter(const TMeterSettings& settings) : settings_(settings), previous_(new TPrevious) {}

void TMeter::SetSettings(const TMeterSettings& settings) { settings_ = settings; }

void TMeter::Reset() { *previous_ = TPrevious(); }

TReading TMeter::Read(const TAnalysedBuffer& buffer) {
    TReading reading;
    TPrevious previous = *previous_;
    *previous_ = TPrevious();
    const int32_t n = buffer.numPoints;
    if (n <= 0 || buffer.samples == nullptr) return reading;
    const TLevel level = MeasureLevel(buffer.samples, n, buffer.bitsPerSample);
    reading.levelDbfs = level.levelDbfs;
    reading.peakDbfs = level.peakDbfs;
    reading.clipped = level.clipped;
    if (n < 8 || buffer.re == nullptr || buffer.im == nullptr || !(buffer.sampleRateHz > 0.0)) return reading;

    const TSpectrumView spectrum{buffer.re, buffer.im, n};
    const int32_t bins = spectrum.Bins();
    const double binHz = buffer.sampleRateHz / n;
    const int32_t kMin = std::max<int32_t>(2, static_cast<int32_t>(std::ceil(MinToneHz / binHz)));
    const int32_t kMax = bins - 3;
    if (kMin > kMax) return reading;

    TFitOptions options;
    options.quantisationVariance = QuantisationStepVariance;
    const double minPeakToFloor = FromDb(MinPeakToFloorDb);

    const int32_t largest = buffer.largestBin >= kMin && buffer.largestBin <= kMax
                                ? buffer.largestBin
                                : LargestBin(buffer, kMin, kMax);
    const TSineFit strongest = FitSineAtPeak(spectrum, largest, options);
    if (!strongest.ok || strongest.PeakToFloor(n) < minPeakToFloor) return reading;

    // The fundamental: the lowest f/h that holds a peak of its own.
    TSineFit fundamental = strongest;
    int32_t partial = 1;
    // A candidate's bin, and a partial's, must come near the floor test and
    // the level test before it is worth a fit.
    const double minBinPower = minPeakToFloor * strongest.noiseVariance / FromDb(ScallopingDb);
    const double minCandidatePower =
        std::max(BinPower(buffer, largest) * FromDb(MinFundamentalDb - ScallopingDb), minBinPower);
    const double minAmplitude =
        std::max(strongest.Amplitude() * std::pow(10.0, MinFundamentalDb / 20.0), MinFundamentalSteps);
    for (int32_t h = MaxSubharmonic; h >= 2; --h) {
        const double centre = strongest.bins / h;
        const int32_t k = PeakNear(buffer, centre, kMin, kMax);
        if (k < 0 || BinPower(buffer, k) < minCandidatePower) continue;
        const TSineFit candidate = FitSineAtPeak(spectrum, k, options);
        if (candidate.ok && std::fabs(candidate.bins - centre) <= HarmonicTolerance(centre) &&
            candidate.PeakToFloor(n) >= minPeakToFloor && candidate.Amplitude() >= minAmplitude) {
            fundamental = candidate;
            partial = h;
            break;
        }
    }

    // The partials' leakage (their Dirichlet tails) lies across the
    // fundamental's bins and biases its fit when they are strong: each
    // partial that stands out is fitted, and the fundamental is fitted
    // again with all of them taken off.
    std::array<TSineFit, MaxPartials> partials;
    int32_t partialCount = 0;
    for (int32_t h = 2; h <= MaxPartials && fundamental.bins * h - HarmonicTolerance(fundamental.bins * h) <= kMax;
         ++h) {
        const double centre = fundamental.bins * h;
        const int32_t k = PeakNear(buffer, centre, kMin, kMax);
        if (k < 0 || BinPower(buffer, k) < minBinPower) continue;
        const TSineFit fit = h == partial ? strongest : FitSineAtPeak(spectrum, k, options);
        if (fit.ok && std::fabs(fit.bins - centre) <= HarmonicTolerance(centre)) partials[partialCount++] = fit;
    }
    if (partialCount > 0) {
        const TSineFit refit = FitSine(spectrum, fundamental.bins, options, partials.data(), partialCount);
        if (refit.ok) fundamental = refit;
    }

    double bins2 = fundamental.bins;
    double varBins = fundamental.varBins;
    reading.buffers = 1;
    if (buffer.contiguous && previous.fundamental.ok && previous.numPoints == n &&
        previous.sampleRateHz == buffer.sampleRateHz) {
        const TPhaseAdvance both = CombineContiguous(previous.fundamental, fundamental);
        if (both.ok && both.chiSquare <= MaxSteadyChiSquare) {
            bins2 = both.bins;
            varBins = both.varBins;
            reading.buffers = 2;
        }
    }
    previous_->fundamental = fundamental;
    previous_->numPoints = n;
    previous_->sampleRateHz = buffer.sampleRateHz;

    reading.tone = true;
    reading.strongestPartial = partial;
    reading.hz = CorrectClockHz(bins2 * binHz, settings_.clockPpm);
    reading.uncertaintyHz = CorrectClockHz(std::sqrt(varBins) * binHz, settings_.clockPpm);
    reading.snrDb = 10.0 * std::log10(0.5 * fundamental.Amplitude() * fundamental.Amplitude() /
                                      fundamental.noiseVariance);
    reading.note = NearestNote(reading.hz, settings_.a4Hz);
    return reading;
}

TNote NearestNote(double hz, double a4Hz) {
    static constexpr const char* Names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    TNote note;
    if (!(hz > 0.0) || !(a4Hz > 0.0) || !std::isfinite(hz) || !std::isfinite(a4Hz)) return note;
    // Semitones from C0; A4 is 57 semitones above it. A frequency within
    // rounding of a half-way point (exactly +-50 cents) belongs to the upper
    // note, so that the cents stay in [-50, +50).
    constexpr double HalfWaySnapSemitones = 1e-9;
    double semitones = 12.0 * std::log2(hz / a4Hz) + 57.0;
    const double halfWay = std::floor(semitones) + 0.5;
    if (std::fabs(semitones - halfWay) < HalfWaySnapSemitones) semitones = halfWay;
    const double nearest = std::floor(semitones + 0.5);
    const auto index = static_cast<long long>(nearest);
    const long long octave = index >= 0 ? index / 12 : -((-index + 11) / 12);
    const int pitch = static_cast<int>(index - octave * 12);
    note.name = std::string(Names[pitch]) + std::to_string(octave);
    note.cents = (semitones - nearest) * 100.0;
    return note;
}

double CorrectClockHz(double measuredHz, double ppm) { return measuredHz * (1.0 + ppm * 1e-6); }

double CalibrationPpm(double referenceHz, double measuredHz) { return (referenceHz / measuredHz - 1.0) * 1e6; }

int DecimalsForUncertainty(double uncertaintyHz) {
    if (!(uncertaintyHz > 0.0) || !std::isfinite(uncertaintyHz)) return 0;
    const int decimals = static_cast<int>(std::ceil(-std::log10(uncertaintyHz) - 1e-9));
    return std::clamp(decimals, 0, 6);
}

}  // namespace meter
