// Calibration of an input's clock against a reference tone of known
// frequency (a tuning fork, a generator, a GPS-disciplined source): listens
// to the reading source's readings until the tone has been steady over a few
// contiguous buffers, then gives the clock correction that makes the
// uncorrected reading read the reference,
//   ppm = (f_reference / f_measured - 1) * 1e6   (meter::CalibrationPpm).
// Used by the console's --calibrate and the window's settings dialog, which
// store the result for the input (TSettings::SetClockPpm).
//
// User-interface thread (the thread that runs the reading source) only.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "app/BufferReading.h"
#include "app/ReadingTexts.h"
#include "app/Settings.h"

namespace tonwick {

// Buffers over which the tone has to be steady (about 3 s).
inline constexpr int CalibrationBuffers = 4;
// Listening time after which the calibration gives up, seconds of input.
inline constexpr double CalibrationTimeoutSeconds = 15.0;
// Farthest the steady tone may lie from the reference, ppm (2 %, a third
// of a semitone): anything farther is another tone, not a clock error.
inline constexpr double MaxCalibrationPpm = 20000.0;
// Reference frequencies the reading covers well, Hz.
inline constexpr double MinReferenceHz = 20.0;
inline constexpr double MaxReferenceHz = 5000.0;

struct TCalibrationResult {
    double ppm = 0.0;             // the clock correction
    double uncertaintyPpm = 0.0;  // its standard uncertainty
    double measuredHz = 0.0;      // the uncorrected steady frequency
    double uncertaintyHz = 0.0;   // its standard uncertainty
};

class TCalibration {
public:
    enum class TState { Listening, Steady, GaveUp };

    // referenceHz: the tone's true frequency, MinReferenceHz .. MaxReferenceHz.
    explicit TCalibration(double referenceHz);

    // Takes one buffer's reading; `uncorrectedHz` is its frequency without
    // the clock correction in force (TReadingSource::LastUncorrectedHz).
    // Once Steady or GaveUp, further buffers change nothing.
    TState Add(const TBufferReading& buffer, double uncorrectedHz);

    TState State() const { return state_; }
    double ReferenceHz() const { return referenceHz_; }
    // Seconds of input taken so far.
    double ListenedSeconds() const { return listenedSeconds_; }
    // Set once Steady.
    const std::optional<TCalibrationResult>& Result() const { return result_; }

    // Once Steady: "+200.1 ppm ± 0.4 (439.91198 Hz ± 0.00018 measured
    // against 440 Hz)".
    std::string ResultText() const;
    // Why there is no result (yet): "no steady tone near 440 Hz within 15 s
    // (last heard: no tone)", or "... in 3.0 s of input (...)" before the
    // time is up.
    std::string FailureText() const;

private:
    struct TSample {
        double hz, uncertaintyHz;
    };

    double referenceHz_;
    TState state_ = TState::Listening;
    double listenedSeconds_ = 0.0;
    int32_t previousBuffer_ = 0;
    std::deque<TSample> steady_;  // the latest contiguous tone readings, at most CalibrationBuffers
    std::string lastHeard_ = std::string(TextNoTone);
    std::optional<double> farHz_;  // a steady tone too far from the reference
    std::optional<TCalibrationResult> result_;
};

// The console's end of a calibration run. With a result: prints it on
// standard output ("Clock correction: +200 ppm ± 153 (...)"), stores it for
// `input` unless the input is a sound file (whose rate is exact: the
// correction belongs to the card that recorded it, so it is printed for use
// with --ppm), and returns `runStatus`. Without: prints why on standard
// error and returns 1. Also 1 when the settings file cannot be written.
int ReportCalibration(const TCalibration& calibration, TSettings& settings, std::string_view input, bool fromFile,
                      int runStatus);

}  // namespace tonwick
