// UWavein5: the recorder. TWaveIn opens the system's current recording device
// through the wave-input layer (platform/WaveIn.h), keeps a fixed ring of
// headers with their data buffers in circulation at the device, hands every
// filled buffer to its owner (OnBufferFull) and reports every failure and
// state change as a text (OnMessage), says when a device that ends (a
// sound file) has no more data (OnEndOfData) and when a live device stalls
// and comes back (OnStall). The main window owns one recorder.
//
// Threads: the owner calls every operation (construction, Open, Start, Stop,
// destruction) on its own thread, and the events are raised there. The
// layer calls WaveInCallback on a thread of its own; that procedure only
// passes each notification on to the owner's thread through OwnerWindow, in
// the order the layer sent them, and the handling runs there. So every field
// below is read and written on the owner's thread alone and the recorder
// takes no lock; the only shared state is the link that the procedure uses
// to find the recorder (UWavein5.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/MessageTarget.h"
#include "platform/WaveIn.h"

// Raised once per filled buffer: Data[0 .. ByteCount-1] is the whole buffer
// (ByteCount is always BufferLength), PCM in the opened format, owned by the
// recorder and valid only during the call. Owner's thread.
using TBufferFullEvent = std::function<void(const uint8_t* Data, int32_t ByteCount)>;
// Raised for every text the recorder reports. Owner's thread.
using TMessageEvent = std::function<void(const std::string& Text)>;
// Raised once the device has recorded all it ever will (a sound file read to
// its end), after the last filled buffer was delivered and the device's note
// about the end, if any, was reported. Recording goes on (nothing more
// comes) until the owner stops. Owner's thread.
using TEndOfDataEvent = std::function<void()>;
// Raised when the device has delivered nothing for a while although it
// records (Stalled true: a sound server that hangs), and when data flows
// again (false), each after its text was reported. Owner's thread.
using TStallEvent = std::function<void(bool Stalled)>;
// Raised when the sound server moved the recording to the input Name, after
// the move's text was reported (MovedText). Owner's thread.
using TMovedEvent = std::function<void(const std::string& Name)>;

namespace detail {
struct TWaveInLink;
}

class TWaveIn {
public:
    // Slots in the ring at most; a larger count is cut to this.
    static constexpr int32_t MaxBuffers = 8;

    // Owner's thread. Stores the owner and sizes, fills the format record
    // with its defaults (PCM, mono, 8 bits, 44100 Hz) and allocates the pool:
    // NumBuffers headers and buffers of BufferSize bytes. Always yields an
    // object; with no recording device, or no memory (a BufferSize of 0
    // gives none), the text goes to LastMessage and Ready stays false.
    TWaveIn(HWND ownerWindow, int32_t bufferSize, int32_t numBuffers);
    // Owner's thread. Stops a recorder that is still open (its texts then
    // only reach LastMessage: the events are let go first), so the layer
    // never calls back into a destroyed object; then frees format and pool.
    ~TWaveIn();
    TWaveIn(const TWaveIn&) = delete;
    TWaveIn& operator=(const TWaveIn&) = delete;

    // Owner's thread. Ends a run in progress and closes an open device
    // (their texts reach OnMessage, no buffer reaches OnBufferFull), then
    // opens the wave mapper with WaveFormat and prepares every header; none
    // is queued yet. Restarts the ring at slot 0. False on failure (reported).
    bool Open();
    // Owner's thread. Starts the device and queues NumBuffers - 1 headers.
    // False on failure (reported), the device then closed.
    bool Start();
    // Owner's thread. Ends recording and closes the device when it is open;
    // does nothing at all otherwise.
    void Stop();

    // The fields, in this order. The owner writes the format's fields through
    // WaveFormat before Open and assigns the two events; everything else is
    // the recorder's own and only read from outside. All: owner's thread.

    TBufferFullEvent OnBufferFull;               // may be unassigned
    int32_t BufferSize = 0;                      // bytes per data buffer
    int32_t NextIndex = 0;                       // slot AddNextBuffer queues next
    std::array<WAVEHDR*, MaxBuffers> Headers{};  // slot k's header
    bool DeviceOpen = false;                     // from a successful waveInOpen to the end of Close
    HWND OwnerWindow = nullptr;                  // where notifications are handled
    bool Recording = false;                      // from a successful waveInStart to Stop
    WAVEFORMATEX* WaveFormat = nullptr;          // the recording format, owned
    int32_t BufferLength = 0;                    // bytes offered per header, set at every Open
    bool Ready = false;                          // a device exists and the whole pool was allocated
    std::string LastMessage;                     // the latest reported text
    int32_t DeliveredCount = 0;                  // WIM_DATA handled while recording since Open
    std::array<uint8_t*, MaxBuffers> Buffers{};  // slot k's data, BufferSize bytes
    HWAVEIN DeviceHandle = nullptr;              // the device while it is open
    TMessageEvent OnMessage;                     // may be unassigned
    int32_t NumBuffers = 0;                      // slots in the ring
    TEndOfDataEvent OnEndOfData;                 // may be unassigned
    TStallEvent OnStall;                         // may be unassigned
    TMovedEvent OnMoved;                         // may be unassigned

private:
    friend void WaveInCallback(HWAVEIN hwi, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR dwParam2);

    // Owner's thread, all of them.
    bool AllocFormat();
    bool AllocHeaders();
    bool AllocBuffers();
    void FreeFormat();
    void FreeBuffers();
    void FreeHeaders();
    void InitHeaders();
    void Close();
    bool AddNextBuffer();
    void ReportMessage(const std::string& text);
    // One notification, passed over from the layer's thread, with the text
    // that came with it (WIM_ENDOFDATA). Only a notification from the
    // device that is open now counts (WIM_CLOSE excepted); a failure raised
    // while handling it stops the recorder and goes no further.
    void HandleNotification(HWAVEIN hwi, UINT uMsg, DWORD_PTR dwParam1, const std::string& note);

    // What WaveInCallback gets as its instance value (see UWavein5.cpp).
    std::shared_ptr<detail::TWaveInLink> Link;
};

// The texts of a stall (WIM_STALL): "No sound from the recording device for
// 2 s", then "Recording resumed".
std::string StallText();
inline constexpr std::string_view TextRecordingResumed = "Recording resumed";
// The text of a move (WIM_MOVED): "Recording moved to the input NAME".
inline constexpr std::string_view TextMovedBefore = "Recording moved to the input ";
std::string MovedText(const std::string& name);

// The layer's text for a result code (zero-terminated within 255 bytes).
// Any thread.
std::string WaveInErrorText(MMRESULT code);

// The notification procedure registered with waveInOpen. Called on the
// layer's thread: it touches no recorder field and only posts the
// notification to the owner's thread of the recorder named by dwInstance.
void WaveInCallback(HWAVEIN hwi, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR dwParam2);
