// How the inputs are named for people (Inputs.h): monitors of the outputs
// are marked as such, once.
#include <gtest/gtest.h>

#include <string>

#include "app/console/Inputs.h"

namespace {

struct TLabelCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the list and hold
    // only letters, digits or underscores.
    const char* name;
    const char* description;
    bool monitor;
    const char* label;
};

// Found by GoogleTest through argument-dependent lookup, so it must stay in the namespace of
// TLabelCase; without it a failure would dump the struct's bytes.
void PrintTo(const TLabelCase& c, std::ostream* os) { *os << c.name; }

class InputLabel : public ::testing::TestWithParam<TLabelCase> {};

TEST_P(InputLabel, MarksMonitorsOnce) {
    const TLabelCase& c = GetParam();
    platform::TSoundServerSource source;
    // The same in every case and part of no expected label.
    source.name = "some.source";
    source.description = c.description;
    source.monitor = c.monitor;
    EXPECT_EQ(tonwick::InputLabel(source), c.label);
}

// The flag decides, not the wording: "Loopback" flagged gains " (monitor)", "Studio Monitor Mic"
// unflagged stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputLabel,
    ::testing::Values(TLabelCase{"Microphone", "Built-in Audio Analog Stereo", false, "Built-in Audio Analog Stereo"},
                      TLabelCase{"MonitorNamedSo", "Monitor of Speakers", true, "Monitor of Speakers"},
                      TLabelCase{"MonitorInOtherCase", "HDMI MONITOR", true, "HDMI MONITOR"},
                      TLabelCase{"MonitorNotNamedSo", "Loopback", true, "Loopback (monitor)"},
                      TLabelCase{"InputCalledMonitor", "Studio Monitor Mic", false, "Studio Monitor Mic"}),
    [](const auto& item) { return std::string(item.param.name); });

}  // namespace
