// The reading source: the precise reading beside the window's analysis.
// See ReadingSource.h.
#include "app/ReadingSource.h"

#include "app/ShownText.h"
#include "app/U_Tonwick.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace tonwick {
namespace {

// A number as short as it reads back exactly ("10", "10.5").
std::string ShortestText(double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace

std::string TReadingSource::CaptureTroubleText(const std::string& why) {
    return Escaped(why) + "; one reading per buffer";
}

std::string TReadingSource::CaptureBackText(double readingsPerSecond) {
    return "the meter's own capture records again; " + ShortestText(readingsPerSecond) + " readings a second";
}

TReadingSource::TReadingSource(TForm1& Form, bool liveInput, const meter::TMeterSettings& settings)
    : form_(Form), meter_(settings), live_(liveInput) {
    Form.OnSpectrumAnalyzed = [this](const TBufferAnalysis& analysis) { OnBufferAnalysed(analysis); };
    Form.OnRecorderOpened = [this] { OnRecorderOpened(); };
    Form.OnRecordingStopped = [this] { OnRecordingStopped(); };
}

void TReadingSource::SetSettings(const meter::TMeterSettings& settings) {
    // Taken off with the correction it was made with, before the new one.
    const double raw = LastUncorrectedHz();
    meter_.SetSettings(settings);
    if (reader_) reader_->SetSettings(settings);
    if (lostReader_) lostReader_->SetSettings(settings);
    if (polyphony_) polyphony_->SetSettings(settings);
    if (last_ && last_->tone) {
        // The last reading follows at once, so that a view shows the new
        // reference or correction without waiting for a buffer.
        last_->hz = meter::CorrectClockHz(raw, settings.clockPpm);
        meter::NameReading(*last_, settings);
    }
}

void TReadingSource::Subscribe(TListener listener) { listeners_.push_back(std::move(listener)); }

void TReadingSource::SetReadingsPerSecond(std::optional<double> readingsPerSecond) {
    readingsPerSecond_ = readingsPerSecond;
}

// The recorder is open and about to record (a Start, or a lost input set up
// again): the meter's own capture opens beside it, before the recorder
// starts, so that it gets a sound file's frames from the first. A Start counts t from 0 again; a restart
// goes on from the last reading.
void TReadingSource::OnRecorderOpened() {
    tap_.reset();
    reader_.reset();
    lostReader_.reset();
    polyphony_.reset();
    if (!readingsPerSecond_) return;
    const bool restart = form_.GetBufferCount() > 0;
    if (!restart) {
        tLastSeconds_ = 0.0;
        tLastSamples_ = 0;
        tRateHz_ = 0.0;
        lastBuffer_ = {};
        lastReadout_.clear();
        newBuffer_ = false;
        last_.reset();
        captureMissed_ = false;
    }
    std::string error;
    tap_ = platform::OpenSampleTap(
        form_.OwnerHandle(), [this](const float* samples, int64_t count) { OnCaptureFragment(samples, count); },
        [this](const std::string& why) {
            // One event per buffer from here on; the reader keeps what
            // the capture recorded for the buffers that it covers.
            tap_.reset();
            lostReader_ = std::move(reader_);
            captureMissed_ = true;
            polyphony_.reset();
            if (OnCaptureTrouble) OnCaptureTrouble(why);
        },
        &error);
    if (!tap_) {
        captureMissed_ = true;
        if (OnCaptureTrouble) OnCaptureTrouble(error);
        return;
    }
    const double rateHz = tap_->Format().sampleRateHz;
    // t goes on from the last reading, in the new tap's samples.
    tBaseSamples_ = rateHz == tRateHz_ ? tLastSamples_ : std::llround(tLastSeconds_ * rateHz);
    tLastSamples_ = tBaseSamples_;
    tRateHz_ = rateHz;
    reader_ = std::make_unique<meter::TSlidingReader>(rateHz, *readingsPerSecond_, meter_.Settings());
    if (polyphonyMode_.mode != meter::TPolyphonyMode::Off)
        polyphony_ = std::make_unique<meter::TPolyphony>(rateHz, polyphonyMode_, meter_.Settings());
    // Live, a change of note is shown as soon as the capture has it: the
    // reader looks at every fragment. A file's readings come at the hops
    // only, and the capture wakes this thread then.
    if (live_)
        reader_->WatchChanges(true);
    else
        tap_->WakeEvery(reader_->HopSamples());
    if (std::exchange(captureMissed_, false) && OnCaptureNote) OnCaptureNote(CaptureBackText(*readingsPerSecond_));
    // A hop of whole samples that makes the rate another by 1 % or more
    // (a rate of a few hundred hertz): the real rate.
    const double realPerSecond = rateHz / static_cast<double>(reader_->HopSamples());
    if (std::abs(realPerSecond - *readingsPerSecond_) >= RoundedRateNoted * *readingsPerSecond_) {
        char real[32];
        std::snprintf(real, sizeof real, "%.6g", realPerSecond);
        std::string text = std::string(real) + " readings a second rather than " + ShortestText(*readingsPerSecond_) +
                           ": one every " + std::to_string(reader_->HopSamples()) + " samples of the input's " +
                           ShortestText(rateHz) + " Hz";
        if (text != roundingSaid_ && OnCaptureNote) OnCaptureNote(text);
        roundingSaid_ = std::move(text);
    }
}

void TReadingSource::OnRecordingStopped() {
    tap_.reset();
    reader_.reset();
    lostReader_.reset();
    polyphony_.reset();
}

void TReadingSource::OnCaptureFragment(const float* samples, int64_t count) {
    if (polyphony_) {
        fragment_ = samples;
        fragmentCount_ = count;
        fragmentStart_ = polyphony_->SamplesAppended();
    }
    if (reader_)
        reader_->Append(samples, count, [this](const meter::TSlidingReading& sliding) { OnSlidingReading(sliding); });
    if (polyphony_) FeedPolyphony(fragmentStart_ + count);
    fragment_ = nullptr;
}

// The polyphony's stream follows the reader's: the fragment's samples up to
// sample `upTo` of the stream.
void TReadingSource::FeedPolyphony(int64_t upTo) {
    if (!polyphony_ || fragment_ == nullptr) return;
    const int64_t from = polyphony_->SamplesAppended() - fragmentStart_;
    const int64_t to = std::min(upTo - fragmentStart_, fragmentCount_);
    if (from >= 0 && to > from) polyphony_->Append(fragment_ + from, to - from);
}

void TReadingSource::OnSlidingReading(const meter::TSlidingReading& sliding) {
    last_ = sliding.reading;
    tLastSamples_ = tBaseSamples_ + sliding.endSample;
    tLastSeconds_ = static_cast<double>(tLastSamples_) / sliding.sampleRateHz;
    TBufferReading result{lastBuffer_, *last_, lastBuffer_.BufferNumber, tLastSeconds_, std::nullopt};
    result.newBuffer = std::exchange(newBuffer_, false);
    if (polyphony_) {
        FeedPolyphony(sliding.endSample);
        result.polyphony = &polyphony_->Read();
    }
    Notify(result);
}

void TReadingSource::Notify(const TBufferReading& reading) {
    TBufferReading result = reading;
    result.input = input_;
    if (live_) result.utc = std::chrono::system_clock::now();
    for (const TListener& listener : listeners_) listener(result);
}

double TReadingSource::LastUncorrectedHz() const {
    if (!last_ || !last_->tone) return 0.0;
    return last_->hz / (1.0 + meter_.Settings().clockPpm * 1e-6);
}

void TReadingSource::OnBufferAnalysed(const TBufferAnalysis& analysis) {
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
    // Read also while the sliding reader gives the readings, and then left
    // unused (no listener hears a buffer's own reading while the meter's
    // capture runs): the meter remembers each buffer for the next
    // contiguous one, so that when the capture is lost and the run goes
    // over to one reading per buffer, its first reading is taken as every
    // other one is.
    meter::TReading reading = meter_.Read(buffer);

    if (readingsPerSecond_) {
        // Per reading: the buffer waits for the next sliding reading. Its
        // values stay where the form keeps them until the next buffer; the
        // read-out's text is the form's working line, kept here. (Kept
        // also while the capture is away, for the readings when it is back.)
        lastBuffer_ = analysis;
        lastReadout_.assign(analysis.Readout);
        lastBuffer_.Readout = lastReadout_;
        newBuffer_ = reader_ != nullptr;
        if (reader_) return;
    }
    const double tSeconds = static_cast<double>(analysis.BufferNumber) * analysis.NumPoints / CaptureSampleRate;
    if (lostReader_) {
        // The capture lost in this run recorded this buffer's span to its
        // end (a capture ahead of the recorder when it went): the reading
        // is taken from its samples at the input's rate and resolution
        // rather than from the 8-bit copy. The board keeps the copy's.
        const double rateHz = lostReader_->SampleRateHz();
        const int64_t end = std::llround(tSeconds * rateHz) - tBaseSamples_;
        const int64_t span = std::llround(static_cast<double>(analysis.NumPoints) / CaptureSampleRate * rateHz);
        lostReader_->ReadEarlier(end, span, reading);
    }
    last_ = reading;
    TBufferReading result{analysis, *last_, 0, 0.0, std::nullopt};
    result.buffer = analysis.BufferNumber;
    result.tSeconds = tSeconds;
    // A capture that opens again later goes on from here.
    tLastSeconds_ = result.tSeconds;
    tRateHz_ = 0.0;
    Notify(result);
}

}  // namespace tonwick
