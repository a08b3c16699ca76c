// The meter's own capture: the channel to the owner and the choice of the
// device's side. See platform/SampleTap.h and TapChannel.h.
#include "platform/SampleTap.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/wavein/SoundFileTap.h"
#include "platform/wavein/TapChannel.h"
#include "platform/wavein/WaveInCore.h"

namespace platform {
namespace wavein_detail {

struct TTapChannel::TState {
    HWND owner = nullptr;
    std::size_t fragmentSamples = 1;
    TSampleTap::TFragment fragment;
    TSampleTap::TLost lost;
    std::atomic<bool> gone{false};  // lost (any thread)
    bool open = true;               // owner's thread: false once closed
};

TTapChannel::TTapChannel(HWND owner, uint32_t sampleRateHz, TSampleTap::TFragment fragment, TSampleTap::TLost lost)
    : state_(std::make_shared<TState>()) {
    state_->owner = owner;
    state_->fragmentSamples =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(sampleRateHz * TapFragmentSeconds)));
    state_->fragment = std::move(fragment);
    state_->lost = std::move(lost);
}

void TTapChannel::Post(const float* samples, std::size_t count) const {
    if (state_->gone) return;
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(count - done, state_->fragmentSamples);
        state_->owner->Post([state = state_, piece = std::vector<float>(samples + done, samples + done + n)] {
            if (state->open && state->fragment) state->fragment(piece.data(), static_cast<int64_t>(piece.size()));
        });
        done += n;
    }
}

void TTapChannel::Lose(const std::string& why) const {
    if (state_->gone.exchange(true)) return;
    state_->owner->Post([state = state_, why] {
        if (state->open && state->lost) state->lost(why);
    });
}

bool TTapChannel::Lost() const { return state_->gone; }

void TTapChannel::Close() const { state_->open = false; }

}  // namespace wavein_detail

std::unique_ptr<TSampleTap> OpenSampleTap(HWND owner, TSampleTap::TFragment fragment, TSampleTap::TLost lost,
                                          std::string* error) {
    const std::shared_ptr<wavein_detail::TWaveInBackend> backend = wavein_detail::CurrentBackend();
    if (auto* device = dynamic_cast<wavein_detail::TTapDevice*>(backend.get()))
        return device->OpenTap(owner, std::move(fragment), std::move(lost), error);
    // Otherwise a sound file is the wave mapper's device.
    return OpenSoundFileTap(owner, std::move(fragment), std::move(lost), error);
}

}  // namespace platform
