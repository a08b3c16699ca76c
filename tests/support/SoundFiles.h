// Sound files for the tests that feed them to the program or its file
// device: the one writer (libsndfile) and the tone files made with it, what
// libsndfile itself decodes from a file, and a FLAC file made to announce a
// length it does not hold.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Tones.h"

namespace sound_files {

// Writes interleaved `samples` (frames x channels) into `path` in
// libsndfile's `format` at `rate` Hz. An integer format clips what lies
// beyond full scale (the file's own conversion is not what is tested); a
// float file keeps it. "" when all was written, else what went wrong.
inline std::string WriteSound(const std::string& path, int format, int rate, int channels,
                              const std::vector<double>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return path + ": " + sf_strerror(nullptr);
    if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t written = sf_write_double(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
    if (written != static_cast<sf_count_t>(samples.size()))
        return path + ": " + std::to_string(written) + " of " + std::to_string(samples.size()) + " samples written";
    return "";
}

// Writes `seconds` of a sine at `hz` (whole frames: seconds * rate cut to
// an integer) with `channels` channels at `rate` Hz, every channel at half
// full scale, into `path`, as 16-bit PCM WAV or in `format`. As WriteSound.
inline std::string WriteTone(const std::string& path, double hz, double seconds, int rate = 44100, int channels = 1,
                             int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    return WriteSound(
        path, format, rate, channels,
        tonwick::test::SineFrames(hz, rate, frames, std::vector<double>(static_cast<std::size_t>(channels), 0.5)));
}

// Frames libsndfile decodes from `path`, read directly in steps of 4096
// until a read gives nothing; -1 when it cannot open the file.
inline int64_t DecodedFrames(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
    int64_t total = 0;
    for (sf_count_t n; (n = sf_readf_float(f, block.data(), 4096)) > 0;) total += n;
    sf_close(f);
    return total;
}

// Makes the FLAC file at `path` announce `frames` in its STREAMINFO block:
// 36 bits from bit 4 of byte 21 ("fLaC", the block's 4-byte header, then the
// block and frame sizes, rate, channels and bits per sample before it).
// False when the file does not begin with a STREAMINFO block.
inline bool AnnounceFlacFrames(const std::string& path, uint64_t frames) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char h[26] = {};
    f.read(reinterpret_cast<char*>(h), sizeof h);
    if (!f || std::string(reinterpret_cast<char*>(h), 4) != "fLaC" || (h[4] & 0x7F) != 0) return false;
    h[21] = static_cast<unsigned char>((h[21] & 0xF0) | ((frames >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) h[22 + i] = static_cast<unsigned char>(frames >> (24 - 8 * i));
    f.seekp(0);
    f.write(reinterpret_cast<const char*>(h), sizeof h);
    return static_cast<bool>(f);
}

}  // namespace sound_files
