// Console front-end: TForm1 on a window of memory controls whose memo writes
// to standard output, on a QCoreApplication event loop; a thread of its own
// that acts on signals; and the run's supervision (a file's last buffer, a
// live input lost and set up again, an output that takes nothing).
#include "app/Console.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Calibration.h"
#include "app/Instrument.h"
#include "app/ReadingStream.h"
#include "app/ReadingTexts.h"
#include "app/Settings.h"
#include "app/ShownText.h"
#include "app/U_Tonwick.h"
#include "platform/MemoryVcl.h"
#include "platform/QtTarget.h"
#include "platform/wavein/WaveInBackends.h"
#include "product/Texts.h"

namespace tonwick {
namespace {

using namespace std::chrono_literals;

// Memo lines of a live run that outlives its device (docs/ARCHITECTURE.md,
// "The console"); the resume is said as the recorder says it after a stall.
constexpr std::string_view TextGaveUpBefore = "Recording device did not come back within ";
constexpr std::string_view TextGaveUpAfter = " s, giving up";

// Terminal controls of the board.
constexpr std::string_view CursorHome = "\x1b[H";
constexpr std::string_view HideCursor = "\x1b[?25l";
constexpr std::string_view ShowCursor = "\x1b[?25h";
constexpr std::string_view BoldOn = "\x1b[1m";
constexpr std::string_view BoldOff = "\x1b[0m";
constexpr std::string_view ClearToLineEnd = "\x1b[K";
constexpr std::string_view ClearToScreenEnd = "\x1b[J";

// How often the run looks whether the recorder still records, and how
// often a lost input is set up again.
constexpr auto SupervisionInterval = 250ms;
constexpr auto RetryInterval = 1s;
// How long the signal thread waits for a board being written before it
// gives the cursor back anyway.
constexpr auto CursorLockWait = 200ms;
constexpr auto CursorLockPoll = 1ms;

// ---------------------------------------------------------------- output

// Writes all of `bytes` to `fd`; 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The exit status after standard output failed with `error`: a reader that
// went away (EPIPE) only ends the run; anything else is said on standard
// error.
int OutputFailureStatus(int error) {
    if (error == EPIPE) return 0;
    std::fprintf(stderr, "tonwick: cannot write to standard output: %s\n", std::strerror(error));
    std::fflush(stderr);
    return 1;
}

// "30", "2.5": seconds as the command line writes them, whatever the locale.
std::string SecondsText(double seconds) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, seconds);
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

// QTimer counts in int milliseconds: a longer wait is cut to about 24 days.
std::chrono::milliseconds TimerDelay(double seconds) {
    const double ms = std::min(std::ceil(seconds * 1000.0), static_cast<double>(std::numeric_limits<int>::max()));
    return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

// A pipe, closed when it goes.
struct TPipe {
    int fd[2] = {-1, -1};
    TPipe() {
        if (::pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
    }
    ~TPipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    TPipe(const TPipe&) = delete;
    TPipe& operator=(const TPipe&) = delete;
    bool Ok() const { return fd[0] >= 0; }
    int ReadEnd() const { return fd[0]; }
    int WriteEnd() const { return fd[1]; }
};

// ---------------------------------------------------------------- signals

// The handlers only write the signal's number into a pipe (a write that
// never waits); the signal thread reads it and acts. So no signal is ever
// acted on inside a handler, and one is acted on even while the main thread
// waits for the sound server.
int signalPipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Stop the run: SIGINT, SIGTERM, SIGHUP. The terminal: SIGQUIT, SIGTSTP,
// SIGCONT.
constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
constexpr unsigned char EndOfSignals = 0;  // not a signal: the thread ends

// The handlers, from construction to destruction; SIGPIPE is ignored
// meanwhile, so that a reader that went away shows as EPIPE.
class TSignals {
public:
    TSignals() {
        if (!pipe_.Ok()) return;
        ::fcntl(pipe_.WriteEnd(), F_SETFL, O_NONBLOCK);
        signalPipe[0] = pipe_.ReadEnd();
        signalPipe[1] = pipe_.WriteEnd();
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &previousPipe_);
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t k = 0; k < std::size(HandledSignals); ++k) {
            ::sigaction(HandledSignals[k], nullptr, &previous_[k]);
            // Ignored at the start (nohup, a background job): stays so.
            installed_[k] = previous_[k].sa_handler != SIG_IGN;
            if (installed_[k]) ::sigaction(HandledSignals[k], &action, nullptr);
        }
        ok_ = true;
    }
    ~TSignals() {
        if (!ok_) return;
        for (std::size_t k = 0; k < std::size(HandledSignals); ++k)
            if (installed_[k]) ::sigaction(HandledSignals[k], &previous_[k], nullptr);
        ::sigaction(SIGPIPE, &previousPipe_, nullptr);
        signalPipe[0] = signalPipe[1] = -1;
    }
    TSignals(const TSignals&) = delete;
    TSignals& operator=(const TSignals&) = delete;

    bool Ok() const { return ok_; }

    // Signal thread. The next signal caught, in order; EndOfSignals after End().
    int Next() {
        unsigned char byte = EndOfSignals;
        for (;;) {
            const ssize_t n = ::read(signalPipe[0], &byte, 1);
            if (n == 1) return byte;
            if (n < 0 && errno == EINTR) continue;
            return EndOfSignals;
        }
    }
    // Any thread. Makes Next return EndOfSignals once the signals before it
    // were read.
    void End() {
        const unsigned char byte = EndOfSignals;
        [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    }

    // Signal thread. Lets `sig` do what it does by default (SIGQUIT: quit
    // with a core; SIGTSTP: stop the process until SIGCONT), then handles
    // it again.
    void ActAsDefault(int sig) {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        struct sigaction handled {};
        ::sigaction(sig, &standard, &handled);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(sig);
        ::sigaction(sig, &handled, nullptr);
    }

private:
    TPipe pipe_;
    bool ok_ = false;
    struct sigaction previousPipe_ {};
    struct sigaction previous_[std::size(HandledSignals)] {};
    bool installed_[std::size(HandledSignals)] {};
};

// The thread that acts on the signals: calls `onSignal` for each, in order,
// until it is destroyed.
class TSignalThread {
public:
    TSignalThread(TSignals& handlers, std::function<void(int)> onSignal)
        : signals_(handlers), thread_([this, onSignal = std::move(onSignal)] {
              for (int sig = signals_.Next(); sig != EndOfSignals; sig = signals_.Next()) onSignal(sig);
          }) {}
    ~TSignalThread() {
        signals_.End();
        thread_.join();
    }
    TSignalThread(const TSignalThread&) = delete;
    TSignalThread& operator=(const TSignalThread&) = delete;

private:
    TSignals& signals_;
    std::thread thread_;
};

// ---------------------------------------------------------------- the view

// Where the memo's lines go: a plain log or a board redrawn in place. Both
// show every text escaped (ShownText.h), so that a control character in a
// file name never reaches the terminal. Every member runs on the main
// thread, RestoreCursor on the signal thread too.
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
    void Appended(const std::string& text) {
        if (!plainLog_ || !log_ || logFailed_) return;
        if (log_->WriteLine(Escaped(text))) return;
        logFailed_ = true;
        if (OnLogFailed) OnLogFailed();
    }

    // The board as it stands, for the terminal: read-out and precise reading
    // on top, then the memo's lines, each cut to the terminal's width, as
    // many as fit.
    void Draw(const vcl::TMemoryMemo& memo, const std::string& readout, const std::string& reading) {
        if (!terminal_) return;
        winsize ws{};
        int rows = 24, cols = 80;
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
            rows = ws.ws_row;
            cols = ws.ws_col;
        }
        std::string out(CursorHome);
        out += HideCursor;
        auto row = [&](std::string_view text, bool bold) {
            if (rows <= 1) return;
            --rows;
            if (bold) out += BoldOn;
            out.append(text.substr(0, static_cast<std::size_t>(cols - 1)));
            if (bold) out += BoldOff;
            out += ClearToLineEnd;
            out += '\n';
        };
        row(std::string(FormCaption) + "   " + readout, true);
        row(reading, false);
        row("", false);
        for (const std::string& line : memo.Lines()) row(Escaped(line), false);
        out += ClearToScreenEnd;
        Write(out);
    }

    // Leaves the terminal as it was found, below the last board.
    void Leave() {
        if (terminal_) Write(ShowCursor);
    }

    // Main or signal thread. Shows the cursor, between two boards: waits a
    // little for one being written to be done.
    void RestoreCursor() {
        if (!terminal_) return;
        const auto deadline = std::chrono::steady_clock::now() + CursorLockWait;
        std::unique_lock lock(outputMutex_, std::try_to_lock);
        while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(CursorLockPoll);
            lock.try_lock();
        }
        WriteAll(STDOUT_FILENO, ShowCursor);
    }

private:
    void Write(std::string_view bytes) {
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

    const bool terminal_;
    const bool plainLog_;
    TLineOutput* log_ = nullptr;
    bool logFailed_ = false;    // main thread
    bool failed_ = false;       // main thread
    std::mutex outputMutex_;    // one write to standard output at a time
};

// The memo: a list of lines like the tests' memo, echoed to the view.
class TConsoleMemo final : public vcl::TMemoryMemo {
public:
    TConsoleMemo(TConsoleView& view, std::function<void()> changed)
        : view_(view), changed_(std::move(changed)) {}

    void Clear() override { TMemoryMemo::Clear(); changed_(); }
    void Add(const std::string& text) override {
        if (Listed && !Listed(text)) return;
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
    // Whether a text is listed at all; unset: every text.
    std::function<bool(const std::string&)> Listed;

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
    void SetListed(std::function<bool(const std::string&)> listed) { memo_.Listed = std::move(listed); }

    // The terminal board is redrawn once per turn of the event loop, however
    // many lines changed meanwhile.
    void ScheduleDraw() {
        if (!view_.Terminal() || drawPending_) return;
        drawPending_ = true;
        target_.Post([this] { DrawNow(); });
    }
    void DrawNow() {
        drawPending_ = false;
        view_.Draw(memo_, freqDisplaytext_.Caption(), readingRow_);
    }
    // The precise reading's row of the board.
    void SetReadingRow(std::string row) {
        readingRow_ = std::move(row);
        ScheduleDraw();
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
    std::string readingRow_;
};

// ---------------------------------------------------------------- the run

// The sound server's default source as it is now ("" when no server
// answers).
std::string DefaultSourceName() {
    platform::TSoundServerSources sources;
    return platform::ListSoundServerSources(&sources) ? sources.defaultName : std::string();
}

// What the signal thread asks of the main thread, one byte each through a
// pipe that the event loop watches (not through the window's queue, so that
// the signal thread never calls into Qt).
enum TRequest : unsigned char { RequestStop = 1, RequestRedraw = 2 };

// One console run. Every member runs on the main thread, OnSignal on the
// signal thread.
class TConsoleRun {
public:
    TConsoleRun(const TConsoleOptions& options, TConsoleFormat format)
        : options_(options),
          fromFile_(!options.FileName.empty()),
          window_(format),
          form_(window_),
          instrument_(form_, !fromFile_, settings_.Reading(options.InputName, options.A4Hz, options.ClockPpm)) {
        if (requests_.Ok()) {
            requestNotifier_ = std::make_unique<QSocketNotifier>(requests_.ReadEnd(), QSocketNotifier::Read);
            QObject::connect(requestNotifier_.get(), &QSocketNotifier::activated, [this] { TakeRequest(); });
        }
        window_.StartBtn().SetCaption("Start");
        window_.StopBtn().SetCaption("Stop");
        window_.StaticText1().SetCaption(std::string(CreditLine));
        window_.FreqDisplaytext().SetCaption("0 Hz");

        form_.OnBufferProcessed = [this] {
            if (window_.View().PlainLog()) {
                const int start = form_.StatusBoardStart();
                const auto& memo = window_.Memo();
                for (int i = start + 1; i <= start + 4; ++i) window_.View().Appended(memo.Line(i));
                window_.View().Appended(window_.FreqDisplaytext().Caption());
            }
        };
        // The file's data has ended, its last full buffer processed. Stop
        // outside the recorder's handling of that news.
        form_.OnInputEnded = [this] {
            window_.Handle()->Post([this] {
                if (form_.GetBufferCount() < 1) {
                    std::fprintf(stderr, "tonwick: %s\n", Escaped(TooShortText(options_.FileName)).c_str());
                    std::fflush(stderr);
                    Finish(1);
                } else {
                    Finish(0);
                }
            });
        };
        window_.View().OnWriteFailed = [this](int error) {
            outputStatus_ = OutputFailureStatus(error);
            window_.Handle()->Post([this] { Finish(outputStatus_); });
        };
        window_.View().SetLog(&out_);
        window_.View().OnLogFailed = [this] { CheckStream(); };
        // A stop asked for while Start waits for the sound server abandons
        // the server, whose connection then gives up: what the recorder
        // says of that is the signal's doing, not the server's, and is not
        // listed. The run ends as a stopped run.
        window_.SetListed([this](const std::string& text) {
            return !(starting_ && stopRequested_ && !IsBoardFrameText(text));
        });
        // A live input that records but delivers nothing counts as lost
        // until it delivers again (the recorder lists both).
        form_.OnInputStalled = [this](bool stalled) {
            if (fromFile_ || finished_) return;
            if (stalled) {
                if (retry_.isActive() || giveUp_.isActive()) return;
                attemptTexts_.clear();
                giveUp_.start(TimerDelay(options_.GiveUpAfterSeconds));
            } else if (!retry_.isActive()) {
                giveUp_.stop();
            }
        };
        instrument_.SetInputName(fromFile_ ? options.FileName : options.InputName);
        instrument_.Subscribe(
            [this](const TBufferReading& buffer) { window_.SetReadingRow(FormatReadingRow(buffer.reading)); });
        if (options.CalibrateHz) SetUpCalibration(*options.CalibrateHz);
        SetUpStream(format);
        QObject::connect(&supervision_, &QTimer::timeout, [this] { Supervise(); });
        QObject::connect(&retry_, &QTimer::timeout, [this] { Retry(); });
        giveUp_.setSingleShot(true);
        QObject::connect(&giveUp_, &QTimer::timeout, [this] { GiveUp(); });
    }

    // Runs the event loop from Start to the end of the run; the exit status.
    int Exec() {
        if (!requests_.Ok()) {
            std::perror("tonwick: pipe");
            return 1;
        }
        if (out_.Failed()) return StreamFailureStatus();  // the CSV header
        window_.Handle()->Post([this] { Start(); });
        QCoreApplication::exec();
        window_.DrawNow();
        window_.View().Leave();
        const int status = std::max(status_, outputStatus_);
        if (!calibration_) return status;
        if (neverRecorded_ && !stopRequested_) {
            // Say why nothing was heard: the start's first complaint ("Could
            // not open the input device for recording: The sound server is
            // not running ..."), listed between the dashes and the board.
            const int board = form_.StatusBoardStart();
            const std::string why =
                board > DefaultStatusBoardStart ? window_.Memo().Line(DefaultStatusBoardStart) : "no reason given";
            std::fprintf(stderr, "tonwick: calibration: nothing was recorded (%s); nothing stored\n",
                         Escaped(why).c_str());
            std::fflush(stderr);
            return 1;
        }
        return ReportCalibration(*calibration_, settings_, options_.InputName, fromFile_, status);
    }

    // Signal thread.
    void OnSignal(int sig, TSignals& handlers) {
        switch (sig) {
        case SIGQUIT:
            window_.View().RestoreCursor();
            handlers.ActAsDefault(sig);
            return;
        case SIGTSTP:
            window_.View().RestoreCursor();
            handlers.ActAsDefault(sig);  // back here once continued
            [[fallthrough]];
        case SIGCONT:
            Request(RequestRedraw);
            return;
        default:
            // Set before the server is abandoned: the attempt that this
            // cuts short must not count as a failure of the run.
            stopRequested_ = true;
            platform::AbandonSoundServer();
            Request(RequestStop);
            return;
        }
    }

private:
    // The reading streams: a line per analysed buffer and per message. A
    // failed write (of a stream, or of the plain log, which goes through the
    // same output) ends the run with status 1 after one line that names the
    // output; a reader that went away (a closed pipe) ends it quietly.
    void SetUpStream(TConsoleFormat format) {
        if (format == TConsoleFormat::Jsonl) stream_ = std::make_unique<TJsonLinesStream>(out_);
        if (format == TConsoleFormat::Csv) stream_ = std::make_unique<TCsvStream>(out_, &err_);
        if (!stream_) return;
        instrument_.Subscribe([this](const TBufferReading& reading) {
            stream_->Reading(reading);
            CheckStream();
        });
        window_.SetOnAdd([this](const std::string& text) {
            // Start heads the memo and lays out the board: not messages.
            if (starting_ && IsBoardFrameText(text)) return;
            stream_->Message(text);
            CheckStream();
        });
    }
    int StreamFailureStatus() {
        if (out_.ReaderGone()) return 0;
        std::fprintf(stderr, "tonwick: %s\n", Escaped(out_.Error()).c_str());
        std::fflush(stderr);
        return 1;
    }
    void CheckStream() {
        if (streamEnded_ || !out_.Failed()) return;
        streamEnded_ = true;
        outputStatus_ = StreamFailureStatus();
        window_.Handle()->Post([this] { Finish(outputStatus_); });
    }

    // A calibration ends the run once the tone is steady or the time is up
    // (counted in input, and on the wall clock for a live input that may
    // stop delivering).
    void SetUpCalibration(double referenceHz) {
        calibration_.emplace(referenceHz);
        instrument_.Subscribe([this](const TBufferReading& buffer) {
            if (calibration_->State() != TCalibration::TState::Listening) return;
            if (calibration_->Add(buffer, instrument_.LastUncorrectedHz()) != TCalibration::TState::Listening)
                window_.Handle()->Post([this] { Finish(calibration_->Result() ? 0 : 1); });
        });
        if (!fromFile_) {
            calibrationTimeout_.setSingleShot(true);
            QObject::connect(&calibrationTimeout_, &QTimer::timeout, [this] { Finish(1); });
            calibrationTimeout_.start(static_cast<int>(CalibrationTimeoutSeconds * 1000.0) +
                                      CaptureBufferSize * 1000 / CaptureSampleRate);
        }
    }

    // Signal thread.
    void Request(TRequest request) {
        const unsigned char byte = request;
        [[maybe_unused]] const ssize_t n = ::write(requests_.WriteEnd(), &byte, 1);
    }

    void TakeRequest() {
        unsigned char byte = 0;
        if (::read(requests_.ReadEnd(), &byte, 1) != 1) return;
        if (byte == RequestStop) Finish(0);
        if (byte == RequestRedraw) window_.ScheduleDraw();
    }

    void Start() {
        if (finished_) return;
        form_.FormActivate(nullptr);
        starting_ = true;
        form_.StartBtnClick(nullptr);
        starting_ = false;
        window_.DrawNow();
        // No recording at all (live: no sound server): nothing will come.
        if (!form_.IsRecording()) {
            neverRecorded_ = true;
            return Fail();
        }
        // The streams name the input: the default source as the server
        // calls it now, asked once it records.
        if (stream_ && !fromFile_ && instrument_.InputName().empty())
            instrument_.SetInputName(DefaultSourceName());
        supervision_.start(SupervisionInterval);
    }

    // Stops the run and quits once the notifications that the stop caused
    // (the device's "Closing") have been handled: they were posted before.
    void Finish(int status) {
        if (finished_) return;
        finished_ = true;
        status_ = status;
        supervision_.stop();
        retry_.stop();
        giveUp_.stop();
        calibrationTimeout_.stop();
        form_.StopBtnClick(nullptr);
        window_.Handle()->Post([] { QCoreApplication::quit(); });
    }

    // The run cannot go on: status 1, unless it was being stopped anyway.
    void Fail() { Finish(stopRequested_ ? 0 : 1); }

    // The recording stopped by itself: a sound file that stops delivering
    // before its last buffer (the device failed, or the message limit
    // stopped it) ends the run with an error instead of waiting for ever; a
    // live input is set up again until it is back or the time is up.
    void Supervise() {
        if (finished_ || form_.IsRecording() || retry_.isActive()) return;
        if (fromFile_ || form_.GetErrorCount() >= MessageLimit) return Fail();
        attemptTexts_.clear();
        retry_.start(RetryInterval);
        // A stall before the loss has started the count already.
        if (!giveUp_.isActive()) giveUp_.start(TimerDelay(options_.GiveUpAfterSeconds));
    }

    void Retry() {
        if (finished_) return;
        attemptTexts_.clear();
        if (!form_.RestartRecorder([this](const std::string& text) { attemptTexts_.push_back(text); })) return;
        retry_.stop();
        giveUp_.stop();
        form_.Memo1->Add(std::string(TextRecordingResumed));
    }

    void GiveUp() {
        retry_.stop();
        if (finished_) return;
        for (const std::string& text : attemptTexts_) form_.Memo1->Add(text);
        form_.Memo1->Add(std::string(TextGaveUpBefore) + SecondsText(options_.GiveUpAfterSeconds) +
                         std::string(TextGaveUpAfter));
        Fail();
    }

    const TConsoleOptions& options_;
    const bool fromFile_;
    TConsoleWindow window_;
    TForm1 form_;
    TSettings settings_;
    TInstrument instrument_;
    std::optional<TCalibration> calibration_;  // with --calibrate
    TLineOutput out_{STDOUT_FILENO, options_.OutputFile.empty() ? "standard output" : options_.OutputFile};
    TLineOutput err_{STDERR_FILENO, "standard error"};
    std::unique_ptr<TReadingStream> stream_;  // --format jsonl or csv
    bool streamEnded_ = false;
    bool starting_ = false;  // within Start's StartBtnClick
    QTimer calibrationTimeout_;
    QTimer supervision_;  // while the run goes on
    QTimer retry_;        // while a lost live input is away
    QTimer giveUp_;       // once, when it has been away too long
    std::vector<std::string> attemptTexts_;  // the last attempt's, not listed
    TPipe requests_;  // from the signal thread
    std::unique_ptr<QSocketNotifier> requestNotifier_;
    std::atomic<bool> stopRequested_{false};  // set by the signal thread
    bool finished_ = false;
    bool neverRecorded_ = false;  // the Start did not get the recorder going
    int status_ = 0;
    int outputStatus_ = 0;
};

}  // namespace

std::string TooShortText(const std::string& fileName) {
    return fileName + ": too short: not one full buffer of " + std::to_string(CaptureBufferSize) + " samples at " +
           std::to_string(CaptureSampleRate) + " Hz";
}

int RunConsole(int argc, char** argv, const TConsoleOptions& options) {
    // --output takes the place of standard output, before anything runs.
    // Opening a named pipe waits for its reader: until then a signal ends
    // the process as it would any program's.
    if (std::string error; !options.OutputFile.empty() && !RedirectStandardOutput(options.OutputFile, &error)) {
        std::fprintf(stderr, "tonwick: %s\n", Escaped(error).c_str());
        return 1;
    }
    // Then at once, so that no signal finds the run unprepared.
    TSignals handlers;
    if (!handlers.Ok()) {
        std::perror("tonwick: pipe");
        return 1;
    }
    TConsoleFormat format = options.Format;
    if (format == TConsoleFormat::Auto)
        format = isatty(STDOUT_FILENO) == 1 ? TConsoleFormat::Board : TConsoleFormat::Log;
    QCoreApplication app(argc, argv);
    TConsoleRun run(options, format);
    TSignalThread signalThread(handlers, [&](int sig) { run.OnSignal(sig, handlers); });
    return run.Exec();
}

int PrintToStandardOutput(std::string_view text) {
    // A reader that went away shows as EPIPE, not as the end by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    const int error = WriteAll(STDOUT_FILENO, text);
    return error == 0 ? 0 : OutputFailureStatus(error);
}

}  // namespace tonwick
