// The frequency that `--play` plays: a number as it stands, a note named as
// the transposition writes it, placed by the tuning from the reference A4.
#include "app/console/TonePlay.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/TuningChoice.h"

namespace {

struct TTargetCase {
    const char* target;
    double a4Hz;
    const char* temperament;    // null: the default
    const char* transposition;  // null: concert pitch
    std::optional<double> hz;
};

TEST(ToneTargetHz, NamesAndNumbersInTheRunsTuning) {
    const TTargetCase cases[] = {
        {"A4", 440.0, nullptr, nullptr, 440.0},
        {" 82.5 ", 440.0, nullptr, nullptr, 82.5},
        {"E2", 440.0, nullptr, nullptr, 82.406889228},
        {"A4", 432.0, nullptr, nullptr, 432.0},
        // A written E2 on a B-flat instrument sounds D2.
        {"E2", 440.0, nullptr, "Bb", 73.416191979},
        // Just intonation on C keeps A4 and puts E4 a pure 5/4 above C4 (A4 * 3/5).
        {"E4", 440.0, "just", nullptr, 440.0 * 3.0 / 5.0 * 5.0 / 4.0},
        {"Bb3", 440.0, nullptr, nullptr, 233.081880759},
        {"H4", 440.0, nullptr, nullptr, std::nullopt},
        {"A", 440.0, nullptr, nullptr, std::nullopt},
        {"", 440.0, nullptr, nullptr, std::nullopt},
        {"inf", 440.0, nullptr, nullptr, std::nullopt},
    };
    for (const TTargetCase& c : cases) {
        meter::TMeterSettings reading(c.a4Hz, 0.0);
        std::string error;
        tonwick::TTuningChoice tuning;
        if (c.temperament) tuning.temperament = c.temperament;
        if (c.transposition) tuning.transposition = c.transposition;
        ASSERT_TRUE(tonwick::ApplyTuningChoice(tuning, &reading, &error)) << error;
        const std::optional<double> hz = tonwick::ToneTargetHz(c.target, reading);
        ASSERT_EQ(hz.has_value(), c.hz.has_value()) << "'" << c.target << "'";
        if (hz) {
            EXPECT_NEAR(*hz, *c.hz, 1e-6) << "'" << c.target << "'";
        }
    }
}

}  // namespace
