// Announced lengths from sound-file headers. See SoundFileHeader.h.
#include "platform/wavein/SoundFileHeader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace platform::wavein_detail {
namespace {

// Chunks looked at at most before the data chunk: a header is a handful.
constexpr int MaxChunks = 256;
// Lengths that writers of a stream put into a header before the length is
// known, as they cannot go back to it: "not known" proper, and the largest
// lengths that sox and others write into a WAV for a pipe.
constexpr uint32_t UnknownLengths32[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x7FFFF000u};

bool Unknown(uint64_t size) {
    for (const uint32_t unknown : UnknownLengths32)
        if (size == unknown) return true;
    return false;
}

// The bytes [offset, offset + n) of the file, or false when short.
bool ReadAt(int fd, uint64_t offset, void* into, std::size_t n) {
    auto* at = static_cast<unsigned char*>(into);
    while (n > 0) {
        const ssize_t got = ::pread(fd, at, n, static_cast<off_t>(offset));
        if (got <= 0) return false;
        at += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

uint64_t Unsigned(const unsigned char* p, int bytes, bool bigEndian) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t{p[bigEndian ? bytes - 1 - i : i]} << (8 * i);
    return v;
}

// Bytes per frame of the encoding, 0 when it has none fixed (ADPCM, GSM, ...).
uint64_t FrameBytes(const SF_INFO& info) {
    uint64_t sample = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: sample = 1; break;
    case SF_FORMAT_PCM_16: sample = 2; break;
    case SF_FORMAT_PCM_24: sample = 3; break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: sample = 4; break;
    case SF_FORMAT_DOUBLE: sample = 8; break;
    default: return 0;
    }
    return info.channels > 0 ? sample * static_cast<uint64_t>(info.channels) : 0;
}

std::optional<int64_t> Frames(uint64_t dataBytes, const SF_INFO& info) {
    const uint64_t frame = FrameBytes(info);
    if (frame == 0) return std::nullopt;
    return static_cast<int64_t>(std::min<uint64_t>(dataBytes / frame, INT64_MAX));
}

// RIFF, RIFX (big-endian) and RF64 (sizes in its "ds64" chunk): the "data"
// chunk's size, or the "fact" chunk's frames for an encoding without a
// fixed frame size.
std::optional<int64_t> WavFrames(int fd, const unsigned char* head, const SF_INFO& info) {
    const bool bigEndian = std::memcmp(head, "RIFX", 4) == 0;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    std::optional<uint64_t> ds64Data, factFrames;
    uint64_t offset = 12;
    for (int chunk = 0; chunk < MaxChunks; ++chunk) {
        unsigned char h[8];
        if (!ReadAt(fd, offset, h, sizeof h)) return std::nullopt;
        const uint64_t size = Unsigned(h + 4, 4, bigEndian);
        if (rf64 && std::memcmp(h, "ds64", 4) == 0) {
            unsigned char sizes[16];
            if (ReadAt(fd, offset + 8, sizes, sizeof sizes)) ds64Data = Unsigned(sizes + 8, 8, false);
        } else if (std::memcmp(h, "fact", 4) == 0 && size >= 4) {
            unsigned char frames[4];
            if (ReadAt(fd, offset + 8, frames, sizeof frames)) factFrames = Unsigned(frames, 4, bigEndian);
        } else if (std::memcmp(h, "data", 4) == 0) {
            if (FrameBytes(info) == 0)
                return factFrames ? std::optional<int64_t>(static_cast<int64_t>(*factFrames)) : std::nullopt;
            if (rf64 && size == 0xFFFFFFFFu) return ds64Data ? Frames(*ds64Data, info) : std::nullopt;
            if (Unknown(size)) return std::nullopt;
            return Frames(size, info);
        }
        offset += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// Wave64: 16-byte GUIDs and 64-bit sizes that count their own 24-byte
// header; chunks aligned to 8 bytes.
constexpr std::array<unsigned char, 16> W64Riff = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                                   0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::array<unsigned char, 16> W64Data = {0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11,
                                                   0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint64_t W64ChunkHeader = 24;

std::optional<int64_t> W64Frames(int fd, const SF_INFO& info) {
    uint64_t offset = 40;  // "riff" GUID, size, "wave" GUID
    for (int chunk = 0; chunk < MaxChunks; ++chunk) {
        unsigned char h[W64ChunkHeader];
        if (!ReadAt(fd, offset, h, sizeof h)) return std::nullopt;
        const uint64_t size = Unsigned(h + 16, 8, false);
        if (size < W64ChunkHeader) return std::nullopt;
        if (std::memcmp(h, W64Data.data(), W64Data.size()) == 0) return Frames(size - W64ChunkHeader, info);
        offset += (size + 7) / 8 * 8;
    }
    return std::nullopt;
}

// AIFF and AIFC: the "COMM" chunk counts the frames.
std::optional<int64_t> AiffFrames(int fd) {
    uint64_t offset = 12;
    for (int chunk = 0; chunk < MaxChunks; ++chunk) {
        unsigned char h[8];
        if (!ReadAt(fd, offset, h, sizeof h)) return std::nullopt;
        const uint64_t size = Unsigned(h + 4, 4, true);
        if (std::memcmp(h, "COMM", 4) == 0) {
            unsigned char comm[6];  // channels (2 bytes), frames (4 bytes)
            if (size < sizeof comm || !ReadAt(fd, offset + 8, comm, sizeof comm)) return std::nullopt;
            return static_cast<int64_t>(Unsigned(comm + 2, 4, true));
        }
        offset += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// AU (".snd", big-endian; "dns." little-endian): the data size field.
std::optional<int64_t> AuFrames(const unsigned char* head, const SF_INFO& info) {
    const bool bigEndian = std::memcmp(head, ".snd", 4) == 0;
    const uint64_t size = Unsigned(head + 8, 4, bigEndian);
    if (Unknown(size)) return std::nullopt;
    return Frames(size, info);
}

}  // namespace

std::optional<int64_t> AnnouncedFrames(int fd, const SF_INFO& info) {
    unsigned char head[16];
    if (!ReadAt(fd, 0, head, sizeof head)) return std::nullopt;
    if ((std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) &&
        std::memcmp(head + 8, "WAVE", 4) == 0)
        return WavFrames(fd, head, info);
    if (std::memcmp(head, W64Riff.data(), W64Riff.size()) == 0) return W64Frames(fd, info);
    if (std::memcmp(head, "FORM", 4) == 0 &&
        (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0))
        return AiffFrames(fd);
    if (std::memcmp(head, ".snd", 4) == 0 || std::memcmp(head, "dns.", 4) == 0) return AuFrames(head, info);
    return std::nullopt;
}

}  // namespace platform::wavein_detail
