// The reference tone over libpulse. See TonePlayer.h.
//
// Each Play has a session of its own: a threaded mainloop, a context that
// connects without starting a server, and, once it is ready, a playback
// stream on the default sink whose write callback computes the sine. A
// server that does not answer within ConnectTimeout counts as missing.
// Stop and the destructor stop the mainloop before they let go of the
// stream, so that no callback runs after them; the session never waits for
// the server (a server that hangs cannot hold the window up).
#include "platform/TonePlayer.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr uint32_t Rate = 44100;
constexpr pa_usec_t ConnectTimeout = 3 * PA_USEC_PER_SEC;
// The server holds about this much of the tone ahead: a stop is heard
// at once (the stream goes with what it holds), a busy system does not
// starve it.
constexpr pa_usec_t TargetLatency = 100 * PA_USEC_PER_MSEC;
// Fade in and out, so that neither end clicks.
constexpr double FadeSeconds = 0.02;

}  // namespace

std::string MonitorOf(const std::string& sink) { return sink + ".monitor"; }

// One tone: everything here but the constructor, Start and the destructor
// runs on the mainloop's thread with its lock held.
class TTonePlayer::TSession {
public:
    using TReport = std::function<void(std::function<void(TTonePlayer&)>)>;

    TSession(const TToneRequest& request, TReport report)
        : report_(std::move(report)),
          step_(2.0 * std::numbers::pi * request.hz / Rate),
          amplitude_(std::pow(10.0, request.levelDbfs / 20.0)),
          totalFrames_(static_cast<uint64_t>(std::llround(request.seconds * Rate))),
          fadeFrames_(static_cast<uint64_t>(FadeSeconds * Rate)) {}

    ~TSession() {
        if (loop_) pa_threaded_mainloop_stop(loop_);
        if (timeout_) pa_threaded_mainloop_get_api(loop_)->time_free(timeout_);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
    }
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    // Owner's thread. False with *why when libpulse cannot even begin.
    bool Start(std::string* why) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return Failed(why, "libpulse could not make its mainloop");
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, ToneStreamIdentity::ApplicationName);
        context_ = pa_context_new_with_proplist(api, ToneStreamIdentity::ApplicationName, properties);
        pa_proplist_free(properties);
        if (!context_) return Failed(why, "libpulse could not make its context");
        pa_context_set_state_callback(context_, &TSession::ContextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Failed(why, std::string("no sound server answered: ") + pa_strerror(pa_context_errno(context_)));
        timeout_ = pa_context_rttime_new(context_, pa_rtclock_now() + ConnectTimeout, &TSession::TimedOut, this);
        if (pa_threaded_mainloop_start(loop_) < 0) return Failed(why, "libpulse could not start its thread");
        return true;
    }

private:
    static bool Failed(std::string* why, std::string text) {
        *why = std::move(text);
        return false;
    }

    // Once: the tone has ended, `why` as OnEnded gives it.
    void End(std::string why) {
        if (ended_) return;
        ended_ = true;
        report_([why = std::move(why)](TTonePlayer& player) { player.Ended(why); });
    }

    static void ContextState(pa_context* context, void* self) {
        auto* session = static_cast<TSession*>(self);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: session->OpenStream(); return;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            session->End(std::string(session->stream_ ? "the sound server went away: " : "no sound server answered: ") +
                         pa_strerror(pa_context_errno(context)));
            return;
        default: return;
        }
    }

    static void TimedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* session = static_cast<TSession*>(self);
        if (!session->started_) session->End("no sound server answered within 3 s");
    }

    void OpenStream() {
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, Rate, 1};
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, ToneStreamIdentity::ApplicationName);
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, ToneStreamIdentity::MediaRole);
        stream_ = pa_stream_new_with_proplist(context_, ToneStreamIdentity::StreamName, &format, nullptr, properties);
        pa_proplist_free(properties);
        if (!stream_) return Refused();
        pa_stream_set_state_callback(stream_, &TSession::StreamState, this);
        pa_stream_set_write_callback(stream_, &TSession::Writable, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(TargetLatency, &format));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
            Refused();
    }

    void Refused() {
        End(std::string("the sound server refused the tone's stream: ") + pa_strerror(pa_context_errno(context_)));
    }

    static void StreamState(pa_stream* stream, void* self) {
        auto* session = static_cast<TSession*>(self);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY: session->Ready(); return;
        case PA_STREAM_FAILED:
            if (session->started_)
                session->End(std::string("the sound server lost the tone's stream: ") +
                             pa_strerror(pa_context_errno(session->context_)));
            else
                session->Refused();
            return;
        case PA_STREAM_TERMINATED: session->End("the sound server ended the tone's stream"); return;
        default: return;
        }
    }

    void Ready() {
        started_ = true;
        const char* device = pa_stream_get_device_name(stream_);
        sink_ = device ? device : "";
        // The default source, asked now: whoever wants to know whether the
        // input hears the tone compares it with the sink's monitor.
        pa_operation* info = pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* server, void* self) {
                auto* session = static_cast<TSession*>(self);
                const std::string source = server && server->default_source_name ? server->default_source_name : "";
                session->report_([sink = session->sink_, source](TTonePlayer& player) {
                    if (player.OnStarted) player.OnStarted(sink, source);
                });
            },
            this);
        if (info) pa_operation_unref(info);
    }

    static void Writable(pa_stream* stream, size_t bytes, void* self) {
        static_cast<TSession*>(self)->Write(stream, bytes);
    }

    void Write(pa_stream* stream, size_t bytes) {
        if (written_ >= totalFrames_) return;
        const uint64_t frames = std::min<uint64_t>(bytes / sizeof(float), totalFrames_ - written_);
        samples_.resize(frames);
        for (uint64_t i = 0; i < frames; ++i) {
            const uint64_t n = written_ + i;
            const uint64_t fromEnd = totalFrames_ - 1 - n;
            const double fade =
                std::min(1.0, static_cast<double>(std::min(n, fromEnd)) / static_cast<double>(fadeFrames_));
            samples_[i] = static_cast<float>(amplitude_ * fade * std::sin(phase_));
            phase_ += step_;
            if (phase_ >= 2.0 * std::numbers::pi) phase_ -= 2.0 * std::numbers::pi;
        }
        written_ += frames;
        if (pa_stream_write(stream, samples_.data(), frames * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return End(std::string("the sound server took no more of the tone: ") +
                       pa_strerror(pa_context_errno(context_)));
        if (written_ < totalFrames_) return;
        // All of it written: ended once the server has played it out.
        pa_operation* drain = pa_stream_drain(
            stream, [](pa_stream*, int, void* session) { static_cast<TSession*>(session)->End(""); }, this);
        if (drain)
            pa_operation_unref(drain);
        else
            End("");
    }

    TReport report_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* timeout_ = nullptr;
    const double step_;       // radians per frame
    const double amplitude_;  // of full scale
    const uint64_t totalFrames_;
    const uint64_t fadeFrames_;
    double phase_ = 0.0;
    uint64_t written_ = 0;
    std::vector<float> samples_;
    std::string sink_;
    bool started_ = false;  // the stream is ready
    bool ended_ = false;
};

TTonePlayer::TTonePlayer(TMessageTarget& owner) : owner_(owner), self_(std::make_shared<TTonePlayer*>(this)) {}

TTonePlayer::~TTonePlayer() {
    *self_ = nullptr;
    Stop();
}

void TTonePlayer::Play(const TToneRequest& request) {
    Stop();
    TToneRequest clamped = request;
    clamped.hz = std::clamp(std::isfinite(request.hz) ? request.hz : MinToneHz, MinToneHz, MaxToneHz);
    clamped.levelDbfs =
        std::clamp(std::isfinite(request.levelDbfs) ? request.levelDbfs : MinToneLevelDbfs, MinToneLevelDbfs, 0.0);
    clamped.seconds =
        std::clamp(std::isfinite(request.seconds) ? request.seconds : MinToneSeconds, MinToneSeconds, MaxToneSeconds);
    const unsigned generation = ++generation_;
    session_ = std::make_unique<TSession>(
        clamped, [this, generation](std::function<void(TTonePlayer&)> what) { Report(generation, std::move(what)); });
    if (std::string why; !session_->Start(&why)) Report(generation, [why](TTonePlayer& player) { player.Ended(why); });
}

void TTonePlayer::Stop() {
    ++generation_;
    session_.reset();
}

// Any thread.
void TTonePlayer::Report(unsigned generation, std::function<void(TTonePlayer&)> what) {
    owner_.Post([self = self_, generation, what = std::move(what)] {
        TTonePlayer* player = *self;
        if (player && player->generation_ == generation && player->session_) what(*player);
    });
}

void TTonePlayer::Ended(const std::string& why) {
    session_.reset();
    if (OnEnded) OnEnded(why);
}

}  // namespace platform
