// Qt message target: a locked queue of tasks, and one posted event per task
// that wakes the owner's event loop to run the oldest. Qt keeps posted events
// of one receiver in posting order, and removes a receiver's pending events
// when it is destroyed.
#include "platform/QtTarget.h"

#include <QCoreApplication>
#include <QEvent>

namespace platform {
namespace {

QEvent::Type WakeEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

class TQtTarget::TReceiver final : public QObject {
public:
    explicit TReceiver(TQtTarget& target) : target_(target) {}

    bool event(QEvent* event) override { return target_.RunOldest(event) || QObject::event(event); }

private:
    TQtTarget& target_;
};

TQtTarget::TQtTarget() : receiver_(new TReceiver(*this)) {}

TQtTarget::~TQtTarget() { delete receiver_; }

void TQtTarget::Post(std::function<void()> task) {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
    QCoreApplication::postEvent(receiver_, new QEvent(WakeEventType()));
}

bool TQtTarget::RunOldest(QEvent* event) {
    std::function<void()> task;
    {
        // The lock before the event is looked at: a wake-up was made on the
        // posting thread under it.
        std::lock_guard<std::mutex> guard(lock_);
        if (event->type() != WakeEventType()) return false;
        if (tasks_.empty()) return true;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    task();  // without the lock: tasks post further tasks
    return true;
}

}  // namespace platform
