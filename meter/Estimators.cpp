// Frequency estimators on rectangular DFT bins. See Estimators.h.
//
// The exact transform of a complex exponential e^(2 pi i nu t / N),
// t = 0 .. N-1, at bin k is the Dirichlet kernel at u = nu - k:
//     K(u) = sum_t e^(2 pi i u t / N) = e^(i pi u (N-1) / N) sin(pi u) / sin(pi u / N).
// A real sine 2 Re(alpha e^(i w t)) has alpha K(nu - k) + conj(alpha) K(-nu - k):
// the tone and its negative-frequency image. The image's kernel is what
// biases three-bin formulas at low frequencies; the fit below models it.
#include "meter/Estimators.h"

#include "meter/Scratch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace meter {

namespace {

using TComplex = std::complex<double>;
template <std::size_t N>
using TBins = detail::TScratch<TComplex, N>;
constexpr double Pi = std::numbers::pi;

// Widest window the fit accepts, bins each side.
constexpr int32_t MaxHalfWidth = 64;
constexpr int32_t MaxWindow = 2 * MaxHalfWidth + 1;
// Below this distance from a bin centre (bins) the kernel is taken from its
// Taylor series: sin(pi u / N) is then too small to divide by.
constexpr double TaylorOffsetBins = 1e-4;
// The fit has converged when a step moves nu by less than this (bins).
constexpr double ConvergedStepBins = 1e-7;
// A fit that ends farther than this from its start has caught another peak.
constexpr double MaxWanderBins = 1.0;
// Residuals outside the fit window above this multiple of the median's
// noise variance belong to other peaks and are left out of the noise
// variance (white noise exceeds it in e^-12 of the bins).
constexpr double OutlierFactor = 12.0;
// Weight of undithered quantisation noise in the uncertainties, beyond its
// variance (see FitSine).
constexpr double UnditheredWeight = 3.0;
// The two-buffer phase advance resolves whole cycles only while the
// buffers' own frequency is this good (standard deviation, bins).
constexpr double MaxUnwrapSigmaBins = 0.05;

// K(nu - k) and dK/dnu for k = kLo .. kLo + count - 1 (dK may be null).
// With nu = kNu + delta (kNu an integer), j = kNu - k and E = e^(i pi u / N):
//     e^(i pi u) = (-1)^j e^(i pi delta),  sin(pi u) = (-1)^j sin(pi delta),
// so the signs cancel and
//     K  = e^(i pi delta) conj(E) sin(pi delta) / Im E,
//     dK = e^(i pi delta) conj(E) / Im E * (i beta sin(pi delta)
//          + pi (cos(pi delta) - sin(pi delta) Re E / (N Im E))),  beta = pi (N-1)/N.
// E steps from bin to bin by e^(-i pi / N); sin(pi delta) is exact however
// large nu is, which keeps the kernel's zeros exact.
void Kernel(double nu, int32_t n, int32_t kLo, int32_t count, TComplex* K, TComplex* dK) {
    const double kNu = std::nearbyint(nu);
    const double delta = nu - kNu;
    const double sd = std::sin(Pi * delta);
    const double cd = std::cos(Pi * delta);
    const TComplex eDelta(cd, sd);
    // The step and beta depend on N alone: kept for the last N on this
    // thread (a reading fits many lines on one transform length).
    thread_local int32_t stepN = 0;
    thread_local TComplex step;
    thread_local double beta = 0.0;
    if (stepN != n) {
        step = std::polar(1.0, -Pi / n);
        beta = Pi * (n - 1) / n;
        stepN = n;
    }
    TComplex e = std::polar(1.0, Pi * ((kNu - kLo) + delta) / n);
    for (int32_t c = 0; c < count; ++c, e *= step) {
        const bool own = kNu == static_cast<double>(kLo + c);
        // At the tone's own bin Im E = sin(pi delta / N) is small, and the
        // steps' rounding (a few 1e-16 each) would count: E afresh there.
        if (own) e = std::polar(1.0, Pi * delta / n);
        if (own && std::fabs(delta) < TaylorOffsetBins) {
            // S(u) = sin(pi u)/sin(pi u/N) = N (1 - (pi u)^2 (1 - 1/N^2) / 6) + O(u^4).
            const double q = Pi * Pi * (1.0 - 1.0 / (static_cast<double>(n) * n));
            const double s = n * (1.0 - q * delta * delta / 6.0);
            const double ds = -n * q * delta / 3.0;
            const TComplex phase = std::polar(1.0, beta * delta);
            K[c] = phase * s;
            if (dK) dK[c] = phase * TComplex(ds, beta * s);
            continue;
        }
        const double inverseSin = 1.0 / e.imag();
        const TComplex base = eDelta * std::conj(e) * inverseSin;
        K[c] = base * sd;
        if (dK) dK[c] = base * TComplex(Pi * (cd - sd * e.real() * inverseSin / n), beta * sd);
    }
}

// Adds `sign` times the transform of `fit` (tone and image, scaled by
// 1/sqrt(N)) at bins kLo .. kLo + count - 1 to `out`.
void AddSineModel(const TSineFit& fit, int32_t n, int32_t kLo, int32_t count, TComplex* out, double sign) {
    TBins<MaxWindow> kp, km;
    Kernel(fit.bins, n, kLo, count, kp.data(), nullptr);
    Kernel(-fit.bins, n, kLo, count, km.data(), nullptr);
    const double scale = sign / std::sqrt(static_cast<double>(n));
    for (int32_t c = 0; c < count; ++c) out[c] += (fit.alpha * kp[c] + std::conj(fit.alpha) * km[c]) * scale;
}

double WrapPhase(double phase) { return phase - 2.0 * Pi * std::nearbyint(phase / (2.0 * Pi)); }

// Inverse of the symmetric 3x3 matrix h; false when singular.
bool Invert3(const double h[3][3], double inv[3][3]) {
    const double c00 = h[1][1] * h[2][2] - h[1][2] * h[2][1];
    const double c01 = h[1][2] * h[2][0] - h[1][0] * h[2][2];
    const double c02 = h[1][0] * h[2][1] - h[1][1] * h[2][0];
    const double det = h[0][0] * c00 + h[0][1] * c01 + h[0][2] * c02;
    if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return false;
    inv[0][0] = c00 / det;
    inv[0][1] = (h[0][2] * h[2][1] - h[0][1] * h[2][2]) / det;
    inv[0][2] = (h[0][1] * h[1][2] - h[0][2] * h[1][1]) / det;
    inv[1][0] = c01 / det;
    inv[1][1] = (h[0][0] * h[2][2] - h[0][2] * h[2][0]) / det;
    inv[1][2] = (h[0][2] * h[1][0] - h[0][0] * h[1][2]) / det;
    inv[2][0] = c02 / det;
    inv[2][1] = (h[0][1] * h[2][0] - h[0][0] * h[2][1]) / det;
    inv[2][2] = (h[0][0] * h[1][1] - h[0][1] * h[1][0]) / det;
    return true;
}

// Normal equations of the fit over `count` bins: h = Re(J^H J), g = Re(J^H r)
// for the parameters (Re alpha, Im alpha, nu), with r the residual at the
// current parameters. Without the kernel's derivatives (dkp null) only the
// amplitude's 2x2 block is formed.
// Params: 2 or 3, so that the loops over the parameters unroll.
template <int Params>
void AccumulateFor(const TComplex* y, const TComplex* kp, const TComplex* dkp, const TComplex* km, const TComplex* dkm,
                   int32_t count, TComplex alpha, double scale, double h[3][3], double g[3]) {
    for (int i = 0; i < 3; ++i) {
        g[i] = 0.0;
        for (int j = 0; j < 3; ++j) h[i][j] = 0.0;
    }
    for (int32_t c = 0; c < count; ++c) {
        // Model alpha K+ + conj(alpha) K- = Re(alpha) (K+ + K-) + i Im(alpha) (K+ - K-);
        // d/dnu of K-(= K(-nu - k)) is minus the kernel's derivative at -nu.
        TComplex jj[3] = {(kp[c] + km[c]) * scale, TComplex(0.0, 1.0) * (kp[c] - km[c]) * scale, 0.0};
        if constexpr (Params == 3) jj[2] = (alpha * dkp[c] - std::conj(alpha) * dkm[c]) * scale;
        const TComplex r = y[c] - (alpha * kp[c] + std::conj(alpha) * km[c]) * scale;
        for (int i = 0; i < Params; ++i) {
            g[i] += jj[i].real() * r.real() + jj[i].imag() * r.imag();
            for (int j = i; j < Params; ++j) h[i][j] += jj[i].real() * jj[j].real() + jj[i].imag() * jj[j].imag();
        }
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < i; ++j) h[i][j] = h[j][i];
}

void Accumulate(const TComplex* y, const TComplex* kp, const TComplex* dkp, const TComplex* km, const TComplex* dkm,
                int32_t count, TComplex alpha, double scale, double h[3][3], double g[3]) {
    if (dkp)
        AccumulateFor<3>(y, kp, dkp, km, dkm, count, alpha, scale, h, g);
    else
        AccumulateFor<2>(y, kp, dkp, km, dkm, count, alpha, scale, h, g);
}

}  // namespace

double TSineFit::PeakToFloor(int32_t numPoints) const {
    return noiseVariance > 0.0 ? std::norm(alpha) * numPoints / noiseVariance : 0.0;
}

double JacobsenCandanOffset(const TSpectrumView& spectrum, int32_t k) {
    // Jacobsen: delta = Re((X[k-1] - X[k+1]) / (2 X[k] - X[k-1] - X[k+1]));
    // Candan: times tan(pi/N) / (pi/N), the rectangular window's correction.
    const TComplex a = spectrum.Bin(k - 1), b = spectrum.Bin(k), c = spectrum.Bin(k + 1);
    const TComplex denominator = 2.0 * b - a - c;
    if (std::norm(denominator) == 0.0) return 0.0;
    const double x = Pi / spectrum.numPoints;
    return std::tan(x) / x * ((a - c) / denominator).real();
}

double GrandkeHannOffset(const TSpectrumView& spectrum, int32_t k) {
    // Hann-windowed bins from the rectangular ones: Y[k] = X[k]/2 - (X[k-1] + X[k+1])/4.
    // For a tone at k + delta, |Y[k+1]| / |Y[k]| = (1 + delta) / (2 - delta).
    const auto hann = [&](int32_t i) {
        return std::abs(0.5 * spectrum.Bin(i) - 0.25 * (spectrum.Bin(i - 1) + spectrum.Bin(i + 1)));
    };
    const double y0 = hann(k);
    if (!(y0 > 0.0)) return 0.0;
    const double left = hann(k - 1), right = hann(k + 1);
    const double ratio = std::max(left, right) / y0;
    const double delta = (2.0 * ratio - 1.0) / (ratio + 1.0);
    return right >= left ? delta : -delta;
}

double QuinnOffset(const TSpectrumView& spectrum, int32_t k) {
    // Quinn's second estimator: d1 = a1/(1 - a1), d2 = -a2/(1 - a2) with
    // a1,2 = Re(X[k-+1] / X[k]); delta = (d1 + d2)/2 + tau(d2^2) - tau(d1^2).
    const TComplex b = spectrum.Bin(k);
    if (std::norm(b) == 0.0) return 0.0;
    const auto tau = [](double x) {
        const double r = std::sqrt(2.0 / 3.0);
        return 0.25 * std::log(3.0 * x * x + 6.0 * x + 1.0) -
               std::sqrt(6.0) / 24.0 * std::log((x + 1.0 - r) / (x + 1.0 + r));
    };
    const double a1 = (spectrum.Bin(k - 1) / b).real();
    const double a2 = (spectrum.Bin(k + 1) / b).real();
    const double d1 = a1 / (1.0 - a1);
    const double d2 = -a2 / (1.0 - a2);
    return 0.5 * (d1 + d2) + tau(d2 * d2) - tau(d1 * d1);
}

namespace {

// The bins a fit around k0 uses: its noise window lo .. lo + count - 1 and,
// inside it, the fit window fitLo .. fitLo + fitCount - 1.
struct TFitWindow {
    int32_t lo = 0, count = 0;
    int32_t fitLo = 0, fitCount = 0;
    int32_t fitOffset = 0;  // index of fitLo in the noise window

    bool InFit(int32_t c) const { return c >= fitOffset && c < fitOffset + fitCount; }
};

TFitWindow FitWindowAround(int32_t k0, int32_t bins, const TFitOptions& options) {
    const int32_t fitHalf = std::clamp(options.fitHalfWidth, 1, MaxHalfWidth);
    const int32_t noiseHalf = std::clamp(options.noiseHalfWidth, fitHalf, MaxHalfWidth);
    TFitWindow w;
    w.lo = std::max(1, k0 - noiseHalf);
    w.count = std::min(bins - 1, k0 + noiseHalf) - w.lo + 1;
    w.fitLo = std::max(1, k0 - fitHalf);
    w.fitCount = std::min(bins - 1, k0 + fitHalf) - w.fitLo + 1;
    w.fitOffset = w.fitLo - w.lo;
    return w;
}

// The Gauss-Newton solution of one sine on the bins y of a fit window,
// with the normal equations' inverse at the last step.
struct TSolution {
    bool ok = false;
    double nu = 0.0;
    TComplex alpha{};
    double inv[3][3] = {};
    int32_t iterations = 0;
};

// The model's kernels at nu: the tone's and the image's (or nothing where
// the options leave the image out), with their derivatives where dkp is
// given.
struct TModel {
    const TFitOptions& options;
    int32_t n;
    TBins<MaxWindow> kp, dkp, km, dkm;

    void At(double nu, int32_t from, int32_t length, bool derivatives) {
        Kernel(nu, n, from, length, kp.data(), derivatives ? dkp.data() : nullptr);
        if (options.modelImage) {
            Kernel(-nu, n, from, length, km.data(), derivatives ? dkm.data() : nullptr);
            return;
        }
        std::fill_n(km.data(), length, TComplex(0.0));
        if (derivatives) std::fill_n(dkm.data(), length, TComplex(0.0));
    }
};

TSolution SolveSine(const TComplex* y, const TFitWindow& w, double startBins, const TFitOptions& options,
                    TModel& model) {
    TSolution solution;
    const double scale = 1.0 / std::sqrt(static_cast<double>(model.n));
    double h[3][3], g[3];
    double nu = startBins;

    // The amplitude alone first, at the start frequency: a linear
    // least-squares problem, solved exactly from alpha = 0. The kernels'
    // derivatives made with them serve the first step, at the same nu.
    model.At(nu, w.fitLo, w.fitCount, true);
    Accumulate(y, model.kp.data(), nullptr, model.km.data(), nullptr, w.fitCount, 0.0, scale, h, g);
    const double det = h[0][0] * h[1][1] - h[0][1] * h[1][0];
    if (!(std::fabs(det) > 0.0)) return solution;
    TComplex alpha((h[1][1] * g[0] - h[0][1] * g[1]) / det, (h[0][0] * g[1] - h[1][0] * g[0]) / det);

    // Gauss-Newton steps on all three parameters. The normal equations of
    // the last step, taken within ConvergedStepBins of the solution, give
    // its covariance.
    int32_t iteration = 0;
    const int32_t maxIterations = std::max(options.maxIterations, 1);
    while (iteration < maxIterations) {
        if (iteration > 0) model.At(nu, w.fitLo, w.fitCount, true);
        ++iteration;
        Accumulate(y, model.kp.data(), model.dkp.data(), model.km.data(), model.dkm.data(), w.fitCount, alpha, scale, h,
                   g);
        if (!Invert3(h, solution.inv)) return solution;
        double step[3];
        for (int i = 0; i < 3; ++i)
            step[i] = solution.inv[i][0] * g[0] + solution.inv[i][1] * g[1] + solution.inv[i][2] * g[2];
        alpha += TComplex(step[0], step[1]);
        nu += step[2];
        if (!std::isfinite(nu) || std::fabs(nu - startBins) > MaxWanderBins) return solution;
        if (std::fabs(step[2]) < ConvergedStepBins) break;
    }
    solution.ok = true;
    solution.nu = nu;
    solution.alpha = alpha;
    solution.iterations = iteration;
    return solution;
}

// Noise variance per bin from the residuals at the solution: E|r|^2 =
// sigma^2 outside the fit window, and the fit's three real parameters take
// 3 sigma^2 / 2 from inside it. Outside bins far above the median (other
// peaks) are left out.
double ResidualNoiseVariance(const TComplex* y, const TFitWindow& w, const TSolution& solution, TModel& model) {
    const double scale = 1.0 / std::sqrt(static_cast<double>(model.n));
    TBins<MaxWindow> residual;
    model.At(solution.nu, w.lo, w.count, false);
    double rssFit = 0.0;
    for (int32_t c = 0; c < w.count; ++c) {
        residual[c] = y[c] - (solution.alpha * model.kp[c] + std::conj(solution.alpha) * model.km[c]) * scale;
        if (w.InFit(c)) rssFit += std::norm(residual[c]);
    }
    std::array<double, MaxWindow> outside;
    int32_t outsideCount = 0;
    for (int32_t c = 0; c < w.count; ++c)
        if (!w.InFit(c)) outside[outsideCount++] = std::norm(residual[c]);
    double rss = rssFit;
    double dof = w.fitCount - 1.5;
    if (outsideCount > 0) {
        std::array<double, MaxWindow> sorted;
        std::copy_n(outside.begin(), outsideCount, sorted.begin());
        std::nth_element(sorted.begin(), sorted.begin() + outsideCount / 2, sorted.begin() + outsideCount);
        const double cut = OutlierFactor * sorted[outsideCount / 2] / std::numbers::ln2;
        for (int32_t c = 0; c < outsideCount; ++c)
            if (outside[c] <= cut) {
                rss += outside[c];
                dof += 1.0;
            }
    }
    return rss / std::max(dof, 1.0);
}

// The fit's uncertainties from the solution's normal equations and the
// noise: the frequency's variance, the phase at the buffer's centre with
// its variance and its covariance with the frequency.
void SetUncertainties(TSineFit& fit, const TSolution& solution, double effectiveVariance, int32_t n) {
    // Covariance of (Re alpha, Im alpha, nu): (sigma^2 / 2) H^-1, each real
    // component of a bin carrying half the complex noise variance.
    double cov[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) cov[i][j] = 0.5 * effectiveVariance * solution.inv[i][j];
    fit.varBins = cov[2][2];
    // Phase at the centre: arg(alpha) + pi nu (N-1)/N.
    const TComplex alpha = solution.alpha;
    const double power = std::norm(alpha);
    const double grad[3] = {power > 0.0 ? -alpha.imag() / power : 0.0, power > 0.0 ? alpha.real() / power : 0.0,
                            Pi * (n - 1) / n};
    fit.centrePhase = WrapPhase(std::arg(alpha) + grad[2] * solution.nu);
    fit.varPhase = 0.0;
    fit.covBinsPhase = 0.0;
    for (int i = 0; i < 3; ++i) {
        fit.covBinsPhase += cov[2][i] * grad[i];
        for (int j = 0; j < 3; ++j) fit.varPhase += grad[i] * cov[i][j] * grad[j];
    }
}

}  // namespace

TSineFit FitSine(const TSpectrumView& spectrum, double startBins, const TFitOptions& options, const TSineFit* others,
                 int32_t otherCount) {
    TSineFit fit;
    const int32_t n = spectrum.numPoints;
    const int32_t bins = spectrum.Bins();
    if (n < 8 || spectrum.re == nullptr || spectrum.im == nullptr || !std::isfinite(startBins)) return fit;
    const auto k0 = static_cast<int32_t>(std::lround(startBins));
    if (k0 < 1 || k0 > bins - 2) return fit;
    const TFitWindow w = FitWindowAround(k0, bins, options);
    if (w.fitCount < 3) return fit;

    TBins<MaxWindow> y;
    for (int32_t c = 0; c < w.count; ++c) y[c] = spectrum.Bin(w.lo + c);
    for (int32_t i = 0; i < otherCount; ++i)
        if (others[i].ok) AddSineModel(others[i], n, w.lo, w.count, y.data(), -1.0);

    TModel model{options, n, {}, {}, {}, {}};
    const TSolution solution = SolveSine(y.data() + w.fitOffset, w, startBins, options, model);
    if (!solution.ok) return fit;
    fit.iterations = solution.iterations;
    if (options.sineOnly) {
        fit.ok = true;
        fit.bins = solution.nu;
        fit.alpha = solution.alpha;
        return fit;
    }

    const double q = options.quantisationVariance;
    const double noiseVariance = std::max(ResidualNoiseVariance(y.data(), w, solution, model), q);
    // Undithered quantisation: its share u of the noise counted (1 + 3 u^2)
    // times; four times when it is all the noise there is, a third more at
    // three times the quantisation variance, 3 % more at ten times
    // (bench/accuracy: the clean 8-bit tones' errors beyond 3 sigma fall
    // from 1.5 % to 0.4 % of the buffers).
    const double undithered = noiseVariance > 0.0 ? q / noiseVariance : 0.0;
    const double effectiveVariance = noiseVariance * (1.0 + UnditheredWeight * undithered * undithered);

    fit.ok = true;
    fit.bins = solution.nu;
    fit.alpha = solution.alpha;
    fit.noiseVariance = noiseVariance;
    SetUncertainties(fit, solution, effectiveVariance, n);
    return fit;
}

TSineFit FitSineAtPeak(const TSpectrumView& spectrum, int32_t k, const TFitOptions& options, const TSineFit* others,
                       int32_t otherCount) {
    const int32_t bins = spectrum.Bins();
    if (spectrum.numPoints < 8 || k < 2 || k > bins - 3) return {};
    int32_t peak = k;
    for (int32_t i = k - 1; i <= k + 1; ++i)
        if (std::norm(spectrum.Bin(i)) > std::norm(spectrum.Bin(peak))) peak = i;
    const double offset = std::clamp(JacobsenCandanOffset(spectrum, peak), -0.6, 0.6);
    return FitSine(spectrum, peak + offset, options, others, otherCount);
}

std::complex<double> SineBin(const TSineFit& fit, int32_t numPoints, int32_t k) {
    TComplex out = 0.0;
    AddSineModel(fit, numPoints, k, 1, &out, 1.0);
    return out;
}

TPhaseAdvance CombineContiguous(const TSineFit& first, const TSineFit& second) {
    TPhaseAdvance result;
    if (!first.ok || !second.ok || !(first.varBins > 0.0) || !(second.varBins > 0.0)) return result;
    // The buffers' own frequencies, inverse-variance weighted: the reference
    // around which the phase advance is unwrapped and the GLS is solved.
    const double w1 = 1.0 / first.varBins, w2 = 1.0 / second.varBins;
    const double mean = (w1 * first.bins + w2 * second.bins) / (w1 + w2);
    if (std::sqrt(1.0 / (w1 + w2)) > MaxUnwrapSigmaBins) return result;

    // Measurements relative to the reference: z1 = (nu1, phi1), z2 = (nu2, phi2)
    // with phi2 unwrapped so that phi2 - phi1 is near 2 pi mean. Model with
    // unknowns (d, phi): nu1 = mean + d, phi1 = phi, nu2 = mean + d,
    // phi2 = phi + 2 pi (mean + d): z1 = theta, z2 = A theta with A = [[1, 0], [2 pi, 1]].
    const double predicted = first.centrePhase + 2.0 * Pi * mean;
    const double phi2 = predicted + WrapPhase(second.centrePhase - predicted);
    const double z1[2] = {first.bins - mean, first.centrePhase};
    const double z2[2] = {second.bins - mean, phi2 - 2.0 * Pi * mean};

    const auto inverse2 = [](double a, double b, double d, double out[2][2]) {
        const double det = a * d - b * b;
        if (!(det > 0.0)) return false;
        out[0][0] = d / det;
        out[0][1] = out[1][0] = -b / det;
        out[1][1] = a / det;
        return true;
    };
    double p[2][2], q[2][2];  // weights: inverse covariances of z1 and z2
    if (!inverse2(first.varBins, first.covBinsPhase, first.varPhase, p)) return result;
    if (!inverse2(second.varBins, second.covBinsPhase, second.varPhase, q)) return result;
    const double a[2][2] = {{1.0, 0.0}, {2.0 * Pi, 1.0}};
    // Normal equations: (P + A^T Q A) theta = P z1 + A^T Q z2.
    double m[2][2], rhs[2];
    for (int i = 0; i < 2; ++i) {
        rhs[i] = p[i][0] * z1[0] + p[i][1] * z1[1];
        for (int j = 0; j < 2; ++j) {
            m[i][j] = p[i][j];
            for (int r = 0; r < 2; ++r)
                for (int s = 0; s < 2; ++s) m[i][j] += a[r][i] * q[r][s] * a[s][j];
        }
        for (int r = 0; r < 2; ++r)
            for (int s = 0; s < 2; ++s) rhs[i] += a[r][i] * q[r][s] * z2[s];
    }
    double mi[2][2];
    if (!inverse2(m[0][0], m[0][1], m[1][1], mi)) return result;
    const double theta[2] = {mi[0][0] * rhs[0] + mi[0][1] * rhs[1], mi[1][0] * rhs[0] + mi[1][1] * rhs[1]};

    const double e1[2] = {z1[0] - theta[0], z1[1] - theta[1]};
    const double e2[2] = {z2[0] - theta[0], z2[1] - (2.0 * Pi * theta[0] + theta[1])};
    double chi = 0.0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) chi += e1[i] * p[i][j] * e1[j] + e2[i] * q[i][j] * e2[j];

    result.ok = true;
    result.bins = mean + theta[0];
    result.varBins = mi[0][0];
    result.chiSquare = chi;
    return result;
}

double CramerRaoBins(double amplitude, double noiseVariance, double samples, int32_t numPoints) {
    const double snr = amplitude * amplitude / (2.0 * noiseVariance);
    return std::sqrt(12.0 / (snr * samples * (samples * samples - 1.0))) * numPoints / (2.0 * Pi);
}

}  // namespace meter
