// Synthetic recordings for the precise reading. See ToneBuffers.h.
#include "tests/support/ToneBuffers.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "meter/Estimators.h"

namespace tone_buffers {

namespace {
constexpr double MidScale = 128.0;
constexpr int32_t MaxSample = 255;
}  // namespace

TRecording::TRecording(std::vector<TPartial> partials, double noiseSteps, uint64_t seed, double sampleRateHz,
                       int32_t numPoints)
    : partials_(std::move(partials)),
      noiseSteps_(noiseSteps),
      random_(seed),
      sampleRateHz_(sampleRateHz),
      numPoints_(numPoints),
      samples_(static_cast<std::size_t>(numPoints)) {}

// Zero cents keeps Next on its closed-form branch. Set the vibrato before the first Next: the
// running phases advance only while it is on, so a later call would resume from the partials'
// starting phases.
void TRecording::SetVibrato(double cents, double hz) {
    vibratoCents_ = cents;
    vibratoHz_ = hz;
}

const std::vector<int32_t>& TRecording::Next() {
    constexpr double Pi = std::numbers::pi;
    // The running phases are seeded on the first call, so a vibrato starts from the same phase as
    // the steady form.
    if (phases_.size() != partials_.size()) {
        phases_.clear();
        for (const TPartial& p : partials_) phases_.push_back(p.phase);
    }
    for (int32_t i = 0; i < numPoints_; ++i) {
        // The index counts from the start of the recording, not of the buffer, so consecutive
        // buffers join without a phase jump.
        const auto t = static_cast<double>(position_ + i);
        double v = MidScale;
        for (std::size_t k = 0; k < partials_.size(); ++k) {
            const TPartial& p = partials_[k];
            // Decibels of amplitude, hence the 20: at 20 dB per second the gain is 0.1 after one
            // second of samples.
            const double gain =
                p.decayDbPerSecond > 0.0 ? std::pow(10.0, -p.decayDbPerSecond * t / sampleRateHz_ / 20.0) : 1.0;
            if (vibratoCents_ == 0.0) {
                v += gain * p.amplitude * std::cos(2.0 * Pi * p.hz / sampleRateHz_ * t + p.phase);
            } else {
                // The phase runs on sample by sample at the swung frequency.
                v += gain * p.amplitude * std::cos(phases_[k]);
                // The swing is in octaves, 1200 cents each: 50 cents at its peak takes 440 Hz to
                // about 452.9 Hz.
                const double swing = vibratoCents_ / 1200.0 * std::sin(2.0 * Pi * vibratoHz_ * t / sampleRateHz_);
                phases_[k] += 2.0 * Pi * p.hz * std::exp2(swing) / sampleRateHz_;
            }
        }
        if (noiseSteps_ > 0.0) v += noiseSteps_ * normal_(random_);
        // Rounding comes before the clamp, so a sum of 258.3 becomes 258 and then 255.
        samples_[static_cast<std::size_t>(i)] = std::clamp(static_cast<int32_t>(std::lround(v)), 0, MaxSample);
    }
    position_ += numPoints_;
    // The reference is to the member that the next call overwrites; copy it to keep a buffer.
    return samples_;
}

TAnalysis::TAnalysis(int32_t numPoints)
    : numPoints_(numPoints),
      samples_(static_cast<std::size_t>(numPoints)),
      re_(static_cast<std::size_t>(numPoints)),
      im_(static_cast<std::size_t>(numPoints) + 1),
      magnitude_(static_cast<std::size_t>(numPoints / 2)) {}

meter::TAnalysedBuffer TAnalysis::Analyse(const std::vector<int32_t>& samples, bool contiguous, double sampleRateHz) {
    if (static_cast<int32_t>(samples.size()) != numPoints_) throw std::invalid_argument("buffer of the wrong size");
    // The result points into this copy, so it outlasts the caller's buffer.
    samples_ = samples;
    const double mean = RemoveMean(samples_.data(), numPoints_, re_.data());
    uint8_t error = 0;
    TransformReal(numPoints_, false, re_, im_, error);
    if (error != 0) throw std::runtime_error("TransformReal refused the buffer");
    MeasureSpectrum(re_.data(), im_.data(), magnitude_.data(), numPoints_ / 2);  // the magnitudes

    // Starting from a fresh struct lets no field of the previous buffer survive. The returned copy
    // still shares this object's arrays.
    buffer_ = meter::TAnalysedBuffer();
    buffer_.samples = samples_.data();
    buffer_.numPoints = numPoints_;
    buffer_.mean = mean;
    buffer_.re = re_.data();
    buffer_.im = im_.data();
    buffer_.magnitude = magnitude_.data();
    buffer_.sampleRateHz = sampleRateHz;
    buffer_.bitsPerSample = 8;
    buffer_.contiguous = contiguous;
    return buffer_;
}

// Independent variances add: noise of 0.5 steps gives 0.25 + 1/12, about 0.333. Without noise the
// quantisation term remains.
double CramerRaoHz(double amplitude, double noiseSteps, double samples, double sampleRateHz) {
    // Bins of a one-point transform are multiples of the sampling rate.
    const double variance = noiseSteps * noiseSteps + meter::QuantisationStepVariance;
    return meter::CramerRaoBins(amplitude, variance, samples, 1) * sampleRateHz;
}

}  // namespace tone_buffers
