// Qt message target: QMetaObject::invokeMethod with a queued connection puts
// each task on the context object's event loop; Qt keeps posted events of one
// receiver in posting order.
#include "QtTarget.h"

#include <QMetaObject>

namespace platform {

TQtTarget::TQtTarget() = default;
TQtTarget::~TQtTarget() = default;

void TQtTarget::Post(std::function<void()> task) {
    // Qt hands the event over under its own lock, a bare futex that the
    // thread sanitizer cannot see. Taking handOver_ around the post and
    // before the task runs states the same order in terms it does see; the
    // lock is never held for long and costs next to nothing uncontended.
    const std::lock_guard<std::mutex> posting(handOver_);
    QMetaObject::invokeMethod(
        &context_,
        [this, task = std::move(task)] {
            { const std::lock_guard<std::mutex> received(handOver_); }
            task();
        },
        Qt::QueuedConnection);
}

}  // namespace platform
