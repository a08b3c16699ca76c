// The instrument: the precise reading beside the window's analysis. See
// Instrument.h.
#include "app/Instrument.h"

#include "app/ShownText.h"
#include "app/U_Tonwick.h"

#include <algorithm>
#include <utility>

namespace tonwick {

std::string TInstrument::CaptureTroubleText(const std::string& why) {
    return Escaped(why) + "; one reading per buffer";
}

TInstrument::TInstrument(TForm1& Form, bool liveInput, const meter::TMeterSettings& settings)
    : form_(Form), meter_(settings), live_(liveInput) {
    Form.OnSpectrumAnalyzed = [this](const TBufferAnalysis& analysis) { Analysed(analysis); };
    Form.OnRecorderOpened = [this] { Started(); };
    Form.OnRecordingStopped = [this] { Stopped(); };
}

void TInstrument::SetSettings(const meter::TMeterSettings& settings) {
    // Taken off with the correction it was made with, before the new one.
    const double raw = LastUncorrectedHz();
    meter_.SetSettings(settings);
    if (reader_) reader_->SetSettings(settings);
    if (polyphony_) polyphony_->SetSettings(settings);
    if (last_ && last_->tone) {
        // The last reading follows at once, so that a view shows the new
        // reference or correction without waiting for a buffer.
        last_->hz = meter::CorrectClockHz(raw, settings.clockPpm);
        meter::NameReading(*last_, settings);
    }
}

void TInstrument::Subscribe(TListener listener) { listeners_.push_back(std::move(listener)); }

void TInstrument::SetReadingsPerSecond(std::optional<double> readingsPerSecond) {
    if (readingsPerSecond)
        readingsPerSecond = std::clamp(*readingsPerSecond, meter::MinReadingsPerSecond, meter::MaxReadingsPerSecond);
    readingsPerSecond_ = readingsPerSecond;
}

// The recorder is open and about to record (a Start, or a lost input set up
// again): the meter's own capture opens beside it, before the recorder
// starts, so that it gets a sound file's frames from the first. A Start counts t from 0 again; a restart
// goes on from the last reading.
void TInstrument::Started() {
    tap_.reset();
    reader_.reset();
    polyphony_.reset();
    if (!readingsPerSecond_) return;
    if (form_.GetBufferCount() == 0) {
        tBaseSeconds_ = 0.0;
        tLastSeconds_ = 0.0;
        lastBuffer_ = {};
        lastReadout_.clear();
        newBuffer_ = false;
        last_.reset();
    } else {
        tBaseSeconds_ = tLastSeconds_;
    }
    std::string error;
    tap_ = platform::OpenSampleTap(
        form_.OwnerHandle(), [this](const float* samples, int64_t count) { Fragment(samples, count); },
        [this](const std::string& why) {
            // One event per buffer from here on.
            tap_.reset();
            reader_.reset();
            polyphony_.reset();
            if (OnCaptureTrouble) OnCaptureTrouble(why);
        },
        &error);
    if (!tap_) {
        if (OnCaptureTrouble) OnCaptureTrouble(error);
        return;
    }
    reader_ =
        std::make_unique<meter::TSlidingReader>(tap_->Format().sampleRateHz, *readingsPerSecond_, meter_.Settings());
    if (polyphonyMode_.mode != meter::TPolyphonyMode::Off)
        polyphony_ =
            std::make_unique<meter::TPolyphony>(tap_->Format().sampleRateHz, polyphonyMode_, meter_.Settings());
    // The reader reads at every hop only: the capture wakes this thread then.
    tap_->WakeEvery(reader_->HopSamples());
}

void TInstrument::Stopped() {
    tap_.reset();
    reader_.reset();
    polyphony_.reset();
}

void TInstrument::Fragment(const float* samples, int64_t count) {
    if (polyphony_) {
        fragment_ = samples;
        fragmentCount_ = count;
        fragmentStart_ = polyphony_->SamplesAppended();
    }
    if (reader_) reader_->Append(samples, count, [this](const meter::TSlidingReading& sliding) { Slid(sliding); });
    if (polyphony_) FeedPolyphony(fragmentStart_ + count);
    fragment_ = nullptr;
}

// The polyphony's stream follows the reader's: the fragment's samples up to
// sample `upTo` of the stream.
void TInstrument::FeedPolyphony(int64_t upTo) {
    if (!polyphony_ || fragment_ == nullptr) return;
    const int64_t from = polyphony_->SamplesAppended() - fragmentStart_;
    const int64_t to = std::min(upTo - fragmentStart_, fragmentCount_);
    if (from >= 0 && to > from) polyphony_->Append(fragment_ + from, to - from);
}

void TInstrument::Slid(const meter::TSlidingReading& sliding) {
    last_ = sliding.reading;
    tLastSeconds_ = tBaseSeconds_ + static_cast<double>(sliding.endSample) / sliding.sampleRateHz;
    TBufferReading result{lastBuffer_, *last_, lastBuffer_.BufferNumber, tLastSeconds_, std::nullopt};
    result.newBuffer = std::exchange(newBuffer_, false);
    if (polyphony_) {
        FeedPolyphony(sliding.endSample);
        result.polyphony = &polyphony_->Read();
    }
    Notify(result);
}

void TInstrument::Notify(const TBufferReading& reading) {
    TBufferReading result = reading;
    result.input = input_;
    if (live_) result.utc = std::chrono::system_clock::now();
    for (const TListener& listener : listeners_) listener(result);
}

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
        if (!reader_) last_.reset();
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
    const meter::TReading reading = meter_.Read(buffer);

    if (reader_) {
        // Per reading: the buffer waits for the next sliding reading. Its
        // values stay where the form keeps them until the next buffer; the
        // read-out's text is the form's working line, kept here.
        lastBuffer_ = analysis;
        lastReadout_.assign(analysis.Readout);
        lastBuffer_.Readout = lastReadout_;
        newBuffer_ = true;
        return;
    }
    last_ = reading;
    TBufferReading result{analysis, *last_, 0, 0.0, std::nullopt};
    result.buffer = analysis.BufferNumber;
    result.tSeconds = static_cast<double>(analysis.BufferNumber) * analysis.NumPoints / CaptureSampleRate;
    Notify(result);
}

}  // namespace tonwick
