// The console run: TForm1 on the console's window (ConsoleView.h), on a
// QCoreApplication event loop, from Start to the end of the run: the
// calibration and the reading streams set up as asked, the run's
// supervision (a file's last buffer, a live input lost and set up again, an
// output that takes nothing), and the requests of the signal thread
// (ConsoleSignals.h). See ConsoleRun.h.
#include "app/console/ConsoleRun.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Calibration.h"
#include "app/CommandLine.h"
#include "app/ErrorLine.h"
#include "app/ReadingSource.h"
#include "app/ReadingStream.h"
#include "app/ReadingTexts.h"
#include "app/RunRequest.h"
#include "app/Settings.h"
#include "app/ShownText.h"
#include "app/U_Tonwick.h"
#include "app/console/ConsoleOutput.h"
#include "app/console/ConsoleSignals.h"
#include "app/console/ConsoleView.h"
#include "platform/WaveIn.h"
#include "platform/wavein/WaveInBackends.h"
#include "product/Texts.h"

namespace tonwick {
namespace {

// The sound server's default source as it is now ("" when no server
// answers).
std::string DefaultSourceName() {
    platform::TSoundServerSources sources;
    return platform::ListSoundServerSources(&sources) ? sources.defaultName : std::string();
}

using namespace std::chrono_literals;
using namespace console;

// Memo lines of a live run that outlives its device (docs/ARCHITECTURE.md,
// "The console"); the resume is said as the recorder says it after a stall.
constexpr std::string_view TextGaveUpBefore = "Recording device did not come back within ";
constexpr std::string_view TextGaveUpAfter = " s, giving up";

// How often the run looks whether the recorder still records (it looks
// also after each text that the memo lists: a recorder that stops by
// itself says why), and how often a lost input is set up again.
constexpr auto SupervisionInterval = 1s;
constexpr auto RetryInterval = 1s;

// What the signal thread asks of the main thread, one byte each through a
// pipe that the event loop watches (not through the window's queue, so that
// the signal thread never calls into Qt).
enum TRequest : unsigned char { RequestStop = 1, RequestRedraw = 2 };

// One console run. Every member runs on the main thread, OnSignal on the
// signal thread.
class TConsoleRun {
public:
    TConsoleRun(const TRunRequest& request, TConsoleFormat format)
        : request_(request),
          options_(request.commandLine),
          fromFile_(request.FromFile()),
          window_(format),
          form_(window_),
          readingSource_(form_, !fromFile_, request.reading) {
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
                    ErrorLine(Escaped(TooShortText(request_.fileName)));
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
        // A calibration's standard output holds its result alone: the plain
        // log of the run goes to standard error.
        window_.View().SetLog(options_.CalibrateHz ? &err_ : &out_);
        window_.View().OnLogFailed = [this] { CheckStream(); };
        // A stop asked for while Start waits for the sound server abandons
        // the server, whose connection then gives up: what the recorder
        // says of that is the signal's doing, not the server's, and is not
        // listed. The run ends as a stopped run.
        window_.SetListed(
            [this](const std::string& text) { return !(starting_ && stopRequested_ && !IsBoardFrameText(text)); });
        // A live input that records but delivers nothing counts as lost
        // until it delivers again (the recorder lists both), from its last
        // data: the stall is told WaveInStallSeconds after it.
        form_.OnInputStalled = [this](bool stalled) {
            if (fromFile_ || finished_) return;
            if (stalled) {
                if (retry_.isActive() || giveUp_.isActive()) return;
                attemptTexts_.clear();
                giveUp_.start(TimerDelay(std::max(0.0, options_.GiveUpAfterSeconds - WaveInStallSeconds)));
            } else if (!retry_.isActive()) {
                giveUp_.stop();
            }
        };
        readingSource_.SetInputName(fromFile_ ? request.fileName : request.inputName);
        // The default input is the one the server records from, also after
        // it moved the recording (the recorder lists the move).
        form_.OnInputMoved = [this](const std::string& name) {
            if (!fromFile_ && request_.inputName.empty()) readingSource_.SetInputName(name);
        };
        readingSource_.SetReadingsPerSecond(options_.ReadingsPerSecond);
        // Strum and tones mode read beside the sliding reader.
        const meter::TPolyphonySettings& polyphony = request.polyphony;
        if (polyphony.mode != meter::TPolyphonyMode::Off) {
            readingSource_.SetPolyphony(polyphony);
            if (!options_.ReadingsPerSecond) readingSource_.SetReadingsPerSecond(meter::DefaultReadingsPerSecond);
        }
        missingInstrument_ =
            polyphony.mode == meter::TPolyphonyMode::Strings && readingSource_.Settings().strings.strings.empty();
        // Without its own capture the run reads per buffer, as it says once;
        // and says so when the capture is back, or its rate is not the one asked.
        readingSource_.OnCaptureTrouble = [this](const std::string& why) {
            CadenceChanged(TReadingSource::CaptureTroubleText(why));
        };
        readingSource_.OnCaptureNote = [this](const std::string& text) { CadenceChanged(Escaped(text)); };
        if (options_.CalibrateHz) SetUpCalibration(*options_.CalibrateHz);
        SetUpStream(format);
        ConnectListeners();
        window_.SetOnAdd([this](const std::string& text) { Added(text); });
        QObject::connect(&supervision_, &QTimer::timeout, [this] { Supervise(); });
        QObject::connect(&retry_, &QTimer::timeout, [this] { Retry(); });
        giveUp_.setSingleShot(true);
        QObject::connect(&giveUp_, &QTimer::timeout, [this] { GiveUp(); });
        // A stored scale or map that went bad: a memo line once recording.
        ListTuningTroubles(form_, request.tuningTroubles, false);
    }

    // Runs the event loop from Start to the end of the run; the exit status.
    int Exec() {
        if (!requests_.Ok()) {
            SystemErrorLine("pipe");
            return 1;
        }
        if (missingInstrument_) return UsageError("--strings all needs an instrument (--instrument NAME)", "--help");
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
            ErrorLine("calibration: nothing was recorded (" + Escaped(why) + "); nothing stored");
            return 1;
        }
        return ReportCalibration(*calibration_, settings_, request_.inputName, fromFile_, status);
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
        case SIGCONT: Request(RequestRedraw); return;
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
    // Every listener of the run, in the order each hears a reading: the
    // reading's row and in strum or tones mode the block of its strings or
    // tones (drawn on the terminal's board only), the calibration,
    // the stream.
    void ConnectListeners() {
        if (window_.View().Terminal())
            readingSource_.Subscribe([this](const TBufferReading& buffer) {
                // Strum or tones mode: every string or tone under the
                // reading; none while the run reads per buffer (the meter's
                // own capture lost) and in the single-note mode.
                window_.SetManyRows(buffer.polyphony != nullptr
                                        ? PolyphonyBoardRows(*buffer.polyphony, readingSource_.Settings(),
                                                             readingSource_.Polyphony().maxTones)
                                        : std::vector<TBoardRow>());
                window_.SetReadingRow(ReadingRowParts(buffer.reading));
            });
        if (calibration_) readingSource_.Subscribe([this](const TBufferReading& buffer) { Calibrate(buffer); });
        if (stream_) readingSource_.Subscribe([this](const TBufferReading& reading) { Stream(reading); });
    }

    // The reading streams: a line per analysed buffer and per message. A
    // failed write (of a stream, or of the plain log, which goes through the
    // same output) ends the run with status 1 after one line that names the
    // output; a reader that went away (a closed pipe) ends it quietly.
    void SetUpStream(TConsoleFormat format) {
        if (missingInstrument_) return;
        const meter::TMeterSettings& settings = readingSource_.Settings();
        const meter::TPolyphonySettings& polyphony = readingSource_.Polyphony();
        if (format == TConsoleFormat::Jsonl) stream_ = std::make_unique<TJsonLinesStream>(out_, settings, polyphony);
        if (format == TConsoleFormat::Csv) stream_ = std::make_unique<TCsvStream>(out_, &err_, settings, polyphony);
    }
    void Stream(const TBufferReading& reading) {
        stream_->Reading(reading);
        CheckStream();
    }
    // Each text the memo lists: a message of the streams; and the recorder
    // may have stopped by itself, once its handling is over.
    void Added(const std::string& text) {
        if (!superviseSoon_) {
            superviseSoon_ = true;
            window_.Handle()->Post([this] {
                superviseSoon_ = false;
                if (supervision_.isActive()) Supervise();
            });
        }
        if (!stream_) return;
        // Start heads the memo and lays out the board: not messages.
        if (starting_ && IsBoardFrameText(text)) return;
        stream_->Message(text);
        CheckStream();
    }
    // A change of the readings' cadence: a line on standard error, and a
    // message of the JSON Lines stream (CSV's messages are those lines).
    void CadenceChanged(const std::string& text) {
        ErrorLine(text);
        if (!dynamic_cast<TJsonLinesStream*>(stream_.get())) return;
        stream_->Message(text);
        CheckStream();
    }
    int StreamFailureStatus() {
        if (out_.ReaderGone()) return 0;
        ErrorLine(Escaped(out_.Error()));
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
        if (!fromFile_) {
            calibrationTimeout_.setSingleShot(true);
            QObject::connect(&calibrationTimeout_, &QTimer::timeout, [this] { Finish(1); });
            calibrationTimeout_.start(static_cast<int>(CalibrationTimeoutSeconds * 1000.0) +
                                      CaptureBufferSize * 1000 / CaptureSampleRate);
        }
    }
    void Calibrate(const TBufferReading& buffer) {
        if (calibration_->State() != TCalibration::TState::Listening) return;
        if (calibration_->Add(buffer, readingSource_.LastUncorrectedHz()) != TCalibration::TState::Listening)
            window_.Handle()->Post([this] { Finish(calibration_->Result() ? 0 : 1); });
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
        if (stream_ && !fromFile_ && readingSource_.InputName().empty())
            readingSource_.SetInputName(DefaultSourceName());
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

    const TRunRequest& request_;
    const TOptions& options_;  // the command line's choices
    const bool fromFile_;
    TConsoleWindow window_;
    TForm1 form_;
    TSettings settings_;
    TReadingSource readingSource_;
    bool missingInstrument_ = false;           // strum mode without an instrument: a usage error
    std::optional<TCalibration> calibration_;  // with --calibrate
    TLineOutput out_{STDOUT_FILENO, options_.OutputFile.empty() ? "standard output" : options_.OutputFile};
    TLineOutput err_{STDERR_FILENO, "standard error"};
    std::unique_ptr<TReadingStream> stream_;  // --format jsonl or csv
    bool streamEnded_ = false;
    bool starting_ = false;       // within Start's StartBtnClick
    bool superviseSoon_ = false;  // a look at the recorder is posted
    QTimer calibrationTimeout_;
    QTimer supervision_;                     // while the run goes on
    QTimer retry_;                           // while a lost live input is away
    QTimer giveUp_;                          // once, when it has been away too long
    std::vector<std::string> attemptTexts_;  // the last attempt's, not listed
    TPipe requests_;                         // from the signal thread
    std::unique_ptr<QSocketNotifier> requestNotifier_;
    std::atomic<bool> stopRequested_{false};  // set by the signal thread
    bool finished_ = false;
    bool neverRecorded_ = false;  // the Start did not get the recorder going
    int status_ = 0;
    int outputStatus_ = 0;
};

}  // namespace

int RunConsole(int argc, char** argv, const TRunRequest& request) {
    const TOptions& options = request.commandLine;
    // --output takes the place of standard output, before anything runs.
    // Opening a named pipe waits for its reader: until then a signal ends
    // the process as it would any program's.
    if (std::string error; !options.OutputFile.empty() && !RedirectStandardOutput(options.OutputFile, &error)) {
        ErrorLine(Escaped(error));
        return 1;
    }
    // Then at once, so that no signal finds the run unprepared.
    TSignals handlers;
    if (!handlers.Ok()) {
        SystemErrorLine("pipe");
        return 1;
    }
    TConsoleFormat format = options.Format;
    if (format == TConsoleFormat::Auto)
        format = isatty(STDOUT_FILENO) == 1 ? TConsoleFormat::Board : TConsoleFormat::Log;
    QCoreApplication app(argc, argv);
    TConsoleRun run(request, format);
    TSignalThread signalThread(handlers, [&](int sig) { run.OnSignal(sig, handlers); });
    return run.Exec();
}

}  // namespace tonwick
