// Sound files at other rates than the capture rate, as the board reads them:
// the conversion to 11025 Hz keeps every printed value of the board's
// component lines and the read-out, from the first buffer (the converter's
// settling at the start) on.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/console/ConsoleRun.h"

namespace {

using namespace tonwick::test;

// Runs the console program on a generated tone for each row of a case table and compares picked
// lines of its log, as exact strings, with those stored in the row. A row describes the sound file
// to write and the lines expected from it. The test writes the file, runs the program to its end,
// filters the log and compares once. Rows share nothing but the fixture, so a new rate or encoding
// needs only a new row.
struct TRateCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters and digits.
    const char* Name;
    const char* File;
    double Hz;
    int Rate;
    int Channels;
    int Format;
    // The board's lines of each buffer: largest component, second, read-out.
    std::vector<std::string> Board;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failure would print the struct's raw bytes.
void PrintTo(const TRateCase& c, std::ostream* os) { *os << c.Name; }

class ConsoleFileRate : public ::testing::TestWithParam<TRateCase> {};

TEST_P(ConsoleFileRate, BoardReadsAsBefore) {
    const TRateCase& c = GetParam();
    // 1.6 s gives 17640 samples at 11025 Hz: two full buffers of 8192 and a rest that prints
    // nothing. Hence six strings per row, three for each buffer.
    const std::string file = WriteTone(c.File, c.Hz, 1.6, c.Rate, c.Channels, c.Format);
    const TRun run = RunProgram("--console --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    std::vector<std::string> board;
    for (std::size_t i = 0; i < run.Out.size(); ++i) {
        const std::string& line = run.Out[i];
        // Searching backwards from position 0 can match only there, which makes this a prefix
        // test.
        if (line.rfind(" Max Freq: ", 0) == 0 || line.rfind(" 2nd Freq: ", 0) == 0) board.push_back(line);
        // The timing line differs from run to run, so it serves only as a marker: the read-out is
        // the line after it. The bound covers a log that ends on the marker.
        if (line.rfind("Avg. buffer process time: ", 0) == 0 && i + 1 < run.Out.size()) board.push_back(run.Out[i + 1]);
    }
    // Order and count matter too: a missing or extra buffer fails like a changed digit.
    EXPECT_EQ(board, c.Board);
}

constexpr int Pcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// The ratios to 11025 Hz are whole (4 for 44100, 2 for 22050) and fractional (about 4.35 for
// 48000, 8.71 for 96000). Components lie 11025 / 8192 = 1.35 Hz apart, so 3520 Hz falls midway
// between 3519.3 and 3520.7 and its power splits 41 to 40 %.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleFileRate,
    ::testing::Values(TRateCase{"Stereo44k",
                                "a4-44k.wav",
                                440.0,
                                44100,
                                2,
                                Pcm16,
                                {" Max Freq: 440.1Hz,  Amplitde: 1017.6,  % of total power: 99 %",
                                 " 2nd Freq: 438.7Hz,   Amplitde: 68.4,  % of total power: 0 %", "440 Hz",
                                 " Max Freq: 440.1Hz,  Amplitde: 1017.6,  % of total power: 99 %",
                                 " 2nd Freq: 438.7Hz,   Amplitde: 68.5,  % of total power: 0 %", "440 Hz"}},
                      TRateCase{"Mono48k",
                                "tone-48k.wav",
                                1000.0,
                                48000,
                                1,
                                Pcm16,
                                {" Max Freq: 999.9Hz,  Amplitde: 1021.7,  % of total power: 100 %",
                                 " 2nd Freq: 1001.3Hz,   Amplitde: 41.0,  % of total power: 0 %", "1000 Hz",
                                 " Max Freq: 999.9Hz,  Amplitde: 1021.7,  % of total power: 100 %",
                                 " 2nd Freq: 1001.3Hz,   Amplitde: 41.0,  % of total power: 0 %", "1000 Hz"}},
                      TRateCase{"LowE22k",
                                "e2-22k.wav",
                                82.41,
                                22050,
                                1,
                                Pcm16,
                                {" Max Freq: 82.1Hz,  Amplitde: 934.3,  % of total power: 83 %",
                                 " 2nd Freq: 83.4Hz,   Amplitde: 285.5,  % of total power: 8 %", "82 Hz",
                                 " Max Freq: 82.1Hz,  Amplitde: 935.2,  % of total power: 83 %",
                                 " 2nd Freq: 83.4Hz,   Amplitde: 284.6,  % of total power: 8 %", "82 Hz"}},
                      TRateCase{"Flac96k24Bit",
                                "c7-96k.flac",
                                2093.0,
                                96000,
                                1,
                                SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                                {" Max Freq: 2092.8Hz,  Amplitde: 970.6,  % of total power: 90 %",
                                 " 2nd Freq: 2094.1Hz,   Amplitde: 212.7,  % of total power: 4 %", "2093 Hz",
                                 " Max Freq: 2092.8Hz,  Amplitde: 970.7,  % of total power: 90 %",
                                 " 2nd Freq: 2094.1Hz,   Amplitde: 212.6,  % of total power: 4 %", "2093 Hz"}},
                      TRateCase{"Float44kHighTone",
                                "a7-44k-float.wav",
                                3520.0,
                                44100,
                                1,
                                SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                {" Max Freq: 3519.3Hz,  Amplitde: 657.7,  % of total power: 41 %",
                                 " 2nd Freq: 3520.7Hz,   Amplitde: 646.4,  % of total power: 40 %", "3520 Hz",
                                 " Max Freq: 3519.3Hz,  Amplitde: 657.6,  % of total power: 41 %",
                                 " 2nd Freq: 3520.7Hz,   Amplitde: 646.5,  % of total power: 40 %", "3520 Hz"}}),
    [](const auto& item) { return std::string(item.param.Name); });

}  // namespace
