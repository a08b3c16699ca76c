// The reference tone on a private sound server: played into its default
// sink, it is recorded back from that sink's monitor at its frequency and
// level, shows in the server's list of streams as Tonwick's, ends by
// itself after its time and at once on Stop, and a missing server is one
// clear line.
#include "platform/TonePlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/MessageTarget.h"
#include "platform/WaveIn.h"
#include "platform/wavein/WaveInBackends.h"
#include "tests/support/PulseSandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/wavein/WaveInTestSupport.h"

using namespace std::chrono_literals;
using tonwick::test::TPulseSandbox;
using wavein_test::TCollector;
using wavein_test::TRing;

namespace {

// What the player reported, in order.
struct TReports {
    std::vector<std::string> started;  // the sink
    std::vector<std::string> defaultSources;
    std::vector<std::string> ended;  // why
};

class TonePlayerSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        TONWICK_SKIP_WITHOUT_PULSEAUDIO();
        std::string error;
        ASSERT_TRUE(pulse.Start(&error)) << error;
        platform::UsePulseAudioWaveIn();
        player = std::make_unique<platform::TTonePlayer>(owner);
        player->OnStarted = [this](const std::string& sink, const std::string& source) {
            reports.started.push_back(sink);
            reports.defaultSources.push_back(source);
        };
        player->OnEnded = [this](const std::string& why) { reports.ended.push_back(why); };
    }
    void TearDown() override { player.reset(); }

    // Runs the owner's queue until `done()` or the timeout; done().
    template <typename Done>
    bool RunUntil(Done done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done() && std::chrono::steady_clock::now() < deadline) owner.WaitAndRun(1, 20ms);
        return done();
    }

    TPulseSandbox pulse;
    platform::TManualTarget owner;
    std::unique_ptr<platform::TTonePlayer> player;
    TReports reports;
};

// The default source (the sink's monitor) recorded in 16-bit mono at
// 11025 Hz, 4096 samples a buffer.
class TMonitor {
public:
    static constexpr DWORD Rate = 11025, Bytes = 8192;

    bool Open() {
        if (collector_.Open(&h_, {WAVE_FORMAT_PCM, 1, Rate, Rate * 2, 2, 16, 0}) != MMSYSERR_NOERROR) return false;
        ring_ = std::make_unique<TRing>(h_, 4, Bytes);
        return ring_->PrepareAndQueue(4) && waveInStart(h_) == MMSYSERR_NOERROR;
    }
    // The next full buffer's samples (queued again), or nothing.
    std::optional<std::vector<double>> Next() {
        TCollector::TEvent e;
        if (!collector_.NextData(&e, 10s) || e.bytes != Bytes) return std::nullopt;
        std::vector<double> samples = wavein_test::Samples(e.header->lpData, e.bytes, 16);
        if (waveInAddBuffer(h_, e.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return std::nullopt;
        return samples;
    }
    ~TMonitor() {
        if (!h_) return;
        waveInReset(h_);
        if (ring_) ring_->UnprepareAll();
        waveInClose(h_);
    }

private:
    TCollector collector_;
    HWAVEIN h_ = nullptr;
    std::unique_ptr<TRing> ring_;
};

// The peak of a buffer relative to full scale, dBFS.
double PeakDbfs(const std::vector<double>& samples) {
    double peak = 0.0;
    for (double s : samples) peak = std::max(peak, std::abs(s));
    return 20.0 * std::log10(std::max(peak, 1.0) / 32768.0);
}

struct TToneCase {
    const char* name;
    double hz;
    double levelDbfs;
};

class TonePlayerReadBack : public TonePlayerSandbox, public ::testing::WithParamInterface<TToneCase> {};

TEST_P(TonePlayerReadBack, IsRecordedFromTheMonitorAtItsFrequencyAndLevel) {
    const TToneCase& c = GetParam();
    TMonitor monitor;
    ASSERT_TRUE(monitor.Open());
    player->Play({c.hz, c.levelDbfs, 30.0});
    ASSERT_TRUE(RunUntil([&] { return !reports.started.empty() || !reports.ended.empty(); }, 10s));
    ASSERT_TRUE(reports.ended.empty()) << reports.ended.front();
    EXPECT_EQ(reports.started.front(), TPulseSandbox::SinkName);
    // The sandbox's default source is the monitor of the sink played on:
    // what a front-end compares to know that its input hears the tone.
    EXPECT_EQ(reports.defaultSources.front(), TPulseSandbox::SourceName);
    EXPECT_EQ(platform::MonitorOf(reports.started.front()), TPulseSandbox::SourceName);
    EXPECT_TRUE(player->Playing());

    // Buffers from before the tone, and the one where it sets in (its
    // fade, the server's resampling of the step), are passed over.
    int heard = 0;
    bool onset = true;
    for (int n = 0; n < 20 && heard < 4; ++n) {
        const std::optional<std::vector<double>> samples = monitor.Next();
        ASSERT_TRUE(samples.has_value()) << "buffer " << n;
        if (PeakDbfs(*samples) < c.levelDbfs - 6.0) continue;
        if (std::exchange(onset, false)) continue;
        ++heard;
        EXPECT_NEAR(wavein_test::ZeroCrossingHz(*samples, TMonitor::Rate), c.hz, 0.05 + c.hz * 1e-4) << "buffer " << n;
        EXPECT_NEAR(PeakDbfs(*samples), c.levelDbfs, 0.5) << "buffer " << n;
    }
    EXPECT_EQ(heard, 4) << "the tone was not heard in 20 buffers";

    // Stop ends it at once: silence within a few buffers, nothing reported.
    player->Stop();
    EXPECT_FALSE(player->Playing());
    bool silent = false;
    for (int n = 0; n < 8 && !silent; ++n) {
        const std::optional<std::vector<double>> samples = monitor.Next();
        ASSERT_TRUE(samples.has_value());
        silent = PeakDbfs(*samples) < -80.0;
    }
    EXPECT_TRUE(silent) << "still heard after Stop";
    owner.RunPending();
    EXPECT_TRUE(reports.ended.empty());
}

INSTANTIATE_TEST_SUITE_P(Tones, TonePlayerReadBack,
                         ::testing::Values(TToneCase{"A4AtMinus20", 440.0, -20.0},
                                           TToneCase{"LowEAtMinus6", 82.406889, -6.0},
                                           TToneCase{"HighAtMinus40", 1318.510228, -40.0}),
                         [](const auto& item) { return std::string(item.param.name); });

TEST_F(TonePlayerSandbox, ShowsAsTonwickAndEndsByItselfAfterItsTime) {
    player->Play({440.0, -20.0, 1.0});
    ASSERT_TRUE(RunUntil([&] { return !reports.started.empty(); }, 10s));
    std::string streams;
    ASSERT_EQ(pulse.Pactl("list sink-inputs", &streams), 0);
    EXPECT_NE(streams.find("application.name = \"Tonwick\""), std::string::npos) << streams;
    EXPECT_NE(streams.find("media.name = \"Reference tone\""), std::string::npos) << streams;
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunUntil([&] { return !reports.ended.empty(); }, 10s));
    EXPECT_EQ(reports.ended.front(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_FALSE(player->Playing());
    // Gone from the server's streams.
    ASSERT_EQ(pulse.Pactl("list sink-inputs", &streams), 0);
    EXPECT_EQ(streams.find("Reference tone"), std::string::npos) << streams;
}

TEST_F(TonePlayerSandbox, APlayReplacesTheToneThatPlays) {
    std::string before;
    ASSERT_EQ(pulse.Pactl("list short sink-inputs", &before), 0);
    player->Play({440.0, -20.0, 30.0});
    player->Play({660.0, -20.0, 30.0});
    ASSERT_TRUE(RunUntil([&] { return !reports.started.empty(); }, 10s));
    owner.WaitAndRun(1, 300ms);
    EXPECT_EQ(reports.started.size(), 1u);
    std::string streams;
    ASSERT_EQ(pulse.Pactl("list short sink-inputs", &streams), 0);
    // The sandbox's own and one tone.
    EXPECT_EQ(std::count(streams.begin(), streams.end(), '\n'), std::count(before.begin(), before.end(), '\n') + 1)
        << streams;
}

TEST(TonePlayer, NoServerIsOneClearLine) {
    const tonwick::test::TScopedEnvironment noServer("PULSE_SERVER", "unix:/nonexistent/tonwick/native");
    platform::TManualTarget owner;
    platform::TTonePlayer player(owner);
    std::vector<std::string> ended;
    player.OnEnded = [&](const std::string& why) { ended.push_back(why); };
    player.Play({440.0, -20.0, 5.0});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ended.empty() && std::chrono::steady_clock::now() < deadline) owner.WaitAndRun(1, 20ms);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended.front().rfind("no sound server answered", 0), 0u) << ended.front();
    EXPECT_FALSE(player.Playing());
}

}  // namespace
