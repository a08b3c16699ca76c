// The clock correction's direction and the calibration against a reference
// tone: when a run of readings counts as steady, what a gap, a silence or a
// change of tone does, and what is said when there is no result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/Calibration.h"
#include "meter/Meter.h"

namespace {

using tonwick::TCalibration;
using TState = TCalibration::TState;

// A card whose true rate is nominal * (1 + ppm 1e-6) takes more samples per
// second than it reports: a tone of f Hz comes out at f / (1 + ppm 1e-6) at
// the nominal rate, i.e. too low for a positive ppm.
struct TClockCase {
    double trueHz;
    double ppm;
};

class ClockCorrection : public ::testing::TestWithParam<TClockCase> {};

TEST_P(ClockCorrection, CalibrationAndCorrectionUndoAFastOrSlowCard) {
    const auto [trueHz, ppm] = GetParam();
    const double recordedHz = trueHz / (1.0 + ppm * 1e-6);
    EXPECT_NEAR(meter::CalibrationPpm(trueHz, recordedHz), ppm, 1e-7);
    EXPECT_NEAR(meter::CorrectClockHz(recordedHz, meter::CalibrationPpm(trueHz, recordedHz)), trueHz, 1e-9);
    if (ppm > 0) {
        EXPECT_LT(recordedHz, trueHz) << "a fast card reads low";
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, ClockCorrection,
                         ::testing::Values(TClockCase{440.0, 200.0}, TClockCase{440.0, -350.0},
                                           TClockCase{1000.0, 5000.0}, TClockCase{55.0, 0.0}));

// One analysed buffer as the reading source hands it to its listeners.
struct TStep {
    int buffer;
    std::optional<double> hz;  // uncorrected; none: no tone
};

struct TCalibrationCase {
    const char* name;
    double referenceHz;
    std::vector<TStep> steps;
    int decidedAt;     // index of the step after which the state is no longer Listening; -1: never
    TState state;      // at the end
    const char* text;  // part of ResultText (Steady) or FailureText
};

void PrintTo(const TCalibrationCase& c, std::ostream* out) { *out << c.name; }

constexpr double UncertaintyHz = 0.0012;

// `count` buffers from `first` on, every one reading `hz` plus `stepHz` per
// buffer.
std::vector<TStep> Run(int first, int count, std::optional<double> hz, double stepHz = 0.0) {
    std::vector<TStep> steps;
    steps.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        steps.push_back({first + i, hz ? std::optional<double>(*hz + stepHz * i) : std::nullopt});
    return steps;
}

std::vector<TStep> Join(std::initializer_list<std::vector<TStep>> parts) {
    std::vector<TStep> steps;
    for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
    return steps;
}

// 15 s of input are 20.2 buffers of 8192 samples at 11025 Hz: the 21st
// buffer without a steady tone ends the calibration.
const std::vector<TCalibrationCase> Cases = {
    {"SteadyOverFourBuffers", 440.0, Run(1, 6, 439.912), 3, TState::Steady,
     "+200.0 ppm \u00b1 2.7 (439.9120 Hz \u00b1 0.0012 measured against 440 Hz)"},
    {"AGapStartsTheCountAgain", 440.0, Join({Run(1, 2, 439.912), Run(4, 4, 439.912)}), 5, TState::Steady, "+200"},
    {"NoToneStartsTheCountAgain", 440.0, Join({Run(1, 2, 439.912), Run(3, 1, std::nullopt), Run(4, 4, 439.912)}), 6,
     TState::Steady, "+200"},
    {"ANewToneStartsTheCountAgain", 440.0, Join({Run(1, 3, 439.0), Run(4, 4, 441.0)}), 6, TState::Steady,
     "441.0000 Hz \u00b1 0.0012 measured against 440 Hz"},
    {"ADriftingToneIsNotSteady", 440.0, Run(1, 25, 439.9, 0.01), 20, TState::GaveUp,
     "no steady tone near 440 Hz within 15 s (last heard: 440.1000 Hz \u00b1 0.0012)"},
    {"AnotherToneIsNoCalibration", 440.0, Run(1, 25, 880.0), 20, TState::GaveUp,
     "(a steady 880.00 Hz is more than 2 % from it)"},
    {"SilenceGivesUpAfter15Seconds", 261.6256, Run(1, 25, std::nullopt), 20, TState::GaveUp,
     "no steady tone near 261.6256 Hz within 15 s (last heard: no tone)"},
    {"ATooShortInputSaysHowLongItListened", 440.0, Run(1, 3, 439.912), -1, TState::Listening,
     "no steady tone near 440 Hz in 2.2 s of input (last heard: 439.9120 Hz \u00b1 0.0012)"},
};

class Calibration : public ::testing::TestWithParam<TCalibrationCase> {};

TEST_P(Calibration, DecidesOnceTheToneIsSteadyOrTheTimeIsUp) {
    const TCalibrationCase& c = GetParam();
    TCalibration calibration(c.referenceHz);
    int decidedAt = -1;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        TBufferAnalysis analysis;
        analysis.NumPoints = CaptureBufferSize;
        analysis.BufferNumber = c.steps[i].buffer;
        meter::TReading reading;
        reading.tone = c.steps[i].hz.has_value();
        reading.hz = c.steps[i].hz.value_or(0.0);
        reading.uncertaintyHz = UncertaintyHz;
        const tonwick::TBufferReading buffer{analysis, reading, c.steps[i].buffer, 0.0, std::nullopt};
        if (calibration.Add(buffer, reading.hz) != TState::Listening && decidedAt < 0) decidedAt = static_cast<int>(i);
    }
    EXPECT_EQ(decidedAt, c.decidedAt);
    EXPECT_EQ(calibration.State(), c.state);
    const std::string text = c.state == TState::Steady ? calibration.ResultText() : calibration.FailureText();
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_EQ(calibration.Result().has_value(), c.state == TState::Steady);
}

INSTANTIATE_TEST_SUITE_P(Readings, Calibration, ::testing::ValuesIn(Cases),
                         [](const auto& item) { return std::string(item.param.name); });

TEST(CalibrationResult, CorrectionMakesTheMeasuredToneReadTheReference) {
    TCalibration calibration(440.0);
    TBufferAnalysis analysis;
    analysis.NumPoints = CaptureBufferSize;
    meter::TReading reading;
    reading.tone = true;
    // Readings taken with a correction of 1000 ppm in force: the calibration
    // works on the uncorrected frequency and its uncertainty.
    const double uncorrectedHz = 440.0 / (1.0 + 200e-6);
    reading.hz = meter::CorrectClockHz(uncorrectedHz, 1000.0);
    reading.uncertaintyHz = 0.002 * reading.hz / uncorrectedHz;
    for (int b = 1; b <= tonwick::CalibrationBuffers; ++b)
        calibration.Add(tonwick::TBufferReading{analysis, reading, b, 0.0, std::nullopt}, uncorrectedHz);
    ASSERT_TRUE(calibration.Result());
    const tonwick::TCalibrationResult& result = *calibration.Result();
    EXPECT_NEAR(result.ppm, 200.0, 1e-6);
    EXPECT_NEAR(meter::CorrectClockHz(result.measuredHz, result.ppm), 440.0, 1e-9);
    EXPECT_NEAR(result.uncertaintyHz, 0.002, 1e-12);
    // Contiguous readings share samples: the mean keeps their uncertainty
    // instead of dividing it by the square root of their count.
    EXPECT_NEAR(result.uncertaintyPpm, 1e6 * 0.002 * 440.0 / (uncorrectedHz * uncorrectedHz), 1e-9);
}

}  // namespace
