// Harmonic series and partials' courses. See Harmonics.h.
#include "meter/Harmonics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "meter/Scratch.h"

namespace meter {

namespace {

using TComplex = std::complex<double>;
constexpr double Pi = std::numbers::pi;

// Candidate fundamentals: the strongest peaks divided by 1 .. this.
constexpr int32_t CandidatePeaks = 8;
constexpr int32_t MaxCandidateDivisor = 12;
// A peak weighs the fourth root of its power relative to the strongest
// (the square root of its amplitude): a partial 20 dB down weighs 0.32,
// one 40 dB down 0.1. A peak the candidate leaves unexplained costs this
// share of its weight.
constexpr double UnexplainedWeight = 1.0;
// Every partial up to the highest explained one costs this, and one of
// them without a peak this more: an octave too low must explain a peak of
// its own (a sub-octave stronger than about 20 dB below the partials)
// to win over the octave above it.
constexpr double PartialCost = 0.25;
constexpr double MissingPartialCost = 0.1;
// A candidate within this ratio of the previous buffer's fundamental is
// kept while it scores within this margin of the best: a sustained note
// whose fundamental fades keeps its octave, while a new note an octave
// away (which leaves every other partial of the old one missing: at least
// about PartialCost + MissingPartialCost each) takes over at once.
constexpr double PreviousRatio = 0.03;
constexpr double KeptMargin = 0.8;
// ... and only while it explains at least this many peaks.
constexpr int32_t KeptMinPartials = 2;
// A series without its first partial whose odd partials all lie at least
// this far below their even neighbours is heard at the octave above: its
// odd lines are a voice's period-to-period jitter, not partials of a tone
// an octave lower (a real sub-octave rank sounds its own first partial).
constexpr double WeakOddPartialDb = 10.0;
// A series with at least this many even partials and one odd one at most,
// weaker than the strongest even one, is a tone an octave above with a line
// beside it (OneOddLineBesideTheEven). The score alone does not tell them
// apart where the tone's upper partials lie beyond the band: the octave
// below then has few missing odd partials to pay for.
constexpr int32_t MinEvenPartials = 3;
// Even partials above the highest odd one of OddLinesOnlyBelowTheEven.
constexpr int32_t MinEvenAboveOdd = 5;
// A series whose partials at the multiples of 2 hold all but LoudOctaveDb of
// its power, or at the multiples of 3 all but LoudTwelfthDb, is a louder
// note with a quieter one beside it. A low plucked string's odd partials
// lie up to about 15 dB under its even ones; no real timbre has its
// partials 1, 2, 4, 5 ... that far under 3, 6, 9 ...
constexpr double LoudOctaveDb = 18.0;
constexpr double LoudTwelfthDb = 12.0;
// ... and all but HighWeakFirstDb, one partial at the multiples enough,
// where the fundamental lies at or above ChooseFundamental's highBins and
// at most HighFewMultiples partials lie at the multiples: a first partial
// far under the second is a low register's timbre; up there it is a
// quieter note beside a nearly pure one (an ocarina's, a high flute's or
// violin's). A high organ note whose partials reach far up keeps its
// first partial 9 dB under its second.
constexpr double HighWeakFirstDb = 10.0;
constexpr int32_t HighFewMultiples = 2;
// ... and all but LoudOctaveManyDb where at least this many partials lie at
// the multiples of 2: a low string whose odd partials lie that far under
// shows its second and fourth partials beside a weak first one alone, and
// the real timbres measured with more partials hold their odd ones within
// 12.4 dB of that. (Two partials there beside two others are no such sign:
// a low steel string read over a long span shows its first and third
// partials 15 to 17 dB under its second and fourth.)
constexpr int32_t LoudOctaveManyPartials = 3;
constexpr double LoudOctaveManyDb = 14.0;
// The previous buffer's note is held against a series below it that covers
// it and a quieter note while its own partials carry this much more power.
constexpr double HeldLouderDb = 3.0;
// A held series is read as such a louder note only with this many of its
// partials at the multiples.
constexpr int32_t HeldLoudSeriesPartials = 3;
// Partials of real strings are sharp by about B h^2 / 2 (B of 1e-4 to
// 1e-3): the tolerance grows with h as for B = 1e-4, but stays within a
// fifth of the spacing of the partials, so that a low candidate does not
// take every peak of a dense spectrum for one of its own.
constexpr double ToleranceRatio = 0.012;
constexpr double StretchPerSquare = 0.00005;
constexpr double ToleranceMinBins = 1.5;
constexpr double ToleranceMaxShare = 0.2;
// Folded harmonics of a rounded tone are looked for up to this one, within
// the matching tolerance plus this drift per harmonic (the tone's
// frequency is known to a few hundredths of a bin).
constexpr int32_t MaxFoldedHarmonic = 64;
constexpr double FoldedDriftBins = 0.05;
// Side peaks within this share of the fundamental of a partial, and at
// most this much heavier than it (7 dB in power: a deep vibrato's side
// peaks outweigh its centre; a tone beside a noise peak does not).
constexpr double SatelliteShare = 0.25;
constexpr double SatelliteWeightRatio = 1.5;
// ... and within this share of the partial's own frequency (a vibrato of
// a semitone and more): a cluster of lines around a lone strong one (a
// voice's upper formant) is no split partial of it.
constexpr double SatellitePartialShare = 0.06;
// The course of a partial: vibrato rates looked for, in cycles per
// buffer, and the share of the course's variance a vibrato must explain.
constexpr double MinVibratoCycles = 1.5;
constexpr double MaxVibratoCycles = 10.0;
constexpr double VibratoCyclesStep = 0.5;
constexpr double MinVibratoShare = 0.5;
constexpr int32_t MaxTrackHalfWidth = 48;

TComplex HannBin(const TSpectrumView& s, int32_t k) { return 0.5 * s.Bin(k) - 0.25 * (s.Bin(k - 1) + s.Bin(k + 1)); }

// Weighted least squares of y_i = c0 + a cos(2 pi c x_i) + b sin(2 pi c x_i)
// at x_i = (i + 1/2) / m, i = 0 .. n-1; returns the residual sum of squares
// (weighted), or -1 when singular. The cosine and sine step from point to
// point by a rotation, and the residual comes from the normal equations.
double FitCosine(const double* y, const double* w, int32_t n, int32_t m, double cycles, double out[3]) {
    double h[3][3] = {}, g[3] = {}, yy = 0.0;
    const std::complex<double> start = std::polar(1.0, Pi * cycles / m);
    const std::complex<double> step = std::polar(1.0, 2.0 * Pi * cycles / m);
    // The sums of w b_r b_c and w b_r y over the basis (1, cos, sin), written
    // out (a product with the basis' 1 is exact), and the rotation as the
    // complex product forms it.
    double eRe = start.real(), eIm = start.imag();
    const double stepRe = step.real(), stepIm = step.imag();
    double h01 = 0.0, h02 = 0.0, h11 = 0.0, h12 = 0.0, h22 = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double wi = w[i], yi = y[i];
        yy += wi * yi * yi;
        g[0] += wi * yi;
        g[1] += wi * eRe * yi;
        g[2] += wi * eIm * yi;
        h[0][0] += wi;
        h01 += wi * eRe;
        h02 += wi * eIm;
        h11 += wi * eRe * eRe;
        h12 += wi * eRe * eIm;
        h22 += wi * eIm * eIm;
        const double nextRe = eRe * stepRe - eIm * stepIm;
        eIm = eRe * stepIm + eIm * stepRe;
        eRe = nextRe;
    }
    h[0][1] = h01;
    h[0][2] = h02;
    h[1][1] = h11;
    h[1][2] = h12;
    h[2][2] = h22;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < r; ++c) h[r][c] = h[c][r];
    const double g0[3] = {g[0], g[1], g[2]};
    // Gaussian elimination on the 3x3 normal equations.
    for (int p = 0; p < 3; ++p) {
        if (!(std::fabs(h[p][p]) > 1e-300)) return -1.0;
        for (int r = p + 1; r < 3; ++r) {
            const double f = h[r][p] / h[p][p];
            for (int c = p; c < 3; ++c) h[r][c] -= f * h[p][c];
            g[r] -= f * g[p];
        }
    }
    for (int p = 2; p >= 0; --p) {
        double v = g[p];
        for (int c = p + 1; c < 3; ++c) v -= h[p][c] * out[c];
        out[p] = v / h[p][p];
    }
    // At the solution the residual is y'Wy less the fitted part.
    return std::max(yy - (out[0] * g0[0] + out[1] * g0[1] + out[2] * g0[2]), 0.0);
}

}  // namespace

void HannPower(const TSpectrumView& spectrum, double* power) {
    const int32_t bins = spectrum.Bins();
    if (bins <= 0) return;
    power[0] = 0.0;
    power[bins - 1] = 0.0;
    for (int32_t k = 1; k + 1 < bins; ++k) {
        const double re = 0.5 * spectrum.re[k] - 0.25 * (spectrum.re[k - 1] + spectrum.re[k + 1]);
        const double im = 0.5 * spectrum.im[k] - 0.25 * (spectrum.im[k - 1] + spectrum.im[k + 1]);
        power[k] = re * re + im * im;
    }
}

double SpectrumFloor(const double* power, int32_t kLo, int32_t kHi) {
    if (kHi < kLo) return 0.0;
    const int32_t blocks = (kHi - kLo + 1) / FloorBlockBins;
    if (blocks < 3) {
        double sum = 0.0;
        for (int32_t k = kLo; k <= kHi; ++k) sum += power[k];
        return sum / (kHi - kLo + 1);
    }
    std::array<double, 1024> means;
    const int32_t used = std::min<int32_t>(blocks, static_cast<int32_t>(means.size()));
    const int32_t stride = blocks / used;
    for (int32_t b = 0; b < used; ++b) {
        const int32_t from = kLo + b * stride * FloorBlockBins;
        double sum = 0.0;
        for (int32_t k = from; k < from + FloorBlockBins; ++k) sum += power[k];
        means[b] = sum / FloorBlockBins;
    }
    std::nth_element(means.begin(), means.begin() + used / 2, means.begin() + used);
    return means[used / 2];
}

int32_t FindPeaks(const double* power, int32_t kLo, int32_t kHi, double threshold, TPeak* peaks, int32_t maxPeaks) {
    int32_t count = 0;
    if (maxPeaks <= 0) return 0;
    const auto weakest = [&] {
        int32_t w = 0;
        for (int32_t i = 1; i < count; ++i)
            if (peaks[i].power < peaks[w].power) w = i;
        return w;
    };
    // Once maxPeaks are kept, the weakest of them (found again only when it
    // is replaced): a peak no stronger is passed over before its parabola.
    int32_t weakestKept = -1;
    for (int32_t k = std::max(kLo, 1); k <= kHi; ++k) {
        const double p = power[k];
        if (p < threshold || p <= power[k - 1] || p < power[k + 1]) continue;
        if (weakestKept >= 0 && !(peaks[weakestKept].power < p)) continue;
        TPeak peak;
        peak.bin = k;
        peak.power = p;
        // The parabola through the logarithms of three Hann bins: within
        // a few hundredths of a bin of the tone.
        const double a = std::log(std::max(power[k - 1], 1e-300)), b = std::log(p),
                     c = std::log(std::max(power[k + 1], 1e-300));
        const double d = a - 2.0 * b + c;
        peak.bins = k + (d < 0.0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0);
        if (count < maxPeaks) {
            peaks[count++] = peak;
        } else {
            peaks[weakestKept] = peak;
        }
        if (count == maxPeaks) weakestKept = weakest();
    }
    std::sort(peaks, peaks + count, [](const TPeak& x, const TPeak& y) { return x.bins < y.bins; });
    return count;
}

int32_t MergeSpreadLines(TPeak* peaks, int32_t count, double maxGapBins) {
    int32_t out = 0;
    for (int32_t i = 0; i < count;) {
        int32_t j = i + 1;
        while (j < count && peaks[j].bins - peaks[j - 1].bins <= maxGapBins) ++j;
        double power = 0.0, moment = 0.0;
        int32_t strongest = i;
        for (int32_t k = i; k < j; ++k) {
            power += peaks[k].power;
            moment += peaks[k].power * peaks[k].bins;
            if (peaks[k].power > peaks[strongest].power) strongest = k;
        }
        TPeak line = peaks[i];
        line.bin = peaks[strongest].bin;
        const double comparable = peaks[strongest].power * std::pow(10.0, -SpreadMemberDb / 10.0);
        for (int32_t k = i; k < j; ++k)
            if (k != strongest && peaks[k].power >= comparable) line.spread = true;
        line.bins = j - i > 1 ? moment / power : peaks[i].bins;
        line.power = power;
        peaks[out++] = line;
        i = j;
    }
    return out;
}

int32_t DropFoldedRounding(TPeak* peaks, int32_t count, int32_t strongest, int32_t numPoints) {
    if (strongest < 0 || strongest >= count || numPoints <= 0) return count;
    const double f = peaks[strongest].bins;
    const double half = 0.5 * numPoints;
    const auto folded = [&](const TPeak& p) {
        for (int32_t k = 2; k <= MaxFoldedHarmonic; ++k) {
            const double image = std::fmod(k * f, static_cast<double>(numPoints));
            if (k * f < half) continue;  // an unfolded harmonic: perhaps a partial
            const double at = image > half ? numPoints - image : image;
            if (std::fabs(p.bins - at) <= ToleranceMinBins + FoldedDriftBins * k) return true;
        }
        return false;
    };
    const auto unfolded = [&](const TPeak& p) {
        const double h = std::round(p.bins / f);
        return h >= 1.0 && std::fabs(p.bins - h * f) <= ToleranceMinBins + FoldedDriftBins * h;
    };
    const TPeak top = peaks[strongest];
    int32_t out = 0;
    for (int32_t i = 0; i < count; ++i) {
        const TPeak& p = peaks[i];
        if (i != strongest && p.power < top.power && folded(p) && !unfolded(p)) continue;
        peaks[out++] = p;
    }
    return out;
}

double PartialTolerance(int32_t h, double f0Bins) {
    const double stretch = ToleranceRatio + StretchPerSquare * h * h;
    return std::min(ToleranceMaxShare * f0Bins, std::max(ToleranceMinBins, stretch * h * f0Bins));
}

namespace {

// std::lround of a ratio, without the library call where it is not
// negative: the whole part, and one more from a half up (the same value).
int32_t RoundRatio(double x) {
    if (!(x >= 0.0)) return static_cast<int32_t>(std::lround(x));
    const auto whole = static_cast<int32_t>(x);
    return x - whole >= 0.5 ? whole + 1 : whole;
}

// The score of one candidate; fills partialOf. The series is taken up to
// the partial that scores best: a stray peak high up, which would leave
// every partial below it missing, is then left unexplained instead.
double ScoreCandidate(const TPeak* peaks, const double* weight, int32_t count, double f0, int32_t* partialOf) {
    std::array<int32_t, MaxPartialNumber + 1> slot;
    slot.fill(-1);
    std::array<int32_t, MaxPeaks> nearest;  // the partial each peak lies nearest to, 0 beyond them
    double beyond = 0.0;                    // the weight of the peaks beyond them
    int32_t top = 0;                        // the highest partial a peak lies nearest to
    for (int32_t i = 0; i < count; ++i) {
        partialOf[i] = 0;
        nearest[i] = 0;
        const double ratio = peaks[i].bins / f0;
        if (!(ratio < MaxPartialNumber + 0.5)) {
            // Beyond the partials looked for (half-way to the next one is
            // beyond: it would round to it): unexplained, as for a
            // candidate an octave higher that leaves it above its series.
            beyond += weight[i];
            continue;
        }
        const int32_t h = RoundRatio(ratio);
        nearest[i] = std::max<int32_t>(h, 1);
        top = std::max(top, std::min(nearest[i], MaxPartialNumber));
        if (h >= 1 && std::fabs(peaks[i].bins - h * f0) <= PartialTolerance(h, f0) &&
            (slot[h] < 0 || peaks[slot[h]].power < peaks[i].power))
            slot[h] = i;
    }
    // A peak beside a partial that is there (the side peaks of a spread
    // line, a partial split by beating or a deep vibrato) and not much
    // stronger than it is neither explained nor held against; the partial
    // counts as the strongest of them.
    const auto satellite = [&](int32_t i) {
        const int32_t h = nearest[i];
        return slot[h] >= 0 && slot[h] != i && weight[i] <= SatelliteWeightRatio * weight[slot[h]] &&
               std::fabs(peaks[i].bins - h * f0) <= std::min(SatelliteShare, SatellitePartialShare * h) * f0;
    };
    std::array<double, MaxPartialNumber + 1> credit;
    std::fill_n(credit.begin(), top + 1, 0.0);
    // Above `top` no partial is filled and no peak strays: the loops over
    // the partials stop there.
    for (int32_t h = 1; h <= top; ++h)
        if (slot[h] >= 0) credit[h] = weight[slot[h]];
    std::array<bool, MaxPeaks> besideAPartial;
    for (int32_t i = 0; i < count; ++i) {
        besideAPartial[i] = nearest[i] > 0 && satellite(i);
        if (besideAPartial[i]) credit[nearest[i]] = std::max(credit[nearest[i]], weight[i]);
    }
    // Unexplained weight below partial h (running), and above it.
    double best = -1e300;
    int32_t bestTop = 0;
    double explained = 0.0;
    int32_t filled = 0;
    std::array<double, MaxPartialNumber + 2> strayAtOrBelow;  // weight of unmatched peaks nearest to 1 .. h
    std::fill_n(strayAtOrBelow.begin(), top + 1, 0.0);
    double strayAll = 0.0, matchedAll = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        if (nearest[i] == 0) continue;
        if (slot[nearest[i]] == i) {
            matchedAll += credit[nearest[i]];
        } else if (!besideAPartial[i]) {
            strayAtOrBelow[nearest[i]] += weight[i];
            strayAll += weight[i];
        }
    }
    double strayBelow = 0.0;
    for (int32_t h = 1; h <= top; ++h) {
        strayBelow += strayAtOrBelow[h];
        if (slot[h] < 0) continue;
        explained += credit[h];
        ++filled;
        // Partials above h count against the candidate like stray peaks.
        const double above = (matchedAll - explained) + (strayAll - strayBelow) + beyond;
        const double score =
            explained - UnexplainedWeight * (strayBelow + above) - PartialCost * h - MissingPartialCost * (h - filled);
        if (score > best) {
            best = score;
            bestTop = h;
        }
    }
    if (bestTop == 0) return -1e300;
    for (int32_t h = 1; h <= bestTop; ++h)
        if (slot[h] >= 0) partialOf[slot[h]] = h;
    return best;
}

// The series of `choice` lacks its first partial, and its odd partials (if
// any) lie each between two even ones and at least WeakOddPartialDb below
// both.
bool OnlyWeakOddPartials(const TPeak* peaks, int32_t count, const THarmonicChoice& choice) {
    std::array<double, MaxPartialNumber + 2> power{};
    for (int32_t i = 0; i < count; ++i)
        if (choice.partialOf[i] > 0) power[static_cast<std::size_t>(choice.partialOf[i])] = peaks[i].power;
    if (power[1] > 0.0) return false;
    const double weak = std::pow(10.0, -WeakOddPartialDb / 10.0);
    for (std::size_t h = 3; h <= MaxPartialNumber; h += 2) {
        if (!(power[h] > 0.0)) continue;
        const double below = power[h - 1], above = power[h + 1];
        if (!(below > 0.0) || !(above > 0.0) || power[h] > weak * std::min(below, above)) return false;
    }
    return true;
}

// The series of `choice` has one odd partial at most, weaker than its
// strongest even one, and at least MinEvenPartials even partials (so that
// at least two odd ones are missing between them): the even partials are a
// tone's series an octave above, and the odd line is a line beside it (a
// pure sub-octave, a hum, a rank a fifth above the tone), not a partial of
// a series that lacks every other odd one. (A plucked string may lack its
// third and fifth partials; its first is then still its strongest.)
bool OneOddLineBesideTheEven(const TPeak* peaks, int32_t count, const THarmonicChoice& choice) {
    double odd = 0.0, strongestEven = 0.0;
    int32_t oddCount = 0, evenCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t h = choice.partialOf[i];
        if (h <= 0) continue;
        if (h % 2 == 0) {
            ++evenCount;
            strongestEven = std::max(strongestEven, peaks[i].power);
        } else {
            ++oddCount;
            odd = peaks[i].power;
        }
    }
    return oddCount <= 1 && odd < strongestEven && evenCount >= MinEvenPartials;
}

// The odd partials of the series of `choice` stop low: at least
// MinEvenAboveOdd even partials lie above its highest odd one, every odd
// one between them missing, and its strongest line is an even one. The
// even partials are a tone's series an octave above and the few odd lines
// low down are ranks or a companion beside it (a sub-octave and a fifth
// below a tone); a real timbre's odd partials reach as high as its even
// ones.
bool OddLinesOnlyBelowTheEven(const TPeak* peaks, int32_t count, const THarmonicChoice& choice) {
    int32_t highestOdd = 0, strongest = -1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t h = choice.partialOf[i];
        if (h <= 0) continue;
        if (h % 2 == 1) highestOdd = std::max(highestOdd, h);
        if (strongest < 0 || peaks[i].power > peaks[strongest].power) strongest = i;
    }
    if (strongest < 0 || choice.partialOf[strongest] % 2 != 0 || highestOdd == 0) return false;
    int32_t evenAbove = 0;
    for (int32_t i = 0; i < count; ++i)
        if (choice.partialOf[i] > highestOdd && choice.partialOf[i] % 2 == 0) ++evenAbove;
    if (evenAbove < MinEvenAboveOdd) return false;
    // Odd lines above the first at least WeakOddPartialDb under the
    // strongest: an organ's mixture with a rank at the twelfth (partial 3
    // within a few decibels of 2 and 4) is its note's own series.
    const double weak = std::pow(10.0, -WeakOddPartialDb / 10.0) * peaks[strongest].power;
    for (int32_t i = 0; i < count; ++i)
        if (choice.partialOf[i] >= 3 && choice.partialOf[i] % 2 == 1 && peaks[i].power > weak) return false;
    return true;
}

// The power of the partials of `choice` at the multiples of k and at the
// others, and how many lie at the multiples.
struct TMultiplesPower {
    double multiples = 0.0, others = 0.0;
    int32_t multipleCount = 0;
};
TMultiplesPower MultiplesPower(const TPeak* peaks, int32_t count, const THarmonicChoice& choice, int32_t k) {
    TMultiplesPower p;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t h = choice.partialOf[i];
        if (h <= 0) continue;
        if (h % k == 0) {
            p.multiples += peaks[i].power;
            ++p.multipleCount;
        } else {
            p.others += peaks[i].power;
        }
    }
    return p;
}

// The series of `choice` as two notes: its partials at the multiples of k
// (2 or 3) carry the strongest line, at least two partials and all but
// LoudOctaveDb or LoudTwelfthDb of the explained power, the others the rest. They are the
// note k times higher with a quieter one beside it (an octave below:
// its odd partials; a fifth above or below), which the lower series only
// covers both of. Returns that k, or 1. A real timbre spreads its power
// over odd and even partials (its fundamental, a clarinet's odd ones).
int32_t LoudSeriesMultiple(const TPeak* peaks, int32_t count, const THarmonicChoice& choice, double highBins) {
    if (!choice.ok) return 1;
    int32_t strongest = -1;
    for (int32_t i = 0; i < count; ++i)
        if (choice.partialOf[i] > 0 && (strongest < 0 || peaks[i].power > peaks[strongest].power)) strongest = i;
    if (strongest < 0) return 1;
    for (const int32_t k : {2, 3}) {
        if (choice.partialOf[strongest] % k != 0) continue;
        const TMultiplesPower p = MultiplesPower(peaks, count, choice, k);
        const bool many = p.multipleCount >= LoudOctaveManyPartials;
        const bool high = highBins > 0.0 && choice.f0Bins >= highBins && p.multipleCount <= HighFewMultiples;
        double belowDb = k == 3 ? LoudTwelfthDb : (many ? LoudOctaveManyDb : LoudOctaveDb);
        if (high) belowDb = std::min(belowDb, HighWeakFirstDb);
        if (p.multipleCount >= (high ? 1 : 2) && p.others > 0.0 &&
            p.others <= p.multiples * std::pow(10.0, -belowDb / 10.0))
            return k;
    }
    return 1;
}

// The previous buffer's note `kept` still carries the most power of the
// series `best` below it that explains its partials as every second or
// third one together with a quieter note's: the loud note goes on, the
// quieter one beside it (a sustained companion as a plucked note decays)
// does not take over.
bool PreviousNoteStillLoudest(const TPeak* peaks, int32_t count, const THarmonicChoice& best,
                              const THarmonicChoice& kept) {
    if (!best.ok || !kept.ok || !(best.f0Bins > 0.0)) return false;
    const auto k = static_cast<int32_t>(std::lround(kept.f0Bins / best.f0Bins));
    if (k < 2 || k > 3 || std::fabs(kept.f0Bins / (k * best.f0Bins) - 1.0) > PreviousRatio) return false;
    const TMultiplesPower p = MultiplesPower(peaks, count, best, k);
    return p.multipleCount >= 1 && p.others <= p.multiples * std::pow(10.0, -HeldLouderDb / 10.0);
}

}  // namespace

THarmonicChoice ChooseFundamental(const TPeak* peaks, int32_t count, double minBins, double previousBins,
                                  bool previousSteady, double highBins) {
    THarmonicChoice best;
    count = std::min(count, MaxPeaks);
    if (count <= 0) return best;
    std::array<double, MaxPeaks> weight;
    double top = 0.0;
    for (int32_t i = 0; i < count; ++i) top = std::max(top, peaks[i].power);
    for (int32_t i = 0; i < count; ++i) weight[i] = std::sqrt(std::sqrt(peaks[i].power / top));
    std::array<int32_t, MaxPeaks> order;
    for (int32_t i = 0; i < count; ++i) order[i] = i;
    const int32_t strong = std::min(count, CandidatePeaks);
    std::partial_sort(order.begin(), order.begin() + strong, order.begin() + count,
                      [&](int32_t a, int32_t b) { return peaks[a].power > peaks[b].power; });
    std::array<int32_t, MaxPeaks> partialOf;
    THarmonicChoice kept;  // the best candidate near the previous fundamental
    const auto consider = [&](THarmonicChoice& choice, double f0, double score) {
        if (choice.ok && score <= choice.score) return;
        choice.ok = true;
        choice.score = score;
        choice.f0Bins = f0;
        std::copy_n(partialOf.begin(), count, choice.partialOf);
    };
    for (int32_t s = 0; s < strong; ++s) {
        const TPeak& peak = peaks[order[s]];
        for (int32_t d = 1; d <= MaxCandidateDivisor; ++d) {
            const double f0 = peak.bins / d;
            if (f0 < minBins) break;
            const double score = ScoreCandidate(peaks, weight.data(), count, f0, partialOf.data());
            if (partialOf[order[s]] == 0) continue;  // its own peak taken as another partial's neighbour
            consider(best, f0, score);
            if (previousBins > 0.0 && std::fabs(f0 / previousBins - 1.0) <= PreviousRatio) consider(kept, f0, score);
        }
    }
    // The series at `multiple` times the fundamental of `choice`, where it
    // explains a peak.
    const auto multipleOf = [&](const THarmonicChoice& choice, int32_t multiple) {
        if (multiple == 1) return choice;
        THarmonicChoice above;
        const double f0 = multiple * choice.f0Bins;
        const double score = ScoreCandidate(peaks, weight.data(), count, f0, partialOf.data());
        if (std::none_of(partialOf.begin(), partialOf.begin() + count, [](int32_t h) { return h > 0; })) return choice;
        consider(above, f0, score);
        return above;
    };
    const auto octaveAbove = [&](const THarmonicChoice& choice) {
        if (!choice.ok) return choice;
        int32_t multiple = LoudSeriesMultiple(peaks, count, choice, highBins);
        if (multiple == 1 &&
            (OnlyWeakOddPartials(peaks, count, choice) || OneOddLineBesideTheEven(peaks, count, choice) ||
             OddLinesOnlyBelowTheEven(peaks, count, choice)))
            multiple = 2;
        return multipleOf(choice, multiple);
    };
    if (!kept.ok || (kept.score < best.score - KeptMargin &&
                     !(previousSteady && PreviousNoteStillLoudest(peaks, count, best, kept))))
        return octaveAbove(best);
    // A lone line is no series to hold on to as an upper partial: a pure
    // tone an octave above the previous note would otherwise read as its
    // second partial. (A pair of lines an octave apart is: it is what a
    // fading note keeps of its even partials as often as it is a new note.)
    // As its first partial it is: a pure tone held on, which a noise peak
    // near half its frequency would otherwise take for its second partial.
    int32_t explained = 0, lowest = MaxPartialNumber + 1;
    for (int32_t i = 0; i < count; ++i) {
        if (kept.partialOf[i] <= 0) continue;
        ++explained;
        lowest = std::min(lowest, kept.partialOf[i]);
    }
    const bool held = explained >= KeptMinPartials || (explained == 1 && lowest == 1 && best.f0Bins < kept.f0Bins);
    if (!held) return octaveAbove(best);
    // A held series that is a louder note with a quieter one beside it (the
    // hold taken in the buffer the two came in together) is read at the
    // loud note; only with HeldLoudSeriesPartials partials at the
    // multiples, so that a low string fading to its first, second and
    // fourth partials keeps its octave, or from highBins up, where no
    // timbre's first partial lies far under its second.
    const int32_t multiple = LoudSeriesMultiple(peaks, count, kept, highBins);
    if (multiple > 1 && (MultiplesPower(peaks, count, kept, multiple).multipleCount >= HeldLoudSeriesPartials ||
                         (highBins > 0.0 && kept.f0Bins >= highBins)))
        return multipleOf(kept, multiple);
    return kept;
}

namespace {

// The course's transform of m = 2w points: for bin offset j - w (j = 0 ..
// m-1) and point t, e^(2 pi i (j - w) t / m) = twiddle[((j - w) t) mod m]
// of the m twiddles e^(2 pi i k / m), at [j m + t]. Kept for the last few
// m on this thread (a reading's spans' lines have their widths from hop to
// hop), the one used longest ago made again.
struct TTwiddles {
    int32_t m = 0;
    uint64_t used = 0;
    std::vector<double> cosine, sine;
};
constexpr std::size_t KeptTwiddles = 4;

const TTwiddles& TwiddlesFor(int32_t m) {
    thread_local std::array<TTwiddles, KeptTwiddles> tables;
    thread_local uint64_t uses = 0;
    TTwiddles* oldest = tables.data();
    for (TTwiddles& kept : tables) {
        if (kept.m == m) {
            kept.used = ++uses;
            return kept;
        }
        if (kept.used < oldest->used) oldest = &kept;
    }
    TTwiddles& table = *oldest;
    table.used = ++uses;
    const int32_t w = m / 2;
    std::vector<double> cosine(static_cast<std::size_t>(m)), sine(static_cast<std::size_t>(m));
    for (int32_t k = 0; k < m; ++k) {
        const TComplex twiddle = std::polar(1.0, 2.0 * Pi * k / m);
        cosine[static_cast<std::size_t>(k)] = twiddle.real();
        sine[static_cast<std::size_t>(k)] = twiddle.imag();
    }
    table.cosine.resize(static_cast<std::size_t>(m) * m);
    table.sine.resize(static_cast<std::size_t>(m) * m);
    for (int32_t t = 0; t < m; ++t) {
        // The index steps by t from bin to bin.
        int32_t index = ((m - w) * t) % m;
        for (int32_t j = 0; j < m; ++j) {
            const auto at = static_cast<std::size_t>(j) * m + t;
            table.cosine[at] = cosine[static_cast<std::size_t>(index)];
            table.sine[at] = sine[static_cast<std::size_t>(index)];
            index += t;
            if (index >= m) index -= m;
        }
    }
    table.m = m;
    return table;
}

}  // namespace

TLineTrack TrackLine(const TSpectrumView& spectrum, double centreBins, int32_t halfWidth) {
    TLineTrack track;
    const int32_t bins = spectrum.Bins();
    if (!std::isfinite(centreBins)) return track;
    const auto kc = static_cast<int32_t>(std::lround(centreBins));
    int32_t w = std::clamp(halfWidth, 2, MaxTrackHalfWidth);
    w = std::min({w, kc - 2, bins - 2 - kc});
    if (w < 2) return track;
    const int32_t m = 2 * w;

    // z_t = sum_j Y_(kc + j) e^(2 pi i j t / m), j = -w .. w-1: the band
    // around kc at zero frequency, at m points over the buffer.
    // The products are written out in real arithmetic, as the complex
    // product forms them (ac - bd, ad + bc), without its recovery of NaN
    // results that finite bins never need.
    constexpr std::size_t MaxPoints = 2 * static_cast<std::size_t>(MaxTrackHalfWidth);
    detail::TScratch<TComplex, MaxPoints> z;
    detail::TScratch<double, MaxPoints> yRe, yIm, sumRe, sumIm;
    for (int32_t j = 0; j < m; ++j) {
        const TComplex y = HannBin(spectrum, kc - w + j);
        yRe[j] = y.real();
        yIm[j] = y.imag();
        sumRe[j] = 0.0;
        sumIm[j] = 0.0;
    }
    const TTwiddles& twiddles = TwiddlesFor(m);
    // Every point's sums over the bins in the bins' order, the points side
    // by side.
    for (int32_t j = 0; j < m; ++j) {
        const double re = yRe[j], im = yIm[j];
        const double* cosine = twiddles.cosine.data() + static_cast<std::size_t>(j) * m;
        const double* sine = twiddles.sine.data() + static_cast<std::size_t>(j) * m;
        for (int32_t t = 0; t < m; ++t) {
            sumRe[t] += re * cosine[t] - im * sine[t];
            sumIm[t] += re * sine[t] + im * cosine[t];
        }
    }
    for (int32_t t = 0; t < m; ++t) z[t] = TComplex(sumRe[t], sumIm[t]);

    // Instantaneous frequency between neighbouring points, weighted by
    // the amplitudes it rests on.
    std::array<double, static_cast<std::size_t>(2 * MaxTrackHalfWidth)> f, weight;
    const int32_t n = m - 1;
    double sumW = 0.0, sumW2 = 0.0, sumWF = 0.0;
    for (int32_t t = 0; t < n; ++t) {
        const TComplex step = z[t + 1] * std::conj(z[t]);
        f[t] = kc + std::arg(step) * m / (2.0 * Pi);
        weight[t] = std::abs(step);
        sumW += weight[t];
        sumW2 += weight[t] * weight[t];
        sumWF += weight[t] * f[t];
    }
    if (!(sumW > 0.0)) return track;
    const double mean = sumWF / sumW;
    double total = 0.0;
    for (int32_t t = 0; t < n; ++t) total += weight[t] * (f[t] - mean) * (f[t] - mean);

    // A vibrato: the rate whose sine explains most of the course.
    double bestRss = total, bestCycles = 0.0, coefficients[3] = {mean, 0.0, 0.0};
    for (double cycles = MinVibratoCycles; cycles <= MaxVibratoCycles + 1e-9; cycles += VibratoCyclesStep) {
        double c[3];
        const double rss = FitCosine(f.data(), weight.data(), n, m, cycles, c);
        if (rss >= 0.0 && rss < bestRss) {
            bestRss = rss;
            bestCycles = cycles;
            std::copy_n(c, 3, coefficients);
        }
    }
    if (bestCycles > 0.0) {
        // Refined between the neighbouring rates by a parabola through the
        // three residuals.
        double c[3], lo[3], hi[3];
        const double rLo = FitCosine(f.data(), weight.data(), n, m, bestCycles - VibratoCyclesStep, lo);
        const double rHi = FitCosine(f.data(), weight.data(), n, m, bestCycles + VibratoCyclesStep, hi);
        const double d = rLo - 2.0 * bestRss + rHi;
        if (rLo >= 0.0 && rHi >= 0.0 && d > 0.0) {
            const double refined = bestCycles + std::clamp(0.5 * (rLo - rHi) / d, -0.5, 0.5) * VibratoCyclesStep;
            const double rss = FitCosine(f.data(), weight.data(), n, m, refined, c);
            if (rss >= 0.0 && rss <= bestRss) {
                bestRss = rss;
                bestCycles = refined;
                std::copy_n(c, 3, coefficients);
            }
        }
    }
    // A modulation deeper than the band the course was taken from is no
    // vibrato of the line but a fit gone astray (a course lost in noise
    // whose cosine fit is near singular).
    const bool vibrato = bestCycles > 0.0 && total > 0.0 && bestRss <= (1.0 - MinVibratoShare) * total &&
                         std::hypot(coefficients[1], coefficients[2]) <= w;

    // The mean is the power-weighted one, as a long transform of the line
    // measures it (where a bow's vibrato swells as it rises, louder phases
    // weigh more); the vibrato only narrows the spread about it.
    track.ok = true;
    track.effectiveSamples = sumW * sumW / sumW2;
    track.meanBins = mean;
    if (vibrato) {
        track.vibratoDepthBins = std::hypot(coefficients[1], coefficients[2]);
        track.vibratoCycles = bestCycles;
        track.spreadBins = std::sqrt(bestRss / sumW);
    } else {
        track.spreadBins = std::sqrt(total / sumW);
    }
    track.varMeanBins = track.spreadBins * track.spreadBins / track.effectiveSamples;
    return track;
}

}  // namespace meter
