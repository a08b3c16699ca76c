// The instrument around the window's logic: takes what TForm1's analysis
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
#include <optional>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "app/ReadingTexts.h"
#include "meter/Meter.h"

class TForm1;  // app/U_Tonwick.h

namespace tonwick {

// One analysed buffer with its reading; valid only during the listener's call.
struct TBufferReading {
    const TBufferAnalysis& analysis;  // the board's values, samples and spectrum
    const meter::TReading& reading;   // the precise reading
    int32_t buffer = 0;               // the buffer's number since Start
    // End of this buffer from the start of the run, counted in samples:
    // buffer * CaptureBufferSize / CaptureSampleRate seconds.
    double tSeconds = 0.0;
    // Wall-clock time at the buffer's end, for live input only.
    std::optional<std::chrono::system_clock::time_point> utc;
};

class TInstrument {
public:
    using TListener = std::function<void(const TBufferReading&)>;

    // Takes Form.OnSpectrumAnalyzed for itself; `Form` outlives the
    // instrument. `liveInput`: the input is a live device (readings carry
    // wall-clock times), not a sound file.
    TInstrument(TForm1& Form, bool liveInput, const meter::TMeterSettings& settings = {});
    TInstrument(const TInstrument&) = delete;
    TInstrument& operator=(const TInstrument&) = delete;

    // Takes effect from the next buffer.
    void SetSettings(const meter::TMeterSettings& settings);
    const meter::TMeterSettings& Settings() const { return meter_.Settings(); }

    // Listeners are called in the order they subscribed, after each
    // analysed buffer.
    void Subscribe(TListener listener);

    // The reading of the last analysed buffer of this run, if any.
    const std::optional<meter::TReading>& LastReading() const { return last_; }
    // The uncorrected frequency of the last reading (for calibration), Hz.
    double LastUncorrectedHz() const;

private:
    void Analysed(const TBufferAnalysis& analysis);

    meter::TMeter meter_;
    bool live_;
    int32_t previousBuffer_ = 0;
    std::optional<meter::TReading> last_;
    std::vector<TListener> listeners_;
};

}  // namespace tonwick
