// Manual message target: a locked queue the owner drains explicitly.
#include "platform/MessageTarget.h"

namespace platform {

void TManualTarget::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_);
        q_.push_back(std::move(task));
    }
    cv_.notify_all();
}

std::size_t TManualTarget::RunPending() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (q_.empty()) return ran;
            task = std::move(q_.front());
            q_.pop_front();
        }
        task();  // run without the lock: tasks may post further tasks
        ++ran;
    }
}

std::size_t TManualTarget::WaitAndRun(std::size_t count, std::chrono::milliseconds timeout) {
    {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, timeout, [&] { return q_.size() >= count; });
    }
    return RunPending();
}

std::size_t TManualTarget::Pending() const {
    std::lock_guard<std::mutex> lock(m_);
    return q_.size();
}

}  // namespace platform
