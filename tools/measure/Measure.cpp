// tonwick_measure: figures of the running program, taken against a private
// PulseAudio daemon (tests/support) that plays a 440 Hz tone into the null
// sink whose monitor is the default source.
//
//   tonwick_measure cpu [SECONDS]      CPU share and memory of a live
//                                      `tonwick --console` run (default 30 s)
//   tonwick_measure delay [BUFFERS]    a buffer's last sample to ProcessBuffer,
//                                      in-process on Qt's event loop (default 20)
//   tonwick_measure startup [RUNS]     exec to the first painted window, for the
//                                      program (via the X server) and for a
//                                      harness window that reports its own first
//                                      paint (default 10 runs; needs DISPLAY)
//   tonwick_measure memory [SECONDS]   resident memory of a window after SECONDS
//                                      of a run (default 10): the harness window,
//                                      and the program itself with xdotool
//                                      clicking Start (needs DISPLAY)
//   tonwick_measure cpu SECONDS RATE [FORMAT [OPTION...]]
//                                      the same with --readings-per-second RATE
//                                      (0: per buffer), and --format FORMAT
//                                      (jsonl, csv; log: the plain log, the
//                                      default; board: the live board on an
//                                      80x24 pseudo-terminal) and the program's
//                                      OPTIONs after it (--tones 4); per thread
//                                      its share and wake-ups a second;
//                                      TONWICK_MEASURE_PROGRAM=PATH runs another
//                                      build's program instead;
//                                      TONWICK_MEASURE_SOUND=FILE plays FILE
//                                      over and over (paplay) instead of the tone
//   tonwick_measure step [STEPS [RATE]]
//                                      a semitone step live, in-process: step in
//                                      the sink to the first reading of the new
//                                      note, readings a second achieved, first
//                                      samples to first reading (default 10
//                                      steps at 10 readings/s; RATE 0: per buffer)
//   tonwick_measure pipe-step [STEPS [RATE...]]
//                                      steps of the tone live (a semitone up
//                                      and down, a fifth up and down, 10 cents
//                                      up and down; STEPS of each, default 8)
//                                      to the first line of `tonwick --console
//                                      --format jsonl` on a pipe that shows the
//                                      new note (10 cents: at its full value),
//                                      at each RATE (default 10 20 50): median
//                                      and worst against their targets, exit
//                                      status 1 when one is missed (run by
//                                      `make bench`); beside them when the
//                                      step's first sample reached a capture of
//                                      the source at the program's pace
//   tonwick_measure file-step [RATE]   a semitone step in a 48 kHz file: the
//                                      sliding reader at RATE and 2*RATE, and the
//                                      console per buffer (default 10)
//   tonwick_measure window-cpu [SECONDS [WxH]]
//                                      CPU share of the program's window with its
//                                      plots during a live run (default 30 s;
//                                      needs DISPLAY), how often the spectrum,
//                                      the history and the tuning view were
//                                      painted: with the gauge and the strobe (in
//                                      tune and 3 cents sharp), per buffer and at
//                                      10 and 20 readings a second, and
//                                      for the designed window alone; WxH: the
//                                      window's client size (default: its own)
//   tonwick_measure window-child [--run SECONDS [--bare] [--strobe] [--fed N] [--size WxH] [--rate N]]
//                                      (used by startup, memory and window-cpu)
//                                      the program's window with its plots,
//                                      printing "main NS", "painted NS" on the
//                                      steady clock, and with --run: Start, then
//                                      after SECONDS its memory, and the CPU
//                                      time and paints since the first buffers;
//                                      --bare: without the added controls;
//                                      --strobe: the tuning view's strobe instead
//                                      of its gauge; --fed N: N readings a second
//                                      handed to the tuning view besides the
//                                      buffers' (each the last reading, scattered
//                                      by its uncertainty)
//
// Every figure printed is measured; only pipe-step holds its figures to
// targets.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSize>
#include <QStringList>
#include <QTimer>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef TONWICK_MEASURE_XCB
#include <poll.h>
#include <xcb/xcb.h>
#endif

#include "app/ReadingSource.h"
#include "app/U_Tonwick.h"
#include "app/window/MainWindow.h"
#include "app/window/PlotViews.h"
#include "app/window/TuningView.h"
#include "app/window/WindowExtras.h"
#include "app/window/WindowLayout.h"
#include "meter/SlidingReader.h"
#include "platform/QtMemoryWindow.h"
#include "platform/QtTarget.h"
#include "platform/SampleTap.h"
#include "platform/qt/QtWindow.h"
#include "platform/wavein/WaveInBackends.h"
#include "product/Texts.h"
#include "tests/live/LiveSupport.h"
#include "tests/support/PaintCounter.h"
#include "tests/support/PulseSandbox.h"
#include "tests/support/SoundFiles.h"

namespace {

using namespace live_test;
using tonwick::test::TPulseSandbox;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = 0;
    return path;
}

std::string ScratchFile(const std::string& name) {
    return "/tmp/tonwick-measure-" + std::to_string(::getpid()) + "-" + name;
}

// ---- /proc ----

// User + system CPU time of a whole process (all threads), seconds; the
// kernel counts it in clock ticks (10 ms).
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields from 3 (state) on; utime and stime are fields 14 and 15.
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14) utime = std::stoull(field);
        if (k == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Time the scheduler ran the process's threads, seconds, to the nanosecond
// (sum of /proc/PID/task/*/schedstat); threads that already ended are not in it.
double ProcessRunSeconds(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return -1;
    unsigned long long ns = 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        unsigned long long run = 0;
        if (in >> run) ns += run;
    }
    ::closedir(d);
    return static_cast<double>(ns) / 1e9;
}

// A figure of /proc/PID/status ("VmRSS:" in kB, "voluntary_ctxt_switches:"),
// or -1; of one thread's status when `thread` names it.
long StatusKb(pid_t pid, const std::string& key, const std::string& thread = "") {
    std::ifstream in("/proc/" + std::to_string(pid) + (thread.empty() ? "" : "/task/" + thread) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// Run time of each thread (schedstat, seconds) by thread id, with its name
// and how often it went to sleep and was woken (voluntary context switches:
// a wait, a poll, a lock).
struct TThreadTime {
    std::string name;
    double seconds = 0;
    long wakes = 0;
};
std::vector<std::pair<pid_t, TThreadTime>> ThreadTimes(pid_t pid) {
    std::vector<std::pair<pid_t, TThreadTime>> threads;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return threads;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        TThreadTime t;
        std::ifstream comm(dir + "/" + e->d_name + "/comm");
        std::getline(comm, t.name);
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        unsigned long long run = 0;
        if (in >> run) t.seconds = static_cast<double>(run) / 1e9;
        const long wakes = StatusKb(pid, "voluntary_ctxt_switches:", e->d_name);
        t.wakes = std::max(wakes, 0L);
        threads.emplace_back(std::atoi(e->d_name), t);
    }
    ::closedir(d);
    std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return threads;
}

// The sandbox's daemon: this process's child named pulseaudio.
pid_t SandboxDaemonPid() {
    DIR* d = ::opendir("/proc");
    if (!d) return -1;
    pid_t found = -1;
    while (dirent* e = ::readdir(d)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && text.substr(open + 1, close - open - 1) == "pulseaudio") found = pid;
    }
    ::closedir(d);
    return found;
}

struct TSummary {
    double median = 0, mean = 0, min = 0, max = 0;
    std::size_t n = 0;
};

TSummary Summarize(std::vector<double> v) {
    TSummary s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    for (double x : v) s.mean += x;
    s.mean /= static_cast<double>(v.size());
    return s;
}

void PrintSummary(const char* what, const char* unit, const TSummary& s) {
    std::printf("  %-44s median %8.2f %s   mean %8.2f   min %8.2f   max %8.2f   (n = %zu)\n", what, s.median, unit,
                s.mean, s.min, s.max, s.n);
}

bool StartSandbox(TPulseSandbox& pulse) {
    std::string error;
    if (!pulse.Start(&error) || !pulse.PlayTone(440.0, 0.5, &error)) {
        std::fprintf(stderr, "tonwick_measure: the PulseAudio sandbox did not start: %s\n", error.c_str());
        return false;
    }
    return true;
}

// ---- cpu: the console program's CPU share over a live run ----

// The frequency a line of the console's output gives: the plain log's
// read-out, or a stream line's "hz" (csv: its fourth field).
std::optional<double> LineHz(const std::string& line, const std::string& format) {
    if (format.empty()) return ReadoutHz(line);
    if (format == "board") {
        // The board's top row: the caption, then the read-out up to the
        // end of the bold.
        const std::size_t at = line.find(tonwick::FormCaption);
        if (at == std::string::npos) return std::nullopt;
        const std::size_t from = line.find_first_not_of(' ', at + tonwick::FormCaption.size());
        if (from == std::string::npos) return std::nullopt;
        return ReadoutHz(line.substr(from, line.find('\x1b', from) - from));
    }
    if (format == "jsonl") {
        const std::size_t at = line.find("\"hz\": ");
        if (at == std::string::npos) return std::nullopt;
        return std::strtod(line.c_str() + at + 6, nullptr);
    }
    std::size_t at = 0;
    for (int field = 0; field < 3 && at != std::string::npos; ++field) at = line.find(',', at + (field > 0));
    if (at == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double hz = std::strtod(line.c_str() + at + 1, &end);
    return end != line.c_str() + at + 1 ? std::optional<double>(hz) : std::nullopt;
}

// The program that cpu runs: this build's, or another build's named by
// TONWICK_MEASURE_PROGRAM (for A/B pairs measured the same way).
std::string ConsoleProgram() {
    const char* other = std::getenv("TONWICK_MEASURE_PROGRAM");
    return other && *other ? other : TONWICK_PROGRAM;
}

// The recording that cpu plays in place of the tone (TONWICK_MEASURE_SOUND),
// "" for the tone.
std::string MeasuredSound() {
    const char* sound = std::getenv("TONWICK_MEASURE_SOUND");
    return sound ? sound : "";
}

// Plays `sound` (a strum, a chord) over and over in place of the tone, into
// the sink whose monitor the program records.
bool PlayOverAndOver(TPulseSandbox& pulse, const std::string& sound, TChild& player) {
    pulse.StopTone();
    const std::string loop = std::string("while paplay --device=") + TPulseSandbox::SinkName + " \"$0\"; do :; done";
    std::string error;
    if (player.Start({"/bin/sh", "-c", loop, sound}, ScratchFile("player.err"), &error)) return true;
    std::fprintf(stderr, "tonwick_measure: %s\n", error.c_str());
    return false;
}

// What cpu calls the program's output, or each line of it: the plain log
// (no format), the board or a stream's.
const char* OutputName(const std::string& format, const char* log, const char* board, const char* stream) {
    return format.empty() ? log : format == "board" ? board : stream;
}

int MeasureCpu(int seconds, int perSecond, const std::string& format, const std::vector<std::string>& options) {
    TPulseSandbox pulse;
    if (!StartSandbox(pulse)) return 1;
    const std::string sound = MeasuredSound();
    TChild player;
    if (!sound.empty() && !PlayOverAndOver(pulse, sound, player)) return 1;
    std::string error;
    TChild program;
    const std::string path = ConsoleProgram();
    std::vector<std::string> args = {path, "--console"};
    if (perSecond > 0) args.insert(args.end(), {"--readings-per-second", std::to_string(perSecond)});
    const bool board = format == "board";
    if (!format.empty() && !board) args.insert(args.end(), {"--format", format});
    args.insert(args.end(), options.begin(), options.end());
    std::string extra;
    for (const std::string& option : options) extra += " " + option;
    const bool started = board ? program.StartOnTerminal(args, ScratchFile("console.err"), 80, 24, &error)
                               : program.Start(args, ScratchFile("console.err"), &error);
    if (!started) {
        std::fprintf(stderr, "tonwick_measure: %s\n", error.c_str());
        return 1;
    }
    const pid_t pid = program.Pid();
    const pid_t daemon = SandboxDaemonPid();
    // Settled: the first read-out has come.
    const auto firstDeadline = Clock::now() + 10s;
    bool running = false;
    while (!running && Clock::now() < firstDeadline)
        if (auto line = program.NextLine(1s)) running = LineHz(line->Text, format).has_value();
    if (!running) {
        std::fprintf(stderr, "tonwick_measure: no read-out within 10 s\n%s\n", program.Transcript().c_str());
        return 1;
    }
    const auto t0 = Clock::now();
    const double cpu0 = ProcessCpuSeconds(pid), run0 = ProcessRunSeconds(pid);
    const auto threads0 = ThreadTimes(pid);
    const double daemon0 = daemon > 0 ? ProcessCpuSeconds(daemon) : 0;
    int readouts = 0, at440 = 0;
    const auto end = t0 + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        auto line = program.NextLine(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        if (!line) continue;
        if (auto hz = LineHz(line->Text, format)) {
            ++readouts;
            if (*hz >= 439 && *hz <= 441) ++at440;
        }
    }
    const double wall = Seconds(Clock::now() - t0);
    const double cpu1 = ProcessCpuSeconds(pid), run1 = ProcessRunSeconds(pid);
    const auto threads1 = ThreadTimes(pid);
    const double daemon1 = daemon > 0 ? ProcessCpuSeconds(daemon) : 0;
    const long rss = StatusKb(pid, "VmRSS:"), hwm = StatusKb(pid, "VmHWM:");
    program.Signal(SIGTERM);
    while (program.NextLine(5s)) {
    }
    const std::optional<int> status = program.Wait(10s);

    const std::string rate = perSecond > 0 ? " --readings-per-second " + std::to_string(perSecond) : "";
    std::printf("cpu: `tonwick --console%s%s%s` (%s), live from the sandbox's default source, %s\n", rate.c_str(),
                format.empty() || board ? "" : (" --format " + format).c_str(), extra.c_str(),
                OutputName(format, "plain log", "the live board on an 80x24 pseudo-terminal", "a line per reading"),
                sound.empty() ? "440 Hz tone" : (sound + " over and over").c_str());
    if (path != TONWICK_PROGRAM) std::printf("  program %s\n", path.c_str());
    std::printf("  wall time measured                           %8.2f s (after the first read-out)\n", wall);
    std::printf("  %s in that time                    %8d (%d of them 439..441 Hz)\n",
                OutputName(format, "read-outs", "redraws  ", "readings "), readouts, at440);
    std::printf("  CPU time (utime+stime, /proc/PID/stat)       %8.3f s = %.3f %% of one core\n", cpu1 - cpu0,
                100.0 * (cpu1 - cpu0) / wall);
    std::printf("  run time (sum of task schedstat)             %8.4f s = %.3f %% of one core\n", run1 - run0,
                100.0 * (run1 - run0) / wall);
    if (perSecond == 10) std::printf("  (target at 10 readings a second: at most 0.5 %% of one core)\n");
    std::printf("  resident memory VmRSS / VmHWM                %8ld kB / %ld kB\n", rss, hwm);
    for (const auto& [tid, after] : threads1) {
        double before = 0;
        long wakesBefore = 0;
        for (const auto& [tid0, thread0] : threads0)
            if (tid0 == tid) {
                before = thread0.seconds;
                wakesBefore = thread0.wakes;
            }
        std::printf("    thread %-16s %8.4f s = %.3f %% of one core, %6.1f wake-ups/s\n", after.name.c_str(),
                    after.seconds - before, 100.0 * (after.seconds - before) / wall,
                    static_cast<double>(after.wakes - wakesBefore) / wall);
    }
    if (daemon > 0)
        std::printf("  (the sandbox's pulseaudio, tone playback incl. %6.3f s = %.3f %% of one core)\n",
                    daemon1 - daemon0, 100.0 * (daemon1 - daemon0) / wall);
    std::printf("  exit after SIGTERM: %s\n", status && WIFEXITED(*status)
                                                  ? ("status " + std::to_string(WEXITSTATUS(*status))).c_str()
                                                  : "did not exit normally");
    return 0;
}

// ---- delay: last sample to ProcessBuffer, in-process on Qt's event loop ----

int MeasureDelay(int buffers) {
    TPulseSandbox pulse;
    if (!StartSandbox(pulse)) return 1;
    platform::UsePulseAudioWaveIn();
    int argc = 1;
    char name[] = "tonwick_measure";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    vcl::TQtMemoryWindow window;
    window.MessagePrefix = "message box: ";
    TForm1 form(window);
    window.FreqDisplaytext().SetCaption("0 Hz");

    std::vector<double> delay, handover, latency, processing;
    int seen = 0;
    bool timingMissing = false;
    form.OnBufferProcessed = [&] {
        const int64_t done = NowNs();
        const int64_t start = form.GetStartCount();  // steady clock, ns: read as ProcessBuffer began
        platform::TBufferTiming timing;
        if (!platform::waveInLastBufferTiming(form.GetWaveIn()->DeviceHandle, &timing)) {
            timingMissing = true;
        } else if (++seen > 1) {  // the first buffer of a run is left out
            const int64_t completed =
                std::chrono::duration_cast<std::chrono::nanoseconds>(timing.completed.time_since_epoch()).count();
            const int64_t lastSample =
                completed - std::chrono::duration_cast<std::chrono::nanoseconds>(timing.latency).count();
            delay.push_back(static_cast<double>(start - lastSample) / 1e6);
            handover.push_back(static_cast<double>(start - completed) / 1e6);
            latency.push_back(static_cast<double>(timing.latency.count()) / 1e3);
            processing.push_back(static_cast<double>(done - start) / 1e6);
            std::printf(
                "  buffer %3d  last sample -> ProcessBuffer %7.2f ms  (server latency %6.2f ms, "
                "completed -> ProcessBuffer %6.3f ms, processing %6.3f ms)  %s\n",
                form.GetBufferCount(), delay.back(), latency.back(), handover.back(), processing.back(),
                window.FreqDisplaytext().Caption().c_str());
        }
        if (static_cast<int>(delay.size()) >= buffers || timingMissing)
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
    };
    QTimer::singleShot(0, &app, [&] {
        form.FormActivate(nullptr);
        form.StartBtnClick(nullptr);
    });
    QTimer::singleShot(60000 + buffers * 1000, &app, &QCoreApplication::quit);
    std::printf("delay: in-process, TForm1 on Qt's event loop, recorder on the sandbox's default source\n");
    app.exec();
    form.StopBtnClick(nullptr);
    if (timingMissing) std::printf("  the device gave no timing for a buffer\n");
    PrintSummary("last sample -> start of ProcessBuffer", "ms", Summarize(delay));
    PrintSummary("  of which the server's record latency", "ms", Summarize(latency));
    PrintSummary("  of which completed -> ProcessBuffer", "ms", Summarize(handover));
    PrintSummary("ProcessBuffer itself (analysis + board)", "ms", Summarize(processing));
    return delay.empty() ? 1 : 0;
}

// ---- window-child: the program's window, reporting its first paint ----

class TFirstPaint final : public QObject {
public:
    std::function<void()> OnPainted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint) {
            seen_ = true;
            // Runs once this round of painting (and its flush) is over.
            QTimer::singleShot(0, this, [this] {
                if (OnPainted) OnPainted();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

// User + system CPU time of this process, all threads, seconds.
double OwnCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The first buffers of a run (the device's start, the first layouts) are
// left out of the window's CPU figure.
constexpr int SettleSeconds = 3;

// How the window-child runs: the designed window alone, the tuning view's
// display, and readings handed to the tuning view per second besides the
// buffers' own.
struct TWindowChildOptions {
    bool bare = false;
    bool strobe = false;
    int fedReadingsPerSecond = 0;
    QSize size;          // the window's client size; empty: its default
    int perSecond = -1;  // the reading source's readings a second; 0: one per buffer; -1: the stored setting
};

int WindowChild(int runSeconds, const TWindowChildOptions& options) {
    const bool bare = options.bare;
    const int perSecond = options.perSecond;
    std::printf("main %lld\n", static_cast<long long>(NowNs()));
    std::fflush(stdout);
    int argc = 1;
    char name[] = "tonwick";
    char* argv[] = {name, nullptr};
    vcl::SetApplicationIdentity();
    QApplication app(argc, argv);
    // As the program's start-up does it.
    // --bare: the designed window alone, without the added controls.
    tonwick::TMainWindow assembled(tonwick::MakeRunRequest({}), !bare);
    // --rate N: N readings a second; 0: one per buffer.
    if (perSecond >= 0)
        assembled.Source().SetReadingsPerSecond(perSecond > 0 ? std::optional<double>(perSecond) : std::nullopt);
    int readings = 0, settledReadings = 0;
    assembled.Source().Subscribe([&](const tonwick::TBufferReading&) { ++readings; });
    vcl::TQtWindow& window = assembled.Window();
    TForm1& form = assembled.Form();
    tonwick::TWindowExtras* extras = assembled.Extras();
    tonwick::test::TPaintCounter spectrumPaints, historyPaints, tuningPaints;
    QTimer feed;
    if (extras) {
        extras->Layout()->Spectrum()->installEventFilter(&spectrumPaints);
        extras->Layout()->History()->installEventFilter(&historyPaints);
        tonwick::TTuningView* tuning = extras->Layout()->Tuning();
        tuning->installEventFilter(&tuningPaints);
        {
            // The choice for this run only: the user's stored one stays.
            const QSignalBlocker quiet(tuning);
            tuning->SetDisplay(options.strobe ? tonwick::TTuningDisplay::Strobe : tonwick::TTuningDisplay::Gauge);
        }
        if (options.fedReadingsPerSecond > 0) {
            QObject::connect(&feed, &QTimer::timeout, tuning, [tuning, &assembled, n = 0]() mutable {
                const std::optional<meter::TReading>& last = assembled.Source().LastReading();
                if (!last) return;
                meter::TReading reading = *last;
                reading.hz += reading.uncertaintyHz * std::sin(++n * 2.1);
                reading.note = meter::NearestNote(reading.hz, assembled.Source().Settings().a4Hz);
                tuning->ShowReading(reading);
            });
            feed.start(1000 / options.fedReadingsPerSecond);
        }
    }
    double settledCpu = 0, settledNs = 0;
    int settledBuffers = 0, settledSpectrum = 0, settledHistory = 0, settledTuning = 0;
    TFirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    firstPaint.OnPainted = [&] {
        std::printf("painted %lld\n", static_cast<long long>(NowNs()));
        std::printf("painted_rss_kb %ld\n", StatusKb(::getpid(), "VmRSS:"));
        std::fflush(stdout);
        if (runSeconds <= 0) {
            window.close();
            return;
        }
        window.StartBtnWidget()->click();
        QTimer::singleShot(SettleSeconds * 1000, &window, [&] {
            settledCpu = OwnCpuSeconds();
            settledNs = static_cast<double>(NowNs());
            settledBuffers = form.GetBufferCount();
            settledSpectrum = spectrumPaints.paints;
            settledHistory = historyPaints.paints;
            settledReadings = readings;
            settledTuning = tuningPaints.paints;
        });
        QTimer::singleShot((SettleSeconds + runSeconds) * 1000, &window, [&] {
            const double wall = (static_cast<double>(NowNs()) - settledNs) / 1e9;
            std::printf("window_seconds %.3f\n", wall);
            std::printf("cpu_percent %.3f\n", 100.0 * (OwnCpuSeconds() - settledCpu) / wall);
            std::printf("window_buffers %d\n", form.GetBufferCount() - settledBuffers);
            std::printf("readings_per_second %.2f\n", (readings - settledReadings) / wall);
            std::printf("spectrum_paints %d\n", spectrumPaints.paints - settledSpectrum);
            std::printf("history_paints %d\n", historyPaints.paints - settledHistory);
            std::printf("tuning_paints %d\n", tuningPaints.paints - settledTuning);
            std::printf("recording %d\n", form.IsRecording() ? 1 : 0);
            std::printf("buffers %d\n", form.GetBufferCount());
            std::printf("readout %s\n", window.FreqDisplaytextWidget()->text().toStdString().c_str());
            std::printf("rss_kb %ld\n", StatusKb(::getpid(), "VmRSS:"));
            std::printf("hwm_kb %ld\n", StatusKb(::getpid(), "VmHWM:"));
            std::fflush(stdout);
            window.close();
        });
    };
    if (!options.size.isEmpty()) window.resize(options.size);
    window.show();
    return app.exec();
}

// Runs `self window-child args`; its "key value" lines by key.
struct TChildReport {
    int64_t spawned = 0;
    std::vector<std::pair<std::string, std::string>> values;
    std::optional<std::string> Get(const std::string& key) const {
        for (const auto& [k, v] : values)
            if (k == key) return v;
        return std::nullopt;
    }
};

std::optional<TChildReport> RunWindowChild(const std::vector<std::string>& extra, std::chrono::milliseconds timeout) {
    std::vector<std::string> args = {SelfPath(), "window-child"};
    args.insert(args.end(), extra.begin(), extra.end());
    TChild child;
    TChildReport report;
    std::string error;
    report.spawned = NowNs();
    if (!child.Start(args, ScratchFile("window-child.err"), &error)) {
        std::fprintf(stderr, "tonwick_measure: %s\n", error.c_str());
        return std::nullopt;
    }
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        auto line = child.NextLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!line) break;
        const std::size_t space = line->Text.find(' ');
        if (space != std::string::npos)
            report.values.emplace_back(line->Text.substr(0, space), line->Text.substr(space + 1));
    }
    const std::optional<int> status = child.Wait(5s);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        std::fprintf(stderr, "tonwick_measure: the window child failed\n%s\n", child.Transcript().c_str());
        return std::nullopt;
    }
    return report;
}

double MsSince(int64_t from, const std::optional<std::string>& to) {
    return to ? static_cast<double>(std::stoll(*to) - from) / 1e6 : -1;
}

#ifdef TONWICK_MEASURE_XCB
// ---- the program's own window, seen from the X server ----

class TXWatch {
public:
    ~TXWatch() {
        if (c_) xcb_disconnect(c_);
    }
    bool Open() {
        int screenNumber = 0;
        c_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c_)) return false;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int k = 0; k < screenNumber; ++k) xcb_screen_next(&it);
        root_ = it.data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
        return true;
    }

    // Waits for a top-level window of the main window's client size to be
    // mapped; 0 on timeout.
    xcb_window_t WaitForMap(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                xcb_window_t mapped = 0;
                if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY)
                    mapped = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
                std::free(e);
                if (mapped && IsMainWindow(mapped)) return mapped;
            }
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&p, 1, 5);
        }
        return 0;
    }

    // True once the memo shows its pale yellow and the read-out its maroon
    // text: the window's content has been painted on the screen.
    bool Painted(xcb_window_t w) {
        const int memoRow = 24 + 497 / 2;
        const std::vector<uint8_t> memo = Row(w, 42, memoRow, 450);
        const std::vector<uint8_t> readout = Row(w, 664, 160 + 38, 135);
        if (memo.empty() || readout.empty()) return false;
        std::size_t yellow = 0;
        for (std::size_t i = 0; i + 3 < memo.size(); i += 4)
            if (memo[i] == 0xDD && memo[i + 1] == 0xFF && memo[i + 2] == 0xFF) ++yellow;
        bool maroon = false;
        for (std::size_t i = 0; i + 3 < readout.size(); i += 4)
            if (readout[i + 2] > 100 && readout[i + 1] < 60 && readout[i] < 60) maroon = true;
        return yellow * 2 > memo.size() / 4 && maroon;
    }

private:
    bool IsMainWindow(xcb_window_t w) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        if (!g) return false;
        const bool main =
            g->width == tonwick::PlotWindowClientSize.width() && g->height == tonwick::PlotWindowClientSize.height();
        std::free(g);
        return main;
    }
    // One row of pixels, 32 bits each (blue, green, red, pad), or empty.
    std::vector<uint8_t> Row(xcb_window_t w, int x, int y, int width) {
        xcb_get_image_reply_t* r =
            xcb_get_image_reply(c_,
                                xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<int16_t>(x),
                                              static_cast<int16_t>(y), static_cast<uint16_t>(width), 1, ~0u),
                                nullptr);
        if (!r) return {};
        std::vector<uint8_t> data;
        if (r->depth >= 24 && xcb_get_image_data_length(r) >= width * 4)
            data.assign(xcb_get_image_data(r), xcb_get_image_data(r) + static_cast<std::ptrdiff_t>(width) * 4);
        std::free(r);
        return data;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
};

struct TProgramWindow {
    double mapMs = -1, paintMs = -1;
    xcb_window_t window = 0;
};

// Starts the program's window (in `child`) and times exec to its mapping
// and to its painted content.
std::optional<TProgramWindow> StartProgramWindow(TXWatch& x, TChild& child) {
    TProgramWindow result;
    std::string error;
    const auto t0 = Clock::now();
    if (!child.Start({TONWICK_PROGRAM}, ScratchFile("program.err"), &error)) {
        std::fprintf(stderr, "tonwick_measure: %s\n", error.c_str());
        return std::nullopt;
    }
    result.window = x.WaitForMap(20s);
    if (!result.window) return std::nullopt;
    result.mapMs = Seconds(Clock::now() - t0) * 1e3;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        if (x.Painted(result.window)) {
            result.paintMs = Seconds(Clock::now() - t0) * 1e3;
            return result;
        }
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}
#endif

int MeasureStartup(int runs) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "tonwick_measure startup: needs an X display (e.g. Xvfb :99 & DISPLAY=:99)\n");
        return 1;
    }
    std::printf("startup: exec to the first painted window on DISPLAY=%s, %d runs each\n", std::getenv("DISPLAY"),
                runs);
#ifdef TONWICK_MEASURE_XCB
    {
        std::vector<double> map, paint;
        for (int k = 0; k < runs; ++k) {
            TXWatch x;
            if (!x.Open()) {
                std::fprintf(stderr, "tonwick_measure: cannot connect to the X server\n");
                return 1;
            }
            TChild program;
            const auto w = StartProgramWindow(x, program);
            if (!w) {
                std::fprintf(stderr, "tonwick_measure: the program's window did not show\n%s\n",
                             program.Transcript().c_str());
                return 1;
            }
            map.push_back(w->mapMs);
            paint.push_back(w->paintMs);
            std::printf("  run %2d  tonwick: mapped after %7.1f ms, content painted after %7.1f ms\n", k + 1, w->mapMs,
                        w->paintMs);
            program.Signal(SIGTERM);
            program.Wait(5s);
        }
        PrintSummary("tonwick: exec -> window mapped", "ms", Summarize(map));
        PrintSummary("tonwick: exec -> content painted (X server)", "ms", Summarize(paint));
    }
#else
    std::printf("  (built without libxcb: the program itself is not measured)\n");
#endif
    std::vector<double> toMain, toPaint;
    for (int k = 0; k < runs; ++k) {
        const auto report = RunWindowChild({}, 30s);
        if (!report) return 1;
        toMain.push_back(MsSince(report->spawned, report->Get("main")));
        toPaint.push_back(MsSince(report->spawned, report->Get("painted")));
        std::printf("  run %2d  harness: main() after %6.1f ms, first paint done after %7.1f ms\n", k + 1,
                    toMain.back(), toPaint.back());
    }
    PrintSummary("harness: exec -> main()", "ms", Summarize(toMain));
    PrintSummary("harness: exec -> first paint done", "ms", Summarize(toPaint));
    return 0;
}

int MeasureMemory(int seconds) {
    TPulseSandbox pulse;
    if (!StartSandbox(pulse)) return 1;
    std::printf("memory: a window running for %d s against the sandbox (QT_QPA_PLATFORM=%s, DISPLAY=%s)\n", seconds,
                std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "",
                std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    const auto report = RunWindowChild({"--run", std::to_string(seconds)}, std::chrono::seconds(seconds + 30));
    if (!report) return 1;
    std::printf(
        "  harness window: VmRSS at first paint %s kB; after the run: VmRSS %s kB, VmHWM %s kB "
        "(recording %s, %s buffers, read-out \"%s\")\n",
        report->Get("painted_rss_kb").value_or("?").c_str(), report->Get("rss_kb").value_or("?").c_str(),
        report->Get("hwm_kb").value_or("?").c_str(), report->Get("recording").value_or("?").c_str(),
        report->Get("buffers").value_or("?").c_str(), report->Get("readout").value_or("?").c_str());
#ifdef TONWICK_MEASURE_XCB
    if (std::getenv("DISPLAY") && std::system("command -v xdotool >/dev/null 2>&1") == 0) {
        TXWatch x;
        TChild program;
        if (!x.Open()) return 1;
        const auto w = StartProgramWindow(x, program);
        if (!w) {
            std::fprintf(stderr, "tonwick_measure: the program's window did not show\n%s\n",
                         program.Transcript().c_str());
            return 1;
        }
        const long idleRss = StatusKb(program.Pid(), "VmRSS:");
        // The Start button's centre, in the window's coordinates.
        const std::string click = "xdotool mousemove --window " + std::to_string(w->window) + " 661 44 click 1";
        if (std::system(click.c_str()) != 0) std::fprintf(stderr, "tonwick_measure: xdotool failed\n");
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        // Recording means a record stream at the sandbox's server.
        int streams = 0;
        if (FILE* p = ::popen("pactl list short source-outputs 2>/dev/null", "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, p)) ++streams;
            ::pclose(p);
        }
        std::printf(
            "  tonwick window: VmRSS before Start %ld kB; after %d s of a run: VmRSS %ld kB, VmHWM %ld kB "
            "(record streams at the server: %d)\n",
            idleRss, seconds, StatusKb(program.Pid(), "VmRSS:"), StatusKb(program.Pid(), "VmHWM:"), streams);
        program.Signal(SIGTERM);
        program.Wait(5s);
    } else {
        std::printf("  (the program itself needs DISPLAY and xdotool)\n");
    }
#endif
    return 0;
}

// ---- window-cpu: the program's window with its plots during a live run ----

int MeasureWindowCpu(int seconds, const std::string& size) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "tonwick_measure window-cpu: needs an X display (e.g. Xvfb :99 & DISPLAY=:99)\n");
        return 1;
    }
    TPulseSandbox pulse;
    if (!StartSandbox(pulse)) return 1;
    std::printf(
        "window-cpu: the window live from the sandbox's 440 Hz tone on DISPLAY=%s, measured after the "
        "first %d s of a run\n",
        std::getenv("DISPLAY"), SettleSeconds);
    // The strobe repaints where its bands move: in tune they stand still,
    // 3 cents off its fastest row moves on at every frame.
    // The targets: the window with all its views at 10 readings a second
    // at most 1.5 % of one core with the gauge, 3 % with the strobe in
    // tune, and with the strobe animated at the display's frame rate under
    // 5 %.
    struct TRun {
        const char* title;
        std::vector<std::string> extra;
        double cents = 0.0;          // the sandbox's tone from 440 Hz
        double targetPercent = 0.0;  // 0: none
    };
    const TRun runs[] = {
        {"gauge, per buffer:", {"--rate", "0"}},
        {"gauge, 10 readings/s:", {"--rate", "10"}, 0.0, 1.5},
        {"gauge, 20 readings/s:", {"--rate", "20"}},
        {"strobe in tune, 10 readings/s:", {"--strobe", "--rate", "10"}, 0.0, 3.0},
        {"strobe 3 cents sharp, per buffer:", {"--strobe", "--rate", "0"}, 3.0},
        {"strobe 3 cents sharp, 10 readings/s:", {"--strobe", "--rate", "10"}, 3.0, 5.0},
        {"the designed window alone:", {"--bare", "--rate", "0"}},
    };
    for (const auto& [title, extra, cents, targetPercent] : runs) {
        pulse.SetToneFrequency(440.0 * std::exp2(cents / 1200.0));
        std::vector<std::string> args = {"--run", std::to_string(seconds)};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!size.empty()) args.insert(args.end(), {"--size", size});
        const auto report = RunWindowChild(args, std::chrono::seconds(seconds + 40));
        if (!report) return 1;
        std::printf(
            "  %-38s %s %% of one core (getrusage, all threads, over %s s); %s buffers, %s readings/s, "
            "spectrum painted %s times, history %s times, tuning view %s times; VmRSS %s kB\n",
            title, report->Get("cpu_percent").value_or("?").c_str(),
            report->Get("window_seconds").value_or("?").c_str(), report->Get("window_buffers").value_or("?").c_str(),
            report->Get("readings_per_second").value_or("?").c_str(),
            report->Get("spectrum_paints").value_or("?").c_str(), report->Get("history_paints").value_or("?").c_str(),
            report->Get("tuning_paints").value_or("?").c_str(), report->Get("rss_kb").value_or("?").c_str());
        if (targetPercent > 0) std::printf("  %-38s (target: at most %g %% of one core)\n", "", targetPercent);
    }
    return 0;
}

// ---- step: a semitone step live, and the readings per second achieved ----

// The notes of the step: A4 and the semitone above it.
constexpr double StepLowHz = 440.0;
constexpr double StepHighHz = 466.1637615180899;  // A#4
constexpr double StepSeconds = 2.5;               // between steps

int MeasureStep(int steps, int perSecond) {
    TPulseSandbox pulse;
    if (!StartSandbox(pulse)) return 1;
    platform::UsePulseAudioWaveIn();
    int argc = 1;
    char name[] = "tonwick_measure";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    vcl::TQtMemoryWindow window;
    TForm1 form(window);
    window.FreqDisplaytext().SetCaption("0 Hz");
    tonwick::TReadingSource source(form, true);
    if (perSecond > 0) source.SetReadingsPerSecond(perSecond);
    source.OnCaptureTrouble = [](const std::string& why) { std::fprintf(stderr, "capture: %s\n", why.c_str()); };

    // The first reading against the first samples: a tap of this tool's own,
    // opened with the reading source's, stamps when samples first arrive.
    int64_t startNs = 0, firstSampleNs = 0, firstReadingNs = 0;
    std::unique_ptr<platform::TSampleTap> probe;
    std::string probeError;

    std::vector<double> latencies;  // step -> first reading of the new note, ms
    int events = 0, thirdNotes = 0, noTones = 0;
    int64_t countFromNs = 0;
    int countedEvents = 0;
    bool high = false;
    int64_t stepNs = 0;    // when the current step reached the sink
    bool waiting = false;  // for the first reading of the new note
    const char* newNote = "A#4";
    const char* oldNote = "A4";
    source.Subscribe([&](const tonwick::TBufferReading& r) {
        const int64_t now = NowNs();
        ++events;
        if (firstReadingNs == 0) firstReadingNs = now;
        if (countFromNs > 0) ++countedEvents;
        if (!waiting) return;
        if (!r.reading.tone) {
            ++noTones;
        } else if (r.reading.note.name == newNote) {
            // When the player wrote the change, else the estimate of the step.
            const std::optional<Clock::time_point> heard = pulse.ToneChangeHeardAt();
            const int64_t fromNs =
                heard ? std::chrono::duration_cast<std::chrono::nanoseconds>(heard->time_since_epoch()).count()
                      : stepNs;
            latencies.push_back(static_cast<double>(now - fromNs) / 1e6);
            waiting = false;
        } else if (r.reading.note.name != oldNote) {
            ++thirdNotes;
        }
    });
    QTimer stepper;
    QObject::connect(&stepper, &QTimer::timeout, [&] {
        if (static_cast<int>(latencies.size()) >= steps) return app.quit();
        high = !high;
        pulse.SetToneFrequency(high ? StepHighHz : StepLowHz);
        // The change is heard in the sink after the player's latency.
        stepNs = NowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(pulse.ToneLatency()).count();
        newNote = high ? "A#4" : "A4";
        oldNote = high ? "A4" : "A#4";
        waiting = true;
        if (countFromNs == 0) countFromNs = NowNs();
    });
    QTimer::singleShot(0, &app, [&] {
        form.FormActivate(nullptr);
        startNs = NowNs();
        form.StartBtnClick(nullptr);
        if (perSecond > 0)
            probe = platform::OpenSampleTap(
                window.Handle(),
                [&](const float*, int64_t) {
                    if (firstSampleNs == 0) firstSampleNs = NowNs();
                },
                [](const std::string&) {}, &probeError);
        stepper.start(static_cast<int>(StepSeconds * 1000));
    });
    QTimer::singleShot(static_cast<int>((steps + 4) * StepSeconds * 1000) + 20000, &app, &QCoreApplication::quit);
    app.exec();
    const double countedSeconds = countFromNs > 0 ? static_cast<double>(NowNs() - countFromNs) / 1e9 : 0.0;
    probe.reset();
    form.StopBtnClick(nullptr);

    if (perSecond > 0)
        std::printf(
            "step: live, the reading source at %d readings a second on the sandbox's default source, "
            "%.0f Hz <-> %.2f Hz every %.1f s\n",
            perSecond, StepLowHz, StepHighHz, StepSeconds);
    else
        std::printf(
            "step: live, the reading source per buffer on the sandbox's default source, %.0f Hz <-> %.2f Hz "
            "every %.1f s\n",
            StepLowHz, StepHighHz, StepSeconds);
    std::printf("  events %d; readings per second achieved %.2f (over %.1f s)\n", events,
                countedSeconds > 0 ? countedEvents / countedSeconds : 0.0, countedSeconds);
    PrintSummary("step in the sink -> first reading of the new note", "ms", Summarize(latencies));
    std::printf("  during the changes: %d readings of a third note, %d of no tone\n", thirdNotes, noTones);
    if (perSecond > 0 && firstSampleNs > 0)
        std::printf("  Start -> first samples %.1f ms; first samples -> first reading %.1f ms\n",
                    static_cast<double>(firstSampleNs - startNs) / 1e6,
                    static_cast<double>(firstReadingNs - firstSampleNs) / 1e6);
    else
        std::printf("  Start -> first reading %.1f ms\n", static_cast<double>(firstReadingNs - startNs) / 1e6);
    return latencies.empty() ? 1 : 0;
}

// ---- file-step: a semitone step in a sound file ----

// 3 s of A4, then 3 s of A#4, phase-continuous, at 48 kHz in 16 bits.
std::string WriteStepFile(double* stepSeconds) {
    constexpr int Rate = 48000;
    constexpr double Half = 3.0;
    std::vector<double> samples(static_cast<std::size_t>(2 * Half * Rate));
    double phase = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double hz = i < static_cast<std::size_t>(Half * Rate) ? StepLowHz : StepHighHz;
        samples[i] = 0.5 * std::sin(phase);
        phase += 2.0 * M_PI * hz / Rate;
    }
    *stepSeconds = Half;
    const std::string path = ScratchFile("step.wav");
    const std::string error = sound_files::WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Rate, 1, samples);
    if (!error.empty()) std::fprintf(stderr, "tonwick_measure: %s\n", error.c_str());
    return error.empty() ? path : std::string();
}

int MeasureFileStep(int perSecond) {
    double step = 0.0;
    const std::string path = WriteStepFile(&step);
    if (path.empty()) return 1;
    std::printf("file-step: %s, 16-bit 48 kHz, %.0f Hz then %.2f Hz from %.1f s\n", path.c_str(), StepLowHz, StepHighHz,
                step);

    // The sliding reader over the file's own samples, as the meter's own
    // capture hands them over (20 ms fragments).
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return 1;
    std::vector<float> all(static_cast<std::size_t>(info.frames));
    sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    for (const int rate : {perSecond, 2 * perSecond}) {
        meter::TSlidingReader reader(info.samplerate, rate);
        std::optional<double> first;
        int third = 0, none = 0;
        const int64_t fragment = info.samplerate / 50;
        for (int64_t at = 0; at < info.frames; at += fragment)
            reader.Append(all.data() + at, std::min<int64_t>(fragment, info.frames - at),
                          [&](const meter::TSlidingReading& s) {
                              const double t = static_cast<double>(s.endSample) / s.sampleRateHz;
                              if (t <= step || first) return;
                              if (!s.reading.tone)
                                  ++none;
                              else if (s.reading.note.name == "A#4")
                                  first = t - step;
                              else if (s.reading.note.name != "A4")
                                  ++third;
                          });
        std::printf(
            "  sliding reader, %2d readings/s: first reading of A#4 %s after the step; during the "
            "change %d readings of a third note, %d of no tone\n",
            rate, first ? (std::to_string(std::lround(*first * 1000)) + " ms").c_str() : "never", third, none);
    }

    // The console per buffer on the same file.
    TChild program;
    std::string error;
    if (!program.Start({TONWICK_PROGRAM, "--console", "--format", "jsonl", "--input", path},
                       ScratchFile("file-step.err"), &error))
        return 1;
    std::optional<double> first;
    while (auto line = program.NextLine(20s)) {
        const std::size_t t = line->Text.find("\"t\": "), note = line->Text.find("\"note\": \"A#4\"");
        if (t == std::string::npos || note == std::string::npos || line->Text.find("\"message\"") != std::string::npos)
            continue;
        const double seconds = std::stod(line->Text.substr(t + 5));
        if (seconds > step && !first) first = seconds - step;
    }
    program.Wait(10s);
    std::printf("  console per buffer (`--format jsonl --input`): first line of A#4 %s after the step\n",
                first ? (std::to_string(std::lround(*first * 1000)) + " ms").c_str() : "never");
    return 0;
}

// ---- pipe-step: a step of the tone to the console's first line of it ----

// A value of a JSON Lines reading: the text after `"name": ` up to the next
// comma or brace (a string's quotes taken off); nullopt when absent.
std::optional<std::string> JsonField(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\": ";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::size_t from = at + key.size();
    if (from < line.size() && line[from] == '"') {
        const std::size_t close = line.find('"', from + 1);
        if (close == std::string::npos) return std::nullopt;
        return line.substr(from + 1, close - from - 1);
    }
    const std::size_t end = line.find_first_of(",}", from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The steps, in the order played, each from where the one before ended:
// from A4 a semitone up and back, a fifth up and back, 10 cents up and back.
struct TPipeStep {
    const char* kind;
    double toHz;
    const char* note;       // the new note; nullptr: the same note, 10 cents off
    double targetMedianMs;  // 0: none
    double targetWorstMs;
};
constexpr double TenCentsUpHz = 442.5466436614156;  // 440 * 2^(10/1200)
// A small step is shown at its full value when the reading lies within
// this of the new tone (a tenth of the step).
constexpr double FullValueCents = 1.0;
const TPipeStep PipeSteps[] = {
    {"semitone up", StepHighHz, "A#4", 80, 120},    {"semitone down", StepLowHz, "A4", 80, 120},
    {"fifth up", 659.2551138257398, "E5", 80, 120}, {"fifth down", StepLowHz, "A4", 80, 120},
    {"10 cents up", TenCentsUpHz, nullptr, 0, 150}, {"10 cents down", StepLowHz, nullptr, 0, 150},
};
// Between two steps: long enough for the reading's span to have grown in
// full, and up to a tenth of a second of the tone more, drawn afresh each
// time, so that the steps fall at every place between two hops and within
// the sink's blocks.
constexpr double PipeStepSeconds = 1.6;

// A target that notes when each of its tasks was posted: for a capture's
// fragments, when they reached this process.
class TStampingTarget final : public platform::TMessageTarget {
public:
    void Post(std::function<void()> task) override {
        inner_.Post([this, at = NowNs(), task = std::move(task)] {
            postedNs_ = at;
            task();
        });
    }
    std::size_t RunPending() { return inner_.RunPending(); }
    // Owner's thread, in a task: when it was posted.
    int64_t PostedNs() const { return postedNs_; }

private:
    platform::TManualTarget inner_;
    int64_t postedNs_ = 0;
};

// A capture of the sandbox's source beside the program's, at the same pace:
// its samples, when each one arrived, and where the tone's period first
// matches a new frequency.
struct TStepProbe {
    TStampingTarget owner;
    std::unique_ptr<platform::TSampleTap> tap;
    std::vector<float> samples;
    std::vector<std::pair<int64_t, int64_t>> arrivals;  // (samples so far, posted ns)

    bool Open(std::string* error) {
        tap = platform::OpenSampleTap(
            &owner,
            [this](const float* x, int64_t n) {
                samples.insert(samples.end(), x, x + n);
                if (!arrivals.empty() && arrivals.back().second == owner.PostedNs())
                    arrivals.back().first = static_cast<int64_t>(samples.size());
                else
                    arrivals.emplace_back(static_cast<int64_t>(samples.size()), owner.PostedNs());
            },
            [](const std::string&) {}, error);
        return tap != nullptr;
    }
    // When sample `at` arrived (ns); 0 when it has not.
    int64_t ArrivedNs(int64_t at) const {
        for (const auto& [upTo, ns] : arrivals)
            if (at < upTo) return ns;
        return 0;
    }
    // The first sample from `from` on where the tone's upward zero crossings
    // lie a period of `toHz` apart rather than one of `fromHz`; -1 if none.
    int64_t StepAt(int64_t from, double fromHz, double toHz) const {
        const double rate = tap->Format().sampleRateHz;
        double last = -1.0;
        for (auto i = static_cast<std::size_t>(std::max<int64_t>(from, 1)); i < samples.size(); ++i) {
            if (!(samples[i - 1] < 0.0f && samples[i] >= 0.0f)) continue;
            const double crossing = static_cast<double>(i) - samples[i] / (samples[i] - samples[i - 1]);
            if (last >= 0.0) {
                const double period = crossing - last;
                if (std::fabs(period - rate / toHz) < std::fabs(period - rate / fromHz))
                    return static_cast<int64_t>(last);
            }
            last = crossing;
        }
        return -1;
    }
};

// The figures of one step kind at one rate.
struct TPipeStepKind {
    std::vector<double> ms, arrivalMs;
    int missed = 0, thirdNotes = 0;
};

double NsToMsSince(int64_t ns, Clock::time_point from) {
    return static_cast<double>(ns -
                               std::chrono::duration_cast<std::chrono::nanoseconds>(from.time_since_epoch()).count()) /
           1e6;
}

// One console run at one rate, its lines as they came and the probe.
class TPipeStepRun {
public:
    explicit TPipeStepRun(TPulseSandbox& pulse) : pulse_(pulse) {}

    // Starts the console and the probe and waits for a reading of A4.
    bool Start(int rate) {
        std::string error;
        if (!program_.Start(
                {ConsoleProgram(), "--console", "--format", "jsonl", "--readings-per-second", std::to_string(rate)},
                ScratchFile("pipe-step.err"), &error)) {
            std::fprintf(stderr, "tonwick_measure: %s\n", error.c_str());
            return false;
        }
        platform::UsePulseAudioWaveIn();
        if (!probe_.Open(&error)) {
            std::fprintf(stderr, "tonwick_measure: the probe's capture did not open: %s\n", error.c_str());
            return false;
        }
        const auto settled = Clock::now() + 10s;
        while (Clock::now() < settled && !LastNamesA4()) Pump(Clock::now() + 50ms);
        if (!LastNamesA4()) {
            std::fprintf(stderr, "tonwick_measure: no reading of A4 within 10 s\n%s\n", program_.Transcript().c_str());
            return false;
        }
        Pump(Clock::now() + 2s);
        return true;
    }

    // Plays `step` after the pause between steps, `delay` into the tone,
    // from `oldNote`; its figures into `kind`.
    void Step(const TPipeStep& step, std::chrono::microseconds delay, const std::string& oldNote, TPipeStepKind& kind) {
        Pump(Clock::now() + std::chrono::microseconds(std::lround(PipeStepSeconds * 1e6)));
        const std::size_t from = lines_.size();
        const auto probeFrom = static_cast<int64_t>(probe_.samples.size());
        const double fromHz = pulse_.ToneFrequency();
        pulse_.SetToneFrequency(step.toHz, delay);
        std::optional<Clock::time_point> heard;
        const auto giveUp = Clock::now() + 1s;
        while (!heard && Clock::now() < giveUp) {
            Pump(Clock::now() + 2ms);
            heard = pulse_.ToneChangeHeardAt();
        }
        if (!heard) {
            ++kind.missed;
            return;
        }
        const std::string newNote = step.note ? step.note : oldNote;
        std::optional<double> ms;
        const auto deadline = *heard + 1s;
        for (std::size_t seen = from; !ms && Clock::now() < deadline;) {
            for (; seen < lines_.size() && !ms; ++seen)
                if (Shows(lines_[seen].Text, step, newNote, oldNote, kind))
                    ms = std::chrono::duration<double, std::milli>(lines_[seen].When - *heard).count();
            if (!ms) Pump(Clock::now() + 5ms);
        }
        if (const int64_t at = probe_.StepAt(probeFrom, fromHz, step.toHz); at >= 0)
            if (const int64_t ns = probe_.ArrivedNs(at); ns > 0) kind.arrivalMs.push_back(NsToMsSince(ns, *heard));
        if (ms)
            kind.ms.push_back(*ms);
        else
            ++kind.missed;
    }

    // Stops the console; its standard error's file goes.
    void Stop() {
        program_.Signal(SIGTERM);
        while (program_.NextLine(5s)) {
        }
        program_.Wait(10s);
        std::remove(ScratchFile("pipe-step.err").c_str());
    }

private:
    // Reads the console's lines and runs the probe's tasks until `until`.
    void Pump(Clock::time_point until) {
        while (Clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()) + 1ms;
            if (auto line = program_.NextLine(std::min<std::chrono::milliseconds>(left, 5ms))) lines_.push_back(*line);
            probe_.owner.RunPending();
        }
    }
    bool LastNamesA4() const { return !lines_.empty() && JsonField(lines_.back().Text, "note") == "A4"; }
    // Whether a line shows the step: names the new note (a 10-cent step:
    // reads within FullValueCents of the new tone); counts a third note.
    static bool Shows(const std::string& text, const TPipeStep& step, const std::string& newNote,
                      const std::string& oldNote, TPipeStepKind& kind) {
        if (text.find("\"message\"") != std::string::npos) return false;
        const std::optional<std::string> note = JsonField(text, "note");
        if (!note || *note == "null") return false;
        if (*note != newNote && *note != oldNote) ++kind.thirdNotes;
        if (*note != newNote) return false;
        if (step.note) return true;
        const double hz = std::strtod(JsonField(text, "hz").value_or("0").c_str(), nullptr);
        return hz > 0 && std::fabs(1200.0 * std::log2(hz / step.toHz)) <= FullValueCents;
    }

    TPulseSandbox& pulse_;
    TChild program_;
    TStepProbe probe_;
    std::vector<TLine> lines_;
};

// One row per step kind at `rate`; whether every one met its target.
bool PrintPipeStepRows(int rate, const std::vector<TPipeStepKind>& kinds) {
    bool met = true;
    for (std::size_t k = 0; k < std::size(PipeSteps); ++k) {
        const TPipeStep& step = PipeSteps[k];
        const TSummary s = Summarize(kinds[k].ms), a = Summarize(kinds[k].arrivalMs);
        const bool ok = kinds[k].missed == 0 && !kinds[k].ms.empty() &&
                        (step.targetMedianMs <= 0 || s.median <= step.targetMedianMs) && s.max <= step.targetWorstMs;
        met = met && ok;
        const std::string worst = std::to_string(std::lround(step.targetWorstMs));
        const std::string target =
            (step.targetMedianMs > 0 ? std::to_string(std::lround(step.targetMedianMs)) : std::string("-")) + " / " +
            worst;
        const std::string missed = kinds[k].missed ? " " + std::to_string(kinds[k].missed) + " never shown" : "";
        std::printf("  %-5d %-14s %4zu %11.1f %10.1f %14s %12d %8.1f %8.1f%s%s\n", rate, step.kind, s.n, s.median,
                    s.max, target.c_str(), kinds[k].thirdNotes, a.min, a.max, missed.c_str(), ok ? "" : "  MISSED");
    }
    return met;
}

int MeasurePipeStep(int stepsPerKind, const std::vector<int>& rates) {
    TPulseSandbox pulse;
    if (!StartSandbox(pulse)) return 1;
    std::printf(
        "pipe-step: a step of the sandbox's tone (from when it reaches the sink, by the player stream's "
        "latency) to the first line of `tonwick --console --format jsonl --readings-per-second RATE` on a "
        "pipe that names the new note (10-cent steps: within %.0f cent of the new tone); %d steps of each kind "
        "every %.1f to %.1f s\n",
        FullValueCents, stepsPerKind, PipeStepSeconds, PipeStepSeconds + 0.1);
    std::printf("  %-5s %-14s %4s %11s %10s %14s %12s %17s\n", "rate", "step", "n", "median ms", "worst ms",
                "target ms", "third notes", "arrival min/max");
    bool met = true;
    uint32_t draw = 2027;  // the steps' places between the hops
    for (const int rate : rates) {
        pulse.SetToneFrequency(StepLowHz);
        TPipeStepRun run(pulse);
        if (!run.Start(rate)) return 1;
        std::vector<TPipeStepKind> kinds(std::size(PipeSteps));
        std::string oldNote = "A4";
        for (int round = 0; round < stepsPerKind; ++round)
            for (std::size_t k = 0; k < std::size(PipeSteps); ++k) {
                draw = draw * 1664525u + 1013904223u;
                const auto delay = std::chrono::microseconds(std::lround(1e5 * (draw >> 8) / (1u << 24)));
                run.Step(PipeSteps[k], delay, oldNote, kinds[k]);
                if (PipeSteps[k].note) oldNote = PipeSteps[k].note;
            }
        run.Stop();
        met = PrintPipeStepRows(rate, kinds) && met;
    }
    std::printf("  (targets: median / worst; every step kind at every rate)\n");
    return met ? 0 : 1;
}

// pipe-step's rates: the arguments from the third on, else 10, 20 and 50.
std::vector<int> PipeStepRates(int argc, char** argv) {
    std::vector<int> rates;
    for (int i = 3; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
    if (rates.empty()) rates = {10, 20, 50};
    return rates;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: tonwick_measure cpu [SECONDS [RATE [FORMAT [OPTION...]]]] | delay [BUFFERS] | startup [RUNS] | "
        "memory [SECONDS] | window-cpu [SECONDS [WxH]] | step [STEPS [RATE]] | file-step [RATE] | "
        "pipe-step [STEPS [RATE...]]\n"
        "  TONWICK_MEASURE_PROGRAM=PATH  cpu measures the program at PATH instead of the build's (A/B pairs)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string mode = argv[1];
    auto number = [&](int index, int fallback) { return argc > index ? std::atoi(argv[index]) : fallback; };
    if (mode == "window-child") {
        const int run = argc > 3 && std::string(argv[2]) == "--run" ? std::atoi(argv[3]) : 0;
        TWindowChildOptions options;
        for (int i = 4; i < argc; ++i) {
            const std::string option = argv[i];
            if (option == "--bare") options.bare = true;
            if (option == "--strobe") options.strobe = true;
            if (option == "--rate" && i + 1 < argc) options.perSecond = std::atoi(argv[++i]);
            if (option == "--fed" && i + 1 < argc) options.fedReadingsPerSecond = std::atoi(argv[++i]);
            if (option == "--size" && i + 1 < argc) {
                const QStringList parts = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char('x'));
                if (parts.size() == 2) options.size = QSize(parts[0].toInt(), parts[1].toInt());
            }
        }
        return WindowChild(run, options);
    }
    if (TPulseSandbox::DaemonPath().empty() && mode != "startup" && mode != "file-step") {
        std::fprintf(stderr, "tonwick_measure: pulseaudio is not installed\n");
        return 1;
    }
    if (mode == "cpu") {
        const std::string format = argc > 4 && std::string(argv[4]) != "log" ? argv[4] : "";
        return MeasureCpu(number(2, 30), number(3, 0), format,
                          std::vector<std::string>(argv + std::min(argc, 5), argv + argc));
    }
    if (mode == "step") return MeasureStep(number(2, 10), number(3, 10));
    if (mode == "file-step") return MeasureFileStep(number(2, 10));
    if (mode == "pipe-step") return MeasurePipeStep(number(2, 8), PipeStepRates(argc, argv));
    if (mode == "delay") return MeasureDelay(number(2, 20));
    if (mode == "startup") return MeasureStartup(number(2, 10));
    if (mode == "memory") return MeasureMemory(number(2, 10));
    if (mode == "window-cpu") return MeasureWindowCpu(number(2, 30), argc > 3 ? argv[3] : "");
    return Usage();
}
