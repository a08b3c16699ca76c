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
#include <string>

#include "WaveIn.h"

namespace platform {

// Any thread. Makes the sound server's default source the wave mapper's
// device (the state at program start).
void UsePulseAudioWaveIn();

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
