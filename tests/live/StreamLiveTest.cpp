// The console's JSON Lines stream of a live run when the sound server
// changes under it: the server moves the recording to another source (the
// input field follows, one message says so), the meter's own stream is
// killed and comes back with the server (a message for each change of the
// cadence), a source that stops delivering is given up on --give-up-after
// seconds after its last data, and t goes on in the shortest digits after
// a resume.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <pulse/pulseaudio.h>
#include <sys/wait.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tests/live/LiveSupport.h"
#include "tests/support/PulseSandbox.h"

namespace {

using namespace live_test;
using tonwick::test::TPulseSandbox;

constexpr const char* LostText = "the meter's stream from the sound server was lost; one reading per buffer";
constexpr const char* BackText = "the meter's own capture records again; 10 readings a second";

// Ends the server's source output `index` as a mixer's "kill" does (pactl
// has no such command): true once the server did it.
bool KillSourceOutput(uint32_t index) {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "tonwick-test-kill");
    bool done = false, killed = false;
    struct TKill {
        bool* done;
        bool* killed;
        uint32_t index;
    } kill{&done, &killed, index};
    pa_context_set_state_callback(
        context,
        [](pa_context* c, void* p) {
            auto* k = static_cast<TKill*>(p);
            const pa_context_state_t state = pa_context_get_state(c);
            if (state == PA_CONTEXT_READY) {
                pa_operation* op = pa_context_kill_source_output(
                    c, k->index,
                    [](pa_context*, int success, void* q) {
                        auto* kq = static_cast<TKill*>(q);
                        *kq->killed = success != 0;
                        *kq->done = true;
                    },
                    k);
                if (op) pa_operation_unref(op);
            } else if (!PA_CONTEXT_IS_GOOD(state)) {
                *k->done = true;
            }
        },
        &kill);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0)
        for (int i = 0; i < 10000 && !done; ++i) pa_mainloop_iterate(loop, 1, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return killed;
}

// One line of the stream, read and parsed.
struct TStreamLine {
    TLine Line;
    QJsonObject Object;
    bool Message() const { return Object.contains("message"); }
    std::string Text() const { return Object["message"].toString().toStdString(); }
    std::string Input() const { return Object["input"].toString().toStdString(); }
};

class StreamLive : public ::testing::Test {
protected:
    void SetUp() override {
        TONWICK_SKIP_WITHOUT_PULSEAUDIO();
        std::string error;
        ASSERT_TRUE(pulse.Start(&error) && pulse.PlayTone(440.0, 0.5, &error) &&
                    pulse.PlaySecondTone(660.0, 0.5, &error))
            << error;
    }

    void StartProgram(std::vector<std::string> args) {
        args.insert(args.begin(), {TONWICK_PROGRAM, "--console", "--format", "jsonl"});
        std::string error;
        ASSERT_TRUE(program.Start(args, ::testing::TempDir() + "tonwick-live-stream.err", &error)) << error;
    }

    std::optional<TStreamLine> Next(std::chrono::milliseconds timeout = 10s) {
        std::optional<TLine> line = program.NextLine(timeout);
        if (!line) return std::nullopt;
        TStreamLine read{*line, QJsonDocument::fromJson(QByteArray::fromStdString(line->Text)).object()};
        lines.push_back(read);
        return read;
    }
    // Lines up to the first that `wanted` takes, within `timeout`.
    std::optional<TStreamLine> Until(const std::function<bool(const TStreamLine&)>& wanted,
                                     std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            std::optional<TStreamLine> line =
                Next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (!line) return std::nullopt;
            if (wanted(*line)) return line;
        }
        return std::nullopt;
    }
    std::optional<TStreamLine> Readings(int count) {
        std::optional<TStreamLine> line;
        for (int n = 0; n < count; ++n)
            if (!(line = Until([](const TStreamLine& l) { return !l.Message(); }))) break;
        return line;
    }
    void StopProgram() {
        ASSERT_TRUE(program.Signal(SIGTERM));
        while (Next(10s)) {
        }
        const std::optional<int> status = program.Wait(10s);
        ASSERT_TRUE(status.has_value()) << program.Transcript();
        EXPECT_TRUE(WIFEXITED(*status)) << program.Transcript();
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const TStreamLine& line : lines)
            if (line.Message()) texts.push_back(line.Text());
        return texts;
    }
    // The index of the meter's stream at the server ("Source Output #12").
    std::string MeterStream() {
        std::string outputs;
        if (pulse.Pactl("list source-outputs", &outputs) != 0) return {};
        const std::size_t name = outputs.find("media.name = \"Tone frequency input (meter)\"");
        const std::size_t head = outputs.rfind("Source Output #", name);
        if (name == std::string::npos || head == std::string::npos) return {};
        const std::size_t digits = head + std::string("Source Output #").size();
        return outputs.substr(digits, outputs.find('\n', digits) - digits);
    }

    TPulseSandbox pulse;
    TChild program;
    std::vector<TStreamLine> lines;
};

// The default source changes mid-run: the server moves both streams; the
// input field names the new source from the move on, one message names it,
// and the readings are the new source's tone.
TEST_F(StreamLive, AMoveToAnotherSourceRenamesTheInputWithOneMessage) {
    StartProgram({"--readings-per-second", "10"});
    const std::optional<TStreamLine> before = Readings(10);
    ASSERT_TRUE(before) << program.Transcript();
    EXPECT_EQ(before->Input(), TPulseSandbox::SourceName);
    EXPECT_NEAR(before->Object["hz"].toDouble(), 440.0, 1.0) << before->Line.Text;

    ASSERT_EQ(pulse.Pactl(std::string("set-default-source ") + TPulseSandbox::SecondSourceName), 0);
    const std::string movedText = std::string("Recording moved to the input ") + TPulseSandbox::SecondSourceName;
    ASSERT_TRUE(Until([&](const TStreamLine& l) { return l.Message() && l.Text() == movedText; }))
        << program.Transcript();
    const std::optional<TStreamLine> after = Readings(20);
    ASSERT_TRUE(after) << program.Transcript();
    StopProgram();

    bool moved = false;
    for (const TStreamLine& line : lines) {
        if (line.Message()) {
            moved = moved || line.Text() == movedText;
            continue;
        }
        SCOPED_TRACE(line.Line.Text);
        EXPECT_EQ(line.Input(), moved ? TPulseSandbox::SecondSourceName : TPulseSandbox::SourceName);
    }
    EXPECT_NEAR(after->Object["hz"].toDouble(), 660.0, 1.0) << after->Line.Text;
    const std::vector<std::string> messages = Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), movedText), 1) << program.Transcript();
}

// The meter's stream is killed: the stream says that the readings now come
// one per buffer. The server restarted: the run resumes, the stream says
// the capture is back, and t goes on from the last reading in the shortest
// digits (tenths at 10 a second).
TEST_F(StreamLive, TheMetersCaptureLostAndBackIsSaidInTheStreamAndTStaysShort) {
    StartProgram({"--readings-per-second", "10"});
    ASSERT_TRUE(Readings(5)) << program.Transcript();
    const std::string meter = MeterStream();
    ASSERT_FALSE(meter.empty());
    ASSERT_TRUE(KillSourceOutput(static_cast<uint32_t>(std::stoul(meter))));
    ASSERT_TRUE(Until([](const TStreamLine& l) { return l.Message() && l.Text() == LostText; }))
        << program.Transcript();
    // One reading per buffer from here on.
    const std::optional<TStreamLine> perBuffer = Readings(2);
    ASSERT_TRUE(perBuffer) << program.Transcript();
    EXPECT_EQ(perBuffer->Object["t"].toDouble(), perBuffer->Object["buffer"].toInt() * 8192.0 / 11025.0);

    // Per buffer the run has no capture of its own; after the server's
    // restart the meter's capture opens again with the recorder.
    std::string error;
    ASSERT_TRUE(pulse.Restart(&error)) << error;
    ASSERT_TRUE(Until([](const TStreamLine& l) { return l.Message() && l.Text() == BackText; }, 30s))
        << program.Transcript();
    const std::size_t back = lines.size();
    ASSERT_TRUE(Readings(30)) << program.Transcript();
    StopProgram();

    // t never goes back, whichever way the readings came.
    double t = 0.0;
    for (const TStreamLine& line : lines) {
        if (line.Message()) continue;
        EXPECT_GT(line.Object["t"].toDouble(), t) << line.Line.Text;
        t = line.Object["t"].toDouble();
    }
    // After the resume: a whole number of the source's samples, in the
    // shortest digits that read back ("1.5860770975056688", never
    // "7.3999999999999995" for 7.4), a hop apart; the last buffer beside.
    std::string sources;
    ASSERT_EQ(pulse.Pactl("list short sources", &sources), 0) << sources;
    const std::size_t at = sources.find(TPulseSandbox::SourceName);
    ASSERT_NE(at, std::string::npos) << sources;
    const std::size_t hzEnd = sources.find("Hz", at);
    const double rate = std::stod(sources.substr(sources.rfind(' ', hzEnd) + 1));
    int readings = 0;
    int64_t previous = -1;
    for (std::size_t i = back; i < lines.size(); ++i) {
        if (lines[i].Message()) continue;
        ++readings;
        SCOPED_TRACE(lines[i].Line.Text);
        const double tSeconds = lines[i].Object["t"].toDouble();
        const int64_t samples = std::llround(tSeconds * rate);
        char shortest[32];
        const auto end = std::to_chars(shortest, shortest + sizeof shortest, static_cast<double>(samples) / rate).ptr;
        EXPECT_EQ(lines[i].Line.Text.find("{\"t\": " + std::string(shortest, end) + ","), 0u);
        if (previous >= 0) {
            EXPECT_EQ(samples - previous, std::llround(rate / 10.0));
        }
        previous = samples;
        EXPECT_GT(lines[i].Object["buffer"].toInt(), 0);
    }
    EXPECT_GE(readings, 30);
    const std::vector<std::string> messages = Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string(LostText)), 1) << program.Transcript();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string(BackText)), 1) << program.Transcript();
}

// A source that stops delivering (its sink suspended) is given up on
// --give-up-after seconds after its last data, not after the stall's line.
TEST_F(StreamLive, GiveUpAfterCountsFromTheLastData) {
    StartProgram({"--give-up-after", "3"});
    const std::optional<TStreamLine> first = Readings(2);
    ASSERT_TRUE(first) << program.Transcript();
    ASSERT_EQ(pulse.Pactl(std::string("suspend-sink ") + TPulseSandbox::SinkName + " 1"), 0);
    // The last reading before the stall: its buffer's data came last.
    Clock::time_point lastData = first->Line.When;
    std::optional<TStreamLine> gaveUp;
    while (const std::optional<TStreamLine> line = Next(20s)) {
        if (!line->Message()) lastData = line->Line.When;
        if (line->Message() && line->Text() == "Recording device did not come back within 3 s, giving up") {
            gaveUp = line;
            break;
        }
    }
    ASSERT_TRUE(gaveUp) << program.Transcript();
    const double waited = std::chrono::duration<double>(gaveUp->Line.When - lastData).count();
    std::printf("[ measure  ] given up %.2f s after the last reading (--give-up-after 3)\n", waited);
    // The last buffer's data may have come up to a buffer's time before
    // its reading was written.
    EXPECT_GT(waited, 2.2);
    EXPECT_LT(waited, 3.6);
    const std::optional<int> status = program.Wait(10s);
    ASSERT_TRUE(status.has_value()) << program.Transcript();
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
}

}  // namespace
