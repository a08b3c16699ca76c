// The sound file's side of the meter's own capture: a tap on the selected
// file gets the file's own frames (mono, float, at the file's rate) from the
// reading that feeds the recorder's device, in fragments posted to the same
// owner queue as the recorder's notifications and in a fixed order against
// them; a tap that goes stops at once.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/MessageTarget.h"
#include "platform/SimulatedWaveIn.h"
#include "platform/WaveIn.h"
#include "platform/wavein/SoundFileTap.h"
#include "platform/wavein/WaveInBackends.h"
#include "tests/support/SoundFiles.h"
#include "tests/wavein/SoundFileFixture.h"
#include "tests/wavein/WaveInTestSupport.h"

using namespace std::chrono_literals;

namespace {

const WAVEFORMATEX Mono8At11025{WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0};
constexpr DWORD BufferBytes = 2048;

// The recorder's device and a tap on one owner queue, drained by the test
// thread: what the tap got, and how far it had got at each notification.
class TSharedQueueRun {
public:
    struct TResult {
        std::vector<float> tapped;          // the tap's frames, in order
        std::vector<int64_t> fragments;     // the length of each fragment
        std::vector<int64_t> tappedAtData;  // frames tapped when each full header came
        int64_t tappedAtEnd = -1;           // ... when WIM_ENDOFDATA came
        std::vector<uint8_t> recorded;      // the full headers' bytes
    };

    platform::TManualTarget owner;

    // The tap's fragment callback.
    void Fragment(const float* samples, int64_t count) {
        result_.tapped.insert(result_.tapped.end(), samples, samples + count);
        result_.fragments.push_back(count);
    }
    // Owner's thread, after every task: may end the tap (a test's hook).
    std::function<void()> afterTask;

    // Records the selected file to its end through 4 headers of BufferBytes.
    TResult Record(const WAVEFORMATEX& f = Mono8At11025) {
        HWAVEIN h = nullptr;
        EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&Proc), reinterpret_cast<DWORD_PTR>(this),
                             CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        if (!h) return {};
        wavein_test::TRing ring(h, 4, BufferBytes);
        EXPECT_TRUE(ring.PrepareAndQueue(4));
        ended_ = false;
        EXPECT_EQ(waveInStart(h), MMSYSERR_NOERROR);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!ended_ && std::chrono::steady_clock::now() < deadline) {
            owner.WaitAndRun(1, 100ms);
            if (afterTask) afterTask();
        }
        EXPECT_TRUE(ended_) << "no end of data";
        EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
        owner.RunPending();  // the returned partial header
        EXPECT_TRUE(ring.UnprepareAll());
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
        owner.RunPending();
        TResult r = result_;
        result_ = {};
        return r;
    }

private:
    // The notifier thread: every notification goes through the owner queue.
    static void Proc(HWAVEIN h, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
        auto* self = reinterpret_cast<TSharedQueueRun*>(instance);
        if (msg != WIM_DATA && msg != WIM_ENDOFDATA) return;
        auto* header = reinterpret_cast<WAVEHDR*>(p1);
        const DWORD bytes = msg == WIM_DATA ? header->dwBytesRecorded : 0;
        self->owner.Post([self, h, msg, header, bytes] {
            if (msg == WIM_ENDOFDATA) {
                self->result_.tappedAtEnd = static_cast<int64_t>(self->result_.tapped.size());
                self->ended_ = true;
                return;
            }
            if (bytes != header->dwBufferLength || self->ended_) return;
            self->result_.tappedAtData.push_back(static_cast<int64_t>(self->result_.tapped.size()));
            self->result_.recorded.insert(self->result_.recorded.end(), header->lpData, header->lpData + bytes);
            waveInAddBuffer(h, header, sizeof(WAVEHDR));
        });
    }

    TResult result_;
    bool ended_ = false;
};

using SoundFileTap = wavein_test::TSoundFileFixture;

std::unique_ptr<platform::TSampleTap> OpenTap(TSharedQueueRun& run, std::string* error = nullptr) {
    return platform::OpenSoundFileTap(
        &run.owner, [&run](const float* s, int64_t n) { run.Fragment(s, n); }, [](const std::string&) {}, error);
}

// A ramp that wraps, different in every channel: channel c of frame i.
std::vector<int16_t> Ramp(int64_t frames, int channels, int step) {
    std::vector<int16_t> s;
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) s.push_back(static_cast<int16_t>(((i * step + c * 9000) % 65536) - 32768));
    return s;
}

struct TTapCase {
    const char* name;
    int format;
    int rate;
    int channels;
    int64_t frames;
    int step;      // of the ramp, a multiple of 256 for an 8-bit file
    int32_t bits;  // Format().sourceBits
    bool realtime = false;
};

void PrintTo(const TTapCase& c, std::ostream* os) { *os << c.name; }

class SoundFileTapFrames : public SoundFileTap, public ::testing::WithParamInterface<TTapCase> {};

// Every frame of the file, mixed down to mono, in fragments of floor(rate /
// 50) frames; each full header's WIM_DATA comes right after the fragment
// that holds the source frame of its last sample (converted frame j stands
// for the file's frame floor(j * rate / 11025)), and the end after the last
// frame; so too with realtime pacing. The recorder gets what it gets with
// no tap, and a second device plays it all again, the same way.
TEST_P(SoundFileTapFrames, AreTheFilesFramesInStepWithTheHeaders) {
    const TTapCase& c = GetParam();
    const std::vector<int16_t> samples = Ramp(c.frames, c.channels, c.step);
    const std::string path = WriteShorts("ramp.snd", c.format, c.rate, c.channels, samples);
    std::string error;
    platform::TSoundFileInfo info;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, c.realtime, &error, &info)) << error;
    TSharedQueueRun run;
    const std::vector<uint8_t> untapped = run.Record().recorded;  // the recorder's bytes with no tap
    const std::unique_ptr<platform::TSampleTap> tap = OpenTap(run, &error);
    ASSERT_NE(tap, nullptr) << error;
    EXPECT_EQ(tap->Format().sampleRateHz, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(tap->Format().sourceBits, c.bits);
    EXPECT_EQ(tap->Format().inputName, path);

    std::vector<float> expected;
    for (int64_t i = 0; i < c.frames; ++i) {
        double sum = 0;
        for (int ch = 0; ch < c.channels; ++ch)
            sum += samples[static_cast<std::size_t>(i * c.channels + ch)] / 32768.0f;
        expected.push_back(static_cast<float>(sum / c.channels));
    }
    const int64_t fragment = c.rate / 50;
    const int64_t converted = c.frames * 11025 / c.rate;
    std::vector<int64_t> atData;  // where each full header's WIM_DATA must come
    for (int64_t end = BufferBytes; end <= converted; end += BufferBytes) {
        const int64_t source = (end - 1) * c.rate / 11025;
        atData.push_back(std::min(c.frames, (source / fragment + 1) * fragment));
    }

    const TSharedQueueRun::TResult first = run.Record();
    ASSERT_EQ(first.tapped.size(), expected.size());
    EXPECT_EQ(first.tapped, expected);
    ASSERT_FALSE(first.fragments.empty());
    for (std::size_t k = 0; k + 1 < first.fragments.size(); ++k) ASSERT_EQ(first.fragments[k], fragment) << k;
    EXPECT_LE(first.fragments.back(), fragment);
    EXPECT_EQ(first.tappedAtData, atData);
    EXPECT_EQ(first.tappedAtEnd, c.frames);
    EXPECT_EQ(first.recorded.size(), atData.size() * BufferBytes);
    EXPECT_EQ(first.recorded, untapped) << "the tap changed what the recorder gets";

    const TSharedQueueRun::TResult again = run.Record();
    EXPECT_EQ(again.tapped, first.tapped);
    EXPECT_EQ(again.fragments, first.fragments);
    EXPECT_EQ(again.tappedAtData, first.tappedAtData);
    EXPECT_EQ(again.recorded, first.recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundFileTapFrames,
    ::testing::Values(TTapCase{"Mono48k16Bit", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 48000 + 123, 37, 16},
                      TTapCase{"Stereo44k24Bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2, 30000, 101, 24},
                      TTapCase{"Mono8BitAtTheCaptureRate", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 11025, 1, 9000, 3 * 256,
                               8},
                      TTapCase{"Flac8kMono", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, 7001, 5, 16},
                      TTapCase{"Quad96kFloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 4, 50000, 11, 32},
                      TTapCase{"Mono48kRealtime", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 20000, 13, 16, true}),
    [](const auto& item) { return std::string(item.param.name); });

// A float file's NaN is 0 and its infinities full scale; what lies beyond
// full scale stays. The frames past the last converted one still come.
TEST_F(SoundFileTap, NaNIsSilenceAndInfinitiesFullScale) {
    const std::string path = (dir / "odd.wav").string();
    ASSERT_EQ(sound_files::WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1,
                                      {0.25, NAN, HUGE_VAL, -HUGE_VAL, 1.5, -0.5, -NAN}),
              "");
    std::string error;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error)) << error;
    TSharedQueueRun run;
    const std::unique_ptr<platform::TSampleTap> tap = OpenTap(run, &error);
    ASSERT_NE(tap, nullptr) << error;
    const TSharedQueueRun::TResult r = run.Record();
    EXPECT_EQ(r.tapped, (std::vector<float>{0.25f, 0.0f, 1.0f, -1.0f, 1.5f, -0.5f, 0.0f}));
    EXPECT_EQ(r.tappedAtEnd, 7);
}

// A tap that goes while the device runs gets nothing more, also when it is
// ended from its own callback; the recording goes on to the end.
class SoundFileTapClosed : public SoundFileTap, public ::testing::WithParamInterface<bool> {};

TEST_P(SoundFileTapClosed, MidRunGetsNothingMore) {
    const bool fromItsCallback = GetParam();
    const std::string path = WriteShorts("long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, Ramp(48000 * 6, 2, 7));
    std::string error;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error)) << error;
    TSharedQueueRun run;
    std::unique_ptr<platform::TSampleTap> tap;
    int64_t got = 0, gotAfterClose = 0;
    bool closed = false;
    constexpr int64_t CloseAfter = 48000;  // a second of the six
    tap = platform::OpenSoundFileTap(
        &run.owner,
        [&](const float*, int64_t n) {
            (closed ? gotAfterClose : got) += n;
            if (fromItsCallback && got >= CloseAfter && !closed) {
                closed = true;
                tap.reset();
            }
        },
        [](const std::string&) {}, &error);
    ASSERT_NE(tap, nullptr) << error;
    run.afterTask = [&] {
        if (!fromItsCallback && got >= CloseAfter && !closed) {
            closed = true;
            tap.reset();
        }
    };
    const TSharedQueueRun::TResult r = run.Record();
    EXPECT_TRUE(closed);
    EXPECT_EQ(tap, nullptr);
    EXPECT_GE(got, CloseAfter);
    EXPECT_LT(got, 2 * CloseAfter) << "the tap should have been closed a second in";
    EXPECT_EQ(gotAfterClose, 0);
    EXPECT_EQ(r.recorded.size(), std::size_t{6 * 11025 / BufferBytes * BufferBytes});
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundFileTapClosed, ::testing::Bool(),
                         [](const auto& item) { return std::string(item.param ? "FromItsCallback" : "BetweenTasks"); });

// With realtime pacing the tap's frames come no faster than the file's
// frames would live (only the lower bound is checked).
TEST_F(SoundFileTap, RealtimeHoldsTheFramesBack) {
    const std::string path = WriteShorts("paced.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, Ramp(48000, 1, 3));
    std::string error;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, true, &error)) << error;
    TSharedQueueRun run;
    const std::unique_ptr<platform::TSampleTap> tap = OpenTap(run, &error);
    ASSERT_NE(tap, nullptr) << error;
    const auto begin = std::chrono::steady_clock::now();
    const TSharedQueueRun::TResult r = run.Record();
    EXPECT_EQ(r.tapped.size(), 48000u);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1s - 40ms);
}

// With no sound file selected there is no tap, and one line says why.
TEST_F(SoundFileTap, NeedsASelectedSoundFile) {
    auto sim = platform::TSimulatedWaveIn::Install();
    TSharedQueueRun run;
    std::string error;
    EXPECT_EQ(OpenTap(run, &error), nullptr);
    EXPECT_EQ(error, "no sound file is the recording input");
}

}  // namespace
