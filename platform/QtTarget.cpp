// Qt message target: QMetaObject::invokeMethod with a queued connection puts
// each task on the context object's event loop; Qt keeps posted events of one
// receiver in posting order.
#include "QtTarget.h"

#include <QMetaObject>

namespace platform {

TQtTarget::TQtTarget() = default;
TQtTarget::~TQtTarget() = default;

void TQtTarget::Post(std::function<void()> task) {
    QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

}  // namespace platform
