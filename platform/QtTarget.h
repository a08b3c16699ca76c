// The program's message target: posts tasks to the Qt event loop of the
// thread that created it (the user-interface thread), in order.
#pragma once

#include <QEvent>

#include <deque>
#include <functional>
#include <mutex>

#include "platform/MessageTarget.h"

namespace platform {

class TQtTarget final : public TMessageTarget {
public:
    // Owner's thread: the tasks will run on this thread's event loop.
    TQtTarget();
    ~TQtTarget() override;
    // Any thread. Queues the task and posts one wake-up event for it to the
    // owner's event loop; each wake-up runs the oldest queued task, so that
    // tasks run one event each, in order, nested event loops (a modal box)
    // included. Tasks still queued when the target is destroyed are dropped
    // with it.
    void Post(std::function<void()> task) override;

private:
    // Owner's thread, for each event the receiver gets: runs the oldest task
    // if `event` is a wake-up. False for any other event.
    bool RunOldest(QEvent* event);

    class TReceiver;
    // The tasks and the posting of their wake-ups, under one lock of our own:
    // Qt's own queue lock is invisible to the thread sanitizer, this one is
    // not, so the hand-over is checked.
    std::mutex lock_;
    std::deque<std::function<void()>> tasks_;
    TReceiver* receiver_;  // owned; deleted (with its pending wake-ups) by the destructor
};

}  // namespace platform
