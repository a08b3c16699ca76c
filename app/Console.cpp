// Console front-end: TForm1 on a window of memory controls whose memo writes
// to standard output, on a QCoreApplication event loop.
#include "Console.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "Instrument.h"
#include "MemoryVcl.h"
#include "QtTarget.h"
#include "ReadingStream.h"
#include "U_Tonwick.h"
#include "WindowTexts.h"

namespace tonwick {
namespace {

// Ctrl-C and SIGTERM: the handler only writes a byte into a pipe; the event
// loop reads it and stops the run on the main thread.
int signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
}

// Where the memo's lines go: a plain log or a board redrawn in place (or
// neither, while a reading stream writes the output).
class TConsoleView {
public:
    explicit TConsoleView(TConsoleFormat format)
        : terminal_(format == TConsoleFormat::Board), plainLog_(format == TConsoleFormat::Log) {}

    bool Terminal() const { return terminal_; }
    bool PlainLog() const { return plainLog_; }

    // A line was appended: the plain log prints it now.
    void Appended(const std::string& text) {
        if (plainLog_) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
    }

    // The board as it stands, for the terminal: read-out on top, then the
    // memo's lines, each cut to the terminal's width, as many as fit.
    void Draw(const vcl::TMemoryMemo& memo, const std::string& readout) {
        if (!terminal_) return;
        winsize ws{};
        int rows = 24, cols = 80;
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
            rows = ws.ws_row;
            cols = ws.ws_col;
        }
        std::string out = "\x1b[H\x1b[?25l";
        auto row = [&](std::string_view text, bool bold) {
            if (rows <= 1) return;
            --rows;
            if (bold) out += "\x1b[1m";
            out.append(text.substr(0, static_cast<std::size_t>(cols - 1)));
            if (bold) out += "\x1b[0m";
            out += "\x1b[K\n";
        };
        row(std::string(FormCaption) + "   " + readout, true);
        row("", false);
        for (const std::string& line : memo.Lines()) {
            // A line break inside a message shows as a further row, so
            // that no part of the message is overwritten.
            std::size_t from = 0;
            for (;;) {
                std::size_t to = line.find_first_of("\r\n", from);
                row(std::string_view(line).substr(from, to == std::string::npos ? std::string::npos : to - from), false);
                if (to == std::string::npos) break;
                from = to + 1;
            }
        }
        out += "\x1b[J";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }

    // Leaves the terminal as it was found, below the last board.
    void Finish() {
        if (terminal_) {
            std::fputs("\x1b[?25h", stdout);
            std::fflush(stdout);
        }
    }

private:
    bool terminal_;
    bool plainLog_;
};

// The memo: a list of lines like the tests' memo, echoed to the view.
class TConsoleMemo final : public vcl::TMemoryMemo {
public:
    TConsoleMemo(TConsoleView& view, std::function<void()> changed)
        : view_(view), changed_(std::move(changed)) {}

    void Clear() override { TMemoryMemo::Clear(); changed_(); }
    void Add(const std::string& text) override {
        TMemoryMemo::Add(text);
        view_.Appended(text);
        if (OnAdd) OnAdd(text);
        changed_();
    }
    void SetLine(int index, const std::string& text) override {
        TMemoryMemo::SetLine(index, text);
        changed_();
    }

    // Each appended text, for the reading streams.
    std::function<void(const std::string&)> OnAdd;

private:
    TConsoleView& view_;
    std::function<void()> changed_;
};

class TConsoleWindow final : public vcl::TWindow {
public:
    explicit TConsoleWindow(TConsoleFormat format)
        : view_(format), memo_(view_, [this] { ScheduleDraw(); }) {}

    vcl::TMemo& Memo1() override { return memo_; }
    vcl::TButton& StartBtn() override { return startBtn_; }
    vcl::TButton& StopBtn() override { return stopBtn_; }
    vcl::TStaticText& StaticText1() override { return staticText1_; }
    vcl::TStaticText& FreqDisplaytext() override { return freqDisplaytext_; }

    // No modal box in a terminal: the text goes to standard error and the
    // box counts as dismissed.
    void ShowMessage(const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
    // There is no link to click in the console.
    void OpenUrl(const std::string&) override {}
    HWND Handle() override { return &target_; }

    TConsoleView& View() { return view_; }
    const vcl::TMemoryMemo& Memo() const { return memo_; }
    void SetOnAdd(std::function<void(const std::string&)> hook) { memo_.OnAdd = std::move(hook); }

    // The terminal board is redrawn once per turn of the event loop, however
    // many lines changed meanwhile.
    void ScheduleDraw() {
        if (!view_.Terminal() || drawPending_) return;
        drawPending_ = true;
        target_.Post([this] { DrawNow(); });
    }
    void DrawNow() {
        drawPending_ = false;
        view_.Draw(memo_, freqDisplaytext_.Caption());
    }

private:
    TConsoleView view_;
    TConsoleMemo memo_;
    vcl::TMemoryControl startBtn_;
    vcl::TMemoryControl stopBtn_;
    vcl::TMemoryControl staticText1_;
    vcl::TMemoryControl freqDisplaytext_;
    platform::TQtTarget target_;
    bool drawPending_ = false;
};

}  // namespace

int RunConsole(int argc, char** argv, const TConsoleOptions& options) {
    // --output takes the place of standard output, before anything runs.
    if (std::string error; !options.OutputFile.empty() && !RedirectStandardOutput(options.OutputFile, &error)) {
        std::fprintf(stderr, "tonwick: %s\n", error.c_str());
        return 1;
    }
    TConsoleFormat format = options.Format;
    if (format == TConsoleFormat::Auto)
        format = isatty(STDOUT_FILENO) == 1 ? TConsoleFormat::Board : TConsoleFormat::Log;

    QCoreApplication app(argc, argv);
    const bool fromFile = options.FileBuffers > 0;

    TConsoleWindow window(format);
    window.StartBtn().SetCaption("Start");
    window.StopBtn().SetCaption("Stop");
    window.StaticText1().SetCaption(std::string(CreditLine));
    window.FreqDisplaytext().SetCaption("0 Hz");
    TForm1 form(window);
    TInstrument instrument(form, !fromFile);

    int status = 0;
    bool finished = false;
    // Stops the run and quits once the notifications that the stop caused
    // (the device's "Closing") have been handled: they were posted before.
    auto finish = [&](int exitStatus) {
        if (finished) return;
        finished = true;
        status = exitStatus;
        form.StopBtnClick(nullptr);
        window.Handle()->Post([&] { QCoreApplication::quit(); });
    };

    // The reading streams: a line per analysed buffer and per message. A
    // failed write ends the run with status 1; a reader that went away (a
    // closed pipe) ends it quietly.
    TLineOutput out(STDOUT_FILENO, options.OutputFile.empty() ? "standard output" : options.OutputFile);
    TLineOutput err(STDERR_FILENO, "standard error");
    std::unique_ptr<TReadingStream> stream;
    if (format == TConsoleFormat::Jsonl) stream = std::make_unique<TJsonLinesStream>(out);
    if (format == TConsoleFormat::Csv) stream = std::make_unique<TCsvStream>(out, &err);
    auto outputError = [&] {
        if (!out.ReaderGone()) std::fprintf(stderr, "tonwick: %s\n", out.Error().c_str());
        return out.ReaderGone() ? 0 : 1;
    };
    if (out.Failed()) return outputError();  // the CSV header
    bool outputEnded = false;
    auto checkOutput = [&] {
        if (outputEnded || !out.Failed()) return;
        outputEnded = true;
        window.Handle()->Post([&, exitStatus = outputError()] { finish(exitStatus); });
    };
    // Start heads the memo and lays out the board: not messages.
    bool starting = false;
    if (stream) {
        // A closed pipe shows as a failed write (EPIPE), not as a signal.
        std::signal(SIGPIPE, SIG_IGN);
        instrument.Subscribe([&](const TBufferReading& reading) {
            stream->Reading(reading);
            checkOutput();
        });
        window.SetOnAdd([&](const std::string& text) {
            if (starting && IsBoardFrameText(text)) return;
            stream->Message(text);
            checkOutput();
        });
    }

    form.OnBufferProcessed = [&] {
        if (window.View().PlainLog()) {
            const int start = form.StatusBoardStart();
            const auto& memo = window.Memo();
            for (int i = start + 1; i <= start + 4; ++i) window.View().Appended(memo.Line(i));
            window.View().Appended(window.FreqDisplaytext().Caption());
        }
        // Stop outside the recorder's handling of this buffer.
        if (fromFile && form.GetBufferCount() >= options.FileBuffers)
            window.Handle()->Post([&] { finish(0); });
    };

    if (pipe(signalPipe) != 0) {
        std::perror("tonwick: pipe");
        return 1;
    }
    QSocketNotifier stopSignal(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopSignal, &QSocketNotifier::activated, [&] {
        char byte;
        [[maybe_unused]] ssize_t n = read(signalPipe[0], &byte, 1);
        finish(0);
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // A sound file that stops delivering before its last buffer (the device
    // failed, or the run was stopped by the message limit) ends the run
    // with an error instead of waiting for ever.
    QTimer watchdog;
    if (fromFile) {
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            if (!form.IsRecording()) finish(1);
        });
        watchdog.start(250);
    }

    window.Handle()->Post([&] {
        form.FormActivate(nullptr);
        starting = true;
        form.StartBtnClick(nullptr);
        starting = false;
        window.DrawNow();
    });
    app.exec();

    window.DrawNow();
    window.View().Finish();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return status;
}

}  // namespace tonwick
