// The console's board on a pseudo-terminal: it gives the cursor back on
// every way out, hides it again and redraws on resume, and shows the
// precise reading under the read-out.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/console/ConsoleRun.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using namespace tonwick::test;

constexpr std::string_view HideCursor = "\x1b[?25l";
constexpr std::string_view ShowCursor = "\x1b[?25h";

// The console on a pseudo-terminal: a sound file delivered at the live
// rate, so that the run lasts; the child leads a process group of its own,
// as a job started by a shell does. Everything it writes is kept.
class ConsoleTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        // SIGQUIT would dump a core otherwise.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &size), 0) << std::strerror(errno);
        const std::string file = WriteTone("long440.wav", 440.0, 30.0, 11025, 1);
        std::string error;
        pid_ = SpawnChild({TONWICK_PROGRAM, "--console", "--input", file, "--realtime"}, slave_,
                          Scratch("terminal.err"), true, &error);
        ASSERT_GT(pid_, 0) << error;
        ASSERT_TRUE(ReadUntil([&] { return screen_.find("Buffer # 1") != std::string::npos; }, 30s))
            << "no board with the first buffer\n"
            << Escaped();
    }

    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }

    // Reads what the program writes until `done()` or the timeout; done().
    bool ReadUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            Drain(50ms);
        }
        return true;
    }

    // Reads what is there, waiting up to `wait` for the first byte.
    void Drain(std::chrono::milliseconds wait) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
        char chunk[4096];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n > 0) screen_.append(chunk, static_cast<std::size_t>(n));
    }

    // True when the cursor was shown after it was last hidden, in what the
    // program wrote from `from` on.
    bool CursorShown(std::size_t from = 0) const {
        const std::size_t shown = screen_.rfind(ShowCursor);
        if (shown == std::string::npos || shown < from) return false;
        const std::size_t hidden = screen_.rfind(HideCursor);
        return hidden == std::string::npos || hidden < shown;
    }

    // The end of the output with the escapes made visible, for a failure.
    std::string Escaped() const {
        std::string text;
        for (char c : screen_.substr(screen_.size() > 600 ? screen_.size() - 600 : 0))
            text += c == '\x1b' ? std::string("\\e") : std::string(1, c);
        return text;
    }

    // Waits for the program to stop or end; its wait status.
    std::optional<int> WaitForChange(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_) {
                if (!WIFSTOPPED(status)) pid_ = -1;
                return status;
            }
            Drain(10ms);
        }
        return std::nullopt;
    }

    std::string Stderr() const { return Slurp(Scratch("terminal.err")); }

    int master_ = -1;
    // Kept open here too, so that what the program wrote just before it
    // ended can still be read: with no slave left, a read of the master
    // may fail before the last bytes came through.
    int slave_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
};

struct TWayOut {
    const char* Name;
    int Signal;
    bool Exits;  // exits with status 0, else ends by the signal itself
};

void PrintTo(const TWayOut& c, std::ostream* os) { *os << c.Name; }

class ConsoleTerminalWayOut : public ConsoleTerminal, public ::testing::WithParamInterface<TWayOut> {};

TEST_P(ConsoleTerminalWayOut, GivesTheCursorBack) {
    const TWayOut& c = GetParam();
    const std::size_t before = screen_.size();
    ASSERT_EQ(::kill(pid_, c.Signal), 0);
    const std::optional<int> status = WaitForChange(30s);
    ASSERT_TRUE(status.has_value()) << "still running 30 s after the signal";
    if (c.Exits) {
        ASSERT_TRUE(WIFEXITED(*status)) << DescribeWaitStatus(*status) << "\n" << Stderr();
        EXPECT_EQ(WEXITSTATUS(*status), 0) << Stderr();
    } else {
        ASSERT_TRUE(WIFSIGNALED(*status)) << DescribeWaitStatus(*status) << "\n" << Stderr();
        EXPECT_EQ(WTERMSIG(*status), c.Signal);
    }
    ReadUntil([] { return false; }, 200ms);
    EXPECT_TRUE(CursorShown(before)) << Escaped();
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleTerminalWayOut,
                         ::testing::Values(TWayOut{"CtrlC", SIGINT, true}, TWayOut{"Sigterm", SIGTERM, true},
                                           TWayOut{"Hangup", SIGHUP, true}, TWayOut{"CtrlBackslash", SIGQUIT, false}),
                         [](const auto& item) { return std::string(item.param.Name); });

// Ctrl-Z: the cursor comes back before the program stops; when it goes on
// (fg, bg), the board hides it again and is drawn anew.
TEST_F(ConsoleTerminal, SuspendGivesTheCursorBackAndResumeRedraws) {
    ASSERT_EQ(::kill(pid_, SIGTSTP), 0);
    const std::optional<int> stopped = WaitForChange(30s);
    ASSERT_TRUE(stopped.has_value()) << "did not stop";
    ASSERT_TRUE(WIFSTOPPED(*stopped)) << DescribeWaitStatus(*stopped) << "\n" << Stderr();
    EXPECT_EQ(WSTOPSIG(*stopped), SIGTSTP);
    ReadUntil([] { return false; }, 200ms);
    EXPECT_TRUE(CursorShown()) << Escaped();

    const std::size_t resumedAt = screen_.size();
    ASSERT_EQ(::kill(pid_, SIGCONT), 0);
    EXPECT_TRUE(ReadUntil([&] { return screen_.find(HideCursor, resumedAt) != std::string::npos; }, 30s))
        << "no redraw after SIGCONT\n"
        << Escaped();
    EXPECT_NE(screen_.find("Buffer # ", resumedAt), std::string::npos) << "no board after SIGCONT\n" << Escaped();

    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    const std::optional<int> status = WaitForChange(30s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status)) << DescribeWaitStatus(*status) << "\n" << Stderr();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << Stderr();
    ReadUntil([] { return false; }, 200ms);
    EXPECT_TRUE(CursorShown(resumedAt)) << Escaped();
}

// ---- The precise reading on the board ----

// The program on a terminal of `columns` x 40 (a pseudo-terminal), its
// settings in `configHome`; everything it wrote there until it ended.
TRun RunOnTerminal(const std::vector<std::string>& args, const std::string& configHome, unsigned short columns = 120) {
    TRun run;
    winsize size{};
    size.ws_row = 40;
    size.ws_col = columns;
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

// The program on a terminal `columns` wide, on 3.2 s of the bin tone, with
// `options` after "--console --input FILE" and the settings file `stored`
// in a configuration folder of the case `name`.
TRun RunBoard(const std::string& name, const std::string& stored, const std::vector<std::string>& options,
              unsigned short columns = 120) {
    const std::string configHome = Scratch("config-" + name);
    mkdir(configHome.c_str(), 0700);
    mkdir((configHome + "/tonwick").c_str(), 0700);
    std::ofstream(configHome + "/tonwick/tonwick.conf") << stored;
    const std::string file = WriteTone("board.wav", BinToneHz, 3.2, 11025, 1);
    std::vector<std::string> args = {"--console", "--input", file};
    args.insert(args.end(), options.begin(), options.end());
    return RunOnTerminal(args, configHome, columns);
}

struct TBoardCase {
    const char* Name;
    const char* Stored;  // the settings file
    std::vector<std::string> Options;
    double Hz;  // the reading expected
    const char* Note;
    double Cents;
};

void PrintTo(const TBoardCase& c, std::ostream* os) { *os << c.Name; }

class TerminalBoard : public ::testing::TestWithParam<TBoardCase> {};

TEST_P(TerminalBoard, ShowsTheReadingUnderTheReadout) {
    const TBoardCase& c = GetParam();
    const TRun run = RunBoard(c.Name, c.Stored, c.Options);
    ASSERT_EQ(run.Status, 0) << run.Err;
    ASSERT_GE(run.Out.size(), 4u) << ::testing::PrintToString(run.Out);
    EXPECT_EQ(run.Out[0], "Tonwick V1.0    440 Hz");
    // "440.0848 Hz ± 0.0003   A4 +32.10 cents   -9.0 dBFS"
    std::smatch m;
    const std::regex row(
        "^(\\d+(?:\\.\\d+)?) Hz \u00b1 (\\d+(?:\\.\\d+)?)   ([A-G]#?\\d+) ([+-]\\d+\\.\\d\\d) cents   "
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

INSTANTIATE_TEST_SUITE_P(Settings, TerminalBoard,
                         ::testing::Values(
                             // 440.0848 Hz is 32.10 cents above A4 = 432 Hz.
                             TBoardCase{"StoredA4", "[reading]\na4_hz=432\n", {}, BinToneHz, "A4", 32.10},
                             // The options replace the stored values: 1000 ppm make 440.5249 Hz,
                             // 2.06 cents above A4 = 440 Hz.
                             TBoardCase{"OptionsReplaceTheStored",
                                        "[reading]\na4_hz=432\n",
                                        {"--a4", "440", "--ppm", "1000"},
                                        BinToneHz * 1.001,
                                        "A4",
                                        2.06},
                             // The default input's stored correction is not a sound file's.
                             TBoardCase{
                                 "AFileIsNotCorrected", "[clock_ppm]\ndefault=1000\n", {}, BinToneHz, "A4", 0.33}),
                         [](const auto& item) { return std::string(item.param.Name); });

// Characters on a row of the board (UTF-8: "±" is one).
std::size_t Columns(const std::string& row) {
    return static_cast<std::size_t>(
        std::count_if(row.begin(), row.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

struct TWidthCase {
    const char* Name;
    unsigned short Columns;
    std::vector<std::string> Options;
    std::vector<std::string> Reading;  // the rows between the read-out and the blank row
};

void PrintTo(const TWidthCase& c, std::ostream* os) { *os << c.Name; }

class BoardWidth : public ::testing::TestWithParam<TWidthCase> {};

// The reading row breaks at its gaps on a narrow terminal: the note, the
// cents, the string and the level all stay, and no row is cut.
TEST_P(BoardWidth, KeepsEveryPartOfTheReading) {
    const TWidthCase& c = GetParam();
    const TRun run = RunBoard(c.Name, "", c.Options, c.Columns);
    ASSERT_EQ(run.Status, 0) << run.Err;
    ASSERT_GE(run.Out.size(), c.Reading.size() + 3) << ::testing::PrintToString(run.Out);
    EXPECT_EQ(run.Out[0], "Tonwick V1.0    440 Hz");
    for (std::size_t i = 0; i < c.Reading.size(); ++i) {
        const std::regex expected(c.Reading[i]);
        EXPECT_TRUE(std::regex_match(run.Out[1 + i], expected)) << run.Out[1 + i] << " against " << c.Reading[i];
    }
    EXPECT_EQ(run.Out[1 + c.Reading.size()], "");
    EXPECT_EQ(run.Out[2 + c.Reading.size()], "Messages");
    for (const std::string& row : run.Out) EXPECT_LT(Columns(row), c.Columns) << row;
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, BoardWidth,
    ::testing::Values(
        TWidthCase{"Narrow", 40, {}, {"440\\.\\d+ Hz \u00b1 0\\.\\d+", "A4 \\+0\\.33 cents   -9\\.0 dBFS"}},
        TWidthCase{"NarrowWithAString",
                   40,
                   {"--instrument", "violin", "--transposition", "Bb"},
                   {"440\\.\\d+ Hz \u00b1 0\\.\\d+", "B4 \\+0\\.33 cents   string B4 \\+0\\.33 cents", "-9\\.0 dBFS"}},
        TWidthCase{"WideWithAString",
                   120,
                   {"--instrument", "viola"},
                   {"440\\.\\d+ Hz \u00b1 0\\.\\d+   A4 \\+0\\.33 cents   string A4 \\+0\\.33 cents   "
                    "-9\\.0 dBFS"}},
        // A row of 79 columns and 80 bytes ("\u00b1"): on 80 columns it fits
        // whole, its last column left free.
        TWidthCase{"EightyColumnsWithAString",
                   80,
                   {"--instrument", "viola", "--a4", "430"},
                   {"440\\.\\d{6} Hz \u00b1 0\\.\\d{6}   A4 \\+40\\.13 cents   string A4 \\+40\\.13 cents   "
                    "-9\\.0 dBFS"}}),
    [](const auto& item) { return std::string(item.param.Name); });

// A memo line wider than the terminal goes on in the rows under it, broken
// at a blank: nothing of it is cut away.
TEST(BoardMemo, WrapsLinesOnANarrowTerminal) {
    const TRun run = RunBoard("MemoWraps", "", {}, 40);
    ASSERT_EQ(run.Status, 0) << run.Err;
    const auto first = std::find_if(run.Out.begin(), run.Out.end(),
                                    [](const std::string& row) { return row.rfind(" Max Freq: ", 0) == 0; });
    ASSERT_TRUE(first != run.Out.end() && first + 1 != run.Out.end()) << ::testing::PrintToString(run.Out);
    EXPECT_TRUE(std::regex_match(*first + " " + *(first + 1),
                                 std::regex(" Max Freq: 440\\.1Hz,  Amplitde: \\d+\\.\\d,  % of total power: 100 %")))
        << *first << " | " << *(first + 1);
    for (const std::string& row : run.Out) EXPECT_LT(Columns(row), 40u) << row;
}

// Strum and tones mode: under the reading, every string of the instrument
// (the one sounding with its bar, cents and frequency, the others "not
// sounding") or every tone, then the memo as ever; on a narrow terminal a
// row goes on indented under itself, no row cut.
struct TManyCase {
    const char* Name;
    unsigned short Columns;
    std::vector<std::string> Options;
    std::vector<std::string> Block;  // from its title to the blank row
};

void PrintTo(const TManyCase& c, std::ostream* os) { *os << c.Name; }

class BoardMany : public ::testing::TestWithParam<TManyCase> {};

TEST_P(BoardMany, ListsEveryStringOrToneUnderTheReading) {
    const TManyCase& c = GetParam();
    const TRun run = RunBoard(c.Name, "", c.Options, c.Columns);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out[0], "Tonwick V1.0    440 Hz");
    const auto title = std::find_if(run.Out.begin(), run.Out.end(),
                                    [](const std::string& row) { return row.rfind("Every ", 0) == 0; });
    ASSERT_TRUE(title != run.Out.end()) << ::testing::PrintToString(run.Out);
    ASSERT_GE(run.Out.end() - title, static_cast<std::ptrdiff_t>(c.Block.size() + 2));
    EXPECT_TRUE(std::regex_match(*(title - 1), std::regex(".*-9\\.0 dBFS"))) << *(title - 1);
    for (std::size_t i = 0; i < c.Block.size(); ++i)
        EXPECT_TRUE(std::regex_match(title[static_cast<std::ptrdiff_t>(i)], std::regex(c.Block[i])))
            << title[static_cast<std::ptrdiff_t>(i)] << " against " << c.Block[i];
    const auto after = title + static_cast<std::ptrdiff_t>(c.Block.size());
    EXPECT_EQ(*after, "");
    EXPECT_EQ(*(after + 1), "Messages");
    for (const std::string& row : run.Out) EXPECT_LT(Columns(row), c.Columns) << row;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BoardMany,
    ::testing::Values(
        TManyCase{"Strings",
                  120,
                  {"--strings", "all", "--instrument", "violin"},
                  {"Every string: Violin", "  G3  \\[     \\|     \\]  not sounding",
                   "  D4  \\[     \\|     \\]  not sounding",
                   "  A4  \\[     #     \\]    \\+0\\.3 cents   440\\.\\d+ Hz \u00b1 \\S+",
                   "  E5  \\[     \\|     \\]  not sounding"}},
        TManyCase{"StringsTransposed",
                  120,
                  {"--strings", "all", "--instrument", "violin", "--transposition", "Bb"},
                  {"Every string: Violin", "  A3  .*not sounding", "  E4  .*not sounding",
                   "  B4   \\[     #     \\]    \\+0\\.3 cents   440\\.\\d+ Hz \u00b1 \\S+", "  F#5 .*not sounding"}},
        TManyCase{"Tones",
                  120,
                  {"--tones", "3"},
                  {"Every tone, up to 3", "  1  440\\.\\d+ Hz \u00b1 \\S+   A4 \\+0\\.3 cents   -9\\.0 dBFS"}},
        TManyCase{"TonesNarrow",
                  40,
                  {"--tones", "3"},
                  {"Every tone, up to 3", "  1  440\\.\\d+ Hz \u00b1 \\S+", "      A4 \\+0\\.3 cents   -9\\.0 dBFS"}}),
    [](const auto& item) { return std::string(item.param.Name); });

}  // namespace
