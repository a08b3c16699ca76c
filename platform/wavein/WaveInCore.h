// The wave-input layer's core, shared by every device: the handle table, the
// header queue of an open device, and the device's notifier thread that
// passes notifications to the owner's procedure. A device (sound server,
// sound file, simulated) supplies a TWaveInBackend, which opens TCaptureSource
// objects; a source feeds recorded bytes into its TOpenDevice with Store().
//
// Locks, outermost first: TOpenDevice::callMutex (one layer call on the
// handle at a time; held while the source is started or stopped), a source's
// own locks (the PulseAudio mainloop lock), TOpenDevice's data mutex (queue
// and flags; taken by the capture side in Store()), the notifier's mutex.
// The notifier thread holds none of them while it calls the procedure.
// Internal to platform/wavein; the program and tests use WaveIn.h,
// WaveInBackends.h and SimulatedWaveIn.h.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SimulatedWaveIn.h"
#include "platform/WaveIn.h"
#include "platform/wavein/WaveInBackends.h"

namespace platform::wavein_detail {

struct TNotifierState;

// The notifier of one open device: a thread with a queue that calls the
// procedure for each notification in the order posted.
class TNotifier {
public:
    TNotifier(HWAVEIN handle, LPWAVEINPROC proc, DWORD_PTR instance);
    ~TNotifier();
    TNotifier(const TNotifier&) = delete;
    TNotifier& operator=(const TNotifier&) = delete;

    // Any thread. Queues one notification.
    void Post(UINT msg, DWORD_PTR param1);
    // Any thread. Queues one notification whose dwParam1 is `text`: the
    // notifier keeps the text and passes its address (null for an empty
    // one), valid during that call of the procedure.
    void PostText(UINT msg, std::string text);
    // Any thread. Queues `task`, run on the notifier thread in its place
    // among the notifications.
    void PostTask(std::function<void()> task);
    // Any thread but the notifier's. Waits until every notification posted
    // so far was passed to the procedure and the procedure returned.
    bool WaitIdle(std::chrono::milliseconds timeout);
    // Queues the last notification (WIM_CLOSE), waits until it was passed
    // on and ends the thread. From the notifier thread itself (a procedure
    // that closes its own device) it cannot wait; the thread then ends by
    // itself after that notification.
    void Finish(UINT lastMsg);

private:
    std::shared_ptr<TNotifierState> state_;
    std::thread thread_;
};

class TOpenDevice;

// The capture side of one open device, made by its backend.
class TCaptureSource {
public:
    virtual ~TCaptureSource() = default;
    // Owner's thread, under callMutex only. Begins (or resumes) feeding
    // Store(). A failure code keeps the device stopped.
    virtual MMRESULT Start() = 0;
    // Owner's thread, under callMutex only. Pauses feeding; what arrives
    // later while stopped is dropped by Store() anyway.
    virtual void Stop() = 0;
    // Owner's thread. Ends the capture side for good: after it returns the
    // source never calls into its TOpenDevice again.
    virtual void Close() = 0;
};

// One device kind behind the wave mapper.
class TWaveInBackend {
public:
    virtual ~TWaveInBackend() = default;
    // Called first by every layer function, before any check. A code other
    // than MMSYSERR_NOERROR is returned by that function at once, with no
    // other effect. The simulated device logs and fails calls here.
    virtual MMRESULT BeforeCall(TWaveInCall) { return MMSYSERR_NOERROR; }
    virtual UINT NumDevs() = 0;
    // What waveInGetDevCapsA tells of device `id` (0 .. NumDevs() - 1, or
    // WAVE_MAPPER): a name for people and the device's own channel count.
    // MMSYSERR_BADDEVICEID for an id past the last device, MMSYSERR_NODRIVER
    // with none.
    struct TDeviceCaps {
        std::string name;
        WORD channels = 1;
    };
    virtual MMRESULT DevCaps(UINT id, TDeviceCaps* caps) = 0;
    // Opens the capture side for a format that passed the layer's checks
    // (PCM, fitting block alignment). Device-specific refusals:
    // WAVERR_BADFORMAT, MMSYSERR_NODRIVER, ...
    virtual MMRESULT Open(const WAVEFORMATEX& format, const std::shared_ptr<TOpenDevice>& device,
                          std::unique_ptr<TCaptureSource>* source) = 0;
};

// The backend the wave mapper means now (the sound server unless a program
// or test chose another). Never null.
std::shared_ptr<TWaveInBackend> CurrentBackend();
void SetBackend(std::shared_ptr<TWaveInBackend> backend);

// The state of one open handle.
class TOpenDevice {
public:
    TOpenDevice(HWAVEIN handle, const WAVEFORMATEX& format, LPWAVEINPROC proc, DWORD_PTR instance);
    ~TOpenDevice();

    HWAVEIN Handle() const { return handle_; }
    const WAVEFORMATEX& Format() const { return format_; }

    // --- Capture side (any thread) ---
    // Writes up to n bytes into the queued headers, in queue order. Each
    // header that becomes full is marked done, leaves the queue and is
    // announced with WIM_DATA. Stores nothing while stopped or after the
    // device was lost; stops at the end of the queue. Returns bytes stored.
    // `latency`: how long ago the last of these bytes was captured, as far
    // as the device knows (kept for waveInLastBufferTiming).
    std::size_t Store(const uint8_t* data, std::size_t n,
                      std::chrono::microseconds latency = std::chrono::microseconds(0));
    // Bytes the queued headers can still take while started; 0 when stopped.
    std::size_t Space() const;
    // Bytes the front header can still take while started: a Store of that
    // many completes it. 0 when stopped or none is queued.
    std::size_t FrontRoom() const;
    // Waits until Space() > 0, stop() is true, or the timeout passes.
    // stop() is evaluated under the device's lock; whoever makes it true
    // calls Wake() afterwards.
    void WaitForSpace(const std::function<bool()>& stop, std::chrono::milliseconds timeout);
    // Waits for `d` unless stop() becomes true first (Wake()).
    void Sleep(const std::function<bool()>& stop, std::chrono::microseconds d);
    void Wake();
    // Announces the device's loss once (WIM_ERROR with `code`); from then on
    // nothing is stored and Start answers WAVERR_DEVICELOST.
    void Lose(MMRESULT code);
    bool Lost() const;
    // Announces once that the device has recorded all it ever will
    // (WIM_ENDOFDATA with `note`, empty for none), after every header it
    // filled. Nothing after a loss or a close.
    void EndOfData(std::string note);
    // Runs `task` on the notifier thread after every notification posted
    // before it and before any posted later, so that what it hands to the
    // owner keeps its place among them (the file device's taps). Nothing
    // once the notifier has ended.
    void PostTask(std::function<void()> task);
    // Announces that a started device has had no data for a while
    // (WIM_STALL, 1) or that data flows again (WIM_STALL, 0). Nothing while
    // stopped, after a loss or a close.
    void Stall(bool stalled);
    // Announces that the recording was moved to the input `name`
    // (WIM_MOVED). Nothing after a loss or a close.
    void Moved(std::string name);

    // --- Owner's side, under callMutex ---
    MMRESULT Prepare(WAVEHDR* header);
    MMRESULT Unprepare(WAVEHDR* header);
    MMRESULT Add(WAVEHDR* header);
    MMRESULT Start();
    MMRESULT Stop();
    MMRESULT Reset();
    // Refused with WAVERR_STILLPLAYING while headers are queued; otherwise
    // marks the device closed and ends its source.
    MMRESULT Close();
    // After a successful Close, without callMutex: announces WIM_CLOSE and
    // waits until the notifier passed every notification on.
    void FinishClose();
    bool Closed() const;

    void AttachSource(std::unique_ptr<TCaptureSource> source);
    void PostOpen();
    bool WaitIdle(std::chrono::milliseconds timeout);
    std::vector<WAVEHDR*> Queue() const;
    bool Started() const;
    bool LastTiming(TBufferTiming* timing) const;

    // Serialises the layer calls made on this handle.
    std::mutex callMutex;

private:
    void CompleteFront();  // m_ held

    const HWAVEIN handle_;
    const WAVEFORMATEX format_;
    std::unique_ptr<TCaptureSource> source_;
    TNotifier notifier_;

    mutable std::mutex m_;
    std::condition_variable spaceCv_;
    std::deque<WAVEHDR*> queue_;
    bool started_ = false;
    bool lost_ = false;
    bool ended_ = false;
    bool closed_ = false;
    bool haveTiming_ = false;
    TBufferTiming lastTiming_{};
};

// Backends of the three devices (PulseDevice.cpp, SoundFileDevice.cpp,
// SimulatedDevice.cpp).
// The sound server's device records from the source chosen at each open
// (ChooseSoundServerSource).
std::shared_ptr<TWaveInBackend> MakePulseBackend();

}  // namespace platform::wavein_detail
