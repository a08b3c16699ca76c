// The wave-input functions of WaveIn.h over the current backend: the handle
// table, the header queue and the notifier thread of each open device, and
// the layer's error texts. The devices only open capture sources and feed
// bytes into TOpenDevice::Store().
#include "platform/wavein/WaveInCore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>

namespace platform::wavein_detail {

// ---------------------------------------------------------------- notifier

struct TNotifierState {
    // Guards every field below. It is not held while a procedure or task runs, so those may post
    // further items or call back into the device.
    std::mutex m;
    std::condition_variable cv;
    // One entry of the queue, in one of three kinds: a message with a number, a message with a
    // text, or a task. `last` ends the thread once the entry has been passed on.
    struct TItem {
        UINT msg;
        DWORD_PTR param1;
        bool last;
        std::string text;            // when not empty, passed as dwParam1 instead
        std::function<void()> task;  // when set, run instead of the procedure
    };
    std::deque<TItem> queue;
    // Both counters only grow. `delivered` is raised after the procedure or task has returned, so
    // equal counters mean that nothing is queued and nothing is running.
    uint64_t posted = 0;
    uint64_t delivered = 0;
    bool abandon = false;  // end without passing anything more on
    // Set by the thread as it leaves its loop. Later posts are dropped without being counted, and
    // WaitIdle stops waiting.
    bool ended = false;
};

TNotifier::TNotifier(HWAVEIN handle, LPWAVEINPROC proc, DWORD_PTR instance)
    : state_(std::make_shared<TNotifierState>()) {
    // The thread keeps the state alive by itself, so it can outlive this
    // object when a procedure closes its own device.
    thread_ = std::thread([state = state_, handle, proc, instance] {
        std::unique_lock lock(state->m);
        for (;;) {
            state->cv.wait(lock, [&] { return !state->queue.empty() || state->abandon; });
            // Reached with an empty queue only when `abandon` is set. Entries already queued are
            // still passed on first. WIM_CLOSE depends on this when a procedure closes its own
            // device: the destructor may then set `abandon` on this very thread while WIM_CLOSE is
            // still waiting in the queue.
            if (state->queue.empty()) break;
            // Moved into a local so that the text outlives the unlocked call below. The pointer
            // passed as dwParam1 is valid only until the procedure returns; a procedure that wants
            // to keep the text must copy it.
            const TNotifierState::TItem item = std::move(state->queue.front());
            state->queue.pop_front();
            lock.unlock();
            // An empty text counts as no text: PostText queues param1 as 0, so the procedure then
            // gets 0 and not a pointer to an empty string.
            const DWORD_PTR param1 = item.text.empty() ? item.param1 : reinterpret_cast<DWORD_PTR>(item.text.c_str());
            if (item.task)
                item.task();
            else
                proc(handle, item.msg, instance, param1, 0);
            lock.lock();
            ++state->delivered;
            state->cv.notify_all();
            if (item.last) break;
        }
        state->ended = true;
        state->cv.notify_all();
    });
}

TNotifier::~TNotifier() {
    {
        std::lock_guard lock(state_->m);
        state_->abandon = true;
    }
    state_->cv.notify_all();
    // When a procedure has closed its own device, the last reference can go away on the notifier
    // thread, and a thread cannot join itself. Detaching is possible because the lambda owns a
    // share of the state and uses nothing of this object. After Finish has joined, neither branch
    // applies.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else if (thread_.joinable())
        thread_.join();
}

void TNotifier::Post(UINT msg, DWORD_PTR param1) {
    {
        std::lock_guard lock(state_->m);
        if (state_->ended) return;
        state_->queue.push_back({msg, param1, false, {}, {}});
        ++state_->posted;
    }
    // Notified after the lock is released, and to all waiters, because the thread and WaitIdle
    // callers share this one condition variable.
    state_->cv.notify_all();
}

void TNotifier::PostText(UINT msg, std::string text) {
    {
        std::lock_guard lock(state_->m);
        if (state_->ended) return;
        state_->queue.push_back({msg, 0, false, std::move(text), {}});
        ++state_->posted;
    }
    state_->cv.notify_all();
}

void TNotifier::PostTask(std::function<void()> task) {
    {
        std::lock_guard lock(state_->m);
        if (state_->ended) return;
        state_->queue.push_back({0, 0, false, {}, std::move(task)});
        ++state_->posted;
    }
    state_->cv.notify_all();
}

// True once everything posted has been handled, false on timeout. Called from inside a procedure
// or task it can only time out, since the entry being run is not yet counted as delivered.
bool TNotifier::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->m);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->ended || state_->delivered == state_->posted; });
}

// Queues `lastMsg` behind everything posted so far and waits until the thread has passed it on and
// ended. On the notifier thread itself it returns at once, and the message follows when the
// running procedure returns. A second call after the end does nothing.
void TNotifier::Finish(UINT lastMsg) {
    {
        std::lock_guard lock(state_->m);
        if (state_->ended) return;
        state_->queue.push_back({lastMsg, 0, true, {}, {}});
        ++state_->posted;
    }
    state_->cv.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) return;
    if (thread_.joinable()) thread_.join();
}

// ------------------------------------------------------------- open device

TOpenDevice::TOpenDevice(HWAVEIN handle, const WAVEFORMATEX& format, LPWAVEINPROC proc, DWORD_PTR instance)
    : handle_(handle), format_(format), notifier_(handle, proc, instance) {}

// A source is still attached here only if Close did not get as far as releasing it. It is closed
// before the members it feeds are destroyed.
TOpenDevice::~TOpenDevice() {
    if (source_) source_->Close();
}

void TOpenDevice::AttachSource(std::unique_ptr<TCaptureSource> source) { source_ = std::move(source); }

// waveInOpen calls this after the handle is in the table, so a procedure that reacts to WIM_OPEN
// can already use the handle it is given.
void TOpenDevice::PostOpen() {
    std::lock_guard lock(m_);
    notifier_.Post(WIM_OPEN, 0);
}

// Copies captured bytes into the queued headers, front first, and returns how many it took. One
// call may finish several headers or only part of one: 1000 bytes into two empty headers of 400
// bytes complete both and return 800. Bytes that find no header are not kept; what becomes of them
// is up to the caller. `latency` is the age of the last byte of `data`.
std::size_t TOpenDevice::Store(const uint8_t* data, std::size_t n, std::chrono::microseconds latency) {
    std::lock_guard lock(m_);
    std::size_t stored = 0;
    while (started_ && !lost_ && stored < n && !queue_.empty()) {
        WAVEHDR* h = queue_.front();
        const std::size_t room = h->dwBufferLength - h->dwBytesRecorded;
        const std::size_t take = std::min(room, n - stored);
        std::memcpy(h->lpData + h->dwBytesRecorded, data + stored, take);
        h->dwBytesRecorded += static_cast<DWORD>(take);
        stored += take;
        if (h->dwBytesRecorded == h->dwBufferLength) {
            // The bytes after this header's last one in this call are
            // younger than the latency figure by their duration.
            const auto after = static_cast<std::chrono::microseconds::rep>(n - stored) * 1000000 /
                               std::max<DWORD>(1, format_.nSamplesPerSec * format_.nBlockAlign);
            lastTiming_.completed = std::chrono::steady_clock::now();
            lastTiming_.latency = latency + std::chrono::microseconds(after);
            haveTiming_ = true;
            CompleteFront();
        }
    }
    return stored;
}

// Call with m_ held and the queue not empty. The flags change before the message is posted,
// because the procedure may add the same header again at once. Posting under m_ keeps the WIM_DATA
// messages in queue order; the lock order is therefore m_ first, then the notifier's mutex.
void TOpenDevice::CompleteFront() {
    WAVEHDR* h = queue_.front();
    queue_.pop_front();
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    notifier_.Post(WIM_DATA, reinterpret_cast<DWORD_PTR>(h));
}

// Bytes until the front header completes, 0 when Store would take nothing. An added header has a
// length above 0 and a full one leaves the queue at once, so 0 never stands for a queued header on
// a running device.
std::size_t TOpenDevice::FrontRoom() const {
    std::lock_guard lock(m_);
    if (!started_ || lost_ || queue_.empty()) return 0;
    return queue_.front()->dwBufferLength - queue_.front()->dwBytesRecorded;
}

// Bytes Store would take now over all queued headers: one of 400 bytes holding 100 and an empty
// one of 400 give 700.
std::size_t TOpenDevice::Space() const {
    std::lock_guard lock(m_);
    if (!started_ || lost_) return 0;
    std::size_t space = 0;
    for (const WAVEHDR* h : queue_) space += h->dwBufferLength - h->dwBytesRecorded;
    return space;
}

// Returns when Store can take data, when stop() is true or at the timeout, without saying which.
// stop() is called with m_ held, so it must not call a method of this object that locks m_.
void TOpenDevice::WaitForSpace(const std::function<bool()>& stop, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    spaceCv_.wait_for(lock, timeout, [&] { return stop() || (started_ && !lost_ && !queue_.empty()); });
}

// Shares spaceCv_ with WaitForSpace, so an added header wakes it too; it then checks stop() and
// sleeps on for the rest of `d`. Here too, stop() runs under m_.
void TOpenDevice::Sleep(const std::function<bool()>& stop, std::chrono::microseconds d) {
    std::unique_lock lock(m_);
    spaceCv_.wait_for(lock, d, [&] { return stop(); });
}

// Call after changing what a stop() predicate looks at. Taking m_ for a moment closes the gap in
// which a waiter has seen stop() false but does not sleep yet; without it the notification could
// fall into that gap and be missed.
void TOpenDevice::Wake() {
    { std::lock_guard lock(m_); }
    spaceCv_.notify_all();
}

// Announces the loss once, and not at all after a close. Queued headers stay queued and are no
// longer filled; Reset still returns them. Start answers WAVERR_DEVICELOST from then on.
void TOpenDevice::Lose(MMRESULT code) {
    std::lock_guard lock(m_);
    if (lost_ || closed_) return;
    lost_ = true;
    notifier_.Post(WIM_ERROR, code);
    spaceCv_.notify_all();
}

bool TOpenDevice::Lost() const {
    std::lock_guard lock(m_);
    return lost_;
}

// Announced at most once per open device: `ended_` is not cleared by a stop or a new start. An
// empty note reaches the procedure as dwParam1 0.
void TOpenDevice::EndOfData(std::string note) {
    std::lock_guard lock(m_);
    if (ended_ || lost_ || closed_) return;
    ended_ = true;
    // Under the lock, so it cannot overtake the WIM_DATA of a header that
    // Store completed before.
    notifier_.PostText(WIM_ENDOFDATA, std::move(note));
}

// Unlike Moved, this is dropped while the device is stopped, when no data is expected anyway.
void TOpenDevice::Stall(bool stalled) {
    std::lock_guard lock(m_);
    if (!started_ || lost_ || closed_) return;
    // Under the lock, in order with the WIM_DATA that Store posts.
    notifier_.Post(WIM_STALL, stalled ? 1 : 0);
}

void TOpenDevice::Moved(std::string name) {
    std::lock_guard lock(m_);
    if (lost_ || closed_) return;
    notifier_.PostText(WIM_MOVED, std::move(name));
}

MMRESULT TOpenDevice::Prepare(WAVEHDR* header) {
    std::lock_guard lock(m_);
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (header->lpData == nullptr || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// Looks the header up in the queue itself and does not rely on its flags, which lie in the
// caller's memory. A header that is not prepared is accepted without complaint.
MMRESULT TOpenDevice::Unprepare(WAVEHDR* header) {
    std::lock_guard lock(m_);
    if (std::find(queue_.begin(), queue_.end(), header) != queue_.end()) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT TOpenDevice::Add(WAVEHDR* header) {
    {
        std::lock_guard lock(m_);
        if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (std::find(queue_.begin(), queue_.end(), header) != queue_.end()) return WAVERR_STILLPLAYING;
        if (header->lpData == nullptr || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
        header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        header->dwBytesRecorded = 0;
        // The queue holds the caller's pointer, not a copy. The header and its buffer must stay
        // where they are until the header comes back with WHDR_DONE.
        queue_.push_back(header);
    }
    spaceCv_.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT TOpenDevice::Start() {
    {
        std::lock_guard lock(m_);
        if (lost_) return WAVERR_DEVICELOST;
        if (started_) return MMSYSERR_NOERROR;
        // Set before the source starts, because Store takes nothing while it is false and the
        // source may deliver at once. If the source fails to start, the flag is taken back below
        // and the queue is left as it is.
        started_ = true;
    }
    // Called without m_, which a capture thread needs for Store. The call lock held by OnDevice
    // keeps a Stop or Close from another thread out in the meantime.
    const MMRESULT result = source_ ? source_->Start() : MMSYSERR_NOERROR;
    if (result != MMSYSERR_NOERROR) {
        std::lock_guard lock(m_);
        started_ = false;
        return result;
    }
    spaceCv_.notify_all();
    return MMSYSERR_NOERROR;
}

// Turning `started_` off first makes Store refuse data before the source is told to stop, so the
// next header cannot begin to fill. As empty headers stay queued, a Close straight after this can
// still answer WAVERR_STILLPLAYING; Reset empties the queue.
MMRESULT TOpenDevice::Stop() {
    {
        std::lock_guard lock(m_);
        started_ = false;
        // The header being filled comes back with what it holds; empty
        // headers stay queued.
        if (!queue_.empty() && queue_.front()->dwBytesRecorded > 0) CompleteFront();
    }
    spaceCv_.notify_all();
    // Outside m_, so that a capture thread waiting for that lock can go on and finish while the
    // source stops.
    if (source_) source_->Stop();
    return MMSYSERR_NOERROR;
}

// Returns every queued header in order, each with the bytes it holds, which may be 0. The timing
// that LastTiming reports is not touched, as only a header filled by Store sets it.
MMRESULT TOpenDevice::Reset() {
    {
        std::lock_guard lock(m_);
        started_ = false;
        while (!queue_.empty()) CompleteFront();
    }
    spaceCv_.notify_all();
    if (source_) source_->Stop();
    return MMSYSERR_NOERROR;
}

MMRESULT TOpenDevice::Close() {
    {
        std::lock_guard lock(m_);
        if (!queue_.empty()) return WAVERR_STILLPLAYING;
        // Set before the source is closed, so a loss, an end of data or a move that the source
        // reports while it shuts down is no longer announced. A refused close above changes
        // nothing.
        closed_ = true;
        started_ = false;
    }
    spaceCv_.notify_all();
    if (source_) {
        source_->Close();
        source_.reset();
    }
    return MMSYSERR_NOERROR;
}

void TOpenDevice::FinishClose() { notifier_.Finish(WIM_CLOSE); }

void TOpenDevice::PostTask(std::function<void()> task) { notifier_.PostTask(std::move(task)); }

bool TOpenDevice::Closed() const {
    std::lock_guard lock(m_);
    return closed_;
}

bool TOpenDevice::WaitIdle(std::chrono::milliseconds timeout) { return notifier_.WaitIdle(timeout); }

std::vector<WAVEHDR*> TOpenDevice::Queue() const {
    std::lock_guard lock(m_);
    return {queue_.begin(), queue_.end()};
}

bool TOpenDevice::Started() const {
    std::lock_guard lock(m_);
    return started_;
}

bool TOpenDevice::LastTiming(TBufferTiming* timing) const {
    std::lock_guard lock(m_);
    if (!haveTiming_) return false;
    *timing = lastTiming_;
    return true;
}

// ------------------------------------------------------- backend and table

namespace {

// Process-wide state, never destroyed: notifier threads of devices left
// open at exit may still look at it.
struct TLayer {
    std::mutex m;
    std::shared_ptr<TWaveInBackend> backend;
    std::map<uintptr_t, std::shared_ptr<TOpenDevice>> handles;
    // Starts above 0, so no handle is a null pointer.
    uintptr_t nextId = 0x100;
};

// The pointer is static and its object is never deleted. The language makes the first call
// thread-safe.
TLayer& Layer() {
    static TLayer* layer = new TLayer;
    return *layer;
}

// The shared pointer keeps the device alive for the caller even if another thread closes the
// handle right afterwards. Null for an unknown or closed handle.
std::shared_ptr<TOpenDevice> Find(HWAVEIN hwi) {
    TLayer& layer = Layer();
    std::lock_guard lock(layer.m);
    auto it = layer.handles.find(reinterpret_cast<uintptr_t>(hwi));
    return it == layer.handles.end() ? nullptr : it->second;
}

void Forget(HWAVEIN hwi) {
    std::shared_ptr<TOpenDevice> device;  // released outside the table lock
    TLayer& layer = Layer();
    std::lock_guard lock(layer.m);
    auto it = layer.handles.find(reinterpret_cast<uintptr_t>(hwi));
    if (it != layer.handles.end()) {
        device = std::move(it->second);
        layer.handles.erase(it);
    }
}

// Asks the backend selected now, which after a switch need not be the one that opened the handle.
// It comes before the handle and the arguments are checked, and any result but MMSYSERR_NOERROR
// becomes the answer of the call.
MMRESULT Hook(TWaveInCall call) { return CurrentBackend()->BeforeCall(call); }

bool HeaderArgsOk(const WAVEHDR* pwh, UINT cbwh) { return pwh != nullptr && cbwh == sizeof(WAVEHDR); }

// Runs `op` on the open device `hwi` under its call lock.
template <typename Op>
MMRESULT OnDevice(HWAVEIN hwi, Op op) {
    std::shared_ptr<TOpenDevice> device = Find(hwi);
    if (!device) return MMSYSERR_INVALHANDLE;
    std::lock_guard lock(device->callMutex);
    // Checked again under the lock: another thread may have closed the device between Find and
    // here, or while this call waited.
    if (device->Closed()) return MMSYSERR_INVALHANDLE;
    return op(*device);
}

}  // namespace

std::shared_ptr<TWaveInBackend> CurrentBackend() {
    TLayer& layer = Layer();
    std::lock_guard lock(layer.m);
    // Made on first use, and again after SetBackend was given null. This runs under the layer's
    // lock, so making the backend must not call anything that takes that lock.
    if (!layer.backend) layer.backend = MakePulseBackend();
    return layer.backend;
}

void SetBackend(std::shared_ptr<TWaveInBackend> backend) {
    std::shared_ptr<TWaveInBackend> previous;  // released outside the lock
    TLayer& layer = Layer();
    std::lock_guard lock(layer.m);
    previous = std::move(layer.backend);
    layer.backend = std::move(backend);
}

}  // namespace platform::wavein_detail

// ------------------------------------------------------------- public API

using namespace platform::wavein_detail;
using platform::TWaveInCall;

namespace {

// The formats every device can take: integer PCM of 8 or 16 bits, whole
// frames, a rate the sound server accepts.
MMRESULT CheckFormat(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM) return WAVERR_BADFORMAT;
    if (f.nChannels < 1 || f.nChannels > 32) return WAVERR_BADFORMAT;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return WAVERR_BADFORMAT;
    // Example: 2 channels of 16 bits need nBlockAlign 2 * 16 / 8 = 4. nAvgBytesPerSec is not
    // looked at.
    if (f.nBlockAlign == 0 || f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return WAVERR_BADFORMAT;
    if (f.nSamplesPerSec < 1 || f.nSamplesPerSec > 384000) return WAVERR_BADFORMAT;
    return MMSYSERR_NOERROR;
}

}  // namespace

UINT waveInGetNumDevs() {
    // Holding the pointer keeps this backend alive for the whole call, even if another thread
    // switches backends meanwhile.
    std::shared_ptr<TWaveInBackend> backend = CurrentBackend();
    // The function can only return a count, so a refusal by the backend shows as no devices.
    if (backend->BeforeCall(TWaveInCall::GetNumDevs) != MMSYSERR_NOERROR) return 0;
    return backend->NumDevs();
}

MMRESULT waveInGetDevCapsA(UINT uDeviceID, WAVEINCAPSA* pwic, UINT cbwic) {
    std::shared_ptr<TWaveInBackend> backend = CurrentBackend();
    if (MMRESULT r = backend->BeforeCall(TWaveInCall::GetDevCaps); r != MMSYSERR_NOERROR) return r;
    if (pwic == nullptr || cbwic != sizeof(WAVEINCAPSA)) return MMSYSERR_INVALPARAM;
    TWaveInBackend::TDeviceCaps caps;
    if (MMRESULT r = backend->DevCaps(uDeviceID, &caps); r != MMSYSERR_NOERROR) return r;
    *pwic = WAVEINCAPSA{};
    // Cut to fit, at the start of a UTF-8 character.
    std::size_t n = std::min<std::size_t>(caps.name.size(), MAXPNAMELEN - 1);
    // name[n] is the first byte cut off. If it is a continuation byte (binary 10xxxxxx), the cut
    // would split a character: for "ä", bytes C3 A4, cut before A4, n steps back once so that C3
    // goes too.
    if (n < caps.name.size())
        while (n > 0 && (static_cast<unsigned char>(caps.name[n]) & 0xC0) == 0x80) --n;
    std::memcpy(pwic->szPname, caps.name.data(), n);
    pwic->szPname[n] = '\0';
    pwic->dwFormats = WAVE_FORMATS_STANDARD;
    pwic->wChannels = caps.channels;
    return MMSYSERR_NOERROR;
}

MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen) {
    std::shared_ptr<TWaveInBackend> backend = CurrentBackend();
    if (MMRESULT r = backend->BeforeCall(TWaveInCall::Open); r != MMSYSERR_NOERROR) return r;
    if (phwi == nullptr || pwfx == nullptr) return MMSYSERR_INVALPARAM;
    *phwi = nullptr;
    if (fdwOpen != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
    if (dwCallback == 0) return MMSYSERR_INVALPARAM;
    // Device 0 and the wave mapper both mean the current backend's device.
    if (uDeviceID != WAVE_MAPPER && uDeviceID != 0) return MMSYSERR_BADDEVICEID;
    const WAVEFORMATEX format = *pwfx;
    if (MMRESULT r = CheckFormat(format); r != MMSYSERR_NOERROR) return r;

    TLayer& layer = Layer();
    uintptr_t id;
    {
        std::lock_guard lock(layer.m);
        // The number is used up even when the open fails later; gaps do no harm, as handles are
        // only looked up.
        id = layer.nextId++;
    }
    // A handle is the device's number, never reused, as an opaque pointer.
    const HWAVEIN handle = reinterpret_cast<HWAVEIN>(id);  // NOLINT(performance-no-int-to-ptr)
    std::shared_ptr<TOpenDevice> device;
    try {
        // The wave-input API passes the callback as a number.
        device = std::make_shared<TOpenDevice>(
            handle, format,
            reinterpret_cast<LPWAVEINPROC>(dwCallback),  // NOLINT(performance-no-int-to-ptr)
            dwInstance);
    } catch (const std::exception&) {
        return MMSYSERR_NOMEM;
    }
    std::unique_ptr<TCaptureSource> source;
    // On failure the device is not in the table yet and *phwi is still null, so no WIM_OPEN or
    // WIM_CLOSE is posted for it.
    if (MMRESULT r = backend->Open(format, device, &source); r != MMSYSERR_NOERROR) return r;
    device->AttachSource(std::move(source));
    {
        std::lock_guard lock(layer.m);
        // Before PostOpen, since the procedure runs on another thread and may use the handle
        // before waveInOpen has returned.
        layer.handles.emplace(id, device);
    }
    device->PostOpen();
    *phwi = handle;
    return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    if (MMRESULT r = Hook(TWaveInCall::PrepareHeader); r != MMSYSERR_NOERROR) return r;
    return OnDevice(hwi,
                    [&](TOpenDevice& d) { return HeaderArgsOk(pwh, cbwh) ? d.Prepare(pwh) : MMSYSERR_INVALPARAM; });
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    if (MMRESULT r = Hook(TWaveInCall::UnprepareHeader); r != MMSYSERR_NOERROR) return r;
    return OnDevice(hwi,
                    [&](TOpenDevice& d) { return HeaderArgsOk(pwh, cbwh) ? d.Unprepare(pwh) : MMSYSERR_INVALPARAM; });
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    if (MMRESULT r = Hook(TWaveInCall::AddBuffer); r != MMSYSERR_NOERROR) return r;
    return OnDevice(hwi, [&](TOpenDevice& d) { return HeaderArgsOk(pwh, cbwh) ? d.Add(pwh) : MMSYSERR_INVALPARAM; });
}

MMRESULT waveInStart(HWAVEIN hwi) {
    if (MMRESULT r = Hook(TWaveInCall::Start); r != MMSYSERR_NOERROR) return r;
    return OnDevice(hwi, [](TOpenDevice& d) { return d.Start(); });
}

MMRESULT waveInStop(HWAVEIN hwi) {
    if (MMRESULT r = Hook(TWaveInCall::Stop); r != MMSYSERR_NOERROR) return r;
    return OnDevice(hwi, [](TOpenDevice& d) { return d.Stop(); });
}

MMRESULT waveInReset(HWAVEIN hwi) {
    if (MMRESULT r = Hook(TWaveInCall::Reset); r != MMSYSERR_NOERROR) return r;
    return OnDevice(hwi, [](TOpenDevice& d) { return d.Reset(); });
}

MMRESULT waveInClose(HWAVEIN hwi) {
    if (MMRESULT r = Hook(TWaveInCall::Close); r != MMSYSERR_NOERROR) return r;
    // This reference keeps the device and its call lock alive after Forget has removed the table's
    // own.
    std::shared_ptr<TOpenDevice> device = Find(hwi);
    if (!device) return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard lock(device->callMutex);
        if (device->Closed()) return MMSYSERR_INVALHANDLE;
        // Refused while headers are queued; once it goes on, later calls on
        // the handle find it closed or gone.
        if (MMRESULT r = device->Close(); r != MMSYSERR_NOERROR) return r;
        Forget(hwi);
    }
    // Outside the call lock: a procedure that calls the layer on this
    // handle while its last notifications are passed on gets
    // MMSYSERR_INVALHANDLE instead of waiting for this close.
    device->FinishClose();
    return MMSYSERR_NOERROR;
}

namespace {

struct TErrorText {
    MMRESULT code;
    const char* text;
};

constexpr TErrorText ErrorTexts[] = {
    {MMSYSERR_NOERROR, "The operation completed successfully."},
    {MMSYSERR_ERROR, "An unspecified error occurred in the recording device."},
    {MMSYSERR_BADDEVICEID, "There is no such recording device (it may have been removed)."},
    {MMSYSERR_ALLOCATED, "The recording device is already in use."},
    {MMSYSERR_INVALHANDLE, "The recording device handle is not valid (the device is closed or was never opened)."},
    {MMSYSERR_NODRIVER, "The sound server is not running or no recording device is present."},
    {MMSYSERR_NOMEM, "There is not enough memory for the recording device."},
    {MMSYSERR_INVALFLAG, "An invalid flag was passed to the recording device."},
    {MMSYSERR_INVALPARAM, "An invalid parameter was passed to the recording device."},
    {WAVERR_BADFORMAT, "The recording format is not supported (PCM with 8 or 16 bits per sample only)."},
    {WAVERR_STILLPLAYING, "A buffer is still queued at the recording device."},
    {WAVERR_UNPREPARED, "The buffer was not prepared for the recording device."},
    {WAVERR_DEVICELOST, "The recording device was lost (the sound server stopped or the device was removed)."},
};

}  // namespace

MMRESULT waveInGetErrorTextA(MMRESULT mmrError, char* pszText, UINT cchText) {
    // cchText counts the terminating zero, so 0 leaves no room even for that and would make
    // cchText - 1 wrap around.
    if (pszText == nullptr || cchText == 0) return MMSYSERR_INVALPARAM;
    std::string text;
    for (const TErrorText& e : ErrorTexts)
        if (e.code == mmrError) text = e.text;
    if (text.empty()) text = "Unknown wave input error " + std::to_string(mmrError) + ".";
    // A text that is too long is cut without an error: with cchText 10, the text for
    // MMSYSERR_NOERROR becomes "The opera" and the zero.
    const std::size_t n = std::min<std::size_t>(text.size(), cchText - 1);
    std::memcpy(pszText, text.data(), n);
    pszText[n] = '\0';
    return MMSYSERR_NOERROR;
}

bool platform::waveInLastBufferTiming(HWAVEIN hwi, TBufferTiming* timing) {
    if (timing == nullptr) return false;
    // Takes neither the call lock nor the backend's hook, so it does not wait for another call on
    // the handle that is still running.
    std::shared_ptr<TOpenDevice> device = Find(hwi);
    return device && device->LastTiming(timing);
}
