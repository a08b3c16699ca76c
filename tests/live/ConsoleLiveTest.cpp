// `tonwick --console` live: the real program records from a private
// PulseAudio daemon's default source (the monitor of a null sink that a
// tone is played into) and writes its plain log into a pipe, which the test
// reads line by line, timing each line's arrival; and its JSON Lines stream
// into a pipe that the test closes.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "LiveSupport.h"
#include "PulseSandbox.h"

namespace {

using namespace live_test;
using tonwick::test::TPulseSandbox;

constexpr double BufferSeconds = 8192.0 / 11025.0;  // 0.743 s
constexpr const char* TimingPrefix = "Avg. buffer process time: ";
constexpr const char* LostPrefix = "Recording device lost, recording stopped: ";

// One processed buffer as the plain log shows it: its board lines, then
// the read-out.
struct TBufferLog {
    std::string Number;   // "Buffer # 3"
    std::string Readout;  // "440 Hz"
    Clock::time_point When;  // arrival of the read-out line
};

class ConsoleLive : public ::testing::Test {
protected:
    void SetUp() override {
        TONWICK_SKIP_WITHOUT_PULSEAUDIO();
        std::string error;
        ASSERT_TRUE(StartWithTone(pulse, 440.0));
        ASSERT_TRUE(program.Start({TONWICK_PROGRAM, "--console"},
                                  ::testing::TempDir() + "tonwick-live-console-" +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".err",
                                  &error))
            << error;
    }

    // Reads up to the next processed buffer's read-out. The buffer's four
    // board lines end with the timing line; the read-out follows it.
    std::optional<TBufferLog> NextBuffer(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        std::string previous;
        std::vector<std::string> recent;
        while (Clock::now() < deadline) {
            auto line = program.NextLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (!line) return std::nullopt;
            recent.push_back(line->Text);
            if (previous.rfind(TimingPrefix, 0) == 0) {
                TBufferLog log;
                log.Readout = line->Text;
                log.When = line->When;
                // Board lines: number, largest, second, timing, then read-out.
                if (recent.size() >= 5) log.Number = recent[recent.size() - 5];
                return log;
            }
            previous = line->Text;
        }
        return std::nullopt;
    }

    // Reads lines until one starts with `prefix`; that line, or nullopt.
    std::optional<TLine> LineStarting(const std::string& prefix, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            auto line = program.NextLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (!line) return std::nullopt;
            if (line->Text.rfind(prefix, 0) == 0) return line;
        }
        return std::nullopt;
    }

    // The rest of standard output until the program closes it.
    std::vector<std::string> RestOfOutput(std::chrono::milliseconds timeout = 10s) {
        std::vector<std::string> rest;
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            auto line = program.NextLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (!line) break;
            rest.push_back(line->Text);
        }
        return rest;
    }

    // SIGTERM: the run stops, the program ends with status 0.
    void ExpectCleanExitOnSigterm(const std::vector<std::string>& expectedTail) {
        ASSERT_TRUE(program.Signal(SIGTERM));
        const std::vector<std::string> rest = RestOfOutput();
        ASSERT_GE(rest.size(), expectedTail.size()) << program.Transcript();
        EXPECT_EQ(std::vector<std::string>(rest.end() - static_cast<std::ptrdiff_t>(expectedTail.size()), rest.end()),
                  expectedTail)
            << program.Transcript();
        const std::optional<int> status = program.Wait(10s);
        ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM\n" << program.Transcript();
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << program.Transcript();
        EXPECT_EQ(WEXITSTATUS(*status), 0) << program.Transcript();
    }

    TPulseSandbox pulse;
    TChild program;
};

// The tone is found in every buffer, buffers come every 0.743 s on average,
// none is skipped, and SIGTERM stops the run ("Stopped", then the device's
// "Closing") and ends the program with status 0.
TEST_F(ConsoleLive, FindsTheToneAtTheBufferRateAndStopsOnSigterm) {
    // The head of the log: no message came between the dashes and the board.
    for (const char* expected : {"Messages", "---------", "Running", "Buffer # ", "Largest frequency component",
                                 "2nd largest freq. componenent", "Performance statistics"}) {
        auto line = program.NextLine(10s);
        ASSERT_TRUE(line.has_value()) << program.Transcript();
        ASSERT_EQ(line->Text, expected) << program.Transcript();
    }

    // Twelve buffers: the first two are only looked at for their numbers
    // (the first may begin before the stream settled); the ten intervals
    // from buffer 2 to buffer 12 give the average.
    std::vector<TBufferLog> buffers;
    for (int n = 1; n <= 12; ++n) {
        auto buffer = NextBuffer();
        ASSERT_TRUE(buffer.has_value()) << "buffer " << n << " did not come\n" << program.Transcript();
        EXPECT_EQ(buffer->Number, "Buffer # " + std::to_string(n)) << program.Transcript();
        if (n > 2) {
            const std::optional<int> hz = ReadoutHz(buffer->Readout);
            ASSERT_TRUE(hz.has_value()) << "read-out '" << buffer->Readout << "'";
            EXPECT_NEAR(*hz, 440, 1) << "buffer " << n;
        }
        buffers.push_back(*buffer);
    }
    const double average = Seconds(buffers.back().When - buffers[1].When) / 10.0;
    double shortest = 1e9, longest = 0;
    for (std::size_t k = 2; k < buffers.size(); ++k) {
        const double dt = Seconds(buffers[k].When - buffers[k - 1].When);
        shortest = std::min(shortest, dt);
        longest = std::max(longest, dt);
    }
    std::printf("[ measure  ] read-out interval over 10 buffers: average %.4f s (expected %.4f s), "
                "shortest %.4f s, longest %.4f s\n",
                average, BufferSeconds, shortest, longest);
    RecordProperty("interval_average_s", std::to_string(average));
    EXPECT_NEAR(average, BufferSeconds, 0.1 * BufferSeconds);

    ExpectCleanExitOnSigterm({"Stopped", "Closing"});
}

// The sound server dies mid-run: the recorder says so and closes the
// device; the program neither crashes nor hangs nor ends by itself, shows
// no further buffer, and still stops cleanly on SIGTERM.
TEST_F(ConsoleLive, ServerLossStopsTheRunWithAMessageAndTheProgramWaitsForSigterm) {
    for (int n = 1; n <= 2; ++n) ASSERT_TRUE(NextBuffer().has_value()) << program.Transcript();

    pulse.Kill();
    const std::optional<TLine> lost = LineStarting(LostPrefix, 10s);
    ASSERT_TRUE(lost.has_value()) << "no loss message after the server was killed\n" << program.Transcript();
    EXPECT_GT(lost->Text.size(), std::string(LostPrefix).size()) << "the message names no reason";
    const std::optional<TLine> closing = program.NextLine(5s);
    ASSERT_TRUE(closing.has_value()) << program.Transcript();
    EXPECT_EQ(closing->Text, "Closing");

    // Quiet from now on, and still running.
    const std::optional<TLine> more = program.NextLine(1500ms);
    EXPECT_FALSE(more.has_value()) << "after the loss: '" << more->Text << "'";
    ASSERT_TRUE(program.Alive()) << "the program ended by itself\n" << program.Transcript();

    // The recorder is already closed: Stop only appends "Stopped".
    ExpectCleanExitOnSigterm({"Stopped"});
}

// Live readings as JSON Lines carry the wall-clock time of their buffer's
// end; a reader that goes away ends the run with status 0 and leaves no
// process behind.
TEST(ConsoleLiveStream, ReadingsCarryWallClockTimesAndAClosedPipeEndsTheRun) {
    TONWICK_SKIP_WITHOUT_PULSEAUDIO();
    TPulseSandbox pulse;
    ASSERT_TRUE(StartWithTone(pulse, 440.0));
    TChild program;
    std::string error;
    ASSERT_TRUE(program.Start({TONWICK_PROGRAM, "--console", "--format", "jsonl"},
                              ::testing::TempDir() + "tonwick-live-console-stream.err", &error))
        << error;

    const std::optional<TLine> line = program.NextLine(10s);
    ASSERT_TRUE(line.has_value()) << program.Transcript();
    const QJsonObject reading = QJsonDocument::fromJson(QByteArray::fromStdString(line->Text)).object();
    EXPECT_EQ(reading["buffer"].toInt(), 1) << line->Text;
    EXPECT_EQ(reading["t"].toDouble(), BufferSeconds) << line->Text;
    const QString utc = reading["utc"].toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")).match(utc).hasMatch())
        << line->Text;
    const QDateTime when = QDateTime::fromString(utc, Qt::ISODateWithMs);
    EXPECT_LT(std::abs(when.secsTo(QDateTime::currentDateTimeUtc())), 60) << utc.toStdString();

    program.CloseOutput();
    const std::optional<int> status = program.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "still running 10 s after its reader went away\n" << program.Transcript();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(program.Stderr(), "");
}

}  // namespace
