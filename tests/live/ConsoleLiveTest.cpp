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
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Settings.h"
#include "app/StreamFields.h"
#include "tests/live/LiveSupport.h"
#include "tests/support/PulseSandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using namespace live_test;
using tonwick::test::TPulseSandbox;

constexpr double BufferSeconds = 8192.0 / 11025.0;  // 0.743 s
constexpr const char* TimingPrefix = "Avg. buffer process time: ";
constexpr const char* LostPrefix = "Recording device lost, recording stopped: ";
constexpr const char* BufferPrefix = "Buffer # ";
constexpr const char* OpenFailedPrefix = "Could not open the input device for recording: ";
constexpr const char* StalledPrefix = "No sound from the recording device";

// One processed buffer as the plain log shows it: its board lines, then
// the read-out.
struct TBufferLog {
    std::string Number;      // "Buffer # 3"
    std::string Readout;     // "440 Hz"
    Clock::time_point When;  // arrival of the read-out line
};

class ConsoleLive : public ::testing::Test {
protected:
    void SetUp() override {
        TONWICK_SKIP_WITHOUT_PULSEAUDIO();
        ASSERT_TRUE(StartWithTone(pulse, 440.0));
    }

    // Starts `tonwick` with `args` (after the program's path).
    ::testing::AssertionResult StartProgram(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {TONWICK_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string error;
        if (!program.Start(argv,
                           ::testing::TempDir() + "tonwick-live-console-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".err",
                           &error))
            return ::testing::AssertionFailure() << error;
        return ::testing::AssertionSuccess();
    }

    // Reads up to the next processed buffer's read-out. The buffer's four
    // board lines end with the timing line; the read-out follows it.
    std::optional<TBufferLog> NextBuffer(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        std::string previous;
        std::vector<std::string> recent;
        while (Clock::now() < deadline) {
            auto line =
                program.NextLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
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
            auto line =
                program.NextLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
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
            auto line =
                program.NextLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (!line) break;
            rest.push_back(line->Text);
        }
        return rest;
    }

    // Reads standard output to its end, expects it to end with
    // `expectedTail` and the program to end with `exitStatus`.
    void ExpectEnd(const std::vector<std::string>& expectedTail, int exitStatus,
                   std::chrono::milliseconds timeout = 10s) {
        const std::vector<std::string> rest = RestOfOutput(timeout);
        ASSERT_GE(rest.size(), expectedTail.size()) << program.Transcript();
        EXPECT_EQ(std::vector<std::string>(rest.end() - static_cast<std::ptrdiff_t>(expectedTail.size()), rest.end()),
                  expectedTail)
            << program.Transcript();
        const std::optional<int> status = program.Wait(10s);
        ASSERT_TRUE(status.has_value()) << "still running\n" << program.Transcript();
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << program.Transcript();
        EXPECT_EQ(WEXITSTATUS(*status), exitStatus) << program.Transcript();
    }

    // SIGTERM: the run stops, the program ends with status 0.
    void ExpectCleanExitOnSigterm(const std::vector<std::string>& expectedTail) {
        ASSERT_TRUE(program.Signal(SIGTERM));
        ExpectEnd(expectedTail, 0);
    }

    // Kills the server after two buffers and reads the recorder's report of
    // the loss: its text, then the device's "Closing".
    void LoseTheServerMidRun() {
        for (int n = 1; n <= 2; ++n) ASSERT_TRUE(NextBuffer().has_value()) << program.Transcript();
        pulse.Kill();
        const std::optional<TLine> lost = LineStarting(LostPrefix, 10s);
        ASSERT_TRUE(lost.has_value()) << "no loss message after the server was killed\n" << program.Transcript();
        EXPECT_GT(lost->Text.size(), std::string(LostPrefix).size()) << "the message names no reason";
        const std::optional<TLine> closing = program.NextLine(5s);
        ASSERT_TRUE(closing.has_value()) << program.Transcript();
        EXPECT_EQ(closing->Text, "Closing");
    }

    // The highest buffer number the log has shown so far.
    int LastBufferNumber() const {
        int last = 0;
        for (const std::string& line : program.Seen())
            if (line.rfind(BufferPrefix, 0) == 0 && line.size() > std::strlen(BufferPrefix))
                last = std::max(last, std::atoi(line.c_str() + std::strlen(BufferPrefix)));
        return last;
    }

    TPulseSandbox pulse;
    TChild program;
};

// The tone is found in every buffer, buffers come every 0.743 s on average,
// none is skipped, and SIGTERM stops the run ("Stopped", then the device's
// "Closing") and ends the program with status 0.
TEST_F(ConsoleLive, FindsTheToneAtTheBufferRateAndStopsOnSigterm) {
    ASSERT_TRUE(StartProgram({"--console"}));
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
    std::printf(
        "[ measure  ] read-out interval over 10 buffers: average %.4f s (expected %.4f s), "
        "shortest %.4f s, longest %.4f s\n",
        average, BufferSeconds, shortest, longest);
    RecordProperty("interval_average_s", std::to_string(average));
    EXPECT_NEAR(average, BufferSeconds, 0.1 * BufferSeconds);

    ExpectCleanExitOnSigterm({"Stopped", "Closing"});
}

// The sound server dies mid-run: the recorder says so and closes the
// device; the program neither crashes nor hangs nor ends by itself, its
// attempts to set the recorder up again list nothing, and it still stops
// cleanly on SIGTERM.
TEST_F(ConsoleLive, ServerLossIsReportedOnceAndTheProgramStopsOnSigtermWhileItWaits) {
    ASSERT_TRUE(StartProgram({"--console"}));
    LoseTheServerMidRun();

    // Quiet from now on (an attempt comes every second), and still running.
    const std::optional<TLine> more = program.NextLine(2500ms);
    EXPECT_FALSE(more.has_value()) << "after the loss: '" << more->Text << "'";
    ASSERT_TRUE(program.Alive()) << "the program ended by itself\n" << program.Transcript();

    // The recorder is already closed: Stop only appends "Stopped".
    ExpectCleanExitOnSigterm({"Stopped"});
}

// The server comes back (a sound server restarted by an update): the
// console records again from the same input, says so once, and the board
// goes on counting from where it was.
TEST_F(ConsoleLive, ServerRestartedMidRunResumesTheReadings) {
    ASSERT_TRUE(StartProgram({"--console"}));
    LoseTheServerMidRun();
    const int before = LastBufferNumber();
    std::this_thread::sleep_for(2500ms);  // a few attempts fail meanwhile
    std::string error;
    ASSERT_TRUE(pulse.Restart(&error)) << error;

    const std::optional<TLine> resumed = program.NextLine(20s);
    ASSERT_TRUE(resumed.has_value()) << "nothing after the server came back\n" << program.Transcript();
    EXPECT_EQ(resumed->Text, "Recording resumed") << program.Transcript();
    for (int n = 1; n <= 3; ++n) {
        const std::optional<TBufferLog> buffer = NextBuffer();
        ASSERT_TRUE(buffer.has_value()) << "buffer " << n << " after the resume did not come\n" << program.Transcript();
        EXPECT_EQ(buffer->Number, BufferPrefix + std::to_string(before + n)) << program.Transcript();
        // The first may begin before the restarted server's tone settled.
        if (n > 1) {
            const std::optional<int> hz = ReadoutHz(buffer->Readout);
            ASSERT_TRUE(hz.has_value()) << "read-out '" << buffer->Readout << "'";
            EXPECT_NEAR(*hz, 440, 1) << "buffer " << n << " after the resume";
        }
    }
    ExpectCleanExitOnSigterm({"Stopped", "Closing"});
}

// The server stays away longer than --give-up-after allows: the last
// attempt's reason and the giving-up line are listed, and the program ends
// with status 1 by itself.
TEST_F(ConsoleLive, ServerThatStaysAwayEndsTheRunWithStatus1) {
    ASSERT_TRUE(StartProgram({"--console", "--give-up-after", "2"}));
    LoseTheServerMidRun();

    const std::vector<std::string> rest = RestOfOutput(30s);
    ASSERT_EQ(rest.size(), 3u) << program.Transcript();
    EXPECT_EQ(rest[0].rfind(OpenFailedPrefix, 0), 0u) << rest[0];
    EXPECT_EQ(rest[1], "Recording device did not come back within 2 s, giving up");
    EXPECT_EQ(rest[2], "Stopped");
    ExpectEnd({}, 1);
}

// A sound server that hangs mid-run (stopped; its connection stays and
// carries nothing): about 2 s later the memo says so, and "Recording
// resumed" once it goes on; meanwhile the run goes on, and the board counts
// on afterwards.
TEST_F(ConsoleLive, AServerThatHangsIsListedAndSoIsItsResume) {
    ASSERT_TRUE(StartProgram({"--console"}));
    for (int n = 1; n <= 2; ++n) ASSERT_TRUE(NextBuffer().has_value()) << program.Transcript();
    pulse.Freeze();
    const auto frozen = Clock::now();
    const std::optional<TLine> stalled = LineStarting(StalledPrefix, 10s);
    ASSERT_TRUE(stalled.has_value()) << "no line for the hung server\n" << program.Transcript();
    EXPECT_EQ(stalled->Text, "No sound from the recording device for 2 s");
    // Within a second or two of the 2 s (the last data may have come a
    // little before the server stopped).
    EXPECT_GT(Seconds(stalled->When - frozen), 1.0);
    EXPECT_LT(Seconds(stalled->When - frozen), 4.5);
    ASSERT_TRUE(program.Alive()) << program.Transcript();

    pulse.Thaw();
    const std::optional<TLine> resumed = program.NextLine(10s);
    ASSERT_TRUE(resumed.has_value()) << "nothing after the server went on\n" << program.Transcript();
    EXPECT_EQ(resumed->Text, "Recording resumed");
    ASSERT_TRUE(NextBuffer().has_value()) << "no buffer after the resume\n" << program.Transcript();
    ExpectCleanExitOnSigterm({"Stopped", "Closing"});
}

// A server that stays hung longer than --give-up-after allows counts as
// lost: the run ends by itself with status 1.
TEST_F(ConsoleLive, AServerThatStaysHungEndsTheRunWithStatus1) {
    ASSERT_TRUE(StartProgram({"--console", "--give-up-after", "1"}));
    for (int n = 1; n <= 2; ++n) ASSERT_TRUE(NextBuffer().has_value()) << program.Transcript();
    pulse.Freeze();
    ASSERT_TRUE(LineStarting(StalledPrefix, 10s).has_value()) << program.Transcript();
    ExpectEnd({"Recording device did not come back within 1 s, giving up", "Stopped", "Closing"}, 1);
    pulse.Thaw();
}

// No server when the program starts: the recorder's failure texts, the
// board's skeleton, "Stopped", and status 1 at once, with nothing to wait for.
TEST_F(ConsoleLive, NoServerAtTheStartEndsWithStatus1) {
    pulse.Kill();  // this process and the program still point at its address
    ASSERT_TRUE(StartProgram({"--console"}));

    const std::vector<std::string> out = RestOfOutput(30s);
    ASSERT_EQ(out.size(), 10u) << program.Transcript();
    EXPECT_EQ(out[0], "Messages");
    EXPECT_EQ(out[1], "---------");
    EXPECT_EQ(out[2].rfind(OpenFailedPrefix, 0), 0u) << out[2];
    EXPECT_EQ(out[3].rfind("Error starting wavein: ", 0), 0u) << out[3];
    EXPECT_EQ(std::vector<std::string>(out.begin() + 4, out.end()),
              (std::vector<std::string>{"Running", "Buffer # ", "Largest frequency component",
                                        "2nd largest freq. componenent", "Performance statistics", "Stopped"}));
    ExpectEnd({}, 1);
}

// True once process `pid` holds a socket: the program has begun to connect
// to the sound server (it opens no other socket).
bool HoldsASocket(pid_t pid) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.rfind("socket:", 0) == 0) return true;
    }
    return false;
}

// A hung server (it takes the connection and answers nothing) must not hold
// up Ctrl-C: the program is stopped while its first connection is pending
// and ends as a stopped run does, with nothing said of the connection that
// the stop cut short (it is no failure of the server). Before, each of the
// two connections of the first Start waited out a 3 s timeout first.
TEST_F(ConsoleLive, CtrlCWhileTheFirstConnectionHangsEndsTheRun) {
    pulse.Freeze();
    ASSERT_TRUE(StartProgram({"--console"}));
    const auto deadline = Clock::now() + 20s;
    while (!HoldsASocket(program.Pid()) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(HoldsASocket(program.Pid())) << "the program did not connect\n" << program.Transcript();

    ASSERT_TRUE(program.Signal(SIGINT));
    // Well below the 6 s that the two timeouts took, with room for a
    // loaded machine.
    const std::optional<int> status = program.Wait(4s);
    ASSERT_TRUE(status.has_value()) << "still connecting 4 s after SIGINT\n" << program.Transcript();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << program.Transcript();
    const std::vector<std::string> out = RestOfOutput();
    EXPECT_EQ(out,
              (std::vector<std::string>{"Messages", "---------", "Running", "Buffer # ", "Largest frequency component",
                                        "2nd largest freq. componenent", "Performance statistics", "Stopped"}))
        << program.Transcript();
}

// --calibrate on the live default input: the private daemon's clock is the
// nominal one, so a reference tone it plays reads a correction of 0 within
// the printed uncertainty, which is stored for the default input. The tone
// lies on bin 327, where any estimator is exact to far below 1 ppm.
TEST(ConsoleLiveCalibration, StoresTheCorrectionForTheDefaultInput) {
    TONWICK_SKIP_WITHOUT_PULSEAUDIO();
    constexpr double ReferenceHz = 327.0 * 11025.0 / 8192.0;
    const tonwick::test::TPrivateSettings config;
    ASSERT_TRUE(config.IsValid());
    TPulseSandbox pulse;
    ASSERT_TRUE(StartWithTone(pulse, ReferenceHz));
    char reference[32];
    std::snprintf(reference, sizeof reference, "%.9g", ReferenceHz);
    TChild program;
    std::string error;
    ASSERT_TRUE(program.Start({TONWICK_PROGRAM, "--calibrate", reference},
                              ::testing::TempDir() + "tonwick-live-calibrate.err", &error))
        << error;

    std::optional<std::string> result, stored;
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
        auto line = program.NextLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!line) break;
        if (line->Text.rfind("Clock correction: ", 0) == 0) result = line->Text;
        if (line->Text.rfind("Stored for ", 0) == 0) stored = line->Text;
    }
    const std::optional<int> status = program.Wait(10s);
    ASSERT_TRUE(status.has_value()) << program.Transcript();
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << program.Stderr();
    ASSERT_TRUE(result.has_value()) << program.Transcript() << program.Stderr();
    std::printf("[ measure  ] %s\n", result->c_str());
    double ppm = 0.0, uncertaintyPpm = 0.0;
    ASSERT_EQ(std::sscanf(result->c_str(), "Clock correction: %lf ppm \u00b1 %lf", &ppm, &uncertaintyPpm), 2)
        << *result;
    EXPECT_NEAR(ppm, 0.0, std::max(1.0, 3.0 * uncertaintyPpm)) << *result;
    EXPECT_EQ(stored, std::optional<std::string>("Stored for the default input")) << program.Transcript();
    EXPECT_NEAR(tonwick::TSettings().ClockPpm(tonwick::DefaultInputName), ppm, std::max(1.0, uncertaintyPpm));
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

// With --readings-per-second the meter records the source a second time, at
// its own rate: both streams show in the mixer, every line is a reading
// with t at the end of its span (k * hop / rate, the shortest digits that
// read back), the board's fields are the last buffer's (null before the
// first) and the buffers still come every 8192 samples at 11025 Hz.
TEST(ConsoleLiveReadings, ALinePerReadingBesideTheBuffers) {
    TONWICK_SKIP_WITHOUT_PULSEAUDIO();
    TPulseSandbox pulse;
    ASSERT_TRUE(StartWithTone(pulse, 440.0));
    TChild program;
    std::string error;
    ASSERT_TRUE(program.Start({TONWICK_PROGRAM, "--console", "--format", "jsonl", "--readings-per-second", "10"},
                              ::testing::TempDir() + "tonwick-live-console-readings.err", &error))
        << error;

    std::vector<std::string> lines;
    int lastBuffer = 0;
    while (lastBuffer < 5) {
        const std::optional<TLine> line = program.NextLine(10s);
        ASSERT_TRUE(line.has_value()) << program.Transcript();
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line->Text)).object();
        if (o.contains("message")) continue;
        lines.push_back(line->Text);
        lastBuffer = o["buffer"].toInt();
    }
    std::string outputs, sources;
    ASSERT_EQ(pulse.Pactl("list source-outputs", &outputs), 0) << outputs;
    ASSERT_EQ(pulse.Pactl("list short sources", &sources), 0) << sources;
    program.CloseOutput();
    const std::optional<int> status = program.Wait(10s);
    ASSERT_TRUE(status.has_value()) << program.Transcript();
    EXPECT_EQ(program.Stderr(), "");

    EXPECT_NE(outputs.find("media.name = \"Tone frequency input\""), std::string::npos) << outputs;
    EXPECT_NE(outputs.find("media.name = \"Tone frequency input (meter)\""), std::string::npos) << outputs;
    // The meter's stream records on the recorder's connection: one client
    // of the program's at the server holds both.
    std::vector<std::string> clients;
    for (std::size_t c = outputs.find("Client: "); c != std::string::npos; c = outputs.find("Client: ", c + 1))
        clients.push_back(outputs.substr(c, outputs.find('\n', c) - c));
    ASSERT_EQ(clients.size(), 2u) << outputs;
    EXPECT_EQ(clients[0], clients[1]) << outputs;
    // The monitor's rate as the server lists it ("... float32le 2ch 44100Hz").
    const std::size_t at = sources.find(TPulseSandbox::SourceName);
    ASSERT_NE(at, std::string::npos) << sources;
    const std::size_t hzEnd = sources.find("Hz", at);
    const double rate = std::stod(sources.substr(sources.rfind(' ', hzEnd) + 1));
    const double hop = std::round(rate / 10.0);

    const auto& names = tonwick::ReadingFieldNames;
    std::vector<double> bufferStarts;  // t of the first reading after each new buffer
    int previous = 0;
    for (std::size_t k = 1; k <= lines.size(); ++k) {
        const std::string& text = lines[k - 1];
        SCOPED_TRACE(text);
        std::size_t from = 0;
        for (const std::string_view name : names) {
            const std::size_t next = text.find("\"" + std::string(name) + "\": ", from);
            ASSERT_NE(next, std::string::npos) << name << " missing or out of order";
            from = next + 1;
        }
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
        EXPECT_EQ(o.size(), static_cast<qsizetype>(std::size(names)));
        const double t = static_cast<double>(k) * hop / rate;
        char digits[64];
        const auto end = std::to_chars(digits, digits + sizeof digits, t, std::chars_format::fixed).ptr;
        EXPECT_EQ(text.substr(0, text.find(',')), "{\"t\": " + std::string(digits, end));
        EXPECT_EQ(o["input"].toString(), QString::fromUtf8(TPulseSandbox::SourceName));
        const int buffer = o["buffer"].toInt(-1);
        ASSERT_TRUE(buffer == previous || buffer == previous + 1) << "after buffer " << previous;
        if (buffer == 0) {
            EXPECT_TRUE(o["readout"].isNull());
            EXPECT_TRUE(o["largest_hz"].isNull());
        } else {
            EXPECT_EQ(o["readout"].toString(), QStringLiteral("440 Hz"));
            EXPECT_NEAR(o["largest_hz"].toDouble(), 440.0, 1.5);
        }
        if (buffer > previous) bufferStarts.push_back(t);
        previous = buffer;
        if (t >= 0.5) {
            EXPECT_EQ(o["note"].toString(), QStringLiteral("A4"));
            EXPECT_NEAR(o["hz"].toDouble(), 440.0, 0.5);
        }
    }
    ASSERT_EQ(bufferStarts.size(), 5u);
    EXPECT_NEAR((bufferStarts.back() - bufferStarts.front()) / 4.0, BufferSeconds, 0.05);
}

}  // namespace

// `tonwick --play` as a player tunes by ear: a written E2 on a B-flat
// instrument sounds D2. Played into the private server's sink, the console
// reading its monitor hears that note in tune, at the level asked for; the
// player says what it plays and ends by itself with status 0.
TEST(ConsoleLivePlay, TheReferenceToneIsReadBackAtItsFrequency) {
    TONWICK_SKIP_WITHOUT_PULSEAUDIO();
    TPulseSandbox pulse;
    std::string error;
    ASSERT_TRUE(pulse.Start(&error)) << error;
    TChild player;
    ASSERT_TRUE(player.Start({TONWICK_PROGRAM, "--play", "E2", "--transposition", "Bb", "--play-level", "-12",
                              "--play-seconds", "8", "--no-stored-settings"},
                             ::testing::TempDir() + "tonwick-live-play.err", &error))
        << error;
    const std::optional<TLine> playing = player.NextLine(10s);
    ASSERT_TRUE(playing.has_value()) << player.Transcript();
    EXPECT_EQ(playing->Text,
              std::string("Playing E2 (73.416 Hz) at -12.0 dBFS for 8.0 s on ") + TPulseSandbox::SinkName);

    TChild program;
    ASSERT_TRUE(program.Start({TONWICK_PROGRAM, "--console", "--format", "jsonl", "--no-stored-settings"},
                              ::testing::TempDir() + "tonwick-live-play-reading.err", &error))
        << error;
    // The first buffer may begin before the stream settled.
    int readings = 0;
    for (int n = 0; n < 8 && readings < 3; ++n) {
        const std::optional<TLine> line = program.NextLine(10s);
        ASSERT_TRUE(line.has_value()) << program.Transcript();
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line->Text)).object();
        if (o.contains("message") || o["buffer"].toInt() < 2) continue;
        ++readings;
        EXPECT_EQ(o["note"].toString(), QStringLiteral("D2")) << line->Text;
        EXPECT_NEAR(o["hz"].toDouble(), 73.416192, 0.01) << line->Text;
        EXPECT_NEAR(o["cents"].toDouble(), 0.0, 0.2) << line->Text;
        // A sine's RMS is 3 dB under its peak.
        EXPECT_NEAR(o["level_dbfs"].toDouble(), -15.0, 0.5) << line->Text;
    }
    EXPECT_EQ(readings, 3) << program.Transcript();
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.Wait(10s).has_value());

    const std::optional<int> status = player.Wait(15s);
    ASSERT_TRUE(status.has_value()) << "the tone did not end by itself\n" << player.Transcript();
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << player.Transcript();
    EXPECT_EQ(player.Stderr(), "");
}

TEST(ConsoleLivePlay, NoServerIsOneLineAndStatus1) {
    TChild player;
    std::string error;
    const tonwick::test::TScopedEnvironment noServer("PULSE_SERVER", "unix:/nonexistent/tonwick/native");
    ASSERT_TRUE(
        player.Start({TONWICK_PROGRAM, "--play", "440"}, ::testing::TempDir() + "tonwick-live-noplay.err", &error))
        << error;
    const std::optional<int> status = player.Wait(10s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(player.Stderr(), "tonwick: reference tone: no sound server answered: Connection refused\n");
}
