// Tests of the command line's parsing on its own: every numeric option
// reads its value the same way, blanks around it allowed; file names are
// kept as the bytes they are.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tonwick;

int Parse(std::vector<std::string> words, TOptions* options) {
    words.insert(words.begin(), "tonwick");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options);
}

TEST(CommandLine, EveryNumberMayHaveBlanksAroundIt) {
    for (const char* value : {"442", " 442", "442 ", "\t442 "}) {
        SCOPED_TRACE(std::string("'") + value + "'");
        TOptions options;
        ASSERT_EQ(Parse({"--console", "--input", "t.wav", "--a4", value, "--ppm", value}, &options), ExitDone);
        EXPECT_EQ(options.A4Hz, 442.0);
        EXPECT_EQ(options.ClockPpm, 442.0);
        TOptions calibrate;
        ASSERT_EQ(Parse({"--calibrate", value}, &calibrate), ExitDone);
        EXPECT_EQ(calibrate.CalibrateHz, 442.0);
        TOptions live;
        ASSERT_EQ(Parse({"--console", "--give-up-after", value}, &live), ExitDone);
        EXPECT_EQ(live.GiveUpAfterSeconds, 442.0);
    }
}

TEST(CommandLine, FileNamesKeepTheirBytes) {
    const std::string latin1 = "caf\xe9 \xff.wav";
    TOptions options;
    ASSERT_EQ(Parse({"--console", "--input", latin1, "--output", latin1 + ".log"}, &options), ExitDone);
    EXPECT_EQ(options.InputFile, latin1);
    EXPECT_EQ(options.OutputFile, latin1 + ".log");
    TOptions plot;
    ASSERT_EQ(Parse({"--input", latin1, "--plot", "caf\xe9.png"}, &plot), ExitDone);
    EXPECT_EQ(plot.PlotFile, "caf\xe9.png");
    // A negative number and standard input are values, not options.
    TOptions values;
    ASSERT_EQ(Parse({"--console", "--input", "-", "--ppm", "-5"}, &values), ExitDone);
    EXPECT_EQ(values.InputFile, "-");
    EXPECT_EQ(values.ClockPpm, -5.0);
}

}  // namespace
