// The console front-end as users and scripts meet it: `tonwick --console`
// run as a child process, its plain log read back line by line, its exit
// status and its one-line complaints about bad use and bad input.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
// files: not a terminal, so the console writes its plain log. `env`: further
// NAME=value words for its environment.
TRun RunProgram(const std::string& args, const std::string& env = "") {
    const std::string out = Scratch("stdout"), err = Scratch("stderr");
    // No display server for the window: none of these reach one.
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + env + " '" +
                                TONWICK_PROGRAM + "' " + args + " </dev/null >'" + out +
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

// One buffer of a tone at the capture rate: the smallest input that runs.
std::string OneBuffer() {
    static const std::string path = WriteTone("onebuffer.wav", 440, 0.8, 11025, 1);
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
        TBadUse{"MissingFile", "--console --input /nonexistent/tone.wav", 1, "/nonexistent/tone.wav"},
        TBadUse{"NotAudio", "--console --input '" + NotAudio() + "'", 1, "notes.txt"},
        TBadUse{"Directory", "--console --input /", 1, "/"},
        TBadUse{"NoFullBuffer", "--console --input '" + WriteTone("short.wav", 440, 0.5) + "'", 1,
                "not one full buffer"},
        TBadUse{"UnknownFormat", "--console --format xml", 2, "--format needs log, board, jsonl or csv"},
        TBadUse{"FormatWithoutConsole", "--format jsonl", 2, "--format needs --console"},
        TBadUse{"OutputWithoutConsole", "--output log.csv", 2, "--output needs --console"},
        TBadUse{"OutputWithoutFile", "--console --output", 2, "--output needs a file name"},
        TBadUse{"BoardIntoAFile", "--console --format board --output board.txt", 2,
                "--output needs --format log, jsonl or csv"},
        // The output is opened before the capture starts; its failures are bad input.
        TBadUse{"OutputInAMissingFolder", "--console --input '" + OneBuffer() + "' --output /nonexistent/out.jsonl", 1,
                "tonwick: /nonexistent/out.jsonl: No such file or directory"},
        TBadUse{"OutputIsAFolder", "--console --format csv --input '" + OneBuffer() + "' --output /", 1,
                "tonwick: /: Is a directory"},
        TBadUse{"FullDiskJsonl", "--console --format jsonl --input '" + OneBuffer() + "' --output /dev/full", 1,
                "tonwick: /dev/full: No space left on device"},
        TBadUse{"FullDiskCsv", "--console --format csv --input '" + OneBuffer() + "' --output /dev/full", 1,
                "tonwick: /dev/full: No space left on device"}),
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

#ifdef TONWICK_MAN_PAGE
// The manual page lists every option that --help lists, is valid roff, and
// cmake --install puts it into section 1 of the manual.
TEST(Console, ManualPageListsEveryOptionAndIsInstalled) {
    const std::string page = Slurp(TONWICK_MAN_PAGE);
    ASSERT_FALSE(page.empty()) << TONWICK_MAN_PAGE;
    const TRun help = RunProgram("--help");
    ASSERT_EQ(help.Status, 0);
    const std::regex option(R"(^  --([a-z-]+)(?: ([A-Z]+))?.*)");
    int listed = 0;
    for (const std::string& line : help.Out) {
        std::smatch m;
        if (!std::regex_match(line, m, option)) continue;
        ++listed;
        std::string name = m[1];
        std::string roff;
        for (const char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        const std::string entry = m[2].matched ? ".BI \\-\\-" + roff + " \" " + std::string(m[2]) + "\""
                                               : ".B \\-\\-" + roff;
        EXPECT_NE(page.find(".TP\n" + entry + "\n"), std::string::npos) << "--" << name << " is not in the page";
    }
    EXPECT_GT(listed, 0);

    if (std::system("command -v groff >/dev/null 2>&1") == 0) {
        const std::string warnings = Scratch("groff-warnings");
        const std::string check = "groff -man -ww -z '" + std::string(TONWICK_MAN_PAGE) + "' 2>'" + warnings + "'";
        EXPECT_EQ(std::system(check.c_str()), 0);
        EXPECT_EQ(Slurp(warnings), "");
    }

    const std::string prefix = Scratch("prefix");
    const std::string install = std::string("'") + TONWICK_CMAKE + "' --install '" + TONWICK_BUILD_DIR +
                                "' --prefix '" + prefix + "' >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    EXPECT_EQ(Slurp(prefix + "/share/man/man1/tonwick.1"), page);
}
#endif

// ---- Readings for programs: --format jsonl and csv ----

// Each line of the run's standard output as a JSON object.
std::vector<QJsonObject> JsonLines(const TRun& run) {
    std::vector<QJsonObject> objects;
    for (const std::string& line : run.Out) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        EXPECT_TRUE(doc.isObject()) << line;
        objects.push_back(doc.object());
    }
    return objects;
}

// RFC 4180 cells of one record without line breaks in its fields.
std::vector<std::string> CsvCells(const std::string& record) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const char c = record[i];
        if (c == '"' && quoted && i + 1 < record.size() && record[i + 1] == '"') {
            cells.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

// The board's values of one buffer as the plain log shows them.
struct TBoardLine {
    std::string Hz, Amplitude, Share;  // " Max Freq: 440.1Hz,  Amplitde: 992.8,  % of total power: 99 %"
};

// The largest component of each buffer in a plain log, the locale's decimal
// separator turned into '.'.
std::vector<TBoardLine> LargestComponents(const TRun& run) {
    std::vector<TBoardLine> lines;
    const std::regex board(R"( Max Freq: ([0-9.,]+)Hz,  Amplitde: ([0-9.,]+),  % of total power: ([0-9]+) %)");
    for (const std::string& line : run.Out) {
        std::smatch m;
        if (!std::regex_match(line, m, board)) continue;
        auto point = [](std::string text) {
            std::replace(text.begin(), text.end(), ',', '.');
            return text;
        };
        lines.push_back({point(m[1]), point(m[2]), m[3]});
    }
    return lines;
}

constexpr double BufferSeconds = 8192.0 / 11025.0;

TEST(ConsoleStream, JsonLinesOfASoundFileShowWhatTheBoardShows) {
    const std::string file = WriteTone("stream440.wav", 440.0, 3.2);
    const TRun log = RunProgram("--console --input '" + file + "'");
    ASSERT_EQ(log.Status, 0) << log.Err;
    const TRun run = RunProgram("--console --format jsonl --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");

    // Four buffers, then the memo's two messages; no frame lines, nothing
    // lost or twice.
    const std::vector<QJsonObject> lines = JsonLines(run);
    ASSERT_EQ(lines.size(), 4u + 2) << ::testing::PrintToString(run.Out);
    const std::vector<std::string> readouts = Readouts(log);
    const std::vector<TBoardLine> board = LargestComponents(log);
    ASSERT_EQ(readouts.size(), 4u);
    ASSERT_EQ(board.size(), 4u);
    for (int k = 1; k <= 4; ++k) {
        const QJsonObject& o = lines[static_cast<std::size_t>(k - 1)];
        SCOPED_TRACE("buffer " + std::to_string(k));
        EXPECT_EQ(o["buffer"].toInt(), k);
        EXPECT_EQ(o["t"].toDouble(), k * 8192.0 / 11025.0);  // exact: counted in samples
        EXPECT_TRUE(o["utc"].isNull());                      // a file has no wall-clock time
        EXPECT_NEAR(o["hz"].toDouble(), 440.0, 1.0);
        EXPECT_GT(o["uncertainty_hz"].toDouble(), 0.0);
        EXPECT_EQ(o["note"].toString(), QStringLiteral("A4"));
        EXPECT_LT(std::fabs(o["cents"].toDouble()), 50.0);
        EXPECT_NEAR(o["level_dbfs"].toDouble(), -9.0, 1.0);  // a sine at half full scale
        EXPECT_EQ(o["clipped"], QJsonValue(false));
        // What a person sees on the board and the read-out.
        EXPECT_EQ(o["readout"].toString().toStdString(), readouts[static_cast<std::size_t>(k - 1)]);
        const TBoardLine& shown = board[static_cast<std::size_t>(k - 1)];
        EXPECT_EQ(o["largest_hz"].toDouble(), std::stod(shown.Hz));
        EXPECT_EQ(o["largest_amplitude"].toDouble(), std::stod(shown.Amplitude));
        EXPECT_EQ(o["largest_share"].toDouble(), std::stod(shown.Share));
    }
    EXPECT_EQ(lines[4]["message"].toString(), QStringLiteral("Stopped"));
    EXPECT_EQ(lines[4]["t"].toDouble(), 4 * BufferSeconds);
    EXPECT_EQ(lines[5]["message"].toString(), QStringLiteral("Closing"));
    EXPECT_EQ(lines[5].size(), 2);
}

TEST(ConsoleStream, SilenceHasNoReading) {
    const std::string file = WriteTone("silence.wav", 0.0, 1.6, 11025, 1);
    const TRun run = RunProgram("--console --format jsonl --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::vector<QJsonObject> lines = JsonLines(run);
    ASSERT_EQ(lines.size(), 2u + 2);
    for (std::size_t k = 0; k < 2; ++k)
        for (const char* name : {"hz", "uncertainty_hz", "note", "cents"})
            EXPECT_TRUE(lines[k][name].isNull()) << name << " of buffer " << k + 1;
}

TEST(ConsoleStream, CsvRowsOnStandardOutputMessagesOnStandardError) {
    const std::string file = WriteTone("csv440.wav", 440.0, 3.2);
    const TRun run = RunProgram("--console --format csv --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "Stopped\nClosing\n");
    ASSERT_EQ(run.Out.size(), 1u + 4) << ::testing::PrintToString(run.Out);
    EXPECT_EQ(run.Out[0],
              "t,buffer,utc,hz,uncertainty_hz,note,cents,level_dbfs,peak_dbfs,clipped,readout,largest_hz,"
              "largest_amplitude,largest_share,second_hz,second_amplitude,second_share");
    for (std::size_t k = 1; k <= 4; ++k) {
        const std::vector<std::string> cells = CsvCells(run.Out[k]);
        ASSERT_EQ(cells.size(), 17u) << run.Out[k];
        EXPECT_EQ(std::stod(cells[0]), static_cast<double>(k) * BufferSeconds);
        EXPECT_EQ(cells[1], std::to_string(k));
        EXPECT_EQ(cells[2], "");  // no wall-clock time for a file
        EXPECT_EQ(cells[5], "A4");
    }
}

TEST(ConsoleStream, OutputFileIsTruncatedAndTakesTheWholeStream) {
    const std::string file = WriteTone("out440.wav", 440.0, 1.6, 11025, 1);
    const std::string path = Scratch("out.jsonl");
    std::ofstream(path) << std::string(100000, 'x') << "\n";
    const TRun run = RunProgram("--console --format jsonl --input '" + file + "' --output '" + path + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(run.Out.empty());
    EXPECT_EQ(run.Err, "");
    std::stringstream written(Slurp(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(written, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u + 2);
    EXPECT_EQ(lines[0].rfind("{\"t\": ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[3], "{\"t\": " + lines[1].substr(6, lines[1].find(',') - 6) + ", \"message\": \"Closing\"}");
}

// A reader that stops after one line: the run ends quietly with status 0
// and the program is gone when the pipeline ends. The stream is longer than
// a pipe holds, so the program does write into the closed pipe.
TEST(ConsoleStream, ClosedPipeEndsTheRunQuietly) {
    const std::string file = WriteTone("long440.wav", 440.0, 400 * BufferSeconds, 11025, 1);
    const std::string status = Scratch("pipe-status"), out = Scratch("pipe-out"), err = Scratch("pipe-err");
    std::remove(status.c_str());
    const std::string command = std::string("{ env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '") +
                                TONWICK_PROGRAM + "' --console --format jsonl --input '" + file + "' 2>'" + err +
                                "' </dev/null; echo $? >'" + status + "'; } | head -1 >'" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Slurp(status), "0\n");
    EXPECT_EQ(Slurp(err), "");
    EXPECT_EQ(Slurp(out).rfind("{\"t\": ", 0), 0u) << Slurp(out);
}

// The numbers of both streams keep '.' under locales whose decimal
// separator is a comma, while the board follows the locale.
class ConsoleStreamLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(ConsoleStreamLocale, NumbersInCNotation) {
    const std::string locale = GetParam();  // "de_DE.UTF-8"
    // Build the locale from the system's sources where it is not installed.
    const std::string dir = Scratch("locales");
    const std::string build = "mkdir -p '" + dir + "' && localedef -i " + locale.substr(0, locale.find('.')) +
                              " -f UTF-8 '" + dir + "/" + locale + "' >/dev/null 2>&1";
    const bool built = std::system(build.c_str()) == 0;
    const std::string env = (built ? "LOCPATH='" + dir + "' " : std::string()) + "LANG=" + locale + " LC_ALL=" + locale;
    const std::string file = WriteTone("locale440.wav", 440.0, 1.6, 11025, 1);

    const TRun log = RunProgram("--console --input '" + file + "'", env);
    ASSERT_EQ(log.Status, 0) << log.Err;
    bool comma = false;
    for (const std::string& line : log.Out) comma = comma || line.rfind(" Max Freq: 440,1Hz", 0) == 0;
    if (!comma) GTEST_SKIP() << locale << " is neither installed nor buildable with localedef: the board shows '.'";

    const TRun jsonl = RunProgram("--console --format jsonl --input '" + file + "'", env);
    ASSERT_EQ(jsonl.Status, 0) << jsonl.Err;
    const std::vector<QJsonObject> lines = JsonLines(jsonl);
    ASSERT_EQ(lines.size(), 2u + 2);
    EXPECT_EQ(lines[0]["largest_hz"].toDouble(), 440.1);
    EXPECT_NEAR(lines[0]["hz"].toDouble(), 440.0, 1.0);

    const TRun csv = RunProgram("--console --format csv --input '" + file + "'", env);
    ASSERT_EQ(csv.Status, 0) << csv.Err;
    ASSERT_EQ(csv.Out.size(), 1u + 2);
    for (std::size_t k = 1; k < csv.Out.size(); ++k) {
        const std::vector<std::string> cells = CsvCells(csv.Out[k]);
        ASSERT_EQ(cells.size(), 17u) << csv.Out[k];
        EXPECT_EQ(cells[11], "440.1") << csv.Out[k];
        EXPECT_NE(cells[3].find('.'), std::string::npos) << csv.Out[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, ConsoleStreamLocale, ::testing::Values("de_DE.UTF-8", "pt_PT.UTF-8"),
                         [](const auto& info) { return std::string(info.param).substr(0, 5); });

}  // namespace
