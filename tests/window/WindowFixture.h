// A shown main window for the widget tests, on the offscreen platform.
#pragma once

#include <QTest>

#include <gtest/gtest.h>

#include "QtWindow.h"

namespace window_tests {

class ShownWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    }

    vcl::TQtWindow window;
};

}  // namespace window_tests
