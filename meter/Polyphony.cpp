// Every tone at once. See Polyphony.h.
#include "meter/Polyphony.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#include "fft/U_FFT2.h"
#include "meter/Estimators.h"
#include "meter/Harmonics.h"

namespace meter {

namespace {

// The decimated stream runs at the input's rate divided by the whole
// number that brings it nearest this rate, at which the longest span is
// about 1.7 to 1.9 s.
constexpr double DecimatedRateHz = 9000.0;
// Lines are looked for up to this share of the decimated rate: the filter
// passes up to 0.4 of it and lets nothing fold back below that.
constexpr double LineBandShare = 0.4;
// The longest and shortest spans, decimated samples.
constexpr int32_t MaxSpan = 16384;
constexpr int32_t MinSpan = 4096;
// A strum's strings are struck within this after its onset; the span
// starts after it.
constexpr double StrumSpreadSeconds = 0.1;
// The lines a span is read for: a strum's strings hold many more partials
// than a chord's few tones.
constexpr int32_t MaxLinesTones = 48;
constexpr int32_t MaxLinesStrings = 96;
// A span that holds no whole power of two of samples is interpolated to
// the next one by a Kaiser-windowed sinc of this many samples each side,
// cut off half way between the lines' band and the decimated rate's half,
// tabulated at this many steps a sample.
constexpr int32_t InterpolationHalfTaps = 24;
constexpr int32_t InterpolationSteps = 256;
constexpr double InterpolationKaiserBeta = 8.0;
// The onset watch: blocks of this many decimated samples; an onset is a
// block whose power exceeds the largest of the OnsetLookBack blocks before
// it by OnsetRatio and stands above OnsetFloorPower, at most one in
// OnsetRefractorySeconds.
constexpr int32_t OnsetBlock = 256;
constexpr int32_t OnsetLookBack = 4;
constexpr double OnsetRatio = 8.0;
constexpr double OnsetFloorPower = 1e-9;
constexpr double OnsetRefractorySeconds = 0.25;
// A peak stands this far above the local floor of the Hann power (the
// median of the block means around it) ...
constexpr double PeakOverFloor = 31.6;  // 15 dB
// ... and this far above the leakage of every stronger line at its bin.
constexpr double PeakOverLeakage = 16.0;  // 12 dB
// Two separate peaks stand at least this many bins apart (the Hann
// window's main lobe); closer lines come from the split of one.
constexpr double MinPeakGapBins = 2.5;
// A fit that settles closer than this to a stronger one's is that line.
constexpr double SameLineBins = 1.0;
// Lines further apart than this take no part in each other's fit.
constexpr double NeighbourBins = 24.0;
constexpr int32_t FitPasses = 2;
// The fit's bins each side of a line, and those whose residual gives the
// noise: fewer than the single reading's, for the cost of many lines.
constexpr int32_t FitHalfWidth = 6;
constexpr int32_t NoiseHalfWidth = 14;
// The strongest lines fitted again with every neighbour's model taken off.
constexpr size_t RefittedLines = 16;
// The split of a line into two: tried where the one line's residual over
// its nearest bins lies this far above the noise, kept where the two leave
// at most SplitKeepShare of it, lie apart by SplitSigmas of their
// combined uncertainty and within SplitMaxGapBins.
constexpr int32_t ResidualHalfWidth = 4;
constexpr double SplitTryChiSquare = 40.0;
constexpr double SplitKeepShare = 0.1;
constexpr double SplitSigmas = 4.0;
constexpr double SplitMaxGapBins = 3.0;
// Two lines closer than this many bins beat less than once over the span:
// a line that decays or swells reads as such a pair.
constexpr double SplitMinGapBins = 0.8;
// The strongest lines that may be parted: in tones mode, and in strum mode
// (where a string may share a line with another's partial).
constexpr size_t SplitLinesTones = 8;
// A line is tried as two where its fit leaves a bin near it with at least
// this share of the line's strongest bin's power.
constexpr double SplitLeastResidualShare = 0.01;
constexpr size_t SplitLinesStrings = 4;
// A partial of a series lies within this of its multiple of the first: a
// few cents below (the fits' spread), more above (a string's stretch grows
// with the square of the partial's number).
constexpr double PartialBelowCents = 8.0;
constexpr double PartialAboveCents = 8.0;
constexpr double PartialStretchCents = 0.25;  // times n^2
constexpr double PartialMaxCents = 45.0;
constexpr double PartialSigmas = 4.0;
constexpr int32_t MaxSeriesPartial = 40;
// A line takes as its partials only lines at most this many times as
// strong as itself (a low rumble's line takes no note's partials).
constexpr double MinClaimerShare = 0.03;
// Lines further than this below the strongest take no part (as the single
// reading's series): the rumble, the hiss and the spurs beneath a note.
constexpr double LinesRangeDb = 30.0;
// A weaker tone within ClosePairCents of a stronger one with partials,
// with none of its own and below it by this or more, is a sideband of the
// stronger one's vibrato (whose sidebands lie as far apart in hertz at
// every partial, where a second voice's partials part further).
constexpr double SidebandBelowDb = 0.0;
// A vibrato's first sidebands lie within this share of their distance of
// the same distance either side; its series takes the lines within this
// many times its rate of each multiple.
constexpr double VibratoSymmetryShare = 0.05;
constexpr double VibratoSidebands = 1.5;
// Strum mode takes a vibrato's sidebands up to this many times its rate
// from each partial of a string.
constexpr int32_t FurtherSidebands = 3;
// A line beside a stronger series' first partial is a part of it only
// this far below it: a reed pair's weaker voice is not.
constexpr double BesideFirstBelowDb = 8.0;
// A string's reach about its target.
constexpr double StringReachCents = 150.0;
// A line that a lower string takes as its partial holds a string of its
// own too where it is this many times the least of that partial's
// neighbours.
constexpr double SharedLineRatio = 3.0;
// ... and lies this far or more from the partial's multiple.
constexpr double SharedLineAsideCents = 1.5;
// Strum mode looks at the lines within this of the strongest: a string's
// first partial may lie far below its second.
constexpr double StringLinesRangeDb = 50.0;
// A string sounds where its line stands above this and within
// StringRangeDb of the strongest string's.
constexpr double StringFloorDbfs = -90.0;
constexpr double StringRangeDb = 30.0;
// Tones within this of the strongest: a note's far partials, whose stretch
// no series' tolerance follows, and its spurs are no tones of their own.
constexpr double TonesRangeDb = 20.0;
// A tone within this of a low multiple (up to HarmonicMaxPartial) of a
// lower tone is that tone's partial, pulled aside by a vibrato's swing, a
// flute's overblowing or a sample's own second line further than a
// series' partial may lie: one note, read as the lower tone.
constexpr double HarmonicOfLowerCents = 25.0;
constexpr int32_t HarmonicMaxPartial = 6;
// A line on a stronger tone's multiple, stretched up to this times the
// partial's number squared, is that tone's (OwnPowerDbfs).
constexpr double OwnStretchCents = 0.5;
// A free line within ClosePairCents of a lower string's partial and below
// this share of it, with no second partial of its own, holds no string.
constexpr double BesidePartialShare = 0.5;
// A line that lies within this (and a string's stretch) of a lower
// string's partial is taken for a string only where no other is.
constexpr double LooseStringPartialCents = 20.0;

double Cents(double ratio) { return 1200.0 * std::log2(ratio); }

double AmplitudeDbfs(double amplitude) {
    return amplitude > 0.0 ? std::max(FloorDbfs, 20.0 * std::log10(amplitude / std::numbers::sqrt2)) : FloorDbfs;
}

// Hann-window leakage of a line at `d` bins from it, relative to its own
// bin: the kernel 0.5 D(d) - 0.25 (D(d-1) + D(d+1)) squared, D the sinc, and
// a share for the skirt of a line that decays or starts within the span.
double HannLeakage(double d) {
    auto sinc = [](double x) {
        return std::fabs(x) < 1e-9 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    };
    const double kernel = 0.5 * sinc(d) - 0.25 * (sinc(d - 1.0) + sinc(d + 1.0));
    const double skirt = 3e-4 / std::max(1.0, d * d);
    return kernel * kernel / 0.25 + skirt;
}

struct TFitted {
    TSineFit fit;
    bool split = false;
};

std::vector<TSineFit> NeighboursOf(const std::vector<TFitted>& lines, size_t self, double bins,
                                   size_t also = SIZE_MAX) {
    std::vector<TSineFit> out;
    for (size_t j = 0; j < lines.size(); ++j)
        if (j != self && j != also && lines[j].fit.ok && std::fabs(lines[j].fit.bins - bins) < NeighbourBins)
            out.push_back(lines[j].fit);
    return out;
}

// The residual of bins around `bins` over the noise, with every line's model taken off.
double ResidualChiSquare(const TSpectrumView& spectrum, const std::vector<TSineFit>& models, double bins,
                         double noiseVariance) {
    if (!(noiseVariance > 0.0)) return 0.0;
    const auto k0 = static_cast<int32_t>(std::lround(bins));
    double sum = 0.0;
    for (int32_t k = std::max(1, k0 - ResidualHalfWidth); k <= std::min(spectrum.Bins() - 1, k0 + ResidualHalfWidth);
         ++k) {
        std::complex<double> r = spectrum.Bin(k);
        for (const TSineFit& m : models)
            if (m.ok && std::fabs(m.bins - bins) < NeighbourBins) r -= SineBin(m, spectrum.numPoints, k);
        sum += std::norm(r);
    }
    return sum / noiseVariance;
}

// Two lines at nu1, nu2 (bins) fitted to the bins y[0 .. count-1] from
// bin `lo` on: their complex amplitudes by linear least squares (each
// model is real-linear in its amplitude), the residual's power returned.
struct TPair {
    double residual = 0.0;
    std::complex<double> alpha[2];
};

TPair FitPair(const std::vector<std::complex<double>>& y, int32_t lo, int32_t numPoints, double nu1, double nu2) {
    const size_t count = y.size();
    std::array<std::vector<std::complex<double>>, 4> basis;
    for (size_t j = 0; j < 4; ++j) {
        TSineFit unit;
        unit.ok = true;
        unit.bins = j < 2 ? nu1 : nu2;
        unit.alpha = (j % 2 == 0) ? std::complex<double>(1.0, 0.0) : std::complex<double>(0.0, 1.0);
        basis[j].resize(count);
        for (size_t c = 0; c < count; ++c) basis[j][c] = SineBin(unit, numPoints, lo + static_cast<int32_t>(c));
    }
    // The normal equations, solved by elimination with pivoting.
    double a[4][5] = {};
    for (size_t r = 0; r < 4; ++r) {
        for (size_t c = 0; c < 4; ++c)
            for (size_t k = 0; k < count; ++k) a[r][c] += std::real(std::conj(basis[r][k]) * basis[c][k]);
        for (size_t k = 0; k < count; ++k) a[r][4] += std::real(std::conj(basis[r][k]) * y[k]);
    }
    for (size_t c = 0; c < 4; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        for (size_t k = 0; k < 5; ++k) std::swap(a[c][k], a[pivot][k]);
        if (std::fabs(a[c][c]) < 1e-300) return {std::numeric_limits<double>::infinity(), {}};
        for (size_t r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (size_t k = c; k < 5; ++k) a[r][k] -= f * a[c][k];
        }
    }
    double x[4];
    for (size_t r = 0; r < 4; ++r) x[r] = a[r][4] / a[r][r];
    TPair pair;
    pair.alpha[0] = {x[0], x[1]};
    pair.alpha[1] = {x[2], x[3]};
    for (size_t k = 0; k < count; ++k) {
        std::complex<double> r = y[k];
        for (size_t j = 0; j < 4; ++j) r -= x[j] * basis[j][k];
        pair.residual += std::norm(r);
    }
    return pair;
}

// Tries line i as two; replaces it by them where they explain it.
void TrySplit(const TSpectrumView& spectrum, const TFitOptions& options, std::vector<TFitted>& lines, size_t i,
              double noiseVariance) {
    const TSineFit one = lines[i].fit;
    const std::vector<TSineFit> base = NeighboursOf(lines, i, one.bins);
    std::vector<TSineFit> all = base;
    all.push_back(one);
    const double chiOne = ResidualChiSquare(spectrum, all, one.bins, noiseVariance);
    if (chiOne < SplitTryChiSquare) return;
    // The bins about the line with the neighbours' models taken off.
    const auto k0 = static_cast<int32_t>(std::lround(one.bins));
    const int32_t lo = std::max(1, k0 - options.fitHalfWidth);
    const int32_t hi = std::min(spectrum.Bins() - 2, k0 + options.fitHalfWidth);
    std::vector<std::complex<double>> y;
    for (int32_t k = lo; k <= hi; ++k) {
        std::complex<double> v = spectrum.Bin(k);
        for (const TSineFit& m : base) v -= SineBin(m, spectrum.numPoints, k);
        y.push_back(v);
    }
    // The residual's strongest bin near the line: where a second line would stand.
    double oneResidual = 0.0;
    double peakResidual = 0.0;
    double linePeak = 0.0;
    int32_t residualPeak = k0;
    for (int32_t k = lo; k <= hi; ++k) {
        const std::complex<double> v = y[static_cast<size_t>(k - lo)];
        const double r = std::norm(v - SineBin(one, spectrum.numPoints, k));
        oneResidual += r;
        linePeak = std::max(linePeak, std::norm(v));
        if (std::abs(k - k0) <= 3 && r > peakResidual) {
            peakResidual = r;
            residualPeak = k;
        }
    }
    if (peakResidual < SplitLeastResidualShare * linePeak) return;
    // From the one line and the residual's peak, steps that halve.
    double a = one.bins;
    double b = residualPeak;
    if (std::fabs(b - a) < SplitMinGapBins) b = a + (b >= a ? SplitMinGapBins : -SplitMinGapBins);
    double best = FitPair(y, lo, spectrum.numPoints, a, b).residual;
    for (double step = 0.25; step > 0.004; step /= 2.0) {
        bool moved = true;
        for (int32_t moves = 0; moved && moves < 8; ++moves) {
            moved = false;
            for (const auto& [da, db] : {std::pair{step, 0.0}, {-step, 0.0}, {0.0, step}, {0.0, -step}}) {
                if (std::fabs((b + db) - (a + da)) < SplitMinGapBins ||
                    std::fabs((b + db) - (a + da)) > SplitMaxGapBins)
                    continue;
                const double r = FitPair(y, lo, spectrum.numPoints, a + da, b + db).residual;
                if (r < best) {
                    best = r;
                    a += da;
                    b += db;
                    moved = true;
                }
            }
        }
    }
    const double bestGap = std::fabs(b - a);
    const bool kept = best < SplitKeepShare * oneResidual && bestGap > SplitMinGapBins + 0.004;
    if (!kept) return;
    // Each line's own fit with the other's model taken off, for its uncertainty.
    const TPair pair = FitPair(y, lo, spectrum.numPoints, a, b);
    TSineFit first;
    first.ok = true;
    first.bins = a;
    first.alpha = pair.alpha[0];
    TSineFit second = first;
    second.bins = b;
    second.alpha = pair.alpha[1];
    std::vector<TSineFit> others = base;
    others.push_back(second);
    const TSineFit low = FitSine(spectrum, first.bins, options, others.data(), static_cast<int32_t>(others.size()));
    others.back() = first;
    const TSineFit high = FitSine(spectrum, second.bins, options, others.data(), static_cast<int32_t>(others.size()));
    if (!low.ok || !high.ok || std::fabs(low.bins - high.bins) < SplitSigmas * std::sqrt(low.varBins + high.varBins))
        return;
    lines[i] = {low, true};
    lines.push_back({high, true});
}

// Two fits that settled on one line (a weaker peak's fit drawn into a
// stronger line's skirt, `lines` strongest first): the weaker is no line of
// its own. Strum mode keeps both: a string within a bin of a lower string's
// partial.
void DropSameLines(std::vector<TFitted>& lines) {
    for (size_t i = 1; i < lines.size();) {
        const auto same = [&](const TFitted& stronger) {
            return std::fabs(stronger.fit.bins - lines[i].fit.bins) < SameLineBins;
        };
        if (std::any_of(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i), same))
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

// The local floor of a Hann power spectrum over bins kLo .. kHi: per block
// of bins, the median of the bins within four blocks each side over ln 2
// (noise's Hann power is exponential), which the lines' few bins each
// barely move; never below `least`. Each block's median is found when it
// is asked for: most blocks hold no line, which a count of the bins under
// the level their strongest peak would need of the floor shows at a
// fraction of a median's cost.
class TLocalFloor {
public:
    TLocalFloor(const std::vector<double>& power, int32_t kLo, int32_t kHi, double least)
        : power_(power), kLo_(kLo), kHi_(kHi), least_(least) {
        const int32_t blocks = (kHi - kLo) / FloorBlockBins + 1;
        floor_.assign(static_cast<size_t>(blocks), -1.0);
        std::vector<double> strongest(static_cast<size_t>(blocks), 0.0);
        for (int32_t k = kLo + 1; k < kHi; ++k) {
            const double p = power[k];
            if (p <= power[k - 1] || p < power[k + 1]) continue;
            strongest[BlockOf(k)] = std::max(strongest[BlockOf(k)], p);
        }
        mayHoldLine_.assign(static_cast<size_t>(blocks), false);
        for (int32_t b = 0; b < blocks; ++b)
            mayHoldLine_[b] =
                strongest[b] > PeakOverFloor * least && MedianMayLieUnder(b, strongest[b] / PeakOverFloor);
    }
    // Whether a peak at bin k may stand PeakOverFloor over the floor.
    bool MayHoldLine(int32_t k) const { return mayHoldLine_[BlockOf(k)]; }
    double At(int32_t k) {
        double& floor = floor_[BlockOf(k)];
        if (floor < 0.0) {
            const auto [from, to] = Around(BlockOf(k));
            around_.assign(power_.begin() + from, power_.begin() + to + 1);
            std::nth_element(around_.begin(), around_.begin() + static_cast<long>(around_.size() / 2), around_.end());
            floor = around_[around_.size() / 2] / std::numbers::ln2;
        }
        return std::max(floor, least_);
    }

private:
    int32_t BlockOf(int32_t k) const { return (k - kLo_) / FloorBlockBins; }
    std::pair<int32_t, int32_t> Around(int32_t b) const {
        return {kLo_ + std::max(0, b - 4) * FloorBlockBins, std::min(kHi_, kLo_ + (b + 5) * FloorBlockBins - 1)};
    }
    // Whether block b's floor may lie under `level`: fewer than half and
    // one of its bins below `level` ln 2 (with a margin for rounding) put
    // the median above it.
    bool MedianMayLieUnder(int32_t b, double level) const {
        const auto [from, to] = Around(b);
        const double below = level * std::numbers::ln2 * (1.0 + 1e-9);
        int32_t under = 0;
        for (int32_t k = from; k <= to; ++k) under += power_[k] < below ? 1 : 0;
        return under >= (to - from + 1) / 2 + 1;
    }

    const std::vector<double>& power_;
    int32_t kLo_, kHi_;
    double least_;
    std::vector<double> floor_, around_;
    std::vector<bool> mayHoldLine_;
};

}  // namespace

std::vector<TPolyLine> FindLines(const float* samples, int32_t count, double sampleRateHz, bool partPairs,
                                 int32_t maxLines, double bandHz) {
    std::vector<TPolyLine> result;
    if (samples == nullptr || count < 64 || count > MaxSpan || (count & (count - 1)) != 0 || !(sampleRateHz > 0.0))
        return result;
    const int32_t n = count;
    TNvector2 re(static_cast<size_t>(n));
    TNvector2 im(static_cast<size_t>(n));
    double mean = 0.0;
    for (int32_t t = 0; t < n; ++t) mean += std::isfinite(samples[t]) ? samples[t] : 0.0;
    mean /= n;
    for (int32_t t = 0; t < n; ++t) re.data()[t] = (std::isfinite(samples[t]) ? samples[t] : 0.0) - mean;
    uint8_t error = 0;
    TransformRealKeepingTables(n, re, im, error);
    if (error != 0) return result;
    const TSpectrumView spectrum{re.data(), im.data(), n};
    const int32_t bins = spectrum.Bins();
    std::vector<double> power(static_cast<size_t>(bins));
    HannPower(spectrum, power.data());

    // The band the lines are looked for in, and its local floor.
    const int32_t kLo = 3;
    const double band = bandHz > 0.0 ? std::min(bandHz, LineBandShare * sampleRateHz) : LineBandShare * sampleRateHz;
    const int32_t kHi = std::min(bins - 4, static_cast<int32_t>(band / sampleRateHz * n));
    if (kHi <= kLo + 8) return result;
    // Below any sample's resolution: a float's own rounding at full scale.
    const double leastPower = 1e-14;
    TLocalFloor localFloor(power, kLo, kHi, leastPower);

    struct TCandidate {
        int32_t bin;
        double power;
    };
    std::vector<TCandidate> candidates;
    for (int32_t k = kLo + 1; k < kHi; ++k) {
        const double p = power[k];
        if (p <= power[k - 1] || p < power[k + 1]) continue;
        if (localFloor.MayHoldLine(k) && p > PeakOverFloor * localFloor.At(k)) candidates.push_back({k, p});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const TCandidate& a, const TCandidate& b) { return a.power > b.power; });
    std::vector<TCandidate> accepted;
    for (const TCandidate& c : candidates) {
        if (static_cast<int32_t>(accepted.size()) >= maxLines) break;
        double leak = 0.0;
        bool tooClose = false;
        for (const TCandidate& a : accepted) {
            const double d = std::fabs(static_cast<double>(c.bin - a.bin));
            if (d < MinPeakGapBins) tooClose = true;
            leak += a.power * HannLeakage(d);
        }
        if (!tooClose && c.power > PeakOverLeakage * leak) accepted.push_back(c);
    }

    // The fits, strongest first, each with its neighbours taken off, in turns.
    TFitOptions options;
    options.fitHalfWidth = FitHalfWidth;
    options.noiseHalfWidth = NoiseHalfWidth;
    std::vector<TFitted> lines;
    for (const TCandidate& c : accepted) {
        const std::vector<TSineFit> others = NeighboursOf(lines, SIZE_MAX, c.bin);
        const TSineFit fit =
            FitSineAtPeak(spectrum, c.bin, options, others.data(), static_cast<int32_t>(others.size()));
        if (fit.ok) lines.push_back({fit, false});
    }
    for (int32_t pass = 1; pass < FitPasses; ++pass) {
        for (size_t i = 0; i < std::min(lines.size(), RefittedLines); ++i) {
            const std::vector<TSineFit> others = NeighboursOf(lines, i, lines[i].fit.bins);
            const TSineFit fit =
                FitSine(spectrum, lines[i].fit.bins, options, others.data(), static_cast<int32_t>(others.size()));
            if (fit.ok && std::fabs(fit.bins - lines[i].fit.bins) < 0.5) lines[i].fit = fit;
        }
    }
    if (partPairs) DropSameLines(lines);
    const size_t single = std::min(lines.size(), partPairs ? SplitLinesTones : SplitLinesStrings);
    // The noise per sample at a line: the local floor of the Hann power,
    // which a line's own misfit does not raise as it does the fit's.
    for (size_t i = 0; i < single; ++i) {
        const int32_t k = std::clamp(static_cast<int32_t>(std::lround(lines[i].fit.bins)), kLo, kHi);
        const double floor = localFloor.At(k);
        TrySplit(spectrum, options, lines, i, floor / HannNoiseGain);
    }

    const double binHz = sampleRateHz / n;
    for (const TFitted& line : lines) {
        if (!line.fit.ok || !(line.fit.bins > 0.0)) continue;
        result.push_back({line.fit.bins * binHz, std::sqrt(std::max(0.0, line.fit.varBins)) * binHz,
                          line.fit.Amplitude(), line.split});
    }
    std::sort(result.begin(), result.end(),
              [](const TPolyLine& a, const TPolyLine& b) { return a.amplitude > b.amplitude; });
    return result;
}

namespace {

// Whether `line` may be partial `h` of a series on `f0` (with their
// uncertainties), its stretch up to `stretchCents` times h^2.
bool OnPartial(const TPolyLine& line, const TPolyLine& f0, int32_t h, double stretchCents = PartialStretchCents) {
    const double cents = Cents(line.hz / (h * f0.hz));
    const double sigmaCents =
        1200.0 / std::numbers::ln2 * std::hypot(line.uncertaintyHz / line.hz, f0.uncertaintyHz / f0.hz);
    const double below = PartialBelowCents + PartialSigmas * sigmaCents;
    const double above =
        std::min(PartialMaxCents, PartialAboveCents + stretchCents * h * h) + PartialSigmas * sigmaCents;
    return cents >= -below && cents <= above;
}

// The strongest free line that may be partial `h` of a series on `f0`
// (with its uncertainty), or -1.
int32_t StrongestPartial(const std::vector<TPolyLine>& lines, const std::vector<bool>& taken, const TPolyLine& f0,
                         int32_t h) {
    int32_t best = -1;
    for (size_t j = 0; j < lines.size(); ++j) {
        if (taken[j] || lines[j].amplitude * MinClaimerShare > f0.amplitude || !OnPartial(lines[j], f0, h)) continue;
        if (best < 0 || lines[j].amplitude > lines[static_cast<size_t>(best)].amplitude) {
            best = static_cast<int32_t>(j);
        }
    }
    return best;
}

// Takes the partials of the series on lines[first] from the free lines;
// returns the series' power (amplitude^2 / 2, summed). With `expected`:
// for each line taken as partial h, the larger amplitude of the series'
// partials h - 1 and h + 1 where they were found (else the first's), which
// a line that also holds another string's tone stands above (infinite for
// a line on the partial's very multiple).
double TakeSeries(const std::vector<TPolyLine>& lines, std::vector<bool>& taken, size_t first,
                  std::vector<double>* expected = nullptr, std::vector<size_t>* members = nullptr) {
    taken[first] = true;
    double power = lines[first].amplitude * lines[first].amplitude / 2.0;
    double highest = 0.0;
    for (const TPolyLine& line : lines) highest = std::max(highest, line.hz);
    std::vector<int32_t> partial(MaxSeriesPartial + 2, -1);
    partial[1] = static_cast<int32_t>(first);
    for (int32_t h = 2; h <= MaxSeriesPartial && h * lines[first].hz < highest * 1.05; ++h) {
        const int32_t j = StrongestPartial(lines, taken, lines[first], h);
        if (j < 0) continue;
        taken[static_cast<size_t>(j)] = true;
        partial[static_cast<size_t>(h)] = j;
        power += lines[j].amplitude * lines[j].amplitude / 2.0;
        if (members != nullptr) members->push_back(static_cast<size_t>(j));
    }
    if (expected != nullptr) {
        for (int32_t h = 2; h <= MaxSeriesPartial; ++h) {
            const int32_t j = partial[static_cast<size_t>(h)];
            if (j < 0) continue;
            double most = 0.0;
            for (const int32_t m : {h - 1, h + 1})
                if (partial[static_cast<size_t>(m)] >= 0)
                    most = std::max(most, lines[static_cast<size_t>(partial[static_cast<size_t>(m)])].amplitude);
            // A partial on its very multiple is that partial alone: a second
            // string's line merged with it would have drawn it aside.
            const TPolyLine& line = lines[static_cast<size_t>(j)];
            const double sigmaCents =
                1200.0 / std::numbers::ln2 *
                std::hypot(line.uncertaintyHz / line.hz, lines[first].uncertaintyHz / lines[first].hz);
            const bool onMultiple =
                std::fabs(Cents(line.hz / (h * lines[first].hz))) < SharedLineAsideCents + PartialSigmas * sigmaCents;
            (*expected)[static_cast<size_t>(j)] = onMultiple   ? std::numeric_limits<double>::infinity()
                                                  : most > 0.0 ? most
                                                               : lines[first].amplitude;
        }
    }
    return power;
}

}  // namespace

std::vector<TPolyLine> StrongLines(const std::vector<TPolyLine>& lines, double rangeDb) {
    double strongest = 0.0;
    for (const TPolyLine& line : lines) strongest = std::max(strongest, line.amplitude);
    std::vector<TPolyLine> kept;
    for (const TPolyLine& line : lines)
        if (line.amplitude >= strongest * std::pow(10.0, -rangeDb / 20.0)) kept.push_back(line);
    return kept;
}

namespace {

struct TSeries {
    TPolyTone tone;
    bool split = false;           // its first line is one of two parted from one peak
    size_t first = 0;             // its first partial's line
    std::vector<size_t> members;  // the lines taken as its partials, the first not among them
};

// A vibrato's carrier: lines[c] between two weaker lines as far from it in
// hertz on either side (its first sidebands), closer than ClosePairCents;
// the sidebands' distance, or 0.
// Calls pair(l, r) for every two free lines either side of lines[c],
// weaker than it, as far from it in hertz and closer than ClosePairCents
// (a vibrato's sidebands), l below; pair returns false to go on to the
// next l.
template <typename F>
void ForSidebandPairs(const std::vector<TPolyLine>& lines, const std::vector<bool>& taken, size_t c, F pair) {
    const double reach = lines[c].hz * (std::exp2(ClosePairCents / 1200.0) - 1.0);
    const double weaker = lines[c].amplitude / std::numbers::sqrt2;
    for (size_t l = 0; l < lines.size(); ++l) {
        const double d = lines[c].hz - lines[l].hz;
        if (taken[l] || l == c || d <= 0.0 || d > reach || lines[l].amplitude > weaker) continue;
        for (size_t r = 0; r < lines.size(); ++r) {
            const double e = lines[r].hz - lines[c].hz;
            const double sigma = std::hypot(lines[l].uncertaintyHz, lines[r].uncertaintyHz);
            if (taken[l] || taken[r] || r == c || e <= 0.0 || lines[r].amplitude > weaker ||
                std::fabs(e - d) > VibratoSymmetryShare * d + PartialSigmas * sigma)
                continue;
            if (!pair(l, r)) break;
        }
    }
}

double VibratoRateHz(const std::vector<TPolyLine>& lines, const std::vector<bool>& taken, size_t c) {
    double best = 0.0;
    // A carrier is no partial of a lower line that could take it.
    for (const TPolyLine& lower : lines) {
        const auto h = static_cast<int32_t>(std::lround(lines[c].hz / lower.hz));
        if (h < 2 || lines[c].amplitude * MinClaimerShare > lower.amplitude) continue;
        if (std::fabs(Cents(lines[c].hz / (h * lower.hz))) <
            std::min(PartialMaxCents, PartialAboveCents + PartialStretchCents * h * h))
            return 0.0;
    }
    ForSidebandPairs(lines, taken, c, [&](size_t l, size_t r) {
        const double rate = (lines[r].hz - lines[l].hz) / 2.0;
        if (best == 0.0 || rate < best) best = rate;
        return true;
    });
    return best;
}

// The vibrato's series on lines[c]: every free line within
// VibratoSidebands of its rate about each multiple of the carrier.
TSeries TakeVibrato(const std::vector<TPolyLine>& lines, std::vector<bool>& taken, size_t c, double rateHz) {
    TSeries series;
    taken[c] = true;
    series.first = c;
    double power = lines[c].amplitude * lines[c].amplitude / 2.0;
    double highest = 0.0;
    for (const TPolyLine& line : lines) highest = std::max(highest, line.hz);
    for (int32_t h = 1; h <= MaxSeriesPartial && h * lines[c].hz < highest * 1.05; ++h) {
        // Partial h swings h times as far: its sidebands spread with it.
        const double width =
            std::min((VibratoSidebands + h) * rateHz, h * lines[c].hz * (std::exp2(ClosePairCents / 1200.0) - 1.0));
        for (size_t j = 0; j < lines.size(); ++j) {
            if (taken[j] || std::fabs(lines[j].hz - h * lines[c].hz) > width) continue;
            taken[j] = true;
            power += lines[j].amplitude * lines[j].amplitude / 2.0;
            series.members.push_back(j);
        }
    }
    series.tone.hz = lines[c].hz;
    series.tone.uncertaintyHz = lines[c].uncertaintyHz;
    series.tone.levelDbfs = std::max(FloorDbfs, 10.0 * std::log10(power));
    return series;
}

// A series in the shadow of a stronger one of `series` (strongest first):
// its first line beside one of the stronger one's partials and well below
// it (or either parted from one peak: a partial's pair beside a series'
// partial is that partial's spread), its own partials each beside one of that series' lines (a sideband,
// a sampled sound's spurs, a second rank of an organ stop).
bool InShadow(const std::vector<TPolyLine>& lines, const std::vector<TSeries>& series, const TSeries& candidate) {
    const auto near = [&](double hz, const TSeries& other) {
        if (std::fabs(Cents(hz / other.tone.hz)) < ClosePairCents) return true;
        return std::any_of(other.members.begin(), other.members.end(),
                           [&](size_t m) { return std::fabs(Cents(hz / lines[m].hz)) < ClosePairCents; });
    };
    for (const TSeries& stronger : series) {
        if (&stronger == &candidate) break;
        bool first = std::fabs(Cents(candidate.tone.hz / stronger.tone.hz)) < ClosePairCents &&
                     candidate.tone.levelDbfs < stronger.tone.levelDbfs - BesideFirstBelowDb;
        for (const size_t m : stronger.members)
            first = first || (std::fabs(Cents(candidate.tone.hz / lines[m].hz)) < ClosePairCents &&
                              (candidate.split || lines[m].split ||
                               candidate.tone.levelDbfs < AmplitudeDbfs(lines[m].amplitude) - SidebandBelowDb));
        bool all = first;
        for (const size_t k : candidate.members) all = all && near(lines[k].hz, stronger);
        if (all) return true;
    }
    return false;
}

// The power of the lines of `candidate` that no multiple of a stronger
// tone of `stronger` holds (of its first line or of its strongest, with
// OwnStretchCents: a note's upper partials stretch further than a series
// follows): a weak low line that took a note's stretched upper partials,
// or a partial's second line, holds little of its own. A stronger tone
// within ClosePairCents (a unison's, a reed pair's other voice) takes none
// of its partner's lines.
double OwnPowerDbfs(const std::vector<TPolyLine>& lines, const std::vector<const TSeries*>& stronger,
                    const TSeries& candidate) {
    const auto onMultiple = [&](size_t k, const TPolyLine& f0) {
        const auto h = static_cast<int32_t>(std::lround(lines[k].hz / f0.hz));
        return h >= 1 && h <= MaxSeriesPartial && OnPartial(lines[k], f0, h, OwnStretchCents);
    };
    const auto own = [&](size_t k) {
        for (const TSeries* s : stronger) {
            if (s->members.empty() || std::fabs(Cents(candidate.tone.hz / lines[s->first].hz)) < ClosePairCents)
                continue;
            size_t strongest = s->first;
            for (const size_t m : s->members)
                if (lines[m].amplitude > lines[strongest].amplitude) strongest = m;
            if (onMultiple(k, lines[s->first]) || onMultiple(k, lines[strongest])) return false;
        }
        return true;
    };
    double power = 0.0;
    if (own(candidate.first)) power += lines[candidate.first].amplitude * lines[candidate.first].amplitude / 2.0;
    for (const size_t k : candidate.members)
        if (own(k)) power += lines[k].amplitude * lines[k].amplitude / 2.0;
    return power > 0.0 ? 10.0 * std::log10(power) : FloorDbfs;
}

// Folds every tone that lies near a low multiple of a lower one into it,
// its power added to the lower one's; strongest first again.
void MergeHarmonics(std::vector<TPolyTone>& tones) {
    std::sort(tones.begin(), tones.end(), [](const TPolyTone& a, const TPolyTone& b) { return a.hz < b.hz; });
    std::vector<TPolyTone> kept;
    for (const TPolyTone& tone : tones) {
        const auto lower = std::find_if(kept.begin(), kept.end(), [&](const TPolyTone& low) {
            const auto h = static_cast<int32_t>(std::lround(tone.hz / low.hz));
            return h >= 2 && h <= HarmonicMaxPartial && std::fabs(Cents(tone.hz / (h * low.hz))) < HarmonicOfLowerCents;
        });
        if (lower == kept.end()) {
            kept.push_back(tone);
            continue;
        }
        lower->levelDbfs = std::max(FloorDbfs, 10.0 * std::log10(std::pow(10.0, lower->levelDbfs / 10.0) +
                                                                 std::pow(10.0, tone.levelDbfs / 10.0)));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TPolyTone& a, const TPolyTone& b) { return a.levelDbfs > b.levelDbfs; });
    tones = std::move(kept);
}

}  // namespace

std::vector<TPolyTone> GroupTones(const std::vector<TPolyLine>& allLines, const TMeterSettings& settings,
                                  int32_t maxTones) {
    const std::vector<TPolyLine> lines = StrongLines(allLines, LinesRangeDb);
    std::vector<bool> taken(lines.size(), false);
    std::vector<TSeries> series;
    // Vibratos first, strongest first: their sidebands are no tones.
    std::vector<size_t> order(lines.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lines[a].amplitude > lines[b].amplitude; });
    for (const size_t c : order) {
        if (taken[c]) continue;
        const double rate = VibratoRateHz(lines, taken, c);
        if (rate > 0.0) series.push_back(TakeVibrato(lines, taken, c, rate));
    }
    // Then every series, lowest first.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lines[a].hz < lines[b].hz; });
    for (const size_t lowest : order) {
        while (!taken[lowest]) {
            // Of the free lines within ClosePairCents of it, the strongest
            // takes its partials first: a weaker line beside a note takes
            // none of the note's own.
            size_t i = lowest;
            for (size_t j = 0; j < lines.size(); ++j)
                if (!taken[j] && lines[j].amplitude > lines[i].amplitude &&
                    std::fabs(Cents(lines[j].hz / lines[lowest].hz)) < ClosePairCents)
                    i = j;
            TSeries one;
            const double power = TakeSeries(lines, taken, i, nullptr, &one.members);
            one.tone.hz = lines[i].hz;
            one.split = lines[i].split;
            one.first = i;
            one.tone.uncertaintyHz = lines[i].uncertaintyHz;
            one.tone.levelDbfs = power > 0.0 ? std::max(FloorDbfs, 10.0 * std::log10(power)) : FloorDbfs;
            series.push_back(one);
        }
    }
    std::stable_sort(series.begin(), series.end(),
                     [](const TSeries& a, const TSeries& b) { return a.tone.levelDbfs > b.tone.levelDbfs; });
    std::vector<TPolyTone> tones;
    std::vector<const TSeries*> kept;
    for (const TSeries& candidate : series)
        if (!InShadow(lines, series, candidate) &&
            candidate.tone.levelDbfs >= series.front().tone.levelDbfs - TonesRangeDb &&
            OwnPowerDbfs(lines, kept, candidate) >= series.front().tone.levelDbfs - TonesRangeDb) {
            tones.push_back(candidate.tone);
            kept.push_back(&candidate);
        }
    MergeHarmonics(tones);
    if (static_cast<int32_t>(tones.size()) > maxTones) tones.resize(static_cast<size_t>(std::max(0, maxTones)));
    for (TPolyTone& tone : tones) {
        tone.note = NearestNote(tone.hz, settings.a4Hz, settings.tuning);
        const TPolyTone* nearest = nullptr;
        for (const TPolyTone& other : tones)
            if (&other != &tone &&
                (nearest == nullptr || std::fabs(Cents(other.hz / tone.hz)) < std::fabs(Cents(nearest->hz / tone.hz))))
                nearest = &other;
        if (nearest != nullptr && std::fabs(Cents(nearest->hz / tone.hz)) < ClosePairCents) {
            tone.beatHz = std::fabs(nearest->hz - tone.hz);
            tone.beatCents = Cents(nearest->hz / tone.hz);
        }
    }
    return tones;
}

std::vector<double> StringTargetsHz(const TMeterSettings& settings) {
    std::vector<double> targets;
    for (const std::string& string : settings.strings.strings) {
        const std::optional<int> semitones = ParseNoteName(string);
        targets.push_back(semitones ? settings.a4Hz * std::exp2(NoteCentsFromA4(*semitones, settings.tuning) / 1200.0)
                                    : 0.0);
    }
    return targets;
}

namespace {

// How far about its target a string looks: StringReachCents, never past
// half way to another string's target.
double StringReach(const std::vector<double>& targets, size_t s) {
    double reach = StringReachCents;
    for (size_t o = 0; o < targets.size(); ++o)
        if (o != s && targets[o] > 0.0 && std::fabs(targets[o] - targets[s]) > 0.0)
            reach = std::min(reach, std::fabs(Cents(targets[o] / targets[s])) / 2.0);
    return reach;
}

// What the strings read so far have made of the lines.
struct TStringClaims {
    const std::vector<bool>& taken;        // a partial of a string read
    const std::vector<bool>& fundamental;  // a string's own line
    const std::vector<double>& expected;   // for a partial: what its neighbours suggest (TakeSeries)
    const std::vector<double>& sounding;   // the fundamentals of the strings read
};

// The strongest free line within `reach` of `target` that no lower
// string's partial could be; else the strongest free one; else the
// strongest line taken as a lower string's partial that stands well above
// what that partial's neighbours suggest (both strings on one line); -1.
int32_t ChooseStringLine(const std::vector<TPolyLine>& lines, const TStringClaims& claims, double target,
                         double reach) {
    const auto partialOfLower = [&](double hz) {
        for (const double f : claims.sounding) {
            const auto h = static_cast<int32_t>(std::lround(hz / f));
            if (h >= 2 && std::fabs(Cents(hz / (h * f))) <
                              std::min(PartialMaxCents, LooseStringPartialCents + PartialStretchCents * h * h))
                return true;
        }
        return false;
    };
    // A line beside a lower string's partial and well below it, with no
    // second partial of its own, is that partial's spread (a sideband, a
    // second sample's line), no string; the weaker of a pair parted from
    // one peak beside its partner that a lower string took, at any level.
    const auto besidePartial = [&](size_t j) {
        if (StrongestPartial(lines, claims.taken, lines[j], 2) >= 0) return false;
        for (size_t m = 0; m < lines.size(); ++m)
            if (m != j && claims.taken[m] && !claims.fundamental[m] &&
                lines[j].amplitude <
                    (lines[j].split && lines[m].split ? 1.0 : BesidePartialShare) * lines[m].amplitude &&
                std::fabs(Cents(lines[j].hz / lines[m].hz)) < ClosePairCents)
                return true;
        return false;
    };
    int32_t best = -1;
    for (const int tier : {0, 1, 2}) {
        if (best >= 0) break;
        for (size_t j = 0; j < lines.size(); ++j) {
            if (claims.fundamental[j] || std::fabs(Cents(lines[j].hz / target)) > reach) continue;
            if (tier < 2 && !claims.taken[j] && besidePartial(j)) continue;
            const bool free = !claims.taken[j];
            const bool fits = tier == 0   ? free && !partialOfLower(lines[j].hz)
                              : tier == 1 ? free
                                          : !free && lines[j].amplitude > SharedLineRatio * claims.expected[j];
            if (fits && (best < 0 || lines[j].amplitude > lines[static_cast<size_t>(best)].amplitude))
                best = static_cast<int32_t>(j);
        }
    }
    return best;
}

// Strings below StringFloorDbfs or StringRangeDb under the strongest
// string or the strongest line (a note that no string reaches) are not
// sounding.
void DropFaintStrings(std::vector<TStringReading>& strings, double strongestLineDbfs) {
    double strongest = strongestLineDbfs;
    for (const TStringReading& string : strings)
        if (string.sounding) strongest = std::max(strongest, string.levelDbfs);
    for (TStringReading& string : strings)
        if (string.sounding && (string.levelDbfs < StringFloorDbfs || string.levelDbfs < strongest - StringRangeDb)) {
            const std::string name = string.string;
            const double target = string.targetHz;
            string = {};
            string.string = name;
            string.targetHz = target;
        }
}

// A vibrato's sidebands about the lines that a string has just taken (in
// `taken`, not in `before`): two free weaker lines either side of one, as
// far from it in hertz, closer than ClosePairCents. They are taken too and
// hold no string (an empty `expected`: they are shared by none).
void TakeSidebands(const std::vector<TPolyLine>& lines, const std::vector<bool>& before, std::vector<bool>& taken,
                   std::vector<double>& expected) {
    for (size_t c = 0; c < lines.size(); ++c) {
        if (before[c] || !taken[c]) continue;
        double rate = 0.0;
        ForSidebandPairs(lines, taken, c, [&](size_t l, size_t r) {
            taken[l] = taken[r] = true;
            expected[l] = expected[r] = std::numeric_limits<double>::infinity();
            const double pairRate = (lines[r].hz - lines[l].hz) / 2.0;
            if (rate == 0.0 || pairRate < rate) rate = pairRate;
            return false;
        });
        // The further sidebands, at whole multiples of the rate.
        for (int32_t k = 2; rate > 0.0 && k <= FurtherSidebands; ++k)
            for (size_t j = 0; j < lines.size(); ++j)
                if (!taken[j] && lines[j].amplitude < lines[c].amplitude &&
                    std::fabs(std::fabs(lines[j].hz - lines[c].hz) - k * rate) <
                        VibratoSymmetryShare * k * rate + PartialSigmas * lines[j].uncertaintyHz) {
                    taken[j] = true;
                    expected[j] = std::numeric_limits<double>::infinity();
                }
    }
}

}  // namespace

std::vector<TStringReading> AssignStrings(const std::vector<TPolyLine>& allLines, const TMeterSettings& settings) {
    const std::vector<TPolyLine> lines = StrongLines(allLines, StringLinesRangeDb);
    const std::vector<double> targets = StringTargetsHz(settings);
    std::vector<double> sounding;  // the fundamentals of the strings read so far
    std::vector<TStringReading> strings(targets.size());
    std::vector<size_t> order(targets.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return targets[a] < targets[b]; });
    std::vector<bool> taken(lines.size(), false);
    std::vector<bool> fundamental(lines.size(), false);
    std::vector<double> expected(lines.size(), 0.0);
    for (const size_t s : order) {
        TStringReading& reading = strings[s];
        reading.string = settings.strings.strings[s];
        reading.targetHz = targets[s];
        if (!(targets[s] > 0.0)) continue;
        const int32_t best =
            ChooseStringLine(lines, {taken, fundamental, expected, sounding}, targets[s], StringReach(targets, s));
        if (best < 0) continue;
        const TPolyLine& line = lines[static_cast<size_t>(best)];
        taken[static_cast<size_t>(best)] = false;
        const std::vector<bool> before = taken;
        TakeSeries(lines, taken, static_cast<size_t>(best), &expected);
        TakeSidebands(lines, before, taken, expected);
        fundamental[static_cast<size_t>(best)] = true;
        sounding.push_back(line.hz);
        reading.sounding = true;
        reading.hz = line.hz;
        reading.uncertaintyHz = line.uncertaintyHz;
        reading.levelDbfs = AmplitudeDbfs(line.amplitude);
        reading.note = NearestNote(line.hz, settings.a4Hz, settings.tuning);
        reading.cents = Cents(line.hz / targets[s]);
    }
    double strongestLine = 0.0;
    for (const TPolyLine& line : lines) strongestLine = std::max(strongestLine, line.amplitude);
    DropFaintStrings(strings, AmplitudeDbfs(strongestLine));
    return strings;
}

struct TPolyphony::TState {
    double inputRateHz = 0.0;
    int32_t factor = 1;
    double rateHz = 0.0;
    TPolyphonySettings mode;
    TMeterSettings settings;
    std::vector<double> taps;
    std::vector<float> input;  // ring of the last inputs, a power of two, held twice over
    int64_t inputCount = 0;
    std::vector<float> ring;  // the decimated stream, a power of two
    int64_t count = 0;        // decimated samples so far
    // The onset watch.
    double blockPower = 0.0;
    int32_t blockFill = 0;
    std::vector<double> previousBlocks;
    int64_t onsetSample = 0;
    int64_t lastOnsetSample = -1000000000;
    int64_t onsets = 0;
    std::vector<TStringReading> held;  // per string, the last read since the onset
    int64_t heldOnsets = -1;
    TPolyReading reading;
    std::vector<float> span;
    std::vector<double> kernel;  // the interpolation's sinc, InterpolationSteps a sample

    void DesignKernel() {
        const double cutoff = (LineBandShare + 0.5) / 2.0;  // cycles per decimated sample
        const int32_t size = 2 * InterpolationHalfTaps * InterpolationSteps + 1;
        kernel.resize(static_cast<size_t>(size) + 1, 0.0);
        const double i0Beta = std::cyl_bessel_i(0.0, InterpolationKaiserBeta);
        for (int32_t i = 0; i < size; ++i) {
            const double u = static_cast<double>(i - InterpolationHalfTaps * InterpolationSteps) / InterpolationSteps;
            const double r = u / InterpolationHalfTaps;
            const double sinc =
                u == 0.0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * u) / (std::numbers::pi * u);
            const double window =
                std::cyl_bessel_i(0.0, InterpolationKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
            kernel[static_cast<size_t>(i)] = sinc * window;
        }
    }

    // The `length` newest decimated samples as `points` samples (points >= length).
    void Interpolate(int64_t length, int32_t points) {
        span.resize(static_cast<size_t>(points));
        const size_t mask = ring.size() - 1;
        const int64_t start = count - length;
        if (length == points) {
            for (int32_t t = 0; t < points; ++t)
                span[static_cast<size_t>(t)] = ring[static_cast<size_t>(start + t) & mask];
            return;
        }
        const double step = static_cast<double>(length) / points;
        const int64_t oldest = std::max<int64_t>(0, count - static_cast<int64_t>(ring.size()));
        for (int32_t t = 0; t < points; ++t) {
            const double at = static_cast<double>(start) + t * step;
            const auto base = static_cast<int64_t>(std::floor(at));
            const double frac = at - static_cast<double>(base);
            double sum = 0.0;
            for (int32_t j = -InterpolationHalfTaps + 1; j <= InterpolationHalfTaps; ++j) {
                const int64_t n = base + j;
                if (n < oldest || n >= count) continue;
                const double pos = (static_cast<double>(j) - frac + InterpolationHalfTaps) * InterpolationSteps;
                const auto k = static_cast<size_t>(pos);
                const double w = pos - static_cast<double>(k);
                sum += ring[static_cast<size_t>(n) & mask] * (kernel[k] + w * (kernel[k + 1] - kernel[k]));
            }
            span[static_cast<size_t>(t)] = static_cast<float>(sum);
        }
    }

    void Design() {
        factor = std::max(1, static_cast<int32_t>(std::lround(inputRateHz / DecimatedRateHz)));
        rateHz = inputRateHz / factor;
        taps.assign(1, 1.0);
        if (factor > 1) {
            // A Blackman-windowed sinc: passes 0.4 of the decimated rate,
            // stops from 0.6 of it (which folds back above 0.4).
            const int32_t length = 28 * factor + 1;
            const double cutoff = 0.5 / factor;  // cycles per input sample
            taps.resize(static_cast<size_t>(length));
            const double mid = (length - 1) / 2.0;
            double sum = 0.0;
            for (int32_t i = 0; i < length; ++i) {
                const double x = i - mid;
                const double sinc =
                    x == 0.0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
                const double w = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (length - 1)) +
                                 0.08 * std::cos(4.0 * std::numbers::pi * i / (length - 1));
                taps[static_cast<size_t>(i)] = sinc * w;
                sum += sinc * w;
            }
            for (double& tap : taps) tap /= sum;
        }
        size_t inputSize = 1;
        while (inputSize < taps.size()) inputSize *= 2;
        input.assign(2 * inputSize, 0.0F);
        ring.assign(2 * static_cast<size_t>(MaxSpan), 0.0F);
        DesignKernel();
    }

    void Watch(float y) {
        blockPower += static_cast<double>(y) * y;
        if (++blockFill < OnsetBlock) return;
        const double p = blockPower / OnsetBlock;
        const double before =
            previousBlocks.empty() ? 0.0 : *std::max_element(previousBlocks.begin(), previousBlocks.end());
        const int64_t start = count - OnsetBlock;
        if (p > OnsetFloorPower && p > OnsetRatio * before &&
            static_cast<double>(start - lastOnsetSample) > OnsetRefractorySeconds * rateHz) {
            onsetSample = start;
            lastOnsetSample = start;
            ++onsets;
        }
        previousBlocks.push_back(p);
        if (static_cast<int32_t>(previousBlocks.size()) > OnsetLookBack) previousBlocks.erase(previousBlocks.begin());
        blockPower = 0.0;
        blockFill = 0;
    }

    void Push(float x) {
        // Each input stands at its place in the ring and one ring further,
        // so that the newest taps.size() inputs lie side by side before the
        // second copy of the newest.
        const size_t size = input.size() / 2;
        const size_t at = static_cast<size_t>(inputCount) & (size - 1);
        input[at] = input[at + size] = std::isfinite(x) ? x : 0.0F;
        ++inputCount;
        if (inputCount % factor != 0) return;
        const float* newest = input.data() + at + size;
        double y = 0.0;
        for (size_t j = 0; j < taps.size(); ++j) y += taps[j] * newest[-static_cast<std::ptrdiff_t>(j)];
        ring[static_cast<size_t>(count) & (ring.size() - 1)] = static_cast<float>(y);
        ++count;
        Watch(static_cast<float>(y));
    }
};

TPolyphony::TPolyphony(double sampleRateHz, const TPolyphonySettings& mode, const TMeterSettings& settings)
    : state_(std::make_unique<TState>()) {
    state_->inputRateHz = sampleRateHz > 0.0 ? sampleRateHz : 48000.0;
    state_->mode = mode;
    state_->mode.maxTones = std::clamp(mode.maxTones, 1, MaxTones);
    state_->settings = settings;
    state_->Design();
}

TPolyphony::~TPolyphony() = default;

void TPolyphony::SetSettings(const TMeterSettings& settings) { state_->settings = settings; }
const TPolyphonySettings& TPolyphony::Mode() const { return state_->mode; }
int64_t TPolyphony::SamplesAppended() const { return state_->inputCount; }

void TPolyphony::Append(const float* samples, int64_t count) {
    if (samples == nullptr) return;
    for (int64_t i = 0; i < count; ++i) state_->Push(samples[i]);
}

void TPolyphony::Reset() {
    const double rate = state_->inputRateHz;
    const TPolyphonySettings mode = state_->mode;
    const TMeterSettings settings = state_->settings;
    state_ = std::make_unique<TState>();
    state_->inputRateHz = rate;
    state_->mode = mode;
    state_->settings = settings;
    state_->Design();
}

const TPolyReading& TPolyphony::Read() {
    TState& s = *state_;
    TPolyReading& reading = s.reading;
    reading = {};
    reading.mode = s.mode.mode;
    const auto spread = static_cast<int64_t>(StrumSpreadSeconds * s.rateHz);
    const int64_t since = s.count - std::min(s.count, s.onsetSample + (s.onsets > 0 ? spread : 0));
    // Tones mode reads the largest power of two of samples in the span.
    int64_t length = std::min<int64_t>(since, MaxSpan);
    if (s.mode.mode == TPolyphonyMode::Tones)
        while (length > MinSpan && (length & (length - 1)) != 0) length &= length - 1;
    int32_t span = MinSpan;
    while (span < length) span *= 2;
    std::vector<TPolyLine> lines;
    if (length >= MinSpan) {
        s.Interpolate(length, span);
        const double rate = s.rateHz * span / static_cast<double>(length);
        const bool tones = s.mode.mode == TPolyphonyMode::Tones;
        lines = FindLines(s.span.data(), span, rate, tones, tones ? MaxLinesTones : MaxLinesStrings,
                          LineBandShare * s.rateHz);
        for (TPolyLine& line : lines) {
            line.hz = CorrectClockHz(line.hz, s.settings.clockPpm);
            line.uncertaintyHz = CorrectClockHz(line.uncertaintyHz, s.settings.clockPpm);
        }
        reading.spanSeconds = static_cast<double>(length) / s.rateHz;
    }
    if (s.mode.mode == TPolyphonyMode::Tones) {
        reading.tones = GroupTones(lines, s.settings, s.mode.maxTones);
    } else if (s.mode.mode == TPolyphonyMode::Strings) {
        reading.strings = AssignStrings(lines, s.settings);
        if (s.heldOnsets != s.onsets || s.held.size() != reading.strings.size()) {
            s.held.assign(reading.strings.size(), {});
            s.heldOnsets = s.onsets;
        }
        for (size_t i = 0; i < reading.strings.size(); ++i) {
            TStringReading& string = reading.strings[i];
            if (string.sounding) {
                s.held[i] = string;
            } else if (s.held[i].sounding) {
                const std::string name = string.string;
                const double target = string.targetHz;
                string = s.held[i];
                string.string = name;
                string.targetHz = target;
                string.sounding = false;
                string.held = true;
            }
        }
    }
    return reading;
}

}  // namespace meter
