// The sound-server device against a private PulseAudio daemon
// (tests/support/PulseSandbox.h): a tone played into the null sink is
// recorded from the default source at its frequency and at the buffer rate;
// the server's death mid-run is announced once, the device still shuts down,
// and a later open works once the server is back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PulseSandbox.h"
#include "WaveIn.h"
#include "WaveInBackends.h"
#include "WaveInTestSupport.h"

using namespace std::chrono_literals;
using tonwick::test::TPulseSandbox;
using wavein_test::TCollector;
using wavein_test::TRing;

namespace {

TEST(PulseWaveIn, NoServerMeansNoDeviceAndOpenFailsQuickly) {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/tonwick/native", 1);
    platform::UsePulseAudioWaveIn();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    TCollector collector;
    HWAVEIN h = nullptr;
    const WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0};
    EXPECT_EQ(collector.Open(&h, f), MMSYSERR_NODRIVER);
    EXPECT_EQ(h, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    ::unsetenv("PULSE_SERVER");
}

class PulseWaveInSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        TONWICK_SKIP_WITHOUT_PULSEAUDIO();
        std::string error;
        ASSERT_TRUE(pulse.Start(&error)) << error;
        platform::UsePulseAudioWaveIn();
    }
    TPulseSandbox pulse;
};

TEST_F(PulseWaveInSandbox, CountsTheServersSources) {
    EXPECT_GE(waveInGetNumDevs(), 1u);  // the null sink's monitor at least
}

struct TFormatCase {
    const char* name;
    WORD bits;
    DWORD rate;
    DWORD bufferBytes;
    int buffers;  // full buffers to look at
};

class PulseWaveInRecording : public PulseWaveInSandbox, public ::testing::WithParamInterface<TFormatCase> {};

// The program's format (8-bit mono, 11025 Hz, 8192-byte buffers) over ten
// buffers, checking the pace too, and a 16-bit format briefly.
TEST_P(PulseWaveInRecording, FindsTheToneAtTheBufferRate) {
    const TFormatCase& c = GetParam();
    const double toneHz = 440.0;
    std::string error;
    ASSERT_TRUE(pulse.PlayTone(toneHz, 0.5, &error)) << error;
    const WORD align = static_cast<WORD>(c.bits / 8);
    const WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, c.rate, c.rate * align, align, c.bits, 0};
    TCollector collector;
    HWAVEIN h = nullptr;
    ASSERT_EQ(collector.Open(&h, f), MMSYSERR_NOERROR);
    TRing ring(h, 8, c.bufferBytes);
    ASSERT_TRUE(ring.PrepareAndQueue(7));
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);

    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::vector<double> delaysMs;
    for (int n = 0; n < c.buffers; ++n) {
        TCollector::TEvent e;
        ASSERT_TRUE(collector.Next(&e, 10s)) << "buffer " << n << " did not come";
        ASSERT_EQ(e.msg, WIM_DATA);
        ASSERT_EQ(e.bytes, c.bufferBytes) << "a partly filled buffer was announced";
        arrivals.push_back(e.when);
        if (e.timing) delaysMs.push_back(std::chrono::duration<double, std::milli>(e.when - e.lastSample).count());
        const double hz = wavein_test::ZeroCrossingHz(e.header, c.bits, c.rate);
        // The first buffer may begin before the tone reached the source.
        if (n > 0) {
            EXPECT_NEAR(hz, toneHz, 1.0) << "buffer " << n;
        }
        ASSERT_EQ(waveInAddBuffer(h, e.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // The server's clock paces the buffers: on average one per buffer
    // length (within 10 %), and none bunched up or held back by a whole
    // buffer (each within 50 %, which a loaded machine's jitter stays in).
    const double period = static_cast<double>(c.bufferBytes) / (c.rate * align);
    const double mean = std::chrono::duration<double>(arrivals.back() - arrivals.front()).count() /
                        static_cast<double>(arrivals.size() - 1);
    EXPECT_NEAR(mean, period, 0.1 * period);
    for (std::size_t k = 1; k < arrivals.size(); ++k) {
        const double dt = std::chrono::duration<double>(arrivals[k] - arrivals[k - 1]).count();
        EXPECT_NEAR(dt, period, 0.5 * period) << "interval " << k;
    }
    if (!delaysMs.empty()) {
        double sum = 0, worst = 0;
        for (double d : delaysMs) {
            sum += d;
            worst = std::max(worst, d);
        }
        std::printf("[ measure  ] %s: last sample to WIM_DATA (server's record latency + hand-over): "
                    "mean %.1f ms, max %.1f ms over %zu buffers\n",
                    c.name, sum / delaysMs.size(), worst, delaysMs.size());
        RecordProperty("delay_mean_ms", std::to_string(sum / delaysMs.size()));
        RecordProperty("delay_max_ms", std::to_string(worst));
    }

    // Stop returns at most the header being filled, partly filled; reset the rest.
    ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(ring.UnprepareAll());
    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    // Close waited for the notifier: all seven queued headers are back
    // (full ones that filled before the stop, then partly filled or empty).
    int returned = 0;
    for (TCollector::TEvent e; collector.Next(&e, 0ms);) {
        if (e.msg != WIM_DATA) {
            EXPECT_EQ(e.msg, WIM_CLOSE);
            continue;
        }
        ++returned;
        EXPECT_LE(e.bytes, c.bufferBytes);
    }
    EXPECT_EQ(returned, 7);
}

INSTANTIATE_TEST_SUITE_P(Formats, PulseWaveInRecording,
                         ::testing::Values(TFormatCase{"Mono8At11025", 8, 11025, 8192, 10},
                                           TFormatCase{"Mono16At22050", 16, 22050, 8192, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A measurement, not a check of a figure: the tone's frequency changes at a
// known moment, and where the change lands in the recording bounds the delay
// from a buffer's last sample to its WIM_DATA from above; less the tone
// stream's own latency (as its server reports it) that is an estimate.
TEST_F(PulseWaveInSandbox, HandOverDelayMeasuredByAFrequencyStep) {
    std::string error;
    ASSERT_TRUE(pulse.PlayTone(440.0, 0.5, &error)) << error;
    constexpr DWORD Rate = 11025, Bytes = 8192;
    TCollector collector;
    HWAVEIN h = nullptr;
    ASSERT_EQ(collector.Open(&h, {WAVE_FORMAT_PCM, 1, Rate, Rate, 1, 8, 0}), MMSYSERR_NOERROR);
    TRing ring(h, 8, Bytes);
    ASSERT_TRUE(ring.PrepareAndQueue(7));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    std::chrono::steady_clock::time_point stepAt{};
    double toneLatencyMs = 0;
    std::vector<double> bounds;
    for (int n = 0; n < 6; ++n) {
        TCollector::TEvent e;
        ASSERT_TRUE(collector.NextData(&e, 10s));
        if (n == 0)
            std::printf("[ measure  ] start to first WIM_DATA: %.0f ms (one buffer is %.0f ms)\n",
                        std::chrono::duration<double, std::milli>(e.when - started).count(), 1000.0 * Bytes / Rate);
        const std::vector<double> x = wavein_test::Samples(e.header->lpData, e.bytes, 8);
        // The first block of 256 samples that is well above 440 Hz.
        if (stepAt != std::chrono::steady_clock::time_point{} && bounds.empty()) {
            for (std::size_t b = 0; b + 256 <= x.size(); b += 128) {
                const std::vector<double> block(x.begin() + b, x.begin() + b + 256);
                if (wavein_test::ZeroCrossingHz(block, Rate) > 600) {
                    const double after = static_cast<double>(x.size() - b) / Rate;
                    bounds.push_back(std::chrono::duration<double, std::milli>(e.when - stepAt).count() -
                                     1000.0 * after);
                    break;
                }
            }
        }
        if (n == 2) {
            stepAt = std::chrono::steady_clock::now();
            toneLatencyMs = std::chrono::duration<double, std::milli>(pulse.ToneLatency()).count();
            pulse.SetToneFrequency(880.0);
        }
        ASSERT_EQ(waveInAddBuffer(h, e.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(bounds.size(), 1u) << "the frequency step was not found in the recording";
    std::printf("[ measure  ] frequency step: last sample to WIM_DATA at most %.0f ms; less the tone "
                "stream's latency of %.0f ms: about %.0f ms\n",
                bounds[0], toneLatencyMs, bounds[0] - toneLatencyMs);
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(ring.UnprepareAll());
    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST_F(PulseWaveInSandbox, StopAndStartAgainGoOnRecording) {
    std::string error;
    ASSERT_TRUE(pulse.PlayTone(300.0, 0.5, &error)) << error;
    TCollector collector;
    HWAVEIN h = nullptr;
    ASSERT_EQ(collector.Open(&h, {WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0}), MMSYSERR_NOERROR);
    TRing ring(h, 4, 2048);
    ASSERT_TRUE(ring.PrepareAndQueue(3));
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
        TCollector::TEvent e;
        ASSERT_TRUE(collector.Next(&e, 10s)) << "cycle " << cycle;
        ASSERT_EQ(e.msg, WIM_DATA);
        EXPECT_EQ(e.bytes, 2048u);
        ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
        // Each of the three headers comes back once (full before the stop,
        // or partly filled or empty); then the ring is queued again.
        for (int k = 1; k < 3; ++k) {
            ASSERT_TRUE(collector.Next(&e, 10s)) << "cycle " << cycle;
            ASSERT_EQ(e.msg, WIM_DATA);
        }
        ASSERT_TRUE(ring.Requeue(3));
    }
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(ring.UnprepareAll());
    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST_F(PulseWaveInSandbox, ServerLossIsAnnouncedOnceAndAReopenWorksOnceItIsBack) {
    std::string error;
    ASSERT_TRUE(pulse.PlayTone(440.0, 0.5, &error)) << error;
    TCollector collector;
    HWAVEIN h = nullptr;
    const WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0};
    ASSERT_EQ(collector.Open(&h, f), MMSYSERR_NOERROR);
    TRing ring(h, 4, 2048);
    ASSERT_TRUE(ring.PrepareAndQueue(3));
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    TCollector::TEvent e;
    ASSERT_TRUE(collector.Next(&e, 10s));
    ASSERT_EQ(e.msg, WIM_DATA);

    pulse.Kill();
    bool lost = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!lost && std::chrono::steady_clock::now() < deadline) {
        if (!collector.Next(&e, 100ms)) continue;
        if (e.msg == WIM_ERROR) {
            EXPECT_EQ(e.param1, DWORD_PTR{WAVERR_DEVICELOST});
            lost = true;
        } else {
            EXPECT_EQ(e.msg, WIM_DATA);
        }
    }
    ASSERT_TRUE(lost) << "no WIM_ERROR after the server was killed";
    // Nothing more comes by itself; the shutdown works.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(collector.Next(&e, 0ms)) << "message " << e.msg << " after WIM_ERROR";
    EXPECT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(ring.UnprepareAll());
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    for (; collector.Next(&e, 0ms);) EXPECT_TRUE(e.msg == WIM_DATA || e.msg == WIM_CLOSE) << e.msg;

    // No server: no device. Back again: it records.
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(collector.Open(&h, f), MMSYSERR_NODRIVER);
    ASSERT_TRUE(pulse.Restart(&error)) << error;
    EXPECT_GE(waveInGetNumDevs(), 1u);
    ASSERT_EQ(collector.Open(&h, f), MMSYSERR_NOERROR);
    TRing again(h, 4, 2048);
    ASSERT_TRUE(again.PrepareAndQueue(3));
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(collector.NextData(&e, 10s));
    EXPECT_EQ(e.bytes, 2048u);
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(again.UnprepareAll());
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

}  // namespace
