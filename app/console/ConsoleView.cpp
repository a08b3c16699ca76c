// The console's window and its view. See ConsoleView.h.
#include "app/console/ConsoleView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <utility>

#include "app/ReadingTexts.h"
#include "app/ShownText.h"
#include "app/console/ConsoleOutput.h"
#include "product/Texts.h"

namespace tonwick::console {
namespace {

using namespace std::chrono_literals;

// Terminal controls of the board.
constexpr std::string_view CursorHome = "\x1b[H";
constexpr std::string_view HideCursor = "\x1b[?25l";
constexpr std::string_view ShowCursor = "\x1b[?25h";
constexpr std::string_view BoldOn = "\x1b[1m";
constexpr std::string_view StyleOff = "\x1b[0m";  // bold and faint alike
constexpr std::string_view FaintOn = "\x1b[2m";
constexpr std::string_view ClearToLineEnd = "\x1b[K";
constexpr std::string_view ClearToScreenEnd = "\x1b[J";

// How long the signal thread waits for a board being written before it
// gives the cursor back anyway.
constexpr auto CursorLockWait = 200ms;
constexpr auto CursorLockPoll = 1ms;

// The further rows of a string or tone that the width breaks, indented.
constexpr int ManyIndent = 6;

}  // namespace

// ---------------------------------------------------------------- the view

void TConsoleView::Appended(const std::string& text) {
    // The flag is set before OnLogFailed runs, so a line appended from that callback is dropped
    // and cannot call it again.
    if (!plainLog_ || !log_ || logFailed_) return;
    if (log_->WriteLine(Escaped(text))) return;
    logFailed_ = true;
    if (OnLogFailed) OnLogFailed();
}

void TConsoleView::Draw(const vcl::TMemoryMemo& memo, const std::string& readout,
                        const std::vector<std::string>& reading, const std::vector<TBoardRow>& many) {
    if (!terminal_) return;
    winsize ws{};
    int rows = 24, cols = 80;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        cols = ws.ws_col;
    }
    std::string out(CursorHome);
    out += HideCursor;
    auto styled = [&](std::string_view text, std::string_view style) {
        if (rows <= 1) return;
        --rows;
        out += style;
        // In display columns, not bytes; the last column stays free, so
        // that no terminal wraps the row.
        out.append(CutToWidth(text, cols - 1));
        if (!style.empty()) out += StyleOff;
        out += ClearToLineEnd;
        out += '\n';
    };
    auto row = [&](std::string_view text, bool bold) { styled(text, bold ? BoldOn : std::string_view()); };
    row(std::string(FormCaption) + "   " + readout, true);
    // The reading keeps all its parts on a narrow terminal: broken at its
    // gaps rather than cut.
    for (const std::string& part : PackReadingRow(reading, cols - 1)) row(part, false);
    // Every string or tone, a row each, its further parts indented under it.
    for (const TBoardRow& line : many) {
        const std::string_view style = line.emphasis == TRowEmphasis::Strong  ? BoldOn
                                       : line.emphasis == TRowEmphasis::Faint ? FaintOn
                                                                              : std::string_view();
        for (const std::string& part : PackBoardRow(line.parts, cols - 1, ManyIndent)) styled(Escaped(part), style);
    }
    row("", false);
    // A memo line wider than the terminal goes on in the rows under it.
    for (const std::string& line : memo.Lines())
        for (const std::string& part : WrapToWidth(Escaped(line), cols - 1)) row(part, false);
    out += ClearToScreenEnd;
    Write(out);
}

// Each row of the board ended in a newline, so the cursor already stands below it and only has to
// be shown.
void TConsoleView::Leave() {
    if (terminal_) Write(ShowCursor);
}

void TConsoleView::RestoreCursor() {
    if (!terminal_) return;
    const auto deadline = std::chrono::steady_clock::now() + CursorLockWait;
    // Only tries the lock, since a write to a stalled terminal could hold it without end. After
    // 200 ms the cursor is shown with or without it.
    std::unique_lock lock(outputMutex_, std::try_to_lock);
    while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(CursorLockPoll);
        lock.try_lock();
    }
    WriteAll(STDOUT_FILENO, ShowCursor);
}

// A whole board goes out under one lock, so RestoreCursor normally falls between boards. The lock
// is released before OnWriteFailed is called, which may therefore write to the terminal itself.
void TConsoleView::Write(std::string_view bytes) {
    if (failed_) return;
    int error = 0;
    {
        std::lock_guard lock(outputMutex_);
        error = WriteAll(STDOUT_FILENO, bytes);
    }
    if (error == 0) return;
    failed_ = true;
    if (OnWriteFailed) OnWriteFailed(error);
}

// ---------------------------------------------------------------- the memo

TConsoleMemo::TConsoleMemo(TConsoleView& view, std::function<void()> changed)
    : view_(view), changed_(std::move(changed)) {}

// Clearing, like changing a line, only redraws the board; the plain log keeps what it has printed.
void TConsoleMemo::Clear() {
    TMemoryMemo::Clear();
    changed_();
}

void TConsoleMemo::Add(const std::string& text) {
    // A text that is not listed goes nowhere: not to the memo, the log or OnAdd.
    if (Listed && !Listed(text)) return;
    TMemoryMemo::Add(text);
    view_.Appended(text);
    if (OnAdd) OnAdd(text);
    changed_();
}

void TConsoleMemo::SetLine(int index, const std::string& text) {
    TMemoryMemo::SetLine(index, text);
    changed_();
}

// ---------------------------------------------------------------- the window

TConsoleWindow::TConsoleWindow(TConsoleFormat format) : view_(format), memo_(view_, [this] { ScheduleDraw(); }) {}

void TConsoleWindow::ShowMessage(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// The first change posts a draw and later ones find it pending, so ten lines added in one turn
// cost one board.
void TConsoleWindow::ScheduleDraw() {
    if (!view_.Terminal() || drawPending_) return;
    drawPending_ = true;
    target_.Post([this] { DrawNow(); });
}

void TConsoleWindow::DrawNow() {
    drawPending_ = false;
    view_.Draw(memo_, freqDisplaytext_.Caption(), readingRow_, manyRows_);
}

void TConsoleWindow::SetReadingRow(std::vector<std::string> parts) {
    readingRow_ = std::move(parts);
    ScheduleDraw();
}

void TConsoleWindow::SetManyRows(std::vector<TBoardRow> rows) {
    manyRows_ = std::move(rows);
    ScheduleDraw();
}

}  // namespace tonwick::console
