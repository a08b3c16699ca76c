// Helpers for tests that feed sound files to the program or its file
// device: what libsndfile itself decodes from a file, and a FLAC file made
// to announce a length it does not hold.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace sound_files {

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
