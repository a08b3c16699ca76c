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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/MessageTarget.h"
#include "platform/WaveIn.h"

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
inline constexpr const char* ApplicationName = "Tonwick";  // application.name
inline constexpr const char* IconName = "tonwick";         // application.icon_name, media.icon_name: the installed icon
inline constexpr const char* MediaRole = "production";     // media.role: a measuring tool, not playback
inline constexpr const char* StreamName = "Tone frequency input";             // media.name
inline constexpr const char* TapStreamName = "Tone frequency input (meter)";  // media.name of the meter's own capture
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
    bool reachable = false;                   // a server answered
    std::string defaultName;                  // its default source ("" if it has none)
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
    TSoundServerWatcher(TMessageTarget* owner, TChanged changed);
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

// What the file device finds in a sound file.
struct TSoundFileInfo {
    std::string name;    // the file as texts name it: its path, or "standard input"
    int64_t frames = 0;  // frames the header announces (see lengthKnown)
    // False when the length is not to be relied on: libsndfile does not know
    // it (a damaged file, an Ogg stream), or the file is a stream (a pipe),
    // whose header is written before its length is known. Such a file is
    // read to the end of its data; `frames` then means nothing.
    bool lengthKnown = true;
    int sampleRate = 0;  // Hz
    int channels = 0;
    std::string format;  // libsndfile's name of the major format, e.g. "WAV (Microsoft)"
};

// The path that means standard input.
inline constexpr const char* StandardInputPath = "-";

// Any thread. Makes the sound file at `path` ("-": standard input) the wave
// mapper's device. The file is opened once, now, and every device reads it
// through that one handle for as long as it stays selected, so a named pipe
// with one writer, or a pipe into standard input, serves as well as a file.
// Opening may wait for a named pipe's writer. One device at a time may be
// open on the file (another waveInOpen: MMSYSERR_ALLOCATED); each
// waveInOpen plays it from its start (the file is rewound), except a stream
// that cannot be rewound, which goes on where the previous device stopped.
// The file is converted to the opened format: channels mixed down to mono
// (the mean of the channels; a file whose channel count equals the opened
// one keeps its channels), resampled to nSamplesPerSec with libsoxr's very
// high quality recipe (linear phase, flat to 91 % of the lower rate's
// Nyquist frequency, more than 170 dB of stopband; NaN samples made 0 and
// infinite ones full scale before it), and quantised with rounding and clipping from
// libsndfile's normalised samples x, full scale at |x| = 1:
//     16 bits: round(clamp(x * 32768, -32768, 32767))
//      8 bits: 128 + round(clamp(x * 128, -128, 127))   (unsigned, 128 silence)
// (round: half away from zero; NaN: the silent code), so 8- and 16-bit
// files at the opened rate come out unchanged. The device delivers what the
// decoder really returns: for D frames decoded, floor(D * nSamplesPerSec /
// rate) frames, as fast as headers are queued (it waits for a queued header
// and never drops data), or, with `realtime`, no faster than a live device
// at nSamplesPerSec (the pace restarts after a stop). After the last of
// them it fills nothing more and, once started, announces WIM_ENDOFDATA; the
// trailing part of a header stays queued (a stop or reset returns it partly
// filled). When a file played from its start ends before the length its
// header announces, that announcement carries the note
//     "<name>: the file ended early, after D of the M frames its header announces"
// with libsndfile's reason in parentheses when it reported a read error (a
// file of unknown length that fails: "<name>: reading stopped after D
// frames (<reason>)").
// The file is inspected now, as InspectSoundFile does: false with its text in
// *error (when error is not null) and the previous device stays selected;
// *info (when not null) gets what was found.
bool UseSoundFileWaveIn(const std::string& path, bool realtime, std::string* error, TSoundFileInfo* info = nullptr);

// Any thread. Opens the sound file at `path` ("-": standard input), reads its
// header and closes it again (so, for a pipe, use UseSoundFileWaveIn, which
// keeps the handle). False with a one-line text in *error ("<name>:
// <reason>") when it cannot be read as sound, when standard input is a
// terminal, or when a length it knows is no frames at all.
bool InspectSoundFile(const std::string& path, TSoundFileInfo* info, std::string* error);
// Frames the file device delivers for `info` at `sampleRate` Hz when the file
// holds what its header announces: floor(frames * sampleRate /
// info.sampleRate), computed without overflow and at most INT64_MAX; none
// when the length is not known. A front-end divides by the frames per buffer
// to know how many full buffers the file gives at most.
std::optional<int64_t> SoundFileFrames(const TSoundFileInfo& info, uint32_t sampleRate);

// The file rates the device converts to `sampleRate` Hz: a rate is changed
// by a factor of at most 256 either way (libsoxr takes more, but its work
// per converted frame grows with the factor), so from ceil(sampleRate / 256)
// to sampleRate * 256 Hz (44 to 2822400 Hz for 11025 Hz).
struct TSoundFileRates {
    uint32_t lowestHz = 0;
    uint64_t highestHz = 0;
};
TSoundFileRates SoundFileRates(uint32_t sampleRate);
// Any thread. True when `info`'s rate lies in SoundFileRates(sampleRate),
// else false with one line in *error (when not null):
//     "<name>: the sample rate of 40 Hz is too low; the lowest rate accepted is 44 Hz"
//     "<name>: the sample rate of 3000000 Hz is too high; the highest rate accepted is 2822400 Hz"
bool CheckSoundFileRate(const TSoundFileInfo& info, uint32_t sampleRate, std::string* error);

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
