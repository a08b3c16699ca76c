// A reference tone on the sound server's default output (libpulse, so
// PulseAudio or PipeWire's PulseAudio service): a sine played through a
// playback stream of its own, which mixers show as "Tonwick", "Reference
// tone", at a set level, until it is stopped or its time is up. It starts
// and ends with a short fade, so that neither clicks. The window's
// reference-tone button and `tonwick --play` play it.
//
// Nothing here records: whether the meter's input hears the tone (the input
// is the monitor of the output it plays on) is the front-ends' to judge,
// from the output's name that OnStarted gives (MonitorOf).
//
// Owner's thread: every member. The stream runs on libpulse's own thread;
// what it reports is posted to the owner's message target, in order, and a
// report of a tone that has since been stopped or replaced is dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/MessageTarget.h"

namespace platform {

// What to play. Play clamps each value into its range.
struct TToneRequest {
    double hz = 440.0;         // MinToneHz .. MaxToneHz
    double levelDbfs = -20.0;  // the sine's peak, MinToneLevelDbfs .. 0 dBFS (0: full scale)
    double seconds = 10.0;     // MinToneSeconds .. MaxToneSeconds, then it ends by itself
};

inline constexpr double MinToneHz = 20.0;
inline constexpr double MaxToneHz = 20000.0;
inline constexpr double MinToneLevelDbfs = -60.0;
inline constexpr double MinToneSeconds = 0.5;
inline constexpr double MaxToneSeconds = 3600.0;

// How the stream shows in the sound server's mixers.
namespace ToneStreamIdentity {
inline constexpr const char* ApplicationName = "Tonwick";    // application.name
inline constexpr const char* StreamName = "Reference tone";  // media.name
inline constexpr const char* MediaRole = "music";            // media.role: a tone for the ear
}  // namespace ToneStreamIdentity

// The name of the source that hears what the output `sink` plays: the
// sound server's monitor of it ("alsa_output.x" -> "alsa_output.x.monitor").
std::string MonitorOf(const std::string& sink);

class TTonePlayer {
public:
    // Reports go to `owner`, which outlives the player.
    explicit TTonePlayer(TMessageTarget& owner);
    // Stops a tone that plays, at once.
    ~TTonePlayer();
    TTonePlayer(const TTonePlayer&) = delete;
    TTonePlayer& operator=(const TTonePlayer&) = delete;

    // Starts the tone, in place of one that plays. Returns at once: the
    // connection to the server is made on libpulse's thread, and a failure
    // is reported through OnEnded.
    void Play(const TToneRequest& request);
    // Ends the tone at once (nothing is reported). Harmless when none plays.
    void Stop();
    // Between Play and the tone's end (its time up, a failure, Stop).
    bool Playing() const { return session_ != nullptr; }

    // The tone reaches the server's output `sink` (its name as the server
    // knows it); `defaultSource` is the server's default source now (""
    // when it has none).
    std::function<void(const std::string& sink, const std::string& defaultSource)> OnStarted;
    // The tone ended by itself: `why` is "" when its time was up and it has
    // been played out, else what failed, one line ("no sound server
    // answered: Connection refused", "the sound server lost the tone's
    // stream: ...").
    std::function<void(const std::string& why)> OnEnded;

private:
    class TSession;
    // Any thread: `what` runs on the owner's thread, if the session of
    // `generation` still plays then.
    void Report(unsigned generation, std::function<void(TTonePlayer&)> what);
    void Ended(const std::string& why);

    TMessageTarget& owner_;
    std::unique_ptr<TSession> session_;
    unsigned generation_ = 0;  // of the session that plays; a report of another is dropped
    // Shared with the posted reports: false once the player is gone.
    std::shared_ptr<TTonePlayer*> self_;
};

}  // namespace platform
