// The reading source around the window's logic: takes what TForm1's analysis
// made of each buffer (OnSpectrumAnalyzed), adds the precise reading of
// meter/ and hands both to every view that subscribed: the window's reading
// panel and plots, the console's board and streams, the log file.
//
// User-interface thread (the thread that runs the form) only. The reading's
// texts are in ReadingTexts.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Analysis.h"
#include "app/BufferReading.h"
#include "app/ReadingTexts.h"
#include "meter/Meter.h"
#include "meter/Polyphony.h"
#include "meter/SlidingReader.h"
#include "platform/SampleTap.h"

class TForm1;  // app/U_Tonwick.h

namespace tonwick {

class TReadingSource {
public:
    using TListener = std::function<void(const TBufferReading&)>;

    // Takes Form.OnSpectrumAnalyzed for itself; `Form` outlives the
    // reading source. `liveInput`: the input is a live device (readings carry
    // wall-clock times), not a sound file.
    TReadingSource(TForm1& Form, bool liveInput, const meter::TMeterSettings& settings = {});
    TReadingSource(const TReadingSource&) = delete;
    TReadingSource& operator=(const TReadingSource&) = delete;

    // Takes effect from the next buffer.
    void SetSettings(const meter::TMeterSettings& settings);
    const meter::TMeterSettings& Settings() const { return meter_.Settings(); }

    // Listeners are called in the order they subscribed, after each
    // analysed buffer, or in the per-reading mode after each sliding reading.
    void Subscribe(TListener listener);

    // The per-reading mode: from the next Start on, readings come from the
    // meter's own capture (platform/SampleTap.h) at `readingsPerSecond`
    // (meter::MinReadingsPerSecond .. MaxReadingsPerSecond: the option's row
    // refuses others and the settings read them as the default; the sliding
    // reader holds its own rate to that range), one event per reading; with
    // live input, also one as soon as the note changes between them
    // (meter::TSlidingReader::WatchChanges, fed every fragment as it is
    // captured). None (the default): one event per buffer. When the capture
    // cannot open, or is lost during a run, the run has one event per buffer
    // from then on, and OnCaptureTrouble hears why.
    void SetReadingsPerSecond(std::optional<double> readingsPerSecond);
    const std::optional<double>& ReadingsPerSecond() const { return readingsPerSecond_; }
    // True while the meter's own capture feeds the readings.
    bool PerReading() const { return tap_ != nullptr; }
    // One line: why the meter's own capture could not open or stopped.
    std::function<void(const std::string&)> OnCaptureTrouble;
    // What the front-ends say of it: `why`, escaped, and that the readings
    // now come one per buffer.
    static std::string CaptureTroubleText(const std::string& why);
    // One line on the cadence besides a loss, said as a loss is: the
    // meter's own capture records again after it was lost or could not
    // open (CaptureBackText), or the readings come at another rate than
    // asked, because the hop is a whole number of the input's samples, by
    // RoundedRateNoted of the rate or more (said once for each such rate).
    std::function<void(const std::string&)> OnCaptureNote;
    static std::string CaptureBackText(double readingsPerSecond);
    static constexpr double RoundedRateNoted = 0.01;

    // Strum or tones mode (meter/Polyphony.h), from the next Start on; read
    // beside the sliding reader, so only with readings per second. Off by
    // default.
    void SetPolyphony(const meter::TPolyphonySettings& mode) { polyphonyMode_ = mode; }
    const meter::TPolyphonySettings& Polyphony() const { return polyphonyMode_; }

    // The input's name that readings carry (TBufferReading::input).
    void SetInputName(std::string name) { input_ = std::move(name); }
    const std::string& InputName() const { return input_; }

    // The reading of the last analysed buffer of this run, if any.
    const std::optional<meter::TReading>& LastReading() const { return last_; }
    // The uncorrected frequency of the last reading (for calibration), Hz.
    double LastUncorrectedHz() const;

private:
    void OnBufferAnalysed(const TBufferAnalysis& analysis);
    void OnRecorderOpened();
    void OnRecordingStopped();
    void OnCaptureFragment(const float* samples, int64_t count);
    void OnSlidingReading(const meter::TSlidingReading& sliding);
    void Notify(const TBufferReading& reading);

    TForm1& form_;
    meter::TMeter meter_;
    bool live_;
    int32_t previousBuffer_ = 0;
    std::optional<meter::TReading> last_;
    std::vector<TListener> listeners_;
    std::string input_;

    // The per-reading mode.
    std::optional<double> readingsPerSecond_;
    std::unique_ptr<platform::TSampleTap> tap_;
    std::unique_ptr<meter::TSlidingReader> reader_;
    // The reader of a capture lost during this run: the buffers that it
    // recorded to their end are read from its samples.
    std::unique_ptr<meter::TSlidingReader> lostReader_;
    // t of the current tap's sample 0, in its samples: a restart goes on
    // from the last reading, so that t counts the samples read (exact
    // fractions of the rate, which the streams print shortest).
    int64_t tBaseSamples_ = 0;
    double tRateHz_ = 0.0;        // the current tap's rate; 0 before the first
    double tLastSeconds_ = 0.0;   // t of the last sliding reading
    int64_t tLastSamples_ = 0;    // the same in the current tap's samples
    bool captureMissed_ = false;  // the capture was lost or did not open since the run's first Start
    std::string roundingSaid_;    // the last rounded rate said
    TBufferAnalysis lastBuffer_;  // the last completed buffer's analysis (empty before the first)
    std::string lastReadout_;     // its read-out, which lastBuffer_.Readout shows
    bool newBuffer_ = false;      // a buffer completed since the last event

    // Strum or tones mode: fed the capture's samples up to each reading's end.
    meter::TPolyphonySettings polyphonyMode_;
    std::unique_ptr<meter::TPolyphony> polyphony_;
    const float* fragment_ = nullptr;  // the fragment being read, while it is
    int64_t fragmentCount_ = 0;
    int64_t fragmentStart_ = 0;  // its first sample's number in the stream
    void FeedPolyphony(int64_t upTo);
};

}  // namespace tonwick
