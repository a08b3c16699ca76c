// The length that a sound file's header announces, read from the header
// itself for the formats whose headers carry one: WAV (RIFF, RIFX, RF64),
// Wave64, AIFF/AIFC and AU. libsndfile cuts the length it reports to what
// the file really holds, so a file cut short would otherwise look whole;
// the sound-file device compares what it decodes with this instead.
//
// Any thread; reads with pread, so the descriptor's offset stays.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <optional>

namespace platform::wavein_detail {

// Frames the header of the seekable file `fd` announces: AIFF's frame
// count; for the others the data chunk's byte count divided by the frame
// size of `info`'s encoding (PCM, float, A-law, mu-law), or, for a WAV in
// another encoding, its "fact" chunk's frame count. None for another
// format, when the header gives no usable length (a length marked unknown,
// or the placeholder a stream's writer leaves, such as sox's 2^31 - 4096
// bytes) or cannot be read.
std::optional<int64_t> AnnouncedFrames(int fd, const SF_INFO& info);

}  // namespace platform::wavein_detail
