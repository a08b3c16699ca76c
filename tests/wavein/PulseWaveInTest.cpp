// The sound-server device against a private PulseAudio daemon
// (tests/support/PulseSandbox.h): a tone played into the null sink is
// recorded from the default source at its frequency and at the buffer rate;
// the server's death mid-run is announced once, the device still shuts down,
// and a later open works once the server is back. With two null sinks
// playing different tones: the sources listed and watched, each chosen
// source heard on its own (two at once too), a chosen source that goes away
// lost, and the stream's name in the mixer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/MessageTarget.h"
#include "platform/SampleTap.h"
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

TEST(PulseWaveIn, NoServerMeansNoDeviceAndOpenFailsQuickly) {
    const tonwick::test::TScopedEnvironment noServer("PULSE_SERVER", "unix:/nonexistent/tonwick/native");
    platform::UsePulseAudioWaveIn();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    TCollector collector;
    HWAVEIN h = nullptr;
    const WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0};
    EXPECT_EQ(collector.Open(&h, f), MMSYSERR_NODRIVER);
    EXPECT_EQ(h, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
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
        std::printf(
            "[ measure  ] %s: last sample to WIM_DATA (server's record latency + hand-over): "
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
                         [](const auto& item) { return std::string(item.param.name); });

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
    std::printf(
        "[ measure  ] frequency step: last sample to WIM_DATA at most %.0f ms; less the tone "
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

// ------------------------------------------------------ choosing sources

constexpr double FirstToneHz = 440.0;
constexpr double SecondToneHz = 1000.0;

// A sandbox whose two sinks play different tones.
class PulseSources : public PulseWaveInSandbox {
protected:
    void SetUp() override {
        PulseWaveInSandbox::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string error;
        ASSERT_TRUE(pulse.PlayTone(FirstToneHz, 0.5, &error)) << error;
        ASSERT_TRUE(pulse.PlaySecondTone(SecondToneHz, 0.5, &error)) << error;
    }
    void TearDown() override { platform::UsePulseAudioWaveIn(); }
};

// One open device on the source chosen when it opened, recording 4096-byte
// buffers of 8-bit mono at 11025 Hz.
class TRecording {
public:
    static constexpr DWORD Rate = 11025, Bytes = 4096;

    MMRESULT Open() {
        const MMRESULT r = collector_.Open(&h_, {WAVE_FORMAT_PCM, 1, Rate, Rate, 1, 8, 0});
        if (r == MMSYSERR_NOERROR) ring_ = std::make_unique<TRing>(h_, 4, Bytes);
        return r;
    }
    bool Start() { return ring_->PrepareAndQueue(3) && waveInStart(h_) == MMSYSERR_NOERROR; }
    // The tone frequency of the next full buffer (the buffer is queued
    // again), or nothing when none came.
    std::optional<double> NextHz() {
        TCollector::TEvent e;
        if (!collector_.NextData(&e, 10s) || e.bytes != Bytes) return std::nullopt;
        const double hz = wavein_test::ZeroCrossingHz(e.header, 8, Rate);
        if (waveInAddBuffer(h_, e.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return std::nullopt;
        return hz;
    }
    // The next notification other than WIM_DATA.
    std::optional<UINT> NextOther(std::chrono::milliseconds timeout, DWORD_PTR* param1) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        TCollector::TEvent e;
        while (std::chrono::steady_clock::now() < deadline)
            if (collector_.Next(&e, 100ms) && e.msg != WIM_DATA) {
                *param1 = e.param1;
                return e.msg;
            }
        return std::nullopt;
    }
    bool Close() {
        const bool ok =
            waveInReset(h_) == MMSYSERR_NOERROR && ring_->UnprepareAll() && waveInClose(h_) == MMSYSERR_NOERROR;
        ring_.reset();
        return ok;
    }

private:
    TCollector collector_;
    HWAVEIN h_ = nullptr;
    std::unique_ptr<TRing> ring_;
};

TEST_F(PulseSources, ListsBothMonitorsWithTheDefaultFirstChosen) {
    platform::TSoundServerSources list;
    ASSERT_TRUE(platform::ListSoundServerSources(&list));
    EXPECT_TRUE(list.reachable);
    EXPECT_EQ(list.defaultName, TPulseSandbox::SourceName);
    ASSERT_EQ(list.sources.size(), 2u);
    const platform::TSoundServerSource* first = list.Find(TPulseSandbox::SourceName);
    const platform::TSoundServerSource* second = list.Find(TPulseSandbox::SecondSourceName);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->description, std::string("Monitor of ") + TPulseSandbox::SinkDescription);
    EXPECT_EQ(second->description, std::string("Monitor of ") + TPulseSandbox::SecondSinkDescription);
    EXPECT_TRUE(first->monitor);
    EXPECT_TRUE(second->monitor);
    EXPECT_EQ(first->channels, 2);
    EXPECT_EQ(list.Find("tonwick_nosuch.monitor"), nullptr);

    // The layer's view of the same list: one device per source in the
    // server's order; the wave mapper is the chosen source, else the default.
    ASSERT_EQ(waveInGetNumDevs(), 2u);
    for (UINT id = 0; id < 2; ++id) {
        WAVEINCAPSA caps{};
        ASSERT_EQ(waveInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_EQ(std::string(caps.szPname), list.sources[id].description.substr(0, MAXPNAMELEN - 1));
        EXPECT_EQ(caps.wChannels, 2);
    }
    WAVEINCAPSA caps{};
    EXPECT_EQ(waveInGetDevCapsA(2, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(caps.szPname), first->description.substr(0, MAXPNAMELEN - 1));
    platform::ChooseSoundServerSource(TPulseSandbox::SecondSourceName);
    EXPECT_EQ(platform::ChosenSoundServerSource(), TPulseSandbox::SecondSourceName);
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(caps.szPname), second->description.substr(0, MAXPNAMELEN - 1));
    platform::ChooseSoundServerSource("tonwick_nosuch.monitor");
    EXPECT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

struct TSourceCase {
    const char* name;
    const char* source;  // "" for the default
    double hz;           // the tone played into it
};

class PulseSourceRecording : public PulseSources, public ::testing::WithParamInterface<TSourceCase> {};

TEST_P(PulseSourceRecording, HearsTheToneOfTheChosenSource) {
    const TSourceCase& c = GetParam();
    platform::UsePulseAudioWaveIn(c.source);
    TRecording recording;
    ASSERT_EQ(recording.Open(), MMSYSERR_NOERROR);
    ASSERT_TRUE(recording.Start());
    // The first buffer may begin before the stream settled.
    for (int n = 0; n < 4; ++n) {
        const std::optional<double> hz = recording.NextHz();
        ASSERT_TRUE(hz.has_value()) << "buffer " << n << " did not come";
        if (n > 0) {
            EXPECT_NEAR(*hz, c.hz, 2.0) << "buffer " << n;
        }
    }
    EXPECT_TRUE(recording.Close());
}

INSTANTIATE_TEST_SUITE_P(Sources, PulseSourceRecording,
                         ::testing::Values(TSourceCase{"Default", "", FirstToneHz},
                                           TSourceCase{"FirstMonitor", TPulseSandbox::SourceName, FirstToneHz},
                                           TSourceCase{"SecondMonitor", TPulseSandbox::SecondSourceName, SecondToneHz}),
                         [](const auto& item) { return std::string(item.param.name); });

// A choice applies to later opens only: two devices, opened one after the
// other on the two sources, record side by side, each its own tone.
TEST_F(PulseSources, TwoDevicesOnTwoSourcesRecordAtOnce) {
    TRecording first, second;
    platform::ChooseSoundServerSource(TPulseSandbox::SourceName);
    ASSERT_EQ(first.Open(), MMSYSERR_NOERROR);
    platform::ChooseSoundServerSource(TPulseSandbox::SecondSourceName);
    ASSERT_EQ(second.Open(), MMSYSERR_NOERROR);
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    for (int n = 0; n < 3; ++n) {
        const std::optional<double> a = first.NextHz(), b = second.NextHz();
        ASSERT_TRUE(a && b) << "buffer " << n;
        if (n > 0) {
            EXPECT_NEAR(*a, FirstToneHz, 2.0) << "first device, buffer " << n;
            EXPECT_NEAR(*b, SecondToneHz, 2.0) << "second device, buffer " << n;
        }
    }
    EXPECT_TRUE(first.Close());
    EXPECT_TRUE(second.Close());
}

TEST_F(PulseSources, UnknownSourceIsNoSuchDevice) {
    platform::UsePulseAudioWaveIn("tonwick_nosuch.monitor");
    TRecording recording;
    EXPECT_EQ(recording.Open(), MMSYSERR_BADDEVICEID);
    char text[256];
    ASSERT_EQ(waveInGetErrorTextA(MMSYSERR_BADDEVICEID, text, sizeof text), MMSYSERR_NOERROR);
    EXPECT_NE(std::string(text).find("no such recording device"), std::string::npos) << text;
}

// A chosen source that goes away mid-run is the device's loss (the server
// would otherwise move the stream to another source without a word); a
// device opened on another source afterwards records.
TEST_F(PulseSources, ChosenSourceThatGoesAwayIsLostAndAnotherOpensAfterwards) {
    std::string module;
    ASSERT_EQ(pulse.Pactl("load-module module-null-sink sink_name=tonwick_extra", &module), 0) << module;
    platform::UsePulseAudioWaveIn("tonwick_extra.monitor");
    TRecording recording;
    ASSERT_EQ(recording.Open(), MMSYSERR_NOERROR);
    ASSERT_TRUE(recording.Start());
    std::string out;
    ASSERT_EQ(pulse.Pactl("unload-module " + module, &out), 0) << out;
    DWORD_PTR code = 0;
    const std::optional<UINT> msg = recording.NextOther(10s, &code);
    ASSERT_TRUE(msg.has_value()) << "nothing announced after the source went away";
    EXPECT_EQ(*msg, WIM_ERROR);
    EXPECT_EQ(code, DWORD_PTR{WAVERR_DEVICELOST});
    EXPECT_TRUE(recording.Close());

    platform::ChooseSoundServerSource(TPulseSandbox::SecondSourceName);
    TRecording other;
    ASSERT_EQ(other.Open(), MMSYSERR_NOERROR);
    ASSERT_TRUE(other.Start());
    for (int n = 0; n < 2; ++n) {
        const std::optional<double> hz = other.NextHz();
        ASSERT_TRUE(hz.has_value()) << "buffer " << n;
        if (n > 0) {
            EXPECT_NEAR(*hz, SecondToneHz, 2.0);
        }
    }
    EXPECT_TRUE(other.Close());
}

// What pavucontrol and `pactl list source-outputs` show of the stream.
TEST_F(PulseSources, MixerShowsTheStreamAsTonwick) {
    TRecording recording;
    ASSERT_EQ(recording.Open(), MMSYSERR_NOERROR);
    ASSERT_TRUE(recording.Start());
    std::string outputs;
    ASSERT_EQ(pulse.Pactl("list source-outputs", &outputs), 0) << outputs;
    for (const char* property :
         {"application.name = \"Tonwick\"", "application.icon_name = \"tonwick\"", "media.icon_name = \"tonwick\"",
          "media.role = \"production\"", "media.name = \"Tone frequency input\""})
        EXPECT_NE(outputs.find(property), std::string::npos) << property << " not in\n" << outputs;
    EXPECT_TRUE(recording.Close());
}

// The meter's own capture records the chosen source beside the recorder:
// a second stream named for the mixer, at the source's own rate, float
// mono in fragments of at most 20 ms, each tone its own; the server's
// death is one line.
TEST_F(PulseSources, MetersOwnCaptureRecordsBesideTheRecorder) {
    platform::ChooseSoundServerSource(TPulseSandbox::SecondSourceName);
    TRecording recording;
    ASSERT_EQ(recording.Open(), MMSYSERR_NOERROR);
    ASSERT_TRUE(recording.Start());
    platform::TManualTarget owner;
    std::vector<float> samples;
    std::vector<int64_t> fragments;
    std::vector<std::string> losses;
    std::string error;
    std::unique_ptr<platform::TSampleTap> tap = platform::OpenSampleTap(
        &owner,
        [&](const float* x, int64_t n) {
            samples.insert(samples.end(), x, x + n);
            fragments.push_back(n);
        },
        [&](const std::string& why) { losses.push_back(why); }, &error);
    ASSERT_TRUE(tap) << error;

    // The source's own rate, as the server lists it ("... s16le 2ch 44100Hz").
    std::string sources;
    ASSERT_EQ(pulse.Pactl("list short sources", &sources), 0) << sources;
    const std::size_t line = sources.find(TPulseSandbox::SecondSourceName);
    ASSERT_NE(line, std::string::npos) << sources;
    const std::size_t hzEnd = sources.find("Hz", line);
    const std::size_t hzStart = sources.rfind(' ', hzEnd) + 1;
    const uint32_t rate = static_cast<uint32_t>(std::stoul(sources.substr(hzStart, hzEnd - hzStart)));
    EXPECT_EQ(tap->Format().sampleRateHz, rate);
    EXPECT_EQ(tap->Format().inputName, std::string("Monitor of ") + TPulseSandbox::SecondSinkDescription);

    // Both streams in the mixer, each named.
    std::string outputs;
    ASSERT_EQ(pulse.Pactl("list source-outputs", &outputs), 0) << outputs;
    EXPECT_NE(outputs.find("media.name = \"Tone frequency input\""), std::string::npos) << outputs;
    EXPECT_NE(outputs.find("media.name = \"Tone frequency input (meter)\""), std::string::npos) << outputs;

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (samples.size() < rate && std::chrono::steady_clock::now() < deadline) owner.WaitAndRun(1, 50ms);
    ASSERT_GE(samples.size(), rate) << "a second of the meter's capture did not come";
    for (const int64_t n : fragments) EXPECT_LE(n, static_cast<int64_t>(rate / 50));
    // The second half second: the stream has settled.
    const std::vector<double> settled(samples.begin() + rate / 2, samples.begin() + rate);
    EXPECT_NEAR(wavein_test::ZeroCrossingHz(settled, rate), SecondToneHz, 0.5);
    // The recorder goes on with its own buffers and tone.
    for (int n = 0; n < 3; ++n) {
        const std::optional<double> hz = recording.NextHz();
        ASSERT_TRUE(hz.has_value()) << "buffer " << n;
        if (n > 0) {
            EXPECT_NEAR(*hz, SecondToneHz, 2.0) << "buffer " << n;
        }
    }

    pulse.Kill();
    const auto lossDeadline = std::chrono::steady_clock::now() + 10s;
    while (losses.empty() && std::chrono::steady_clock::now() < lossDeadline) owner.WaitAndRun(1, 50ms);
    owner.RunPending();
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0].find('\n'), std::string::npos) << losses[0];
    tap.reset();
    EXPECT_TRUE(recording.Close());
}

// The watcher's reports, collected on the test's thread.
class TWatchLog {
public:
    platform::TSoundServerWatcher::TChanged Sink() {
        return [this](const platform::TSoundServerSources& s) { reports.push_back(s); };
    }
    // Runs the owner's queue until a report satisfies `want`.
    bool WaitFor(const std::function<bool(const platform::TSoundServerSources&)>& want,
                 std::chrono::milliseconds timeout = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            target.WaitAndRun(1, 50ms);
            for (; seen < reports.size(); ++seen)
                if (want(reports[seen])) {
                    ++seen;
                    return true;
                }
        }
        return false;
    }
    std::string Describe() const {
        std::string text;
        for (const auto& r : reports) {
            text += r.reachable ? "[" : "[unreachable";
            for (const auto& s : r.sources) text += " " + s.name;
            text += " ]\n";
        }
        return text;
    }

    platform::TManualTarget target;
    std::vector<platform::TSoundServerSources> reports;
    std::size_t seen = 0;
};

// Sources that come and go are reported; so are the server's loss and its
// return; a report always differs from the one before.
TEST_F(PulseSources, WatcherFollowsSourcesAndTheServer) {
    TWatchLog log;
    auto has = [](const char* name) {
        return [name](const platform::TSoundServerSources& s) { return s.reachable && s.Find(name) != nullptr; };
    };
    {
        platform::TSoundServerWatcher watcher(&log.target, log.Sink());
        ASSERT_TRUE(log.WaitFor([](const platform::TSoundServerSources& s) {
            return s.reachable && s.sources.size() == 2 && s.defaultName == TPulseSandbox::SourceName;
        })) << log.Describe();

        std::string module;
        ASSERT_EQ(pulse.Pactl("load-module module-null-sink sink_name=tonwick_extra", &module), 0) << module;
        ASSERT_TRUE(log.WaitFor(has("tonwick_extra.monitor"))) << log.Describe();
        std::string out;
        ASSERT_EQ(pulse.Pactl("unload-module " + module, &out), 0) << out;
        ASSERT_TRUE(log.WaitFor([](const platform::TSoundServerSources& s) {
            return s.reachable && s.Find("tonwick_extra.monitor") == nullptr;
        })) << log.Describe();

        pulse.Kill();
        ASSERT_TRUE(log.WaitFor([](const platform::TSoundServerSources& s) { return !s.reachable; })) << log.Describe();
        std::string error;
        ASSERT_TRUE(pulse.Restart(&error)) << error;
        ASSERT_TRUE(log.WaitFor(has(TPulseSandbox::SecondSourceName))) << log.Describe();
        for (std::size_t k = 1; k < log.reports.size(); ++k)
            EXPECT_FALSE(log.reports[k] == log.reports[k - 1]) << "report " << k << " repeats\n" << log.Describe();
    }
    // Gone: what was still queued is dropped.
    const std::size_t reports = log.reports.size();
    log.target.RunPending();
    EXPECT_EQ(log.reports.size(), reports);
}

}  // namespace
