// Calibration of an input's clock. See Calibration.h.
#include "app/Calibration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/ErrorLine.h"
#include "app/ShownText.h"

namespace tonwick {
namespace {

// A reading belongs to the steady tone when it lies within this many of its
// own uncertainties of the mean of the last CalibrationBuffers readings...
constexpr double SteadySigmas = 4.0;
// ... or within this share of the mean, ppm: an uncertainty far below any
// clock's stability must not make a steady tone look unsteady.
constexpr double SteadyFloorPpm = 0.1;

// The shortest text that reads back as `hz`: "440", "439.5".
std::string ShortestHz(double hz) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, hz).ptr;
    return std::string(text, end) + " Hz";
}

// "439.912 Hz ± 0.067": as many decimals as the uncertainty supports.
std::string HzWithUncertainty(double hz, double uncertaintyHz) {
    meter::TReading reading;
    reading.tone = true;
    reading.hz = hz;
    reading.uncertaintyHz = uncertaintyHz;
    return FormatPreciseHz(reading);
}

}  // namespace

TCalibration::TCalibration(double referenceHz) : referenceHz_(referenceHz) {}

TCalibration::TState TCalibration::Add(const TBufferReading& buffer, double uncorrectedHz) {
    // Buffers count: readings between them (per reading) are passed over.
    if (state_ != TState::Listening || !buffer.newBuffer) return state_;
    listenedSeconds_ += static_cast<double>(buffer.analysis.NumPoints) / CaptureSampleRate;

    const meter::TReading& reading = buffer.reading;
    const bool contiguous = previousBuffer_ > 0 && buffer.buffer == previousBuffer_ + 1;
    previousBuffer_ = buffer.buffer;
    if (!contiguous) steady_.clear();
    if (!reading.tone || !(uncorrectedHz > 0.0)) {
        steady_.clear();
        lastHeard_ = std::string(TextNoTone);
    } else {
        // The reading's uncertainty scales with it when the correction is
        // taken off.
        const double uncertaintyHz = reading.hz > 0.0 ? reading.uncertaintyHz * uncorrectedHz / reading.hz : 0.0;
        lastHeard_ = HzWithUncertainty(uncorrectedHz, uncertaintyHz);
        steady_.push_back({uncorrectedHz, uncertaintyHz});
        if (steady_.size() > static_cast<std::size_t>(CalibrationBuffers)) steady_.pop_front();
    }

    if (steady_.size() == static_cast<std::size_t>(CalibrationBuffers)) {
        double sumHz = 0.0, sumUncertaintyHz = 0.0;
        for (const TSample& s : steady_) {
            sumHz += s.hz;
            sumUncertaintyHz += s.uncertaintyHz;
        }
        const double meanHz = sumHz / CalibrationBuffers;
        const bool steady = std::all_of(steady_.begin(), steady_.end(), [&](const TSample& s) {
            return std::fabs(s.hz - meanHz) <= SteadySigmas * std::max(s.uncertaintyHz, SteadyFloorPpm * 1e-6 * meanHz);
        });
        if (steady) {
            const double ppm = meter::CalibrationPpm(referenceHz_, meanHz);
            if (std::fabs(ppm) <= MaxCalibrationPpm) {
                // Contiguous buffers share samples in the reading, so their
                // errors are not independent: the mean is given the mean
                // uncertainty, not that over the square root of the count.
                const double uncertaintyHz = sumUncertaintyHz / CalibrationBuffers;
                // d ppm / d f = -1e6 * f_reference / f^2.
                const double uncertaintyPpm = 1e6 * referenceHz_ * uncertaintyHz / (meanHz * meanHz);
                result_ = TCalibrationResult{ppm, uncertaintyPpm, meanHz, uncertaintyHz};
                state_ = TState::Steady;
                return state_;
            }
            farHz_ = meanHz;
        }
    }
    if (listenedSeconds_ >= CalibrationTimeoutSeconds) state_ = TState::GaveUp;
    return state_;
}

std::string TCalibration::ResultText() const {
    if (!result_) return {};
    const int decimals = meter::DecimalsForUncertainty(result_->uncertaintyPpm);
    return FormatSigned(result_->ppm, decimals) + " ppm \u00b1 " + FormatFixed(result_->uncertaintyPpm, decimals) +
           " (" + HzWithUncertainty(result_->measuredHz, result_->uncertaintyHz) + " measured against " +
           ShortestHz(referenceHz_) + ")";
}

std::string TCalibration::FailureText() const {
    if (result_) return {};
    std::string text = "no steady tone near " + ShortestHz(referenceHz_);
    if (state_ == TState::GaveUp)
        text += " within " + FormatFixed(CalibrationTimeoutSeconds, 0) + " s";
    else
        text += " in " + FormatFixed(listenedSeconds_, 1) + " s of input";
    if (farHz_)
        text += " (a steady " + FormatFixed(*farHz_, 2) + " Hz is more than " +
                FormatFixed(MaxCalibrationPpm / 1e4, 0) + " % from it)";
    else
        text += " (last heard: " + lastHeard_ + ")";
    return text;
}

int ReportCalibration(const TCalibration& calibration, TSettings& settings, std::string_view input, bool fromFile,
                      int runStatus) {
    const std::optional<TCalibrationResult>& result = calibration.Result();
    if (!result) {
        ErrorLine("calibration: " + calibration.FailureText() + "; nothing stored");
        return 1;
    }
    std::printf("Clock correction: %s\n", calibration.ResultText().c_str());
    if (fromFile) {
        const int decimals = meter::DecimalsForUncertainty(result->uncertaintyPpm);
        std::printf("Not stored: a sound file's rate is exact; apply it with --ppm %s\n",
                    FormatSigned(result->ppm, decimals).c_str());
    } else {
        settings.SetClockPpm(input, result->ppm);
        if (!settings.Sync()) {
            std::fflush(stdout);
            ErrorLine("calibration: cannot write " + Escaped(settings.FileName()));
            return 1;
        }
        const std::string where = input.empty() ? "the default input" : "input '" + std::string(input) + "'";
        std::printf("Stored for %s\n", where.c_str());
    }
    std::fflush(stdout);
    return runStatus;
}

}  // namespace tonwick
