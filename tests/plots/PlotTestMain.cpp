// The plot tests' main: one QApplication on the offscreen platform, and the
// settings in a folder of this run's own (the views store their choices).
#include <QApplication>

#include <gtest/gtest.h>

#include "tests/support/ScopedEnvironment.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const tonwick::test::TPrivateSettings settings;
    if (!settings.IsValid()) return 1;
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
