// What the devices' sides of the meter's own capture (platform/SampleTap.h)
// share: the channel that carries a tap's fragments and its loss from the
// capture thread to the owner's thread, and the interface of a device that
// opens taps itself (the sound server, the simulated device). OpenSampleTap
// (SampleTap.cpp) asks the wave mapper's device for it.
// Internal to platform/wavein.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/MessageTarget.h"
#include "platform/SampleTap.h"

namespace platform::wavein_detail {

// The longest fragment a tap hands over, in seconds.
inline constexpr double TapFragmentSeconds = 0.020;

// One tap's way to its owner. Post and Lose run on any thread and only post
// to the owner; the callbacks run on the owner's thread, in the order
// posted, until Close (owner's thread), after which queued ones are dropped.
class TTapChannel {
public:
    TTapChannel(TMessageTarget* owner, uint32_t sampleRateHz, TSampleTap::TFragment fragment, TSampleTap::TLost lost);

    // Any thread. `count` samples, cut into fragments of at most
    // TapFragmentSeconds, posted at once, or with WakeEvery held back until
    // the count since the channel's start reaches a multiple of it. Nothing
    // after a loss.
    void Post(const float* samples, std::size_t count) const;
    // Owner's thread. As TSampleTap::WakeEvery.
    void WakeEvery(int64_t samples) const;
    // Any thread. Announces the loss once (one line: why), after the
    // samples held back; no fragment follows.
    void Lose(const std::string& why) const;
    bool Lost() const;
    // Owner's thread. No callback runs once this has returned.
    void Close() const;

private:
    struct TState;
    std::shared_ptr<TState> state_;
};

// A device behind the wave mapper that opens taps itself.
class TTapDevice {
public:
    virtual ~TTapDevice() = default;
    // Owner's thread; as OpenSampleTap.
    virtual std::unique_ptr<TSampleTap> OpenTap(TMessageTarget* owner, TSampleTap::TFragment fragment,
                                                TSampleTap::TLost lost, std::string* error) = 0;
};

}  // namespace platform::wavein_detail
