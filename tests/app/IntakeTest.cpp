// Tests of buffer intake and the status board: counting, the Busy guard,
// reading 8- and 16-bit samples, the timing line, the board's place in the
// memo, and failures inside the processing.
#include "app/U_Tonwick.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Format.h"
#include "tests/app/TestWindow.h"
#include "tests/support/Tones.h"

using testing_support::THookedWindow;
using tonwick::test::Cosines;

namespace {

std::vector<uint8_t> Bytes(const std::vector<int32_t>& samples) {
    return std::vector<uint8_t>(samples.begin(), samples.end());
}

// A tone between bins 327 and 328 (440.08 and 441.43 Hz), closer to 327:
// the read-out is 440.08 + 1.35 * 0.2 = 440.35 Hz.
std::vector<uint8_t> ToneBuffer() { return Bytes(Cosines({{327, 80.0}, {328, 20.0}}, CaptureBufferSize, 128.0)); }

// The memo as Start leaves it when no message came in between.
class Intake : public testing_support::TBoardTest {
protected:
    void SetUp() override {
        TBoardTest::SetUp();
        form.SetPerfFrequency(1'000'000'000);
    }

    void Deliver(const std::vector<uint8_t>& buffer) {
        form.ProcessBuffer(buffer.data(), static_cast<int32_t>(buffer.size()));
    }
};

const std::regex kEnglishTiming(
    R"(Avg\. buffer process time: +\d+\.\d{3} seconds, rate +\d{1,3}(,\d{3})* points/sec )");

TEST_F(Intake, FreshFormIsEmpty) {
    vcl::TMemoryWindow w;
    const TForm1 f(w);
    EXPECT_TRUE(f.GetSamples().empty());
    EXPECT_EQ(f.GetErrorCount(), 0);
    EXPECT_EQ(f.GetBufferCount(), 0);
    EXPECT_EQ(f.GetPerfFrequency(), 0);
    EXPECT_EQ(f.GetStartCount(), 0);
    EXPECT_FALSE(f.GetBusy());
    EXPECT_EQ(f.GetBitsPerSample(), CaptureBitsPerSample);
    EXPECT_EQ(f.StatusBoardStart(), DefaultStatusBoardStart);
    EXPECT_EQ(f.Memo1, &w.Memo1());
    EXPECT_EQ(f.FreqDisplaytext, &w.FreqDisplaytext());
}

TEST_F(Intake, EachBufferRewritesTheBoard) {
    const std::vector<uint8_t> tone = ToneBuffer();
    for (int n = 1; n <= 3; ++n) {
        Deliver(tone);
        EXPECT_EQ(Line(3), "Buffer # " + std::to_string(n));
    }
    ASSERT_EQ(window.Memo().Count(), 7);
    EXPECT_EQ(Line(0), "Messages");
    EXPECT_EQ(Line(1), "---------");
    EXPECT_EQ(Line(2), "Running");
    EXPECT_EQ(Line(4).substr(0, 23), " Max Freq: 440.1Hz,  Am");
    EXPECT_EQ(Line(5).substr(0, 11), " 2nd Freq: ");
    EXPECT_TRUE(std::regex_match(Line(6), kEnglishTiming)) << Line(6);
    EXPECT_EQ(window.FreqDisplaytext().Caption(), "440 Hz");
    EXPECT_EQ(form.GetBufferCount(), 3);
    EXPECT_FALSE(form.GetBusy());
    EXPECT_GT(form.GetStartCount(), 0);
}

// A buffer that arrives while one is processed only counts.
TEST_F(Intake, BufferWhileBusyOnlyCounts) {
    const std::vector<uint8_t> tone = ToneBuffer();
    const std::vector<uint8_t> other(CaptureBufferSize, 0);
    int reentries = 0;
    window.memo.BeforeSetLine = [&](int index, const std::string&) {
        if (index == 4 && reentries++ == 0) {
            EXPECT_TRUE(form.GetBusy());
            Deliver(other);
        }
    };
    Deliver(tone);
    EXPECT_EQ(reentries, 1);
    EXPECT_EQ(form.GetBufferCount(), 2);
    EXPECT_EQ(Line(3), "Buffer # 1");
    EXPECT_EQ(form.GetSamples()[0], tone[0]);  // the nested buffer was not copied
    window.memo.BeforeSetLine = nullptr;
    Deliver(tone);
    EXPECT_EQ(Line(3), "Buffer # 3");
    EXPECT_FALSE(form.GetBusy());
}

struct SampleCase {
    int32_t bits;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> samples;
};

TEST_F(Intake, SamplesFollowTheSampleWidth) {
    const SampleCase cases[] = {
        {8, {0, 255, 128, 1}, {0, 255, 128, 1}},
        {16, {255, 255, 0, 128, 0x34, 0x12, 0xFF, 0x7F}, {-1, -32768, 0x1234, 32767}},
        {16, {1, 0, 2, 0, 9}, {1, 2}},  // an odd last byte is left over
    };
    for (const SampleCase& c : cases) {
        form.SetBitsPerSample(c.bits);
        Deliver(c.bytes);
        EXPECT_EQ(form.GetSamples(), c.samples) << c.bits << " bits";
    }
    form.SetBitsPerSample(8);
    std::vector<uint8_t> ramp(8195);  // every byte value, at every position mod 8
    std::vector<int32_t> rampSamples(ramp.size());
    for (std::size_t t = 0; t < ramp.size(); ++t) {
        ramp[t] = static_cast<uint8_t>((t * 7) % 256);
        rampSamples[t] = static_cast<int32_t>((t * 7) % 256);
    }
    Deliver(ramp);
    EXPECT_EQ(form.GetSamples(), rampSamples);
    Deliver(std::vector<uint8_t>(8192, 200));
    EXPECT_EQ(form.GetSamples().size(), 8192u);
    form.SetBitsPerSample(16);
    Deliver(std::vector<uint8_t>(8192, 200));
    EXPECT_EQ(form.GetSamples().size(), 4096u);
}

// 16-bit samples of a tone are analysed like 8-bit ones.
TEST_F(Intake, SixteenBitToneIsFound) {
    const std::vector<int32_t> tone = Cosines({{327, 16000.0}, {328, 4000.0}});
    std::vector<uint8_t> bytes;
    for (int32_t s : tone) {
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    form.SetBitsPerSample(16);
    Deliver(bytes);
    EXPECT_EQ(form.GetSamples(), tone);
    EXPECT_EQ(window.FreqDisplaytext().Caption(), "440 Hz");
}

// Another width is reported; the samples keep their values, the analysis
// and the timing line run as usual.
TEST_F(Intake, UnsupportedSampleWidthIsReported) {
    Deliver(ToneBuffer());
    const std::vector<int32_t> before = form.GetSamples();
    const std::string line4 = Line(4);
    form.SetBitsPerSample(12);
    window.memo.SetLine(6, "old timing");
    Deliver(std::vector<uint8_t>(CaptureBufferSize, 0));
    ASSERT_EQ(window.Memo().Count(), 8);
    EXPECT_EQ(Line(7), "Sample size of 12 bits not supported");
    EXPECT_EQ(form.GetSamples(), before);
    EXPECT_EQ(Line(3), "Buffer # 2");
    EXPECT_EQ(Line(4), line4);  // the same samples analysed again
    EXPECT_TRUE(std::regex_match(Line(6), kEnglishTiming)) << Line(6);
}

TEST_F(Intake, GermanSeparatorsOnTheTimingLine) {
    platform::NumericSettings() = {",", "."};
    Deliver(ToneBuffer());
    const std::regex german(R"(Avg\. buffer process time: +\d+,\d{3} seconds, rate +\d{1,3}(\.\d{3})* points/sec )");
    EXPECT_TRUE(std::regex_match(Line(6), german)) << Line(6);
    EXPECT_EQ(Line(4).substr(0, 19), " Max Freq: 440,1Hz,");
}

// Without a counter rate (the window never activated) the rate is read on
// the spot, so the timing line never shows INF or NAN.
TEST_F(Intake, MissingCounterRateIsReadOnTheSpot) {
    form.SetPerfFrequency(0);
    Deliver(ToneBuffer());
    EXPECT_EQ(form.GetPerfFrequency(), 1'000'000'000);
    EXPECT_TRUE(std::regex_match(Line(6), kEnglishTiming)) << Line(6);
}

// Messages listed before the skeleton stay; the board is rewritten where it
// was appended.
TEST_F(Intake, MessageBeforeTheSkeletonStaysVisible) {
    window.memo.Clear();
    window.memo.Add("Messages");
    window.memo.Add("---------");
    window.memo.Add("M");
    form.AppendStatusBoard();
    EXPECT_EQ(form.StatusBoardStart(), 3);
    Deliver(ToneBuffer());
    ASSERT_EQ(window.Memo().Count(), 8);
    EXPECT_EQ(Line(2), "M");
    EXPECT_EQ(Line(3), "Running");
    EXPECT_EQ(Line(4), "Buffer # 1");
    EXPECT_EQ(Line(5).substr(0, 11), " Max Freq: ");
    EXPECT_EQ(Line(6).substr(0, 11), " 2nd Freq: ");
    EXPECT_TRUE(std::regex_match(Line(7), kEnglishTiming)) << Line(7);
}

// Before any skeleton the board counts from index 2; missing lines are left.
TEST(IntakeWithoutSkeleton, RewritesOnlyLinesThatExist) {
    vcl::TMemoryWindow window;
    TForm1 form(window);
    for (const char* line : {"a", "b", "c", "d", "e"}) window.Memo().Add(line);
    const std::vector<uint8_t> silence(CaptureBufferSize, 128);
    form.ProcessBuffer(silence.data(), CaptureBufferSize);
    EXPECT_EQ(window.Memo().Lines(),
              (std::vector<std::string>{"a", "b", "c", "Buffer # 1",
                                        " Max Freq: 0.0Hz,  Amplitde: 0.0,  % of total power: 0 %"}));
    EXPECT_EQ(window.FreqDisplaytext().Caption(), "0 Hz");
}

TEST_F(Intake, EmptyOrInvalidBuffersAreRefusedByTheTransform) {
    struct Row {
        const uint8_t* data;
        int32_t size;
    };
    const uint8_t byte = 5;
    for (const Row r : {Row{&byte, 0}, Row{&byte, -8}, Row{nullptr, 8192}}) {
        const int before = window.Memo().Count();
        form.ProcessBuffer(r.data, r.size);
        EXPECT_TRUE(form.GetSamples().empty());
        ASSERT_EQ(window.Memo().Count(), before + 1);
        EXPECT_EQ(Line(before), "Too few data points: Num points=0");
        EXPECT_TRUE(std::regex_match(Line(6), kEnglishTiming)) << Line(6);
    }
}

// A failure inside the analysis passes to the caller: line 3 shows the new
// buffer, lines 4 to 6 keep their texts, Busy stays set, and later buffers
// only count until Busy is cleared.
TEST_F(Intake, FailureInsideTheAnalysisLeavesBusySet) {
    window.memo.BeforeSetLine = [](int index, const std::string&) {
        if (index == 4) throw std::runtime_error("memo failed");
    };
    EXPECT_THROW(Deliver(ToneBuffer()), std::runtime_error);
    EXPECT_TRUE(form.GetBusy());
    EXPECT_EQ(Line(3), "Buffer # 1");
    EXPECT_EQ(Line(4), std::string(TextLargestComponent));
    EXPECT_EQ(Line(5), std::string(TextSecondComponent));
    EXPECT_EQ(Line(6), std::string(TextPerformance));
    EXPECT_EQ(window.FreqDisplaytext().Caption(), "");

    window.memo.BeforeSetLine = nullptr;
    Deliver(ToneBuffer());
    EXPECT_EQ(form.GetBufferCount(), 2);
    EXPECT_EQ(Line(3), "Buffer # 1");
}

}  // namespace
