// The sound server's chosen (else default) source as the wave mapper's
// device (libpulse, so PulseAudio or PipeWire's PulseAudio service). Each
// open device has its own threaded mainloop, context and record stream; the
// stream asks for the opened format (the server converts) in fragments of
// about 40 ms, so that the first header is handed over soon after its last
// sample, and then of a quarter of a header, so that the mainloop thread
// wakes a few times per header rather than 25 times a second. The
// record callback runs on the mainloop's thread and stores what arrives into
// the open device; a context or stream that fails while open announces the
// device's loss. Every wait for the server also ends when the program
// abandons the server (AbandonSoundServer), so that a server that hangs
// cannot hold a stop up. At the end: the list of the server's sources, once
// or watched through libpulse's subscription.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/wavein/TapChannel.h"
#include "platform/wavein/WaveInCore.h"

namespace platform {
namespace {

using wavein_detail::TCaptureSource;
using wavein_detail::TOpenDevice;

constexpr const char* ClientName = StreamIdentity::ApplicationName;
// How long connecting to the server and setting up the stream may take
// before the server counts as missing.
constexpr pa_usec_t ConnectTimeout = 3 * PA_USEC_PER_SEC;
// Record fragment: the server hands data over in pieces of about this size,
// as often, until the first header of a run is full: then a quarter of a
// header (the owner gets whole headers only; the server and this thread
// wake less often). A meter's capture on the same source keeps its own
// pace (TPulseTap::TapLatencyTime).
constexpr pa_usec_t FragmentTime = 40 * PA_USEC_PER_MSEC;
constexpr std::size_t SteadyFragmentsPerHeader = 4;
// A started stream that has delivered nothing for this long is stalled (a
// server that hangs keeps its connection and sends nothing). The watch
// looks when the latest data gets that old (a little after), not at a
// fixed pace: the mainloop thread wakes for it about once per StallTime.
constexpr pa_usec_t StallTime = WaveInStallSeconds * PA_USEC_PER_SEC;
constexpr pa_usec_t StallCheckLate = 5 * PA_USEC_PER_MSEC;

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
        return WaitFor([&] {
                   return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                          pa_context_get_state(context_) == PA_CONTEXT_READY;
               }) &&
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

// The connections of the open recorders, with the source each records
// from ("" for the server's default), so that the meter's own capture on
// the same source records on the recorder's connection: one mainloop
// thread, woken once for the data of both streams. Never destroyed, like
// the list of mainloops.
class TRecorderConnections {
public:
    static TRecorderConnections& Instance() {
        static auto* connections = new TRecorderConnections;
        return *connections;
    }
    void Add(const std::string& source, const std::shared_ptr<TPulseConnection>& connection) {
        std::lock_guard lock(m_);
        open_.emplace_back(source, connection);
    }
    void Remove(const TPulseConnection* connection) {
        std::lock_guard lock(m_);
        std::erase_if(open_, [&](const auto& entry) {
            const std::shared_ptr<TPulseConnection> held = entry.second.lock();
            return !held || held.get() == connection;
        });
    }
    // The latest recorder's connection on `source`, or null.
    std::shared_ptr<TPulseConnection> Find(const std::string& source) {
        std::lock_guard lock(m_);
        for (auto entry = open_.rbegin(); entry != open_.rend(); ++entry)
            if (entry->first == source)
                if (std::shared_ptr<TPulseConnection> held = entry->second.lock()) return held;
        return nullptr;
    }

private:
    std::mutex m_;
    std::vector<std::pair<std::string, std::weak_ptr<TPulseConnection>>> open_;
};

// Mainloop thread: every fragment a record stream has, in order, to
// take(data, bytes); a hole (bytes the server does not have) is passed over.
template <typename TTake>
void TakeFragments(pa_stream* s, TTake&& take) {
    for (;;) {
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
        if (data) take(data, n);
        pa_stream_drop(s);
    }
}

// A record stream's buffer: the server's defaults, and fragments of
// `fragmentBytes`.
pa_buffer_attr RecordAttr(std::size_t fragmentBytes) {
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(fragmentBytes);
    return attr;
}

// ------------------------------------------ the chosen source, the stream

// The source that later opens record from; "" for the server's default.
struct TSourceChoice {
    std::mutex m;
    std::string name;
};

TSourceChoice& SourceChoice() {
    static TSourceChoice* choice = new TSourceChoice;  // never destroyed, like the layer's table
    return *choice;
}

// Mainloop lock held. A record stream named for the mixers (StreamIdentity).
// Its properties win over the client's where both have one.
pa_stream* NewRecordStream(pa_context* context, const pa_sample_spec& format,
                           const char* name = StreamIdentity::StreamName) {
    const std::unique_ptr<pa_proplist, decltype(&pa_proplist_free)> properties(pa_proplist_new(), &pa_proplist_free);
    if (!properties) return nullptr;
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, StreamIdentity::ApplicationName);
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ICON_NAME, StreamIdentity::IconName);
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ICON_NAME, StreamIdentity::IconName);
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, StreamIdentity::MediaRole);
    return pa_stream_new_with_proplist(context, name, &format, nullptr, properties.get());
}

// Why a record stream could not be set up: a named source the server does
// not have, or no usable server.
MMRESULT StreamSetupFailure(pa_context* context) {
    return pa_context_errno(context) == PA_ERR_NOENTITY ? MMSYSERR_BADDEVICEID : MMSYSERR_NODRIVER;
}

// ---------------------------------------------------------- the stream

// The record stream of one open device, from the source `source` ("" for
// the server's default, which the stream follows when it changes). While
// started, a timer on the mainloop announces a stall when no data came for
// StallTime, and the first data after it announces its end.
class TPulseSource final : public TCaptureSource {
public:
    TPulseSource(TOpenDevice* device, std::string source) : device_(device), source_(std::move(source)) {}
    ~TPulseSource() override { Close(); }

    MMRESULT Open(const WAVEFORMATEX& f) {
        pa_sample_spec sampleFormat{};
        sampleFormat.format = f.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        sampleFormat.rate = f.nSamplesPerSec;
        sampleFormat.channels = static_cast<uint8_t>(f.nChannels);
        if (f.nChannels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sampleFormat)) return WAVERR_BADFORMAT;
        sampleFormat_ = sampleFormat;

        connection_ = std::make_shared<TPulseConnection>();
        if (!connection_->Connect()) {
            // It may have got no mainloop or context at all: Close has
            // nothing to shut down.
            connection_.reset();
            return MMSYSERR_NODRIVER;
        }
        TPulseConnection::Lock lock(connection_->Loop());
        pa_context* context = connection_->Context();
        stream_ = NewRecordStream(context, sampleFormat);
        if (!stream_) return MMSYSERR_NODRIVER;
        pa_stream_set_state_callback(stream_, &TPulseSource::SetupState, this);
        const pa_buffer_attr attr = RecordAttr(pa_usec_to_bytes(FragmentTime, &sampleFormat));
        // A chosen source is held to: its loss is the device's loss, not a
        // quiet move to another source.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          (source_.empty() ? 0 : PA_STREAM_DONT_MOVE));
        if (pa_stream_connect_record(stream_, source_.empty() ? nullptr : source_.c_str(), &attr, flags) < 0)
            return StreamSetupFailure(context);
        const bool settled = connection_->WaitFor([&] {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        if (!settled) return MMSYSERR_NODRIVER;
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return StreamSetupFailure(context);
        // From now on a failing context or stream is the device's loss.
        pa_context_set_state_callback(context, &TPulseSource::ContextState, this);
        pa_stream_set_state_callback(stream_, &TPulseSource::StreamState, this);
        pa_stream_set_read_callback(stream_, &TPulseSource::Readable, this);
        // The default source's stream follows where the server moves it.
        pa_stream_set_moved_callback(stream_, &TPulseSource::Moved, this);
        stallTimer_ = pa_context_rttime_new(context, pa_rtclock_now() + StallTime, &TPulseSource::CheckStall, this);
        TRecorderConnections::Instance().Add(source_, connection_);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Start() override {
        if (!connection_) return MMSYSERR_NODRIVER;
        TPulseConnection::Lock lock(connection_->Loop());
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return WAVERR_DEVICELOST;
        // What the server kept from before a stop is old: start afresh.
        lastDataUsec_ = pa_rtclock_now();
        stalled_ = false;
        running_ = true;
        if (stallTimer_)
            pa_context_rttime_restart(connection_->Context(), stallTimer_, lastDataUsec_ + StallTime + StallCheckLate);
        // The first header of this run comes in short fragments again.
        firstHeaderBytes_ = 0;
        if (std::exchange(steady_, false)) {
            const pa_buffer_attr attr = RecordAttr(pa_usec_to_bytes(FragmentTime, &sampleFormat_));
            Forget(pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr));
        }
        Forget(pa_stream_flush(stream_, nullptr, nullptr));
        Forget(pa_stream_cork(stream_, 0, nullptr, nullptr));
        return MMSYSERR_NOERROR;
    }

    void Stop() override {
        if (!connection_) return;
        TPulseConnection::Lock lock(connection_->Loop());
        running_ = false;
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) Forget(pa_stream_cork(stream_, 1, nullptr, nullptr));
    }

    void Close() override {
        if (!connection_) return;
        TRecorderConnections::Instance().Remove(connection_.get());
        {
            TPulseConnection::Lock lock(connection_->Loop());
            if (stallTimer_) {
                pa_threaded_mainloop_get_api(connection_->Loop())->time_free(stallTimer_);
                stallTimer_ = nullptr;
            }
            if (stream_) {
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_set_moved_callback(stream_, nullptr, nullptr);
                if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
            pa_context_set_state_callback(connection_->Context(), nullptr, nullptr);
        }
        // Stops the mainloop thread (unless the meter's capture still records
        // on it): no callback of this source runs after this.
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

    // Mainloop thread: the server moved the stream to another source.
    static void Moved(pa_stream* s, void* p) {
        if (const char* name = pa_stream_get_device_name(s)) static_cast<TPulseSource*>(p)->device_->Moved(name);
    }

    static void ContextState(pa_context* c, void* p) {
        auto* self = static_cast<TPulseSource*>(p);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) self->device_->Lose(WAVERR_DEVICELOST);
    }

    // Mainloop thread: a started stream that had no data for StallTime is
    // stalled; announced once, until data comes again. Looks next when the
    // latest data will be that old; while stopped or stalled (the next data
    // ends a stall by itself) at the same pace, for nothing more.
    static void CheckStall(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* p) {
        auto* self = static_cast<TPulseSource*>(p);
        const pa_usec_t now = pa_rtclock_now();
        pa_usec_t next = now + StallTime;
        if (self->running_ && !self->stalled_) {
            if (now - self->lastDataUsec_ > StallTime) {
                self->stalled_ = true;
                self->device_->Stall(true);
            } else {
                next = self->lastDataUsec_ + StallTime + StallCheckLate;
            }
        }
        pa_context_rttime_restart(self->connection_->Context(), event, next);
    }

    // Mainloop thread: hands every fragment the server has to the device.
    static void Readable(pa_stream* s, size_t, void* p) {
        auto* self = static_cast<TPulseSource*>(p);
        TakeFragments(s, [&](const void* data, size_t n) {
            self->lastDataUsec_ = pa_rtclock_now();
            if (self->stalled_) {
                self->stalled_ = false;
                self->device_->Stall(false);
            }
            // The latency is the age of the oldest unread byte; the last
            // byte of this fragment is younger by the fragment's length.
            pa_usec_t latency = 0;
            int negative = 0;
            std::chrono::microseconds age(0);
            if (pa_stream_get_latency(s, &latency, &negative) == 0 && !negative) {
                const pa_usec_t span = pa_bytes_to_usec(n, &self->sampleFormat_);
                age = std::chrono::microseconds(latency > span ? latency - span : 0);
            }
            const std::size_t room = self->steady_ ? 0 : self->device_->FrontRoom();
            if (self->firstHeaderBytes_ == 0) self->firstHeaderBytes_ = room;
            const std::size_t stored = self->device_->Store(static_cast<const uint8_t*>(data), n, age);
            if (room > 0 && stored >= room) self->BecomeSteady();
        });
    }

    // Mainloop thread: the first header of the run is full; from now on
    // the fragments are a quarter of a header, whole frames.
    void BecomeSteady() {
        steady_ = true;
        const std::size_t frame = pa_frame_size(&sampleFormat_);
        const std::size_t bytes = std::max(frame, firstHeaderBytes_ / SteadyFragmentsPerHeader / frame * frame);
        if (bytes <= pa_usec_to_bytes(FragmentTime, &sampleFormat_)) return;
        const pa_buffer_attr attr = RecordAttr(bytes);
        Forget(pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr));
    }

    TOpenDevice* const device_;  // owns this source
    const std::string source_;
    pa_sample_spec sampleFormat_{};
    std::shared_ptr<TPulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    // The stall watch: mainloop thread, or under the mainloop lock.
    pa_time_event* stallTimer_ = nullptr;
    bool running_ = false;        // started, and not stopped since
    pa_usec_t lastDataUsec_ = 0;  // pa_rtclock_now() of the latest data, or of the start
    bool stalled_ = false;        // announced, and no data since
    // The fragment's size: mainloop thread, or under the mainloop lock.
    std::size_t firstHeaderBytes_ = 0;  // the run's first header's length, once data came for it
    bool steady_ = false;               // fragments of a quarter of a header asked for
};

// ------------------------------------------------- the meter's own capture

// A second record stream on the recorder's source (SampleTap.h): the
// source's own rate, float, mono (the server mixes down), in fragments of
// about 20 ms; running from its open to its end. It records on the open
// recorder's connection when that records from the same source, so that
// one wake of one mainloop thread takes the data of both streams, else on
// a connection of its own. The mainloop thread only posts to the owner
// through the channel.
class TPulseTap final : public TSampleTap {
public:
    ~TPulseTap() override {
        if (channel_) channel_->Close();
        if (!connection_) return;
        {
            TPulseConnection::Lock lock(connection_->Loop());
            if (stream_) {
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
            }
        }
        connection_.reset();
    }

    const TTapFormat& Format() const override { return format_; }
    void WakeEvery(int64_t samples) override {
        if (channel_) channel_->WakeEvery(samples);
    }

    // Owner's thread. Empty when it opened, else why not.
    std::string Open(TMessageTarget* owner, TFragment fragment, TLost lost, const std::string& source) {
        // On the recorder's connection where it records from the same
        // source, else on a connection of its own.
        connection_ = TRecorderConnections::Instance().Find(source);
        bool shared = false;
        if (connection_) {
            TPulseConnection::Lock lock(connection_->Loop());
            shared = pa_context_get_state(connection_->Context()) == PA_CONTEXT_READY;
        }
        if (!shared) {
            connection_ = std::make_shared<TPulseConnection>();
            if (!connection_->Connect()) {
                connection_.reset();
                return "no sound server answers";
            }
        }
        TPulseConnection::Lock lock(connection_->Loop());
        pa_context* context = connection_->Context();
        // The source's own rate and its name for people.
        struct TAsked {
            bool done = false;
            bool found = false;
            pa_sample_spec sourceFormat{};
            std::string description;
            TPulseConnection* connection;
        } asked{false, false, {}, {}, connection_.get()};
        pa_operation* op = pa_context_get_source_info_by_name(
            context, source.empty() ? "@DEFAULT_SOURCE@" : source.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* p) {
                auto* a = static_cast<TAsked*>(p);
                if (eol == 0 && info) {
                    a->found = true;
                    a->sourceFormat = info->sample_spec;
                    a->description =
                        info->description && *info->description ? info->description : (info->name ? info->name : "");
                    return;
                }
                a->done = true;
                a->connection->Signal();
            },
            &asked);
        if (!op) return "the sound server takes no request";
        const bool answered = connection_->WaitFor([&] { return asked.done; });
        if (!answered) pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!answered) return "the sound server does not answer";
        if (!asked.found) return (source.empty() ? std::string("the default source") : source) + ": no such source";

        format_.sampleRateHz = asked.sourceFormat.rate;
        const bool floatSource =
            asked.sourceFormat.format == PA_SAMPLE_FLOAT32LE || asked.sourceFormat.format == PA_SAMPLE_FLOAT32BE;
        format_.sourceBits =
            floatSource ? 32 : static_cast<int32_t>(pa_sample_size_of_format(asked.sourceFormat.format) * 8);
        format_.inputName = asked.description;
        pa_sample_spec tapFormat{};
        tapFormat.format = PA_SAMPLE_FLOAT32NE;
        tapFormat.rate = asked.sourceFormat.rate;
        tapFormat.channels = 1;
        if (!pa_sample_spec_valid(&tapFormat))
            return "the source's rate of " + std::to_string(tapFormat.rate) + " Hz is not usable";
        channel_.emplace(owner, tapFormat.rate, std::move(fragment), std::move(lost));

        stream_ = NewRecordStream(context, tapFormat, StreamIdentity::TapStreamName);
        if (!stream_) return "the sound server made no stream";
        pa_stream_set_state_callback(stream_, &TPulseTap::SetupState, this);
        const pa_buffer_attr attr = RecordAttr(pa_usec_to_bytes(TapLatencyTime, &tapFormat));
        // The source delivers at the tap's pace, the recorder's first one:
        // the recorder's later, longer fragments do not hold the tap's
        // samples back, and the tap does not make the source wake more
        // often than the recorder's start did. The channel hands the
        // samples over in fragments of at most TapFragmentSeconds.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (source.empty() ? 0 : PA_STREAM_DONT_MOVE));
        if (pa_stream_connect_record(stream_, source.empty() ? nullptr : source.c_str(), &attr, flags) < 0)
            return std::string("the sound server refused the stream: ") + pa_strerror(pa_context_errno(context));
        const bool settled = connection_->WaitFor([&] {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        if (!settled) return "the sound server does not answer";
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return std::string("the sound server refused the stream: ") + pa_strerror(pa_context_errno(context));
        // A lost connection fails the stream too: its state says which.
        pa_stream_set_state_callback(stream_, &TPulseTap::StreamState, this);
        pa_stream_set_read_callback(stream_, &TPulseTap::Readable, this);
        return {};
    }

private:
    // The source's latency while the tap records, and the server's pieces
    // of the tap's samples: the recorder's first fragment.
    static constexpr pa_usec_t TapLatencyTime = FragmentTime;

    static void SetupState(pa_stream*, void* p) { static_cast<TPulseTap*>(p)->connection_->Signal(); }

    static void StreamState(pa_stream* s, void* p) {
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) return;
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(pa_stream_get_context(s))))
            static_cast<TPulseTap*>(p)->channel_->Lose("the connection to the sound server was lost");
        else
            static_cast<TPulseTap*>(p)->channel_->Lose("the meter's stream from the sound server was lost");
    }

    // Mainloop thread: every fragment the server has, on to the owner.
    static void Readable(pa_stream* s, size_t, void* p) {
        auto* self = static_cast<TPulseTap*>(p);
        TakeFragments(s, [self](const void* data, size_t n) {
            self->channel_->Post(static_cast<const float*>(data), n / sizeof(float));
        });
    }

    TTapFormat format_;
    std::optional<wavein_detail::TTapChannel> channel_;
    std::shared_ptr<TPulseConnection> connection_;
    pa_stream* stream_ = nullptr;
};

class TPulseBackend final : public wavein_detail::TWaveInBackend, public wavein_detail::TTapDevice {
public:
    std::unique_ptr<TSampleTap> OpenTap(TMessageTarget* owner, TSampleTap::TFragment fragment, TSampleTap::TLost lost,
                                        std::string* error) override {
        auto tap = std::make_unique<TPulseTap>();
        const std::string why = tap->Open(owner, std::move(fragment), std::move(lost), ChosenSoundServerSource());
        if (why.empty()) return tap;
        if (error) *error = why;
        return nullptr;
    }

    // Owner's thread. The server's sources (monitors of sinks included);
    // 0 when no server answers.
    UINT NumDevs() override {
        TSoundServerSources list;
        return ListSoundServerSources(&list) ? static_cast<UINT>(list.sources.size()) : 0;
    }

    // The source's description; the wave mapper's device is the chosen
    // source, else the server's default.
    MMRESULT DevCaps(UINT id, TDeviceCaps* caps) override {
        TSoundServerSources list;
        if (!ListSoundServerSources(&list) || list.sources.empty()) return MMSYSERR_NODRIVER;
        const TSoundServerSource* source = nullptr;
        if (id == WAVE_MAPPER) {
            const std::string chosen = ChosenSoundServerSource();
            source = list.Find(chosen.empty() ? list.defaultName : chosen);
        } else if (id < list.sources.size()) {
            source = &list.sources[id];
        }
        if (!source) return MMSYSERR_BADDEVICEID;
        *caps = {source->description, static_cast<WORD>(std::max(source->channels, 1))};
        return MMSYSERR_NOERROR;
    }

    MMRESULT Open(const WAVEFORMATEX& format, const std::shared_ptr<TOpenDevice>& device,
                  std::unique_ptr<TCaptureSource>* source) override {
        auto pulse = std::make_unique<TPulseSource>(device.get(), ChosenSoundServerSource());
        if (MMRESULT r = pulse->Open(format); r != MMSYSERR_NOERROR) return r;
        *source = std::move(pulse);
        return MMSYSERR_NOERROR;
    }
};

}  // namespace

void UsePulseAudioWaveIn(std::string_view source) {
    ChooseSoundServerSource(source);
    wavein_detail::SetBackend(wavein_detail::MakePulseBackend());
}

void ChooseSoundServerSource(std::string_view source) {
    TSourceChoice& choice = SourceChoice();
    std::lock_guard lock(choice.m);
    choice.name = source;
}

std::string ChosenSoundServerSource() {
    TSourceChoice& choice = SourceChoice();
    std::lock_guard lock(choice.m);
    return choice.name;
}

void AbandonSoundServer() { TAbandonment::Instance().Abandon(); }

std::shared_ptr<wavein_detail::TWaveInBackend> wavein_detail::MakePulseBackend() {
    return std::make_shared<TPulseBackend>();
}

// ------------------------------------------------- the server's sources

const TSoundServerSource* TSoundServerSources::Find(std::string_view name) const {
    for (const TSoundServerSource& source : sources)
        if (source.name == name) return &source;
    return nullptr;
}

namespace {

// One question to the server: its default source, then every source. The
// server answers requests in the order they were sent, so the list comes
// after the default's name. Begin runs with the mainloop lock held, the
// answers on the mainloop thread; whoever owns the query stops the
// mainloop (ends the connection) before the query goes.
class TSourceQuery {
public:
    // Sends the two requests; `finished` runs on the mainloop thread once
    // both are answered. False when the context takes no request.
    bool Begin(pa_context* context, std::function<void()> finished) {
        result_ = {};
        failed_ = false;
        pa_operation* server = pa_context_get_server_info(context, &TSourceQuery::OnServer, this);
        pa_operation* list = server ? pa_context_get_source_info_list(context, &TSourceQuery::OnSource, this) : nullptr;
        if (!list) {
            if (server) {
                pa_operation_cancel(server);
                pa_operation_unref(server);
            }
            return false;
        }
        pa_operation_unref(server);
        pa_operation_unref(list);
        finished_ = std::move(finished);
        pending_ = 2;
        return true;
    }

    bool Running() const { return pending_ > 0; }
    // The answer once finished: reachable false when the server refused.
    const TSoundServerSources& Result() const { return result_; }

private:
    static void OnServer(pa_context*, const pa_server_info* info, void* p) {
        auto* self = static_cast<TSourceQuery*>(p);
        if (!info)
            self->failed_ = true;
        else if (info->default_source_name)
            self->result_.defaultName = info->default_source_name;
        self->Answered();
    }

    static void OnSource(pa_context*, const pa_source_info* info, int eol, void* p) {
        auto* self = static_cast<TSourceQuery*>(p);
        if (eol < 0) {
            self->failed_ = true;
        } else if (eol == 0 && info) {
            TSoundServerSource source;
            source.name = info->name ? info->name : "";
            source.description = info->description && *info->description ? info->description : source.name;
            source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
            source.channels = info->sample_spec.channels;
            self->result_.sources.push_back(std::move(source));
            return;
        }
        self->Answered();
    }

    void Answered() {
        if (--pending_ > 0) return;
        result_.reachable = !failed_;
        // `finished` may begin the next query, which replaces finished_.
        const std::function<void()> finished = std::move(finished_);
        finished_ = nullptr;
        if (finished) finished();
    }

    int pending_ = 0;
    bool failed_ = false;
    TSoundServerSources result_;
    std::function<void()> finished_;
};

}  // namespace

bool ListSoundServerSources(TSoundServerSources* sources) {
    *sources = {};
    // Declared before the connection, which stops its mainloop first: no
    // answer reaches them once this returns.
    TSourceQuery query;
    bool done = false;
    TPulseConnection connection;
    if (!connection.Connect()) return false;
    TPulseConnection::Lock lock(connection.Loop());
    if (!query.Begin(connection.Context(), [&] {
            done = true;
            connection.Signal();
        }))
        return false;
    connection.WaitFor([&] { return done || !PA_CONTEXT_IS_GOOD(pa_context_get_state(connection.Context())); });
    if (!done || !query.Result().reachable) return false;
    *sources = query.Result();
    return true;
}

// ------------------------------------------------------------- watcher

struct TSoundServerWatcher::TState {
    TState(TMessageTarget* target, TChanged onChange) : owner(target), changed(std::move(onChange)) {}

    // Any thread: the watch thread, or the mainloop thread of its
    // connection. Reports `sources` to the owner unless it is what was
    // reported last.
    static void Report(const std::shared_ptr<TState>& self, const TSoundServerSources& sources) {
        {
            std::lock_guard lock(self->m);
            if (self->last && *self->last == sources) return;
            self->last = sources;
        }
        self->owner->Post([self, sources] {
            if (self->ownerWatching && self->changed) self->changed(sources);
        });
    }

    // Mainloop thread: the connection failed.
    void Lost() {
        {
            std::lock_guard lock(m);
            lost = true;
        }
        cv.notify_all();
    }

    // Watch thread. Waits until the connection is lost or the watch ends;
    // true unless it ends.
    bool WaitUntilLost() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stop || lost; });
        lost = false;
        return !stop;
    }
    // Watch thread. Waits for `pause` unless the watch ends first; true
    // unless it ends.
    bool Pause(std::chrono::milliseconds pause) {
        std::unique_lock lock(m);
        return !cv.wait_for(lock, pause, [&] { return stop; });
    }

    TMessageTarget* const owner;
    const TChanged changed;     // owner's thread
    bool ownerWatching = true;  // owner's thread: false once the watcher goes

    std::mutex m;
    std::condition_variable cv;
    bool stop = false;                        // the watcher goes
    bool lost = false;                        // the current connection failed
    std::optional<TSoundServerSources> last;  // reported last
};

namespace {

// One connection's watch: subscribes to source and server changes and asks
// for the list again after each, one question at a time. Mainloop thread,
// but for Start (mainloop lock held).
class TConnectionWatch {
public:
    explicit TConnectionWatch(std::shared_ptr<TSoundServerWatcher::TState> state) : state_(std::move(state)) {}

    void Start(pa_context* context) {
        context_ = context;
        pa_context_set_state_callback(context, &TConnectionWatch::OnState, this);
        pa_context_set_subscribe_callback(context, &TConnectionWatch::OnEvent, this);
        if (pa_operation* op = pa_context_subscribe(
                context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr))
            pa_operation_unref(op);
        Ask();
    }

private:
    static void OnState(pa_context* c, void* p) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) static_cast<TConnectionWatch*>(p)->state_->Lost();
    }

    // A source came, went or changed (its description, say), or the
    // server's default changed.
    static void OnEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* p) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SERVER)
            static_cast<TConnectionWatch*>(p)->Ask();
    }

    void Ask() {
        if (query_.Running()) {
            askAgain_ = true;
            return;
        }
        askAgain_ = false;
        query_.Begin(context_, [this] {
            if (query_.Result().reachable) TSoundServerWatcher::TState::Report(state_, query_.Result());
            if (askAgain_) Ask();
        });
    }

    const std::shared_ptr<TSoundServerWatcher::TState> state_;
    pa_context* context_ = nullptr;
    TSourceQuery query_;
    bool askAgain_ = false;  // something changed while the query ran
};

// The watch thread: one connection after another until the watcher goes.
void RunWatch(const std::shared_ptr<TSoundServerWatcher::TState>& state) {
    const TSoundServerSources unreachable;
    for (;;) {
        {
            // Declared before the connection, which stops its mainloop
            // first.
            TConnectionWatch watch(state);
            TPulseConnection connection;
            if (connection.Connect()) {
                {
                    TPulseConnection::Lock lock(connection.Loop());
                    watch.Start(connection.Context());
                }
                if (!state->WaitUntilLost()) return;
            }
        }
        TSoundServerWatcher::TState::Report(state, unreachable);
        if (!state->Pause(TSoundServerWatcher::RetryInterval)) return;
    }
}

}  // namespace

TSoundServerWatcher::TSoundServerWatcher(TMessageTarget* owner, TChanged changed)
    : state_(std::make_shared<TState>(owner, std::move(changed))) {
    thread_ = std::thread([state = state_] { RunWatch(state); });
}

TSoundServerWatcher::~TSoundServerWatcher() {
    state_->ownerWatching = false;
    {
        std::lock_guard lock(state_->m);
        state_->stop = true;
    }
    state_->cv.notify_all();
    thread_.join();
}

}  // namespace platform
