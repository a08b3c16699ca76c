// The precise reading of one buffer. See Meter.h; the estimators are in
// Estimators.h, the harmonic series and a line's course in Harmonics.h.
//
// Per buffer: the level from one pass over the samples; the Hann-windowed
// power, its floor and its peaks (the side peaks of a spread line merged);
// the fundamental that best explains them as a harmonic series, the
// previous buffer's kept while it explains them nearly as well; the
// least-squares sine fit of its lowest partial with the other partials'
// leakage taken off; when the fit's residual shows the line spread
// (vibrato, voices, a glide, a fast decay), the line's mean from its course
// instead; and, when the previous buffer was contiguous and held the same
// steady tone, the phase advance between the two buffers.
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
//
// On real timbres (bench/instruments: notes of two sampled-instrument banks,
// model tones and spoken vowels, buffers 2 to 5) the series, the kept
// octave and the spread lines name the right note for 99.1 % of the tuning
// notes and 95.7 % of the held-out ones (aubio's yin in the same run: 89.9
// and 88.7 %), median error 0.012 and 0.008 cents; what is left is mostly
// organ notes whose lower rank sounds a real sub-octave.
#include "meter/Meter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <numbers>

#include "meter/Estimators.h"
#include "meter/Harmonics.h"
#include "meter/Scratch.h"

namespace meter {

namespace {

// A tone must stand this far above the noise floor: the strongest peak's
// Hann power over the floor's (the median of blocks of bins). White noise
// alone reaches it in about 4096 e^-100 of the buffers; a tone at 10 dB SNR
// over the whole band of 8192 samples stands about 46 dB above it.
constexpr double MinPeakToFloorDb = 20.0;
// Peaks that take part in the harmonic series stand this far above it
// (white noise: about one local maximum in 20 buffers).
constexpr double PeakThresholdDb = 10.0;
constexpr int32_t MaxSeriesPeaks = 40;
// Tones are looked for from here up (C0 is 16.35 Hz).
constexpr double MinToneHz = 15.0;
// From here up a series' first partial far under its second is taken for
// a quieter note beside a louder one (ChooseFundamental's highBins).
constexpr double HighRegisterHz = 300.0;
// The largest line that rounding to whole steps can make: the rounding
// error stays within half a step, so its power within 1/4 and a sine of it
// within 1/sqrt(2) steps in amplitude. A tone whose period is a few
// samples (3/16 of the rate: 16 samples) has its rounding error repeat with
// that period, in lines at the multiples of f/3; they are no partials of
// the tone. Peaks below a step are left out of the series while the
// strongest is well above it; a quiet note's partials are all that small.
constexpr double MinPartialSteps = 1.0;
constexpr double QuietToneSteps = 2.0;
// Peaks closer than this are one spread line: a vibrato's side peaks lie
// its rate apart (5 to 7 Hz), an ensemble's voices closer; the partials of
// the lowest notes (15 Hz) farther.
constexpr double SpreadLineGapHz = 8.0;
// A line within this share of the partial read (about 70 cents) and no
// more than this far below it (dB) is another voice of it.
constexpr double VoiceShare = 0.04;
constexpr double VoiceWithinDb = 10.0;
// The partial read is the lowest within this of the strongest: in a
// quiet 16-bit or float signal a noise peak far below the partials may
// still match the fundamental's place, and no fit would describe it.
constexpr double LowestPartialWithinDb = 50.0;
// The sine fit's window reaches at most this share of the fundamental to
// each side, and at least MinFitHalfWidth bins.
constexpr double FitWindowShare = 0.45;
constexpr int32_t MinFitHalfWidth = 3;
// Partials of the fundamental whose leakage is taken off its bins.
constexpr int32_t MaxPartials = 8;
// A fitted line is a steady sine while the fit's residual stays within
// this multiple of the floor, or far below the line itself (the rounding
// spurs of a clean tone lie around it at -50 dB and less); beyond both the
// line is spread (vibrato, several voices, a glide, a fast decay) and read
// from its course. Vibrato of +-3 cents leaves the fit about 30 dB.
constexpr double SpreadResidualFactor = 4.0;
// In coloured noise (brown or pink noise, a room's rumble) a low line
// stands in far more noise than the whole band's floor, and the fit's
// residual there says nothing of the line's spread: the line is held
// against the noise near it instead, the median power of the bins within
// LocalFloorBins of it that lie outside its fit window and PeakLobeBins
// clear of every peak (at least MinLocalFloorBins of them). That is noise
// only where it would stand within LocalNoiseSnrDb of the signal were it
// spread over the whole band, and within LocalFloorRangeDb of the band's
// floor: a clean note's own skirts around its lines (a decay, a wavering
// sample) stand far above a floor of rounding, and noise that weak leaves
// the course of a spread line as it is.
constexpr int32_t LocalFloorBins = 24;
constexpr int32_t PeakLobeBins = 2;
constexpr int32_t MinLocalFloorBins = 8;
constexpr double LocalNoiseSnrDb = 10.0;
constexpr double LocalFloorRangeDb = 40.0;
constexpr double SteadyPeakToResidualDb = 45.0;
// The course's points are not independent: their noise is correlated over
// about this many points, and a vibrato's model leaves this share of its
// depth in the mean.
constexpr double CourseCorrelation = 2.0;
constexpr double VibratoModelShare = 0.03;
// A vibrato is reported from this depth up (cents, peak deviation).
constexpr double MinVibratoCents = 3.0;
// Two contiguous buffers hold the same steady tone while the misfit of
// their frequencies and phase advance stays below this chi-square (2
// degrees of freedom: exceeded by chance in 1e-3 of steady buffers).
constexpr double MaxSteadyChiSquare = 13.8;

// A fundamental read in this many contiguous buffers in a row (within
// SteadyRatio) is a note that sounds on, not one buffer's misreading.
constexpr int32_t SteadyBuffers = 2;
constexpr double SteadyRatio = 0.03;

double FromDb(double db) { return std::pow(10.0, db / 10.0); }

// The peak amplitude, in steps, of a sine whose Hann power at its own bin
// is `power`: |Y_k|^2 = A^2 N / 16.
double PeakAmplitudeSteps(double power, int32_t n) { return 4.0 * std::sqrt(power / n); }

double CentsOf(double ratio) { return 1200.0 * std::log2(ratio); }

// Full scale of the buffer's format, in steps.
double FullScaleSteps(const TAnalysedBuffer& buffer) {
    const int32_t bits = buffer.bitsPerSample == 16 || buffer.bitsPerSample == 24 ? buffer.bitsPerSample : 8;
    return std::ldexp(1.0, bits - 1);
}

// The amplitude (steps) of the weakest line the series takes: a sine
// buffer.seriesRangeDb below the buffer's RMS level; 0: any.
double LeastSeriesAmplitude(const TAnalysedBuffer& buffer, double levelDbfs) {
    if (!(buffer.seriesRangeDb > 0.0)) return 0.0;
    return std::sqrt(2.0) * FullScaleSteps(buffer) * std::pow(10.0, (levelDbfs - buffer.seriesRangeDb) / 20.0);
}

// The peaks of power[kMin .. kMax] that take part in the harmonic series,
// in order of frequency: none when the strongest does not stand out of the
// floor as a tone; lines below leastAmplitudeSteps (but the strongest) and
// the rounding's own lines left out; a spread line's side
// peaks merged. Fills peaks[0 .. MaxSeriesPeaks-1], returns the count.
int32_t SeriesPeaks(const double* power, int32_t kMin, int32_t kMax, double floor, int32_t n, double binHz, double step,
                    double leastAmplitudeSteps, TPeak* peaks) {
    int32_t count = FindPeaks(power, kMin, kMax, floor * FromDb(PeakThresholdDb), peaks, MaxSeriesPeaks);
    int32_t strongest = -1;
    for (int32_t i = 0; i < count; ++i)
        if (strongest < 0 || peaks[i].power > peaks[strongest].power) strongest = i;
    if (strongest < 0 || peaks[strongest].power < floor * FromDb(MinPeakToFloorDb)) return 0;
    if (leastAmplitudeSteps > 0.0) {
        const TPeak top = peaks[strongest];
        const auto kept = std::remove_if(peaks, peaks + count, [&](const TPeak& p) {
            return p.bin != top.bin && PeakAmplitudeSteps(p.power, n) < leastAmplitudeSteps;
        });
        count = static_cast<int32_t>(kept - peaks);
        for (int32_t i = 0; i < count; ++i)
            if (peaks[i].bin == top.bin) strongest = i;
    }
    if (PeakAmplitudeSteps(peaks[strongest].power, n) >= QuietToneSteps * step) {
        const auto kept = std::remove_if(peaks, peaks + count, [&](const TPeak& p) {
            return PeakAmplitudeSteps(p.power, n) < MinPartialSteps * step;
        });
        count = static_cast<int32_t>(kept - peaks);
    } else {
        count = DropFoldedRounding(peaks, count, strongest, n);
    }
    return MergeSpreadLines(peaks, count, SpreadLineGapHz / binHz);
}

// The sine fit of the partial peaks[line]. The other partials' leakage
// (their Dirichlet tails) lies across its bins and biases the fit when they
// are strong: each partial of `choice` that stands out is fitted, and the
// line is fitted again with all of them taken off.
// The partials taken off, and the first fit where the refit follows, are
// fitted as sines only (TFitOptions::sineOnly): the refit takes nothing
// else of them. The first fit is made in full where it is the one returned.
TSineFit FitPartial(const TSpectrumView& spectrum, const TPeak* peaks, int32_t count, int32_t line,
                    const THarmonicChoice& choice, const TFitOptions& options) {
    bool othersToFit = false;
    for (int32_t i = 0; i < count && !othersToFit; ++i) othersToFit = i != line && choice.partialOf[i] != 0;
    TFitOptions sineOnly = options;
    sineOnly.sineOnly = true;
    const TSineFit fit = FitSineAtPeak(spectrum, peaks[line].bin, othersToFit ? sineOnly : options);
    if (!fit.ok || !othersToFit) return fit;
    detail::TScratch<TSineFit, MaxPartials> others;
    int32_t otherCount = 0;
    for (int32_t i = 0; i < count && otherCount < MaxPartials; ++i) {
        if (i == line || choice.partialOf[i] == 0) continue;
        const TSineFit other = FitSineAtPeak(spectrum, peaks[i].bin, sineOnly);
        if (other.ok) others[otherCount++] = other;
    }
    const TSineFit refit =
        otherCount > 0 ? FitSine(spectrum, fit.bins, options, others.data(), otherCount) : TSineFit{};
    return refit.ok ? refit : FitSineAtPeak(spectrum, peaks[line].bin, options);
}

// The line peaks[line] with the voices that stand beside it: lines a few
// cents apart (within VoiceShare, and within a quarter of the fundamental
// f0Bins) and no more than VoiceWithinDb weaker are one spread line, whose
// mean is what is heard.
struct TVoices {
    bool several = false;     // other voices, or a line merged from comparable peaks
    double centreBins = 0.0;  // their power-weighted mean
};
TVoices VoicesOf(const TPeak* peaks, int32_t count, int32_t line, double f0Bins) {
    const TPeak& own = peaks[line];
    double power = own.power, moment = own.power * own.bins;
    for (int32_t i = 0; i < count; ++i) {
        if (i == line || peaks[i].power < own.power * FromDb(-VoiceWithinDb)) continue;
        const double apart = std::fabs(peaks[i].bins - own.bins);
        if (apart <= VoiceShare * own.bins && apart <= 0.25 * f0Bins) {
            power += peaks[i].power;
            moment += peaks[i].power * peaks[i].bins;
        }
    }
    return {power > own.power || own.spread, moment / power};
}

// A spread line read from its course: its mean and variance (bins), its
// vibrato, and the SNR of the band around it.
struct TSpreadLine {
    bool ok = false;
    double bins = 0.0, varBins = 0.0;
    double vibratoCents = 0.0, vibratoCycles = 0.0;
    double snrDb = 0.0;
};

// The line around `centre` (bins; its strongest peak at `peakBin`) of a
// series of fundamental f0Bins; its band reaches halfway to the
// neighbouring partials. `fit` is the sine fit of the line, whose own
// variance is added where it converged.
TSpreadLine ReadSpreadLine(const TSpectrumView& spectrum, const double* power, double floor, double centre,
                           int32_t peakBin, double f0Bins, const TSineFit& fit) {
    TSpreadLine line;
    const int32_t n = spectrum.numPoints;
    const auto halfWidth = static_cast<int32_t>(std::floor(0.45 * f0Bins));
    const TLineTrack track = TrackLine(spectrum, centre, halfWidth);
    if (!track.ok) return line;
    line.ok = true;
    line.bins = track.meanBins;
    const double modelled = VibratoModelShare * track.vibratoDepthBins;
    line.varBins = CourseCorrelation * track.varMeanBins + modelled * modelled + (fit.ok ? fit.varBins : 0.0);
    if (track.vibratoDepthBins > 0.0 && track.meanBins > 0.0) {
        const double cents = CentsOf((track.meanBins + track.vibratoDepthBins) / track.meanBins);
        if (cents >= MinVibratoCents) {
            line.vibratoCents = cents;
            line.vibratoCycles = track.vibratoCycles;
        }
    }
    double bandPower = 0.0;
    for (int32_t i = std::max(1, peakBin - halfWidth); i <= std::min(spectrum.Bins() - 2, peakBin + halfWidth); ++i)
        bandPower += power[i];
    line.snrDb = 10.0 * std::log10(std::max(2.0 * bandPower / (n * floor), 1e-30));
    return line;
}

}  // namespace

struct TMeter::TPrevious {
    TSineFit fundamental;       // the previous buffer's fit of the partial read, when it was a steady sine
    int32_t partial = 0;        // which partial that was
    double f0Bins = 0.0;        // the previous buffer's fundamental, 0 without a tone
    int32_t steadyBuffers = 0;  // the contiguous buffers up to it that read that fundamental
    int32_t numPoints = 0;
    double sampleRateHz = 0.0;
};
void TMeter::TPreviousDeleter::operator()(TPrevious* p) const { delete p; }

void TMeter::SetSettings(const TMeterSettings& settings) { settings_ = settings; }

namespace {

// A buffer's series up to the line that is read: its level, floor and
// peaks, the fundamental chosen and its lowest partial read.
struct TSeries {
    int32_t n = 0, kMin = 0, kMax = 0;
    double binHz = 0.0;
    double step = 1.0, q = 0.0, floor = 0.0;
    std::array<TPeak, MaxSeriesPeaks> peaks;
    int32_t count = 0, strongest = 0, lowest = -1, partial = 0;
    THarmonicChoice choice;
};

// Fills `series` up to its peaks and the level into `reading`; false
// where no line stands out.
bool FindSeriesPeaks(const TAnalysedBuffer& buffer, std::vector<double>& power, TSeries& series, TReading& reading) {
    const int32_t n = buffer.numPoints;
    if (n <= 0 || (buffer.samples == nullptr && buffer.level == nullptr)) return false;
    const TLevel level =
        buffer.level != nullptr ? *buffer.level : MeasureLevel(buffer.samples, n, buffer.bitsPerSample);
    reading.levelDbfs = level.levelDbfs;
    reading.peakDbfs = level.peakDbfs;
    reading.clipped = level.clipped;
    if (n < 8 || buffer.re == nullptr || buffer.im == nullptr || !(buffer.sampleRateHz > 0.0)) return false;

    const TSpectrumView spectrum{buffer.re, buffer.im, n};
    const int32_t bins = spectrum.Bins();
    const double binHz = buffer.sampleRateHz / n;
    const int32_t kMin = std::max<int32_t>(2, static_cast<int32_t>(std::ceil(MinToneHz / binHz)));
    const int32_t kMax = bins - 3;
    if (kMin > kMax) return false;
    series.n = n;
    series.kMin = kMin;
    series.kMax = kMax;
    series.binHz = binHz;

    // The floor and the peaks, in Hann-windowed power.
    // Grown, never shrunk: HannPower writes every bin, and spans of several
    // lengths are read in turn, which would clear it again on each growth.
    if (power.size() < static_cast<std::size_t>(bins)) power.resize(static_cast<std::size_t>(bins));
    HannPower(spectrum, power.data());
    series.step = buffer.stepSize > 0.0 ? buffer.stepSize : 1.0;
    series.q = QuantisationStepVariance * series.step * series.step;
    series.floor = std::max(SpectrumFloor(power.data(), kMin, kMax), HannNoiseGain * series.q);
    TPeak* peaks = series.peaks.data();
    const int32_t count = SeriesPeaks(power.data(), kMin, kMax, series.floor, n, binHz, series.step,
                                      LeastSeriesAmplitude(buffer, level.levelDbfs), peaks);
    series.count = count;
    if (count == 0) return false;
    int32_t strongest = 0;
    for (int32_t i = 1; i < count; ++i)
        if (peaks[i].power > peaks[strongest].power) strongest = i;
    series.strongest = strongest;
    return true;
}

// Fills the rest of `series` (its peaks found) up to the line read; false
// where no tone stands out.
bool ChooseSeries(const TAnalysedBuffer& buffer, bool continues, double previousF0Bins, bool previousSteady,
                  TSeries& series) {
    const TPeak* peaks = series.peaks.data();
    const int32_t count = series.count, kMin = series.kMin, strongest = series.strongest;
    const double binHz = series.binHz;
    // The fundamental from the whole series; read on its lowest partial.
    const double heldBins = continues ? previousF0Bins : std::max(buffer.heldFundamentalHz, 0.0) / binHz;
    series.choice =
        ChooseFundamental(peaks, count, kMin, heldBins, !continues || previousSteady, HighRegisterHz / binHz);
    const THarmonicChoice& choice = series.choice;
    if (!choice.ok) return false;
    int32_t lowest = -1;
    const double readable = peaks[strongest].power * FromDb(-LowestPartialWithinDb);
    for (const double fromBins : {buffer.readFromBins, 0.0}) {
        for (int32_t i = 0; i < count; ++i)
            if (choice.partialOf[i] > 0 && peaks[i].power >= readable && peaks[i].bins >= fromBins &&
                (lowest < 0 || choice.partialOf[i] < choice.partialOf[lowest]))
                lowest = i;
        if (lowest >= 0) break;
    }
    if (lowest < 0) return false;
    series.lowest = lowest;
    series.partial = choice.partialOf[lowest];
    return true;
}

// The floor (Hann power) that the fit of the line peaks[line] is held
// against: the band's, or in coloured noise the noise near the line.
double FloorNearLine(const TSeries& series, const double* power, int32_t line, int32_t fitHalfWidth,
                     double signalVariance) {
    const int32_t at = series.peaks[static_cast<std::size_t>(line)].bin;
    std::array<double, 2 * LocalFloorBins + 1> near;
    int32_t used = 0;
    for (int32_t k = std::max(series.kMin, at - LocalFloorBins); k <= std::min(series.kMax, at + LocalFloorBins); ++k) {
        bool clear = std::abs(k - at) > fitHalfWidth;
        for (int32_t i = 0; i < series.count && clear; ++i)
            clear = std::abs(k - series.peaks[static_cast<std::size_t>(i)].bin) > PeakLobeBins;
        if (clear) near[static_cast<std::size_t>(used++)] = power[k];
    }
    if (used < MinLocalFloorBins) return series.floor;
    std::nth_element(near.begin(), near.begin() + used / 2, near.begin() + used);
    // The median of noise's exponentially distributed power, as its mean.
    const double local = near[static_cast<std::size_t>(used / 2)] / std::numbers::ln2;
    const bool noise = local / HannNoiseGain * FromDb(LocalNoiseSnrDb) >= signalVariance &&
                       local <= series.floor * FromDb(LocalFloorRangeDb);
    return noise ? std::max(series.floor, local) : series.floor;
}

}  // namespace

// A span is read again a few reads later (its halves read in between):
// as many buffers are kept as a sliding reading reads spans in one hop.
constexpr std::size_t KeptSpectra = 8;

struct TMeter::TFoundPeaks {
    struct TEntry {
        uint64_t key = 0;  // the spectrumKey of the buffer in `power`; 0: none kept
        bool ok = false;   // FindSeriesPeaks found a line there
        double levelDbfs = FloorDbfs, peakDbfs = FloorDbfs;
        bool clipped = false;
        TSeries series;  // up to its peaks
        std::vector<double> power;
    };
    std::array<TEntry, KeptSpectra> entries;
    std::size_t next = 0;  // the entry a new buffer takes
};
void TMeter::TFoundPeaksDeleter::operator()(TFoundPeaks* p) const { delete p; }

TMeter::TMeter(const TMeterSettings& settings)
    : settings_(settings), previous_(new TPrevious), found_(new TFoundPeaks) {}

void TMeter::Reset() {
    *previous_ = TPrevious();
    for (TFoundPeaks::TEntry& entry : found_->entries) entry.key = 0;
}

TReading TMeter::Read(const TAnalysedBuffer& buffer) { return *ReadUnlessSettled(buffer, {}); }

std::optional<TReading> TMeter::ReadUnlessSettled(const TAnalysedBuffer& buffer, const TSettles& settles) {
    TReading reading;
    TPrevious previous = *previous_;
    *previous_ = TPrevious();
    const int32_t n = buffer.numPoints;
    const bool continues = buffer.contiguous && previous.numPoints == n && previous.sampleRateHz == buffer.sampleRateHz;
    TSeries series;
    TFoundPeaks::TEntry* found = nullptr;
    if (buffer.spectrumKey != 0)
        for (TFoundPeaks::TEntry& entry : found_->entries)
            if (entry.key == buffer.spectrumKey) found = &entry;
    if (found != nullptr) {
        series = found->series;
        reading.levelDbfs = found->levelDbfs;
        reading.peakDbfs = found->peakDbfs;
        reading.clipped = found->clipped;
    } else {
        found = &found_->entries[found_->next];
        found_->next = (found_->next + 1) % KeptSpectra;
        found->ok = FindSeriesPeaks(buffer, found->power, series, reading);
        found->key = buffer.spectrumKey;
        if (found->key != 0) {
            found->series = series;
            found->levelDbfs = reading.levelDbfs;
            found->peakDbfs = reading.peakDbfs;
            found->clipped = reading.clipped;
        }
    }
    const double* power = found->power.data();
    if (!found->ok ||
        !ChooseSeries(buffer, continues, previous.f0Bins, previous.steadyBuffers >= SteadyBuffers, series))
        return reading;
    const TVoices voices = VoicesOf(series.peaks.data(), series.count, series.lowest, series.choice.f0Bins);
    if (settles && !voices.several) {
        const TPeak& peak = series.peaks[static_cast<std::size_t>(series.lowest)];
        TNamedLine named;
        named.lineBin = peak.bin;
        named.bins = n / 2;
        named.hzPerBin = CorrectClockHz(series.binHz / series.partial, settings_.clockPpm);
        named.hz = peak.bins * named.hzPerBin;
        if (settles(named)) return std::nullopt;
    }
    const TSpectrumView spectrum{buffer.re, buffer.im, n};
    const double binHz = series.binHz;
    const double q = series.q, floor = series.floor;
    const TPeak* peaks = series.peaks.data();
    const int32_t count = series.count, strongest = series.strongest, lowest = series.lowest;
    const THarmonicChoice& choice = series.choice;
    const int32_t partial = series.partial;
    const TPeak& line = peaks[lowest];

    TFitOptions options;
    options.quantisationVariance = q;
    // Where the partials lie closer than the fit's window (a short span's
    // coarse bins), the window stays within half the distance to the
    // neighbouring partials, whose leakage it would otherwise take for noise.
    options.fitHalfWidth = std::clamp(static_cast<int32_t>(std::floor(FitWindowShare * choice.f0Bins)), MinFitHalfWidth,
                                      options.fitHalfWidth);
    const TSineFit fit = FitPartial(spectrum, peaks, count, lowest, choice, options);
    const double fullScale = FullScaleSteps(buffer);
    const double floorVariance =  // per sample, as the fit's noise
        FloorNearLine(series, power, lowest, options.fitHalfWidth, fullScale * fullScale * FromDb(reading.levelDbfs)) /
        HannNoiseGain;
    const bool steady = !voices.several && fit.ok &&
                        (fit.noiseVariance <= SpreadResidualFactor * std::max(floorVariance, q) ||
                         fit.PeakToFloor(n) >= FromDb(SteadyPeakToResidualDb));

    double lineBins = 0.0, varBins = 0.0;
    reading.buffers = 1;
    if (steady) {
        lineBins = fit.bins;
        varBins = fit.varBins;
        if (continues && previous.fundamental.ok && previous.partial == partial) {
            const TPhaseAdvance both = CombineContiguous(previous.fundamental, fit);
            if (both.ok && both.chiSquare <= MaxSteadyChiSquare) {
                lineBins = both.bins;
                varBins = both.varBins;
                reading.buffers = 2;
            }
        }
        previous_->fundamental = fit;
        previous_->partial = partial;
        reading.snrDb = 10.0 * std::log10(0.5 * fit.Amplitude() * fit.Amplitude() / fit.noiseVariance);
    } else {
        const TSpreadLine spread =
            ReadSpreadLine(spectrum, power, floor, voices.centreBins, line.bin, choice.f0Bins, fit);
        if (!spread.ok) return reading;
        lineBins = spread.bins;
        varBins = spread.varBins;
        reading.vibratoCents = spread.vibratoCents;
        reading.vibratoHz = spread.vibratoCycles * buffer.sampleRateHz / n;
        reading.snrDb = spread.snrDb;
    }
    previous_->f0Bins = lineBins / partial;
    previous_->steadyBuffers =
        continues && previous.f0Bins > 0.0 && std::fabs(previous_->f0Bins / previous.f0Bins - 1.0) <= SteadyRatio
            ? previous.steadyBuffers + 1
            : 1;
    previous_->numPoints = n;
    previous_->sampleRateHz = buffer.sampleRateHz;

    const double f0Bins = lineBins / partial;
    reading.tone = true;
    reading.strongestPartial =
        choice.partialOf[strongest] > 0
            ? choice.partialOf[strongest]
            : std::max<int32_t>(1, static_cast<int32_t>(std::lround(peaks[strongest].bins / f0Bins)));
    reading.hz = CorrectClockHz(f0Bins * binHz, settings_.clockPpm);
    reading.uncertaintyHz = CorrectClockHz(std::sqrt(varBins) / partial * binHz, settings_.clockPpm);
    NameReading(reading, settings_);
    return reading;
}

void NameReading(TReading& reading, const TMeterSettings& settings) {
    reading.note = NearestNote(reading.hz, settings.a4Hz, settings.tuning);
    reading.string = settings.strings.strings.empty()
                         ? TNote{}
                         : TunedString(reading.hz, settings.a4Hz, settings.tuning, settings.strings);
}

double CorrectClockHz(double measuredHz, double ppm) { return measuredHz * (1.0 + ppm * 1e-6); }

double CalibrationPpm(double referenceHz, double measuredHz) { return (referenceHz / measuredHz - 1.0) * 1e6; }

int DecimalsForUncertainty(double uncertaintyHz) {
    if (!(uncertaintyHz > 0.0) || !std::isfinite(uncertaintyHz)) return 0;
    // The first significant digit's decimal, then the second's; one fewer
    // where rounding to two digits carries into a third (0.0995 -> 0.10).
    const int first = static_cast<int>(std::ceil(-std::log10(uncertaintyHz) - 1e-9));
    int decimals = first + 1;
    if (std::nearbyint(uncertaintyHz * std::pow(10.0, decimals)) >= 100.0) --decimals;
    return std::clamp(decimals, 0, 6);
}

}  // namespace meter
