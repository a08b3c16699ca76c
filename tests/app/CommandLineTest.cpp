// Tests of the command line's parsing on its own: every numeric option
// reads its value the same way, blanks around it allowed; file names are
// kept as the bytes they are; Qt's own options are kept apart for Qt.
#include "app/CommandLine.h"
#include "app/StreamFields.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tonwick;

int Parse(std::vector<std::string> words, TOptions* options) {
    words.insert(words.begin(), "tonwick");
    std::vector<char*> argv;
    argv.reserve(words.size());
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

TEST(CommandLine, SpeakIsTheWindowsAndOffUnlessGiven) {
    TOptions plain, speak;
    ASSERT_EQ(Parse({}, &plain), ExitDone);
    EXPECT_FALSE(plain.Speak);
    ASSERT_EQ(Parse({"--speak", "--input", "t.wav"}, &speak), ExitDone);
    EXPECT_TRUE(speak.Speak);
    EXPECT_FALSE(speak.Console);
    EXPECT_NE(HelpText().find("  --speak"), std::string::npos);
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

struct TQtCase {
    const char* Name;
    std::vector<std::string> Words;
    std::vector<std::string> Qt;  // what is kept for Qt, in order
    std::string Platform;         // QtOptionValue(..., "platform")
};

void PrintTo(const TQtCase& c, std::ostream* os) { *os << c.Name; }

class QtOptions : public ::testing::TestWithParam<TQtCase> {};

// Qt's options, with one dash or two, their values after a blank or "=",
// go to Qt whole and in order; ours around them are parsed as ever.
TEST_P(QtOptions, AreKeptApartForQt) {
    const TQtCase& c = GetParam();
    std::vector<std::string> words = c.Words;
    words.insert(words.end(), {"--input", "t.wav", "--a4", "442"});
    TOptions options;
    ASSERT_EQ(Parse(words, &options), ExitDone);
    EXPECT_EQ(options.QtArguments, c.Qt);
    EXPECT_EQ(QtOptionValue(options.QtArguments, "platform"), c.Platform);
    EXPECT_EQ(options.InputFile, "t.wav");
    EXPECT_EQ(options.A4Hz, 442.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QtOptions,
    ::testing::Values(TQtCase{"None", {}, {}, ""},
                      TQtCase{"StyleAndPlatform",
                              {"-style", "Fusion", "-platform", "offscreen"},
                              {"-style", "Fusion", "-platform", "offscreen"},
                              "offscreen"},
                      TQtCase{"TwoDashesAndEquals",
                              {"--platform=minimal", "--style=Fusion"},
                              {"--platform=minimal", "--style=Fusion"},
                              "minimal"},
                      TQtCase{"SwitchesTakeNoValue", {"-reverse", "-widgetcount"}, {"-reverse", "-widgetcount"}, ""},
                      TQtCase{"TheLastPlatformCounts",
                              {"-platform", "xcb", "-display", ":1", "-platform", "offscreen:fontengine=freetype"},
                              {"-platform", "xcb", "-display", ":1", "-platform", "offscreen:fontengine=freetype"},
                              "offscreen:fontengine=freetype"}),
    [](const auto& item) { return std::string(item.param.Name); });

TEST(CommandLine, QtOptionsAreNoValuesAndNoneAfterTheEnd) {
    // A Qt option where a value of ours belongs leaves it missing.
    TOptions missing;
    EXPECT_EQ(Parse({"--input", "-style", "Fusion"}, &missing), ExitUsage);
    // After "--" nothing is an option, Qt's included.
    TOptions ended;
    EXPECT_EQ(Parse({"--", "-reverse"}, &ended), ExitUsage);
    EXPECT_TRUE(ended.QtArguments.empty());
    // Names that only start like Qt's are not Qt's.
    TOptions unknown;
    EXPECT_EQ(Parse({"-styles", "x"}, &unknown), ExitUsage);
}

TEST(CommandLine, ChoicesAreReadInAnyCaseWithBlanksAround) {
    for (const char* value : {"csv", "CSV", " Csv "}) {
        SCOPED_TRACE(std::string("'") + value + "'");
        TOptions options;
        ASSERT_EQ(Parse({"--console", "--format", value}, &options), ExitDone);
        EXPECT_EQ(options.Format, TConsoleFormat::Csv);
        TOptions plot;
        ASSERT_EQ(
            Parse({"--input", "t.wav", "--plot", "t.png", "--plot-axis", value[0] == 'c' ? "log" : " LOG "}, &plot),
            ExitDone);
        EXPECT_TRUE(plot.PlotLogAxis);
    }
}

// Text with every run of blanks and line breaks made one blank and the
// Markdown code marks dropped, so that a wrapped paragraph compares.
std::string Flattened(const std::string& text) {
    std::string flat;
    for (const char c : text) {
        if (c == '`') continue;
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (blank && (flat.empty() || flat.back() == ' ')) continue;
        flat += blank ? ' ' : c;
    }
    return flat;
}

// The exit statuses are written from one table: the README's list is that
// table's sentence, and --help lists every status with its cases.
TEST(CommandLine, ExitStatusesAreListedFromTheOneTable) {
    std::ifstream readme(TONWICK_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme) << "README.md not found";
    std::stringstream text;
    text << readme.rdbuf();
    EXPECT_NE(Flattened(text.str()).find(ExitStatusSentence()), std::string::npos)
        << "README.md should hold, wrapped as it likes:\n"
        << ExitStatusSentence();

    const std::string help = Flattened(HelpText());
    for (const TExitStatusEntry& entry : ExitStatusEntries()) {
        SCOPED_TRACE(entry.Status);
        EXPECT_NE(help.find(std::to_string(entry.Status) + " " + entry.Meaning + ": " + entry.Cases),
                  std::string::npos);
    }
    const std::vector<int> statuses = {ExitDone, ExitInput, ExitUsage};
    ASSERT_EQ(ExitStatusEntries().size(), statuses.size());
    for (std::size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(ExitStatusEntries()[i].Status, statuses[i]);
}

// The streams' fields are listed from one table: the README holds each
// group's condition and its fields as a Markdown list, in the table's order.
TEST(CommandLine, StreamFieldsAreListedFromTheOneTable) {
    std::ifstream readme(TONWICK_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme) << "README.md not found";
    std::stringstream text;
    text << readme.rdbuf();
    const std::string flat = Flattened(text.str());
    std::size_t from = 0;
    for (const TStreamFieldGroup& group : StreamFieldGroups) {
        std::string list = group.when.empty() ? "" : std::string(group.when) + "\n\n";
        for (const TStreamField& field : group.fields)
            list += "- `" + std::string(field.name) + "`: " + std::string(field.meaning) + "\n";
        const std::size_t at = flat.find(Flattened(list), from);
        EXPECT_NE(at, std::string::npos) << "README.md should hold, after the list before, wrapped as it likes:\n"
                                         << list;
        if (at == std::string::npos) continue;
        from = at + Flattened(list).size();
        EXPECT_NE(flat.compare(from, 2, "- "), 0) << "README.md lists a field after " << group.fields.back().name;
    }
}

// Strum and tones mode: --tones N where both are given.
TEST(CommandLine, StringsAndTonesChooseTheModeAndOneNoteIsTheDefault) {
    TOptions none;
    ASSERT_EQ(Parse({"--console"}, &none), ExitDone);
    EXPECT_FALSE(none.Polyphony);
    TOptions strings;
    ASSERT_EQ(Parse({"--console", "--strings", "all"}, &strings), ExitDone);
    ASSERT_TRUE(strings.Polyphony);
    EXPECT_EQ(strings.Polyphony->mode, meter::TPolyphonyMode::Strings);
    TOptions both;
    ASSERT_EQ(Parse({"--console", "--tones", "3", "--strings", "all"}, &both), ExitDone);
    EXPECT_EQ(both.Polyphony->mode, meter::TPolyphonyMode::Tones);
    TOptions tones;
    ASSERT_EQ(Parse({"--console", "--strings", "all", "--tones", "3"}, &tones), ExitDone);
    ASSERT_TRUE(tones.Polyphony);
    EXPECT_EQ(tones.Polyphony->mode, meter::TPolyphonyMode::Tones);
    EXPECT_EQ(tones.Polyphony->maxTones, 3);
    TOptions one;
    ASSERT_EQ(Parse({"--strings", "one"}, &one), ExitDone);
    EXPECT_EQ(one.Polyphony->mode, meter::TPolyphonyMode::Off);
}

// The help shows each option's range and default as the parser holds them.
TEST(CommandLine, HelpShowsTheRangesThatTheParserHolds) {
    const std::vector<THelpEntry> entries = HelpEntries();
    const auto help = [&](const std::string& option) {
        for (const THelpEntry& entry : entries)
            if (entry.Option == option) return entry.Help;
        return std::string();
    };
    struct TRange {
        const char* Option;  // as HelpEntries names it
        const char* Shown;   // in its help
        std::vector<std::string> Accepted, Refused;
    };
    const TRange ranges[] = {
        {"--a4 HZ",
         "400 to 480 (default: the stored one, else 440)",
         {"--a4", "400", "--a4", "480"},
         {"--a4", "480.01"}},
        {"--calibrate HZ", "(20 to 5000)", {"--calibrate", "20"}, {"--calibrate", "5000.5"}},
        {"--give-up-after SECONDS",
         "(default 30)",
         {"--console", "--give-up-after", "0"},
         {"--console", "--give-up-after", "-0.01"}},
        {"--readings-per-second N",
         "N times a second (1 to 50)",
         {"--console", "--readings-per-second", "50"},
         {"--console", "--readings-per-second", "0.5"}},
        {"--readings-per-second N",
         "N times a second (1 to 50)",
         {"--console", "--readings-per-second", "1"},
         {"--readings-per-second", "10"}},
        {"--tones N", "(1 to 12)", {"--console", "--tones", "12"}, {"--console", "--tones", "0"}},
        {"--tones N", "(1 to 12)", {"--console", "--tones", "1"}, {"--console", "--tones", "2.5"}},
        {"--strings WHICH", "one (the default", {"--strings", "ALL"}, {"--strings", "some"}},
        {"--plot-size WxH",
         "(default 1200x720)",
         {"--input", "t.wav", "--plot", "t.png", "--plot-size", "320x240"},
         {"--input", "t.wav", "--plot", "t.png", "--plot-size", "319x240"}},
    };
    for (const TRange& range : ranges) {
        SCOPED_TRACE(range.Option);
        EXPECT_NE(help(range.Option).find(range.Shown), std::string::npos) << help(range.Option);
        TOptions accepted, refused;
        EXPECT_EQ(Parse(range.Accepted, &accepted), ExitDone);
        EXPECT_EQ(Parse(range.Refused, &refused), ExitUsage);
    }
}

}  // namespace
