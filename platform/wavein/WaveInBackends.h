// Which recording device the wave mapper (WaveIn.h) means. The program picks
// one at start-up, before it opens anything; tests switch freely between
// runs. A switch affects later waveInGetNumDevs/waveInOpen calls only: a
// handle that is open keeps its device until it is closed.
//
//  - The sound server (PulseAudio, or PipeWire through its PulseAudio
//    service): the default. Records from the server's default source in the
//    opened format (the server converts), in small fragments so a buffer is
//    handed over within a few tens of milliseconds of its last sample. The
//    server is the one libpulse finds (PULSE_SERVER, else the user's); no
//    server is ever started. waveInGetNumDevs counts the server's sources,
//    0 when none is reachable; a lost server is announced with WIM_ERROR.
//  - A sound file: any file libsndfile reads, converted as a sound server
//    would (see UseSoundFileWaveIn).
//  - The simulated device for tests: TSimulatedWaveIn::Install()
//    (SimulatedWaveIn.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "WaveIn.h"

namespace platform {

// Any thread. Makes the sound server's default source the wave mapper's
// device (the state at program start).
void UsePulseAudioWaveIn();

// What the file device finds in a sound file.
struct TSoundFileInfo {
    std::string name;         // the file as texts name it: its path, or "standard input"
    int64_t frames = 0;       // frames the header announces (see lengthKnown)
    // False when the length is not to be relied on: libsndfile does not know
    // it (a damaged file, an Ogg stream), or the file is a stream (a pipe),
    // whose header is written before its length is known. Such a file is
    // read to the end of its data; `frames` then means nothing.
    bool lengthKnown = true;
    int sampleRate = 0;       // Hz
    int channels = 0;
    std::string format;       // libsndfile's name of the major format, e.g. "WAV (Microsoft)"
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
// one keeps its channels), resampled to nSamplesPerSec with libsamplerate's
// medium-quality sinc converter (NaN samples made 0 and infinite ones full
// scale before it), and quantised with rounding and clipping from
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
bool UseSoundFileWaveIn(const std::string& path, bool realtime, std::string* error,
                        TSoundFileInfo* info = nullptr);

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

// The file rates the device converts to `sampleRate` Hz: libsamplerate
// changes a rate by a factor of at most 256 either way, so from
// ceil(sampleRate / 256) to sampleRate * 256 Hz (44 to 2822400 Hz for
// 11025 Hz).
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
