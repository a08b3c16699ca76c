// What a listener hears of one reading: the analysed buffer and the precise
// reading taken of it (or, with readings per second, a sliding reading
// beside the last analysed buffer). The reading source (ReadingSource.h)
// makes one for every listener; the views, the plots, the streams, the log
// file and the calibration take what they show from it. It needs only the
// analysis and the reading, so that the plots use it without the logic.
//
// User-interface thread (the thread that runs the form) only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/Analysis.h"
#include "meter/Meter.h"
#include "meter/Polyphony.h"

namespace tonwick {

// One reading: an analysed buffer with its reading, or, in the per-reading
// mode, a sliding reading beside the last analysed buffer. Valid only during
// the listener's call.
struct TBufferReading {
    // The board's values, samples and spectrum of the buffer (per reading:
    // of the last completed buffer; an empty analysis before the first).
    const TBufferAnalysis& analysis;
    const meter::TReading& reading;  // the precise reading
    int32_t buffer = 0;  // the buffer's number since Start (per reading: the last one's, 0 before the first)
    // Per buffer: the end of this buffer from the start of the run, counted
    // in samples (buffer * CaptureBufferSize / CaptureSampleRate seconds).
    // Per reading: the end of the reading's span, k * hop / rate seconds.
    double tSeconds = 0.0;
    // Wall-clock time at the buffer's (the reading's) end, for live input only.
    std::optional<std::chrono::system_clock::time_point> utc;
    // A new buffer completed with this event (per reading: since the
    // previous event); views that only draw buffers (the spectrum) look here.
    bool newBuffer = true;
    // The input's name (SetInputName): a source's, a file's; may be empty.
    std::string_view input{};
    // Strum or tones mode (SetPolyphony) while readings come per reading:
    // every string or tone of the reading's stretch; null otherwise.
    const meter::TPolyReading* polyphony = nullptr;
};

}  // namespace tonwick
