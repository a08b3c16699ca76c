// Frequency estimators of the precise reading, on the spectrum that the
// window's analysis already computed (TransformReal's rectangular bins,
// scaled by 1/sqrt(N)). TMeter (Meter.h) combines them; the accuracy harness
// (bench/accuracy) and the tests call them one by one.
//
// - Jacobsen's three-bin estimator with Candan's bias correction
//   (E. Jacobsen, P. Kootsookos, IEEE Signal Processing Magazine 2007;
//   C. Candan, IEEE Signal Processing Letters 2011): the start of the fit.
// - Grandke's two-bin ratio on Hann-windowed bins derived from the
//   rectangular ones (T. Grandke, IEEE Trans. Instrum. Meas. 1983) and
//   Quinn's second estimator (B. G. Quinn, IEEE Trans. Signal Processing
//   1997): kept for comparison in the harness.
// - The least-squares fit of a sine plus a constant (the maximum-likelihood
//   estimate in white noise), solved by Gauss-Newton steps on the bins
//   around the peak with the exact transform of the sine: its own
//   Dirichlet kernel and that of its negative-frequency image, which biases
//   every estimator that ignores it at low frequencies.
// - The phase advance between two contiguous buffers, combined with both
//   buffers' own frequencies by generalised least squares.
//
// Frequencies here are in bins (Hz = bins * rate / N). Depends on the
// standard library only. Any thread; no state.
#pragma once

#include <complex>
#include <cstdint>

namespace meter {

// Bins 0 .. numPoints/2 - 1 of one buffer's transform: re[k] + i im[k] =
// X_k / sqrt(N). Not owned.
struct TSpectrumView {
    const double* re = nullptr;
    const double* im = nullptr;
    int32_t numPoints = 0;  // N, a power of two

    int32_t Bins() const { return numPoints / 2; }
    std::complex<double> Bin(int32_t k) const { return {re[k], im[k]}; }
};

// Fractional offset of the tone from bin k (in -0.5 .. 0.5 when the tone
// lies nearest to k) from bins k-1, k, k+1. k in 1 .. Bins()-2.
double JacobsenCandanOffset(const TSpectrumView& spectrum, int32_t k);
double GrandkeHannOffset(const TSpectrumView& spectrum, int32_t k);  // k in 2 .. Bins()-3
double QuinnOffset(const TSpectrumView& spectrum, int32_t k);

// One sinusoid in one buffer: x_t = 2 Re(alpha e^(2 pi i nu t / N)) (+ a
// constant that the mean removal took away), t = 0 .. N-1.
struct TSineFit {
    bool ok = false;               // converged near its start
    double bins = 0.0;             // nu
    std::complex<double> alpha{};  // complex amplitude at t = 0, sample units
    double noiseVariance = 0.0;    // per sample (= per scaled bin), from the residual around the peak
    double varBins = 0.0;          // variance of nu, bins^2 (undithered quantisation weighted, see TFitOptions)
    double centrePhase = 0.0;      // phase at the buffer's centre t = (N-1)/2, radians
    double varPhase = 0.0;         // variance of centrePhase, rad^2
    double covBinsPhase = 0.0;     // covariance of nu and centrePhase
    int32_t iterations = 0;        // Gauss-Newton steps taken

    double Amplitude() const { return 2.0 * std::abs(alpha); }  // peak amplitude, sample units
    // The tone's power in its own bin if it lay on a bin centre over the
    // noise in one bin: |alpha|^2 N / noiseVariance.
    double PeakToFloor(int32_t numPoints) const;
};

// Variance of rounding to whole steps, per sample: 1/12 of a step squared,
// the least noise a captured buffer has.
inline constexpr double QuantisationStepVariance = 1.0 / 12.0;

struct TFitOptions {
    int32_t fitHalfWidth = 8;     // bins each side of the peak that the fit uses
    int32_t noiseHalfWidth = 24;  // bins each side whose residual gives the noise variance
    // Variance of the samples' quantisation, QuantisationStepVariance for
    // whole steps (0: not known): the floor of noiseVariance. Where it dominates the noise (no
    // dither), the quantisation error is a deterministic function of the
    // tone's phase, and its spurs pull like interfering tones: the
    // uncertainties then count it at up to four times its variance.
    double quantisationVariance = 0.0;
    int32_t maxIterations = 8;
    // The negative-frequency image in the model; without it (for
    // comparison only) the fit is biased at low frequencies like the
    // three-bin formulas.
    bool modelImage = true;
    // Only the sine itself (ok, bins, alpha, iterations), as taken off the
    // bins of another line's fit: the same values as the full fit, without
    // the noise variance and the uncertainties, which are then left 0.
    bool sineOnly = false;
};

// Least-squares fit of one sine to the bins around `startBins` (a first
// estimate in bins, within about a quarter of a bin), with the models of
// the `others` (already fitted sines, e.g. the partials of a harmonic
// series) taken off the bins first. Returns ok = false when the spectrum
// is too short for the window or the fit wanders more than a bin away.
TSineFit FitSine(const TSpectrumView& spectrum, double startBins, const TFitOptions& options = {},
                 const TSineFit* others = nullptr, int32_t otherCount = 0);

// The fit started from the largest of bins k-1 .. k+1 refined by
// Jacobsen-Candan.
TSineFit FitSineAtPeak(const TSpectrumView& spectrum, int32_t k, const TFitOptions& options = {},
                       const TSineFit* others = nullptr, int32_t otherCount = 0);

// The transform of the fitted sine (tone and image) at bin k, scaled as
// TSpectrumView's bins.
std::complex<double> SineBin(const TSineFit& fit, int32_t numPoints, int32_t k);

// Two contiguous buffers of one steady tone: `first` fitted in the earlier
// buffer, `second` in the next one, N samples later. The frequency that
// explains both buffers' frequencies and the phase advance between their
// centres (2 pi nu over N samples), by generalised least squares.
struct TPhaseAdvance {
    bool ok = false;    // the phase advance could be resolved (each buffer's own nu well within half a bin)
    double bins = 0.0;  // nu
    double varBins = 0.0;
    double chiSquare = 0.0;  // misfit of the four measurements, 2 degrees of freedom
};
TPhaseAdvance CombineContiguous(const TSineFit& first, const TSineFit& second);

// Cramér-Rao bound of nu (standard deviation, bins) for a sine of peak
// amplitude `amplitude` in white noise of variance `noiseVariance` per
// sample, over `samples` samples: sqrt(12 / (snr samples (samples^2 - 1)))
// * N / (2 pi) with snr = amplitude^2 / (2 noiseVariance) and N the
// transform length that defines a bin.
double CramerRaoBins(double amplitude, double noiseVariance, double samples, int32_t numPoints);

}  // namespace meter
