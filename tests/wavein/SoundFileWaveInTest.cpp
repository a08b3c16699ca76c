// The sound-file device: files written here with libsndfile are recorded
// through the wave-input layer. Conversion (channel mix, rate, sample width
// with rounding and clipping), the count of full buffers, no partial buffer
// announced as full, waiting for headers instead of dropping, realtime pace,
// and the texts for files that cannot be used.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/SimulatedWaveIn.h"
#include "platform/WaveIn.h"
#include "platform/wavein/WaveInBackends.h"
#include "tests/support/SoundFiles.h"
#include "tests/wavein/SoundFileFixture.h"
#include "tests/wavein/WaveInTestSupport.h"

using namespace std::chrono_literals;
using sound_files::AnnounceFlacFrames;
using sound_files::DecodedFrames;
using wavein_test::TCollector;
using wavein_test::TRing;
namespace fs = std::filesystem;

namespace {

class SoundFileWaveIn : public wavein_test::TSoundFileFixture {
protected:
    // Writes interleaved `samples` (frames x channels, in [-1, 1] or beyond
    // for a float file) with the tests' one writer.
    std::string Write(const std::string& name, int format, int rate, int channels, const std::vector<double>& samples) {
        const std::string path = (dir / name).string();
        EXPECT_EQ(sound_files::WriteSound(path, format, rate, channels, samples), "");
        return path;
    }
    // Writes mono integer samples unscaled (16-bit values; an 8-bit file
    // keeps their high byte).
    std::string WriteShorts(const std::string& name, int format, int rate, const std::vector<int16_t>& samples) {
        return TSoundFileFixture::WriteShorts(name, format, rate, 1, samples);
    }

    // A tone in every channel, channel c at amplitude levels[c].
    static std::vector<double> Tone(double hz, int rate, double seconds, const std::vector<double>& levels) {
        return tonwick::test::SineFrames(hz, rate, static_cast<std::size_t>(std::llround(rate * seconds)), levels);
    }

    // Records the whole file: opens with `f`, keeps `count` headers of
    // `bytes` queued (re-queuing each as it comes back) until the device
    // announces the end of its data (or nothing comes for `quiet`, or more
    // than `maxBuffers` came), then resets and closes.
    struct TRecording {
        std::vector<uint8_t> bytes;  // the full buffers' bytes, in order
        int fullBuffers = 0;
        std::vector<DWORD> partial;  // byte counts of headers that came back partly filled
        bool ended = false;          // WIM_ENDOFDATA came
        bool hasNote = false;        // with a text
        std::string note;
    };
    static TRecording RecordAll(const WAVEFORMATEX& f, DWORD bytes, int count, std::chrono::milliseconds quiet = 20s,
                                int maxBuffers = 1000) {
        TRecording r;
        TCollector collector;
        HWAVEIN h = nullptr;
        EXPECT_EQ(collector.Open(&h, f), MMSYSERR_NOERROR);
        if (!h) return r;
        TRing ring(h, count, bytes);
        EXPECT_TRUE(ring.PrepareAndQueue(count));
        EXPECT_EQ(waveInStart(h), MMSYSERR_NOERROR);
        for (TCollector::TEvent e; !r.ended && r.fullBuffers <= maxBuffers && collector.Next(&e, quiet);) {
            if (e.msg == WIM_ENDOFDATA) {
                r.ended = true;
                r.hasNote = e.hasNote;
                r.note = e.note;
                continue;
            }
            EXPECT_EQ(e.msg, WIM_DATA);
            EXPECT_EQ(e.bytes, bytes) << "a partly filled buffer came while recording";
            r.bytes.insert(r.bytes.end(), e.header->lpData, e.header->lpData + e.bytes);
            ++r.fullBuffers;
            EXPECT_EQ(waveInAddBuffer(h, e.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        EXPECT_TRUE(r.ended) << "no end of data announced after " << r.fullBuffers << " buffers";
        TCollector::TEvent late;
        if (r.ended) {
            EXPECT_FALSE(collector.Next(&late, 20ms)) << "notification " << late.msg << " after the end of data";
        }
        EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
        EXPECT_TRUE(ring.UnprepareAll());
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
        for (TCollector::TEvent e; collector.Next(&e, 0ms);)
            if (e.msg == WIM_DATA && e.bytes > 0) r.partial.push_back(e.bytes);
        return r;
    }
};

const WAVEFORMATEX Mono8At11025{WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0};

TEST_F(SoundFileWaveIn, StereoCdToneBecomesTheProgramsFormatInWholeBuffersOnly) {
    // 3 s at 44.1 kHz: 132300 frames -> 33075 at 11025 Hz: 4 full buffers
    // of 8192 and 307 frames left over. Left and right differ in level, so
    // the mix (their mean) shows in the amplitude: (0.5 + 0.25) / 2.
    const std::string path =
        Write("tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, Tone(440.0, 44100, 3.0, {0.5, 0.25}));
    platform::TSoundFileInfo info;
    std::string error;
    ASSERT_TRUE(platform::InspectSoundFile(path, &info, &error)) << error;
    EXPECT_EQ(info.frames, 132300);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_NE(info.format.find("WAV"), std::string::npos) << info.format;
    EXPECT_EQ(platform::SoundFileFrames(info, 11025), 33075);
    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error)) << error;
    EXPECT_EQ(waveInGetNumDevs(), 1u);
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "tone.wav");
    EXPECT_EQ(caps.wChannels, 2);

    const TRecording r = RecordAll(Mono8At11025, 8192, 8);
    EXPECT_EQ(r.fullBuffers, 4);
    EXPECT_EQ(r.partial, std::vector<DWORD>{33075 - 4 * 8192});
    EXPECT_FALSE(r.hasNote) << r.note;
    ASSERT_EQ(r.bytes.size(), 4u * 8192);
    const std::vector<double> x =
        wavein_test::Samples(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size(), 8);
    // Past the resampler's settling at the start.
    const std::vector<double> steady(x.begin() + 1000, x.end());
    EXPECT_NEAR(wavein_test::ZeroCrossingHz(steady, 11025), 440.0, 0.05);
    double peak = 0;
    for (double v : steady) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.375 * 128, 1.5);
}

struct TExactCase {
    const char* name;
    int fileFormat;
    WAVEFORMATEX open;
    std::vector<double> samples;    // for a float file
    std::vector<int16_t> shorts;    // for an integer file
    std::vector<uint8_t> expected;  // the bytes recorded
};

class SoundFileExact : public SoundFileWaveIn, public ::testing::WithParamInterface<TExactCase> {};

// At the opened rate and channel count nothing is resampled: the bytes show
// the quantisation exactly (rounding half away from zero, clipping).
TEST_P(SoundFileExact, QuantisesWithRoundingAndClipping) {
    const TExactCase& c = GetParam();
    const int rate = static_cast<int>(c.open.nSamplesPerSec);
    const std::string path = c.shorts.empty() ? Write("exact.wav", c.fileFormat, rate, 1, c.samples)
                                              : WriteShorts("exact.wav", c.fileFormat, rate, c.shorts);
    std::string error;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error)) << error;
    const TRecording r = RecordAll(c.open, static_cast<DWORD>(c.expected.size()), 2);
    EXPECT_EQ(r.fullBuffers, 1);
    EXPECT_EQ(r.bytes, c.expected);
}

const WAVEFORMATEX Mono16At8000{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
const WAVEFORMATEX Mono8At8000{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};

INSTANTIATE_TEST_SUITE_P(Cases, SoundFileExact,
                         ::testing::Values(
                             // Float samples: x*128 rounded, +128, clipped to 0..255.
                             TExactCase{"FloatTo8Bit",
                                        SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                        Mono8At8000,
                                        {0.0, 0.5, -0.5, 1.0, -1.0, 1.5, -1.5, 0.5 / 128, -0.5 / 128, 1.4 / 128},
                                        {},
                                        {128, 192, 64, 255, 0, 255, 0, 129, 127, 129}},
                             // Float samples: x*32768 rounded, clipped to -32768..32767.
                             TExactCase{"FloatTo16Bit",
                                        SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                        Mono16At8000,
                                        {0.0, 0.5, -1.0, 1.0, 2.0, 1.5 / 32768},
                                        {},
                                        {0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0x7F, 0x02, 0x00}},
                             // Far beyond full scale, infinities and NaN: the rails and the
                             // silent code, however large (a long rounded from x*128 or x*32768
                             // overflows from about 7.2e16 or 2.8e14).
                             TExactCase{"FloatExtremesTo8Bit",
                                        SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                        Mono8At8000,
                                        {1e17, -1e17, 7.3e16, 3e38, -3e38, HUGE_VAL, -HUGE_VAL, NAN, -NAN},
                                        {},
                                        {255, 0, 255, 255, 0, 255, 0, 128, 128}},
                             TExactCase{"FloatExtremesTo16Bit",
                                        SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                        Mono16At8000,
                                        {1e17, -1e17, 3e14, HUGE_VAL, -HUGE_VAL, NAN},
                                        {},
                                        {0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x00}},
                             // An 8-bit file comes back byte for byte.
                             TExactCase{"Unsigned8BitUnchanged",
                                        SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
                                        Mono8At8000,
                                        {},
                                        {0, -32768, 127 * 256, 256, -256, 32 * 256},
                                        {128, 0, 255, 129, 127, 160}},
                             // A 16-bit file comes back sample for sample.
                             TExactCase{"Signed16BitUnchanged",
                                        SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                        Mono16At8000,
                                        {},
                                        {-32768, 1, -1, 12345},
                                        {0x00, 0x80, 0x01, 0x00, 0xFF, 0xFF, 0x39, 0x30}},
                             // At the capture rate itself, as the recorder opens it: untouched.
                             TExactCase{"Unsigned8BitAtTheCaptureRateUnchanged",
                                        SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
                                        Mono8At11025,
                                        {},
                                        {-128 * 256, 127 * 256, 0, 1 * 256, -1 * 256, 100 * 256, -100 * 256, 64 * 256},
                                        {0, 255, 128, 129, 127, 228, 28, 192}},
                             TExactCase{"Signed16BitAtTheCaptureRateUnchanged",
                                        SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                        {WAVE_FORMAT_PCM, 1, 11025, 22050, 2, 16, 0},
                                        {},
                                        {32767, -32768, -2, 2, 255, -256},
                                        {0xFF, 0x7F, 0x00, 0x80, 0xFE, 0xFF, 0x02, 0x00, 0xFF, 0x00, 0x00, 0xFF}}),
                         [](const auto& item) { return std::string(item.param.name); });

// Formats other than WAV, other rates, and a stereo file opened as stereo
// (its channels kept).
struct TFormatCase {
    const char* name;
    const char* file;
    int format;
    int rate;
    int channels;
    WAVEFORMATEX open;
};

class SoundFileFormats : public SoundFileWaveIn, public ::testing::WithParamInterface<TFormatCase> {};

TEST_P(SoundFileFormats, FindsTheTone) {
    const TFormatCase& c = GetParam();
    SF_INFO check{};
    check.samplerate = c.rate;
    check.channels = c.channels;
    check.format = c.format;
    if (!sf_format_check(&check)) GTEST_SKIP() << "this libsndfile cannot write " << c.name;
    const std::string path =
        Write(c.file, c.format, c.rate, c.channels, Tone(523.25, c.rate, 2.0, std::vector<double>(c.channels, 0.5)));
    std::string error;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error)) << error;
    const DWORD bytes = 4096 * c.open.nBlockAlign;
    const TRecording r = RecordAll(c.open, bytes, 4);
    ASSERT_GE(r.fullBuffers, 2);
    std::vector<double> x =
        wavein_test::Samples(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size(), c.open.wBitsPerSample);
    if (c.open.nChannels == 2) {  // the left channel
        std::vector<double> left;
        for (std::size_t i = 0; i < x.size(); i += 2) left.push_back(x[i]);
        x = left;
    }
    const std::vector<double> steady(x.begin() + 1000, x.end());
    EXPECT_NEAR(wavein_test::ZeroCrossingHz(steady, c.open.nSamplesPerSec), 523.25, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundFileFormats,
                         ::testing::Values(TFormatCase{"Flac48kMono", "tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                                                       48000, 1, Mono8At11025},
                                           TFormatCase{"OggVorbis44kStereo", "tone.ogg",
                                                       SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, Mono8At11025},
                                           TFormatCase{"Wav8kMonoTo16Bit22k",
                                                       "tone.wav",
                                                       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                                       8000,
                                                       1,
                                                       {WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0}},
                                           TFormatCase{"StereoKeptAsStereo",
                                                       "stereo.wav",
                                                       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                                       44100,
                                                       2,
                                                       {WAVE_FORMAT_PCM, 2, 11025, 44100, 4, 16, 0}}),
                         [](const auto& item) { return std::string(item.param.name); });

// With one small header at a time and a slow owner, every byte still comes,
// in order: the reader waits for a header instead of dropping.
// The device's name is cut to fit the caps record, never inside a UTF-8
// character: 4 + 20 * 2 bytes of name, 31 bytes of room, 30 kept.
TEST_F(SoundFileWaveIn, LongNameIsCutAtACharacterBoundary) {
    std::string name = "tone";
    for (int i = 0; i < 20; ++i) name += "\u00e9";
    const std::string path =
        Write(name + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, 1, Tone(440.0, 11025, 0.1, {0.5}));
    std::string error;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error)) << error;
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(caps.szPname), name.substr(0, 30));
    EXPECT_EQ(waveInGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

TEST_F(SoundFileWaveIn, WaitsForHeadersAndDropsNothing) {
    std::vector<uint8_t> expected;
    std::vector<int16_t> ramp;
    for (int i = 0; i < 3000; ++i) {
        expected.push_back(static_cast<uint8_t>((i * 7) % 256));
        ramp.push_back(static_cast<int16_t>((expected.back() - 128) * 256));
    }
    const std::string path = WriteShorts("ramp.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, ramp);
    std::string error;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error)) << error;
    TCollector collector;
    HWAVEIN h = nullptr;
    ASSERT_EQ(collector.Open(&h, Mono8At8000), MMSYSERR_NOERROR);
    TRing ring(h, 1, 500);
    ASSERT_TRUE(ring.PrepareAndQueue(1));
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    std::vector<uint8_t> got;
    for (TCollector::TEvent e; collector.Next(&e, 20s) && e.msg != WIM_ENDOFDATA;) {
        ASSERT_EQ(e.bytes, 500u);
        got.insert(got.end(), e.header->lpData, e.header->lpData + e.bytes);
        std::this_thread::sleep_for(30ms);  // the owner is slow
        ASSERT_EQ(waveInAddBuffer(h, e.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(got, expected);  // 3000 bytes: exactly six headers
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(ring.UnprepareAll());
    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// Realtime: no faster than a live device (only the lower bound is checked;
// a loaded machine may be slower). A stop pauses, a start goes on from there.
TEST_F(SoundFileWaveIn, RealtimeIsNoFasterThanALiveDevice) {
    const std::string path =
        Write("tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, 1, Tone(440.0, 11025, 2.0, {0.5}));
    std::string error;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, true, &error)) << error;
    TCollector collector;
    HWAVEIN h = nullptr;
    ASSERT_EQ(collector.Open(&h, Mono8At11025), MMSYSERR_NOERROR);
    TRing ring(h, 8, 1103);  // 0.1 s each
    ASSERT_TRUE(ring.PrepareAndQueue(8));
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    TCollector::TEvent e;
    for (int n = 0; n < 4; ++n) ASSERT_TRUE(collector.NextData(&e, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 4 * 100ms - 20ms);
    ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(300ms);
    while (collector.Next(&e, 0ms)) EXPECT_LT(e.bytes, 1103u);  // the partial one from the stop
    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    for (int n = 0; n < 2; ++n) ASSERT_TRUE(collector.NextData(&e, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - resumed, 100ms);
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(ring.UnprepareAll());
    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// Files that cannot serve: one line naming the file and the reason; the
// device chosen before stays.
TEST_F(SoundFileWaveIn, UnusableFilesAreRefusedWithAClearText) {
    auto sim = platform::TSimulatedWaveIn::Install();
    sim->SetNumDevs(3);
    const std::string text = (dir / "notes.txt").string();
    std::ofstream(text) << "This is not a sound file.\n";
    const std::string empty = (dir / "empty.wav").string();
    std::ofstream(empty).flush();
    const std::string noFrames = Write("silent.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, 1, {});
    const std::string cases[] = {(dir / "missing.wav").string(), text, empty, noFrames, dir.string()};
    for (const std::string& path : cases) {
        std::string error;
        EXPECT_FALSE(platform::UseSoundFileWaveIn(path, false, &error)) << path;
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        EXPECT_GT(error.size(), path.size() + 5) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        platform::TSoundFileInfo info;
        std::string again;
        EXPECT_FALSE(platform::InspectSoundFile(path, &info, &again));
        EXPECT_EQ(again, error);
        EXPECT_EQ(waveInGetNumDevs(), 3u) << "the simulated device should still be chosen";
    }
    // No error pointer is fine too.
    EXPECT_FALSE(platform::UseSoundFileWaveIn(text, false, nullptr));
}

// ---- Damaged files, lengths that lie, streams ----

// Frames delivered by a recording: its full buffers and the partial rest.
int64_t DeliveredFrames(const std::vector<uint8_t>& bytes, const std::vector<DWORD>& partial, int blockAlign) {
    int64_t n = static_cast<int64_t>(bytes.size());
    for (DWORD p : partial) n += p;
    return n / blockAlign;
}

// The converter's drain: at any rate the device takes, D frames decoded
// give floor(D * 11025 / rate) frames, neither fewer nor more.
TEST_F(SoundFileWaveIn, DeliversTheConvertedLengthRoundedDown) {
    struct TCase {
        int rate;
        int64_t frames;
    };
    const TCase cases[] = {{44, 3001},         {8000, 12347},  {12345, 54321}, {22050, 22051},
                           {44100, 132301},    {48000, 96007}, {96000, 99999}, {192000, 400003},
                           {2822400, 2822401}, {11024, 11111}, {11026, 11111}};
    for (const TCase& c : cases) {
        std::vector<int16_t> samples(static_cast<std::size_t>(c.frames));
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 97) % 20000 - 10000);
        const std::string path = WriteShorts("length.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.rate, samples);
        std::string error;
        ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error)) << error;
        const TRecording r = RecordAll(Mono8At11025, 4096, 4);
        EXPECT_EQ(DeliveredFrames(r.bytes, r.partial, 1), c.frames * 11025 / c.rate) << c.rate << " Hz";
    }
}

// A length libsndfile does not know (a cut Ogg: the largest count stands
// for it) is never computed from: the file is read to the end of its data
// and the device delivers what the decoder gave, then says it has ended.
TEST_F(SoundFileWaveIn, UnknownLengthIsReadToTheEndOfTheData) {
    const std::string path =
        Write("cut.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1, Tone(440.0, 44100, 3.0, {0.5}));
    fs::resize_file(path, fs::file_size(path) - 100);
    const int64_t decoded = DecodedFrames(path);
    ASSERT_GT(decoded, 4 * 8192) << "libsndfile should still decode most of it";
    platform::TSoundFileInfo info;
    std::string error;
    ASSERT_TRUE(platform::InspectSoundFile(path, &info, &error)) << error;
    EXPECT_FALSE(info.lengthKnown);
    EXPECT_EQ(platform::SoundFileFrames(info, 11025), std::nullopt);

    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error)) << error;
    const TRecording r = RecordAll(Mono8At11025, 8192, 8);
    EXPECT_TRUE(r.ended);
    EXPECT_FALSE(r.hasNote) << r.note;
    EXPECT_EQ(DeliveredFrames(r.bytes, r.partial, 1), decoded * 11025 / 44100);
    ASSERT_GE(r.fullBuffers, 1);
    const std::vector<double> x = wavein_test::Samples(reinterpret_cast<const char*>(r.bytes.data()), 8192, 8);
    EXPECT_NEAR(wavein_test::ZeroCrossingHz(std::vector<double>(x.begin() + 1000, x.end()), 11025), 440.0, 0.1);
}

// A header that announces more frames than the file holds: the device
// delivers what is there, no silence of its own, and its end carries a
// note with both counts.
TEST_F(SoundFileWaveIn, AHeaderThatOverstatesTheLengthEndsWhereTheDataEnds) {
    const std::string path =
        Write("long.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, Tone(440.0, 44100, 1.2, {0.5}));
    ASSERT_TRUE(AnnounceFlacFrames(path, 2'700'000'000));
    platform::TSoundFileInfo info;
    std::string error;
    ASSERT_TRUE(platform::InspectSoundFile(path, &info, &error)) << error;
    ASSERT_TRUE(info.lengthKnown);
    ASSERT_EQ(info.frames, 2'700'000'000) << "the header should announce the patched length";
    EXPECT_EQ(platform::SoundFileFrames(info, 11025), 675'000'000);

    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error)) << error;
    const TRecording r = RecordAll(Mono8At11025, 8192, 8);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.note, path + ": the file ended early, after 52920 of the 2700000000 frames its header announces");
    EXPECT_EQ(r.fullBuffers, 1);  // 52920 frames at 44.1 kHz: 13230 at 11025 Hz
    EXPECT_EQ(r.partial, std::vector<DWORD>{13230 - 8192});
}

// A file cut short (`head -c`) in a format whose header states its data's
// length, which libsndfile itself cuts to what the file holds: the device
// delivers what is there and its end says what the header announced, as it
// does for FLAC.
struct TCutFormat {
    const char* name;
    const char* file;
    int format;
};

void PrintTo(const TCutFormat& c, std::ostream* out) { *out << c.name; }

class SoundFileCut : public SoundFileWaveIn, public ::testing::WithParamInterface<TCutFormat> {};

TEST_P(SoundFileCut, EndsWithTheNoteOfTheAnnouncedLength) {
    const TCutFormat& c = GetParam();
    const std::string path = Write(c.file, c.format, 44100, 1, Tone(440.0, 44100, 2.4, {0.5}));
    const auto size = fs::file_size(path);
    fs::resize_file(path, size / 2);
    const int64_t decoded = DecodedFrames(path);
    ASSERT_GT(decoded, 8192 * 4) << "at least one full buffer stays";
    ASSERT_LT(decoded, 105840);

    std::string error;
    platform::TSoundFileInfo info;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error, &info)) << error;
    EXPECT_EQ(info.frames, 105840);
    const TRecording r = RecordAll(Mono8At11025, 8192, 8);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.note, path + ": the file ended early, after " + std::to_string(decoded) +
                          " of the 105840 frames its header announces");
    EXPECT_EQ(r.fullBuffers, static_cast<int>(decoded / 4 / 8192));
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundFileCut,
                         ::testing::Values(TCutFormat{"Wav", "cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                           TCutFormat{"WavFloat", "cut-float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                                           TCutFormat{"Rf64", "cut.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
                                           TCutFormat{"Aiff", "cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                                           TCutFormat{"Au", "cut.au", SF_FORMAT_AU | SF_FORMAT_ULAW},
                                           TCutFormat{"Wave64", "cut.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16}),
                         [](const auto& item) { return std::string(item.param.name); });

// No announced length overflows in the conversion to another rate.
TEST(SoundFileFrames, NeverOverflow) {
    struct TCase {
        int64_t frames;
        int rate;
        uint32_t toRate;
        int64_t expected;
    };
    const TCase cases[] = {
        {2'700'000'000, 44100, 11025, 675'000'000},
        {INT64_MAX, 44100, 11025, INT64_MAX / 4},
        {INT64_MAX, 44, 384000, INT64_MAX},  // more than 64 bits hold: the most
        {INT64_MAX / 2, 1, 384000, INT64_MAX},
        {132300, 44100, 11025, 33075},
        {1, 44100, 11025, 0},
    };
    for (const TCase& c : cases) {
        platform::TSoundFileInfo info;
        info.frames = c.frames;
        info.sampleRate = c.rate;
        EXPECT_EQ(platform::SoundFileFrames(info, c.toRate), c.expected) << c.frames << " at " << c.rate;
    }
}

// Extreme float signals through the resampler: 44.1 kHz float files
// recorded at 11025 Hz, 8 bits. One NaN or infinity must not spread over
// the buffer, and a square far beyond full scale is a square at the rails.
struct TExtremeCase {
    const char* name;
    double hz;                                    // the tone to find
    std::function<double(std::size_t t)> sample;  // at 44.1 kHz
};

void PrintTo(const TExtremeCase& c, std::ostream* os) { *os << c.name; }

class SoundFileExtremes : public SoundFileWaveIn, public ::testing::WithParamInterface<TExtremeCase> {};

TEST_P(SoundFileExtremes, KeepTheTone) {
    const TExtremeCase& c = GetParam();
    std::vector<double> samples(44100 * 2);
    for (std::size_t t = 0; t < samples.size(); ++t) samples[t] = c.sample(t);
    const std::string path = Write("extreme.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, samples);
    std::string error;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error)) << error;
    const TRecording r = RecordAll(Mono8At11025, 8192, 8);
    ASSERT_EQ(r.fullBuffers, 2);
    for (int b = 0; b < r.fullBuffers; ++b) {
        const std::vector<double> x =
            wavein_test::Samples(reinterpret_cast<const char*>(r.bytes.data()) + 8192 * b, 8192, 8);
        const std::vector<double> steady(x.begin() + (b == 0 ? 1000 : 0), x.end());
        EXPECT_NEAR(wavein_test::ZeroCrossingHz(steady, 11025), c.hz, 1.0) << "buffer " << b;
    }
}

// A 441 Hz square: 50 samples up, 50 down at 44.1 kHz.
double Square(std::size_t t, double high, double low) { return (t / 50) % 2 == 0 ? high : low; }

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundFileExtremes,
    ::testing::Values(TExtremeCase{"SquareOf1e17", 441.0, [](std::size_t i) { return Square(i, 1e17, -1e17); }},
                      TExtremeCase{"SquareOfInfinityAndZero", 441.0,
                                   [](std::size_t i) { return Square(i, HUGE_VAL, 0.0); }},
                      TExtremeCase{"ToneWithOneNaN", 440.0,
                                   [](std::size_t i) {
                                       return i == 30000 ? NAN : 0.5 * std::sin(2 * std::numbers::pi * 440 * i / 44100);
                                   }},
                      TExtremeCase{"ToneWithOneInfinity", 440.0,
                                   [](std::size_t i) {
                                       return i == 30000 ? -HUGE_VAL
                                                         : 0.5 * std::sin(2 * std::numbers::pi * 440 * i / 44100);
                                   }}),
    [](const auto& item) { return std::string(item.param.name); });

// The converter's band: a tone up to 5 kHz keeps its level (45 % of the
// capture rate, 91 % of its Nyquist frequency), and a tone above the
// capture rate's Nyquist frequency leaves nothing, not one step of 16 bits,
// however far above it lies.
struct TBandCase {
    const char* name;
    int rate;
    double hz;
    double peak;  // of the recording past the converter's settling, in 16-bit steps
    double tolerance;
};

void PrintTo(const TBandCase& c, std::ostream* os) { *os << c.name; }

class SoundFileBand : public SoundFileWaveIn, public ::testing::WithParamInterface<TBandCase> {};

TEST_P(SoundFileBand, PassesTheBandAndStopsTheRest) {
    const TBandCase& c = GetParam();
    const std::string path =
        Write("band.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.rate, 1, Tone(c.hz, c.rate, 1.0, {0.5}));
    std::string error;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error)) << error;
    const WAVEFORMATEX mono16{WAVE_FORMAT_PCM, 1, 11025, 22050, 2, 16, 0};
    const TRecording r = RecordAll(mono16, 2 * 8192, 2);
    ASSERT_EQ(r.fullBuffers, 1);
    const std::vector<double> x =
        wavein_test::Samples(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size(), 16);
    double peak = 0;
    for (std::size_t i = 1000; i < x.size(); ++i) peak = std::max(peak, std::abs(x[i]));
    EXPECT_NEAR(peak, c.peak, c.tolerance);
}

constexpr double HalfScale = 0.5 * 32768;

INSTANTIATE_TEST_SUITE_P(Cases, SoundFileBand,
                         ::testing::Values(TBandCase{"Cd1kHz", 44100, 1000.0, HalfScale, 0.002 * HalfScale},
                                           TBandCase{"Cd4kHz", 44100, 4000.0, HalfScale, 0.002 * HalfScale},
                                           TBandCase{"Cd5kHz", 44100, 5000.0, HalfScale, 0.002 * HalfScale},
                                           TBandCase{"Dat5kHz", 48000, 5000.0, HalfScale, 0.002 * HalfScale},
                                           TBandCase{"Cd5700Hz", 44100, 5700.0, 0.0, 1.0},
                                           TBandCase{"Cd7kHz", 44100, 7000.0, 0.0, 1.0},
                                           TBandCase{"Cd11025Hz", 44100, 11025.0, 0.0, 1.0},
                                           TBandCase{"Cd20kHz", 44100, 20000.0, 0.0, 1.0},
                                           TBandCase{"Hires40kHz", 96000, 40000.0, 0.0, 1.0}),
                         [](const auto& item) { return std::string(item.param.name); });

// The file rates the device can bring to the opened rate: a factor of 256
// either way, refused with a text
// that names the file's rate and the bound.
TEST_F(SoundFileWaveIn, RatesFromTheLowestToTheHighestAccepted) {
    const platform::TSoundFileRates rates = platform::SoundFileRates(11025);
    EXPECT_EQ(rates.lowestHz, 44u);
    EXPECT_EQ(rates.highestHz, 2822400u);
    struct TCase {
        int rate;
        const char* text;  // "" when accepted
    };
    const TCase cases[] = {
        {1, "x.wav: the sample rate of 1 Hz is too low; the lowest rate accepted is 44 Hz"},
        {43, "x.wav: the sample rate of 43 Hz is too low; the lowest rate accepted is 44 Hz"},
        {44, ""},
        {11025, ""},
        {2822400, ""},
        {2822401, "x.wav: the sample rate of 2822401 Hz is too high; the highest rate accepted is 2822400 Hz"},
    };
    for (const TCase& c : cases) {
        platform::TSoundFileInfo info;
        info.name = "x.wav";
        info.sampleRate = c.rate;
        std::string error;
        EXPECT_EQ(platform::CheckSoundFileRate(info, 11025, &error), *c.text == '\0') << c.rate;
        EXPECT_EQ(error, c.text);
    }
    // At the bounds the device really converts; just past them it cannot.
    for (const int rate : {44, 43}) {
        const std::string path =
            Write("low.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, Tone(10.0, rate, 80.0, {0.5}));
        std::string error;
        ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error)) << error;
        TCollector collector;
        HWAVEIN h = nullptr;
        EXPECT_EQ(collector.Open(&h, Mono8At11025), rate == 44 ? MMSYSERR_NOERROR : WAVERR_BADFORMAT) << rate;
        if (h) {
            EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
        }
    }
}

// A named pipe with one writer: the file is opened once and read through
// that handle, so what comes is what the same file gives from the disk.
// Also a stream whose length is unknown to libsndfile (Ogg).
class SoundFileThroughAPipe : public SoundFileWaveIn, public ::testing::WithParamInterface<int> {};

TEST_P(SoundFileThroughAPipe, GivesWhatTheFileGives) {
    const int format = GetParam();
    const std::string file = Write("tone.snd", format, 44100, 1, Tone(440.0, 44100, 2.0, {0.5}));
    std::string error;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(file, false, &error)) << error;
    const TRecording fromDisk = RecordAll(Mono8At11025, 8192, 8);
    ASSERT_EQ(fromDisk.fullBuffers, 2);

    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    wavein_test::TPipeWriter writer(fifo, bytes);
    platform::TSoundFileInfo info;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(fifo, false, &error, &info)) << error;
    EXPECT_FALSE(info.lengthKnown) << "a stream's length is never relied on";
    const TRecording fromPipe = RecordAll(Mono8At11025, 8192, 8);
    EXPECT_TRUE(fromPipe.ended);
    EXPECT_FALSE(fromPipe.hasNote) << fromPipe.note;
    EXPECT_EQ(fromPipe.bytes, fromDisk.bytes);
    EXPECT_EQ(fromPipe.partial, fromDisk.partial);
    EXPECT_TRUE(writer.Finish()) << "the writer could not write the whole file";
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundFileThroughAPipe,
                         ::testing::Values(SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_OGG | SF_FORMAT_VORBIS),
                         [](const auto& item) { return std::string(item.index == 0 ? "Wav" : "Ogg"); });

// One handle serves every device in turn: a second device while one is
// open is refused, and a later one plays the file from its start again.
TEST_F(SoundFileWaveIn, OneDeviceAtATimeEachFromTheStart) {
    const std::string path =
        Write("tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, 1, Tone(440.0, 11025, 1.6, {0.5}));
    std::string error;
    ASSERT_TRUE(platform::UseSoundFileWaveIn(path, false, &error)) << error;
    {
        TCollector first, second;
        HWAVEIN a = nullptr, b = nullptr;
        ASSERT_EQ(first.Open(&a, Mono8At11025), MMSYSERR_NOERROR);
        EXPECT_EQ(second.Open(&b, Mono8At11025), MMSYSERR_ALLOCATED);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(waveInClose(a), MMSYSERR_NOERROR);
    }
    const TRecording once = RecordAll(Mono8At11025, 8192, 8);
    const TRecording again = RecordAll(Mono8At11025, 8192, 8);
    EXPECT_EQ(once.fullBuffers, 2);
    EXPECT_EQ(again.bytes, once.bytes);
    EXPECT_EQ(again.partial, once.partial);
}

// ---- Damaged files, mutated ----

// Small fixtures of every kind the tests write, each mutated in a few
// hundred fixed ways (bytes overwritten, header fields set to extremes,
// cuts): every mutant is refused with one line naming it, or refused for its
// rate, or delivered exactly as far as libsndfile decodes it, and ends. With
// a fixed seed, so that a failure can be replayed.
TEST_F(SoundFileWaveIn, MutatedFilesAreRefusedOrReadAsFarAsTheyGo) {
    struct TFixture {
        const char* file;
        int format;
        int rate;
    };
    const TFixture fixtures[] = {
        {"m.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025},
        {"m-float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050},
        {"m.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100},
        {"m.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
    };
    constexpr int MutantsPerFixture = 60;
    std::mt19937 random(20240611);
    int recorded = 0;
    for (const TFixture& f : fixtures) {
        const std::string original = Write(f.file, f.format, f.rate, 1, Tone(440.0, f.rate, 1.0, {0.5}));
        std::ifstream in(original, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_GT(bytes.size(), 64u);
        for (int m = 0; m < MutantsPerFixture; ++m) {
            std::string mutant = bytes;
            const auto at = [&](std::size_t limit) { return random() % std::min(limit, mutant.size()); };
            switch (m % 4) {
            case 0:  // a few bytes of the header
                for (int k = 0; k < 3; ++k) mutant[at(64)] = static_cast<char>(random());
                break;
            case 1:  // a 32-bit field of the header at an extreme
                mutant.replace(at(60), 4, (random() & 1) ? std::string(4, '\xFF') : std::string(4, '\0'));
                break;
            case 2:  // bytes anywhere
                for (int k = 0; k < 16; ++k) mutant[at(mutant.size())] = static_cast<char>(random());
                break;
            default:  // cut short
                mutant.resize(at(mutant.size()));
                break;
            }
            const std::string path = (dir / ("mutant-" + std::to_string(m) + "-" + f.file)).string();
            std::ofstream(path, std::ios::binary) << mutant;
            SCOPED_TRACE(path);
            std::string error;
            platform::TSoundFileInfo info;
            if (!platform::UseSoundFileWaveIn(path, false, &error, &info)) {
                EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
                EXPECT_EQ(error.find('\n'), std::string::npos) << error;
                continue;
            }
            if (!platform::CheckSoundFileRate(info, 11025, &error)) continue;
            const TRecording r = RecordAll(Mono8At11025, 8192, 8);
            ++recorded;
            ASSERT_TRUE(r.ended);
            const int64_t decoded = DecodedFrames(path);
            EXPECT_EQ(DeliveredFrames(r.bytes, r.partial, 1), decoded * 11025 / info.sampleRate);
            const std::string early = path + ": the file ended early, after " + std::to_string(decoded) + " of the " +
                                      std::to_string(info.frames) + " frames";
            if (info.lengthKnown && decoded < info.frames) {
                EXPECT_EQ(r.note.rfind(early, 0), 0u) << r.note;
            } else if (r.hasNote) {
                EXPECT_EQ(r.note.rfind(path + ": reading stopped after ", 0), 0u) << r.note;
            }
        }
    }
    EXPECT_GT(recorded, 0) << "every mutant was refused: the loop tests nothing";
}

}  // namespace
