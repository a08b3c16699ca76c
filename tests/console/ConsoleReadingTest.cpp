// The precise reading in the console: the plain log stays as it is with
// the reading's options, and the calibration against a reference tone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/console/ConsoleRun.h"

namespace {

using namespace tonwick::test;

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// The plain log without its timing lines, which differ from run to run.
std::vector<std::string> WithoutTimings(const TRun& run) {
    std::vector<std::string> lines;
    for (const std::string& line : run.Out)
        if (line.rfind("Avg. buffer process time: ", 0) != 0) lines.push_back(line);
    return lines;
}

TEST(Console, PlainLogIsTheSameWithTheReadingOptions) {
    const std::string file = WriteTone("plain-reading.wav", 440.0, 3.2, 11025, 1);
    const TRun plain = RunProgram("--console --input '" + file + "'");
    const TRun reading = RunProgram("--console --a4 415 --ppm 1000 --input '" + file + "'");
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    ASSERT_EQ(reading.Status, 0) << reading.Err;
    EXPECT_EQ(reading.Out.size(), plain.Out.size());
    EXPECT_EQ(WithoutTimings(reading), WithoutTimings(plain));
}

// Calibration on a sound file recorded by a card that runs 200 ppm fast:
// its true rate is 11025 * (1 + 200e-6), so a reference tone of f Hz lies at
// f / (1 + 200e-6) in the file, read at the nominal 11025 Hz. Calibrating
// against f must give +200 ppm.
struct TCalibrationCase {
    const char* Name;
    double ReferenceHz;
    // How far the result may lie from +200 ppm: this many of its printed
    // uncertainties, and never less than 1 ppm.
    double Sigmas;
};

void PrintTo(const TCalibrationCase& c, std::ostream* os) { *os << c.Name; }

class ConsoleCalibration : public ::testing::TestWithParam<TCalibrationCase> {};

TEST_P(ConsoleCalibration, AFileFromACardTooFastBy200PpmReadsPlus200) {
    const TCalibrationCase& c = GetParam();
    const double recordedHz = c.ReferenceHz / (1.0 + 200e-6);
    const std::string file = WriteTone(std::string("fast-") + c.Name + ".wav", recordedHz, 6.0, 11025, 1);
    char reference[32];
    std::snprintf(reference, sizeof reference, "%.9g", c.ReferenceHz);
    const TRun run = RunProgram(std::string("--calibrate ") + reference + " --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    // Standard output holds the result alone, standard error the plain log,
    // ending as every run does.
    ASSERT_EQ(run.Out.size(), 2u) << ::testing::PrintToString(run.Out);
    EXPECT_EQ(run.Err.substr(0, std::string("Messages\n").size()), "Messages\n") << run.Err;
    EXPECT_TRUE(run.Err.ends_with("\nClosing\n")) << run.Err;
    const std::string& result = run.Out[0];
    double ppm = 0.0, uncertaintyPpm = 0.0;
    ASSERT_EQ(std::sscanf(result.c_str(), "Clock correction: %lf ppm \u00b1 %lf (", &ppm, &uncertaintyPpm), 2)
        << result;
    EXPECT_NE(result.find(std::string(" measured against ") + reference + " Hz)"), std::string::npos) << result;
    EXPECT_NEAR(ppm, 200.0, std::max(1.0, c.Sigmas * uncertaintyPpm)) << result;
    // A file's rate is exact: the correction is printed for --ppm, not stored.
    const std::string printedPpm = result.substr(18, result.find(" ppm") - 18);  // after "Clock correction: "
    EXPECT_EQ(run.Out.back(), "Not stored: a sound file's rate is exact; apply it with --ppm " + printedPpm);
    EXPECT_FALSE(Exists(Scratch("config") + "/tonwick/tonwick.conf"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleCalibration,
                         ::testing::Values(TCalibrationCase{"OnABin", BinToneHz*(1.0 + 200e-6), 0.0},
                                           TCalibrationCase{"BetweenBins", 440.0, 3.0}),
                         [](const auto& item) { return std::string(item.param.Name); });

TEST(Console, CalibrationWithoutASteadyReferenceToneStoresNothing) {
    struct Row {
        const char* name;
        double toneHz;
        double seconds;
        const char* err;  // the one line on standard error
        // The last buffer processed: the run stops once the calibration has
        // given up, though buffers already delivered are still shown (at
        // most the recorder's ring of 8).
        int firstLast, lastLast;
    } rows[] = {
        {"AnotherTone", 440.0, 6.0, "tonwick: calibration: no steady tone near 880 Hz in 5.9 s of input (a steady 440.",
         8, 8},
        // 15 s of input are 20.2 buffers: the 21st ends the run, long
        // before the file's end (53 buffers).
        {"Silence", 0.0, 40.0,
         "tonwick: calibration: no steady tone near 880 Hz within 15 s (last heard: no tone); nothing stored\n", 21,
         21 + 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file =
            WriteTone(std::string("unsteady-") + row.name + ".wav", row.toneHz, row.seconds, 11025, 1);
        const TRun run = RunProgram("--calibrate 880 --input '" + file + "'");
        EXPECT_EQ(run.Status, 1);
        // Nothing on standard output; on standard error the plain log, then
        // the one line that says why.
        EXPECT_TRUE(run.Out.empty()) << ::testing::PrintToString(run.Out);
        std::vector<std::string> err;
        std::stringstream lines(run.Err);
        for (std::string line; std::getline(lines, line);) err.push_back(line);
        ASSERT_GE(err.size(), 2u) << run.Err;
        std::string why = row.err;
        if (why.back() == '\n') why.pop_back();  // the lines come without theirs
        EXPECT_EQ(err.back().rfind(why, 0), 0u) << run.Err;
        EXPECT_EQ(err[err.size() - 2], "Closing");
        int last = 0;
        for (const std::string& line : err) std::sscanf(line.c_str(), "Buffer # %d", &last);
        EXPECT_GE(last, row.firstLast);
        EXPECT_LE(last, row.lastLast);
        EXPECT_FALSE(Exists(Scratch("config") + "/tonwick/tonwick.conf"));
    }
}

// A scale of any size keeps A4, a keyboard map's reference replaces it,
// and a stored scale that cannot be read gives equal temperament with a
// message that says so (a named pipe, which once held every run up).
TEST(Console, ScalesKeepTheirReferenceAndABadStoredScaleSaysSo) {
    const std::string nineteen = Scratch("nineteen.scl");
    {
        std::ofstream scale(nineteen);
        scale << "! nineteen.scl\n19-tone equal temperament\n19\n\n";
        char cents[32];
        for (int step = 1; step <= 19; ++step) {
            std::snprintf(cents, sizeof cents, "%.9f", 1200.0 * step / 19.0);
            scale << cents << "\n\n";
        }
    }
    const std::string baroque = Scratch("baroque.kbm");
    std::ofstream(baroque) << "! baroque.kbm\n12\n0\n127\n60\n69\n415.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n";
    const std::string pipe = Scratch("stored.scl");
    ::unlink(pipe.c_str());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string config = Scratch("config") + "/tonwick";
    const struct {
        const char* name;
        double hz;
        std::string args;
        std::string stored;  // the settings file's [tuning] lines
        std::string note;    // of every reading
        std::string message;
    } cases[] = {
        {"NineteenTones", 440.0, "--temperament '" + nineteen + "'", "", "\"note\": \"14:4\"", ""},
        {"KeyboardMap", 415.0, "--temperament meantone --keyboard-map '" + baroque + "'", "", "\"note\": \"A4\"", ""},
        {"StoredMap", 415.0, "", "keyboard_map=" + baroque + "\n", "\"note\": \"A4\"", ""},
        {"StoredPipe", 440.0, "", "temperament=" + pipe + "\n", "\"note\": \"A4\"",
         "{\"t\": 0, \"message\": \"The stored temperament cannot be used (" + pipe +
             ": not a regular file); equal temperament instead\"}"},
        // The command line's scale replaces the stored one, which is then not read.
        {"StoredPipeReplaced", 440.0, "--temperament equal", "temperament=" + pipe + "\n", "\"note\": \"A4\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::mkdir(Scratch("config").c_str(), 0700);
        ::mkdir(config.c_str(), 0700);
        std::ofstream(config + "/tonwick.conf") << "[tuning]\n" << c.stored;
        const std::string file = WriteTone(std::string("scale-") + c.name + ".wav", c.hz, 3.2, 11025, 1);
        const TRun run = RunProgram("--console --format jsonl --input '" + file + "' " + c.args, "", 20);
        EXPECT_EQ(run.Status, 0) << run.Err;
        std::size_t readings = 0;
        std::vector<std::string> messages;
        for (const std::string& line : run.Out) {
            if (line.find("\"message\"") != std::string::npos) {
                if (line.find("Stopped") == std::string::npos && line.find("Closing") == std::string::npos)
                    messages.push_back(line);
                continue;
            }
            ++readings;
            EXPECT_NE(line.find(c.note), std::string::npos) << line;
            // At 0 cents to the reading's own precision.
            double cents = 99.0;
            const std::size_t at = line.find("\"cents\": ");
            if (at != std::string::npos) std::sscanf(line.c_str() + at + 9, "%lf", &cents);
            EXPECT_LT(std::abs(cents), 0.01) << line;
        }
        EXPECT_EQ(readings, 4u);
        EXPECT_EQ(messages, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
        std::remove((config + "/tonwick.conf").c_str());
    }
    ::unlink(pipe.c_str());
}

}  // namespace
