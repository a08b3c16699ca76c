// The command line as users meet it: one clear line and the right status
// for every bad use, the refusals of inputs that cannot be read, --help,
// --version, --list-inputs without a sound server, the window without a
// display, and the manual page as built and installed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/console/ConsoleRun.h"

namespace {

using namespace tonwick::test;

// One row of the table below: a command line and what the program must answer to it. The suite
// runs each row as its own test, so a new bad use needs only a new row.
struct TBadUse {
    // Ends up as the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, which is what gtest accepts there.
    const char* Name;
    // Shell text, not a list of arguments: file names stand in single quotes, and the rows with
    // control characters build them with $(printf ...), which the shell expands before the program
    // sees them.
    std::string Args;
    // 2 where the command line itself is refused, which includes scale files and keyboard maps
    // that cannot be used; 1 where a sound input, an output or a plot file fails.
    int Status;
    std::string ErrPart;  // part of the one line on standard error
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of TBadUse.
// Without it a failure would print the struct as raw bytes instead of the row's name.
void PrintTo(const TBadUse& c, std::ostream* os) { *os << c.Name; }

// Holds no state: what a test needs comes from its row through GetParam().
class ConsoleBadUse : public ::testing::TestWithParam<TBadUse> {};

// A refusal must leave standard output empty, so that a script reading it never takes a complaint
// for a result, and must put exactly one line on standard error.
TEST_P(ConsoleBadUse, OneClearLineAndTheRightStatus) {
    const TBadUse& c = GetParam();
    const TRun run = RunProgram(c.Args);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_TRUE(run.Out.empty()) << ::testing::PrintToString(run.Out);
    // This has to stop the test when nothing was written. For an empty string size() - 1 wraps
    // round to npos, which is also what find returns, so the check for one line would pass on no
    // line at all.
    ASSERT_FALSE(run.Err.empty());
    // The first line feed must be the last character. "a\n" gives 1 == 1; "a\nb\n" gives 1 against
    // 3, and a line without its line feed gives npos, so both of those fail.
    EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << "one line: " << run.Err;
    // The message is clipped because some rows pass a word of 100000 bytes or a scale line of
    // 900000, which would flood the test log if the program echoed them.
    EXPECT_NE(run.Err.find(c.ErrPart), std::string::npos) << run.Err.substr(0, 2000);
    // Holds the program to clipping what it quotes: the rows with huge input would go far beyond
    // this limit if the text came back whole.
    EXPECT_LT(run.Err.size(), 2000u);
}

std::string NotAudio() {
    // The name matters, since the NotAudio row looks for "notes.txt" in the complaint.
    std::string path = Scratch("notes.txt");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the path is returned. The other helpers here rely on the same.
    std::ofstream(path) << "these are notes, not sound\n";
    return path;
}

// One buffer of a tone at the capture rate: the smallest input that runs.
std::string OneBuffer() {
    // Static, so the file is written once and then shared by several rows and by the test of Qt's
    // options. 0.8 s at 11025 Hz is 8820 samples: one buffer of 8192, with 628 left over, too few
    // for a second.
    static const std::string path = WriteTone("onebuffer.wav", 440, 0.8, 11025, 1);
    return path;
}

// A scale whose second pitch, on the fifth line of the file, is no pitch.
std::string BadScale() {
    std::string path = Scratch("organ.scl");
    std::ofstream(path) << "! organ.scl\nOrgan\n3\n100.0\nx3/2\n2/1\n";
    return path;
}

// A named pipe with no writer: opening it for reading would wait forever.
std::string Pipe(const std::string& name) {
    // A pipe left by an earlier run has to go first, because mkfifo fails on a name that already
    // exists. Rows that expect the path in a message build it with Scratch(name), so the pipe is
    // not made a second time.
    std::string path = Scratch(name);
    ::unlink(path.c_str());
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
}

// A scale file a byte over the limit of 1 MB.
std::string LargeScale() {
    std::string path = Scratch("large.scl");
    const std::string head = "Large\n1\n2/1\n";
    // The head is 12 bytes, so 1048565 filler characters bring the file to 1048577, one more than
    // 1 << 20. In a scale file a line starting with '!' is a comment, so the filler adds size and
    // no bad pitch.
    std::ofstream(path) << head << std::string((1 << 20) + 1 - head.size(), '!');
    return path;
}

// A keyboard map whose reference key (61) plays no degree.
std::string UnmappedReference() {
    std::string path = Scratch("unmapped.kbm");
    // In order: map size, first and last key, middle key 60, reference key 61, its frequency, the
    // octave's degree, then the mapping. The mapping starts at the middle key, so key 60 takes its
    // first entry, 0, and key 61 the second, x, the sign for a key that is not mapped.
    std::ofstream(path) << "12\n0\n127\n60\n61\n440.0\n12\n0\nx\n";
    return path;
}

// A scale whose pitch line is 900 KB long and ends in an escape sequence.
std::string HugeScaleLine() {
    std::string path = Scratch("huge.scl");
    std::ofstream(path) << "! huge.scl\nHuge\n2\n" << std::string(900000, 'q') << "\x1b[2J\n2/1\n";
    return path;
}

// The file is a proper tone of one second, so the missing permission is the only reason left for
// refusing it.
std::string Unreadable() {
    std::string path = Scratch("locked.wav");
    WriteTone("locked.wav", 440, 1.0);
    // The permissions go last: without them the tone could not be written into the file.
    std::system(("chmod 000 '" + path + "'").c_str());
    return path;
}

// The helpers called in these rows run while gtest registers the tests, before the first test
// starts and whatever the filter selects. BadScale() and LargeScale() are each called twice in a
// row, which is harmless as they write the same bytes again. The name tone.wav is never created
// here: those rows expect the option's error with status 2, so the command line must be judged
// before the file is opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleBadUse,
    ::testing::Values(
        TBadUse{"UnknownOption", "--console --loud", 2, "unknown option '--loud'"},
        TBadUse{"InputWithoutFile", "--console --input", 2, "--input needs a file name"},
        // A missing value never takes the next option for its own.
        TBadUse{"InputBeforeAnOption", "--input --console", 2, "--input needs a file name"},
        TBadUse{"CalibrateBeforeAnOption", "--calibrate --input tone.wav", 2,
                "--calibrate needs a reference frequency in Hz"},
        TBadUse{"OutputBeforeAShortOption", "--console --output -h", 2, "--output needs a file name"},
        TBadUse{"RealtimeWithoutInput", "--console --realtime", 2, "--realtime needs --input"},
        TBadUse{"SwitchWithValue", "--console=yes", 2, "--console takes no value"},
        TBadUse{"NegativeWait", "--console --give-up-after -1", 2, "--give-up-after needs a number of seconds"},
        TBadUse{"StrayArgument", "--console tone.wav", 2, "unexpected argument 'tone.wav'"},
        TBadUse{"InputDeviceWithoutName", "--console --input-device", 2, "--input-device needs an input name"},
        TBadUse{"InputDeviceAndFile", "--console --input-device x --input '" + WriteTone("both.wav", 440, 1.0) + "'", 2,
                "--input-device and --input cannot be used together"},
        TBadUse{"A4BelowItsRange", "--console --a4 399.9", 2, "--a4 needs a frequency in Hz (400 to 480)"},
        TBadUse{"A4NotANumber", "--console --a4 A", 2, "--a4 needs a frequency in Hz (400 to 480)"},
        TBadUse{"PpmBeyondItsRange", "--console --ppm -100001", 2,
                "--ppm needs a clock correction in ppm (-100000 to 100000)"},
        TBadUse{"PpmWithoutValue", "--console --ppm", 2, "--ppm needs a clock correction in ppm"},
        TBadUse{"CalibrateAtNoFrequency", "--calibrate 0", 2,
                "--calibrate needs a reference frequency in Hz (20 to 5000)"},
        TBadUse{"CalibrateNotANumber", "--calibrate inf", 2, "--calibrate needs a reference frequency in Hz"},
        TBadUse{"MissingFile", "--console --input /nonexistent/tone.wav", 1, "/nonexistent/tone.wav"},
        TBadUse{"NotAudio", "--console --input '" + NotAudio() + "'", 1, "notes.txt"},
        TBadUse{"Directory", "--console --input /", 1, "/"},
        TBadUse{"NoFullBuffer", "--console --input '" + WriteTone("short.wav", 440, 0.5) + "'", 1,
                "not one full buffer"},
        TBadUse{"GiveUpAfterWithoutSeconds", "--console --give-up-after", 2, "--give-up-after needs"},
        TBadUse{"GiveUpAfterNotANumber", "--console --give-up-after soon", 2, "'soon'"},
        TBadUse{"GiveUpAfterNegative", "--console --give-up-after=-1", 2, "'-1'"},
        TBadUse{"GiveUpAfterInfinite", "--console --give-up-after inf", 2, "'inf'"},
        TBadUse{"GiveUpAfterWithAFile",
                "--console --give-up-after 5 --input '" + WriteTone("giveup.wav", 440, 1.0) + "'", 2,
                "--give-up-after needs --console without --input"},
        TBadUse{"GiveUpAfterForTheWindow", "--give-up-after 5", 2, "--give-up-after needs --console without --input"},
        // The tuning's names, and a scale file that cannot be used, named by
        // the option and the file's line.
        TBadUse{"TemperamentUnknown", "--console --temperament werkmeister3", 2,
                "--temperament: unknown temperament 'werkmeister3' (equal, just,"},
        TBadUse{"TemperamentWithoutName", "--console --temperament", 2, "--temperament needs a temperament (equal,"},
        TBadUse{"ScaleFileMissing", "--console --temperament /nonexistent/organ.scl", 2,
                "--temperament: /nonexistent/organ.scl: cannot be read"},
        TBadUse{"ScaleFileMalformed", "--console --temperament '" + BadScale() + "'", 2,
                "--temperament: " + BadScale() + ":5: not a pitch (cents with a '.', or a positive ratio): 'x3/2'"},
        // Scale and map files: only small regular files are read, at once.
        TBadUse{"ScaleFileIsAPipe", "--console --temperament '" + Pipe("pipe.scl") + "'", 2,
                "--temperament: " + Scratch("pipe.scl") + ": not a regular file"},
        TBadUse{"ScaleFileIsAFolder", "--console --temperament /.scl", 2, "--temperament: /.scl: "},
        TBadUse{"ScaleFileTooLarge", "--console --temperament '" + LargeScale() + "'", 2,
                "--temperament: " + LargeScale() + ": larger than 1 MB"},
        TBadUse{"KeyboardMapIsAPipe", "--console --keyboard-map '" + Pipe("pipe.kbm") + "'", 2,
                "--keyboard-map: " + Scratch("pipe.kbm") + ": not a regular file"},
        TBadUse{"KeyboardMapMissing", "--console --keyboard-map /nonexistent/organ.kbm", 2,
                "--keyboard-map: /nonexistent/organ.kbm: cannot be read"},
        TBadUse{"KeyboardMapReferenceUnmapped", "--console --keyboard-map '" + UnmappedReference() + "'", 2,
                "--keyboard-map: key 61 (the reference) plays no degree of the scale"},
        TBadUse{"KeyboardMapWithoutFile", "--console --keyboard-map", 2, "--keyboard-map needs a Scala keyboard map"},
        TBadUse{"KeyUnknown", "--console --key H", 2, "--key: not a note name"},
        // What the user typed is shown escaped, on one line, clipped.
        TBadUse{"KeyWithAnEscape", "--console --key \"$(printf 'C\\033[2J')\"", 2, "'C\\x1b[2J'"},
        TBadUse{"InstrumentWithAnEscape", "--console --instrument \"$(printf 'g\\033[5m')\"", 2,
                "unknown instrument 'g\\x1b[5m' (guitar,"},
        TBadUse{"TemperamentWithATitle", "--console --temperament \"$(printf 'x\\033]0;owned\\007.scl')\"", 2,
                "--temperament: x\\x1b]0;owned\\x07.scl: cannot be read"},
        TBadUse{"TemperamentWithALineFeed", "--console --temperament \"$(printf 'werckmeister3\\n.')\"", 2,
                "unknown temperament 'werckmeister3\\x0a.' (equal,"},
        TBadUse{"TransposeALongWord", "--console --transposition " + std::string(100000, 'B'), 2,
                "BBB[... 99800 bytes ...]BBB"},
        // The scale's line is quoted by its start only: its escape never shows.
        TBadUse{"ScaleLineHugeAndEscaped", "--console --temperament '" + HugeScaleLine() + "'", 2,
                ":4: not a pitch (cents with a '.', or a positive ratio): "
                "'qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq...' (try"},
        TBadUse{"ReadingsPerSecondFraction", "--console --readings-per-second 10.5", 2,
                "--readings-per-second needs a whole number of readings a second (1 to 50) (try"},
        TBadUse{"TranspositionUnknown", "--console --transposition A", 2,
                "--transposition: not one of C, Bb, Eb, F, G"},
        TBadUse{"InstrumentUnknown", "--instrument banjo", 2,
                "--instrument: unknown instrument 'banjo' (guitar, guitar-drop-d, bass4"},
        // Below 11025/256 Hz the file device does not reach the capture rate.
        TBadUse{"RateTooLow", "--console --input '" + WriteTone("low.wav", 10, 60, 40, 1) + "'", 1,
                "low.wav: the sample rate of 40 Hz is too low; the lowest rate accepted is 44 Hz"},
        TBadUse{"StandardInputIsEmpty", "--console --input -", 1, "standard input: "},
        TBadUse{"UnknownFormat", "--console --format xml", 2, "--format needs log, board, jsonl or csv"},
        TBadUse{"FormatWithoutConsole", "--format jsonl", 2, "--format needs --console"},
        TBadUse{"OutputWithoutConsole", "--output log.csv", 2, "--output needs --console"},
        TBadUse{"OutputWithoutFile", "--console --output", 2, "--output needs a file name"},
        TBadUse{"BoardIntoAFile", "--console --format board --output board.txt", 2,
                "--output needs --format log, jsonl or csv"},
        // The output is opened before the capture starts; its failures are bad input.
        TBadUse{"OutputInAMissingFolder", "--console --input '" + OneBuffer() + "' --output /nonexistent/out.jsonl", 1,
                "tonwick: /nonexistent/out.jsonl: No such file or directory"},
        TBadUse{"OutputIsAFolder", "--console --format csv --input '" + OneBuffer() + "' --output /", 1,
                "tonwick: /: Is a directory"},
        TBadUse{"FullDiskJsonl", "--console --format jsonl --input '" + OneBuffer() + "' --output /dev/full", 1,
                "tonwick: /dev/full: No space left on device"},
        TBadUse{"FullDiskCsv", "--console --format csv --input '" + OneBuffer() + "' --output /dev/full", 1,
                "tonwick: /dev/full: No space left on device"},
        TBadUse{"FullDiskLog", "--console --format log --input '" + OneBuffer() + "' --output /dev/full", 1,
                "tonwick: /dev/full: No space left on device"},
        TBadUse{"PlotWithoutInput", "--plot out.png", 2, "--plot needs --input"},
        TBadUse{"PlotNeitherPngNorSvg", "--input tone.wav --plot out.jpg", 2,
                "--plot needs a file name ending in .png or .svg"},
        TBadUse{"PlotOfNoName", "--input tone.wav --plot .png", 2, "--plot needs a file name ending in .png or .svg"},
        TBadUse{"PlotSizeTooSmall", "--input tone.wav --plot out.png --plot-size 100x80", 2,
                "--plot-size needs a size"},
        TBadUse{"PlotSizeNotASize", "--input tone.wav --plot out.png --plot-size large", 2, "--plot-size needs a size"},
        TBadUse{"PlotSizeTooLarge", "--input tone.wav --plot out.png --plot-size 90000x600", 2,
                "--plot-size needs a size"},
        TBadUse{"PlotAxisUnknown", "--input tone.wav --plot out.png --plot-axis loud", 2,
                "--plot-axis needs linear or log"},
        TBadUse{"PlotSizeWithoutPlot", "--input tone.wav --plot-size 800x600", 2, "--plot-size needs --plot"},
        TBadUse{"PlotWithConsole", "--console --input tone.wav --plot out.png", 2,
                "--plot and --console exclude each other"},
        TBadUse{"NoStoredSettingsForTheWindow", "--no-stored-settings", 2,
                "--no-stored-settings needs --console, --plot or --play"},
        TBadUse{"NoStoredSettingsWithCalibrate", "--calibrate 440 --no-stored-settings", 2,
                "--no-stored-settings and --calibrate exclude each other"},
        TBadUse{"PlayWithConsole", "--play A4 --console", 2,
                "--play runs alone: not with --console, --plot or --input"},
        TBadUse{"PlayWithAFile", "--play A4 --input tone.wav", 2,
                "--play runs alone: not with --console, --plot or --input"},
        TBadUse{"PlayAnUnknownNote", "--play H4", 2, "--play needs a note name such as A4, E2 or Bb3"},
        TBadUse{"PlayBelowHearing", "--play 10", 2, "--play needs a note name"},
        TBadUse{"PlayLevelAboveFullScale", "--play A4 --play-level 3", 2,
                "--play-level needs a level in dBFS (-60 to 0)"},
        TBadUse{"PlaySecondsWithoutPlay", "--play-seconds 5", 2, "--play-seconds needs --play"},
        TBadUse{"PlotToAMissingFolder",
                "--input '" + WriteTone("plotted.wav", 440, 1.0) + "' --plot /nonexistent/dir/out.png", 1,
                "cannot write /nonexistent/dir/out.png"}),
    [](const auto& item) { return std::string(item.param.Name); });

TEST(Console, UnreadableFileIsRefused) {
    // Permission bits do not stop root, so the file would open and the test would fail for no
    // fault of the program. The skip comes before Unreadable() is called.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const TRun run = RunProgram("--console --input '" + Unreadable() + "'");
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("locked.wav"), std::string::npos) << run.Err;
}

TEST(Console, ListInputsWithoutASoundServerSaysSo) {
    // PulseAudio clients take the server's address from PULSE_SERVER. A socket that does not exist
    // gives the same result on a desktop with a running sound server as on a build machine without
    // one.
    const TRun run = RunProgram("--list-inputs", "", 60, "PULSE_SERVER=unix:/nonexistent/tonwick/native");
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Out.empty()) << ::testing::PrintToString(run.Out);
    EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << "one line: " << run.Err;
    // Also catches an empty standard error, which the check for one line lets through.
    EXPECT_NE(run.Err.find("no sound server"), std::string::npos) << run.Err;
}

TEST(Program, WithoutADisplayPointsToTheConsole) {
    const TRun run = RunProgram("");  // the window, where no display server answers
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Out.empty());
    EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << "one line: " << run.Err;
    // The complaint has to name the option that works without a display; an empty standard error
    // fails here too.
    EXPECT_NE(run.Err.find("--console"), std::string::npos) << run.Err;
}

// Qt's own options are no usage errors: the console takes them and ignores
// them (the window's and the picture's tests have theirs).
TEST(Console, TakesQtsOwnOptionsAndIgnoresThem) {
    // Three forms of option: a value as the next word, a value after '=', and none. "Fusion" must
    // be consumed together with -style, or it would be refused as a stray argument like the one in
    // the table.
    const TRun console = RunProgram("--console -style Fusion --platform=xcb -reverse --input '" + OneBuffer() + "'");
    EXPECT_EQ(console.Status, 0) << console.Err;
    // The run must still do its work: one buffer in the file, one readout.
    EXPECT_EQ(Readouts(console).size(), 1u) << console.Err;
}

TEST(Console, HelpAndVersion) {
    const TRun help = RunProgram("--help");
    EXPECT_EQ(help.Status, 0);
    ASSERT_FALSE(help.Out.empty());
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // first line begins with the usage text.
    EXPECT_EQ(help.Out[0].rfind("Usage: tonwick", 0), 0u);
    // The help is wrapped to the terminal's width: read it as one text.
    std::string text;
    for (const std::string& line : help.Out) {
        std::istringstream words(line);
        // Splitting at white space drops indents and line breaks, and each word gets one blank
        // after it. A phrase wrapped after "reads the" is therefore found as if it stood on one
        // line.
        for (std::string word; words >> word;) text += word + " ";
    }
    EXPECT_NE(text.find("'-' reads the file from standard input"), std::string::npos) << text;
    const TRun version = RunProgram("--version");
    EXPECT_EQ(version.Status, 0);
    // Compares the whole output, so an extra line fails as well as another version.
    EXPECT_EQ(version.Out, std::vector<std::string>{"tonwick 1.0"});
}

#ifdef TONWICK_MAN_PAGE
// The manual page lists every option that --help lists, is valid roff, and
// cmake --install puts it into section 1 of the manual.
TEST(Console, ManualPageListsEveryOptionAndIsInstalled) {
    const std::string page = Slurp(TONWICK_MAN_PAGE);
    ASSERT_FALSE(page.empty()) << TONWICK_MAN_PAGE;
    const TRun help = RunProgram("--help");
    ASSERT_EQ(help.Status, 0);
    // Matches a line of two blanks, "--", a name and, after exactly one blank, an optional word
    // for the value. "  --input FILE  text" gives "input" and "FILE". With two or more blanks
    // after the name the second group stays unmatched, so a description in its own column is not
    // taken for a value.
    const std::regex option(R"(^  --([a-z0-9-]+)(?: ([A-Za-z]+))?.*)");
    int listed = 0;
    for (const std::string& line : help.Out) {
        std::smatch m;
        if (!std::regex_match(line, m, option)) continue;
        ++listed;
        std::string name = m[1];
        std::string roff;
        // A plain '-' is a hyphen in roff and '\-' a minus, so the page must write options with
        // the latter: "plot-size" becomes "plot\-size".
        for (const char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        // .BI sets its arguments in bold and italic by turns and joins them without a space, so
        // the blank before the value must be inside the quotes: .BI \-\-input " FILE". An option
        // without a value is plain .B.
        const std::string entry =
            m[2].matched ? ".BI \\-\\-" + roff + " \" " + std::string(m[2]) + "\"" : ".B \\-\\-" + roff;
        // The entry must be the whole line right after .TP. The closing line feed keeps --plot
        // from being satisfied by the entry of --plot-size.
        EXPECT_NE(page.find(".TP\n" + entry + "\n"), std::string::npos) << "--" << name << " is not in the page";
    }
    // If the layout of --help changed so that no line matched, the loop would check nothing and
    // pass; this makes it fail.
    EXPECT_GT(listed, 0);

    // groff is optional: where it is not installed, only the check of the roff is left out.
    if (std::system("command -v groff >/dev/null 2>&1") == 0) {
        const std::string warnings = Scratch("groff-warnings");
        // -ww turns on all warnings and -z suppresses the formatted page, so the messages on
        // standard error are all that remains to look at.
        const std::string check = "groff -man -ww -z '" + std::string(TONWICK_MAN_PAGE) + "' 2>'" + warnings + "'";
        EXPECT_EQ(std::system(check.c_str()), 0);
        // Warnings need not change groff's exit status, so the text is checked as well as the
        // status.
        EXPECT_EQ(Slurp(warnings), "");
    }

    // A prefix of its own keeps the installation out of the system's folders.
    const std::string prefix = Scratch("prefix");
    const std::string install = std::string("'") + TONWICK_CMAKE + "' --install '" + TONWICK_BUILD_DIR +
                                "' --prefix '" + prefix + "' >/dev/null";
    // Stops here on a failed installation, since the comparison below needs the files it puts in
    // place.
    ASSERT_EQ(std::system(install.c_str()), 0);
    // The installed page must equal the tested one byte for byte, so the checks above hold for
    // what users get.
    EXPECT_EQ(Slurp(prefix + "/share/man/man1/tonwick.1"), page);
}
#endif

}  // namespace
