// The window's log and copy as a user meets them: the program's window with
// its added controls (TWindowExtras), recording from the simulated device;
// "Save log…" with the file dialog replaced by a chosen path, the log file
// read back after a short run, and Ctrl+C and the read-out's menu.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ReadingSource.h"
#include "app/ReadingStream.h"
#include "app/Settings.h"
#include "app/U_Tonwick.h"
#include "app/window/ReadingExport.h"
#include "app/window/WindowExtras.h"
#include "meter/Tuning.h"
#include "platform/SimulatedWaveIn.h"
#include "platform/qt/QtWindow.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/Scratch.h"
#include "tests/window/AssembledWindow.h"

namespace {

using namespace tonwick;

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells(1);
    for (const char c : row) {
        if (c == ',')
            cells.emplace_back();
        else
            cells.back() += c;
    }
    return cells;
}

// Files and settings of this test process only.
std::string Scratch(const std::string& name) { return tonwick::test::ProcessScratch("tonwick-export-", name); }

// The user's settings in a folder of this process.
class ReadingExport : public window_tests::TAssembledWindow {
protected:
    ReadingExport() : TAssembledWindow(Scratch("config")) {}

    void SetUp() override {
        TAssembledWindow::SetUp();
        extras->ReadingExport().SetChooseFile([this](const std::string& suggested) {
            suggestions.push_back(suggested);
            return chosen;
        });
        Show();
    }

    QCheckBox* SaveLog() { return window.findChild<QCheckBox*>(QStringLiteral("SaveLog")); }
    QLabel* LogStatus() { return window.findChild<QLabel*>(QStringLiteral("LogStatus")); }

    // Records `count` tone buffers, each handled before the next.
    void Record(int count) { RecordTone(440.0, 100.0, count); }

    std::string chosen;                    // what the "dialog" answers
    std::vector<std::string> suggestions;  // what it was asked with
};

TEST_F(ReadingExport, SaveLogWritesTheCsvOfEveryReadingWhileChecked) {
    ASSERT_NE(SaveLog(), nullptr);
    EXPECT_EQ(SaveLog()->text().toStdString(), "Save log\u2026");
    EXPECT_FALSE(SaveLog()->isChecked());  // off by default

    chosen = Scratch("run.csv");
    window.StartBtnWidget()->click();
    SaveLog()->click();
    ASSERT_TRUE(SaveLog()->isChecked());
    EXPECT_EQ(LogStatus()->text().toStdString(), "Saving to run.csv");
    Record(3);
    SaveLog()->click();  // off: the log ends, the run goes on
    EXPECT_FALSE(SaveLog()->isChecked());
    Record(1);
    window.StopBtnWidget()->click();

    const std::vector<std::string> lines = FileLines(chosen);
    ASSERT_EQ(lines.size(), 1u + 3) << ::testing::PrintToString(lines);
    std::string header;
    for (const std::string_view name : ReadingFieldNames) header += (header.empty() ? "" : ",") + std::string(name);
    EXPECT_EQ(lines[0], header);
    const QRegularExpression utc(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"));
    for (std::size_t k = 1; k <= 3; ++k) {
        const std::vector<std::string> cells = Cells(lines[k]);
        ASSERT_EQ(cells.size(), std::size(ReadingFieldNames)) << lines[k];
        EXPECT_EQ(std::stod(cells[0]), static_cast<double>(k) * 8192.0 / 11025.0);
        EXPECT_EQ(cells[1], std::to_string(k));  // every buffer, once
        // A live input: each row carries its wall-clock time.
        EXPECT_TRUE(utc.match(QString::fromStdString(cells[2])).hasMatch()) << cells[2];
        EXPECT_NEAR(std::stod(cells[3]), 440.0, 1.0);
        EXPECT_EQ(cells[5], "A4");
        EXPECT_EQ(cells[10], "440 Hz");
        EXPECT_EQ(cells[11], "440.1");  // as the board shows it
    }
    // The path is remembered and offered next time.
    EXPECT_EQ(TSettings().LogFilePath(), chosen);
    SaveLog()->click();
    ASSERT_EQ(suggestions.size(), 2u);
    EXPECT_EQ(suggestions[1], chosen);
}

// In tones mode the log has the mode's columns after the reading's, as the
// console's CSV has.
TEST_F(ReadingExport, TonesModeAddsItsColumnsToTheLog) {
    source->SetPolyphony({meter::TPolyphonyMode::Tones, 2});
    chosen = Scratch("tones.csv");
    window.StartBtnWidget()->click();
    SaveLog()->click();
    Record(2);
    window.StopBtnWidget()->click();

    const std::vector<std::string> lines = FileLines(chosen);
    ASSERT_EQ(lines.size(), 1u + 2) << ::testing::PrintToString(lines);
    const std::vector<std::string> header = Cells(lines[0]);
    const std::size_t at = std::size(ReadingFieldNames);
    ASSERT_GT(header.size(), at);
    EXPECT_EQ(header[at], "tone1_hz");
    EXPECT_NE(std::find(header.begin(), header.end(), "tone2_hz"), header.end());
    EXPECT_EQ(std::find(header.begin(), header.end(), "tone3_hz"), header.end());
    for (std::size_t k = 1; k <= 2; ++k) EXPECT_EQ(Cells(lines[k]).size(), header.size()) << lines[k];
}

TEST_F(ReadingExport, CancelledDialogLeavesTheBoxOff) {
    chosen = "";
    SaveLog()->click();
    EXPECT_EQ(suggestions.size(), 1u);
    EXPECT_FALSE(SaveLog()->isChecked());
    EXPECT_EQ(TSettings().LogFilePath(), "");
}

TEST_F(ReadingExport, UnwritableFileIsSaidAndUnchecksTheBox) {
    chosen = "/nonexistent/folder/run.csv";
    SaveLog()->click();
    EXPECT_FALSE(SaveLog()->isChecked());
    EXPECT_TRUE(LogStatus()->text().startsWith(QStringLiteral("Log stopped: /nonexistent/folder/run.csv: ")))
        << LogStatus()->text().toStdString();
    // The run is not disturbed.
    window.StartBtnWidget()->click();
    Record(1);
    EXPECT_EQ(window.Memo1().Line(3), "Buffer # 1");
}

// A change of the tuning while logging: lines name the tuning their note was
// read in; a change that needs other columns than the header's ends the log.
TEST_F(ReadingExport, EachLineNamesTheTuningItsNoteWasReadIn) {
    const auto tuned = [&](std::string_view temperament) {
        meter::TMeterSettings chosenSettings = source->Settings();
        chosenSettings.tuning = *meter::Temperament(temperament);
        source->SetSettings(chosenSettings);
    };
    tuned("werckmeister3");
    chosen = Scratch("tuned.csv");
    window.StartBtnWidget()->click();
    SaveLog()->click();
    Record(1);
    tuned("just");
    Record(1);
    tuned("equal");  // the header has tuning columns that equal temperament leaves out
    Record(1);
    EXPECT_FALSE(SaveLog()->isChecked());
    EXPECT_EQ(LogStatus()->text().toStdString(), "Log stopped: tuning changed; start a new log");
    window.StopBtnWidget()->click();

    const std::vector<std::string> lines = FileLines(chosen);
    ASSERT_EQ(lines.size(), 1u + 2) << ::testing::PrintToString(lines);
    const std::vector<std::string> header = Cells(lines[0]);
    const std::size_t at = std::size(ReadingFieldNames);
    ASSERT_GT(header.size(), at);
    EXPECT_EQ(header[at], "temperament");
    EXPECT_EQ(Cells(lines[1])[at], "werckmeister3");
    EXPECT_EQ(Cells(lines[2])[at], "just");
}

TEST_F(ReadingExport, CtrlCCopiesTheReadingUnlessTheMemoHasASelection) {
    QAction* copy = extras->ReadingExport().CopyAction();
    EXPECT_FALSE(copy->isEnabled());  // nothing to copy yet
    EXPECT_TRUE(window.FreqDisplaytextWidget()->actions().contains(copy));
    EXPECT_EQ(window.FreqDisplaytextWidget()->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(copy->text().toStdString(), "Copy reading");

    window.StartBtnWidget()->click();
    Record(2);
    ASSERT_TRUE(copy->isEnabled());
    ASSERT_TRUE(source->LastReading().has_value());
    const QString reading = QString::fromStdString(FormatReadingText(*source->LastReading()));
    EXPECT_TRUE(QRegularExpression(QString::fromUtf8(R"(^44\d\.\d+ Hz ± \d+\.\d+, A4 [+-]\d+\.\d\d cents$)"))
                    .match(reading)
                    .hasMatch())
        << reading.toStdString();

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    window.Memo1Widget()->setFocus();
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(window.Memo1Widget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), reading.toStdString());

    // With a selection, Ctrl+C in the memo copies the selection.
    QTextCursor cursor = window.Memo1Widget()->textCursor();
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    window.Memo1Widget()->setTextCursor(cursor);
    QTest::keyClick(window.Memo1Widget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Messages");

    // Focus elsewhere: the reading again.
    window.StartBtnWidget()->setFocus();
    QTest::keyClick(window.StartBtnWidget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), reading.toStdString());
}

// The added controls sit in the free area right of the memo, between the
// reading panel's place and the bottom line, clear of the five controls.
TEST_F(ReadingExport, ControlsStayInTheirPartOfTheFreeArea) {
    for (QWidget* widget : {static_cast<QWidget*>(SaveLog()), static_cast<QWidget*>(LogStatus())}) {
        const QRect r = widget->geometry();
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_GE(r.left(), 580);
        EXPECT_LE(r.right(), 920);
        EXPECT_GE(r.top(), 470);
        EXPECT_LE(r.bottom(), 520);
        for (QWidget* designed :
             {static_cast<QWidget*>(window.Memo1Widget()), static_cast<QWidget*>(window.StartBtnWidget()),
              static_cast<QWidget*>(window.StopBtnWidget()), static_cast<QWidget*>(window.FreqDisplaytextWidget()),
              static_cast<QWidget*>(window.StaticText1Widget())})
            EXPECT_FALSE(r.intersects(designed->geometry())) << designed->objectName().toStdString();
    }
}

}  // namespace
