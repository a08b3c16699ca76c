// The sound file's side of the meter's own capture. See SoundFileTap.h.
#include "platform/wavein/SoundFileTap.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

// What a tap shares with the devices' notifiers and with the tasks it
// posted: nothing is posted to the owner once the tap is closed, and a task
// still queued there runs no callback.
class TTapState final : public wavein_detail::TSoundFileTapSink, public std::enable_shared_from_this<TTapState> {
public:
    TTapState(TMessageTarget* owner, TSampleTap::TFragment fragment) : owner_(owner), fragment_(std::move(fragment)) {}

    // A notifier thread. One task for all the fragments; a callback that
    // closes the tap ends the rest.
    void Fragments(const std::shared_ptr<const wavein_detail::TTapFragments>& fragments) override {
        std::lock_guard lock(m_);
        if (!open_) return;
        owner_->Post([state = shared_from_this(), fragments] {
            for (const std::vector<float>& f : *fragments) {
                if (!state->Open()) return;
                state->fragment_(f.data(), static_cast<int64_t>(f.size()));
            }
        });
    }
    // Owner's thread. Once this returned, nothing more is posted or called.
    void Close() {
        std::lock_guard lock(m_);
        open_ = false;
    }

private:
    bool Open() {
        std::lock_guard lock(m_);
        return open_;
    }

    TMessageTarget* const owner_;
    const TSampleTap::TFragment fragment_;
    std::mutex m_;
    bool open_ = true;  // under m_
};

class TSoundFileTap final : public TSampleTap {
public:
    TSoundFileTap(std::shared_ptr<TTapState> state, std::unique_ptr<wavein_detail::TSoundFileTapLink> link,
                  TTapFormat format)
        : state_(std::move(state)), link_(std::move(link)), format_(std::move(format)) {}
    ~TSoundFileTap() override {
        state_->Close();
        link_.reset();  // no device queues more for it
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

// A file's tap is never lost: `lost` is not kept (OpenSampleTap's signature).
std::unique_ptr<TSampleTap> OpenSoundFileTap(TMessageTarget* owner, TSampleTap::TFragment fragment,
                                             TSampleTap::TLost,  // NOLINT(performance-unnecessary-value-param)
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
