// The console front-end as users and scripts meet it: `tonwick --console`
// run as a child process, its plain log read back line by line, its exit
// status and its one-line complaints about bad use and bad input.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TRun {
    int Status = -1;
    std::vector<std::string> Out;  // standard output, line by line
    std::string Err;               // standard error
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Files of this test process only: ctest runs the cases side by side.
std::string Scratch(const std::string& name) {
    static const std::string dir = [] {
        std::string d = ::testing::TempDir() + "tonwick-console-" + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        return d + "/";
    }();
    return dir + name;
}

// Runs the program with `args` (shell words), standard output and error to
// files: not a terminal, so the console writes its plain log.
TRun RunProgram(const std::string& args) {
    const std::string out = Scratch("stdout"), err = Scratch("stderr");
    // No display server for the window: none of these reach one.
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '") +
                                TONWICK_PROGRAM + "' " + args + " </dev/null >'" + out +
                                "' 2>'" + err + "'";
    TRun run;
    const int raw = std::system(command.c_str());
    run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    std::stringstream lines(Slurp(out));
    for (std::string line; std::getline(lines, line);) run.Out.push_back(line);
    run.Err = Slurp(err);
    return run;
}

// Writes `seconds` of a sine at `hz` as 16-bit PCM WAV with `channels`
// channels at `rate` Hz (every channel the same tone, at half full scale).
std::string WriteTone(const std::string& name, double hz, double seconds, int rate = 44100, int channels = 2) {
    const std::string path = Scratch(name);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(seconds * rate);
    std::vector<double> block(static_cast<std::size_t>(frames * channels));
    for (sf_count_t t = 0; t < frames; ++t)
        for (int c = 0; c < channels; ++c)
            block[static_cast<std::size_t>(t * channels + c)] = 0.5 * std::sin(2 * M_PI * hz * t / rate);
    sf_writef_double(file, block.data(), frames);
    sf_close(file);
    return path;
}

// The read-out lines ("440 Hz") of a plain log: the line after each timing line.
std::vector<std::string> Readouts(const TRun& run) {
    std::vector<std::string> readouts;
    for (std::size_t i = 0; i + 1 < run.Out.size(); ++i)
        if (run.Out[i].rfind("Avg. buffer process time: ", 0) == 0) readouts.push_back(run.Out[i + 1]);
    return readouts;
}

TEST(Console, PlainLogOfASoundFile) {
    // 44.1 kHz stereo, 16 bits: mixed down and resampled to 11025 Hz mono,
    // 8 bits. 3.2 s give four full buffers of 8192 samples and a rest.
    const std::string file = WriteTone("tone440.wav", 440.0, 3.2);
    const TRun run = RunProgram("--console --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");

    const std::vector<std::string> head(run.Out.begin(), run.Out.begin() + std::min<std::size_t>(7, run.Out.size()));
    EXPECT_EQ(head, (std::vector<std::string>{"Messages", "---------", "Running", "Buffer # ",
                                              "Largest frequency component", "2nd largest freq. componenent",
                                              "Performance statistics"}));
    // Then per buffer: its four board lines and the read-out; the run ends
    // with Stop and the device's close.
    ASSERT_EQ(run.Out.size(), 7u + 4 * 5 + 2) << ::testing::PrintToString(run.Out);
    for (int b = 0; b < 4; ++b) {
        const std::size_t at = 7 + 5 * static_cast<std::size_t>(b);
        EXPECT_EQ(run.Out[at], "Buffer # " + std::to_string(b + 1));
        EXPECT_EQ(run.Out[at + 1].rfind(" Max Freq: 44", 0), 0u) << run.Out[at + 1];
        EXPECT_EQ(run.Out[at + 2].rfind(" 2nd Freq: 4", 0), 0u) << run.Out[at + 2];
        EXPECT_EQ(run.Out[at + 3].rfind("Avg. buffer process time: ", 0), 0u);
    }
    for (const std::string& readout : Readouts(run)) {
        int hz = 0;
        ASSERT_EQ(std::sscanf(readout.c_str(), "%d Hz", &hz), 1) << readout;
        EXPECT_NEAR(hz, 440, 1) << readout;
        EXPECT_EQ(readout, std::to_string(hz) + " Hz");
    }
    EXPECT_EQ(run.Out[run.Out.size() - 2], "Stopped");
    EXPECT_EQ(run.Out.back(), "Closing");
}

TEST(Console, ToneAtTheCaptureRateIsFound) {
    const std::string file = WriteTone("tone1000.wav", 1000.0, 1.6, 11025, 1);
    const TRun run = RunProgram("--console --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    const auto readouts = Readouts(run);
    ASSERT_EQ(readouts.size(), 2u);
    for (const std::string& readout : readouts) {
        int hz = 0;
        ASSERT_EQ(std::sscanf(readout.c_str(), "%d Hz", &hz), 1) << readout;
        EXPECT_NEAR(hz, 1000, 1) << readout;
    }
}

struct TBadUse {
    const char* Name;
    std::string Args;
    int Status;
    const char* ErrPart;  // part of the one line on standard error
};

void PrintTo(const TBadUse& c, std::ostream* os) { *os << c.Name; }

class ConsoleBadUse : public ::testing::TestWithParam<TBadUse> {};

TEST_P(ConsoleBadUse, OneClearLineAndTheRightStatus) {
    const TBadUse& c = GetParam();
    const TRun run = RunProgram(c.Args);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_TRUE(run.Out.empty()) << ::testing::PrintToString(run.Out);
    ASSERT_FALSE(run.Err.empty());
    EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << "one line: " << run.Err;
    EXPECT_NE(run.Err.find(c.ErrPart), std::string::npos) << run.Err;
}

std::string NotAudio() {
    const std::string path = Scratch("notes.txt");
    std::ofstream(path) << "these are notes, not sound\n";
    return path;
}

std::string Unreadable() {
    const std::string path = Scratch("locked.wav");
    WriteTone("locked.wav", 440, 1.0);
    std::system(("chmod 000 '" + path + "'").c_str());
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleBadUse,
    ::testing::Values(
        TBadUse{"UnknownOption", "--console --loud", 2, "unknown option '--loud'"},
        TBadUse{"InputWithoutFile", "--console --input", 2, "--input needs a file name"},
        TBadUse{"RealtimeWithoutInput", "--console --realtime", 2, "--realtime needs --input"},
        TBadUse{"SwitchWithValue", "--console=yes", 2, "--console takes no value"},
        TBadUse{"NegativeWait", "--console --give-up-after -1", 2, "--give-up-after needs a number of seconds"},
        TBadUse{"StrayArgument", "--console tone.wav", 2, "unexpected argument 'tone.wav'"},
        TBadUse{"MissingFile", "--console --input /nonexistent/tone.wav", 1, "/nonexistent/tone.wav"},
        TBadUse{"NotAudio", "--console --input '" + NotAudio() + "'", 1, "notes.txt"},
        TBadUse{"Directory", "--console --input /", 1, "/"},
        TBadUse{"NoFullBuffer", "--console --input '" + WriteTone("short.wav", 440, 0.5) + "'", 1,
                "not one full buffer"},
        TBadUse{"PlotWithoutInput", "--plot out.png", 2, "--plot needs --input"},
        TBadUse{"PlotNeitherPngNorSvg", "--input tone.wav --plot out.jpg", 2,
                "--plot needs a file name ending in .png or .svg"},
        TBadUse{"PlotOfNoName", "--input tone.wav --plot .png", 2, "--plot needs a file name ending in .png or .svg"},
        TBadUse{"PlotSizeTooSmall", "--input tone.wav --plot out.png --plot-size 100x80", 2, "--plot-size needs a size"},
        TBadUse{"PlotSizeNotASize", "--input tone.wav --plot out.png --plot-size large", 2, "--plot-size needs a size"},
        TBadUse{"PlotSizeTooLarge", "--input tone.wav --plot out.png --plot-size 90000x600", 2,
                "--plot-size needs a size"},
        TBadUse{"PlotAxisUnknown", "--input tone.wav --plot out.png --plot-axis loud", 2,
                "--plot-axis needs linear or log"},
        TBadUse{"PlotSizeWithoutPlot", "--input tone.wav --plot-size 800x600", 2, "--plot-size needs --plot"},
        TBadUse{"PlotWithConsole", "--console --input tone.wav --plot out.png", 2,
                "--plot and --console exclude each other"},
        TBadUse{"PlotToAMissingFolder",
                "--input '" + WriteTone("plotted.wav", 440, 1.0) + "' --plot /nonexistent/dir/out.png", 1,
                "cannot write /nonexistent/dir/out.png"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Console, UnreadableFileIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const TRun run = RunProgram("--console --input '" + Unreadable() + "'");
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("locked.wav"), std::string::npos) << run.Err;
}

TEST(Program, WithoutADisplayPointsToTheConsole) {
    const TRun run = RunProgram("");  // the window, where no display server answers
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Out.empty());
    EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << "one line: " << run.Err;
    EXPECT_NE(run.Err.find("--console"), std::string::npos) << run.Err;
}

TEST(Console, HelpAndVersion) {
    const TRun help = RunProgram("--help");
    EXPECT_EQ(help.Status, 0);
    ASSERT_FALSE(help.Out.empty());
    EXPECT_EQ(help.Out[0].rfind("Usage: tonwick", 0), 0u);
    const TRun version = RunProgram("--version");
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, std::vector<std::string>{"tonwick 1.0"});
}

}  // namespace
