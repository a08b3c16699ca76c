// The console front-end as users and scripts meet it: `tonwick --console`
// run as a child process, its plain log read back line by line, its exit
// status and its one-line complaints about bad use and bad input.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TRun {
    int Status = -1;
    std::vector<std::string> Out;  // standard output, line by line
    std::string Err;               // standard error
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Files of this test process only: ctest runs the cases side by side.
std::string Scratch(const std::string& name) {
    static const std::string dir = [] {
        std::string d = ::testing::TempDir() + "tonwick-console-" + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        return d + "/";
    }();
    return dir + name;
}

// Runs the program with `args` (shell words), standard output and error to
// files: not a terminal, so the console writes its plain log.
TRun RunProgram(const std::string& args) {
    const std::string out = Scratch("stdout"), err = Scratch("stderr");
    // No display server for the window: none of these reach one.
    // The user's settings stay out of it: a configuration folder of the test's own.
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME='") +
                                Scratch("config") + "' '" + TONWICK_PROGRAM + "' " + args + " </dev/null >'" + out +
                                "' 2>'" + err + "'";
    TRun run;
    const int raw = std::system(command.c_str());
    run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    std::stringstream lines(Slurp(out));
    for (std::string line; std::getline(lines, line);) run.Out.push_back(line);
    run.Err = Slurp(err);
    return run;
}

// Writes `seconds` of a sine at `hz` as 16-bit PCM WAV with `channels`
// channels at `rate` Hz (every channel the same tone, at half full scale).
std::string WriteTone(const std::string& name, double hz, double seconds, int rate = 44100, int channels = 2) {
    const std::string path = Scratch(name);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(seconds * rate);
    std::vector<double> block(static_cast<std::size_t>(frames * channels));
    for (sf_count_t t = 0; t < frames; ++t)
        for (int c = 0; c < channels; ++c)
            block[static_cast<std::size_t>(t * channels + c)] = 0.5 * std::sin(2 * M_PI * hz * t / rate);
    sf_writef_double(file, block.data(), frames);
    sf_close(file);
    return path;
}

// The read-out lines ("440 Hz") of a plain log: the line after each timing line.
std::vector<std::string> Readouts(const TRun& run) {
    std::vector<std::string> readouts;
    for (std::size_t i = 0; i + 1 < run.Out.size(); ++i)
        if (run.Out[i].rfind("Avg. buffer process time: ", 0) == 0) readouts.push_back(run.Out[i + 1]);
    return readouts;
}

TEST(Console, PlainLogOfASoundFile) {
    // 44.1 kHz stereo, 16 bits: mixed down and resampled to 11025 Hz mono,
    // 8 bits. 3.2 s give four full buffers of 8192 samples and a rest.
    const std::string file = WriteTone("tone440.wav", 440.0, 3.2);
    const TRun run = RunProgram("--console --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");

    const std::vector<std::string> head(run.Out.begin(), run.Out.begin() + std::min<std::size_t>(7, run.Out.size()));
    EXPECT_EQ(head, (std::vector<std::string>{"Messages", "---------", "Running", "Buffer # ",
                                              "Largest frequency component", "2nd largest freq. componenent",
                                              "Performance statistics"}));
    // Then per buffer: its four board lines and the read-out; the run ends
    // with Stop and the device's close.
    ASSERT_EQ(run.Out.size(), 7u + 4 * 5 + 2) << ::testing::PrintToString(run.Out);
    for (int b = 0; b < 4; ++b) {
        const std::size_t at = 7 + 5 * static_cast<std::size_t>(b);
        EXPECT_EQ(run.Out[at], "Buffer # " + std::to_string(b + 1));
        EXPECT_EQ(run.Out[at + 1].rfind(" Max Freq: 44", 0), 0u) << run.Out[at + 1];
        EXPECT_EQ(run.Out[at + 2].rfind(" 2nd Freq: 4", 0), 0u) << run.Out[at + 2];
        EXPECT_EQ(run.Out[at + 3].rfind("Avg. buffer process time: ", 0), 0u);
    }
    for (const std::string& readout : Readouts(run)) {
        int hz = 0;
        ASSERT_EQ(std::sscanf(readout.c_str(), "%d Hz", &hz), 1) << readout;
        EXPECT_NEAR(hz, 440, 1) << readout;
        EXPECT_EQ(readout, std::to_string(hz) + " Hz");
    }
    EXPECT_EQ(run.Out[run.Out.size() - 2], "Stopped");
    EXPECT_EQ(run.Out.back(), "Closing");
}

TEST(Console, ToneAtTheCaptureRateIsFound) {
    const std::string file = WriteTone("tone1000.wav", 1000.0, 1.6, 11025, 1);
    const TRun run = RunProgram("--console --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    const auto readouts = Readouts(run);
    ASSERT_EQ(readouts.size(), 2u);
    for (const std::string& readout : readouts) {
        int hz = 0;
        ASSERT_EQ(std::sscanf(readout.c_str(), "%d Hz", &hz), 1) << readout;
        EXPECT_NEAR(hz, 1000, 1) << readout;
    }
}

struct TBadUse {
    const char* Name;
    std::string Args;
    int Status;
    const char* ErrPart;  // part of the one line on standard error
};

void PrintTo(const TBadUse& c, std::ostream* os) { *os << c.Name; }

class ConsoleBadUse : public ::testing::TestWithParam<TBadUse> {};

TEST_P(ConsoleBadUse, OneClearLineAndTheRightStatus) {
    const TBadUse& c = GetParam();
    const TRun run = RunProgram(c.Args);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_TRUE(run.Out.empty()) << ::testing::PrintToString(run.Out);
    ASSERT_FALSE(run.Err.empty());
    EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << "one line: " << run.Err;
    EXPECT_NE(run.Err.find(c.ErrPart), std::string::npos) << run.Err;
}

std::string NotAudio() {
    const std::string path = Scratch("notes.txt");
    std::ofstream(path) << "these are notes, not sound\n";
    return path;
}

std::string Unreadable() {
    const std::string path = Scratch("locked.wav");
    WriteTone("locked.wav", 440, 1.0);
    std::system(("chmod 000 '" + path + "'").c_str());
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleBadUse,
    ::testing::Values(
        TBadUse{"UnknownOption", "--console --loud", 2, "unknown option '--loud'"},
        TBadUse{"InputWithoutFile", "--console --input", 2, "--input needs a file name"},
        TBadUse{"RealtimeWithoutInput", "--console --realtime", 2, "--realtime needs --input"},
        TBadUse{"SwitchWithValue", "--console=yes", 2, "--console takes no value"},
        TBadUse{"NegativeWait", "--console --give-up-after -1", 2, "--give-up-after needs a number of seconds"},
        TBadUse{"StrayArgument", "--console tone.wav", 2, "unexpected argument 'tone.wav'"},
        TBadUse{"A4BelowItsRange", "--console --a4 399.9", 2, "--a4 needs a frequency in Hz (400 to 480)"},
        TBadUse{"A4NotANumber", "--console --a4 A", 2, "--a4 needs a frequency in Hz (400 to 480)"},
        TBadUse{"PpmBeyondItsRange", "--console --ppm -100001", 2,
                "--ppm needs a clock correction in ppm (-100000 to 100000)"},
        TBadUse{"PpmWithoutValue", "--console --ppm", 2, "--ppm needs a clock correction in ppm"},
        TBadUse{"CalibrateAtNoFrequency", "--calibrate 0", 2,
                "--calibrate needs a reference frequency in Hz (20 to 5000)"},
        TBadUse{"CalibrateNotANumber", "--calibrate inf", 2, "--calibrate needs a reference frequency in Hz"},
        TBadUse{"MissingFile", "--console --input /nonexistent/tone.wav", 1, "/nonexistent/tone.wav"},
        TBadUse{"NotAudio", "--console --input '" + NotAudio() + "'", 1, "notes.txt"},
        TBadUse{"Directory", "--console --input /", 1, "/"},
        TBadUse{"NoFullBuffer", "--console --input '" + WriteTone("short.wav", 440, 0.5) + "'", 1,
                "not one full buffer"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Console, UnreadableFileIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const TRun run = RunProgram("--console --input '" + Unreadable() + "'");
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("locked.wav"), std::string::npos) << run.Err;
}

TEST(Program, WithoutADisplayPointsToTheConsole) {
    const TRun run = RunProgram("");  // the window, where no display server answers
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Out.empty());
    EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << "one line: " << run.Err;
    EXPECT_NE(run.Err.find("--console"), std::string::npos) << run.Err;
}

TEST(Console, HelpAndVersion) {
    const TRun help = RunProgram("--help");
    EXPECT_EQ(help.Status, 0);
    ASSERT_FALSE(help.Out.empty());
    EXPECT_EQ(help.Out[0].rfind("Usage: tonwick", 0), 0u);
    const TRun version = RunProgram("--version");
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, std::vector<std::string>{"tonwick 1.0"});
}

// ---- The precise reading ----

// A tone on bin 327 of the 8192-point transform at 11025 Hz. On a bin centre
// every estimator worth the name is exact to far below 0.001 Hz, so the
// checks below are about what reaches the board and the calibration, not
// about the estimator between bins (the meter's own tests measure that).
constexpr double BinToneHz = 327.0 * 11025.0 / 8192.0;  // 440.0848 Hz

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// The plain log without its timing lines, which differ from run to run.
std::vector<std::string> WithoutTimings(const TRun& run) {
    std::vector<std::string> lines;
    for (const std::string& line : run.Out)
        if (line.rfind("Avg. buffer process time: ", 0) != 0) lines.push_back(line);
    return lines;
}

TEST(Console, PlainLogIsTheSameWithTheReadingOptions) {
    const std::string file = WriteTone("plain-reading.wav", 440.0, 3.2, 11025, 1);
    const TRun plain = RunProgram("--console --input '" + file + "'");
    const TRun reading = RunProgram("--console --a4 415 --ppm 1000 --input '" + file + "'");
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    ASSERT_EQ(reading.Status, 0) << reading.Err;
    EXPECT_EQ(reading.Out.size(), plain.Out.size());
    EXPECT_EQ(WithoutTimings(reading), WithoutTimings(plain));
}

// Calibration on a sound file recorded by a card that runs 200 ppm fast:
// its true rate is 11025 * (1 + 200e-6), so a reference tone of f Hz lies at
// f / (1 + 200e-6) in the file, read at the nominal 11025 Hz. Calibrating
// against f must give +200 ppm.
struct TCalibrationCase {
    const char* Name;
    double ReferenceHz;
    // How far the result may lie from +200 ppm: this many of its printed
    // uncertainties, and never less than 1 ppm.
    double Sigmas;
};

void PrintTo(const TCalibrationCase& c, std::ostream* os) { *os << c.Name; }

class ConsoleCalibration : public ::testing::TestWithParam<TCalibrationCase> {};

TEST_P(ConsoleCalibration, AFileFromACardTooFastBy200PpmReadsPlus200) {
    const TCalibrationCase& c = GetParam();
    const double recordedHz = c.ReferenceHz / (1.0 + 200e-6);
    const std::string file = WriteTone(std::string("fast-") + c.Name + ".wav", recordedHz, 6.0, 11025, 1);
    char reference[32];
    std::snprintf(reference, sizeof reference, "%.9g", c.ReferenceHz);
    const TRun run = RunProgram(std::string("--calibrate ") + reference + " --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    ASSERT_GE(run.Out.size(), 2u);
    const std::string& result = run.Out[run.Out.size() - 2];
    double ppm = 0.0, uncertaintyPpm = 0.0;
    ASSERT_EQ(std::sscanf(result.c_str(), "Clock correction: %lf ppm \u00b1 %lf (", &ppm, &uncertaintyPpm), 2) << result;
    EXPECT_NE(result.find(std::string(" measured against ") + reference + " Hz)"), std::string::npos) << result;
    EXPECT_NEAR(ppm, 200.0, std::max(1.0, c.Sigmas * uncertaintyPpm)) << result;
    // A file's rate is exact: the correction is printed for --ppm, not stored.
    const std::string printedPpm = result.substr(18, result.find(" ppm") - 18);  // after "Clock correction: "
    EXPECT_EQ(run.Out.back(), "Not stored: a sound file's rate is exact; apply it with --ppm " + printedPpm);
    EXPECT_FALSE(Exists(Scratch("config") + "/tonwick/tonwick.conf"));
    // The run before it is the plain log, ending as every run does.
    EXPECT_EQ(run.Out[run.Out.size() - 3], "Closing");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleCalibration,
    ::testing::Values(TCalibrationCase{"OnABin", BinToneHz * (1.0 + 200e-6), 0.0},
                      TCalibrationCase{"BetweenBins", 440.0, 3.0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Console, CalibrationWithoutASteadyReferenceToneStoresNothing) {
    struct Row {
        const char* name;
        double toneHz;
        double seconds;
        const char* err;  // the one line on standard error
        // The last buffer processed: the run stops once the calibration has
        // given up, though buffers already delivered are still shown (at
        // most the recorder's ring of 8).
        int firstLast, lastLast;
    } rows[] = {
        {"AnotherTone", 440.0, 6.0,
         "tonwick: calibration: no steady tone near 880 Hz in 5.9 s of input (a steady 440.", 8, 8},
        // 15 s of input are 20.2 buffers: the 21st ends the run, long
        // before the file's end (53 buffers).
        {"Silence", 0.0, 40.0,
         "tonwick: calibration: no steady tone near 880 Hz within 15 s (last heard: no tone); nothing stored\n", 21,
         21 + 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = WriteTone(std::string("unsteady-") + row.name + ".wav", row.toneHz, row.seconds, 11025, 1);
        const TRun run = RunProgram("--calibrate 880 --input '" + file + "'");
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Err.rfind(row.err, 0), 0u) << run.Err;
        EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << "one line: " << run.Err;
        int last = 0;
        for (const std::string& line : run.Out) std::sscanf(line.c_str(), "Buffer # %d", &last);
        EXPECT_GE(last, row.firstLast);
        EXPECT_LE(last, row.lastLast);
        EXPECT_EQ(run.Out.back(), "Closing");
        EXPECT_FALSE(Exists(Scratch("config") + "/tonwick/tonwick.conf"));
    }
}

// The program on a terminal of 120 x 40 (a pseudo-terminal), its settings in
// `configHome`; everything it wrote there until it ended.
TRun RunOnTerminal(const std::vector<std::string>& args, const std::string& configHome) {
    TRun run;
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) {
        ADD_FAILURE() << "forkpty failed";
        return run;
    }
    if (child == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(TONWICK_PROGRAM)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(TONWICK_PROGRAM, argv.data());
        _exit(127);
    }
    std::string output;
    char chunk[4096];
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 60000) <= 0) {
            ADD_FAILURE() << "no end within 60 s";
            kill(child, SIGKILL);
            break;
        }
        const ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0) break;  // EIO once the child has gone
        output.append(chunk, static_cast<std::size_t>(n));
    }
    close(master);
    int raw = 0;
    waitpid(child, &raw, 0);
    run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    // On a terminal, standard error is mixed in: all of it, for failures.
    run.Err = output;
    // The last board: from the last cursor-home on, without the control
    // sequences, row by row.
    const std::size_t home = output.rfind("\x1b[H");
    const std::string board = std::regex_replace(output.substr(home == std::string::npos ? 0 : home),
                                                 std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
    std::stringstream rows(board);
    for (std::string row; std::getline(rows, row);) {
        if (!row.empty() && row.back() == '\r') row.pop_back();
        run.Out.push_back(row);
    }
    return run;
}

struct TBoardCase {
    const char* Name;
    const char* Stored;  // the settings file
    std::vector<std::string> Options;
    double Hz;           // the reading expected
    const char* Note;
    double Cents;
};

void PrintTo(const TBoardCase& c, std::ostream* os) { *os << c.Name; }

class TerminalBoard : public ::testing::TestWithParam<TBoardCase> {};

TEST_P(TerminalBoard, ShowsTheReadingUnderTheReadout) {
    const TBoardCase& c = GetParam();
    const std::string configHome = Scratch(std::string("config-") + c.Name);
    mkdir(configHome.c_str(), 0700);
    mkdir((configHome + "/tonwick").c_str(), 0700);
    std::ofstream(configHome + "/tonwick/tonwick.conf") << c.Stored;
    const std::string file = WriteTone("board.wav", BinToneHz, 3.2, 11025, 1);
    std::vector<std::string> args = {"--console", "--input", file};
    args.insert(args.end(), c.Options.begin(), c.Options.end());

    const TRun run = RunOnTerminal(args, configHome);
    ASSERT_EQ(run.Status, 0) << run.Err;
    ASSERT_GE(run.Out.size(), 4u) << ::testing::PrintToString(run.Out);
    EXPECT_EQ(run.Out[0], "Tonwick V1.0    440 Hz");
    // "440.0848 Hz ± 0.0003   A4 +32.10 cents   -9.0 dBFS"
    std::smatch m;
    const std::regex row("^(\\d+(?:\\.\\d+)?) Hz \u00b1 (\\d+(?:\\.\\d+)?)   ([A-G]#?\\d+) ([+-]\\d+\\.\\d\\d) cents   "
                         "(-\\d+\\.\\d) dBFS$");
    ASSERT_TRUE(std::regex_match(run.Out[1], m, row)) << run.Out[1];
    EXPECT_NEAR(std::stod(m[1]), c.Hz, 0.005) << run.Out[1];
    EXPECT_GT(std::stod(m[2]), 0.0);
    EXPECT_EQ(m[3], c.Note);
    EXPECT_NEAR(std::stod(m[4]), c.Cents, 0.05) << run.Out[1];
    // A sine at half of full scale has an RMS level of -9.0 dBFS.
    EXPECT_NEAR(std::stod(m[5]), -9.0, 0.15) << run.Out[1];
    EXPECT_EQ(run.Out[2], "");
    EXPECT_EQ(run.Out[3], "Messages");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, TerminalBoard,
    ::testing::Values(
        // 440.0848 Hz is 32.10 cents above A4 = 432 Hz.
        TBoardCase{"StoredA4", "[reading]\na4_hz=432\n", {}, BinToneHz, "A4", 32.10},
        // The options replace the stored values: 1000 ppm make 440.5249 Hz,
        // 2.06 cents above A4 = 440 Hz.
        TBoardCase{"OptionsReplaceTheStored", "[reading]\na4_hz=432\n", {"--a4", "440", "--ppm", "1000"},
                   BinToneHz * 1.001, "A4", 2.06},
        // The default input's stored correction is not a sound file's.
        TBoardCase{"AFileIsNotCorrected", "[clock_ppm]\ndefault=1000\n", {}, BinToneHz, "A4", 0.33}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
