// Which recording device the wave mapper (WaveIn.h) means. The program picks
// one at start-up, before it opens anything; tests switch freely between
// runs. A switch affects later waveInGetNumDevs/waveInOpen calls only: a
// handle that is open keeps its device until it is closed.
//
//  - The sound server (PulseAudio, or PipeWire through its PulseAudio
//    service): the default. Records from the chosen source, else the
//    server's default source, in the opened format (the server converts), in
//    small fragments so a buffer is handed over within a few tens of
//    milliseconds of its last sample. The server is the one libpulse finds
//    (PULSE_SERVER, else the user's); no server is ever started.
//    waveInGetNumDevs counts the server's sources, 0 when none is
//    reachable; a lost server, or a chosen source that goes away, is
//    announced with WIM_ERROR. The stream is named for the mixer (see
//    StreamIdentity) and never holds the source for itself: other programs
//    record from it as well.
//  - A sound file: any file libsndfile reads, converted as a sound server
//    would (see UseSoundFileWaveIn).
//  - The simulated device for tests: TSimulatedWaveIn::Install()
//    (SimulatedWaveIn.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "MessageTarget.h"
#include "WaveIn.h"

namespace platform {

// Any thread. Makes the sound server the wave mapper's device, recording
// from the source named `source` (ChooseSoundServerSource); "" is the
// server's default source, the state at program start.
void UsePulseAudioWaveIn(std::string_view source = {});

// Any thread. The source that the sound server's device records from at
// later opens, whether or not it is the wave mapper's device now: a source
// name as the server knows it (TSoundServerSource::name), or "" for the
// server's default source, which follows the server's choice. A named
// source is held to: the stream is not moved to another source, and when
// the source goes away the open device is lost (WIM_ERROR); an open of a
// name the server does not have answers MMSYSERR_BADDEVICEID.
void ChooseSoundServerSource(std::string_view source);
// Any thread. The source chosen now ("" for the default).
std::string ChosenSoundServerSource();

// How the recording stream shows in the sound server's mixers (pavucontrol,
// qpwgraph, `pactl list source-outputs`).
namespace StreamIdentity {
inline constexpr const char* ApplicationName = "Tonwick";        // application.name
inline constexpr const char* IconName = "tonwick";               // application.icon_name, media.icon_name: the installed icon
inline constexpr const char* MediaRole = "production";           // media.role: a measuring tool, not playback
inline constexpr const char* StreamName = "Tone frequency input";  // media.name
}  // namespace StreamIdentity

// One of the sound server's sources.
struct TSoundServerSource {
    std::string name;         // the server's name: what ChooseSoundServerSource takes
    std::string description;  // the name for people ("Built-in Audio Analog Stereo")
    bool monitor = false;     // a sink's monitor: what that output plays
    int channels = 0;         // the source's own channel count
    bool operator==(const TSoundServerSource&) const = default;
};

// What the sound server offers now.
struct TSoundServerSources {
    bool reachable = false;           // a server answered
    std::string defaultName;          // its default source ("" if it has none)
    std::vector<TSoundServerSource> sources;  // in the server's order
    bool operator==(const TSoundServerSources&) const = default;
    // The source called `name`, or null.
    const TSoundServerSource* Find(std::string_view name) const;
};

// Any thread; blocks for one round trip to the server (at most a few
// seconds when it does not answer). False, with `reachable` false, when no
// server answers.
bool ListSoundServerSources(TSoundServerSources* sources);

// Keeps a list of the sound server's sources up to date from a thread of
// its own (libpulse's subscription to source and server changes): every
// time the list differs from the one reported last, `changed` is called with
// it on the owner's thread through `owner`. The first report comes once the
// server answered or was found missing. A missing or lost server is
// reported as such (reachable false), and looked for again every
// RetryInterval until it is back.
class TSoundServerWatcher {
public:
    static constexpr std::chrono::seconds RetryInterval{2};
    using TChanged = std::function<void(const TSoundServerSources&)>;

    // Owner's thread. `owner` outlives this object.
    TSoundServerWatcher(HWND owner, TChanged changed);
    // Owner's thread. Ends the watch; `changed` is not called once this has
    // begun (reports still queued at the owner are dropped).
    ~TSoundServerWatcher();
    TSoundServerWatcher(const TSoundServerWatcher&) = delete;
    TSoundServerWatcher& operator=(const TSoundServerWatcher&) = delete;

    // What the watch thread shares with the owner (PulseDevice.cpp).
    struct TState;

private:
    std::shared_ptr<TState> state_;
    std::thread thread_;  // the watch: connects, subscribes, reconnects
};

// Any thread but a signal handler. From now on the sound server counts as
// missing for this process: connections being set up give up at once, as
// if no server answered, and no new one is tried (waveInGetNumDevs 0,
// waveInOpen MMSYSERR_NODRIVER). Devices already open go on until closed.
// For a program that is ending: the console calls it when it is asked to
// stop, so that a server that hangs cannot hold the stop up.
void AbandonSoundServer();

// Any thread. Makes the sound file at `path` the wave mapper's device.
// Every waveInOpen then plays the file from its start, converted to the
// opened format: channels mixed down to mono (the mean of the channels; a
// file whose channel count equals the opened one keeps its channels),
// resampled to nSamplesPerSec with libsamplerate's medium-quality sinc
// converter, and quantised with rounding and clipping from libsndfile's
// normalised samples x in [-1, 1):
//     16 bits: clamp(round(x * 32768), -32768, 32767)
//      8 bits: clamp(128 + round(x * 128), 0, 255)   (unsigned, 128 silence)
// (round: half away from zero), so 8- and 16-bit files at the opened rate
// come out unchanged. The device delivers exactly SoundFileFrames(info,
// rate) frames: as fast as headers are queued (it waits for a queued header
// and never drops data), or, with `realtime`, no faster than a live device
// at nSamplesPerSec (the pace restarts after a stop). After the last full
// header it fills nothing more; the trailing part of a header stays queued
// (a stop or reset returns it partly filled).
// The file is inspected now: false with a one-line text in *error (when
// error is not null) for a missing, unreadable or non-audio file or one
// without frames, and the previous device stays selected.
bool UseSoundFileWaveIn(const std::string& path, bool realtime, std::string* error);

// What the file device finds in a sound file.
struct TSoundFileInfo {
    int64_t frames = 0;      // frames in the file
    int sampleRate = 0;      // Hz
    int channels = 0;
    std::string format;      // libsndfile's name of the major format, e.g. "WAV (Microsoft)"
};
// Any thread. Reads the header of the sound file at `path`. False with a
// one-line text in *error ("<path>: <libsndfile's reason>") when it cannot be
// read as sound or holds no frames.
bool InspectSoundFile(const std::string& path, TSoundFileInfo* info, std::string* error);
// Frames the file device delivers for `info` at `sampleRate` Hz:
// floor(frames * sampleRate / info.sampleRate). A front-end divides by the
// frames per buffer to know how many full buffers the file gives.
int64_t SoundFileFrames(const TSoundFileInfo& info, uint32_t sampleRate);

// Timing of the most recent header that `hwi` filled, for measurements:
// when it was completed and how long before that its last sample was
// captured, as the device reports it (the sound server's record latency at
// that moment; 0 for the sound file and simulated devices). The capture
// time of its last sample is therefore completed - latency.
struct TBufferTiming {
    std::chrono::steady_clock::time_point completed;
    std::chrono::microseconds latency{0};
};
// Any thread, also the notifier's. False for an unknown handle or before
// the first header completed.
bool waveInLastBufferTiming(HWAVEIN hwi, TBufferTiming* timing);

}  // namespace platform
