// The console's plain log as scripts read it: `tonwick --console` on a
// sound file as a child process, its log read back line by line, its exit
// status; and an output that takes nothing (a full disk, a closed pipe, a
// file that fills), and the messages of a run without a sound server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/console/ConsoleRun.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using namespace tonwick::test;

TEST(Console, PlainLogOfASoundFile) {
    // 44.1 kHz stereo, 16 bits: mixed down and resampled to 11025 Hz mono,
    // 8 bits. 3.2 s give four full buffers of 8192 samples and a rest.
    const std::string file = WriteTone("tone440.wav", 440.0, 3.2);
    const TRun run = RunProgram("--console --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");

    const std::vector<std::string> head(run.Out.begin(), run.Out.begin() + std::min<std::size_t>(7, run.Out.size()));
    EXPECT_EQ(head,
              (std::vector<std::string>{"Messages", "---------", "Running", "Buffer # ", "Largest frequency component",
                                        "2nd largest freq. componenent", "Performance statistics"}));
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
    const TRun run =
        RunProgram("--console --input '" + WriteTone("fill440.wav", 440.0, 3.2) + "' --output '" + path + "'", "", 60,
                   "", "ulimit -f 1; trap '' XFSZ; ");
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
    // The plain log on standard error, then why nothing was stored.
    EXPECT_TRUE(calibration.Out.empty()) << ::testing::PrintToString(calibration.Out);
    EXPECT_NE(calibration.Err.find("\n" + openFailed + "\n"), std::string::npos) << calibration.Err;
    EXPECT_TRUE(calibration.Err.ends_with("\ntonwick: calibration: nothing was recorded (" + openFailed +
                                          "); nothing stored\n"))
        << calibration.Err;
}

}  // namespace
