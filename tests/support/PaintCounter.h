// Counts the paint events of the widgets it watches: install it with
// installEventFilter on a widget (or a viewport) and read `paints`. Used by
// the memo's tests and the measurement tool. Header only, Qt Core.
#pragma once

#include <QEvent>
#include <QObject>

namespace tonwick::test {

class TPaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace tonwick::test
