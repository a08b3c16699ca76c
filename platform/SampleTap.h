// The meter's own capture: a second stream on the input that the wave mapper
// (WaveIn.h) means now, at the input's own rate and resolution, handed over
// as mono float samples in small fragments. The recorder's stream is not
// touched: the sound server records one source into both streams at once,
// and the file device feeds both from its one reading of the file.
//
//  - Sound server: a stream of its own on the chosen (or default) source, at
//    the source's own rate (whatever the server reports for it), float,
//    fragments of at most 20 ms; on the open recorder's connection to the
//    server when it records from the same source (one thread wakes for both
//    streams), else on a connection of its own.
//  - Sound file: the file's frames at the file's rate, mixed down to mono,
//    from the same reading that feeds the recorder's device: the tap
//    attaches to the file device opened next (or open now) and gets every
//    frame it decodes from the file's start, in step with the headers it
//    fills, at most 20 ms of the file per fragment.
//  - Simulated device (tests): the simulated signal at its own rate.
//
// Fragments reach `fragment` on the owner's thread, through `owner`, in
// the order they were captured, posted through the same queue as the
// recorder's notifications when both share an owner; for a sound file in
// the order the file device produced them relative to its headers. The
// audio thread only posts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/MessageTarget.h"

namespace platform {

struct TTapFormat {
    uint32_t sampleRateHz = 0;  // the input's own rate
    int32_t sourceBits = 0;     // the input's own resolution (16, 24, 32; 32 for float sources)
    std::string inputName;      // the input as texts name it: the source's description, or the file's name
};

class TSampleTap {
public:
    // Owner's thread: `count` mono samples, full scale at +-1.0, valid during the call.
    using TFragment = std::function<void(const float* samples, int64_t count)>;
    // Owner's thread: the tap's stream was lost (one line: why); no
    // fragment follows.
    using TLost = std::function<void(const std::string& why)>;

    virtual ~TSampleTap() = default;  // owner's thread; no callback runs once it has begun
    virtual const TTapFormat& Format() const = 0;

    // Owner's thread. The owner needs the samples only by every `samples`-th
    // one, counted from the tap's first (a reader's hop): the tap may hold
    // fragments back until the count reaches such a multiple and hand them
    // over together, so that the owner wakes once per multiple rather than
    // once per fragment. Fragments keep their order and their limit; a loss
    // comes after every fragment held back. 0 or 1: each as soon as it is
    // captured, the default.
    virtual void WakeEvery(int64_t samples) { static_cast<void>(samples); }
};

// Owner's thread. Opens a tap on the input the wave mapper means now. Null,
// with one line in *error (when not null), when it cannot (no sound server,
// a file device that is not selected); the caller then reads the recorder's
// buffers as before.
std::unique_ptr<TSampleTap> OpenSampleTap(TMessageTarget* owner, TSampleTap::TFragment fragment, TSampleTap::TLost lost,
                                          std::string* error);

}  // namespace platform
