// The console's window: TForm1's five controls in memory, whose memo goes to
// a plain log or to a board redrawn in place on the terminal. Used by the
// console run (ConsoleRun.cpp). Every member runs on the main thread,
// TConsoleView::RestoreCursor on the signal thread too.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/ConsoleOptions.h"
#include "app/ReadingStream.h"
#include "app/ReadingTexts.h"
#include "platform/MemoryVcl.h"
#include "platform/QtTarget.h"

namespace tonwick::console {

// Where the memo's lines go: a plain log or a board redrawn in place. Both
// show every text escaped (ShownText.h), so that a control character in a
// file name never reaches the terminal.
class TConsoleView {
public:
    explicit TConsoleView(TConsoleFormat format)
        : terminal_(format == TConsoleFormat::Board), plainLog_(format == TConsoleFormat::Log) {}

    bool Terminal() const { return terminal_; }
    // The plain log is written (not the board, nor a reading stream).
    bool PlainLog() const { return plainLog_; }

    // Where the plain log's lines go, in whole lines (the run's output).
    void SetLog(TLineOutput* log) { log_ = log; }
    // Called once, at the first line of the plain log that cannot be
    // written (the log's output says why); nothing is written after it.
    std::function<void()> OnLogFailed;
    // Called once, at the first write of the board that fails, with its
    // errno; nothing is written after it.
    std::function<void(int error)> OnWriteFailed;

    // A line was appended: the plain log prints it now.
    void Appended(const std::string& text);

    // The board as it stands, for the terminal: read-out and precise reading
    // on top (the reading's parts, ReadingRowParts, broken at their gaps
    // into as many rows as the width needs), in strum or tones mode the
    // block of every string or tone under it (PolyphonyBoardRows, each row
    // broken at its gaps too, its further rows indented; none: no block),
    // then the memo's lines, each wrapped to the terminal's width, as many
    // rows as fit. Widths are display columns (ShownText.h).
    void Draw(const vcl::TMemoryMemo& memo, const std::string& readout, const std::vector<std::string>& reading,
              const std::vector<TBoardRow>& many = {});

    // Leaves the terminal as it was found, below the last board.
    void Leave();

    // Main or signal thread. Shows the cursor, between two boards: waits a
    // little for one being written to be done.
    void RestoreCursor();

private:
    void Write(std::string_view bytes);

    const bool terminal_;
    const bool plainLog_;
    TLineOutput* log_ = nullptr;
    bool logFailed_ = false;  // main thread
    bool failed_ = false;     // main thread
    std::mutex outputMutex_;  // one write to standard output at a time
};

// The memo: a list of lines like the tests' memo, echoed to the view.
class TConsoleMemo final : public vcl::TMemoryMemo {
public:
    TConsoleMemo(TConsoleView& view, std::function<void()> changed);

    void Clear() override;
    void Add(const std::string& text) override;
    void SetLine(int index, const std::string& text) override;

    // Each appended text, for the reading streams.
    std::function<void(const std::string&)> OnAdd;
    // Whether a text is listed at all; unset: every text.
    std::function<bool(const std::string&)> Listed;

private:
    TConsoleView& view_;
    std::function<void()> changed_;
};

class TConsoleWindow final : public vcl::TWindow {
public:
    explicit TConsoleWindow(TConsoleFormat format);

    vcl::TMemo& Memo1() override { return memo_; }
    vcl::TButton& StartBtn() override { return startBtn_; }
    vcl::TButton& StopBtn() override { return stopBtn_; }
    vcl::TStaticText& StaticText1() override { return staticText1_; }
    vcl::TStaticText& FreqDisplaytext() override { return freqDisplaytext_; }

    // No modal box in a terminal: the text goes to standard error and the
    // box counts as dismissed.
    void ShowMessage(const std::string& text) override;
    // There is no link to click in the console.
    void OpenUrl(const std::string&) override {}
    HWND Handle() override { return &target_; }

    TConsoleView& View() { return view_; }
    const vcl::TMemoryMemo& Memo() const { return memo_; }
    void SetOnAdd(std::function<void(const std::string&)> hook) { memo_.OnAdd = std::move(hook); }
    void SetListed(std::function<bool(const std::string&)> listed) { memo_.Listed = std::move(listed); }

    // The terminal board is redrawn once per turn of the event loop, however
    // many lines changed meanwhile.
    void ScheduleDraw();
    void DrawNow();
    // The precise reading's row of the board, in its parts (ReadingRowParts).
    void SetReadingRow(std::vector<std::string> parts);
    // The block of strum or tones mode under it (PolyphonyBoardRows); empty:
    // none, as in the single-note mode.
    void SetManyRows(std::vector<TBoardRow> rows);

private:
    TConsoleView view_;
    TConsoleMemo memo_;
    vcl::TMemoryControl startBtn_;
    vcl::TMemoryControl stopBtn_;
    vcl::TMemoryControl staticText1_;
    vcl::TMemoryControl freqDisplaytext_;
    platform::TQtTarget target_;
    bool drawPending_ = false;
    std::vector<std::string> readingRow_;
    std::vector<TBoardRow> manyRows_;
};

}  // namespace tonwick::console
