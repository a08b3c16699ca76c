// The simulated recording device (SimulatedWaveIn.h): a backend with no
// capture side of its own. The test records bytes into the open device on
// its own thread; the core announces what fills on the device's notifier
// thread as for any other device.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "platform/wavein/TapChannel.h"
#include "platform/wavein/WaveInCore.h"

namespace platform {
namespace {

using wavein_detail::TCaptureSource;
using wavein_detail::TOpenDevice;

using wavein_detail::TTapChannel;

// A tap on the simulated device: its channel, listed with the device while
// it is open.
struct TTapList {
    // Guards `open`. Posts run while it is held, so a tap being destroyed waits until a post in
    // progress has gone through the list.
    std::mutex m;
    // The address only identifies the entry for its removal and is not followed; posts go through
    // the channel held here.
    std::vector<std::pair<const void*, TTapChannel>> open;
};

class TSimulatedTap final : public TSampleTap {
public:
    // The tap shares ownership of the list, so it can still take itself off when it outlives the
    // device. Listing comes last, once the format is filled in.
    TSimulatedTap(std::shared_ptr<TTapList> list, TTapChannel channel, uint32_t rateHz)
        : list_(std::move(list)), channel_(std::move(channel)) {
        format_.sampleRateHz = rateHz;
        format_.sourceBits = 32;
        format_.inputName = TSimulatedWaveIn::SimulatedDeviceName;
        std::lock_guard lock(list_->m);
        list_->open.emplace_back(this, channel_);
    }
    ~TSimulatedTap() override {
        // The channel is closed before the entry goes. Once the erase below is done, no later post
        // or loss finds this tap.
        channel_.Close();
        std::lock_guard lock(list_->m);
        std::erase_if(list_->open, [this](const auto& entry) { return entry.first == this; });
    }
    const TTapFormat& Format() const override { return format_; }
    void WakeEvery(int64_t samples) override { channel_.WakeEvery(samples); }

private:
    std::shared_ptr<TTapList> list_;
    TTapChannel channel_;
    TTapFormat format_;
};

class TSimulated final : public TSimulatedWaveIn,
                         public wavein_detail::TWaveInBackend,
                         public wavein_detail::TTapDevice {
public:
    // --- TTapDevice (owner's thread) ---
    std::unique_ptr<TSampleTap> OpenTap(TMessageTarget* owner, TSampleTap::TFragment fragment, TSampleTap::TLost lost,
                                        std::string* error) override {
        // Read once, so that the zero check, the channel and the tap's format agree even when the
        // rate is changed meanwhile.
        const uint32_t rate = tapRateHz_;
        if (rate == 0) {
            if (error) *error = "the simulated device has no capture for the meter";
            return nullptr;
        }
        return std::make_unique<TSimulatedTap>(taps_, TTapChannel(owner, rate, std::move(fragment), std::move(lost)),
                                               rate);
    }

    // Applies to taps opened from now on; those already open keep their rate. Zero makes the next
    // OpenTap fail.
    void SetTapRate(uint32_t hz) override { tapRateHz_ = hz; }

    void RecordTap(const float* samples, std::size_t count) override {
        std::lock_guard lock(taps_->m);
        for (const auto& entry : taps_->open) entry.second.Post(samples, count);
    }

    // The taps stay listed after the loss, so OpenTaps counts them until their owners destroy
    // them.
    void LoseTaps(const std::string& why) override {
        std::lock_guard lock(taps_->m);
        for (const auto& entry : taps_->open) entry.second.Lose(why);
    }

    int OpenTaps() const override {
        std::lock_guard lock(taps_->m);
        return static_cast<int>(taps_->open.size());
    }

    // --- TWaveInBackend (any thread) ---
    MMRESULT BeforeCall(TWaveInCall call) override {
        std::lock_guard lock(m_);
        // Logged before the outcome is decided, so Calls() shows the calls that were made to fail
        // as well.
        calls_.push_back(call);
        auto it = fails_.find(call);
        if (it == fails_.end() || it->second.times <= 0) return MMSYSERR_NOERROR;
        // The calls let through are used up before the failures. With times 2 and after 1, the
        // first call succeeds, the second and third return the code, and the fourth succeeds
        // because the entry is gone.
        if (it->second.after > 0) {
            --it->second.after;
            return MMSYSERR_NOERROR;
        }
        // Copied out first, since the erase below destroys the entry that holds it.
        const MMRESULT code = it->second.code;
        if (--it->second.times == 0) fails_.erase(it);
        return code;
    }

    UINT NumDevs() override {
        std::lock_guard lock(m_);
        return numDevs_;
    }

    MMRESULT DevCaps(UINT id, TDeviceCaps* caps) override {
        std::lock_guard lock(m_);
        if (numDevs_ == 0) return MMSYSERR_NODRIVER;
        // Ids run from 0 to numDevs_ - 1, and WAVE_MAPPER is accepted besides them: with two
        // devices, id 2 is refused. With none, even the mapper gets MMSYSERR_NODRIVER above.
        if (id != WAVE_MAPPER && id >= numDevs_) return MMSYSERR_BADDEVICEID;
        *caps = {SimulatedDeviceName, 1};
        return MMSYSERR_NOERROR;
    }

    // Accepts whatever format it is given, and several devices may be open at once.
    MMRESULT Open(const WAVEFORMATEX&, const std::shared_ptr<TOpenDevice>& device,
                  std::unique_ptr<TCaptureSource>* source) override {
        std::lock_guard lock(m_);
        if (numDevs_ == 0) return MMSYSERR_NODRIVER;
        std::erase_if(devices_, [](const std::weak_ptr<TOpenDevice>& d) { return d.expired(); });
        // Held weakly, so the simulator does not prolong a device's life. Appending keeps the
        // opening order that Current() relies on.
        devices_.push_back(device);
        // No source is handed back: the bytes come from Record and RecordBuffers instead.
        source->reset();
        return MMSYSERR_NOERROR;
    }

    // --- TSimulatedWaveIn (test thread) ---
    void SetNumDevs(UINT n) override {
        std::lock_guard lock(m_);
        numDevs_ = n;
    }

    // A new plan replaces the one pending for the same call, and times of zero or less cancels it.
    // A negative `after` counts as zero.
    void FailNext(TWaveInCall call, MMRESULT code, int times, int after) override {
        std::lock_guard lock(m_);
        if (times <= 0)
            fails_.erase(call);
        else
            fails_[call] = {code, times, std::max(after, 0)};
    }

    std::vector<TWaveInCall> Calls() const override {
        std::lock_guard lock(m_);
        return calls_;
    }

    void ClearCalls() override {
        std::lock_guard lock(m_);
        calls_.clear();
    }

    std::size_t Record(const uint8_t* data, std::size_t n) override {
        // Current() has released m_ by the time the device is called, and the shared pointer keeps
        // the device alive during the store.
        std::shared_ptr<TOpenDevice> device = Current();
        return device ? device->Store(data, n) : 0;
    }

    std::size_t RecordBuffers(int count, uint8_t value) override {
        std::shared_ptr<TOpenDevice> device = Current();
        if (!device) return 0;
        std::size_t total = 0;
        for (int i = 0; i < count; ++i) {
            // Fetched anew each round, because the store before may have completed the front
            // header.
            const std::vector<WAVEHDR*> queue = device->Queue();
            if (queue.empty()) break;
            // Only what the front header still lacks: one of 1000 bytes with 400 recorded gets
            // 600, and that counts as one of the `count` buffers.
            const std::vector<uint8_t> bytes(queue.front()->dwBufferLength - queue.front()->dwBytesRecorded, value);
            const std::size_t stored = device->Store(bytes.data(), bytes.size());
            total += stored;
            // A short store means the device took no more, so the rest is given up and the total
            // tells how far it got.
            if (stored < bytes.size()) break;
        }
        return total;
    }

    void LoseDevice() override {
        // Reaches each device that still exists, not just the current one.
        for (const std::shared_ptr<TOpenDevice>& device : Alive()) device->Lose(WAVERR_DEVICELOST);
    }

    void EndData(const std::string& note) override {
        if (std::shared_ptr<TOpenDevice> device = Current()) device->EndOfData(note);
    }

    std::vector<WAVEHDR*> Queue() const override {
        std::shared_ptr<TOpenDevice> device = Current();
        return device ? device->Queue() : std::vector<WAVEHDR*>{};
    }

    bool IsOpen() const override { return Current() != nullptr; }

    bool IsStarted() const override {
        std::shared_ptr<TOpenDevice> device = Current();
        return device && device->Started();
    }

    bool WaitIdle(std::chrono::milliseconds timeout) override {
        // One deadline for all devices together: with 100 ms given and 70 spent on the first, the
        // second has 30 left.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (const std::shared_ptr<TOpenDevice>& device : Alive()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Past the deadline the wait is zero, not negative, so a device that is already idle
            // can still pass.
            if (!device->WaitIdle(std::max(left, std::chrono::milliseconds(0)))) return false;
        }
        return true;
    }

private:
    struct TFail {
        MMRESULT code;
        int times;
        int after;  // calls that still go through first
    };

    // Devices opened on this simulator that still exist, oldest first.
    std::vector<std::shared_ptr<TOpenDevice>> Alive() const {
        // The lock covers only the copying. Callers then work on the devices without m_, holding
        // references that keep them alive.
        std::lock_guard lock(m_);
        std::vector<std::shared_ptr<TOpenDevice>> alive;
        for (const std::weak_ptr<TOpenDevice>& d : devices_)
            if (std::shared_ptr<TOpenDevice> device = d.lock()) alive.push_back(std::move(device));
        return alive;
    }

    // The most recently opened device that is not closed.
    std::shared_ptr<TOpenDevice> Current() const {
        // Searched from the newest back: when A and then B were opened and B is closed, A is
        // current again.
        std::vector<std::shared_ptr<TOpenDevice>> alive = Alive();
        for (auto it = alive.rbegin(); it != alive.rend(); ++it)
            if (!(*it)->Closed()) return *it;
        return nullptr;
    }

    // Atomic because it is set and read without m_.
    std::atomic<uint32_t> tapRateHz_{0};
    std::shared_ptr<TTapList> taps_ = std::make_shared<TTapList>();

    // Guards the four members below. The taps have their own mutex, and no method here holds both.
    mutable std::mutex m_;
    UINT numDevs_ = 1;
    std::map<TWaveInCall, TFail> fails_;
    std::vector<TWaveInCall> calls_;
    std::vector<std::weak_ptr<TOpenDevice>> devices_;
};

}  // namespace

std::shared_ptr<TSimulatedWaveIn> TSimulatedWaveIn::Install() {
    // The installed backend and the returned handle are the same object, so what the test sets
    // through the handle governs the calls the core makes.
    auto simulated = std::make_shared<TSimulated>();
    wavein_detail::SetBackend(simulated);
    return simulated;
}

}  // namespace platform
