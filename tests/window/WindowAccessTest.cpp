// The window as a screen reader and the keyboard meet it: the views'
// accessible names, texts and values through Qt's accessibility interface
// (no screen reader needed), the announcements' pace, the tab order and
// the shortcuts.
#include <QAccessible>
#include <QApplication>
#include <QFocusFrame>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "app/window/PlotViews.h"
#include "app/window/TuningView.h"
#include "app/window/WindowAccess.h"
#include "app/window/WindowLayout.h"
#include "tests/window/AssembledWindow.h"
#include "tests/window/WindowFixture.h"

namespace {

using tonwick::TTuningAnnouncer;
using tonwick::TTuningDisplay;
using window_tests::WaitFor;

QAccessibleInterface* Accessible(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    EXPECT_NE(face, nullptr);
    return face;
}

class Access : public window_tests::TAssembledWindow {
protected:
    explicit Access(const tonwick::TOptions& options = {}) : TAssembledWindow("", options) {}

    tonwick::TTuningView& Tuning() { return *extras->Layout()->Tuning(); }
    tonwick::TWindowAccess& WindowAccess() { return extras->Access(); }

    // The window shown, active, with the focus in the memo.
    void ShowActive() {
        Show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
        window.Memo1Widget()->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == window.Memo1Widget(); }));
    }
};

class Speaking : public Access {
protected:
    Speaking() : Access(SpeakOption()) {}

    static tonwick::TOptions SpeakOption() {
        tonwick::TOptions options;
        options.Speak = true;
        return options;
    }
    void SetUp() override {
        Access::SetUp();
        WindowAccess().OnAnnounce = [this](const std::string& text) { said.push_back(text); };
    }
    std::vector<std::string> said;
};

TEST_F(Access, TheTuningViewGivesItsNoteCentsAndDisplay) {
    QAccessibleInterface* face = Accessible(&Tuning());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Tuning"));
    EXPECT_EQ(face->text(QAccessible::Value), QStringLiteral("no tone"));
    QAccessibleValueInterface* value = face->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), -50.0);
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 50.0);

    // A4 three cents sharp, read as the program reads it.
    window.StartBtnWidget()->click();
    RecordTone(440.0 * std::exp2(3.0 / 1200.0), 90.0, 3);
    ASSERT_EQ(Tuning().NoteText(), QStringLiteral("A4"));
    const QString shown = Tuning().NoteText() + u' ' + Tuning().CentsText();
    EXPECT_EQ(face->text(QAccessible::Value), shown);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("A4 +"))) << shown.toStdString();
    EXPECT_NEAR(value->currentValue().toDouble(), 3.0, 0.5);
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), *Tuning().ShownCents());
    // The description says what is read, then which display shows it.
    EXPECT_TRUE(face->text(QAccessible::Description).startsWith(shown + QStringLiteral(". Gauge")))
        << face->text(QAccessible::Description).toStdString();
    Tuning().SetDisplay(TTuningDisplay::Strobe);
    EXPECT_TRUE(face->text(QAccessible::Description).startsWith(shown + QStringLiteral(". Strobe")))
        << face->text(QAccessible::Description).toStdString();
    // With an instrument, the string tuned comes first, then the note
    // played: A4 is none of the guitar's, E4 (330 Hz) its first.
    meter::TMeterSettings guitar = source->Settings();
    guitar.strings = *meter::StringPreset("guitar");
    source->SetSettings(guitar);
    RecordTone(440.0 * std::exp2(-500.0 / 1200.0), 90.0, 3);
    const QString e4 = face->text(QAccessible::Value);
    EXPECT_TRUE(e4.startsWith(QStringLiteral("string E4 "))) << e4.toStdString();
    EXPECT_TRUE(e4.contains(QStringLiteral(" cents, note E4 "))) << e4.toStdString();
    // Silence: no tone, and the value at the scale's middle.
    RecordTone(440.0, 0.0, 2);
    EXPECT_EQ(face->text(QAccessible::Value), QStringLiteral("no tone"));
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 0.0);
}

TEST_F(Access, ThePlotsSayWhatTheyShow) {
    QAccessibleInterface* spectrum = Accessible(extras->Layout()->Spectrum());
    QAccessibleInterface* history = Accessible(extras->Layout()->History());
    ASSERT_TRUE(spectrum && history);
    EXPECT_EQ(spectrum->text(QAccessible::Name), QStringLiteral("Spectrum"));
    EXPECT_EQ(history->text(QAccessible::Name), QStringLiteral("History"));
    EXPECT_EQ(spectrum->text(QAccessible::Value), QStringLiteral("no buffer yet"));
    EXPECT_EQ(history->text(QAccessible::Value), QStringLiteral("no readings yet, last 1 min"));

    window.StartBtnWidget()->click();
    RecordTone(440.0, 90.0, 3);
    // The board's largest component lies on a bin next to the tone.
    const QString components = spectrum->text(QAccessible::Value);
    EXPECT_TRUE(components.startsWith(QStringLiteral("largest component 44"))) << components.toStdString();
    EXPECT_TRUE(components.contains(QStringLiteral("; second "))) << components.toStdString();
    const QString last = history->text(QAccessible::Value);
    EXPECT_TRUE(last.startsWith(QStringLiteral("last reading 4"))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral(" Hz \u00b1 "))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral(", A4 "))) << last.toStdString();
    EXPECT_TRUE(last.endsWith(QStringLiteral("; last 1 min"))) << last.toStdString();
    EXPECT_TRUE(history->text(QAccessible::Description).endsWith(last));
}

// What is said over a sequence of readings: seconds, note, cents, in tune.
TEST(TuningAnnouncer, SpeaksANewNoteAndComingInTuneAtMostOnceASecond) {
    const std::vector<std::tuple<double, std::string, std::string, bool, std::string>> readings = {
        {0.0, "", "", false, ""},                             // no tone: nothing
        {0.1, "A4", "+20.0 cents", false, "A4 +20.0 cents"},  // a new note
        {0.2, "A4", "+19.0 cents", false, ""},                // the same note again
        {0.6, "A4", "+3.0 cents", true, ""},                  // in tune, but within the second
        {1.2, "A4", "+2.0 cents", true, "A4 in tune"},        // still so once it is over
        {1.3, "A4", "+1.0 cents", true, ""},                  // in tune again: nothing new
        {2.5, "A4", "+8.0 cents", false, ""},                 // out of the zone: not said
        {2.6, "A4", "+4.0 cents", true, "A4 in tune"},        // back in
        {2.8, "B4", "-30.0 cents", false, ""},                // a new note within the second...
        {3.2, "A4", "+4.0 cents", true, ""},                  // ...gone again: nothing said
        {3.7, "B4", "-30.0 cents", false, "B4 -30.0 cents"},
        {4.0, "", "", false, ""},  // silence keeps the note spoken
        {5.0, "B4", "-29.0 cents", false, ""},
        {6.0, "C5", "+1.0 cents", true, "C5 in tune"},  // a new note in tune
    };
    TTuningAnnouncer announcer;
    for (const auto& [seconds, note, cents, inTune, expected] : readings)
        EXPECT_EQ(announcer.Take(seconds, note, cents, inTune), expected) << "at " << seconds << " s";
}

TEST_F(Speaking, ANewNoteIsAnnouncedOnceNotAtEveryReading) {
    window.StartBtnWidget()->click();
    RecordTone(440.0 * std::exp2(20.0 / 1200.0), 90.0, 6);
    ASSERT_EQ(said.size(), 1U);
    EXPECT_EQ(said[0], Tuning().NoteText().toStdString() + " " + Tuning().CentsText().toStdString());
    EXPECT_EQ(said[0].substr(0, 4), "A4 +");
    EXPECT_TRUE(WindowAccess().Speaking());
}

TEST_F(Access, SaysNothingUnlessAsked) {
    std::vector<std::string> said;
    WindowAccess().OnAnnounce = [&said](const std::string& text) { said.push_back(text); };
    EXPECT_FALSE(WindowAccess().Speaking());
    window.StartBtnWidget()->click();
    RecordTone(440.0, 90.0, 3);
    EXPECT_TRUE(said.empty());
    // Ctrl+K turns it on, says so, and is stored for the next run.
    ShowActive();
    QTest::keyClick(window.Memo1Widget(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(WindowAccess().Speaking());
    EXPECT_TRUE(settings.Speak());
    ASSERT_EQ(said.size(), 1U);
    EXPECT_EQ(said[0], "speaking the note");
    RecordTone(440.0, 90.0, 2);
    ASSERT_EQ(said.size(), 2U);
    EXPECT_EQ(said[1], "A4 in tune");
    // Off and on again: the note being read is said anew.
    QTest::keyClick(window.Memo1Widget(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_FALSE(settings.Speak());
    RecordTone(440.0, 90.0, 2);
    QTest::keyClick(window.Memo1Widget(), Qt::Key_K, Qt::ControlModifier);
    RecordTone(440.0, 90.0, 2);
    EXPECT_EQ(said, (std::vector<std::string>{"speaking the note", "A4 in tune", "not speaking", "speaking the note",
                                              "A4 in tune"}));
}

TEST_F(Access, TabReachesEveryControlInOrder) {
    ShowActive();
    const QList<QWidget*> chain = WindowAccess().TabChain();
    // The designed controls first in their designed order, the tuning view
    // among the added ones, the history's span last.
    ASSERT_GE(chain.size(), 6);
    EXPECT_EQ(chain[0], window.Memo1Widget());
    EXPECT_EQ(chain[1], window.StartBtnWidget());
    EXPECT_EQ(chain[2], window.StopBtnWidget());
    EXPECT_EQ(chain[3], window.StaticText1Widget());
    EXPECT_TRUE(chain.contains(&Tuning()));
    EXPECT_EQ(chain.back(), extras->Layout()->History()->SpanBox());

    std::vector<QWidget*> reached;
    for (qsizetype i = 0; i < chain.size(); ++i) {
        reached.push_back(QApplication::focusWidget());
        // The tuning view paints no focus of its own: a frame round it shows it.
        auto* frame = window.findChild<QFocusFrame*>();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->isVisible(), QApplication::focusWidget() == &Tuning());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(QApplication::focusWidget(), window.Memo1Widget()) << "Tab comes round to the memo";
    ASSERT_EQ(reached.size(), static_cast<std::size_t>(chain.size()));
    for (std::size_t i = 0; i < reached.size(); ++i)
        EXPECT_EQ(reached[i], chain[static_cast<qsizetype>(i)])
            << "stop " << i << ": " << (reached[i] ? reached[i]->metaObject()->className() : "nothing");

    // Every control that takes the keyboard's focus is in the chain.
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        const bool takesTab = (widget->focusPolicy() & Qt::TabFocus) != 0;
        if (widget->isVisible() && takesTab && !widget->focusProxy() && widget->isEnabled()) {
            EXPECT_TRUE(chain.contains(widget))
                << widget->metaObject()->className() << " '" << widget->objectName().toStdString() << "' is left out";
        }
    }
}

TEST_F(Access, CtrlRStartsAndStopsAndTheCaptionsStay) {
    ShowActive();
    QTest::keyClick(window.Memo1Widget(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(form.IsRecording());
    EXPECT_EQ(window.Memo1Widget()->toPlainText().split(u'\n').value(0), QStringLiteral("Messages"));
    RecordTone(440.0, 90.0, 1);
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(form.IsRecording());
    EXPECT_EQ(window.Memo1Widget()->toPlainText().split(u'\n').last(), QStringLiteral("Stopped"));
    EXPECT_EQ(window.StartBtnWidget()->text(), QStringLiteral("Start"));
    EXPECT_EQ(window.StopBtnWidget()->text(), QStringLiteral("Stop"));

    // Ctrl+G: the strobe, kept in the settings, and back.
    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(Tuning().Display(), TTuningDisplay::Strobe);
    EXPECT_EQ(settings.TuningDisplay(), TTuningDisplay::Strobe);
    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(Tuning().Display(), TTuningDisplay::Gauge);

    // Ctrl+T reaches the reference tone's entry point once there is one.
    int played = 0;
    QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
    WindowAccess().OnReferenceTone = [&played] { ++played; };
    QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(played, 1);
}

}  // namespace
