// The program's window as TMainWindow assembles it (the Qt window, the form
// bound to it, the settings, the reading source and the added controls), on
// the simulated recording device, with the settings in a folder of the
// test's own: the fixture of the widget tests of the whole window.
#pragma once

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/ReadingSource.h"
#include "app/Settings.h"
#include "app/U_Tonwick.h"
#include "app/window/MainWindow.h"
#include "app/window/WindowExtras.h"
#include "platform/SimulatedWaveIn.h"
#include "platform/qt/QtWindow.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/window/ToneRecording.h"

namespace window_tests {

class TAssembledWindow : public ::testing::Test {
protected:
    // The settings in `settingsFolder`; "" for a new temporary one. The
    // window as the program starts it with the command line `options` (no
    // options unless given), the five designed controls alone unless
    // `withExtras`.
    explicit TAssembledWindow(const std::string& settingsFolder = "", const tonwick::TOptions& options = {},
                              bool withExtras = true)
        : config(settingsFolder.empty() ? std::make_unique<tonwick::test::TPrivateSettings>()
                                        : std::make_unique<tonwick::test::TPrivateSettings>(settingsFolder)),
          assembled(tonwick::MakeRunRequest(options), withExtras) {}

    // Installs the simulated device.
    void SetUp() override {
        ASSERT_TRUE(config->IsValid());
        device = platform::TSimulatedWaveIn::Install();
    }

    // Shows the window and waits until it is on the screen.
    void Show() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    }

    // Records `count` buffers of a tone of `hz` with `amplitude` steps, each
    // handled before the next; the tone's phase goes on from call to call.
    void RecordTone(double hz, double amplitude, int count) {
        ASSERT_TRUE(tone_recording::RecordTone(*device, form, hz, amplitude, count, recorded));
    }

    const std::unique_ptr<tonwick::test::TPrivateSettings> config;  // first: made before the settings are read
    std::shared_ptr<platform::TSimulatedWaveIn> device;
    tonwick::TMainWindow assembled;
    vcl::TQtWindow& window = assembled.Window();
    TForm1& form = assembled.Form();
    tonwick::TSettings& settings = assembled.Settings();
    tonwick::TReadingSource* const source = &assembled.Source();
    tonwick::TWindowExtras* const extras = assembled.Extras();
    int recorded = 0;
};

}  // namespace window_tests
