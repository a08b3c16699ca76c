// The sliding reading. See SlidingReader.h.
#include "meter/SlidingReader.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "fft/U_FFT2.h"

namespace meter {

namespace {
// The span of every reading for now: the largest power of two within 0.2 s.
int32_t SpanFor(double rateHz) {
    int32_t n = 8;
    while (n * 2 <= rateHz * 0.2) n *= 2;
    return n;
}
}  // namespace

struct TSlidingReader::TState {
    double rateHz = 0.0;
    int64_t hop = 1;
    TMeter meter;
    std::vector<float> recent;  // the newest samples, at most a span's worth beyond a hop
    int64_t appended = 0;
    int64_t nextEnd = 0;
    int32_t span = 8;
    std::vector<int32_t> samples;
    TNvector2 re, im;
    std::vector<double> reCopy, imCopy, magnitude;
};

TSlidingReader::TSlidingReader(double sampleRateHz, double readingsPerSecond, const TMeterSettings& settings)
    : state_(std::make_unique<TState>()) {
    state_->rateHz = sampleRateHz;
    const double perSecond = std::clamp(readingsPerSecond, MinReadingsPerSecond, MaxReadingsPerSecond);
    state_->hop = std::max<int64_t>(1, std::llround(sampleRateHz / perSecond));
    state_->meter.SetSettings(settings);
    state_->span = SpanFor(sampleRateHz);
    Reset();
}

TSlidingReader::~TSlidingReader() = default;

void TSlidingReader::SetSettings(const TMeterSettings& settings) { state_->meter.SetSettings(settings); }
const TMeterSettings& TSlidingReader::Settings() const { return state_->meter.Settings(); }
double TSlidingReader::SampleRateHz() const { return state_->rateHz; }
int64_t TSlidingReader::HopSamples() const { return state_->hop; }

void TSlidingReader::Reset() {
    state_->recent.clear();
    state_->appended = 0;
    state_->nextEnd = state_->hop;
    state_->meter.Reset();
}

void TSlidingReader::Append(const float* samples, int64_t count, const TOnReading& onReading) {
    TState& s = *state_;
    for (int64_t i = 0; i < count; ++i) {
        const float x = std::isnan(samples[i]) ? 0.0f : samples[i];
        s.recent.push_back(x);
        ++s.appended;
        if (s.appended < s.nextEnd) continue;
        s.nextEnd += s.hop;

        const int32_t n = s.span;
        const int64_t have = static_cast<int64_t>(s.recent.size());
        const int64_t from = std::max<int64_t>(0, have - n);
        s.samples.assign(n, 0);
        for (int64_t t = from; t < have; ++t)
            s.samples[n - (have - t)] =
                static_cast<int32_t>(std::lround(std::clamp(s.recent[t] * 32768.0f, -32768.0f, 32767.0f)));
        if (have > n) s.recent.erase(s.recent.begin(), s.recent.begin() + (have - n));

        double mean = 0.0;
        for (int32_t t = 0; t < n; ++t) mean += s.samples[t];
        mean /= n;
        if (static_cast<int32_t>(s.re.size()) != n) {
            s.re = TNvector2(n);
            s.im = TNvector2(n);
        }
        for (int32_t t = 0; t < n; ++t) {
            s.re[t] = s.samples[t] - mean;
            s.im[t] = 0.0;
        }
        uint8_t err = 0;
        TransformReal(n, false, s.re, s.im, err);
        s.reCopy.assign(n / 2, 0.0);
        s.imCopy.assign(n / 2, 0.0);
        s.magnitude.assign(n / 2, 0.0);
        for (int32_t k = 0; k < n / 2; ++k) {
            s.reCopy[k] = s.re[k];
            s.imCopy[k] = s.im[k];
            s.magnitude[k] = std::hypot(s.re[k], s.im[k]) / std::sqrt(8.0);
        }

        TAnalysedBuffer buffer;
        buffer.samples = s.samples.data();
        buffer.numPoints = n;
        buffer.mean = mean;
        buffer.re = s.reCopy.data();
        buffer.im = s.imCopy.data();
        buffer.magnitude = s.magnitude.data();
        buffer.sampleRateHz = s.rateHz;
        buffer.bitsPerSample = 16;
        buffer.contiguous = false;
        TSlidingReading reading;
        reading.reading = s.meter.Read(buffer);
        reading.endSample = s.appended;
        reading.spanSamples = std::min<int64_t>(n, s.appended);
        reading.sampleRateHz = s.rateHz;
        onReading(reading);
    }
}

}  // namespace meter
