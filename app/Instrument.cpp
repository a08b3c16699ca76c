// The instrument: the precise reading beside the window's analysis. See
// Instrument.h.
#include "app/Instrument.h"

#include "app/U_Tonwick.h"


namespace tonwick {

TInstrument::TInstrument(TForm1& Form, bool liveInput, const meter::TMeterSettings& settings)
    : meter_(settings), live_(liveInput) {
    Form.OnSpectrumAnalyzed = [this](const TBufferAnalysis& analysis) { Analysed(analysis); };
}

void TInstrument::SetSettings(const meter::TMeterSettings& settings) {
    // Taken off with the correction it was made with, before the new one.
    const double raw = LastUncorrectedHz();
    meter_.SetSettings(settings);
    if (last_ && last_->tone) {
        // The last reading follows at once, so that a view shows the new
        // reference or correction without waiting for a buffer.
        last_->hz = meter::CorrectClockHz(raw, settings.clockPpm);
        meter::NameReading(*last_, settings);
    }
}

void TInstrument::Subscribe(TListener listener) { listeners_.push_back(std::move(listener)); }

double TInstrument::LastUncorrectedHz() const {
    if (!last_ || !last_->tone) return 0.0;
    return last_->hz / (1.0 + meter_.Settings().clockPpm * 1e-6);
}

void TInstrument::Analysed(const TBufferAnalysis& analysis) {
    // A buffer number that does not follow the previous one starts a new
    // run (Start counts from 1 again) or follows a gap.
    const bool contiguous = previousBuffer_ > 0 && analysis.BufferNumber == previousBuffer_ + 1;
    if (analysis.BufferNumber <= previousBuffer_) {
        meter_.Reset();
        last_.reset();
    }
    previousBuffer_ = analysis.BufferNumber;

    meter::TAnalysedBuffer buffer;
    buffer.samples = analysis.Samples;
    buffer.numPoints = analysis.NumPoints;
    buffer.mean = analysis.Mean;
    buffer.re = analysis.Re;
    buffer.im = analysis.Im;
    buffer.magnitude = analysis.Magnitude;
    buffer.sampleRateHz = CaptureSampleRate;
    buffer.bitsPerSample = analysis.BitsPerSample;
    buffer.contiguous = contiguous;
    last_ = meter_.Read(buffer);

    TBufferReading result{analysis, *last_, 0, 0.0, std::nullopt};
    result.buffer = analysis.BufferNumber;
    result.tSeconds = static_cast<double>(analysis.BufferNumber) * analysis.NumPoints / CaptureSampleRate;
    if (live_) result.utc = std::chrono::system_clock::now();
    for (const TListener& listener : listeners_) listener(result);
}

}  // namespace tonwick
