// The monitoring run of the main window (Start, Stop, close, the recorder's
// messages and their limit) on the simulated recording device, with the
// in-memory window: its queue stands in for the user-interface thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/U_Tonwick.h"
#include "platform/MemoryVcl.h"
#include "platform/SimulatedWaveIn.h"
#include "product/Texts.h"

namespace {

using platform::TWaveInCall;

std::string PlatformText(MMRESULT code) {
    char text[256] = {};
    waveInGetErrorTextA(code, text, 255);
    return text;
}

class MonitoringTest : public ::testing::Test {
protected:
    void SetUp() override {
        Device = platform::TSimulatedWaveIn::Install();
        Window.Memo1().Add("introduction");
        Form.FormActivate(nullptr);
    }

    // Hands the device's notifications to the window's queue and runs them.
    void Drain() {
        for (int round = 0; round < 1000; ++round) {
            ASSERT_TRUE(Device->WaitIdle());
            if (Window.Target().RunPending() == 0) return;
        }
        FAIL() << "notifications keep coming";
    }

    // Records `count` buffers of a 1 kHz-ish tone and handles them.
    void Buffers(int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(Device->RecordBuffers(1, static_cast<uint8_t>(100 + i)),
                      static_cast<std::size_t>(CaptureBufferSize));
            Drain();
        }
    }

    std::vector<std::string> Lines() const { return Window.Memo().Lines(); }

    std::shared_ptr<platform::TSimulatedWaveIn> Device;
    vcl::TMemoryWindow Window;
    TForm1 Form{Window};
};

TEST_F(MonitoringTest, StopBeforeAnyStartOnlyAppendsStopped) {
    Form.StopBtnClick(nullptr);
    Form.StopBtnClick(nullptr);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"introduction", "Stopped", "Stopped"}));
    EXPECT_EQ(Form.GetWaveIn(), nullptr);
    EXPECT_TRUE(Device->Calls().empty() || Device->Calls() == std::vector<TWaveInCall>{});
}

TEST_F(MonitoringTest, StartShowsTheBoardAndBuffersRewriteIt) {
    Form.StartBtnClick(nullptr);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"Messages", "---------", "Running", "Buffer # ", "Largest frequency component",
                                        "2nd largest freq. componenent", "Performance statistics"}));
    ASSERT_TRUE(Form.IsRecording());
    EXPECT_EQ(Device->Queue().size(), 7u);

    Buffers(3);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3], "Buffer # 3");
    EXPECT_EQ(lines[4].rfind(" Max Freq: ", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5].rfind(" 2nd Freq: ", 0), 0u) << lines[5];
    EXPECT_EQ(lines[6].rfind("Avg. buffer process time: ", 0), 0u) << lines[6];
    EXPECT_EQ(Form.GetBufferCount(), 3);
    // Constant buffers are silence: the read-out says so.
    EXPECT_EQ(Window.FreqDisplaytext().Caption(), "0 Hz");

    Form.StopBtnClick(nullptr);
    Drain();
    EXPECT_FALSE(Device->IsOpen());
    const auto after = Lines();
    ASSERT_EQ(after.size(), 9u);
    EXPECT_EQ(after[7], "Stopped");
    EXPECT_EQ(after[8], "Closing");
}

TEST_F(MonitoringTest, StartDuringARunReopensAndCountsAfresh) {
    Form.StartBtnClick(nullptr);
    Buffers(2);
    const TWaveIn* recorder = Form.GetWaveIn();

    Form.StartBtnClick(nullptr);
    EXPECT_EQ(Form.GetWaveIn(), recorder) << "one recorder for the program's life";
    EXPECT_EQ(Form.GetBufferCount(), 0);
    Drain();  // the old device's close arrives after the new board
    Buffers(1);
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Messages");
    EXPECT_EQ(lines[2], "Running");
    EXPECT_EQ(lines[3], "Buffer # 1");
    EXPECT_EQ(lines[7], "Closing");
}

// The open failure's text holds a carriage return ("...recording: \r The
// sound server..."): the memo lists it as one line, a blank in its place.
TEST_F(MonitoringTest, StartWithoutADeviceListsTheFailuresAboveTheBoard) {
    Device->SetNumDevs(0);
    Form.StartBtnClick(nullptr);
    EXPECT_EQ(Device->RecordBuffers(1, 128), 0u) << "no device is open, so nothing arrives";
    Drain();
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Messages", "---------",
                           "Could not open the input device for recording: " + PlatformText(MMSYSERR_NODRIVER),
                           "Error starting wavein: " + PlatformText(MMSYSERR_INVALHANDLE), "Running", "Buffer # ",
                           "Largest frequency component", "2nd largest freq. componenent", "Performance statistics"}));
    EXPECT_EQ(Form.StatusBoardStart(), 4);
    EXPECT_EQ(Form.GetErrorCount(), 2);
    EXPECT_EQ(Form.GetBufferCount(), 0);
    EXPECT_FALSE(Form.IsRecording());
}

TEST_F(MonitoringTest, HundredthMessageShowsTheBoxAndStopsRecording) {
    Form.StartBtnClick(nullptr);
    const int before = Window.Memo().Count();
    for (int i = 1; i <= 99; ++i) Form.RecorderMessage("message " + std::to_string(i));
    EXPECT_EQ(Window.Memo().Count(), before + 99);
    EXPECT_TRUE(Window.ShownMessages().empty());
    EXPECT_TRUE(Form.IsRecording());

    Form.RecorderMessage("message 100");
    EXPECT_EQ(Window.ShownMessages(), std::vector<std::string>{"Possible error loop, recording stopping"});
    EXPECT_FALSE(Form.IsRecording());
    EXPECT_FALSE(Device->IsOpen());
    EXPECT_EQ(Window.Memo().Line(Window.Memo().Count() - 1), "message 99");

    // The stop's own "Closing" is the 101st message: another box, not listed.
    Drain();
    EXPECT_EQ(Window.ShownMessages().size(), 2u);
    EXPECT_EQ(Window.Memo().Count(), before + 99);

    // The next Start counts from zero again.
    Form.StartBtnClick(nullptr);
    EXPECT_EQ(Form.GetErrorCount(), 0);
    Form.RecorderMessage("again");
    EXPECT_EQ(Window.Memo().Line(Window.Memo().Count() - 1), "again");
}

// A front-end that outlives a lost device sets the recorder up again until
// it records: attempts that fail, however many, list nothing and count
// nothing toward the message limit; the one that succeeds keeps the memo
// and the buffer count, and later texts are listed again.
TEST_F(MonitoringTest, RestartAfterALossListsNoFailedAttemptAndKeepsTheBoard) {
    Form.StartBtnClick(nullptr);
    Buffers(2);
    Device->LoseDevice();
    Drain();
    ASSERT_FALSE(Form.IsRecording());
    const std::vector<std::string> afterLoss = Lines();
    ASSERT_EQ(afterLoss.size(), 9u);
    EXPECT_EQ(afterLoss[7], "Recording device lost, recording stopped: " + PlatformText(WAVERR_DEVICELOST));
    EXPECT_EQ(afterLoss[8], "Closing");

    Device->SetNumDevs(0);
    std::vector<std::string> diverted;
    auto divert = [&](const std::string& text) { diverted.push_back(text); };
    for (int attempt = 1; attempt <= 2 * MessageLimit; ++attempt) {
        diverted.clear();
        ASSERT_FALSE(Form.RestartRecorder(divert)) << "attempt " << attempt;
        Drain();
    }
    EXPECT_EQ(diverted, std::vector<std::string>{"Could not open the input device for recording: " +
                                                 PlatformText(MMSYSERR_NODRIVER)});
    EXPECT_EQ(Lines(), afterLoss);
    EXPECT_TRUE(Window.ShownMessages().empty());

    Device->SetNumDevs(1);
    diverted.clear();
    ASSERT_TRUE(Form.RestartRecorder(divert));
    EXPECT_TRUE(diverted.empty());
    EXPECT_TRUE(Form.IsRecording());
    Buffers(1);
    EXPECT_EQ(Lines()[3], "Buffer # 3");
    EXPECT_EQ(Lines().size(), afterLoss.size());

    Device->LoseDevice();
    Drain();
    EXPECT_EQ(Lines().size(), afterLoss.size() + 2);
    EXPECT_EQ(Lines().back(), "Closing");
    EXPECT_EQ(Form.GetErrorCount(), 2);
}

// The input's end (a sound file read to its end): the device's note is
// listed below the board like any message, and the front-end hears of it
// after the last buffer; the run itself stays on until it is stopped.
TEST_F(MonitoringTest, TheInputsEndIsListedAndPassedOn) {
    std::vector<std::string> events;
    Form.OnBufferProcessed = [&] { events.push_back("buffer " + std::to_string(Form.GetBufferCount())); };
    Form.OnInputEnded = [&] { events.push_back("ended"); };
    Form.StartBtnClick(nullptr);
    Buffers(2);
    const std::string note = "f.flac: the file ended early, after 16384 of the 99999 frames its header announces";
    Device->EndData(note);
    Drain();
    EXPECT_EQ(events, (std::vector<std::string>{"buffer 1", "buffer 2", "ended"}));
    EXPECT_EQ(Lines().back(), note);
    EXPECT_TRUE(Form.IsRecording());
}

TEST_F(MonitoringTest, ClosingTheWindowStopsAndClosesTheDevice) {
    Form.StartBtnClick(nullptr);
    Buffers(1);
    Form.FormClose(nullptr);
    EXPECT_FALSE(Device->IsOpen());
    EXPECT_FALSE(Form.IsRecording());
    EXPECT_EQ(Window.Memo().Line(Window.Memo().Count() - 1), "Stopped");
    // The read-out keeps the last frequency written.
    EXPECT_EQ(Window.FreqDisplaytext().Caption(), "0 Hz");
}

TEST_F(MonitoringTest, ActivationReadsTheCounterRateAndTheLinkOpensTheHomePage) {
    EXPECT_EQ(Form.GetPerfFrequency(), 1'000'000'000);
    Form.StaticText1Click(nullptr);
    EXPECT_EQ(Window.OpenedUrls(), std::vector<std::string>{std::string(tonwick::HomePage)});
}

TEST_F(MonitoringTest, RecorderGetsTheCaptureFormat) {
    Form.StartBtnClick(nullptr);
    const WAVEFORMATEX& f = *Form.GetWaveIn()->WaveFormat;
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.nSamplesPerSec, 11025u);
    EXPECT_EQ(f.wBitsPerSample, 8);
    EXPECT_EQ(f.nAvgBytesPerSec, 11025u);
    EXPECT_EQ(f.nBlockAlign, 1);
    EXPECT_EQ(f.cbSize, 0);
}

}  // namespace
