// Tests of the recorder (capture/UWavein5) on the simulated recording device,
// with a manual message target as the owner's thread: the test decides when
// buffers fill and when the owner's queue runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/UWavein5.h"
#include "platform/SimulatedWaveIn.h"

namespace {

using platform::TWaveInCall;
using Calls = std::vector<TWaveInCall>;

constexpr int32_t Size = 8192;
constexpr int32_t Count = 8;

// The layer's own text for a code, asked for directly.
std::string PlatformText(MMRESULT code) {
    char text[1024] = {};
    waveInGetErrorTextA(code, text, sizeof text);
    return text;
}

// What a stop of a running recorder calls: stop, the stop's reset, the
// close's reset, every header unprepared, close.
Calls StopCalls() {
    Calls calls{TWaveInCall::Stop, TWaveInCall::Reset, TWaveInCall::Reset};
    calls.insert(calls.end(), Count, TWaveInCall::UnprepareHeader);
    calls.push_back(TWaveInCall::Close);
    return calls;
}

struct TDelivery {
    const uint8_t* Data;
    int32_t ByteCount;
    uint8_t First;
    bool Uniform;  // every byte equal to First
};

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override { Device = platform::TSimulatedWaveIn::Install(); }

    // Constructs the recorder; with `hook`, both events then log here.
    TWaveIn& Make(int32_t bufferSize = Size, int32_t numBuffers = Count, bool hook = true) {
        Recorder = std::make_unique<TWaveIn>(&Target, bufferSize, numBuffers);
        if (hook) {
            Recorder->OnMessage = [this](const std::string& text) { Messages.push_back(text); };
            Recorder->OnBufferFull = [this](const uint8_t* data, int32_t n) { Log(data, n); };
        }
        return *Recorder;
    }

    void Log(const uint8_t* data, int32_t n) {
        const bool uniform = n > 0 && std::all_of(data, data + n, [&](uint8_t b) { return b == data[0]; });
        Deliveries.push_back({data, n, n > 0 ? data[0] : uint8_t{0}, uniform});
    }

    void OpenAndStart() {
        ASSERT_TRUE(Recorder->Open());
        ASSERT_TRUE(Recorder->Start());
    }

    // Hands every notification the device has sent to the owner's thread and
    // handles it there, until the device sends no more.
    void Drain() {
        for (int round = 0; round < 1000; ++round) {
            ASSERT_TRUE(Device->WaitIdle());
            if (Target.RunPending() == 0) return;
        }
        FAIL() << "notifications keep coming";
    }

    // Records `n` whole buffers of `value`, each handled by the owner before
    // the next (only NumBuffers - 1 headers wait at the device at a time).
    void RecordAndHandle(int n, uint8_t value) {
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(Device->RecordBuffers(1, value), std::size_t(Recorder->BufferLength));
            Drain();
        }
    }

    // Headers first .. first + n - 1 of the ring, in that order.
    std::vector<WAVEHDR*> Ring(int first, int n) const {
        std::vector<WAVEHDR*> headers;
        for (int k = first; k < first + n; ++k) headers.push_back(Recorder->Headers[k % Count]);
        return headers;
    }

    void ExpectClosed() const {
        EXPECT_FALSE(Recorder->DeviceOpen);
        EXPECT_FALSE(Recorder->Recording);
    }

    platform::TManualTarget Target;
    std::shared_ptr<platform::TSimulatedWaveIn> Device;
    std::unique_ptr<TWaveIn> Recorder;
    std::vector<std::string> Messages;
    std::vector<TDelivery> Deliveries;
};

// ---- Construction ----

TEST_F(RecorderTest, ConstructionFillsTheDefaultFormatAndThePool) {
    TWaveIn& r = Make();
    EXPECT_TRUE(r.Ready);
    EXPECT_TRUE(r.LastMessage.empty());
    EXPECT_EQ(r.NumBuffers, Count);
    EXPECT_EQ(r.BufferSize, Size);
    EXPECT_EQ(r.OwnerWindow, &Target);
    ASSERT_NE(r.WaveFormat, nullptr);
    EXPECT_EQ(r.WaveFormat->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(r.WaveFormat->nChannels, 1);
    EXPECT_EQ(r.WaveFormat->nSamplesPerSec, 44100u);
    EXPECT_EQ(r.WaveFormat->nAvgBytesPerSec, 44100u);
    EXPECT_EQ(r.WaveFormat->nBlockAlign, 1);
    EXPECT_EQ(r.WaveFormat->wBitsPerSample, 8);
    EXPECT_EQ(r.WaveFormat->cbSize, 0);
    for (int k = 0; k < Count; ++k) {
        ASSERT_NE(r.Headers[k], nullptr);
        ASSERT_NE(r.Buffers[k], nullptr);
        EXPECT_EQ(r.Headers[k]->lpData, reinterpret_cast<char*>(r.Buffers[k]));
    }
    EXPECT_FALSE(r.DeviceOpen);
    EXPECT_FALSE(r.Recording);
    EXPECT_EQ(r.NextIndex, 0);
    EXPECT_EQ(r.DeliveredCount, 0);
}

TEST_F(RecorderTest, ACountAboveTheRingsSlotsIsCutToThem) {
    EXPECT_EQ(Make(Size, TWaveIn::MaxBuffers + 5).NumBuffers, TWaveIn::MaxBuffers);
    EXPECT_TRUE(Recorder->Ready);
}

// No device: the text only in LastMessage, no pool; Open then reports the
// device's refusal, and Start the refused handle.
TEST_F(RecorderTest, NoDeviceAtConstruction) {
    Device->SetNumDevs(0);
    TWaveIn& r = Make();
    EXPECT_FALSE(r.Ready);
    EXPECT_EQ(r.LastMessage, "No wave audio recording devices found");
    EXPECT_TRUE(Messages.empty());
    EXPECT_NE(r.WaveFormat, nullptr);
    for (int k = 0; k < Count; ++k) {
        EXPECT_EQ(r.Headers[k], nullptr);
        EXPECT_EQ(r.Buffers[k], nullptr);
    }

    EXPECT_FALSE(r.Open());
    ASSERT_EQ(Messages.size(), 1u);
    const std::string openPrefix = "Could not open the input device for recording: \r ";
    ASSERT_EQ(Messages[0].substr(0, openPrefix.size()), openPrefix);
    const std::string reason = Messages[0].substr(openPrefix.size());
    EXPECT_TRUE(reason == PlatformText(MMSYSERR_BADDEVICEID) || reason == PlatformText(MMSYSERR_NODRIVER)) << reason;
    ExpectClosed();

    EXPECT_FALSE(r.Start());
    ASSERT_EQ(Messages.size(), 2u);
    const std::string startPrefix = "Error starting wavein: ";
    EXPECT_EQ(Messages[1].substr(0, startPrefix.size()), startPrefix);
    EXPECT_GT(Messages[1].size(), startPrefix.size());
    ExpectClosed();
    EXPECT_FALSE(Device->IsOpen());
    Drain();
    EXPECT_EQ(Messages.size(), 2u);

    // The device turns up (the sound server was started): the same recorder
    // completes its pool at the next Open and records.
    Device->SetNumDevs(1);
    Messages.clear();
    EXPECT_TRUE(r.Open());
    EXPECT_TRUE(r.Ready);
    EXPECT_TRUE(r.Start());
    EXPECT_TRUE(Messages.empty());
    ASSERT_EQ(Device->RecordBuffers(1, 7), static_cast<std::size_t>(Size));
    Drain();
    ASSERT_EQ(Deliveries.size(), 1u);
    EXPECT_EQ(Deliveries[0].Data, r.Buffers[0]);
}

// A buffer size of 0 yields no memory: headers kept, no buffers. Open finds
// the device but no pool to record into, gives the device back and says so.
TEST_F(RecorderTest, NoBufferMemoryAtConstruction) {
    TWaveIn& r = Make(0);
    EXPECT_FALSE(r.Ready);
    EXPECT_EQ(r.LastMessage, "Error Locking wave buffer memory");
    for (int k = 0; k < Count; ++k) {
        EXPECT_NE(r.Headers[k], nullptr);
        EXPECT_EQ(r.Buffers[k], nullptr);
    }

    Device->ClearCalls();
    EXPECT_FALSE(r.Open());
    EXPECT_EQ(Device->Calls(), (Calls{TWaveInCall::Open, TWaveInCall::Close}));
    EXPECT_FALSE(Device->IsOpen());
    ExpectClosed();
    Drain();
    EXPECT_EQ(Messages, (std::vector<std::string>{"Error Locking wave buffer memory",
                                                  "Recorder not ready: no recording device or no memory for buffers",
                                                  "Closing"}));

    Messages.clear();
    EXPECT_FALSE(r.Start());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "Error starting wavein: " + PlatformText(MMSYSERR_INVALHANDLE));
    ExpectClosed();
}

// ---- The failure table ----

enum class TPhase { Open, Start, Notification, Stop };

struct TFault {
    TWaveInCall Call;
    MMRESULT Code;
    int Times = 1;
    int After = 0;  // calls of that kind that succeed first
};

// One expected text: Text, followed directly by the layer's text for
// PlatformCode when that is not -1.
struct TText {
    std::string Text;
    int PlatformCode = -1;
};

struct TFailureCase {
    const char* Name;
    TPhase Phase;  // armed right before this step of open, start, one buffer, stop
    std::vector<TFault> Faults;
    bool OpenResult;
    bool StartResult;          // Start runs only after a successful Open
    std::vector<TText> Texts;  // every text after the whole run, in order
    int Delivered = 0;
    int NextIndex = 0;
};

void PrintTo(const TFailureCase& c, std::ostream* os) { *os << c.Name; }

const std::vector<TFailureCase>& FailureCases() {
    using C = TWaveInCall;
    const std::string unprepare = "Error in waveInUnprepareHeader ";
    const std::string add = "Error adding buffer, recording stopped: ";
    static const std::vector<TFailureCase> cases = {
        {"OpenRefusesTheFormat",
         TPhase::Open,
         {{C::Open, WAVERR_BADFORMAT}},
         false,
         false,
         {{"Could not open the input device for recording: \r ", WAVERR_BADFORMAT}}},
        {"OpenFindsTheDeviceBusy",
         TPhase::Open,
         {{C::Open, MMSYSERR_ALLOCATED}},
         false,
         false,
         {{"Could not open the input device for recording: \r ", MMSYSERR_ALLOCATED}}},
        {"PrepareFails",
         TPhase::Open,
         {{C::PrepareHeader, MMSYSERR_NOMEM}},
         false,
         false,
         {{"Error preparing header for recording: \r", MMSYSERR_NOMEM}, {"Closing"}}},
        {"PrepareFailsAtTheFourthHeader",
         TPhase::Open,
         {{C::PrepareHeader, MMSYSERR_NOMEM, 1, 3}},
         false,
         false,
         {{"Error preparing header for recording: \r", MMSYSERR_NOMEM}, {"Closing"}}},
        {"StartFails",
         TPhase::Start,
         {{C::Start, MMSYSERR_NODRIVER}},
         true,
         false,
         {{"Error starting wavein: ", MMSYSERR_NODRIVER}, {"Closing"}}},
        {"AddBufferFailsDuringStart",
         TPhase::Start,
         {{C::AddBuffer, MMSYSERR_NOMEM}},
         true,
         false,
         {{add, MMSYSERR_NOMEM}, {"AddNextBuffer failed from open"}, {"Closing"}}},
        // The shutdown a failure causes speaks before the failure itself.
        {"AddBufferFailsAtTheFourthAddDuringStart",
         TPhase::Start,
         {{C::AddBuffer, MMSYSERR_NOMEM, 1, 3}},
         true,
         false,
         {{add, MMSYSERR_NOMEM}, {"AddNextBuffer failed from open"}, {"Closing"}},
         0,
         3},
        {"AddBufferFailsDuringStartAndAHeaderWillNotUnprepare",
         TPhase::Start,
         {{C::AddBuffer, MMSYSERR_NOMEM}, {C::UnprepareHeader, MMSYSERR_INVALHANDLE}},
         true,
         false,
         {{unprepare + " Specified device handle is invalid "},
          {add, MMSYSERR_NOMEM},
          {"AddNextBuffer failed from open"},
          {"Closing"}}},
        {"AddBufferFailsDuringANotification",
         TPhase::Notification,
         {{C::AddBuffer, MMSYSERR_NODRIVER}},
         true,
         true,
         {{add, MMSYSERR_NODRIVER}, {"Closing"}},
         1,
         7},
        {"EveryShutdownStepFailsDuringANotification",
         TPhase::Notification,
         {{C::AddBuffer, MMSYSERR_NODRIVER},
          {C::Reset, MMSYSERR_NODRIVER},
          {C::UnprepareHeader, WAVERR_STILLPLAYING},
          {C::Close, MMSYSERR_NOMEM}},
         true,
         true,
         {{"Error in waveInReset"},
          {unprepare + "Buffer still being propcessed"},
          {"Error closing input device"},
          {add, MMSYSERR_NODRIVER}},
         1,
         7},
        {"ResetFailsInStop",
         TPhase::Stop,
         {{C::Reset, MMSYSERR_NODRIVER}},
         true,
         true,
         {{"Error in waveInReset"}, {"Closing"}},
         1,
         0},
        {"UnprepareFailsInvalidHandle",
         TPhase::Stop,
         {{C::UnprepareHeader, MMSYSERR_INVALHANDLE}},
         true,
         true,
         {{unprepare + " Specified device handle is invalid "}, {"Closing"}},
         1,
         0},
        {"UnprepareFailsNoDriver",
         TPhase::Stop,
         {{C::UnprepareHeader, MMSYSERR_NODRIVER}},
         true,
         true,
         {{unprepare + "\tNo device driver is present"}, {"Closing"}},
         1,
         0},
        {"UnprepareFailsNoMemory",
         TPhase::Stop,
         {{C::UnprepareHeader, MMSYSERR_NOMEM}},
         true,
         true,
         {{unprepare + " Unable to allocate or lock memory"}, {"Closing"}},
         1,
         0},
        {"UnprepareFailsStillPlaying",
         TPhase::Stop,
         {{C::UnprepareHeader, WAVERR_STILLPLAYING}},
         true,
         true,
         {{unprepare + "Buffer still being propcessed"}, {"Closing"}},
         1,
         0},
        {"UnprepareFailsOtherCode",
         TPhase::Stop,
         {{C::UnprepareHeader, WAVERR_UNPREPARED}},
         true,
         true,
         {{unprepare + "Uknown Error"}, {"Closing"}},
         1,
         0},
        // One text per failing header; the others are still unprepared.
        {"ThreeHeadersWillNotUnprepare",
         TPhase::Stop,
         {{C::UnprepareHeader, WAVERR_STILLPLAYING, 3}},
         true,
         true,
         {{unprepare + "Buffer still being propcessed"},
          {unprepare + "Buffer still being propcessed"},
          {unprepare + "Buffer still being propcessed"},
          {"Closing"}},
         1,
         0},
        // A refused close sends no WIM_CLOSE, so no "Closing".
        {"CloseFails", TPhase::Stop, {{C::Close, MMSYSERR_NOMEM}}, true, true, {{"Error closing input device"}}, 1, 0},
    };
    return cases;
}

class RecorderFailureTest : public RecorderTest, public ::testing::WithParamInterface<TFailureCase> {
protected:
    void Arm(TPhase phase) {
        if (GetParam().Phase != phase) return;
        for (const TFault& f : GetParam().Faults) Device->FailNext(f.Call, f.Code, f.Times, f.After);
    }
};

TEST_P(RecorderFailureTest, ReportsEveryTextInOrderAndEndsClosed) {
    const TFailureCase& c = GetParam();
    TWaveIn& r = Make();
    Arm(TPhase::Open);
    EXPECT_EQ(r.Open(), c.OpenResult);
    if (c.OpenResult) {
        Arm(TPhase::Start);
        EXPECT_EQ(r.Start(), c.StartResult);
        if (c.StartResult) {
            Arm(TPhase::Notification);
            EXPECT_EQ(Device->RecordBuffers(1, 0x5A), std::size_t{Size});
            Drain();
            Arm(TPhase::Stop);
        }
    }
    r.Stop();
    Drain();

    std::vector<std::string> expected;
    for (const TText& t : c.Texts)
        expected.push_back(t.Text + (t.PlatformCode >= 0 ? PlatformText(static_cast<MMRESULT>(t.PlatformCode)) : ""));
    EXPECT_EQ(Messages, expected);
    EXPECT_EQ(r.LastMessage, expected.back());
    ExpectClosed();
    EXPECT_EQ(static_cast<int>(Deliveries.size()), c.Delivered);
    EXPECT_EQ(r.DeliveredCount, c.Delivered);
    EXPECT_EQ(r.NextIndex, c.NextIndex);
    // The events stay as the owner left them.
    EXPECT_TRUE(static_cast<bool>(r.OnBufferFull));
    EXPECT_TRUE(static_cast<bool>(r.OnMessage));
}

INSTANTIATE_TEST_SUITE_P(Table, RecorderFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto& item) { return std::string(item.param.Name); });

// ---- The ring ----

// Notification n of a run delivers buffer n mod 8 and queues the header
// delivered by notification n - 1 (for n = 0 the one Start left out).
TEST_F(RecorderTest, TheRingDeliversBuffersInOrderAndRequeuesTheLastOne) {
    TWaveIn& r = Make();
    ASSERT_TRUE(r.Open());
    EXPECT_TRUE(Device->Queue().empty());
    ASSERT_TRUE(r.Start());
    EXPECT_EQ(Device->Queue(), Ring(0, Count - 1));
    EXPECT_EQ(r.NextIndex, 7);

    constexpr int Notifications = 3 * Count + 3;
    for (int n = 0; n < Notifications; ++n) {
        SCOPED_TRACE(n);
        const uint8_t value = static_cast<uint8_t>(1 + n * 7);  // distinct for every n here
        ASSERT_EQ(Device->RecordBuffers(1, value), std::size_t{Size});
        Drain();
        ASSERT_EQ(static_cast<int>(Deliveries.size()), n + 1);
        const TDelivery& d = Deliveries.back();
        EXPECT_EQ(d.Data, r.Buffers[n % Count]);
        EXPECT_EQ(d.ByteCount, Size);
        EXPECT_TRUE(d.Uniform);
        EXPECT_EQ(d.First, value);
        EXPECT_EQ(Device->Queue(), Ring(n + 1, Count - 1));
        EXPECT_EQ(r.DeliveredCount, n + 1);
        EXPECT_EQ(r.NextIndex, (n + Count) % Count);
    }
    EXPECT_TRUE(Messages.empty());
}

// Several runs on one recorder: the same pool each time, each run from slot 0.
TEST_F(RecorderTest, EveryRunStartsAtSlotZeroOnTheSamePool) {
    TWaveIn& r = Make();
    const auto headers = r.Headers;
    const auto buffers = r.Buffers;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        Deliveries.clear();
        OpenAndStart();
        RecordAndHandle(run + 2, static_cast<uint8_t>(run));
        ASSERT_EQ(static_cast<int>(Deliveries.size()), run + 2);
        for (int n = 0; n < run + 2; ++n) EXPECT_EQ(Deliveries[n].Data, buffers[n]);
        r.Stop();
        Drain();
        EXPECT_EQ(r.Headers, headers);
        EXPECT_EQ(r.Buffers, buffers);
    }
    EXPECT_EQ(Messages, std::vector<std::string>(3, "Closing"));
}

struct TLengthCase {
    int32_t BufferSize;
    WORD Channels;
    WORD BitsPerSample;
    int32_t Expected;
};

void PrintTo(const TLengthCase& c, std::ostream* os) {
    *os << c.BufferSize << " bytes, " << c.Channels << " x " << c.BitsPerSample << " bits";
}

class RecorderLengthTest : public RecorderTest, public ::testing::WithParamInterface<TLengthCase> {};

// Whole sample frames only; the byte count is BufferLength for every buffer.
TEST_P(RecorderLengthTest, BufferLengthIsTheSizeInWholeFrames) {
    const TLengthCase& c = GetParam();
    TWaveIn& r = Make(c.BufferSize);
    WAVEFORMATEX& f = *r.WaveFormat;
    f.nChannels = c.Channels;
    f.wBitsPerSample = c.BitsPerSample;
    f.nSamplesPerSec = 11025;
    f.nBlockAlign = static_cast<WORD>(c.Channels * c.BitsPerSample / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    OpenAndStart();
    EXPECT_EQ(r.BufferLength, c.Expected);
    for (int k = 0; k < Count; ++k) {
        EXPECT_EQ(r.Headers[k]->lpData, reinterpret_cast<char*>(r.Buffers[k]));
        EXPECT_EQ(r.Headers[k]->dwBufferLength, static_cast<DWORD>(c.Expected));
    }
    RecordAndHandle(Count + 1, 0x80);
    ASSERT_EQ(Deliveries.size(), std::size_t(Count + 1));
    for (const TDelivery& d : Deliveries) EXPECT_EQ(d.ByteCount, c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, RecorderLengthTest,
                         ::testing::Values(TLengthCase{8192, 1, 8, 8192}, TLengthCase{8193, 1, 16, 8192},
                                           TLengthCase{8191, 2, 16, 8188}, TLengthCase{101, 2, 8, 100}),
                         [](const auto& item) {
                             const TLengthCase& c = item.param;
                             return std::to_string(c.BufferSize) + "Bytes" + std::to_string(c.Channels) + "x" +
                                    std::to_string(c.BitsPerSample) + "Bits";
                         });

// ---- Notifications that must deliver nothing ----

// Buffers filled before Stop but handled after it belong to a closed
// device; so does the partly filled buffer that the stop hands back.
TEST_F(RecorderTest, NotificationsOfAClosedDeviceDeliverNothing) {
    TWaveIn& r = Make();
    OpenAndStart();
    ASSERT_EQ(Device->RecordBuffers(2, 0x11), std::size_t{2 * Size});
    const std::vector<uint8_t> part(Size / 2, 0x22);
    ASSERT_EQ(Device->Record(part.data(), part.size()), part.size());
    ASSERT_TRUE(Device->WaitIdle());
    EXPECT_GE(Target.Pending(), 2u);

    r.Stop();
    Device->ClearCalls();
    Drain();
    EXPECT_TRUE(Deliveries.empty());
    EXPECT_EQ(r.DeliveredCount, 0);
    EXPECT_TRUE(Device->Calls().empty());
    EXPECT_EQ(Messages, std::vector<std::string>{"Closing"});
}

// ... also when a new run has begun by the time they are handled.
TEST_F(RecorderTest, NotificationsOfAnEarlierRunDeliverNothingInTheNext) {
    TWaveIn& r = Make();
    OpenAndStart();
    ASSERT_EQ(Device->RecordBuffers(3, 0x11), std::size_t{3 * Size});
    ASSERT_TRUE(Device->WaitIdle());

    OpenAndStart();
    Device->ClearCalls();
    Drain();
    EXPECT_TRUE(Deliveries.empty());
    EXPECT_EQ(r.DeliveredCount, 0);
    EXPECT_EQ(r.NextIndex, 7);
    EXPECT_TRUE(Device->Calls().empty());
    EXPECT_EQ(Device->Queue(), Ring(0, Count - 1));
    EXPECT_EQ(Messages, std::vector<std::string>{"Closing"});

    ASSERT_EQ(Device->RecordBuffers(1, 0x33), std::size_t{Size});
    Drain();
    ASSERT_EQ(Deliveries.size(), 1u);
    EXPECT_EQ(Deliveries[0].Data, r.Buffers[0]);
    EXPECT_EQ(Deliveries[0].First, 0x33);
}

// While Stop is under way the device is still open but no longer recording:
// notifications handled then (here by an owner whose message handler runs
// its queue, as a modal message box does) deliver nothing and queue nothing.
TEST_F(RecorderTest, NotificationsWhileNotRecordingDeliverNothing) {
    TWaveIn& r = Make();
    OpenAndStart();
    ASSERT_EQ(Device->RecordBuffers(2, 0x11), std::size_t{2 * Size});
    const std::vector<uint8_t> part(100, 0x22);
    ASSERT_EQ(Device->Record(part.data(), part.size()), part.size());
    ASSERT_TRUE(Device->WaitIdle());

    std::size_t ranInside = 0;
    bool openInside = false;
    Calls callsInside;
    r.OnMessage = [&](const std::string& text) {
        Messages.push_back(text);
        if (text != "Error in waveInReset") return;
        openInside = r.DeviceOpen;
        Device->ClearCalls();
        EXPECT_TRUE(Device->WaitIdle());
        ranInside = Target.RunPending();
        callsInside = Device->Calls();
    };
    Device->FailNext(TWaveInCall::Reset, MMSYSERR_NODRIVER);
    r.Stop();
    EXPECT_TRUE(openInside);
    EXPECT_GE(ranInside, 3u);  // two full buffers and the partly filled one
    EXPECT_TRUE(callsInside.empty());
    EXPECT_TRUE(Deliveries.empty());
    EXPECT_EQ(r.DeliveredCount, 0);
    Drain();
    EXPECT_EQ(Messages, (std::vector<std::string>{"Error in waveInReset", "Closing"}));
}

// ---- Open on a running recorder ----

TEST_F(RecorderTest, OpenWhileRunningShutsDownFirst) {
    TWaveIn& r = Make();
    OpenAndStart();
    ASSERT_EQ(Device->RecordBuffers(3, 0x11), std::size_t{3 * Size});
    Drain();
    ASSERT_EQ(Deliveries.size(), 3u);
    ASSERT_EQ(Device->RecordBuffers(2, 0x22), std::size_t{2 * Size});
    ASSERT_TRUE(Device->WaitIdle());

    // The owner runs its queue from its message handler, so notifications
    // waiting at the owner are handled in the middle of the shutdown.
    r.OnMessage = [this](const std::string& text) {
        Messages.push_back(text);
        Target.RunPending();
    };
    Deliveries.clear();
    Device->FailNext(TWaveInCall::Reset, MMSYSERR_NODRIVER);
    Device->FailNext(TWaveInCall::UnprepareHeader, WAVERR_STILLPLAYING);
    EXPECT_TRUE(r.Open());
    EXPECT_TRUE(Deliveries.empty());
    ASSERT_GE(Messages.size(), 2u);
    EXPECT_EQ(Messages[0], "Error in waveInReset");
    EXPECT_EQ(Messages[1], "Error in waveInUnprepareHeader Buffer still being propcessed");
    EXPECT_TRUE(r.DeviceOpen);
    EXPECT_FALSE(r.Recording);
    EXPECT_EQ(r.NextIndex, 0);
    EXPECT_EQ(r.DeliveredCount, 0);
    EXPECT_TRUE(Device->Queue().empty());
    EXPECT_TRUE(static_cast<bool>(r.OnBufferFull));

    ASSERT_TRUE(r.Start());
    ASSERT_EQ(Device->RecordBuffers(1, 0x33), std::size_t{Size});
    Drain();
    ASSERT_EQ(Deliveries.size(), 1u);
    EXPECT_EQ(Deliveries[0].Data, r.Buffers[0]);
    EXPECT_EQ(Deliveries[0].First, 0x33);
    EXPECT_EQ(r.DeliveredCount, 1);
    EXPECT_EQ(std::count(Messages.begin(), Messages.end(), "Closing"), 1);
}

// ---- Failures raised by the owner's handlers ----

TEST_F(RecorderTest, AThrowingBufferHandlerStopsTheRecorder) {
    TWaveIn& r = Make();
    r.OnBufferFull = [](const uint8_t*, int32_t) { throw std::runtime_error("handler failed"); };
    OpenAndStart();
    Device->ClearCalls();
    ASSERT_EQ(Device->RecordBuffers(1, 0x11), std::size_t{Size});
    EXPECT_NO_THROW(Drain());
    ExpectClosed();
    EXPECT_FALSE(Device->IsOpen());
    EXPECT_EQ(r.DeliveredCount, 0);
    EXPECT_EQ(Device->Calls(), StopCalls());  // nothing queued after the failure
    EXPECT_EQ(Messages, std::vector<std::string>{"Closing"});
}

// A handler that fails on every text too: the stop is finished without it,
// the device still ends closed, and the handler stays assigned.
TEST_F(RecorderTest, AHandlerFailingAgainDuringTheStopStillLeavesTheDeviceClosed) {
    TWaveIn& r = Make();
    int texts = 0;
    r.OnBufferFull = [](const uint8_t*, int32_t) { throw 42; };
    r.OnMessage = [&](const std::string&) {
        ++texts;
        throw std::runtime_error("message handler failed");
    };
    OpenAndStart();
    Device->FailNext(TWaveInCall::Reset, MMSYSERR_NODRIVER);
    ASSERT_EQ(Device->RecordBuffers(1, 0x11), std::size_t{Size});
    EXPECT_NO_THROW(Drain());
    ExpectClosed();
    EXPECT_FALSE(Device->IsOpen());
    EXPECT_GE(texts, 1);
    EXPECT_TRUE(static_cast<bool>(r.OnMessage));
}

// An owner that stops the recorder from its message handler (as the window
// does at its message limit) while a close is under way: the close ends
// there instead of going on with a device that is gone.
TEST_F(RecorderTest, AStopFromTheMessageHandlerDuringCloseEndsTheClose) {
    TWaveIn& r = Make();
    r.OnMessage = [&](const std::string& text) {
        Messages.push_back(text);
        r.Stop();
    };
    OpenAndStart();
    Device->FailNext(TWaveInCall::UnprepareHeader, WAVERR_STILLPLAYING);
    r.Stop();
    Drain();
    EXPECT_EQ(Messages,
              (std::vector<std::string>{"Error in waveInUnprepareHeader Buffer still being propcessed", "Closing"}));
    ExpectClosed();
    EXPECT_FALSE(Device->IsOpen());
}

// ---- Unassigned events ----

TEST_F(RecorderTest, WithoutEventsHeadersStillCycleAndTextsOnlyReachLastMessage) {
    TWaveIn& r = Make(Size, Count, false);
    OpenAndStart();
    constexpr int Notifications = 10;
    RecordAndHandle(Notifications, 0x11);
    EXPECT_EQ(r.DeliveredCount, Notifications);
    EXPECT_EQ(r.NextIndex, (Notifications + Count - 1) % Count);
    EXPECT_EQ(Device->Queue(), Ring(Notifications, Count - 1));

    Device->FailNext(TWaveInCall::UnprepareHeader, WAVERR_STILLPLAYING);
    r.Stop();
    EXPECT_EQ(r.LastMessage, "Error in waveInUnprepareHeader Buffer still being propcessed");
    Drain();
    EXPECT_EQ(r.LastMessage, "Closing");
}

// ---- Stop and destruction ----

TEST_F(RecorderTest, StopWhenClosedCallsNothing) {
    TWaveIn& r = Make();
    Device->ClearCalls();
    r.Stop();
    EXPECT_TRUE(Device->Calls().empty());
    EXPECT_TRUE(r.LastMessage.empty());

    OpenAndStart();
    r.Stop();
    Drain();
    Messages.clear();
    Device->ClearCalls();
    r.Stop();
    EXPECT_TRUE(Device->Calls().empty());
    Drain();
    EXPECT_TRUE(Messages.empty());
}

TEST_F(RecorderTest, StartBeforeOpenReportsTheRefusedHandle) {
    TWaveIn& r = Make();
    Device->ClearCalls();
    EXPECT_FALSE(r.Start());
    EXPECT_EQ(Device->Calls(), Calls{TWaveInCall::Start});
    EXPECT_EQ(Messages, std::vector<std::string>{"Error starting wavein: " + PlatformText(MMSYSERR_INVALHANDLE)});
    ExpectClosed();
}

// Destroying a running recorder stops it first (its texts go nowhere: the
// owner may be going too); notifications still waiting at the owner then
// find no recorder and do nothing.
TEST_F(RecorderTest, DestructionWhileRunningStopsFirst) {
    Make();
    OpenAndStart();
    ASSERT_EQ(Device->RecordBuffers(2, 0x11), std::size_t{2 * Size});
    ASSERT_TRUE(Device->WaitIdle());
    Device->ClearCalls();
    Device->FailNext(TWaveInCall::Reset, MMSYSERR_NODRIVER);
    Recorder.reset();
    EXPECT_EQ(Device->Calls(), StopCalls());
    EXPECT_FALSE(Device->IsOpen());
    Drain();
    EXPECT_TRUE(Deliveries.empty());
    EXPECT_TRUE(Messages.empty());
}

// ---- Loss of the device ----

TEST_F(RecorderTest, LosingTheDeviceStopsWithAText) {
    Make();
    OpenAndStart();
    Device->LoseDevice();
    Drain();
    ExpectClosed();
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ(std::count(Messages.begin(), Messages.end(),
                         "Recording device lost, recording stopped: " + PlatformText(WAVERR_DEVICELOST)),
              1);
    // The shutdown's texts, if any, come before it; only "Closing" may follow.
    auto lost = std::find(Messages.begin(), Messages.end(),
                          "Recording device lost, recording stopped: " + PlatformText(WAVERR_DEVICELOST));
    for (auto it = lost + 1; it != Messages.end(); ++it) EXPECT_EQ(*it, "Closing");
    EXPECT_TRUE(Deliveries.empty());
}

TEST_F(RecorderTest, ALossReportedAfterStopIsIgnored) {
    TWaveIn& r = Make();
    OpenAndStart();
    Device->LoseDevice();
    ASSERT_TRUE(Device->WaitIdle());
    r.Stop();
    Drain();
    for (const std::string& text : Messages) EXPECT_EQ(text.find("Recording device lost"), std::string::npos) << text;
    ExpectClosed();
}

// ---- End of the data (a sound file) ----

// The device's note reaches OnMessage, after the last buffer, and the end
// is raised once; the recorder goes on recording (nothing more comes) until
// the owner stops. Without a note there is no text.
TEST_F(RecorderTest, TheEndOfTheDataIsReportedWithItsNote) {
    for (const std::string note : {"f.flac: the file ended early, after 2 of the 9 frames its header announces", ""}) {
        SCOPED_TRACE(note);
        TWaveIn& r = Make();
        std::vector<std::string> events;
        r.OnMessage = [&](const std::string& text) { events.push_back("message " + text); };
        r.OnBufferFull = [&](const uint8_t*, int32_t) { events.push_back("buffer"); };
        r.OnEndOfData = [&] { events.push_back("end"); };
        OpenAndStart();
        ASSERT_EQ(Device->RecordBuffers(2, 0x40), std::size_t{2 * Size});
        Device->EndData(note);
        Device->EndData(note);  // announced once only
        Drain();
        std::vector<std::string> expected{"buffer", "buffer"};
        if (!note.empty()) expected.push_back("message " + note);
        expected.push_back("end");
        EXPECT_EQ(events, expected);
        EXPECT_TRUE(r.Recording);
        EXPECT_TRUE(r.DeviceOpen);
        r.Stop();
        Drain();
        ExpectClosed();
    }
}

TEST_F(RecorderTest, AnEndReportedAfterStopIsIgnored) {
    TWaveIn& r = Make();
    int ends = 0;
    r.OnEndOfData = [&] { ++ends; };
    OpenAndStart();
    Device->EndData("f.wav: the file ended early, after 1 of the 2 frames its header announces");
    ASSERT_TRUE(Device->WaitIdle());
    r.Stop();
    Drain();
    EXPECT_EQ(ends, 0);
    for (const std::string& text : Messages) EXPECT_EQ(text.find("ended early"), std::string::npos) << text;
    ExpectClosed();
}

// ---- Across threads ----

// Buffers recorded on another thread while the owner handles them as they
// come: every one is delivered, in order, from the right slot.
TEST_F(RecorderTest, BuffersRecordedOnAnotherThreadArriveInOrder) {
    TWaveIn& r = Make();
    OpenAndStart();
    constexpr int Total = 40;
    std::atomic<bool> failed{false};
    std::thread device([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int n = 0; n < Total && !failed; ++n) {
            while (Device->Queue().empty()) {
                if (std::chrono::steady_clock::now() > deadline) {
                    failed = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (Device->RecordBuffers(1, static_cast<uint8_t>(n)) != std::size_t{Size}) failed = true;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (static_cast<int>(Deliveries.size()) < Total && !failed && std::chrono::steady_clock::now() < deadline)
        Target.WaitAndRun(1, std::chrono::milliseconds(50));
    device.join();
    ASSERT_FALSE(failed);
    ASSERT_EQ(static_cast<int>(Deliveries.size()), Total);
    for (int n = 0; n < Total; ++n) {
        EXPECT_EQ(Deliveries[n].Data, r.Buffers[n % Count]) << n;
        EXPECT_EQ(Deliveries[n].First, n) << n;
        EXPECT_TRUE(Deliveries[n].Uniform) << n;
    }
    r.Stop();
    Drain();
    EXPECT_EQ(Messages, std::vector<std::string>{"Closing"});
}

// The recorder goes while another thread keeps recording into its device.
TEST_F(RecorderTest, DestructionWhileAnotherThreadRecords) {
    Make();
    OpenAndStart();
    std::atomic<bool> stop{false};
    std::thread device([&] {
        while (!stop) {
            Device->RecordBuffers(1, 0x44);
            std::this_thread::yield();
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Deliveries.size() < 5 && std::chrono::steady_clock::now() < deadline)
        Target.WaitAndRun(1, std::chrono::milliseconds(50));
    Recorder.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    device.join();
    const std::size_t before = Deliveries.size();
    EXPECT_GE(before, 5u);
    Drain();
    EXPECT_EQ(Deliveries.size(), before);
    EXPECT_FALSE(Device->IsOpen());
}

}  // namespace
