// `tonwick --input FILE --plot OUT` run as the real program with no display:
// a PNG of the requested size whose spectrum marks the file's tone at its
// column, an SVG, and a path that cannot be written.
#include <QApplication>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/plots/PlotTestSupport.h"
#include "tests/support/Scratch.h"
#include "tests/support/SoundFiles.h"

namespace plot_tests {
namespace {

std::string Scratch(const std::string& name) { return tonwick::test::ProcessScratch("tonwick-plot-", name); }

// `seconds` of a sine at `hz` as 16-bit mono WAV at 44.1 kHz, half full scale.
std::string WriteTone(const std::string& name, double hz, double seconds) {
    const std::string path = Scratch(name);
    EXPECT_EQ(sound_files::WriteTone(path, hz, seconds), "");
    return path;
}

struct TRun {
    int status = -1;
    std::string err;
};

// Runs the program with no display and no runtime folder (where Qt has
// notes of its own to make), after the shell commands `before`.
TRun RunProgram(const std::string& args, const std::string& before = "") {
    const std::string err = Scratch("stderr");
    const std::string command = before +
                                std::string(
                                    "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "
                                    "-u XDG_RUNTIME_DIR '") +
                                TONWICK_PROGRAM + "' " + args + " </dev/null >/dev/null 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    TRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
    std::ifstream in(err);
    std::stringstream s;
    s << in.rdbuf();
    run.err = s.str();
    return run;
}

// The columns of the first long vertical runs of the frame's colour: the
// left and right edges of the topmost plot in rows [top, bottom).
bool PlotEdges(const QImage& image, int top, int bottom, int* left, int* right) {
    const QColor frame = ColoursFor(QApplication::palette()).frame;
    std::vector<int> edges;
    for (int x = 0; x < image.width(); ++x) {
        int run = 0, best = 0;
        for (int y = top; y < bottom; ++y) {
            run = image.pixelColor(x, y).rgb() == frame.rgb() ? run + 1 : 0;
            best = std::max(best, run);
        }
        if (best > (bottom - top) / 2) edges.push_back(x);
    }
    if (edges.size() < 2) return false;
    *left = edges.front();
    *right = edges.back();
    return true;
}

TEST(PlotProgram, WritesAPngOfTheRequestedSizeWithTheToneMarked) {
    const std::string input = WriteTone("tone1000.wav", 1000.0, 4.0);
    const std::string output = Scratch("tone1000.png");
    const TRun run = RunProgram("--input '" + input + "' --plot '" + output + "' --plot-size 1000x640");
    ASSERT_EQ(run.status, 0) << run.err;
    QImage image(QString::fromStdString(output));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1000, 640));

    // The spectrum fills the upper part of the picture.
    int left = 0, right = 0;
    ASSERT_TRUE(PlotEdges(image, 0, image.height() / 2, &left, &right));
    int top = 0, bottom = 0;
    const QColor frame = ColoursFor(QApplication::palette()).frame;
    for (top = 0; top < image.height() && image.pixelColor((left + right) / 2, top).rgb() != frame.rgb(); ++top) {
    }
    for (bottom = top + 1; bottom < image.height() && image.pixelColor((left + right) / 2, bottom).rgb() != frame.rgb();
         ++bottom) {
    }
    const QRect plot(left, top, right - left + 1, bottom - top + 1);
    ASSERT_GT(plot.width(), 500);
    ASSERT_GT(plot.height(), 150);
    const double expected = ExpectedColumn(1000.0, plot, TFrequencyAxis::Linear);
    const TPeak peak = CurveTop(image, plot, plot.right());
    EXPECT_NEAR(peak.column, expected, 1.5);
    const TBlob marker = Blob(image, QRect(static_cast<int>(expected) - 6, peak.row - 12, 13, 11),
                              ColoursFor(QApplication::palette()).largest);
    EXPECT_GE(marker.count, 8) << "no marker above the peak";
    EXPECT_NEAR(marker.column, expected, 1.5);
}

TEST(PlotProgram, WritesAnSvgAndALogAxisOnRequest) {
    const std::string input = WriteTone("tone440.wav", 440.0, 2.0);
    const std::string output = Scratch("tone440.svg");
    const TRun run = RunProgram("--input '" + input + "' --plot '" + output + "' --plot-axis log");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "nothing on standard error, Qt's notes included";
    QFile svg(QString::fromStdString(output));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QByteArray text = svg.readAll();
    EXPECT_TRUE(text.contains("<svg")) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains("logarithmic"));
    EXPECT_TRUE(text.contains("tone440.wav"));
}

// Qt's own options do not take the picture to a display: it is drawn
// offscreen whatever they name.
TEST(PlotProgram, IsDrawnOffscreenWhateverQtsOptionsSay) {
    const std::string input = WriteTone("qtoptions.wav", 440.0, 2.0);
    const std::string output = Scratch("qtoptions.png");
    const TRun run = RunProgram("-platform xcb -style Fusion --input '" + input + "' --plot '" + output + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(QImage(QString::fromStdString(output)).isNull());
}

TEST(PlotProgram, AnUnwritablePathIsOneClearLineAndStatus1) {
    const std::string input = WriteTone("short440.wav", 440.0, 1.0);
    const std::string folder = Scratch("folder.png");
    mkdir(folder.c_str(), 0700);
    for (const std::string& output : {std::string("/nonexistent/dir/out.png"), folder}) {
        const TRun run = RunProgram("--input '" + input + "' --plot '" + output + "'");
        EXPECT_EQ(run.status, 1) << output;
        EXPECT_NE(run.err.find("cannot write " + output), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
    if (geteuid() != 0) {
        const std::string locked = Scratch("locked");
        mkdir(locked.c_str(), 0500);
        const TRun run = RunProgram("--input '" + input + "' --plot '" + locked + "/out.png'");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
    }
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A target that takes only part of the picture (a file system that fills,
// here a file-size limit; /dev/full behind a link): status 1, one line with
// the system's reason, and no part of the picture anywhere. The file that
// stood there keeps its content; the device stays a device.
TEST(PlotProgram, AFullTargetKeepsWhatStoodThereAndIsStatus1) {
    const std::string input = WriteTone("full440.wav", 440.0, 1.0);
    const std::string folder = Scratch("full");
    mkdir(folder.c_str(), 0700);
    const std::string picture = folder + "/old.svg";
    std::ofstream(picture) << "old\n";
    const TRun full = RunProgram("--input '" + input + "' --plot '" + picture + "'", "ulimit -f 16; trap '' XFSZ; ");
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_EQ(full.err, "tonwick: cannot write " + picture + ": " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(Slurp(picture), "old\n");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"old.svg"}) << "a part of the picture was left behind";

    const std::string link = folder + "/device.png";
    ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
    const TRun device = RunProgram("--input '" + input + "' --plot '" + link + "'");
    EXPECT_EQ(device.status, 1) << device.err;
    EXPECT_EQ(device.err, "tonwick: cannot write " + link + ": " + std::strerror(ENOSPC) + "\n");
    struct stat info {};
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "the device was replaced";
}

}  // namespace
}  // namespace plot_tests
