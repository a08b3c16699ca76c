// The meter's own capture: the channel to the owner and the choice of the
// device's side. See platform/SampleTap.h and TapChannel.h.
#include "platform/SampleTap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wavein/SoundFileTap.h"
#include "platform/wavein/TapChannel.h"
#include "platform/wavein/WaveInCore.h"

namespace platform {
namespace wavein_detail {

// The samples captured and not yet handed over wait in `pending`; each
// task posted to the owner hands over those up to the count it was posted
// at, so that the fragments keep their place among the owner's other
// notifications.
struct TTapChannel::TState {
    TMessageTarget* owner = nullptr;
    std::size_t fragmentSamples = 1;
    TSampleTap::TFragment fragment;
    TSampleTap::TLost lost;
    std::atomic<bool> gone{false};  // lost (any thread)
    bool open = true;               // owner's thread: false once closed
    std::vector<float> handing;     // owner's thread: the samples being handed over

    std::mutex m;
    std::vector<float> pending;  // under m: samples captured, not yet handed over
    int64_t captured = 0;        // under m: samples captured since the start
    int64_t wakeEvery = 0;       // under m: TSampleTap::WakeEvery

    // Capture thread, under m: a task that hands over the samples captured
    // so far, then announces `why` when it is a loss.
    static void PostUpTo(const std::shared_ptr<TState>& state, std::optional<std::string> why = std::nullopt) {
        state->owner->Post([state, upTo = state->captured, why = std::move(why)] {
            state->HandOver(upTo);
            if (why && state->open && state->lost) state->lost(*why);
        });
    }

    // Owner's thread: the pending samples up to sample `upTo`, in fragments.
    void HandOver(int64_t upTo) {
        std::vector<float> samples;
        samples.swap(handing);  // its room, kept from one hand-over to the next
        {
            std::lock_guard lock(m);
            const int64_t waiting = static_cast<int64_t>(pending.size());
            const int64_t first = captured - waiting;
            const auto n = static_cast<std::ptrdiff_t>(std::clamp<int64_t>(upTo - first, 0, waiting));
            samples.assign(pending.begin(), pending.begin() + n);
            pending.erase(pending.begin(), pending.begin() + n);
        }
        for (std::size_t done = 0; done < samples.size() && open && fragment;) {
            const std::size_t n = std::min(samples.size() - done, fragmentSamples);
            fragment(samples.data() + done, static_cast<int64_t>(n));
            done += n;
        }
        samples.clear();
        handing.swap(samples);
    }
};

TTapChannel::TTapChannel(TMessageTarget* owner, uint32_t sampleRateHz, TSampleTap::TFragment fragment,
                         TSampleTap::TLost lost)
    : state_(std::make_shared<TState>()) {
    state_->owner = owner;
    state_->fragmentSamples =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(sampleRateHz * TapFragmentSeconds)));
    state_->fragment = std::move(fragment);
    state_->lost = std::move(lost);
}

void TTapChannel::Post(const float* samples, std::size_t count) const {
    if (count == 0) return;
    std::lock_guard lock(state_->m);
    if (state_->gone) return;
    state_->pending.insert(state_->pending.end(), samples, samples + count);
    const int64_t before = state_->captured;
    state_->captured += static_cast<int64_t>(count);
    const int64_t every = state_->wakeEvery;
    if (every > 1 && before / every == state_->captured / every) return;
    TState::PostUpTo(state_);
}

void TTapChannel::WakeEvery(int64_t samples) const {
    std::lock_guard lock(state_->m);
    state_->wakeEvery = samples;
}

void TTapChannel::Lose(const std::string& why) const {
    std::lock_guard lock(state_->m);
    if (state_->gone.exchange(true)) return;
    TState::PostUpTo(state_, why);
}

bool TTapChannel::Lost() const { return state_->gone; }

void TTapChannel::Close() const { state_->open = false; }

}  // namespace wavein_detail

std::unique_ptr<TSampleTap> OpenSampleTap(TMessageTarget* owner, TSampleTap::TFragment fragment, TSampleTap::TLost lost,
                                          std::string* error) {
    const std::shared_ptr<wavein_detail::TWaveInBackend> backend = wavein_detail::CurrentBackend();
    if (auto* device = dynamic_cast<wavein_detail::TTapDevice*>(backend.get()))
        return device->OpenTap(owner, std::move(fragment), std::move(lost), error);
    // Otherwise a sound file is the wave mapper's device.
    return OpenSoundFileTap(owner, std::move(fragment), std::move(lost), error);
}

}  // namespace platform
