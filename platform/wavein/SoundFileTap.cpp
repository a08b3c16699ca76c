// The sound file's side of the meter's own capture. See SoundFileTap.h.
#include "platform/wavein/SoundFileTap.h"

#include <atomic>
#include <utility>
#include <vector>

namespace platform {
namespace {

// What a tap shares with the tasks it posted: a task runs the callback only
// while the tap is open.
struct TTapState final : wavein_detail::TSoundFileTapSink, std::enable_shared_from_this<TTapState> {
    TTapState(HWND target, TSampleTap::TFragment callback) : owner(target), fragment(std::move(callback)) {}

    void Fragment(const float* samples, int64_t count) override {
        owner->Post([state = shared_from_this(), copy = std::vector<float>(samples, samples + count)] {
            if (state->open) state->fragment(copy.data(), static_cast<int64_t>(copy.size()));
        });
    }

    const HWND owner;
    const TSampleTap::TFragment fragment;
    std::atomic<bool> open{true};
};

class TSoundFileTap final : public TSampleTap {
public:
    TSoundFileTap(std::shared_ptr<TTapState> state, std::unique_ptr<wavein_detail::TSoundFileTapLink> link,
                  TTapFormat format)
        : state_(std::move(state)), link_(std::move(link)), format_(std::move(format)) {}
    ~TSoundFileTap() override {
        state_->open = false;  // what is still queued at the owner is dropped
        link_.reset();         // and no device posts more
    }
    TSoundFileTap(const TSoundFileTap&) = delete;
    TSoundFileTap& operator=(const TSoundFileTap&) = delete;

    const TTapFormat& Format() const override { return format_; }

private:
    const std::shared_ptr<TTapState> state_;
    std::unique_ptr<wavein_detail::TSoundFileTapLink> link_;
    const TTapFormat format_;
};

}  // namespace

std::unique_ptr<TSampleTap> OpenSoundFileTap(HWND owner, TSampleTap::TFragment fragment, TSampleTap::TLost,
                                             std::string* error) {
    auto state = std::make_shared<TTapState>(owner, std::move(fragment));
    TTapFormat format;
    std::string why;
    std::unique_ptr<wavein_detail::TSoundFileTapLink> link = wavein_detail::AttachSoundFileTap(state, &format, &why);
    if (!link) {
        if (error) *error = why;
        return nullptr;
    }
    return std::make_unique<TSoundFileTap>(std::move(state), std::move(link), std::move(format));
}

}  // namespace platform
