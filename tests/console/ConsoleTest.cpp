// The console front-end as users and scripts meet it: `tonwick --console`
// run as a child process, its plain log read back line by line, its exit
// status and its one-line complaints about bad use, bad input and an output
// that takes nothing; and its board on a pseudo-terminal, which must give
// the cursor back on every way out.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/SoundFiles.h"

namespace {

using namespace std::chrono_literals;
using tonwick::test::DescribeWaitStatus;
using tonwick::test::SpawnChild;
using tonwick::test::WaitForExit;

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
// files: not a terminal, so the console writes its plain log. Standard
// input is empty, or what the shell command `feed` writes into a pipe. A
// run that has not ended after `seconds` is killed (status 124). `env`:
// NAME=value words for its environment; `before`: shell commands run first
// in the program's shell (a limit on the size of the files it writes).
TRun RunProgram(const std::string& args, const std::string& feed = "", int seconds = 60,
                const std::string& env = "", const std::string& before = "") {
    const std::string out = Scratch("stdout"), err = Scratch("stderr");
    // No display server for the window: none of these reach one.
    // The user's settings stay out of it: a configuration folder of the test's own.
    const std::string command = before + (feed.empty() ? std::string() : feed + " | ") +
                                "timeout -k 5 " + std::to_string(seconds) +
                                " env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME='" +
                                Scratch("config") + "' " + env + " '" +
                                TONWICK_PROGRAM + "' " + args + (feed.empty() ? " </dev/null" : "") + " >'" + out +
                                "' 2>'" + err + "'";
    TRun run;
    const int raw = std::system(command.c_str());
    run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    std::stringstream lines(Slurp(out));
    for (std::string line; std::getline(lines, line);) run.Out.push_back(line);
    run.Err = Slurp(err);
    return run;
}

// Writes `seconds` of a sine at `hz` with `channels` channels at `rate` Hz
// (every channel the same tone, at half full scale), as 16-bit PCM WAV or
// in libsndfile's `format`.
std::string WriteTone(const std::string& name, double hz, double seconds, int rate = 44100, int channels = 2,
                      int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    const std::string path = Scratch(name);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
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

// ---- Files that end early, streams, damaged files ----

// `seconds` of a 440 Hz tone as a FLAC file (44.1 kHz mono) whose header
// announces `frames` instead.
std::string WriteOverstatedFlac(const std::string& name, double seconds, uint64_t frames) {
    const std::string path = WriteTone(name, 440.0, seconds, 44100, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_TRUE(sound_files::AnnounceFlacFrames(path, frames)) << path;
    return path;
}

// `seconds` of a 440 Hz tone as Ogg Vorbis (44.1 kHz mono) with its last
// 100 bytes cut off: libsndfile no longer knows its length.
std::string WriteCutOgg(const std::string& name, double seconds) {
    const std::string path = WriteTone(name, 440.0, seconds, 44100, 1, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(truncate(path.c_str(), st.st_size - 100), 0);
    return path;
}

// A header that announces 2.7e9 frames for 1.2 s of sound: the data that is
// there is analysed (one full buffer), one memo line says the file ended
// early, and the run ends at once with status 0, paced as a live input or
// not.
class ConsoleOverstatedLength : public ::testing::TestWithParam<const char*> {};

TEST_P(ConsoleOverstatedLength, EndsWhereTheDataEndsWithANote) {
    const std::string file = WriteOverstatedFlac("long.flac", 1.2, 2'700'000'000);
    const TRun run = RunProgram(std::string("--console ") + GetParam() + " --input '" + file + "'", "", 30);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    ASSERT_GE(run.Out.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(run.Out.end() - 3, run.Out.end()),
              (std::vector<std::string>{
                  file + ": the file ended early, after 52920 of the 2700000000 frames its header announces",
                  "Stopped", "Closing"}));
    EXPECT_EQ(Readouts(run), std::vector<std::string>{"440 Hz"});
}

INSTANTIATE_TEST_SUITE_P(Pace, ConsoleOverstatedLength, ::testing::Values("", "--realtime"),
                         [](const auto& item) { return std::string(*item.param ? "Realtime" : "AsFastAsProcessed"); });

// A cut Ogg, whose length libsndfile does not know: read to the end of what
// it decodes, then the run ends; with not one full buffer in it, with the
// complaint and status 1. No note: no length was announced.
TEST(Console, ACutOggIsReadToTheEndOfItsData) {
    struct TCase {
        double seconds;
        int status;
    };
    for (const TCase c : {TCase{3.0, 0}, TCase{1.6, 1}}) {
        SCOPED_TRACE(c.seconds);
        const std::string file = WriteCutOgg("cut.ogg", c.seconds);
        const int64_t buffers = sound_files::DecodedFrames(file) / 4 / 8192;  // 44.1 kHz to 11025 Hz
        const TRun run = RunProgram("--console --input '" + file + "'", "", 30);
        ASSERT_EQ(run.Status, c.status) << run.Err;
        EXPECT_EQ(static_cast<int64_t>(Readouts(run).size()), buffers);
        if (c.status == 0) {
            ASSERT_GE(buffers, 1);
            EXPECT_EQ(run.Err, "");
            for (const std::string& readout : Readouts(run)) EXPECT_EQ(readout, "440 Hz");
        } else {
            EXPECT_EQ(run.Err, "tonwick: " + file + ": too short: not one full buffer of 8192 samples at 11025 Hz\n");
        }
        ASSERT_GE(run.Out.size(), 2u);
        EXPECT_EQ(run.Out.back(), "Closing");
    }
}

// A WAV cut short (`head -c`): libsndfile reads what is there as if it
// were all, but the header announced more, and the memo says so, as for a
// FLAC file.
TEST(Console, ACutWavSaysItEndedEarly) {
    const std::string whole = WriteTone("whole.wav", 440.0, 3.2, 44100, 1);
    const std::string file = Scratch("cut.wav");
    std::ofstream(file, std::ios::binary) << Slurp(whole).substr(0, 44 + 2 * 100000);  // 100000 of 141120 frames
    const TRun run = RunProgram("--console --input '" + file + "'", "", 30);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(Readouts(run).size(), 3u);  // 100000 frames at 44.1 kHz: 25000 at 11025 Hz
    ASSERT_GE(run.Out.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(run.Out.end() - 3, run.Out.end()),
              (std::vector<std::string>{
                  file + ": the file ended early, after 100000 of the 141120 frames its header announces",
                  "Stopped", "Closing"}));
}

// A file name is the bytes it is: one that is not UTF-8 opens, and a
// control character in one reaches neither the terminal nor the log raw
// (the note of a cut file names it); JSON Lines escapes it its own way.
TEST(Console, FileNamesAreTheirBytesAndShownEscaped) {
    const std::string latin1 = WriteTone("caf\xe9.wav", 440.0, 1.6, 11025, 1);
    const TRun read = RunProgram("--console --input '" + latin1 + "'");
    ASSERT_EQ(read.Status, 0) << read.Err;
    EXPECT_EQ(Readouts(read), (std::vector<std::string>{"440 Hz", "440 Hz"}));

    const std::string whole = Slurp(WriteTone("plain.wav", 440.0, 3.2, 44100, 1));
    const std::string coloured = Scratch("red\x1b[31m\xe9.wav");
    std::ofstream(coloured, std::ios::binary) << whole.substr(0, 44 + 2 * 100000);
    const std::string shown = Scratch("red\\x1b[31m\\xe9.wav");
    const TRun log = RunProgram("--console --input '" + coloured + "'");
    ASSERT_EQ(log.Status, 0) << log.Err;
    ASSERT_GE(log.Out.size(), 3u);
    EXPECT_EQ(log.Out[log.Out.size() - 3],
              shown + ": the file ended early, after 100000 of the 141120 frames its header announces");
    for (const std::string& line : log.Out) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;

    const TRun json = RunProgram("--console --format jsonl --input '" + coloured + "'");
    ASSERT_EQ(json.Status, 0) << json.Err;
    ASSERT_GE(json.Out.size(), 3u);
    EXPECT_NE(json.Out[json.Out.size() - 3].find("red\\u001b[31m\xef\xbf\xbd.wav: the file ended early"),
              std::string::npos)
        << json.Out[json.Out.size() - 3];
}

// Standard input and a named pipe, each with one writer: the same board as
// the file gives. A stream's header may announce a length that was not yet
// known when it was written (sox writes 2^30 frames): no note for it.
struct TStream {
    const char* Name;
    std::string Feed;  // shell command writing into the program's standard input
    std::string Args;
};

void PrintTo(const TStream& c, std::ostream* os) { *os << c.Name; }

class ConsoleStream : public ::testing::TestWithParam<TStream> {};

// The WAV header sox writes into a pipe: RIFF and data sizes of 2^31 - 4096.
std::string StreamedWav() {
    const std::string path = Scratch("streamed.wav");
    std::string bytes = Slurp(WriteTone("streamed-src.wav", 440.0, 3.2));
    const std::size_t data = bytes.find("data");
    EXPECT_NE(data, std::string::npos);
    const char unknown[4] = {0x00, static_cast<char>(0xF0), static_cast<char>(0xFF), 0x7F};
    bytes.replace(4, 4, unknown, 4);
    bytes.replace(data + 4, 4, unknown, 4);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string NamedPipe() {
    const std::string path = Scratch("pipe");
    unlink(path.c_str());
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
}

TEST_P(ConsoleStream, GivesTheBoardOfTheFile) {
    const TStream& c = GetParam();
    const TRun fromFile = RunProgram("--console --input '" + WriteTone("tone440.wav", 440.0, 3.2) + "'");
    ASSERT_EQ(fromFile.Status, 0) << fromFile.Err;
    ASSERT_EQ(Readouts(fromFile).size(), 4u);
    const TRun run = RunProgram(c.Args, c.Feed, 30);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(Readouts(run), Readouts(fromFile));
    for (const std::string& line : run.Out) EXPECT_EQ(line.find("ended early"), std::string::npos) << line;
    EXPECT_EQ(run.Out.back(), "Closing");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleStream,
    ::testing::Values(
        TStream{"StandardInput", "cat '" + WriteTone("tone440.wav", 440.0, 3.2) + "'", "--console --input -"},
        TStream{"StandardInputWithAStreamHeader", "cat '" + StreamedWav() + "'", "--console --input -"},
        // Standard input stays empty; the writer, started aside, opens the
        // pipe itself, so that it never outlives a program that does not read.
        TStream{"NamedPipe",
                "(timeout 30 dd status=none if='" + WriteTone("tone440.wav", 440.0, 3.2) + "' of='" + NamedPipe() +
                    "' &)",
                "--console --input '" + Scratch("pipe") + "'"}),
    [](const auto& item) { return std::string(item.param.Name); });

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
        // A missing value never takes the next option for its own.
        TBadUse{"InputBeforeAnOption", "--input --console", 2, "--input needs a file name"},
        TBadUse{"CalibrateBeforeAnOption", "--calibrate --input tone.wav", 2,
                "--calibrate needs a reference frequency in Hz"},
        TBadUse{"OutputBeforeAShortOption", "--console --output -h", 2, "--output needs a file name"},
        TBadUse{"RealtimeWithoutInput", "--console --realtime", 2, "--realtime needs --input"},
        TBadUse{"SwitchWithValue", "--console=yes", 2, "--console takes no value"},
        TBadUse{"NegativeWait", "--console --give-up-after -1", 2, "--give-up-after needs a number of seconds"},
        TBadUse{"StrayArgument", "--console tone.wav", 2, "unexpected argument 'tone.wav'"},
        TBadUse{"InputDeviceWithoutName", "--console --input-device", 2, "--input-device needs an input name"},
        TBadUse{"InputDeviceAndFile", "--console --input-device x --input '" + WriteTone("both.wav", 440, 1.0) + "'",
                2, "--input-device and --input cannot be used together"},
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
                "not one full buffer"},
        TBadUse{"GiveUpAfterWithoutSeconds", "--console --give-up-after", 2, "--give-up-after needs"},
        TBadUse{"GiveUpAfterNotANumber", "--console --give-up-after soon", 2, "'soon'"},
        TBadUse{"GiveUpAfterNegative", "--console --give-up-after=-1", 2, "'-1'"},
        TBadUse{"GiveUpAfterInfinite", "--console --give-up-after inf", 2, "'inf'"},
        TBadUse{"GiveUpAfterWithAFile",
                "--console --give-up-after 5 --input '" + WriteTone("giveup.wav", 440, 1.0) + "'", 2,
                "--give-up-after needs --console without --input"},
        TBadUse{"GiveUpAfterForTheWindow", "--give-up-after 5", 2,
                "--give-up-after needs --console without --input"},
        // Below 11025/256 Hz libsamplerate cannot reach the capture rate.
        TBadUse{"RateTooLow", "--console --input '" + WriteTone("low.wav", 10, 60, 40, 1) + "'", 1,
                "low.wav: the sample rate of 40 Hz is too low; the lowest rate accepted is 44 Hz"},
        TBadUse{"StandardInputIsEmpty", "--console --input -", 1, "standard input: "},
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
                "tonwick: /dev/full: No space left on device"},
        TBadUse{"FullDiskLog", "--console --format log --input '" + OneBuffer() + "' --output /dev/full", 1,
                "tonwick: /dev/full: No space left on device"},
        TBadUse{"PlotWithoutInput", "--plot out.png", 2, "--plot needs --input"},
        TBadUse{"PlotNeitherPngNorSvg", "--input tone.wav --plot out.jpg", 2,
                "--plot needs a file name ending in .png or .svg"},
        TBadUse{"PlotOfNoName", "--input tone.wav --plot .png", 2, "--plot needs a file name ending in .png or .svg"},
        TBadUse{"PlotSizeTooSmall", "--input tone.wav --plot out.png --plot-size 100x80", 2, "--plot-size needs a size"},
        TBadUse{"PlotSizeNotASize", "--input tone.wav --plot out.png --plot-size large", 2, "--plot-size needs a size"},
        TBadUse{"PlotSizeTooLarge", "--input tone.wav --plot out.png --plot-size 90000x600", 2,
                "--plot-size needs a size"},
        TBadUse{"PlotAxisUnknown", "--input tone.wav --plot out.png --plot-axis loud", 2,
                "--plot-axis needs linear or log"},
        TBadUse{"PlotSizeWithoutPlot", "--input tone.wav --plot-size 800x600", 2, "--plot-size needs --plot"},
        TBadUse{"PlotWithConsole", "--console --input tone.wav --plot out.png", 2,
                "--plot and --console exclude each other"},
        TBadUse{"PlotToAMissingFolder",
                "--input '" + WriteTone("plotted.wav", 440, 1.0) + "' --plot /nonexistent/dir/out.png", 1,
                "cannot write /nonexistent/dir/out.png"}),
    [](const auto& item) { return std::string(item.param.Name); });

TEST(Console, UnreadableFileIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const TRun run = RunProgram("--console --input '" + Unreadable() + "'");
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("locked.wav"), std::string::npos) << run.Err;
}

TEST(Console, ListInputsWithoutASoundServerSaysSo) {
    const TRun run = RunProgram("--list-inputs", "", 60, "PULSE_SERVER=unix:/nonexistent/tonwick/native");
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Out.empty()) << ::testing::PrintToString(run.Out);
    EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << "one line: " << run.Err;
    EXPECT_NE(run.Err.find("no sound server"), std::string::npos) << run.Err;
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
    // The help is wrapped to the terminal's width: read it as one text.
    std::string text;
    for (const std::string& line : help.Out) {
        std::istringstream words(line);
        for (std::string word; words >> word;) text += word + " ";
    }
    EXPECT_NE(text.find("'-' reads the file from standard input"), std::string::npos) << text;
    const TRun version = RunProgram("--version");
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, std::vector<std::string>{"tonwick 1.0"});
}

// ---- An output that takes nothing ----

enum class TOutput { FullDisk, ClosedPipe };

struct TOutputFault {
    const char* Name;
    std::vector<std::string> Args;
    TOutput Output;
    int Status;
    bool Complains;  // one line on standard error
};

void PrintTo(const TOutputFault& c, std::ostream* os) { *os << c.Name; }

class ConsoleOutputFault : public ::testing::TestWithParam<TOutputFault> {};

// A disk that is full is a failure that a script must see (status 1, one
// line on standard error); a reader that has gone away (`| head -1`) only
// ends the run, quietly. The pipe's reader is gone before the first write.
TEST_P(ConsoleOutputFault, EndsTheRunWithTheRightStatus) {
    const TOutputFault& c = GetParam();
    int out = -1;
    if (c.Output == TOutput::FullDisk) {
        out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(out, 0) << "no /dev/full";
    } else {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);
        out = ends[1];
    }
    std::vector<std::string> args = {TONWICK_PROGRAM};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const std::string errPath = Scratch(std::string(c.Name) + ".err");
    std::string error;
    const pid_t pid = SpawnChild(args, out, errPath, false, &error);
    ::close(out);
    ASSERT_GT(pid, 0) << error;
    const std::optional<int> status = WaitForExit(pid, 60s);
    ASSERT_TRUE(status.has_value()) << "still running after 60 s";
    const std::string err = Slurp(errPath);
    ASSERT_TRUE(WIFEXITED(*status)) << DescribeWaitStatus(*status) << "\n" << err;
    EXPECT_EQ(WEXITSTATUS(*status), c.Status) << err;
    if (c.Complains) {
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
        EXPECT_NE(err.find("standard output"), std::string::npos) << err;
    } else {
        EXPECT_EQ(err, "");
    }
}

std::vector<std::string> ToneRun() { return {"--console", "--input", WriteTone("out440.wav", 440.0, 3.2)}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleOutputFault,
    ::testing::Values(TOutputFault{"PlainLogToAFullDisk", ToneRun(), TOutput::FullDisk, 1, true},
                      TOutputFault{"PlainLogToAClosedPipe", ToneRun(), TOutput::ClosedPipe, 0, false},
                      TOutputFault{"HelpToAFullDisk", {"--help"}, TOutput::FullDisk, 1, true},
                      TOutputFault{"VersionToAClosedPipe", {"--version"}, TOutput::ClosedPipe, 0, false}),
    [](const auto& item) { return std::string(item.param.Name); });

// A plain log into a file that fills (a file-size limit stands in for a
// full disk): one line that names the file, status 1, and the file ends on
// its last whole line.
TEST(Console, PlainLogIntoAFileThatFillsEndsOnAWholeLine) {
    const std::string path = Scratch("full.log");
    const TRun run = RunProgram("--console --input '" + WriteTone("fill440.wav", 440.0, 3.2) + "' --output '" + path +
                                    "'",
                                "", 60, "", "ulimit -f 1; trap '' XFSZ; ");
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_EQ(run.Err, "tonwick: " + path + ": " + std::strerror(EFBIG) + "\n");
    const std::string log = Slurp(path);
    ASSERT_FALSE(log.empty());
    EXPECT_LE(log.size(), 512u);
    EXPECT_EQ(log.back(), '\n') << "the log ends mid-line";
    EXPECT_EQ(log.rfind("Messages\n---------\n", 0), 0u) << log;
}

// Without a sound server: the layer's text comes as one line, with no
// carriage return left in it, in the plain log and in JSON Lines alike;
// a calibration says what kept it from hearing anything.
TEST(Console, MessagesWithoutASoundServerAreSingleLines) {
    const std::string noServer = "PULSE_SERVER=unix:/nonexistent/tonwick/native";
    const std::string openFailed =
        "Could not open the input device for recording: The sound server is not running or no recording device is "
        "present.";
    const TRun log = RunProgram("--console", "", 60, noServer);
    EXPECT_EQ(log.Status, 1);
    ASSERT_GE(log.Out.size(), 3u);
    EXPECT_EQ(log.Out[2], openFailed);
    for (const std::string& line : log.Out) EXPECT_EQ(line.find('\r'), std::string::npos) << line;

    const TRun json = RunProgram("--console --format jsonl", "", 60, noServer);
    EXPECT_EQ(json.Status, 1);
    ASSERT_FALSE(json.Out.empty());
    EXPECT_EQ(json.Out[0], "{\"t\": 0, \"message\": \"" + openFailed + "\"}");

    const TRun calibration = RunProgram("--calibrate 440", "", 60, noServer);
    EXPECT_EQ(calibration.Status, 1);
    EXPECT_EQ(calibration.Err, "tonwick: calibration: nothing was recorded (" + openFailed + "); nothing stored\n");
}

// A named pipe whose writer stops sending without closing it: SIGINT,
// SIGTERM and SIGHUP still end the run at once, as a stopped run (status
// 0, "Stopped", the device's "Closing"), with the log on whole lines.
class ConsoleStalledPipe : public ::testing::TestWithParam<int> {};

TEST_P(ConsoleStalledPipe, ASignalEndsTheRunAtOnce) {
    const std::string fifo = NamedPipe();
    // Read and write, so that opening it waits for nobody; the test is the
    // writer that stalls, with the pipe held open to the end.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    const std::string outPath = Scratch("stalled.log");
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    std::string error;
    const pid_t pid = SpawnChild({TONWICK_PROGRAM, "--console", "--input", fifo}, out, Scratch("stalled.err"), false,
                                 &error);
    ::close(out);
    ASSERT_GT(pid, 0) << error;
    // One buffer and a bit of a tone: the run analyses it, then waits.
    const std::string bytes = Slurp(WriteTone("stall440.wav", 440.0, 3.2, 44100, 1)).substr(0, 44 + 2 * 40000);
    std::thread feed([&] {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(writer, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (Slurp(outPath).find(" Hz\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    feed.join();
    ASSERT_NE(Slurp(outPath).find(" Hz\n"), std::string::npos) << "no buffer was analysed\n" << Slurp(outPath);
    std::this_thread::sleep_for(300ms);  // the reader now waits for more

    ASSERT_EQ(::kill(pid, GetParam()), 0);
    const std::optional<int> status = WaitForExit(pid, 2s);
    if (!status) {
        ::kill(pid, SIGKILL);
        WaitForExit(pid, 5s);
    }
    ::close(writer);
    ASSERT_TRUE(status.has_value()) << "still running 2 s after signal " << GetParam();
    ASSERT_TRUE(WIFEXITED(*status)) << DescribeWaitStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const std::string log = Slurp(outPath);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    EXPECT_NE(log.find("\nStopped\nClosing\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleStalledPipe, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& item) { return std::string(sigabbrev_np(item.param)); });

// ---- The board on a terminal ----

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
            << "no board with the first buffer\n" << Escaped();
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
                                           TWayOut{"Hangup", SIGHUP, true},
                                           TWayOut{"CtrlBackslash", SIGQUIT, false}),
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
        << "no redraw after SIGCONT\n" << Escaped();
    EXPECT_NE(screen_.find("Buffer # ", resumedAt), std::string::npos) << "no board after SIGCONT\n" << Escaped();

    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    const std::optional<int> status = WaitForChange(30s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status)) << DescribeWaitStatus(*status) << "\n" << Stderr();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << Stderr();
    ReadUntil([] { return false; }, 200ms);
    EXPECT_TRUE(CursorShown(resumedAt)) << Escaped();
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
    [](const auto& item) { return std::string(item.param.Name); });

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
    [](const auto& item) { return std::string(item.param.Name); });
#ifdef TONWICK_MAN_PAGE
// The manual page lists every option that --help lists, is valid roff, and
// cmake --install puts it into section 1 of the manual.
TEST(Console, ManualPageListsEveryOptionAndIsInstalled) {
    const std::string page = Slurp(TONWICK_MAN_PAGE);
    ASSERT_FALSE(page.empty()) << TONWICK_MAN_PAGE;
    const TRun help = RunProgram("--help");
    ASSERT_EQ(help.Status, 0);
    const std::regex option(R"(^  --([a-z0-9-]+)(?: ([A-Za-z]+))?.*)");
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
              "largest_amplitude,largest_share,second_hz,second_amplitude,second_share,vibrato_cents,vibrato_hz");
    for (std::size_t k = 1; k <= 4; ++k) {
        const std::vector<std::string> cells = CsvCells(run.Out[k]);
        ASSERT_EQ(cells.size(), 19u) << run.Out[k];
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

    const TRun log = RunProgram("--console --input '" + file + "'", "", 60, env);
    ASSERT_EQ(log.Status, 0) << log.Err;
    bool comma = false;
    for (const std::string& line : log.Out) comma = comma || line.rfind(" Max Freq: 440,1Hz", 0) == 0;
    if (!comma) GTEST_SKIP() << locale << " is neither installed nor buildable with localedef: the board shows '.'";

    const TRun jsonl = RunProgram("--console --format jsonl --input '" + file + "'", "", 60, env);
    ASSERT_EQ(jsonl.Status, 0) << jsonl.Err;
    const std::vector<QJsonObject> lines = JsonLines(jsonl);
    ASSERT_EQ(lines.size(), 2u + 2);
    EXPECT_EQ(lines[0]["largest_hz"].toDouble(), 440.1);
    EXPECT_NEAR(lines[0]["hz"].toDouble(), 440.0, 1.0);

    const TRun csv = RunProgram("--console --format csv --input '" + file + "'", "", 60, env);
    ASSERT_EQ(csv.Status, 0) << csv.Err;
    ASSERT_EQ(csv.Out.size(), 1u + 2);
    for (std::size_t k = 1; k < csv.Out.size(); ++k) {
        const std::vector<std::string> cells = CsvCells(csv.Out[k]);
        ASSERT_EQ(cells.size(), 19u) << csv.Out[k];
        EXPECT_EQ(cells[11], "440.1") << csv.Out[k];
        EXPECT_NE(cells[3].find('.'), std::string::npos) << csv.Out[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, ConsoleStreamLocale, ::testing::Values("de_DE.UTF-8", "pt_PT.UTF-8"),
                         [](const auto& item) { return std::string(item.param).substr(0, 5); });

}  // namespace
