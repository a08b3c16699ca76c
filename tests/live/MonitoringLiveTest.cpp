// The monitoring run in-process on the real sound-server device: TForm1 on
// the in-memory window, whose owner's queue the test drains, recording a
// tone from a private PulseAudio daemon through Start/Stop cycles, the
// server's death mid-run and a Start once it is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "app/U_Tonwick.h"
#include "platform/MemoryVcl.h"
#include "platform/wavein/WaveInBackends.h"
#include "tests/live/LiveSupport.h"
#include "tests/support/PulseSandbox.h"

namespace {

using namespace live_test;
using tonwick::test::TPulseSandbox;

constexpr const char* LostPrefix = "Recording device lost, recording stopped: ";

class MonitoringLive : public ::testing::Test {
protected:
    void SetUp() override {
        TONWICK_SKIP_WITHOUT_PULSEAUDIO();
        ASSERT_TRUE(StartWithTone(pulse, 440.0));
        platform::UsePulseAudioWaveIn();
        window.StartBtn().SetCaption("Start");
        window.StopBtn().SetCaption("Stop");
        window.FreqDisplaytext().SetCaption("0 Hz");
        form.OnBufferProcessed = [this] { readouts.push_back(window.FreqDisplaytext().Caption()); };
        form.FormActivate(nullptr);
    }

    const std::vector<std::string>& Lines() const { return window.Memo().Lines(); }
    std::string Memo() const {
        std::string text;
        for (const std::string& line : Lines()) text += line + "\n";
        return text;
    }
    // Index of the first memo line at or after `from` that starts with `prefix`.
    std::optional<std::size_t> Find(const std::string& prefix, std::size_t from = 0) const {
        for (std::size_t i = from; i < Lines().size(); ++i)
            if (Lines()[i].rfind(prefix, 0) == 0) return i;
        return std::nullopt;
    }
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        return live_test::RunUntil(window.Target(), done, timeout);
    }

    // Start, then `buffers` processed buffers of which all but the first
    // show the tone; the board as Start left it and no message in it.
    void StartAndHear(int hz, int buffers, const std::string& where) {
        readouts.clear();
        form.StartBtnClick(nullptr);
        ASSERT_TRUE(form.IsRecording()) << where << "\n" << Memo();
        ASSERT_TRUE(RunUntil([&] { return readouts.size() >= static_cast<std::size_t>(buffers); }, 15s))
            << where << ": " << readouts.size() << " buffers in 15 s\n"
            << Memo();
        EXPECT_EQ(form.GetBufferCount(), static_cast<int>(readouts.size())) << where;
        for (std::size_t n = 1; n < readouts.size(); ++n) {
            const std::optional<int> got = ReadoutHz(readouts[n]);
            ASSERT_TRUE(got.has_value()) << where << ": read-out '" << readouts[n] << "'";
            EXPECT_NEAR(*got, hz, 1) << where << ", buffer " << n + 1;
        }
        ASSERT_GE(Lines().size(), 7u) << Memo();
        EXPECT_EQ(Lines()[0], "Messages");
        EXPECT_EQ(Lines()[2], "Running") << where << ": a message came before the board\n" << Memo();
        EXPECT_EQ(Lines()[3], "Buffer # " + std::to_string(form.GetBufferCount())) << where;
        EXPECT_EQ(Lines()[4].rfind(" Max Freq: ", 0), 0u) << Lines()[4];
    }

    // Stop; the device's "Closing" follows "Stopped" once the queue ran.
    void StopAndSeeItClose(const std::string& where) {
        form.StopBtnClick(nullptr);
        EXPECT_FALSE(form.IsRecording()) << where;
        const std::optional<std::size_t> stopped = Find("Stopped", 7);
        ASSERT_TRUE(stopped.has_value()) << where << "\n" << Memo();
        ASSERT_TRUE(RunUntil([&] { return Find("Closing", *stopped).has_value(); }, 5s))
            << where << ": no \"Closing\" after the stop\n"
            << Memo();
        EXPECT_EQ(Lines().size(), *stopped + 2) << where << "\n" << Memo();
    }

    TPulseSandbox pulse;
    // The window outlives the form: the recorder posts to its queue.
    vcl::TMemoryWindow window;
    TForm1 form{window};
    std::vector<std::string> readouts;
};

TEST_F(MonitoringLive, StartStopCyclesEachHearTheTone) {
    const TWaveIn* recorder = nullptr;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        const std::string where = "cycle " + std::to_string(cycle);
        StartAndHear(440, 3, where);
        if (cycle == 1) recorder = form.GetWaveIn();
        EXPECT_EQ(form.GetWaveIn(), recorder) << "a second recorder was made";
        StopAndSeeItClose(where);
    }
}

TEST_F(MonitoringLive, StartDuringARunRestartsTheCount) {
    StartAndHear(440, 2, "first run");
    // Open ends the run in progress: its "Closing" is listed under the new
    // heading (it comes through the queue), and the count starts again.
    StartAndHear(440, 2, "second run");
    EXPECT_TRUE(Find("Closing", 7).has_value()) << Memo();
    StopAndSeeItClose("second run");
}

TEST_F(MonitoringLive, ServerLossStopsTheRunAndAStartWorksOnceItIsBack) {
    StartAndHear(440, 2, "before the loss");

    pulse.Kill();
    ASSERT_TRUE(RunUntil([&] { return !form.IsRecording() && Find(LostPrefix).has_value(); }, 10s))
        << "the run went on after the server was killed\n"
        << Memo();
    const std::size_t lost = *Find(LostPrefix);
    ASSERT_TRUE(RunUntil([&] { return Find("Closing", lost).has_value(); }, 5s)) << Memo();
    EXPECT_EQ(*Find("Closing", lost), lost + 1) << Memo();
    // Nothing further arrives by itself.
    const int buffers = form.GetBufferCount();
    RunUntil([] { return false; }, 1500ms);
    EXPECT_EQ(form.GetBufferCount(), buffers);
    EXPECT_EQ(Lines().size(), lost + 2) << Memo();

    // A Start without a server: the failure is listed, no buffer comes,
    // nothing crashes.
    form.StartBtnClick(nullptr);
    RunUntil([] { return false; }, 500ms);
    EXPECT_FALSE(form.IsRecording());
    EXPECT_NE(Lines().at(2), "Running") << "no failure was listed\n" << Memo();
    EXPECT_EQ(form.GetBufferCount(), 0);
    form.StopBtnClick(nullptr);

    std::string error;
    ASSERT_TRUE(pulse.Restart(&error)) << error;
    StartAndHear(440, 2, "after the restart");
    StopAndSeeItClose("after the restart");
}

// The largest break in a tone of `hz` at 11025 Hz from sample `from` on: a
// sine obeys x[n] = 2 cos(w) x[n-1] - x[n-2], to within a few 8-bit steps
// once recorded; a gap or a repeat breaks it by tens of steps where it is.
constexpr double MaxBreakSteps = 20.0;
double LargestBreak(const std::vector<int32_t>& x, std::size_t from, double hz) {
    const double twoCos = 2.0 * std::cos(2.0 * std::numbers::pi * hz / 11025.0);
    double largest = 0.0;
    for (std::size_t n = std::max<std::size_t>(from, 2); n < x.size(); ++n)
        largest = std::max(largest, std::abs(x[n] - twoCos * x[n - 1] + x[n - 2]));
    return largest;
}

// The recorder's stream takes the first buffer of a run in short fragments
// and the rest in longer ones: the samples run on across that change and
// every buffer's edge with no gap and no repeat, in a run and in the next.
// (The first half of a run's first buffer is left out: it may hold what the
// server had before the start.)
TEST_F(MonitoringLive, TheBuffersRunOnWithoutAGapOrARepeat) {
    std::vector<int32_t> samples;
    form.OnSpectrumAnalyzed = [&](const TBufferAnalysis& analysis) {
        samples.insert(samples.end(), analysis.Samples, analysis.Samples + analysis.NumPoints);
    };
    for (int run = 1; run <= 2; ++run) {
        const std::string where = "run " + std::to_string(run);
        samples.clear();
        StartAndHear(440, 4, where);
        ASSERT_GE(samples.size(), 4u * 8192u) << where;
        EXPECT_LT(LargestBreak(samples, 4096, 440.0), MaxBreakSteps) << where;
        // As the check sees a gap: 7 samples left out at the third buffer's end.
        std::vector<int32_t> gap = samples;
        gap.erase(gap.begin() + 3 * 8192, gap.begin() + 3 * 8192 + 7);
        EXPECT_GT(LargestBreak(gap, 4096, 440.0), MaxBreakSteps) << where;
        StopAndSeeItClose(where);
    }
}

}  // namespace
