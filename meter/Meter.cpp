// The precise reading. See Meter.h.
//
// Provisional estimator: the largest bin refined by a parabola through the
// log magnitudes of its neighbours. It is replaced by the measured
// combination of estimators; the interface stays.
#include "Meter.h"

#include <algorithm>
#include <cmath>

namespace meter {

struct TMeter::TPrevious {};
void TMeter::TPreviousDeleter::operator()(TPrevious* p) const { delete p; }

TMeter::TMeter(const TMeterSettings& settings) : settings_(settings) {}

void TMeter::SetSettings(const TMeterSettings& settings) { settings_ = settings; }

void TMeter::Reset() { previous_.reset(); }

namespace {

double ToDbfs(double ratio) {
    return ratio > 0.0 ? std::max(20.0 * std::log10(ratio), FloorDbfs) : FloorDbfs;
}

}  // namespace

TReading TMeter::Read(const TAnalysedBuffer& buffer) {
    TReading reading;
    const int32_t n = buffer.numPoints;
    if (n <= 0 || buffer.samples == nullptr) return reading;

    const double fullScale = buffer.bitsPerSample == 16 ? 32768.0 : 128.0;
    const double mid = buffer.bitsPerSample == 16 ? 0.0 : 128.0;
    const int32_t low = buffer.bitsPerSample == 16 ? -32768 : 0;
    const int32_t high = buffer.bitsPerSample == 16 ? 32767 : 255;
    double sumSquares = 0.0;
    double peak = 0.0;
    for (int32_t t = 0; t < n; ++t) {
        const double x = buffer.samples[t] - buffer.mean;
        sumSquares += x * x;
        peak = std::max(peak, std::fabs(buffer.samples[t] - mid));
        if (buffer.samples[t] <= low || buffer.samples[t] >= high) reading.clipped = true;
    }
    reading.levelDbfs = ToDbfs(std::sqrt(sumSquares / n) / fullScale);
    reading.peakDbfs = ToDbfs(peak / fullScale);

    if (n < 8 || buffer.magnitude == nullptr) return reading;
    const int32_t bins = n / 2;
    int32_t k = 1;
    double total = 0.0;
    for (int32_t i = 1; i < bins; ++i) {
        total += buffer.magnitude[i] * buffer.magnitude[i];
        if (buffer.magnitude[i] > buffer.magnitude[k]) k = i;
    }
    const double peakPower = buffer.magnitude[k] * buffer.magnitude[k];
    if (!(peakPower > 0.0) || peakPower < 0.01 * total || k < 2 || k >= bins - 1) return reading;
    const double a = std::log(std::max(buffer.magnitude[k - 1], 1e-300));
    const double b = std::log(buffer.magnitude[k]);
    const double c = std::log(std::max(buffer.magnitude[k + 1], 1e-300));
    const double denominator = a - 2.0 * b + c;
    const double delta = denominator != 0.0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
    const double binHz = buffer.sampleRateHz / n;
    reading.tone = true;
    reading.hz = CorrectClockHz((k + delta) * binHz, settings_.clockPpm);
    reading.uncertaintyHz = 0.05 * binHz;
    reading.snrDb = 10.0 * std::log10(peakPower / std::max(total - peakPower, 1e-300));
    reading.note = NearestNote(reading.hz, settings_.a4Hz);
    return reading;
}

TNote NearestNote(double hz, double a4Hz) {
    static constexpr const char* Names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Semitones from C0; A4 is 57 semitones above it.
    const double semitones = 12.0 * std::log2(hz / a4Hz) + 57.0;
    const double nearest = std::floor(semitones + 0.5);
    const auto index = static_cast<long long>(nearest);
    const long long octave = index >= 0 ? index / 12 : -((-index + 11) / 12);
    const int pitch = static_cast<int>(index - octave * 12);
    TNote note;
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
