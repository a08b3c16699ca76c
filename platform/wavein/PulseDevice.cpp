// The sound server's default source as the wave mapper's device (libpulse,
// so PulseAudio or PipeWire's PulseAudio service). Each open device has its
// own threaded mainloop, context and record stream; the stream asks for the
// opened format (the server converts) in fragments of about 20 ms, so a
// header is handed over soon after its last sample. The record callback runs
// on the mainloop's thread and stores what arrives into the open device;
// a context or stream that fails while open announces the device's loss.
// Every wait for the server also ends when the program abandons the server
// (AbandonSoundServer), so that a server that hangs cannot hold a stop up.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "WaveInCore.h"

namespace platform {
namespace {

using wavein_detail::TCaptureSource;
using wavein_detail::TOpenDevice;

constexpr const char* ClientName = "Tonwick";
// How long connecting to the server and setting up the stream may take
// before the server counts as missing.
constexpr pa_usec_t ConnectTimeout = 3 * PA_USEC_PER_SEC;
// Record fragment: the server hands data over in pieces of about this size.
constexpr pa_usec_t FragmentTime = 40 * PA_USEC_PER_MSEC;

// The mainloops of this process's connections, so that AbandonSoundServer
// can wake the waits on them, and whether it was called. Lock order: the
// list's mutex, then a mainloop's lock; nobody takes the list's mutex while
// holding a mainloop's lock. Never destroyed: a connection may outlive
// static destruction.
struct TAbandonment {
    std::atomic<bool> abandoned{false};
    std::mutex m;
    std::vector<pa_threaded_mainloop*> loops;

    static TAbandonment& Instance() {
        static TAbandonment* instance = new TAbandonment;
        return *instance;
    }
    void Add(pa_threaded_mainloop* loop) {
        std::lock_guard lock(m);
        loops.push_back(loop);
    }
    void Remove(pa_threaded_mainloop* loop) {
        std::lock_guard lock(m);
        loops.erase(std::remove(loops.begin(), loops.end(), loop), loops.end());
    }
    // The flag is set before any mainloop's lock is taken, so a waiter that
    // tests it under its lock either sees it or is waiting and gets woken.
    void Abandon() {
        abandoned = true;
        std::lock_guard lock(m);
        for (pa_threaded_mainloop* loop : loops) {
            pa_threaded_mainloop_lock(loop);
            pa_threaded_mainloop_signal(loop, 0);
            pa_threaded_mainloop_unlock(loop);
        }
    }
};

// A threaded mainloop with a context connected to the server (or failed).
class TPulseConnection {
public:
    ~TPulseConnection() {
        if (loop_) {
            TAbandonment::Instance().Remove(loop_);
            pa_threaded_mainloop_stop(loop_);
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    // Owner's thread. Connects without starting a server; false when no
    // server answers within the timeout, or the server was abandoned.
    bool Connect() {
        if (TAbandonment::Instance().abandoned) return false;
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        TAbandonment::Instance().Add(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), ClientName);
        if (!context_) return false;
        pa_context_set_state_callback(context_, &TPulseConnection::Signal, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        if (pa_threaded_mainloop_start(loop_) < 0) return false;
        Lock lock(loop_);
        return WaitFor([&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                                    pa_context_get_state(context_) == PA_CONTEXT_READY; }) &&
               pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

    pa_threaded_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return context_; }

    // Mainloop thread: wakes a WaitFor.
    static void Signal(pa_context*, void* self) { static_cast<TPulseConnection*>(self)->Signal(); }
    void Signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // Owner's thread, mainloop lock held. Waits until done() or the timeout
    // passes; false on timeout, and at once once the server is abandoned.
    template <typename Done>
    bool WaitFor(Done done) {
        bool timedOut = false;
        struct TTimer {
            bool* flag;
            pa_threaded_mainloop* loop;
        } timer{&timedOut, loop_};
        pa_time_event* event = pa_context_rttime_new(
            context_, pa_rtclock_now() + ConnectTimeout,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* p) {
                auto* t = static_cast<TTimer*>(p);
                *t->flag = true;
                pa_threaded_mainloop_signal(t->loop, 0);
            },
            &timer);
        const std::atomic<bool>& abandoned = TAbandonment::Instance().abandoned;
        while (!done() && !timedOut && !abandoned) pa_threaded_mainloop_wait(loop_);
        if (event) pa_threaded_mainloop_get_api(loop_)->time_free(event);
        return !abandoned && (!timedOut || done());
    }

    class Lock {
    public:
        explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// The record stream of one open device.
class TPulseSource final : public TCaptureSource {
public:
    explicit TPulseSource(TOpenDevice* device) : device_(device) {}
    ~TPulseSource() override { Close(); }

    MMRESULT Open(const WAVEFORMATEX& f) {
        pa_sample_spec sampleFormat{};
        sampleFormat.format = f.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        sampleFormat.rate = f.nSamplesPerSec;
        sampleFormat.channels = static_cast<uint8_t>(f.nChannels);
        if (f.nChannels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sampleFormat)) return WAVERR_BADFORMAT;
        sampleFormat_ = sampleFormat;

        connection_ = std::make_unique<TPulseConnection>();
        if (!connection_->Connect()) {
            // It may have got no mainloop or context at all: Close has
            // nothing to shut down.
            connection_.reset();
            return MMSYSERR_NODRIVER;
        }
        TPulseConnection::Lock lock(connection_->Loop());
        pa_context* context = connection_->Context();
        stream_ = pa_stream_new(context, ClientName, &sampleFormat, nullptr);
        if (!stream_) return MMSYSERR_NODRIVER;
        pa_stream_set_state_callback(stream_, &TPulseSource::SetupState, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(FragmentTime, &sampleFormat));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_INTERPOLATE_TIMING |
                                                          PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(stream_, nullptr, &attr, flags) < 0) return MMSYSERR_NODRIVER;
        const bool settled = connection_->WaitFor([&] {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) return MMSYSERR_NODRIVER;
        // From now on a failing context or stream is the device's loss.
        pa_context_set_state_callback(context, &TPulseSource::ContextState, this);
        pa_stream_set_state_callback(stream_, &TPulseSource::StreamState, this);
        pa_stream_set_read_callback(stream_, &TPulseSource::Readable, this);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Start() override {
        if (!connection_) return MMSYSERR_NODRIVER;
        TPulseConnection::Lock lock(connection_->Loop());
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return WAVERR_DEVICELOST;
        // What the server kept from before a stop is old: start afresh.
        Forget(pa_stream_flush(stream_, nullptr, nullptr));
        Forget(pa_stream_cork(stream_, 0, nullptr, nullptr));
        return MMSYSERR_NOERROR;
    }

    void Stop() override {
        if (!connection_) return;
        TPulseConnection::Lock lock(connection_->Loop());
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) Forget(pa_stream_cork(stream_, 1, nullptr, nullptr));
    }

    void Close() override {
        if (!connection_) return;
        {
            TPulseConnection::Lock lock(connection_->Loop());
            if (stream_) {
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
            pa_context_set_state_callback(connection_->Context(), nullptr, nullptr);
        }
        // Stops the mainloop thread: no callback runs after this.
        connection_.reset();
    }

private:
    static void Forget(pa_operation* op) {
        if (op) pa_operation_unref(op);
    }

    // Mainloop thread, while Open waits for the stream.
    static void SetupState(pa_stream*, void* p) { static_cast<TPulseSource*>(p)->connection_->Signal(); }

    // Mainloop thread, once the stream is set up.
    static void StreamState(pa_stream* s, void* p) {
        auto* self = static_cast<TPulseSource*>(p);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) self->device_->Lose(WAVERR_DEVICELOST);
    }

    static void ContextState(pa_context* c, void* p) {
        auto* self = static_cast<TPulseSource*>(p);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) self->device_->Lose(WAVERR_DEVICELOST);
    }

    // Mainloop thread: hands every fragment the server has to the device.
    static void Readable(pa_stream* s, size_t, void* p) {
        auto* self = static_cast<TPulseSource*>(p);
        for (;;) {
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
            // A hole (n bytes the server does not have) is passed over.
            if (data) {
                // The latency is the age of the oldest unread byte; the last
                // byte of this fragment is younger by the fragment's length.
                pa_usec_t latency = 0;
                int negative = 0;
                std::chrono::microseconds age(0);
                if (pa_stream_get_latency(s, &latency, &negative) == 0 && !negative) {
                    const pa_usec_t span = pa_bytes_to_usec(n, &self->sampleFormat_);
                    age = std::chrono::microseconds(latency > span ? latency - span : 0);
                }
                self->device_->Store(static_cast<const uint8_t*>(data), n, age);
            }
            pa_stream_drop(s);
        }
    }

    TOpenDevice* const device_;  // owns this source
    pa_sample_spec sampleFormat_{};
    std::unique_ptr<TPulseConnection> connection_;
    pa_stream* stream_ = nullptr;
};

class TPulseBackend final : public wavein_detail::TWaveInBackend {
public:
    // Owner's thread. The server's sources (monitors of sinks included);
    // 0 when no server answers.
    UINT NumDevs() override {
        TPulseConnection connection;
        if (!connection.Connect()) return 0;
        TPulseConnection::Lock lock(connection.Loop());
        struct TCount {
            UINT n = 0;
            bool done = false;
            TPulseConnection* connection;
        } count{0, false, &connection};
        pa_operation* op = pa_context_get_source_info_list(
            connection.Context(),
            [](pa_context*, const pa_source_info* info, int eol, void* p) {
                auto* c = static_cast<TCount*>(p);
                if (eol)
                    c->done = true;
                else if (info)
                    ++c->n;
                c->connection->Signal();
            },
            &count);
        if (!op) return 0;
        connection.WaitFor([&] {
            return count.done || pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                   !PA_CONTEXT_IS_GOOD(pa_context_get_state(connection.Context()));
        });
        pa_operation_cancel(op);
        pa_operation_unref(op);
        return count.done ? count.n : 0;
    }

    MMRESULT Open(const WAVEFORMATEX& format, const std::shared_ptr<TOpenDevice>& device,
                  std::unique_ptr<TCaptureSource>* source) override {
        auto pulse = std::make_unique<TPulseSource>(device.get());
        if (MMRESULT r = pulse->Open(format); r != MMSYSERR_NOERROR) return r;
        *source = std::move(pulse);
        return MMSYSERR_NOERROR;
    }
};

}  // namespace

void UsePulseAudioWaveIn() { wavein_detail::SetBackend(wavein_detail::MakePulseBackend()); }

void AbandonSoundServer() { TAbandonment::Instance().Abandon(); }

std::shared_ptr<wavein_detail::TWaveInBackend> wavein_detail::MakePulseBackend() {
    return std::make_shared<TPulseBackend>();
}

}  // namespace platform
