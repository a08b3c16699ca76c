// A shown main window for the widget tests, on the offscreen platform, and
// a wait on the event loop.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/qt/QtWindow.h"

namespace window_tests {

// Lets the event loop run until `done()` holds or 10 s have passed; whether
// it holds.
template <class F>
bool WaitFor(F done) {
    QElapsedTimer waiting;
    waiting.start();
    while (!done() && waiting.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class ShownWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    }

    vcl::TQtWindow window;
};

}  // namespace window_tests
