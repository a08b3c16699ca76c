// The program's message target: posts tasks to the Qt event loop of the
// thread that created it (the user-interface thread), in order.
#pragma once

#include <QObject>

#include <mutex>

#include "MessageTarget.h"

namespace platform {

class TQtTarget final : public TMessageTarget {
public:
    // Owner's thread: the tasks will run on this thread's event loop.
    TQtTarget();
    ~TQtTarget() override;
    // Any thread. A queued call on the owner's event loop; tasks still queued
    // when the target is destroyed are dropped with it.
    void Post(std::function<void()> task) override;

private:
    std::mutex handOver_;  // see Post
    QObject context_;
};

}  // namespace platform
