// The console's inputs: sound files that end early or are damaged, file
// names that are not plain text, standard input and named pipes, and a
// pipe whose writer stalls, which a signal still ends at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/console/ConsoleRun.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SoundFiles.h"

namespace {

using namespace std::chrono_literals;
using namespace tonwick::test;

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
                  file + ": the file ended early, after 52920 of the 2700000000 frames its header announces", "Stopped",
                  "Closing"}));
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
                  file + ": the file ended early, after 100000 of the 141120 frames its header announces", "Stopped",
                  "Closing"}));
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
    ::testing::Values(TStream{"StandardInput", "cat '" + WriteTone("tone440.wav", 440.0, 3.2) + "'",
                              "--console --input -"},
                      TStream{"StandardInputWithAStreamHeader", "cat '" + StreamedWav() + "'", "--console --input -"},
                      // Standard input stays empty; the writer, started aside, opens the
                      // pipe itself, so that it never outlives a program that does not read.
                      TStream{"NamedPipe",
                              "(timeout 30 dd status=none if='" + WriteTone("tone440.wav", 440.0, 3.2) + "' of='" +
                                  NamedPipe() + "' &)",
                              "--console --input '" + Scratch("pipe") + "'"}),
    [](const auto& item) { return std::string(item.param.Name); });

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
    const pid_t pid =
        SpawnChild({TONWICK_PROGRAM, "--console", "--input", fifo}, out, Scratch("stalled.err"), false, &error);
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

}  // namespace
