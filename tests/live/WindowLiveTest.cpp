// The window end to end: the Qt main window bound to its logic as the
// program assembles it (TMainWindow), recording a tone from a private
// PulseAudio daemon. A click on Start shows the tone's frequency in the
// read-out; a change of the tone changes it; closing the window stops the
// recorder.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "app/ReadingTexts.h"
#include "app/U_Tonwick.h"
#include "app/window/MainWindow.h"
#include "app/window/PlotViews.h"
#include "app/window/ReferenceTone.h"
#include "app/window/WindowLayout.h"
#include "platform/qt/QtWindow.h"
#include "platform/wavein/WaveInBackends.h"
#include "tests/live/LiveSupport.h"
#include "tests/support/PulseSandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using namespace live_test;
using tonwick::test::TPulseSandbox;

// The test's QApplication, offscreen unless the environment names a
// platform. Made after the sandbox has set the environment (Qt may start
// threads of its own), and gone before the test ends, with every window.
class TLiveApplication {
public:
    TLiveApplication() : offscreen_(UseOffscreenUnlessTold()), app_(argc_, argv_) {}

private:
    static bool UseOffscreenUnlessTold() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }
    bool offscreen_;
    int argc_ = 1;
    char name_[11] = "live_tests";
    char* argv_[2] = {name_, nullptr};
    QApplication app_;
};

std::optional<int> ShownHz(const vcl::TQtWindow& window) {
    return ReadoutHz(window.FreqDisplaytextWidget()->text().toStdString());
}

TEST(WindowLive, StartShowsTheToneAndFollowsAChangeAndClosingStopsTheRecorder) {
    TONWICK_SKIP_WITHOUT_PULSEAUDIO();
    TPulseSandbox pulse;
    ASSERT_TRUE(StartWithTone(pulse, 440.0));
    platform::UsePulseAudioWaveIn();
    const TLiveApplication app;

    // The window as the program assembles it, its five designed controls
    // alone, with settings of the test's own. It outlives the form: the
    // recorder posts to the window's queue.
    const tonwick::test::TPrivateSettings config;
    ASSERT_TRUE(config.IsValid());
    auto assembled = std::make_unique<tonwick::TMainWindow>(tonwick::MakeRunRequest({}), false);
    vcl::TQtWindow* const window = &assembled->Window();
    TForm1* const form = &assembled->Form();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 10000));
    ASSERT_EQ(window->FreqDisplaytextWidget()->text(), "0 Hz");

    QElapsedTimer sinceClick;
    sinceClick.start();
    window->StartBtnWidget()->click();
    ASSERT_TRUE(form->IsRecording()) << window->Memo1Widget()->toPlainText().toStdString();
    const bool shown = QTest::qWaitFor([&] { return window->FreqDisplaytextWidget()->text() == "440 Hz"; }, 5000);
    const qint64 firstMs = sinceClick.elapsed();
    ASSERT_TRUE(shown) << "read-out '" << window->FreqDisplaytextWidget()->text().toStdString() << "' after 5 s\n"
                       << window->Memo1Widget()->toPlainText().toStdString();
    std::printf("[ measure  ] click on Start to \"440 Hz\" in the read-out: %lld ms\n",
                static_cast<long long>(firstMs));
    EXPECT_LE(firstMs, 3000);
    // The board in the memo runs too.
    EXPECT_EQ(window->Memo1().Line(2), "Running");
    EXPECT_EQ(window->Memo1().Line(4).rfind(" Max Freq: 44", 0), 0u) << window->Memo1().Line(4);

    pulse.SetToneFrequency(1000.0);
    QElapsedTimer sinceChange;
    sinceChange.start();
    const bool followed = QTest::qWaitFor(
        [&] {
            const std::optional<int> hz = ShownHz(*window);
            return hz && *hz >= 999 && *hz <= 1001;
        },
        8000);
    ASSERT_TRUE(followed) << "read-out '" << window->FreqDisplaytextWidget()->text().toStdString()
                          << "' 8 s after the change";
    std::printf("[ measure  ] tone change to 1000 Hz in the read-out after %lld ms\n",
                static_cast<long long>(sinceChange.elapsed()));
    EXPECT_TRUE(form->IsRecording());

    // Closing stops the recorder and closes its device before the window goes.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(form->IsRecording());
    ASSERT_NE(form->GetWaveIn(), nullptr);
    EXPECT_FALSE(form->GetWaveIn()->DeviceOpen);
    const std::string memo = window->Memo1Widget()->toPlainText().toStdString();
    EXPECT_NE(memo.find("Stopped"), std::string::npos) << memo;
    // The device's "Closing" and stale buffers still queued are handled or
    // dropped without harm; the read-out keeps its last value.
    QTest::qWait(300);
    EXPECT_TRUE(ShownHz(*window).has_value());
    assembled.reset();
}

// The tuning view's reference tone, as a guitarist tunes by ear: the string
// nearest the tone read is what the button plays. Played into the private
// server's sink, whose monitor the window records, the window's own
// reading hears the string's frequency in tune, and the view says that the
// input hears the tone; a second click stops it.
TEST(WindowLive, TheReferenceToneButtonPlaysTheNearestStringAndTheInputHearsIt) {
    TONWICK_SKIP_WITHOUT_PULSEAUDIO();
    TPulseSandbox pulse;
    ASSERT_TRUE(StartWithTone(pulse, 105.0));  // A2 -80.5 cents
    platform::UsePulseAudioWaveIn();
    const TLiveApplication app;
    const tonwick::test::TPrivateSettings config;
    ASSERT_TRUE(config.IsValid());
    tonwick::TOptions options;
    options.Tuning.instrument = "guitar";
    auto assembled = std::make_unique<tonwick::TMainWindow>(tonwick::MakeRunRequest(options));
    assembled->Settings().SetToneLevelDbfs(-12.0);
    std::optional<meter::TReading> last;
    assembled->Source().Subscribe([&](const tonwick::TBufferReading& reading) { last = reading.reading; });
    vcl::TQtWindow* const window = &assembled->Window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 10000));
    ASSERT_NE(assembled->Extras(), nullptr);
    tonwick::TReferenceTone* const tone = assembled->Extras()->Layout()->ReferenceTone();
    ASSERT_NE(tone, nullptr);
    EXPECT_EQ(tone->Button()->text(), QStringLiteral("Play A4"));  // nothing read yet: the reference
    EXPECT_TRUE(tone->Button()->isVisible());

    window->StartBtnWidget()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tone->Button()->text() == QStringLiteral("Play string A2"); }, 5000))
        << tone->Button()->text().toStdString();
    EXPECT_NEAR(tone->TargetHz(), 110.0, 1e-6);

    // Only the reference tone sounds now.
    pulse.StopTone();
    tone->Button()->click();
    EXPECT_TRUE(tone->Playing());
    EXPECT_EQ(tone->Button()->text(), QStringLiteral("Stop string A2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tone->Notice()->isVisible(); }, 5000));
    const bool heard = QTest::qWaitFor(
        [&] { return last && last->tone && std::abs(last->hz - 110.0) < 0.05 && std::abs(last->string.cents) < 0.5; },
        8000);
    const auto row = [](const meter::TReading& reading) {
        return tonwick::PackReadingRow(tonwick::ReadingRowParts(reading), std::numeric_limits<int>::max()).front();
    };
    ASSERT_TRUE(heard) << (last ? row(*last) : std::string("no reading"));
    std::printf("[ measure  ] the reference tone A2 read back by the window: %s\n", row(*last).c_str());

    tone->Toggle();
    EXPECT_FALSE(tone->Playing());
    EXPECT_FALSE(tone->Notice()->isVisible());
    EXPECT_TRUE(tone->Button()->text().startsWith(QStringLiteral("Play ")));
    EXPECT_TRUE(window->close());
    assembled.reset();
}

}  // namespace
