// UWavein5: the recorder's ring of buffers over the wave-input layer, and the
// hand-over of the layer's notifications to the owner's thread.
#include "capture/UWavein5.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

namespace detail {

// The instance value of every device a recorder opens names one link. The
// layer's thread reads only Id and Owner, which never change; Recorder is
// read and cleared on the owner's thread only, so a notification posted
// before the recorder went finds it gone and does nothing.
struct TWaveInLink {
    DWORD_PTR Id = 0;
    HWND Owner = nullptr;
    TWaveIn* Recorder = nullptr;  // owner's thread only
};

}  // namespace detail

namespace {

using detail::TWaveInLink;

// Texts the recorder reports.
const std::string TextNoFormatMemory = "Error locking WaveFormatEx memory";
const std::string TextNoDevices = "No wave audio recording devices found";
const std::string TextNoHeaderMemory = "Could not lock header memory for recording";
const std::string TextNoBufferMemory = "Error Locking wave buffer memory";
const std::string TextOpenFailed = "Could not open the input device for recording: \r ";
const std::string TextNotReady = "Recorder not ready: no recording device or no memory for buffers";
const std::string TextPrepareFailed = "Error preparing header for recording: \r";
const std::string TextStartFailed = "Error starting wavein: ";
const std::string TextAddFailed = "Error adding buffer, recording stopped: ";
const std::string TextAddFailedFromOpen = "AddNextBuffer failed from open";
const std::string TextResetFailed = "Error in waveInReset";
const std::string TextUnprepareFailed = "Error in waveInUnprepareHeader ";
const std::string TextCloseFailed = "Error closing input device";
const std::string TextClosing = "Closing";
const std::string TextDeviceLost = "Recording device lost, recording stopped: ";
const std::string TextStalledBefore = "No sound from the recording device for ";
const std::string TextStalledAfter = " s";

// The recorder's own texts for a failed unprepare (not the layer's).
const char* UnprepareErrorText(MMRESULT code) {
    switch (code) {
    case MMSYSERR_INVALHANDLE: return " Specified device handle is invalid ";
    case MMSYSERR_NODRIVER: return "\tNo device driver is present";
    case MMSYSERR_NOMEM: return " Unable to allocate or lock memory";
    case WAVERR_STILLPLAYING: return "Buffer still being propcessed";
    default: return "Uknown Error";
    }
}

// Default recording format: PCM, mono, 8 bits, 44100 Hz.
constexpr WORD DefaultChannels = 1;
constexpr DWORD DefaultSampleRate = 44100;
constexpr WORD DefaultBitsPerSample = 8;
constexpr WORD DefaultBlockAlign = 1;

constexpr UINT HeaderBytes = sizeof(WAVEHDR);

// Every live recorder's link, by id. Ids are never reused, so a device left
// open by a failed close can never reach a later recorder. The registry is
// never destroyed: the layer's thread may still look a link up while the
// process ends.
class TLinkRegistry {
public:
    static TLinkRegistry& Instance() {
        static TLinkRegistry* registry = new TLinkRegistry;
        return *registry;
    }

    // Owner's thread.
    std::shared_ptr<TWaveInLink> Add(HWND owner, TWaveIn* recorder) {
        auto link = std::make_shared<TWaveInLink>();
        link->Owner = owner;
        link->Recorder = recorder;
        std::lock_guard<std::mutex> lock(m_);
        link->Id = ++lastId_;
        links_.emplace(link->Id, link);
        return link;
    }
    // Owner's thread.
    void Remove(DWORD_PTR id) {
        std::lock_guard<std::mutex> lock(m_);
        links_.erase(id);
    }
    // Layer's thread. Empty when the recorder is gone.
    std::shared_ptr<TWaveInLink> Find(DWORD_PTR id) const {
        std::lock_guard<std::mutex> lock(m_);
        auto it = links_.find(id);
        return it == links_.end() ? nullptr : it->second;
    }

private:
    mutable std::mutex m_;
    DWORD_PTR lastId_ = 0;
    std::unordered_map<DWORD_PTR, std::shared_ptr<TWaveInLink>> links_;
};

// Puts an event back as it was when the scope ends, also on a failure.
class TEventSetAside {
public:
    explicit TEventSetAside(TBufferFullEvent& event) : event_(event), saved_(std::move(event)) { event_ = nullptr; }
    ~TEventSetAside() { event_ = std::move(saved_); }
    TEventSetAside(const TEventSetAside&) = delete;
    TEventSetAside& operator=(const TEventSetAside&) = delete;

private:
    TBufferFullEvent& event_;
    TBufferFullEvent saved_;
};

}  // namespace

std::string MovedText(const std::string& name) { return std::string(TextMovedBefore) + name; }

std::string StallText() { return TextStalledBefore + std::to_string(WaveInStallSeconds) + TextStalledAfter; }

std::string WaveInErrorText(MMRESULT code) {
    char text[256] = {};
    waveInGetErrorTextA(code, text, 255);
    return std::string(text);
}

void WaveInCallback(HWAVEIN hwi, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR /*dwParam2*/) {
    // Layer's thread: no recorder field is touched here, and no failure may
    // go back into the layer.
    try {
        std::shared_ptr<TWaveInLink> link = TLinkRegistry::Instance().Find(dwInstance);
        if (!link || !link->Owner) return;
        // The end's note is valid during this call only.
        std::string note;
        // The wave-input layer passes the note's address as the message's parameter.
        if ((uMsg == WIM_ENDOFDATA || uMsg == WIM_MOVED) && dwParam1 != 0)
            note = reinterpret_cast<const char*>(dwParam1);  // NOLINT(performance-no-int-to-ptr)
        link->Owner->Post([link, hwi, uMsg, dwParam1, note = std::move(note)] {
            if (link->Recorder) link->Recorder->HandleNotification(hwi, uMsg, dwParam1, note);
        });
    } catch (...) {
        // Out of memory while posting: the notification is lost.
    }
}

TWaveIn::TWaveIn(HWND ownerWindow, int32_t bufferSize, int32_t numBuffers) {
    OwnerWindow = ownerWindow;
    BufferSize = bufferSize;
    // The header and buffer arrays have MaxBuffers slots; never index past them.
    NumBuffers = std::clamp(numBuffers, int32_t{0}, MaxBuffers);
    Link = TLinkRegistry::Instance().Add(OwnerWindow, this);

    if (!AllocFormat()) return;
    if (waveInGetNumDevs() < 1) {
        ReportMessage(TextNoDevices);
        return;
    }
    if (!AllocHeaders()) return;
    if (!AllocBuffers()) return;
    Ready = true;
}

TWaveIn::~TWaveIn() {
    // The owner may be going too: the texts of this last stop are kept in
    // LastMessage only.
    OnBufferFull = nullptr;
    OnMessage = nullptr;
    OnEndOfData = nullptr;
    OnStall = nullptr;
    OnMoved = nullptr;
    try {
        Stop();
    } catch (...) {
    }
    Link->Recorder = nullptr;
    TLinkRegistry::Instance().Remove(Link->Id);
    FreeFormat();
    FreeBuffers();
    FreeHeaders();
}

bool TWaveIn::AllocFormat() {
    WaveFormat = new (std::nothrow) WAVEFORMATEX{};
    if (!WaveFormat) {
        ReportMessage(TextNoFormatMemory);
        return false;
    }
    WaveFormat->wFormatTag = WAVE_FORMAT_PCM;
    WaveFormat->nChannels = DefaultChannels;
    WaveFormat->nSamplesPerSec = DefaultSampleRate;
    WaveFormat->nBlockAlign = DefaultBlockAlign;
    WaveFormat->wBitsPerSample = DefaultBitsPerSample;
    WaveFormat->nAvgBytesPerSec = (WaveFormat->wBitsPerSample / 8) * WaveFormat->nSamplesPerSec * WaveFormat->nChannels;
    WaveFormat->cbSize = 0;
    return true;
}

bool TWaveIn::AllocHeaders() {
    // Slots allocated by an earlier attempt are kept.
    for (int32_t k = 0; k < NumBuffers; ++k) {
        if (!Headers[k]) Headers[k] = new (std::nothrow) WAVEHDR{};
        if (!Headers[k]) {
            ReportMessage(TextNoHeaderMemory);
            return false;
        }
    }
    return true;
}

bool TWaveIn::AllocBuffers() {
    for (int32_t k = 0; k < NumBuffers; ++k) {
        // A size of 0 (or less) yields no memory.
        if (BufferSize > 0 && !Buffers[k]) Buffers[k] = new (std::nothrow) uint8_t[BufferSize];
        if (!Buffers[k]) {
            ReportMessage(TextNoBufferMemory);
            return false;
        }
        Headers[k]->lpData = reinterpret_cast<char*>(Buffers[k]);
    }
    return true;
}

void TWaveIn::FreeFormat() {
    delete WaveFormat;
    WaveFormat = nullptr;
}

void TWaveIn::FreeBuffers() {
    for (uint8_t*& buffer : Buffers) {
        delete[] buffer;
        buffer = nullptr;
    }
}

void TWaveIn::FreeHeaders() {
    for (WAVEHDR*& header : Headers) {
        delete header;
        header = nullptr;
    }
}

void TWaveIn::InitHeaders() {
    // The device takes whole sample frames only. A block alignment of 0
    // would be refused by the device anyway; it must not divide by zero here.
    const int32_t blockAlign = WaveFormat && WaveFormat->nBlockAlign > 0 ? WaveFormat->nBlockAlign : 1;
    BufferLength = BufferSize - BufferSize % blockAlign;
    for (int32_t k = 0; k < NumBuffers; ++k) {
        *Headers[k] = WAVEHDR{};
        Headers[k]->lpData = reinterpret_cast<char*>(Buffers[k]);
        Headers[k]->dwBufferLength = static_cast<DWORD>(BufferLength);
    }
}

bool TWaveIn::Open() {
    {
        // No buffer reaches the owner during the shutdown; its texts do.
        TEventSetAside setAside(OnBufferFull);
        if (Recording) Stop();
        if (DeviceOpen) Close();
    }
    NextIndex = 0;
    DeliveredCount = 0;

    MMRESULT result = waveInOpen(&DeviceHandle, WAVE_MAPPER, WaveFormat, reinterpret_cast<DWORD_PTR>(&WaveInCallback),
                                 Link->Id, CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) {
        ReportMessage(TextOpenFailed + WaveInErrorText(result));
        return false;
    }
    // Construction ended early when there was no device yet (the sound
    // server was not running, say): now that one opened, the pool is
    // completed, so that a later Start works without a new recorder.
    if (!Ready && WaveFormat && AllocHeaders() && AllocBuffers()) Ready = true;
    if (!Ready) {
        // Still no complete pool to record into. Trying the device first
        // keeps the device's own complaint when there is none; when there is
        // one, give it back at once.
        if (waveInClose(DeviceHandle) != MMSYSERR_NOERROR) ReportMessage(TextCloseFailed);
        ReportMessage(TextNotReady);
        return false;
    }
    DeviceOpen = true;

    InitHeaders();
    for (int32_t k = 0; k < NumBuffers; ++k) {
        result = waveInPrepareHeader(DeviceHandle, Headers[k], HeaderBytes);
        if (result != MMSYSERR_NOERROR) {
            Close();
            ReportMessage(TextPrepareFailed + WaveInErrorText(result));
            return false;
        }
    }
    // Not recording yet, so this queues nothing.
    return AddNextBuffer();
}

bool TWaveIn::Start() {
    MMRESULT result = waveInStart(DeviceHandle);
    if (result != MMSYSERR_NOERROR) {
        Close();
        ReportMessage(TextStartFailed + WaveInErrorText(result));
        return false;
    }
    Recording = true;
    // One header stays out: it is queued when the first filled one returns.
    for (int32_t k = 0; k < NumBuffers - 1; ++k) {
        if (!AddNextBuffer()) {
            ReportMessage(TextAddFailedFromOpen);
            return false;
        }
    }
    return true;
}

bool TWaveIn::AddNextBuffer() {
    if (!Recording) return true;
    MMRESULT result = waveInAddBuffer(DeviceHandle, Headers[NextIndex], HeaderBytes);
    if (result != MMSYSERR_NOERROR) {
        Stop();
        ReportMessage(TextAddFailed + WaveInErrorText(result));
        return false;
    }
    NextIndex = (NextIndex + 1) % NumBuffers;
    return true;
}

void TWaveIn::Stop() {
    if (!DeviceOpen) return;
    // Cleared first, so the partly filled buffers that stop and reset hand
    // back are not delivered.
    Recording = false;
    waveInStop(DeviceHandle);
    if (waveInReset(DeviceHandle) != MMSYSERR_NOERROR) ReportMessage(TextResetFailed);
    Close();
}

void TWaveIn::Close() {
    if (!DeviceOpen) return;
    waveInReset(DeviceHandle);
    for (int32_t k = 0; k < NumBuffers; ++k) {
        MMRESULT result = waveInUnprepareHeader(DeviceHandle, Headers[k], HeaderBytes);
        if (result != MMSYSERR_NOERROR) {
            ReportMessage(TextUnprepareFailed + UnprepareErrorText(result));
            // The owner's handler may have stopped the recorder on that
            // text, closing the device: the rest would only fail on a dead
            // handle.
            if (!DeviceOpen) return;
        }
    }
    if (waveInClose(DeviceHandle) != MMSYSERR_NOERROR) ReportMessage(TextCloseFailed);
    DeviceOpen = false;
}

void TWaveIn::ReportMessage(const std::string& text) {
    LastMessage = text;
    if (OnMessage) OnMessage(text);
}

void TWaveIn::HandleNotification(HWAVEIN hwi, UINT uMsg, DWORD_PTR dwParam1, const std::string& note) {
    // Handles are never reused, so this tells a notification of the device
    // that is open now from one that was sent before its device closed.
    const bool fromOpenDevice = DeviceOpen && hwi == DeviceHandle;
    try {
        switch (uMsg) {
        case WIM_DATA:
            if (!fromOpenDevice || !Recording || NumBuffers < 1) return;
            if (OnBufferFull) OnBufferFull(Buffers[DeliveredCount % NumBuffers], BufferLength);
            AddNextBuffer();
            ++DeliveredCount;
            return;
        case WIM_CLOSE: ReportMessage(TextClosing); return;
        case WIM_ERROR:
            if (!fromOpenDevice) return;
            Stop();
            ReportMessage(TextDeviceLost + WaveInErrorText(static_cast<MMRESULT>(dwParam1)));
            return;
        case WIM_STALL: {
            if (!fromOpenDevice || !Recording) return;
            const bool stalled = dwParam1 != 0;
            ReportMessage(stalled ? StallText() : std::string(TextRecordingResumed));
            // The owner's handler of that text may have stopped the run.
            if (Recording && OnStall) OnStall(stalled);
            return;
        }
        case WIM_MOVED:
            if (!fromOpenDevice || !Recording) return;
            ReportMessage(MovedText(note));
            // The owner's handler of that text may have stopped the run.
            if (Recording && OnMoved) OnMoved(note);
            return;
        case WIM_ENDOFDATA:
            if (!fromOpenDevice || !Recording) return;
            if (!note.empty()) ReportMessage(note);
            // The owner's handler of that text may have stopped the run.
            if (Recording && OnEndOfData) OnEndOfData();
            return;
        default: return;
        }
    } catch (...) {
        // The failure stops the recorder and goes no further.
        try {
            Stop();
        } catch (...) {
            // The owner's handler failed again, on a text of that stop: stop
            // once more without it, so the device still ends closed.
            TMessageEvent handler = std::move(OnMessage);
            OnMessage = nullptr;
            try {
                Stop();
            } catch (...) {
            }
            OnMessage = std::move(handler);
        }
    }
}
