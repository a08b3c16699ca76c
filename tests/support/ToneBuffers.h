// Synthetic recordings for the precise reading: a sum of cosines and white
// noise, quantised to 8-bit unsigned samples as the card delivers them, and
// each buffer analysed as the window's analysis does it (RemoveMean,
// TransformReal, MeasureSpectrum from analysis/) before it is handed
// to meter::TMeter. Shared by the meter tests, the accuracy harness
// (bench/accuracy) and the benchmarks of the analysis and the reading.
//
// Any one thread at a time (the transform's tables are unit-level state).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "analysis/Analysis.h"
#include "fft/U_FFT2.h"
#include "meter/Meter.h"

namespace tone_buffers {

// The capture's buffers: 8192 samples at 11025 Hz, bins 1.35 Hz apart.
inline constexpr double RateHz = CaptureSampleRate;
inline constexpr int32_t N = CaptureBufferSize;
inline constexpr double BinHz = RateHz / N;
// A full-scale 8-bit sine: 127 steps about 128 (1 .. 255).
inline constexpr double FullScaleSteps = 127.0;

struct TPartial {
    double hz = 0.0;
    double amplitude = 0.0;         // peak, in 8-bit steps (127: full scale)
    double phase = 0.0;             // radians at the recording's first sample
    double decayDbPerSecond = 0.0;  // the amplitude falls by this from the first sample on
};

// A continuous recording: the partials (steady, decaying or with a vibrato)
// plus white Gaussian noise of
// standard deviation noiseSteps, rounded to whole steps around 128 and
// clamped to 0 .. 255, cut into consecutive buffers of numPoints samples.
class TRecording {
public:
    TRecording(std::vector<TPartial> partials, double noiseSteps, uint64_t seed, double sampleRateHz = RateHz,
               int32_t numPoints = N);

    // Every partial's frequency swings by +-cents about its own at `hz`
    // (sinusoidally in cents, starting upwards at the first sample).
    void SetVibrato(double cents, double hz);

    // The next buffer's samples (0 .. 255).
    const std::vector<int32_t>& Next();
    int64_t SamplesSoFar() const { return position_; }

private:
    std::vector<TPartial> partials_;
    double noiseSteps_;
    std::mt19937_64 random_;
    std::normal_distribution<double> normal_;
    double sampleRateHz_;
    int32_t numPoints_;
    int64_t position_ = 0;
    std::vector<int32_t> samples_;
    double vibratoCents_ = 0.0, vibratoHz_ = 0.0;
    std::vector<double> phases_;  // each partial's running phase under vibrato
};

// One buffer analysed as the program analyses it; the arrays stay valid
// until the next Analyse.
class TAnalysis {
public:
    explicit TAnalysis(int32_t numPoints = N);

    // Analyses a copy of `samples` (numPoints of them) and returns the
    // buffer as TMeter::Read takes it.
    meter::TAnalysedBuffer Analyse(const std::vector<int32_t>& samples, bool contiguous, double sampleRateHz = RateHz);
    const meter::TAnalysedBuffer& Buffer() const { return buffer_; }

private:
    int32_t numPoints_;
    std::vector<int32_t> samples_;
    TNvector2 re_, im_;
    std::vector<double> magnitude_;
    meter::TAnalysedBuffer buffer_;
};

// Cramér-Rao bound of the frequency (standard deviation, Hz) of a sine of
// peak amplitude `amplitude` steps in white noise of noiseSteps plus the
// quantisation's 1/12 step^2, over `samples` samples.
double CramerRaoHz(double amplitude, double noiseSteps, double samples, double sampleRateHz = RateHz);

}  // namespace tone_buffers
