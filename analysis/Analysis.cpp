// Analysis: the steps of one buffer's analysis. See Analysis.h.
#include "analysis/Analysis.h"

#include <algorithm>
#include <cmath>

namespace {

// Peak tracking over bins in increasing order; one instance per analysis.
// The magnitudes at both indices are held apart from the array so that the
// scan only compares registers.
struct TPeakTracker {
    TSpectrumPeaks p;
    double largest;
    double second;
    double total = 0.0;

    // Both places start at bin 0, which is then compared with itself.
    explicit TPeakTracker(double magnitude0) : largest(magnitude0), second(magnitude0) {}

    // Strict comparisons: between equal magnitudes the holder keeps its place.
    void Add(double m, int32_t k) {
        total += m * m;
        if (m > largest) {
            if (largest > second) {
                p.Second = p.Largest;
                second = largest;
            }
            p.Largest = k;
            largest = m;
        } else if (m > second) {
            p.Second = k;
            second = m;
        }
    }
    TSpectrumPeaks Result() {
        p.TotalPower = total;
        return p;
    }
};

const double MagnitudeDivisor = std::sqrt(2.0) * 2.0;  // D

// re = Re / D and im = Im / D divide (not multiply by 1/D) as the formula says.
double BinMagnitude(double Re, double Im) {
    const double re = Re / MagnitudeDivisor;
    const double im = Im / MagnitudeDivisor;
    return std::sqrt(re * re + im * im);
}

}  // namespace

double RemoveMean(const int32_t* Samples, int32_t N, double* Signal) {
    if (N <= 0) return 0.0;  // no samples, no mean
    int64_t sum = 0;
    for (int32_t t = 0; t < N; ++t) sum += Samples[t];
    const double mean = static_cast<double>(sum) / N;
    for (int32_t t = 0; t < N; ++t) Signal[t] = Samples[t] - mean;
    return mean;
}

void ComputeMagnitudes(const double* Re, const double* Im, double* Magnitude, int32_t Count) {
    for (int32_t k = 0; k < Count; ++k) Magnitude[k] = BinMagnitude(Re[k], Im[k]);
}

TSpectrumPeaks TrackPeaks(const double* Magnitude, int32_t Count) {
    if (Count <= 0) return TSpectrumPeaks();
    TPeakTracker tracker(Magnitude[0]);
    for (int32_t k = 0; k < Count; ++k) tracker.Add(Magnitude[k], k);
    return tracker.Result();
}

TSpectrumPeaks MeasureSpectrum(const double* Re, const double* Im, double* Magnitude, int32_t Count) {
    if (Count <= 0) return TSpectrumPeaks();
    TPeakTracker tracker(BinMagnitude(Re[0], Im[0]));
    for (int32_t k = 0; k < Count; ++k) {
        Magnitude[k] = BinMagnitude(Re[k], Im[k]);
        tracker.Add(Magnitude[k], k);
    }
    return tracker.Result();
}

double BinFrequency(int32_t Bin, int32_t NumPoints) {
    // The product in 64 bits: the same value as in 32 bits for every point
    // count the transform accepts, and no overflow for any other.
    return static_cast<double>(static_cast<int64_t>(Bin) * CaptureSampleRate) / NumPoints;
}

double EstimateToneFrequency(const TSpectrumPeaks& Peaks, const double* Magnitude, int32_t NumPoints) {
    const int32_t lower = std::min(Peaks.Largest, Peaks.Second);
    const int32_t upper = std::max(Peaks.Largest, Peaks.Second);
    const double fLower = BinFrequency(lower, NumPoints);
    if (upper - lower != 1) return fLower;
    const double weight = Magnitude[lower] + Magnitude[upper];
    // Two distinct bins hold places only if one of them has a positive
    // magnitude; the test keeps fed-in data from dividing by zero.
    if (!(weight > 0.0)) return fLower;
    const double fUpper = BinFrequency(upper, NumPoints);
    return fLower + (fUpper - fLower) * Magnitude[upper] / weight;
}
