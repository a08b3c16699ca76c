// The reading source's events on the simulated device, with the in-memory
// window's queue as the user-interface thread: one per buffer by default;
// with readings per second and the device's own capture, one per sliding
// reading beside the last completed buffer (its number, its board values,
// the flag of a new buffer, t at the end of the reading's span), falling
// back to one per buffer when that capture cannot open or is lost (a buffer
// that the lost capture recorded read from its samples).
#include "app/ReadingSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "app/U_Tonwick.h"
#include "platform/MemoryVcl.h"
#include "platform/SampleTap.h"
#include "platform/SimulatedWaveIn.h"

namespace {

using platform::TSimulatedWaveIn;

// What a listener keeps of one event.
struct TEvent {
    int32_t buffer = 0;
    int32_t analysisBuffer = 0;
    int32_t numPoints = 0;
    std::string readout;
    double tSeconds = 0.0;
    bool newBuffer = false;
    bool tone = false;
    double hz = 0.0;
    std::string input;
};

// `Live`: the reading source reads a live input (a change of note is shown
// between the hops) rather than a sound file.
template <bool Live>
class TReadingSourceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        device = TSimulatedWaveIn::Install();
        form.FormActivate(nullptr);
        source.SetInputName("Simulated input");
        source.Subscribe([this](const tonwick::TBufferReading& r) {
            events.push_back({r.buffer, r.analysis.BufferNumber, r.analysis.NumPoints, std::string(r.analysis.Readout),
                              r.tSeconds, r.newBuffer, r.reading.tone, r.reading.hz, std::string(r.input)});
        });
        source.OnCaptureTrouble = [this](const std::string& why) { troubles.push_back(why); };
    }
    void TearDown() override { form.StopBtnClick(nullptr); }

    void Drain() {
        for (int round = 0; round < 1000; ++round) {
            ASSERT_TRUE(device->WaitIdle());
            if (window.Target().RunPending() == 0) return;
        }
        FAIL() << "notifications keep coming";
    }
    // `seconds` of a sine of `hz` (440 Hz unless given) at half full scale
    // into the device's own capture, going on from the samples before with
    // its phase.
    void Tap(double seconds, double hz = 440.0) {
        std::vector<float> samples(static_cast<std::size_t>(std::lround(seconds * TSimulatedWaveIn::TapRateHz)));
        for (float& x : samples) {
            phase += 2.0 * std::numbers::pi * hz / TSimulatedWaveIn::TapRateHz;
            x = static_cast<float>(0.5 * std::sin(phase));
        }
        tapped += static_cast<int64_t>(samples.size());
        device->RecordTap(samples.data(), samples.size());
        Drain();
    }
    void Buffer() {
        ASSERT_EQ(device->RecordBuffers(1, 128), static_cast<std::size_t>(CaptureBufferSize));
        Drain();
    }

    std::shared_ptr<TSimulatedWaveIn> device;
    vcl::TMemoryWindow window;
    TForm1 form{window};
    tonwick::TReadingSource source{form, Live};
    std::vector<TEvent> events;
    std::vector<std::string> troubles;
    int64_t tapped = 0;
    double phase = 0.0;
};
using ReadingSourceTest = TReadingSourceFixture<false>;
using LiveReadingSourceTest = TReadingSourceFixture<true>;

TEST_F(ReadingSourceTest, WithoutReadingsPerSecondEveryBufferIsOneEvent) {
    device->SetTapRate(TSimulatedWaveIn::TapRateHz);
    form.StartBtnClick(nullptr);
    EXPECT_EQ(device->OpenTaps(), 0);
    Tap(0.5);
    EXPECT_TRUE(events.empty());
    Buffer();
    Buffer();
    ASSERT_EQ(events.size(), 2u);
    for (int k = 1; k <= 2; ++k) {
        const TEvent& e = events[k - 1];
        EXPECT_EQ(e.buffer, k);
        EXPECT_EQ(e.analysisBuffer, k);
        EXPECT_TRUE(e.newBuffer);
        EXPECT_EQ(e.tSeconds, k * 8192.0 / 11025.0);
        EXPECT_EQ(e.input, "Simulated input");
        EXPECT_FALSE(e.tone);  // the buffers' own bytes (silence), not the sine that no capture took
    }
    EXPECT_TRUE(troubles.empty());
}

TEST_F(ReadingSourceTest, PerReadingEventsComeEveryHopBesideTheLastBuffer) {
    device->SetTapRate(TSimulatedWaveIn::TapRateHz);
    source.SetReadingsPerSecond(10.0);
    form.StartBtnClick(nullptr);
    ASSERT_EQ(device->OpenTaps(), 1);
    ASSERT_TRUE(source.PerReading());

    Tap(0.35);  // readings at 0.1, 0.2 and 0.3 s, before any buffer
    Buffer();   // waits for the next reading
    ASSERT_EQ(events.size(), 3u);
    Tap(0.15);  // 0.4 (with the buffer) and 0.5
    Buffer();
    Buffer();  // two buffers between readings: the next shows the last
    Tap(0.1);  // 0.6
    ASSERT_EQ(events.size(), 6u);

    struct TExpected {
        int32_t buffer;
        bool newBuffer;
        double tSeconds;
    };
    const TExpected expected[] = {
        {0, false, 4800.0 / 48000}, {0, false, 9600.0 / 48000},  {0, false, 14400.0 / 48000},
        {1, true, 19200.0 / 48000}, {1, false, 24000.0 / 48000}, {3, true, 28800.0 / 48000},
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TEvent& e = events[i];
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(e.buffer, expected[i].buffer);
        EXPECT_EQ(e.analysisBuffer, expected[i].buffer);
        EXPECT_EQ(e.newBuffer, expected[i].newBuffer);
        EXPECT_EQ(e.tSeconds, expected[i].tSeconds);  // exact: end sample / rate
        EXPECT_EQ(e.input, "Simulated input");
        // The sliding reading, not the buffers' (their bytes are silence).
        EXPECT_TRUE(e.tone);
        EXPECT_NEAR(e.hz, 440.0, 0.5);
        if (e.buffer == 0) {
            EXPECT_EQ(e.numPoints, 0);  // the empty analysis
            EXPECT_EQ(e.readout, "");
        } else {
            EXPECT_EQ(e.numPoints, CaptureBufferSize);
            EXPECT_EQ(e.readout, window.FreqDisplaytext().Caption());  // kept, not the form's working text
        }
    }
    // The last reading is the sliding one, for the calibration and the copy.
    ASSERT_TRUE(source.LastReading());
    EXPECT_NEAR(source.LastReading()->hz, 440.0, 0.5);

    // Stop closes the capture; the next Start counts t from 0 again.
    form.StopBtnClick(nullptr);
    EXPECT_EQ(device->OpenTaps(), 0);
    Tap(0.2);
    EXPECT_EQ(events.size(), 6u);
    form.StartBtnClick(nullptr);
    Tap(0.1);
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events.back().tSeconds, 0.1);
    EXPECT_EQ(events.back().buffer, 0);
    EXPECT_TRUE(troubles.empty());
}

TEST_F(ReadingSourceTest, ACaptureThatCannotOpenOrIsLostLeavesOneEventPerBuffer) {
    // No capture of the device's own: one line, then buffers as before.
    source.SetReadingsPerSecond(20.0);
    form.StartBtnClick(nullptr);
    EXPECT_FALSE(source.PerReading());
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_FALSE(troubles[0].empty());
    Buffer();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].newBuffer);
    EXPECT_EQ(events[0].buffer, 1);
    form.StopBtnClick(nullptr);

    // Lost during a run: its line, then one event per buffer.
    events.clear();
    device->SetTapRate(TSimulatedWaveIn::TapRateHz);
    form.StartBtnClick(nullptr);
    ASSERT_TRUE(source.PerReading());
    Tap(0.1);
    ASSERT_EQ(events.size(), 2u);  // 0.05 and 0.1 s
    device->LoseTaps("the simulated capture went away");
    Drain();
    EXPECT_FALSE(source.PerReading());
    ASSERT_EQ(troubles.size(), 2u);
    EXPECT_EQ(troubles[1], "the simulated capture went away");
    Tap(0.1);
    Buffer();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].buffer, 1);
    EXPECT_TRUE(events[2].newBuffer);
    EXPECT_EQ(events[2].tSeconds, 8192.0 / 11025.0);
}

// A capture lost after it recorded a buffer's whole span (it ran ahead of
// the recorder): that buffer's reading is taken from the capture's samples,
// not from its 8-bit bytes; the next buffer, beyond what it recorded, from
// its bytes, as without the capture.
TEST_F(ReadingSourceTest, ABufferThatALostCaptureRecordedIsReadFromItsSamples) {
    device->SetTapRate(TSimulatedWaveIn::TapRateHz);
    source.SetReadingsPerSecond(10.0);
    form.StartBtnClick(nullptr);
    ASSERT_TRUE(source.PerReading());
    Tap(0.8);  // past the first buffer's end at 8192 / 11025 s
    const std::size_t sliding = events.size();
    device->LoseTaps("gone");
    Drain();
    ASSERT_FALSE(source.PerReading());
    Buffer();  // silence in its bytes
    Buffer();
    ASSERT_EQ(events.size(), sliding + 2);
    const TEvent& recorded = events[sliding];
    EXPECT_EQ(recorded.buffer, 1);
    EXPECT_TRUE(recorded.newBuffer);
    EXPECT_EQ(recorded.tSeconds, 8192.0 / 11025.0);
    EXPECT_TRUE(recorded.tone);
    EXPECT_NEAR(recorded.hz, 440.0, 0.01);
    ASSERT_TRUE(source.LastReading());
    EXPECT_FALSE(source.LastReading()->tone);  // buffer 2: its bytes
    EXPECT_EQ(events.back().buffer, 2);
    EXPECT_FALSE(events.back().tone);

    // A new run forgets the lost capture.
    form.StopBtnClick(nullptr);
    events.clear();
    source.SetReadingsPerSecond(std::nullopt);
    form.StartBtnClick(nullptr);
    Buffer();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].tone);
}

// The capture lost mid-run, then the recorder set up again (a server that
// came back): the capture opens with it, the reading source says it is back
// (once), and t goes on from the last event in the new capture's samples,
// exact, a hop apart.
TEST_F(ReadingSourceTest, ACaptureBackAfterARestartIsSaidAndTGoesOnInItsSamples) {
    std::vector<std::string> notes;
    source.OnCaptureNote = [&](const std::string& text) { notes.push_back(text); };
    device->SetTapRate(TSimulatedWaveIn::TapRateHz);
    source.SetReadingsPerSecond(10.0);
    form.StartBtnClick(nullptr);
    Tap(0.3);
    Buffer();
    device->LoseTaps("gone");
    Drain();
    ASSERT_FALSE(source.PerReading());
    Buffer();  // per buffer: t of buffer 2
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.back().tSeconds, 2 * 8192.0 / 11025.0);

    ASSERT_TRUE(form.RestartRecorder([](const std::string&) {}));
    ASSERT_TRUE(source.PerReading());
    EXPECT_EQ(notes, std::vector<std::string>{tonwick::TReadingSource::CaptureBackText(10.0)});
    EXPECT_EQ(notes[0], "the meter's own capture records again; 10 readings a second");
    Tap(0.5);
    ASSERT_EQ(events.size(), 9u);
    const int64_t base = std::llround(2 * 8192.0 / 11025.0 * TSimulatedWaveIn::TapRateHz);
    for (std::size_t k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(events[3 + k].tSeconds,
                  static_cast<double>(base + 4800 * static_cast<int64_t>(k)) / TSimulatedWaveIn::TapRateHz);
        EXPECT_EQ(events[3 + k].buffer, 2);  // the last buffer, kept while the capture was away
    }
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_EQ(troubles, std::vector<std::string>{"gone"});
}

// A rate whose hop of whole samples makes the readings come 1 % or more
// faster or slower than asked says the real rate, once however often the
// capture opens; one that rounds by less says nothing.
TEST_F(ReadingSourceTest, ARateThatRoundsSaysTheRealRateOnce) {
    std::vector<std::string> notes;
    source.OnCaptureNote = [&](const std::string& text) { notes.push_back(text); };
    device->SetTapRate(400);  // 30 a second: a hop of 13 samples, 30.77 a second
    source.SetReadingsPerSecond(30.0);
    for (int run = 0; run < 2; ++run) {
        form.StartBtnClick(nullptr);
        ASSERT_TRUE(source.PerReading());
        form.StopBtnClick(nullptr);
    }
    EXPECT_EQ(notes, std::vector<std::string>{
                         "30.7692 readings a second rather than 30: one every 13 samples of the input's 400 Hz"});
    notes.clear();
    device->SetTapRate(TSimulatedWaveIn::TapRateHz);  // 7 a second: 7.00015
    source.SetReadingsPerSecond(7.0);
    form.StartBtnClick(nullptr);
    EXPECT_TRUE(notes.empty()) << notes.front();
}

// A capture told how often its owner needs the samples holds them back to
// the next multiple: one task on the owner's queue per multiple, the
// samples in order in fragments of at most 20 ms, and a loss after the
// samples held back.
TEST_F(ReadingSourceTest, TheCaptureWakesItsOwnerOncePerMultiple) {
    device->SetTapRate(TSimulatedWaveIn::TapRateHz);
    std::vector<float> got;
    std::vector<int64_t> sizes;
    std::vector<std::string> lost;
    const std::unique_ptr<platform::TSampleTap> tap = platform::OpenSampleTap(
        window.Handle(),
        [&](const float* samples, int64_t count) {
            got.insert(got.end(), samples, samples + count);
            sizes.push_back(count);
        },
        [&](const std::string& why) { lost.push_back(why); }, nullptr);
    ASSERT_TRUE(tap);
    tap->WakeEvery(4800);
    float next = 0.0f;
    // 1000 samples captured; the tasks that then ran on the owner's thread.
    auto record = [&] {
        std::vector<float> samples(1000);
        for (float& x : samples) x = next++;
        device->RecordTap(samples.data(), samples.size());
        return window.Target().RunPending();
    };
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(record(), 0u) << k * 1000 << " samples";
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(record(), 1u);  // past 4800: all 5000 at once
    ASSERT_EQ(got.size(), 5000u);
    EXPECT_EQ(record(), 0u);
    device->LoseTaps("gone");
    EXPECT_EQ(window.Target().RunPending(), 1u);
    EXPECT_EQ(lost, std::vector<std::string>{"gone"});
    ASSERT_EQ(got.size(), 6000u);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<float>(i));
    for (const int64_t n : sizes) EXPECT_LE(n, TSimulatedWaveIn::TapRateHz / 50);
    EXPECT_EQ(record(), 0u);  // nothing after the loss
    EXPECT_EQ(got.size(), 6000u);
}

// Live, a change of note between two hops is shown before the next hop,
// at the end of the samples captured then (t exact), and the hops' own
// readings go on; a steady note adds nothing between them.
TEST_F(LiveReadingSourceTest, AChangeOfNoteBetweenHopsIsShownBeforeTheNextHop) {
    device->SetTapRate(TSimulatedWaveIn::TapRateHz);
    source.SetReadingsPerSecond(10.0);
    form.StartBtnClick(nullptr);
    ASSERT_TRUE(source.PerReading());
    std::vector<int64_t> tappedAt;  // the samples captured when each event came
    source.Subscribe([&](const tonwick::TBufferReading&) { tappedAt.push_back(tapped); });
    constexpr double PieceSeconds = 0.005;  // the capture's pieces: a live source's pace or shorter
    const auto play = [&](double untilSeconds, double hz) {
        while (tapped < std::llround(untilSeconds * TSimulatedWaveIn::TapRateHz)) Tap(PieceSeconds, hz);
    };
    play(0.205, 440.0);  // A4 from silence: at 0.1 and 0.2 s
    const std::size_t beforeStep = events.size();
    play(0.3, 466.16);  // A#4 from 0.205 s: shown before 0.3 s, then read at 0.3 s
    play(0.5, 466.16);  // held: the hops' readings only

    std::vector<double> hops;
    const TEvent* early = nullptr;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TEvent& e = events[i];
        SCOPED_TRACE("event " + std::to_string(i) + " at " + std::to_string(e.tSeconds));
        // Exact: the end of the span read, the samples captured up to then.
        EXPECT_EQ(e.tSeconds, static_cast<double>(tappedAt[i]) / TSimulatedWaveIn::TapRateHz);
        const double hopsIn = e.tSeconds / 0.1;
        if (std::fabs(hopsIn - std::round(hopsIn)) < 1e-9) {
            hops.push_back(e.tSeconds);
        } else if (i >= beforeStep && early == nullptr) {
            early = &e;
        } else {
            ADD_FAILURE() << "a reading between hops on a held note";
        }
    }
    EXPECT_EQ(hops, (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5}));
    ASSERT_NE(early, nullptr) << "the change waited for the hop";
    EXPECT_GT(early->tSeconds, 0.205);
    EXPECT_LT(early->tSeconds, 0.3);
    EXPECT_TRUE(early->tone);
    EXPECT_NEAR(early->hz, 466.16, 2.0);
    EXPECT_TRUE(troubles.empty());
}

}  // namespace
