// The wave-input layer's contract, shown on the simulated device: queue
// order, what stop and reset return, the refusals, the notifications and
// their thread, close waiting for the notifier, error texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SimulatedWaveIn.h"
#include "platform/WaveIn.h"

using platform::TSimulatedWaveIn;
using platform::TWaveInCall;
using namespace std::chrono_literals;

namespace {

// Capacity of each test header. With one-byte frames a header holds 64 samples, and half a header
// is a whole 32 bytes.
constexpr DWORD BufferBytes = 64;

// The fields are tag, channels, sample rate, bytes per second, block alignment, bits per sample
// and extra size. One 8-bit channel makes a one-byte frame, so the rate serves as bytes per second
// too: 11025 samples are 11025 bytes.
WAVEFORMATEX Mono8(DWORD rate = 11025) { return {WAVE_FORMAT_PCM, 1, rate, rate, 1, 8, 0}; }

// What the procedure saw, in order.
struct TSeen {
    UINT msg;
    // The header's address for WIM_DATA, the error code for WIM_ERROR.
    DWORD_PTR param1;
    DWORD bytes;  // dwBytesRecorded of a WIM_DATA header when it arrived
    std::thread::id thread;
};

// Recorder handed to the layer as its procedure. The layer's thread appends while the test thread
// takes, so `m` guards `seen`. `delay` is read without the lock and has to be set before the
// device is opened.
class TLog {
public:
    // Static because the layer takes a plain function address; the log travels as the instance
    // value given to waveInOpen and is cast back here.
    static void CALLBACK_Proc(HWAVEIN, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
        auto* log = reinterpret_cast<TLog*>(instance);
        DWORD bytes = 0;
        // Only WIM_DATA carries a header pointer, so no other message may be dereferenced. The
        // count is copied at once because the header can be queued and filled again before the
        // test looks at the log.
        if (msg == WIM_DATA) bytes = reinterpret_cast<WAVEHDR*>(p1)->dwBytesRecorded;
        // Sleeping before taking the lock keeps the test thread free to read the log, and an entry
        // appears only once the slow procedure is nearly done.
        if (log->delay.count() > 0) std::this_thread::sleep_for(log->delay);
        std::lock_guard lock(log->m);
        log->seen.push_back({msg, p1, bytes, std::this_thread::get_id()});
    }
    // Empties the log while returning it, so each call yields only what arrived since the one
    // before.
    std::vector<TSeen> Take() {
        std::lock_guard lock(m);
        return std::exchange(seen, {});
    }
    // Also empties the log. It takes no lock itself: `m` is not recursive, and locking it here
    // would deadlock inside Take().
    std::vector<UINT> Messages() {
        std::vector<UINT> msgs;
        for (const TSeen& s : Take()) msgs.push_back(s.msg);
        return msgs;
    }
    std::mutex m;
    std::vector<TSeen> seen;
    std::chrono::milliseconds delay{0};
};

// Gives each test its own simulated device, log and four headers. `handle` tells TearDown()
// whether something is still open, so a test that closes the device itself sets it back to null.
class WaveInContract : public ::testing::Test {
protected:
    void SetUp() override {
        sim = TSimulatedWaveIn::Install();
        for (int k = 0; k < 4; ++k) {
            // Zeroed flags mean neither prepared nor queued; each header then gets its own row of
            // `data`.
            headers[k] = WAVEHDR{};
            headers[k].lpData = data[k];
            headers[k].dwBufferLength = BufferBytes;
        }
    }
    void TearDown() override {
        if (handle != nullptr) {
            // Reset has to come first: a header still queued makes both unprepare and close answer
            // WAVERR_STILLPLAYING. Results are ignored because a test may have ended before
            // preparing its headers.
            waveInReset(handle);
            for (WAVEHDR& h : headers) waveInUnprepareHeader(handle, &h, sizeof(WAVEHDR));
            waveInClose(handle);
        }
    }
    // Stores the new handle in the fixture and passes `log` as the instance. The log outlives the
    // handle because TearDown() closes before the members are destroyed.
    MMRESULT Open(const WAVEFORMATEX& f = Mono8()) {
        return waveInOpen(&handle, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&TLog::CALLBACK_Proc),
                          reinterpret_cast<DWORD_PTR>(&log), CALLBACK_FUNCTION);
    }
    // Opens, prepares all headers and queues the first `queued`.
    void OpenAndQueue(int queued, bool start = true) {
        // A failed ASSERT leaves only this helper, which must return void for that; the calling
        // test records the failure and carries on.
        ASSERT_EQ(Open(), MMSYSERR_NOERROR);
        for (WAVEHDR& h : headers) {
            ASSERT_EQ(waveInPrepareHeader(handle, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        // `queued` may be 0 to 4. Headers go in by index, which is the order the tests expect them
        // back.
        for (int k = 0; k < queued; ++k) {
            ASSERT_EQ(waveInAddBuffer(handle, &headers[k], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        if (start) {
            ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
        }
        // Notifications come from another thread. Without this wait WIM_OPEN could arrive after
        // the log is emptied and spoil a test's message count.
        ASSERT_TRUE(sim->WaitIdle());
        log.Take();  // WIM_OPEN
    }
    // Picks the headers out of the log in order of arrival, comparing later by address and not by
    // content.
    std::vector<const WAVEHDR*> DataHeaders(const std::vector<TSeen>& seen) {
        std::vector<const WAVEHDR*> out;
        for (const TSeen& s : seen)
            if (s.msg == WIM_DATA) out.push_back(reinterpret_cast<const WAVEHDR*>(s.param1));
        return out;
    }

    std::shared_ptr<TSimulatedWaveIn> sim;
    TLog log;
    HWAVEIN handle = nullptr;
    char data[4][BufferBytes] = {};
    WAVEHDR headers[4];
};

TEST_F(WaveInContract, FillsHeadersInQueueOrderAndAnnouncesEachOnTheLayersThread) {
    OpenAndQueue(3);
    // 2.5 headers' worth of a counting pattern: the bytes go on across headers.
    std::vector<uint8_t> bytes(BufferBytes * 5 / 2);
    // 64 * 5 / 2 is 160 bytes with values 0 to 159. None repeats, so a skipped, shifted or doubled
    // stretch shows in the comparison below.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    // Record() returns how many bytes found room: all 160, as three headers hold 192.
    EXPECT_EQ(sim->Record(bytes.data(), bytes.size()), bytes.size());
    ASSERT_TRUE(sim->WaitIdle());
    std::vector<TSeen> seen = log.Take();
    ASSERT_EQ(seen.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(seen[k].msg, WIM_DATA);
        EXPECT_EQ(seen[k].param1, reinterpret_cast<DWORD_PTR>(&headers[k]));
        EXPECT_EQ(seen[k].bytes, BufferBytes);
        // The procedure must not run on the thread that records or calls the layer.
        EXPECT_NE(seen[k].thread, std::this_thread::get_id());
        EXPECT_TRUE(headers[k].dwFlags & WHDR_DONE);
        EXPECT_FALSE(headers[k].dwFlags & WHDR_INQUEUE);
        EXPECT_EQ(0, std::memcmp(headers[k].lpData, bytes.data() + k * BufferBytes, BufferBytes));
    }
    EXPECT_EQ(seen[0].thread, seen[1].thread);
    // The third header holds the half buffer and stays queued, not announced.
    EXPECT_EQ(headers[2].dwBytesRecorded, BufferBytes / 2);
    EXPECT_EQ(sim->Queue(), std::vector<WAVEHDR*>{&headers[2]});
    // A re-queued header goes to the end of the queue.
    ASSERT_EQ(waveInAddBuffer(handle, &headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Two headers are completed, not two full buffers written: headers[2] lacks 32 bytes and the
    // re-queued headers[0] takes 64, so 96 are accepted.
    EXPECT_EQ(sim->RecordBuffers(2, 7), BufferBytes / 2 + BufferBytes);
    ASSERT_TRUE(sim->WaitIdle());
    EXPECT_EQ(DataHeaders(log.Take()), (std::vector<const WAVEHDR*>{&headers[2], &headers[0]}));
}

TEST_F(WaveInContract, BytesWithNoQueuedHeaderOrBeforeStartAreLost) {
    OpenAndQueue(1, /*start=*/false);
    const std::vector<uint8_t> bytes(BufferBytes, 1);
    // A header is waiting, but the device is not started. These bytes are dropped, not held back:
    // the next Record() still finds the header empty and fits all 64.
    EXPECT_EQ(sim->Record(bytes.data(), bytes.size()), 0u);  // not started
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(sim->Record(bytes.data(), bytes.size()), BufferBytes);
    EXPECT_EQ(sim->Record(bytes.data(), bytes.size()), 0u);  // queue empty
    ASSERT_TRUE(sim->WaitIdle());
    // Three recordings, but only the one that filled a header is announced.
    EXPECT_EQ(log.Messages(), std::vector<UINT>{WIM_DATA});
}

TEST_F(WaveInContract, StopReturnsOnlyTheHeaderBeingFilledAndResetReturnsAll) {
    OpenAndQueue(3);
    // 10 of 64 bytes leave headers[0] partly filled, which is the case stop treats differently
    // from untouched headers.
    const std::vector<uint8_t> bytes(10, 5);
    sim->Record(bytes.data(), bytes.size());
    // Stop hands back the begun header with its 10 bytes and leaves the untouched ones queued for
    // the next start.
    ASSERT_EQ(waveInStop(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(sim->WaitIdle());
    std::vector<TSeen> seen = log.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].param1, reinterpret_cast<DWORD_PTR>(&headers[0]));
    EXPECT_EQ(seen[0].bytes, 10u);
    EXPECT_TRUE(headers[0].dwFlags & WHDR_DONE);
    EXPECT_FALSE(sim->IsStarted());
    EXPECT_EQ(sim->Queue(), (std::vector<WAVEHDR*>{&headers[1], &headers[2]}));
    // A second stop has nothing being filled to return.
    ASSERT_EQ(waveInStop(handle), MMSYSERR_NOERROR);
    // Recording resumes with the next queued header.
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    sim->Record(bytes.data(), 3);
    // Reset returns headers[1] with its 3 bytes, then headers[2] with 0, in queue order, and stops
    // recording as well.
    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(sim->WaitIdle());
    seen = log.Take();
    EXPECT_EQ(DataHeaders(seen), (std::vector<const WAVEHDR*>{&headers[1], &headers[2]}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].bytes, 3u);
    EXPECT_EQ(seen[1].bytes, 0u);
    EXPECT_TRUE(sim->Queue().empty());
    EXPECT_FALSE(sim->IsStarted());
}

TEST_F(WaveInContract, HeaderRefusals) {
    OpenAndQueue(1);
    // The buffer and length are valid, so the missing preparation is the only ground for refusal.
    WAVEHDR unprepared{};
    unprepared.lpData = data[3];
    unprepared.dwBufferLength = BufferBytes;
    EXPECT_EQ(waveInAddBuffer(handle, &unprepared, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    // headers[0] is queued, which bars unpreparing it, adding it twice, preparing it again and
    // closing the device.
    EXPECT_EQ(waveInUnprepareHeader(handle, &headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInAddBuffer(handle, &headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInPrepareHeader(handle, &headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInClose(handle), WAVERR_STILLPLAYING);
    EXPECT_TRUE(sim->IsOpen());
    // The three functions share one signature, so a single pointer type fits all. headers[1] is
    // prepared and not queued, which leaves the null pointer or the size, one byte short, as the
    // cause.
    for (auto call : {waveInPrepareHeader, waveInUnprepareHeader, waveInAddBuffer}) {
        EXPECT_EQ(call(handle, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
        EXPECT_EQ(call(handle, &headers[1], sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
    }
    // Unpreparing a header that is not queued works; it then cannot be added.
    EXPECT_EQ(waveInUnprepareHeader(handle, &headers[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_FALSE(headers[1].dwFlags & WHDR_PREPARED);
    EXPECT_EQ(waveInAddBuffer(handle, &headers[1], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
}

TEST_F(WaveInContract, ClosedHandleIsInvalidForEveryCallAndNeverReused) {
    OpenAndQueue(0);
    const HWAVEIN first = handle;
    ASSERT_EQ(waveInStop(handle), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    EXPECT_FALSE(sim->IsOpen());
    // Read without WaitIdle(), since close returns only after WIM_CLOSE has been delivered.
    EXPECT_EQ(log.Messages(), std::vector<UINT>{WIM_CLOSE});  // already passed on
    const HWAVEIN bogus = reinterpret_cast<HWAVEIN>(uintptr_t{0xdead});
    // A handle once valid, a made-up one and null must all get the same answer from every call.
    for (HWAVEIN h : {first, bogus, HWAVEIN{}}) {
        EXPECT_EQ(waveInPrepareHeader(h, &headers[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveInUnprepareHeader(h, &headers[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveInAddBuffer(h, &headers[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveInStart(h), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveInStop(h), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveInReset(h), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveInClose(h), MMSYSERR_INVALHANDLE);
    }
    // Cleared first so that TearDown() has nothing to close if the second open fails.
    handle = nullptr;
    ASSERT_EQ(Open(), MMSYSERR_NOERROR);
    EXPECT_NE(handle, first);
}

// One waveInOpen call and its expected refusal. `name` becomes the test's suffix, so it must be
// unique and hold only letters and digits.
struct TOpenCase {
    const char* name;
    WAVEFORMATEX format;
    UINT device;
    DWORD flags;
    MMRESULT expected;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added.
class WaveInOpenRefusal : public WaveInContract, public ::testing::WithParamInterface<TOpenCase> {};

TEST_P(WaveInOpenRefusal, IsRefusedWithNoNotification) {
    const TOpenCase& c = GetParam();
    EXPECT_EQ(waveInOpen(&handle, c.device, &c.format, reinterpret_cast<DWORD_PTR>(&TLog::CALLBACK_Proc),
                         reinterpret_cast<DWORD_PTR>(&log), c.flags),
              c.expected);
    // A refused open leaves the handle null, which also tells TearDown() there is nothing to
    // close.
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(sim->IsOpen());
    EXPECT_TRUE(log.Take().empty());
}

// Accepted base format; a case changes one field or passes it unchanged, so that a single value
// causes the refusal.
const WAVEFORMATEX Good = Mono8();
// Works on its own copy, leaving `Good` as it is. `change` is a plain function pointer, so the
// lambdas passed in cannot capture anything.
WAVEFORMATEX With(WAVEFORMATEX f, void (*change)(WAVEFORMATEX&)) {
    change(f);
    return f;
}

// Formats written out in full break one rule each: 16-bit stereo needs 2 * 16 / 8 = 4 bytes per
// frame but declares 2, and 12 bits is refused even with a two-byte frame. The last three cases
// use a good format, so the flags or the device id decide.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveInOpenRefusal,
    ::testing::Values(
        TOpenCase{"NotPcm", With(Good, [](WAVEFORMATEX& f) { f.wFormatTag = 3; }), WAVE_MAPPER, CALLBACK_FUNCTION,
                  WAVERR_BADFORMAT},
        TOpenCase{"BlockAlignZero", With(Good, [](WAVEFORMATEX& f) { f.nBlockAlign = 0; }), WAVE_MAPPER,
                  CALLBACK_FUNCTION, WAVERR_BADFORMAT},
        TOpenCase{"BlockAlignTooSmallForStereo16",
                  {WAVE_FORMAT_PCM, 2, 11025, 44100, 2, 16, 0},
                  WAVE_MAPPER,
                  CALLBACK_FUNCTION,
                  WAVERR_BADFORMAT},
        TOpenCase{"TwelveBits",
                  {WAVE_FORMAT_PCM, 1, 11025, 22050, 2, 12, 0},
                  WAVE_MAPPER,
                  CALLBACK_FUNCTION,
                  WAVERR_BADFORMAT},
        TOpenCase{
            "NoChannels", {WAVE_FORMAT_PCM, 0, 11025, 0, 0, 8, 0}, WAVE_MAPPER, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
        TOpenCase{"RateZero", With(Good, [](WAVEFORMATEX& f) { f.nSamplesPerSec = 0; }), WAVE_MAPPER, CALLBACK_FUNCTION,
                  WAVERR_BADFORMAT},
        TOpenCase{"WindowCallback", Good, WAVE_MAPPER, 0x00010000u, MMSYSERR_INVALFLAG},
        TOpenCase{"NoCallbackFlag", Good, WAVE_MAPPER, 0, MMSYSERR_INVALFLAG},
        TOpenCase{"DeviceOne", Good, 1, CALLBACK_FUNCTION, MMSYSERR_BADDEVICEID}),
    [](const auto& item) { return std::string(item.param.name); });

TEST_F(WaveInContract, OpenRefusesNullPointersAndAMissingDevice) {
    const WAVEFORMATEX f = Mono8();
    const auto proc = reinterpret_cast<DWORD_PTR>(&TLog::CALLBACK_Proc);
    // The instance may be 0 here because no open succeeds, so the procedure never runs on a null
    // log.
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &f, proc, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(&handle, WAVE_MAPPER, nullptr, proc, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(&handle, WAVE_MAPPER, &f, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    // With no device even the wave mapper has nothing to map to, and the open answers
    // MMSYSERR_NODRIVER.
    sim->SetNumDevs(0);
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(Open(), MMSYSERR_NODRIVER);
    EXPECT_EQ(handle, nullptr);
    sim->SetNumDevs(1);
    EXPECT_EQ(waveInGetNumDevs(), 1u);
    // Stereo 16-bit with a fitting alignment and device 0 are fine.
    EXPECT_EQ(Open({WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}), MMSYSERR_NOERROR);
}

// waveInGetDevCapsA: every id the device has (and the wave mapper) gets its
// name, its channel count and the standard formats; anything else is refused
// and leaves the record as it was.
struct TCapsCase {
    const char* name;
    UINT numDevs;
    UINT id;
    // Passes a null pointer instead of the record.
    bool nullRecord;
    UINT recordSize;
    MMRESULT result;
};

// Found by GoogleTest through the argument's namespace; it shows the case name in place of the
// struct's raw bytes.
void PrintTo(const TCapsCase& c, std::ostream* os) { *os << c.name; }

class WaveInDevCaps : public WaveInContract, public ::testing::WithParamInterface<TCapsCase> {};

TEST_P(WaveInDevCaps, NamesTheDevicesItHasAndRefusesTheRest) {
    const TCapsCase& c = GetParam();
    sim->SetNumDevs(c.numDevs);
    WAVEINCAPSA caps;
    // The fill pattern makes any write visible: a refusal must leave every byte equal to the copy,
    // and a success must replace the fields checked below.
    std::memset(&caps, 0x5A, sizeof caps);
    const WAVEINCAPSA before = caps;
    ASSERT_EQ(waveInGetDevCapsA(c.id, c.nullRecord ? nullptr : &caps, c.recordSize), c.result);
    if (c.result != MMSYSERR_NOERROR) {
        EXPECT_EQ(std::memcmp(&caps, &before, sizeof caps), 0) << "a refusal wrote into the record";
        return;
    }
    EXPECT_STREQ(caps.szPname, TSimulatedWaveIn::SimulatedDeviceName);
    EXPECT_EQ(caps.wChannels, 1);
    EXPECT_EQ(caps.dwFormats, WAVE_FORMATS_STANDARD);
    EXPECT_EQ(caps.wMid, 0);
    EXPECT_EQ(caps.vDriverVersion, 0u);
}

// With three devices the ids are 0 to 2, so 3 is the first one refused. The other refusals each
// spoil one thing: the device count, the pointer, or the size by one byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveInDevCaps,
    ::testing::Values(TCapsCase{"Mapper", 1, WAVE_MAPPER, false, sizeof(WAVEINCAPSA), MMSYSERR_NOERROR},
                      TCapsCase{"FirstOfThree", 3, 0, false, sizeof(WAVEINCAPSA), MMSYSERR_NOERROR},
                      TCapsCase{"LastOfThree", 3, 2, false, sizeof(WAVEINCAPSA), MMSYSERR_NOERROR},
                      TCapsCase{"PastTheLast", 3, 3, false, sizeof(WAVEINCAPSA), MMSYSERR_BADDEVICEID},
                      TCapsCase{"NoDevice", 0, WAVE_MAPPER, false, sizeof(WAVEINCAPSA), MMSYSERR_NODRIVER},
                      TCapsCase{"NullRecord", 1, WAVE_MAPPER, true, sizeof(WAVEINCAPSA), MMSYSERR_INVALPARAM},
                      TCapsCase{"ShortRecord", 1, 0, false, sizeof(WAVEINCAPSA) - 1, MMSYSERR_INVALPARAM}),
    [](const auto& item) { return std::string(item.param.name); });

TEST_F(WaveInContract, OpenAndCloseAreAnnouncedInOrderAndCloseWaitsForTheNotifier) {
    log.delay = 50ms;  // a slow procedure: close still returns only after it was called
    OpenAndQueue(2);
    sim->RecordBuffers(2, 9);
    // Both headers are already full and returned, so this reset adds no WIM_DATA and the log holds
    // exactly two.
    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    for (WAVEHDR& h : headers) ASSERT_EQ(waveInUnprepareHeader(handle, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    // Everything was passed on before close returned: nothing more comes.
    EXPECT_EQ(log.Messages(), (std::vector<UINT>{WIM_DATA, WIM_DATA, WIM_CLOSE}));
    // Twice the procedure's delay, long enough for a notification already under way to reach the
    // log.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(log.Take().empty());
    handle = nullptr;
}

TEST_F(WaveInContract, WimOpenComesFirst) {
    // Opens directly because OpenAndQueue() would throw the WIM_OPEN entry away.
    ASSERT_EQ(Open(), MMSYSERR_NOERROR);
    ASSERT_TRUE(sim->WaitIdle());
    EXPECT_EQ(log.Messages(), std::vector<UINT>{WIM_OPEN});
}

TEST_F(WaveInContract, FailNextFailsTheCallWithNoOtherEffectAndCallsAreLogged) {
    OpenAndQueue(0, /*start=*/false);
    // Drops the open and prepare calls of the setup, so the list compared at the end starts with
    // this test's own calls.
    sim->ClearCalls();
    // The next two adds fail, the third goes through. The failures leave the queue empty and the
    // header still fit to be added.
    sim->FailNext(TWaveInCall::AddBuffer, MMSYSERR_NOMEM, 2);
    EXPECT_EQ(waveInAddBuffer(handle, &headers[0], sizeof(WAVEHDR)), MMSYSERR_NOMEM);
    EXPECT_EQ(waveInAddBuffer(handle, &headers[0], sizeof(WAVEHDR)), MMSYSERR_NOMEM);
    EXPECT_TRUE(sim->Queue().empty());
    EXPECT_EQ(waveInAddBuffer(handle, &headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    sim->FailNext(TWaveInCall::Close, MMSYSERR_INVALHANDLE);
    // Returns the queued header, so the close below fails through the injected error and not
    // because something is still queued.
    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(handle), MMSYSERR_INVALHANDLE);
    EXPECT_TRUE(sim->IsOpen());
    sim->FailNext(TWaveInCall::GetNumDevs, MMSYSERR_NODRIVER);
    // This function returns a count and has no way to pass an error code, so the failure appears
    // as no devices.
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    // Failed calls are logged like successful ones: three adds, though only one queued a header.
    EXPECT_EQ(sim->Calls(),
              (std::vector<TWaveInCall>{TWaveInCall::AddBuffer, TWaveInCall::AddBuffer, TWaveInCall::AddBuffer,
                                        TWaveInCall::Reset, TWaveInCall::Close, TWaveInCall::GetNumDevs}));
}

TEST_F(WaveInContract, LostDeviceIsAnnouncedOnceAndStillShutsDownCleanly) {
    OpenAndQueue(2);
    // Fills headers[0] and leaves headers[1] queued when the device goes away.
    sim->RecordBuffers(1, 1);
    sim->LoseDevice();
    // The second loss must add nothing: the log below holds one WIM_DATA and one WIM_ERROR.
    sim->LoseDevice();
    EXPECT_EQ(sim->RecordBuffers(1, 1), 0u);
    ASSERT_TRUE(sim->WaitIdle());
    std::vector<TSeen> seen = log.Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].msg, WIM_DATA);
    EXPECT_EQ(seen[1].msg, WIM_ERROR);
    EXPECT_EQ(seen[1].param1, DWORD_PTR{WAVERR_DEVICELOST});
    // The owner can still queue, stop, reset, unprepare and close.
    EXPECT_EQ(waveInAddBuffer(handle, &headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Start is the one call here that reports the loss; the shutdown calls keep working so the
    // owner can get its headers back.
    EXPECT_EQ(waveInStart(handle), WAVERR_DEVICELOST);
    EXPECT_EQ(waveInStop(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    for (WAVEHDR& h : headers) EXPECT_EQ(waveInUnprepareHeader(handle, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    // The two WIM_DATA come from the reset: headers[1], still queued from before the loss, and
    // headers[0], added after it.
    EXPECT_EQ(log.Messages(), (std::vector<UINT>{WIM_DATA, WIM_DATA, WIM_CLOSE}));
    handle = nullptr;
    EXPECT_EQ(Open(), MMSYSERR_NOERROR);
}

// A procedure that calls back into the layer gets an answer, not a hang,
// and a close from inside the procedure works.
TEST_F(WaveInContract, ProcedureMayCallTheLayer) {
    struct TCtx {
        // 999 marks "not answered yet", so a procedure that never ran cannot pass as success. Both
        // fields are atomic because the layer's thread writes them.
        std::atomic<MMRESULT> result{999};
        std::atomic<bool> closed{false};
    } ctx;
    auto proc = [](HWAVEIN h, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
        auto* c = reinterpret_cast<TCtx*>(instance);
        // Closes from inside the first notification. It uses the handle passed in, since the
        // fixture's `handle` belongs to the test thread.
        if (msg == WIM_OPEN) c->result = waveInClose(h);
        if (msg == WIM_CLOSE) c->closed = true;
    };
    const WAVEFORMATEX f = Mono8();
    ASSERT_EQ(waveInOpen(&handle, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(+proc),
                         reinterpret_cast<DWORD_PTR>(&ctx), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // Polls for up to 500 * 10 ms, five seconds, and stops as soon as WIM_CLOSE arrives, so a hang
    // ends as a failed check.
    for (int i = 0; i < 500 && !ctx.closed; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ctx.result.load(), MMSYSERR_NOERROR);
    EXPECT_TRUE(ctx.closed);
    // The procedure's close already ended the handle, so the owner's close is refused.
    EXPECT_EQ(waveInClose(handle), MMSYSERR_INVALHANDLE);
    handle = nullptr;
}

// A procedure that calls the layer on its own handle while the owner closes
// it gets "invalid handle", and the close does not wait for itself.
TEST_F(WaveInContract, ProcedureCallingTheLayerDuringCloseDoesNotBlockIt) {
    struct TCtx {
        std::atomic<MMRESULT> onClose{999};
    } ctx;
    auto proc = [](HWAVEIN h, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
        // The handle already counts as invalid while WIM_CLOSE is delivered, so the call is
        // answered at once and does not wait for the close in progress.
        if (msg == WIM_CLOSE) reinterpret_cast<TCtx*>(instance)->onClose = waveInStop(h);
    };
    const WAVEFORMATEX f = Mono8();
    // A local handle, so TearDown() does not touch the device even if the close below hangs.
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(+proc), reinterpret_cast<DWORD_PTR>(&ctx),
                         CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::atomic<bool> closed{false};
    // Close runs on its own thread so that the test can give up on it after about five seconds.
    std::thread closer([&] {
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
        closed = true;
    });
    for (int i = 0; i < 500 && !closed; ++i) std::this_thread::sleep_for(10ms);
    if (!closed) {
        // Destroying a thread that is neither joined nor detached ends the whole program, so it
        // must be let go before FAIL() returns.
        closer.detach();  // it hangs; let the failure show instead
        FAIL() << "waveInClose waits for a procedure that calls the layer";
    }
    closer.join();
    EXPECT_EQ(ctx.onClose.load(), MMSYSERR_INVALHANDLE);
}

struct TTextCase {
    MMRESULT code;
    const char* expected;
};

TEST(WaveInErrorText, EveryCodeHasAText) {
    // Exact texts for the two device failures and for an unknown code, whose number must appear in
    // the message.
    const TTextCase cases[] = {
        {MMSYSERR_NODRIVER, "The sound server is not running or no recording device is present."},
        {WAVERR_DEVICELOST, "The recording device was lost (the sound server stopped or the device was removed)."},
        {12345, "Unknown wave input error 12345."},
    };
    for (const TTextCase& c : cases) {
        char text[256];
        ASSERT_EQ(waveInGetErrorTextA(c.code, text, sizeof text), MMSYSERR_NOERROR);
        EXPECT_STREQ(text, c.expected);
    }
    // Known codes are checked loosely: a text of more than 10 characters that is not the "Unknown"
    // fallback. Success has a text too.
    for (MMRESULT code : {MMSYSERR_NOERROR, MMSYSERR_ERROR, MMSYSERR_BADDEVICEID, MMSYSERR_ALLOCATED,
                          MMSYSERR_INVALHANDLE, MMSYSERR_NOMEM, MMSYSERR_INVALFLAG, MMSYSERR_INVALPARAM,
                          WAVERR_BADFORMAT, WAVERR_STILLPLAYING, WAVERR_UNPREPARED}) {
        char text[256];
        ASSERT_EQ(waveInGetErrorTextA(code, text, 255), MMSYSERR_NOERROR);
        EXPECT_GT(std::strlen(text), 10u) << code;
        EXPECT_EQ(std::string(text).find("Unknown"), std::string::npos) << code;
    }
}

TEST(WaveInErrorText, IsCutToTheBufferAndRefusesNoBuffer) {
    char text[8];
    std::memset(text, 'x', sizeof text);
    // The size counts the terminator: 5 leaves room for the four characters "The " and the null at
    // index 4. The 'x' at index 5 proves nothing was written beyond.
    ASSERT_EQ(waveInGetErrorTextA(MMSYSERR_NODRIVER, text, 5), MMSYSERR_NOERROR);
    EXPECT_STREQ(text, "The ");
    EXPECT_EQ(text[5], 'x');
    // Size 1 holds just the terminator and still succeeds; size 0 has no room even for that and is
    // refused.
    ASSERT_EQ(waveInGetErrorTextA(MMSYSERR_NODRIVER, text, 1), MMSYSERR_NOERROR);
    EXPECT_STREQ(text, "");
    // The previous call left a null here; the 'x' makes a write by the refused call visible.
    text[0] = 'x';
    EXPECT_EQ(waveInGetErrorTextA(MMSYSERR_NODRIVER, text, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(waveInGetErrorTextA(MMSYSERR_NODRIVER, nullptr, 8), MMSYSERR_INVALPARAM);
}

}  // namespace
