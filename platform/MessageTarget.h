// The owner's message queue: a way to hand work from any thread (the audio
// thread, in practice) to the owner's thread, in the order it was posted.
// The recorder holds one as its OwnerWindow. The program's target runs tasks
// on Qt's event loop (QtTarget.h); tests and tools use TManualTarget.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class TMessageTarget {
public:
    virtual ~TMessageTarget() = default;
    // Any thread. Queues `task` to run on the owner's thread after every task
    // posted before it. Tasks still queued when the target goes are dropped.
    virtual void Post(std::function<void()> task) = 0;
};

// A target whose queue the owner drains by hand: deterministic for tests.
class TManualTarget final : public TMessageTarget {
public:
    void Post(std::function<void()> task) override;

    // Owner's thread. Runs every task queued so far (and any they post);
    // returns how many ran.
    std::size_t RunPending();
    // Owner's thread. Waits until at least `count` tasks are queued or the
    // timeout passes, then runs all queued tasks. Returns how many ran.
    std::size_t WaitAndRun(std::size_t count, std::chrono::milliseconds timeout);
    std::size_t Pending() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
};

}  // namespace platform

// The owner's handle as the recorder stores it.
using HWND = platform::TMessageTarget*;
