// The program's window as a user drives it: the Qt window bound to the
// window's logic (as the program binds them), recording from the simulated
// device, with clicks on its buttons, a real modal box at the message limit
// and a close.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/U_Tonwick.h"
#include "platform/SimulatedWaveIn.h"
#include "platform/qt/QtWindow.h"
#include "tests/window/AssembledWindow.h"
#include "tests/window/ToneRecording.h"
#include "tests/window/WindowFixture.h"

namespace {

using window_tests::WaitFor;

// The window as the program assembles it, with its five designed controls
// alone.
class WiredWindow : public window_tests::TAssembledWindow {
protected:
    WiredWindow() : TAssembledWindow("", {}, false) {}

    void SetUp() override {
        TAssembledWindow::SetUp();
        Show();
    }

    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        lines.reserve(static_cast<std::size_t>(window.Memo1().Count()));
        for (int i = 0; i < window.Memo1().Count(); ++i) lines.push_back(window.Memo1().Line(i));
        return lines;
    }

    // Records `count` tone buffers, each handled before the next.
    void Record(int count) { RecordTone(440.0, 100.0, count); }
};

TEST_F(WiredWindow, StartShowsTheBoardAndTheToneAndStopEndsTheRun) {
    window.StartBtnWidget()->click();
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"Messages", "---------", "Running", "Buffer # ", "Largest frequency component",
                                        "2nd largest freq. componenent", "Performance statistics"}));
    Record(2);
    EXPECT_EQ(window.Memo1().Line(3), "Buffer # 2");
    EXPECT_EQ(window.Memo1().Line(4).rfind(" Max Freq: 440.1Hz,  Amplitde: ", 0), 0u) << window.Memo1().Line(4);
    EXPECT_EQ(window.FreqDisplaytextWidget()->text(), QStringLiteral("440 Hz"));

    window.StopBtnWidget()->click();
    EXPECT_FALSE(device->IsOpen());
    ASSERT_TRUE(WaitFor([&] { return window.Memo1().Line(window.Memo1().Count() - 1) == "Closing"; }));
    EXPECT_EQ(window.Memo1().Line(window.Memo1().Count() - 2), "Stopped");
    // The read-out keeps the last frequency.
    EXPECT_EQ(window.FreqDisplaytextWidget()->text(), QStringLiteral("440 Hz"));
}

TEST_F(WiredWindow, StartDuringARunStartsAgainWithTheSameRecorder) {
    window.StartBtnWidget()->click();
    Record(3);
    const TWaveIn* recorder = form.GetWaveIn();
    window.StartBtnWidget()->click();
    EXPECT_EQ(form.GetWaveIn(), recorder);
    EXPECT_EQ(window.Memo1().Line(0), "Messages");
    EXPECT_EQ(window.Memo1().Line(3), "Buffer # ");
    Record(1);
    EXPECT_EQ(window.Memo1().Line(3), "Buffer # 1");
    ASSERT_TRUE(WaitFor([&] { return window.Memo1().Count() == 8; }));
    EXPECT_EQ(window.Memo1().Line(7), "Closing");
}

TEST_F(WiredWindow, TheHundredthMessageShowsTheBoxAndStopsRecording) {
    window.StartBtnWidget()->click();
    ASSERT_TRUE(form.IsRecording());
    for (int i = 1; i <= 99; ++i) form.RecorderMessage("message " + std::to_string(i));

    // The user reads the box and presses OK; recording goes on meanwhile.
    QString shown;
    bool recordingWhileShown = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        answer.stop();
        shown = box->text();
        recordingWhileShown = form.IsRecording();
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(10);
    form.RecorderMessage("message 100");

    EXPECT_EQ(shown, QStringLiteral("Possible error loop, recording stopping"));
    EXPECT_TRUE(recordingWhileShown);
    EXPECT_FALSE(form.IsRecording());
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(window.Memo1().Line(window.Memo1().Count() - 1), "message 99");
}

TEST_F(WiredWindow, ClosingTheWindowStopsTheRecorderAndClosesTheDevice) {
    window.StartBtnWidget()->click();
    Record(1);
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(form.IsRecording());
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(window.Memo1().Line(window.Memo1().Count() - 1), "Stopped");
}

}  // namespace
