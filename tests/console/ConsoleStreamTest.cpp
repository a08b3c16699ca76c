// Readings for programs: the console's JSON Lines and CSV streams, on
// standard output or into a file, a reader that goes away, and numbers in
// C notation under any locale.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/console/ConsoleRun.h"
#include "tests/support/Scratch.h"

namespace {

using namespace tonwick::test;

// Each line of the run's standard output as a JSON object.
std::vector<QJsonObject> JsonLines(const TRun& run) {
    std::vector<QJsonObject> objects;
    for (const std::string& line : run.Out) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        EXPECT_TRUE(doc.isObject()) << line;
        objects.push_back(doc.object());
    }
    return objects;
}

// The board's values of one buffer as the plain log shows them.
struct TBoardLine {
    std::string Hz, Amplitude, Share;  // " Max Freq: 440.1Hz,  Amplitde: 992.8,  % of total power: 99 %"
};

// The largest component of each buffer in a plain log, the locale's decimal
// separator turned into '.'.
std::vector<TBoardLine> LargestComponents(const TRun& run) {
    std::vector<TBoardLine> lines;
    const std::regex board(R"( Max Freq: ([0-9.,]+)Hz,  Amplitde: ([0-9.,]+),  % of total power: ([0-9]+) %)");
    for (const std::string& line : run.Out) {
        std::smatch m;
        if (!std::regex_match(line, m, board)) continue;
        auto point = [](std::string text) {
            std::replace(text.begin(), text.end(), ',', '.');
            return text;
        };
        lines.push_back({point(m[1]), point(m[2]), m[3]});
    }
    return lines;
}

constexpr double BufferSeconds = 8192.0 / 11025.0;

TEST(ConsoleStream, JsonLinesOfASoundFileShowWhatTheBoardShows) {
    const std::string file = WriteTone("stream440.wav", 440.0, 3.2);
    const TRun log = RunProgram("--console --input '" + file + "'");
    ASSERT_EQ(log.Status, 0) << log.Err;
    const TRun run = RunProgram("--console --format jsonl --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");

    // Four buffers, then the memo's two messages; no frame lines, nothing
    // lost or twice.
    const std::vector<QJsonObject> lines = JsonLines(run);
    ASSERT_EQ(lines.size(), 4u + 2) << ::testing::PrintToString(run.Out);
    const std::vector<std::string> readouts = Readouts(log);
    const std::vector<TBoardLine> board = LargestComponents(log);
    ASSERT_EQ(readouts.size(), 4u);
    ASSERT_EQ(board.size(), 4u);
    for (int k = 1; k <= 4; ++k) {
        const QJsonObject& o = lines[static_cast<std::size_t>(k - 1)];
        SCOPED_TRACE("buffer " + std::to_string(k));
        EXPECT_EQ(o["buffer"].toInt(), k);
        EXPECT_EQ(o["t"].toDouble(), k * 8192.0 / 11025.0);  // exact: counted in samples
        EXPECT_TRUE(o["utc"].isNull());                      // a file has no wall-clock time
        EXPECT_NEAR(o["hz"].toDouble(), 440.0, 1.0);
        EXPECT_GT(o["uncertainty_hz"].toDouble(), 0.0);
        EXPECT_EQ(o["note"].toString(), QStringLiteral("A4"));
        EXPECT_LT(std::fabs(o["cents"].toDouble()), 50.0);
        EXPECT_NEAR(o["level_dbfs"].toDouble(), -9.0, 1.0);  // a sine at half full scale
        EXPECT_EQ(o["clipped"], QJsonValue(false));
        // What a person sees on the board and the read-out.
        EXPECT_EQ(o["readout"].toString().toStdString(), readouts[static_cast<std::size_t>(k - 1)]);
        const TBoardLine& shown = board[static_cast<std::size_t>(k - 1)];
        EXPECT_EQ(o["largest_hz"].toDouble(), std::stod(shown.Hz));
        EXPECT_EQ(o["largest_amplitude"].toDouble(), std::stod(shown.Amplitude));
        EXPECT_EQ(o["largest_share"].toDouble(), std::stod(shown.Share));
    }
    EXPECT_EQ(lines[4]["message"].toString(), QStringLiteral("Stopped"));
    EXPECT_EQ(lines[4]["t"].toDouble(), 4 * BufferSeconds);
    EXPECT_EQ(lines[5]["message"].toString(), QStringLiteral("Closing"));
    EXPECT_EQ(lines[5].size(), 2);
}

// Per reading, a sound file is read to its last frame: every reading whose
// span ends within the file, k * hop / rate seconds in, then the memo's two
// messages; the board's values are the last completed buffer's. Two runs
// write the same bytes.
struct TPerReadingCase {
    const char* Name;
    int Rate;
    int Channels;
    double Seconds;
    int ReadingsPerSecond;
    int Hop;       // round(rate / readings per second)
    int Readings;  // floor(frames / hop)
    int Buffers;   // full buffers of 8192 samples at 11025 Hz in the file
};

void PrintTo(const TPerReadingCase& c, std::ostream* os) { *os << c.Name; }

class ConsoleStreamPerReading : public ::testing::TestWithParam<TPerReadingCase> {};

TEST_P(ConsoleStreamPerReading, EveryReadingToTheEndOfTheFile) {
    const TPerReadingCase& c = GetParam();
    const std::string file =
        WriteTone(std::string("per-reading-") + c.Name + ".wav", 440.0, c.Seconds, c.Rate, c.Channels);
    const std::string args = "--console --format jsonl --readings-per-second " + std::to_string(c.ReadingsPerSecond) +
                             " --input '" + file + "'";
    const TRun run = RunProgram(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    const std::vector<QJsonObject> lines = JsonLines(run);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.Readings) + 2) << ::testing::PrintToString(run.Out);
    int previousBuffer = 0;
    for (int k = 1; k <= c.Readings; ++k) {
        const QJsonObject& o = lines[static_cast<std::size_t>(k - 1)];
        SCOPED_TRACE("reading " + std::to_string(k));
        const double t = o["t"].toDouble();
        EXPECT_EQ(t, static_cast<double>(k) * c.Hop / c.Rate);
        if (t >= 0.1) {  // past the first short spans
            EXPECT_NEAR(o["hz"].toDouble(), 440.0, 1.0);
        }
        EXPECT_EQ(o["input"].toString().toStdString(), file);
        // A buffer counts once its last sample is in; up to a fragment
        // (20 ms of the file) after that it may still wait.
        const int buffer = o["buffer"].toInt();
        EXPECT_GE(buffer, previousBuffer);
        EXPECT_LE(buffer * BufferSeconds, t);
        EXPECT_GT((buffer + 1) * BufferSeconds, t - 0.021);
        EXPECT_EQ(o["readout"].isNull(), buffer == 0);
        previousBuffer = buffer;
    }
    EXPECT_EQ(previousBuffer, c.Buffers);
    EXPECT_EQ(lines[static_cast<std::size_t>(c.Readings)]["message"].toString(), QStringLiteral("Stopped"));
    EXPECT_EQ(lines[static_cast<std::size_t>(c.Readings) + 1]["message"].toString(), QStringLiteral("Closing"));

    const TRun again = RunProgram(args);
    ASSERT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(again.Out, run.Out);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleStreamPerReading,
                         ::testing::Values(
                             // 60417 frames: the last reading 417 frames before the end.
                             TPerReadingCase{"Stereo44k", 44100, 2, 1.37, 10, 4410, 13, 1},
                             TPerReadingCase{"Mono48kAt7", 48000, 1, 0.9, 7, 6857, 6, 1},
                             TPerReadingCase{"CaptureRateAt50", 11025, 1, 0.8, 50, 221, 39, 1},
                             // The last reading ends on the file's last frame.
                             TPerReadingCase{"EndsOnAReading", 22050, 1, 2.0, 10, 2205, 20, 2}),
                         [](const auto& item) { return std::string(item.param.Name); });

TEST(ConsoleStream, SilenceHasNoReading) {
    const std::string file = WriteTone("silence.wav", 0.0, 1.6, 11025, 1);
    const TRun run = RunProgram("--console --format jsonl --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::vector<QJsonObject> lines = JsonLines(run);
    ASSERT_EQ(lines.size(), 2u + 2);
    for (std::size_t k = 0; k < 2; ++k) {
        for (const char* name : {"hz", "uncertainty_hz", "note", "cents"})
            EXPECT_TRUE(lines[k][name].isNull()) << name << " of buffer " << k + 1;
        // Digital silence has no level in dBFS: null, not the meter's floor.
        for (const char* name : {"level_dbfs", "peak_dbfs"})
            EXPECT_TRUE(lines[k][name].isNull()) << name << " of buffer " << k + 1 << ": " << lines[k][name].toDouble();
        EXPECT_EQ(lines[k]["clipped"], QJsonValue(false));
    }
    // In CSV the same levels are empty cells.
    const TRun csv = RunProgram("--console --format csv --input '" + file + "'");
    ASSERT_EQ(csv.Status, 0) << csv.Err;
    ASSERT_EQ(csv.Out.size(), 1u + 2) << ::testing::PrintToString(csv.Out);
    for (std::size_t k = 1; k <= 2; ++k) {
        const std::vector<std::string> cells = CsvCells(csv.Out[k]);
        ASSERT_EQ(cells.size(), 20u) << csv.Out[k];
        EXPECT_EQ(cells[7], "") << csv.Out[k];  // level_dbfs
        EXPECT_EQ(cells[8], "") << csv.Out[k];  // peak_dbfs
        EXPECT_EQ(cells[9], "false") << csv.Out[k];
    }
}

// What was chosen in the window reaches a console run, unless it is told
// to take no stored setting: then its columns and readings are a default
// run's, whatever is stored.
TEST(ConsoleStream, NoStoredSettingsGivesTheDefaultColumnsWithAStoredInstrument) {
    const std::string config = Scratch("config") + "/tonwick";
    ASSERT_EQ(std::system(("mkdir -p '" + config + "'").c_str()), 0);
    std::ofstream(config + "/tonwick.conf") << "[reading]\na4_hz=432\n[tuning]\ninstrument=guitar\ntransposition=Bb\n";
    const std::string file = WriteTone("stored440.wav", BinToneHz, 1.6, 11025, 1);
    const std::string header =
        "t,buffer,utc,hz,uncertainty_hz,note,cents,level_dbfs,peak_dbfs,clipped,readout,largest_hz,"
        "largest_amplitude,largest_share,second_hz,second_amplitude,second_share,vibrato_cents,vibrato_hz,input";

    const TRun stored = RunProgram("--console --format csv --input '" + file + "'");
    ASSERT_EQ(stored.Status, 0) << stored.Err;
    ASSERT_EQ(stored.Out.size(), 1u + 2) << ::testing::PrintToString(stored.Out);
    EXPECT_EQ(stored.Out[0], header + ",temperament,key,transposition,string,string_cents");
    EXPECT_EQ(CsvCells(stored.Out[1])[5], "B4");  // A4 written for a B-flat instrument

    const TRun plain = RunProgram("--console --no-stored-settings --format csv --input '" + file + "'");
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    ASSERT_EQ(plain.Out.size(), 1u + 2) << ::testing::PrintToString(plain.Out);
    EXPECT_EQ(plain.Out[0], header);
    const std::vector<std::string> cells = CsvCells(plain.Out[1]);
    ASSERT_EQ(cells.size(), 20u) << plain.Out[1];
    EXPECT_EQ(cells[5], "A4");
    EXPECT_NEAR(std::stod(cells[6]), 0.33, 0.01);  // from A4 = 440 Hz, not the stored 432 Hz
    // The options given still count.
    const TRun chosen =
        RunProgram("--console --no-stored-settings --a4 432 --instrument violin --format csv --input '" + file + "'");
    ASSERT_EQ(chosen.Status, 0) << chosen.Err;
    ASSERT_GE(chosen.Out.size(), 2u);
    EXPECT_EQ(chosen.Out[0], header + ",string,string_cents");
    EXPECT_NEAR(std::stod(CsvCells(chosen.Out[1])[6]), 32.10, 0.01);
}

// With an instrument, a tone far from every string names no string (the
// note alone); one a semitone flat of a string still names it.
TEST(ConsoleStream, AToneFarFromEveryStringNamesNoString) {
    struct TCase {
        double hz;
        const char* string;  // "" for null
    };
    for (const TCase c : {TCase{441.8, ""}, TCase{77.78, "E2"}}) {
        const std::string file =
            WriteTone("string" + std::to_string(static_cast<int>(c.hz)) + ".wav", c.hz, 1.6, 11025, 1);
        const TRun run = RunProgram("--console --format jsonl --instrument guitar --input '" + file + "'");
        ASSERT_EQ(run.Status, 0) << run.Err;
        const std::vector<QJsonObject> lines = JsonLines(run);
        ASSERT_GE(lines.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            ASSERT_TRUE(lines[k].contains("string")) << c.hz;
            EXPECT_FALSE(lines[k]["note"].isNull()) << c.hz;
            if (*c.string) {
                EXPECT_EQ(lines[k]["string"].toString().toStdString(), c.string) << c.hz;
                EXPECT_NEAR(lines[k]["string_cents"].toDouble(), -100.0, 1.0) << c.hz;
            } else {
                EXPECT_TRUE(lines[k]["string"].isNull()) << c.hz;
                EXPECT_TRUE(lines[k]["string_cents"].isNull()) << c.hz;
            }
        }
    }
}

TEST(ConsoleStream, CsvRowsOnStandardOutputMessagesOnStandardError) {
    const std::string file = WriteTone("csv440.wav", 440.0, 3.2);
    const TRun run = RunProgram("--console --format csv --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "Stopped\nClosing\n");
    ASSERT_EQ(run.Out.size(), 1u + 4) << ::testing::PrintToString(run.Out);
    EXPECT_EQ(run.Out[0],
              "t,buffer,utc,hz,uncertainty_hz,note,cents,level_dbfs,peak_dbfs,clipped,readout,largest_hz,"
              "largest_amplitude,largest_share,second_hz,second_amplitude,second_share,vibrato_cents,vibrato_hz,input");
    for (std::size_t k = 1; k <= 4; ++k) {
        const std::vector<std::string> cells = CsvCells(run.Out[k]);
        ASSERT_EQ(cells.size(), 20u) << run.Out[k];
        EXPECT_EQ(std::stod(cells[0]), static_cast<double>(k) * BufferSeconds);
        EXPECT_EQ(cells[1], std::to_string(k));
        EXPECT_EQ(cells[2], "");  // no wall-clock time for a file
        EXPECT_EQ(cells[5], "A4");
        EXPECT_EQ(cells[19], file);  // the file as texts name it
    }
}

TEST(ConsoleStream, OutputFileIsTruncatedAndTakesTheWholeStream) {
    const std::string file = WriteTone("out440.wav", 440.0, 1.6, 11025, 1);
    const std::string path = Scratch("out.jsonl");
    std::ofstream(path) << std::string(100000, 'x') << "\n";
    const TRun run = RunProgram("--console --format jsonl --input '" + file + "' --output '" + path + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(run.Out.empty());
    EXPECT_EQ(run.Err, "");
    std::stringstream written(Slurp(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(written, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u + 2);
    EXPECT_EQ(lines[0].rfind("{\"t\": ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[3], "{\"t\": " + lines[1].substr(6, lines[1].find(',') - 6) + ", \"message\": \"Closing\"}");
}

// A reader that stops after one line: the run ends quietly with status 0
// and the program is gone when the pipeline ends. The stream is longer than
// a pipe holds, so the program does write into the closed pipe.
TEST(ConsoleStream, ClosedPipeEndsTheRunQuietly) {
    const std::string file = WriteTone("long440.wav", 440.0, 400 * BufferSeconds, 11025, 1);
    const std::string status = Scratch("pipe-status"), out = Scratch("pipe-out"), err = Scratch("pipe-err");
    std::remove(status.c_str());
    const std::string command = std::string("{ env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '") +
                                TONWICK_PROGRAM + "' --console --format jsonl --input '" + file + "' 2>'" + err +
                                "' </dev/null; echo $? >'" + status + "'; } | head -1 >'" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Slurp(status), "0\n");
    EXPECT_EQ(Slurp(err), "");
    EXPECT_EQ(Slurp(out).rfind("{\"t\": ", 0), 0u) << Slurp(out);
}

// The numbers of both streams keep '.' under locales whose decimal
// separator is a comma, while the board follows the locale.
class ConsoleStreamLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(ConsoleStreamLocale, NumbersInCNotation) {
    const std::string locale = GetParam();  // "de_DE.UTF-8"
    // Build the locale from the system's sources where it is not installed.
    const std::string dir = Scratch("locales");
    const std::string build = "mkdir -p '" + dir + "' && localedef -i " + locale.substr(0, locale.find('.')) +
                              " -f UTF-8 '" + dir + "/" + locale + "' >/dev/null 2>&1";
    const bool built = std::system(build.c_str()) == 0;
    const std::string env = (built ? "LOCPATH='" + dir + "' " : std::string()) + "LANG=" + locale + " LC_ALL=" + locale;
    const std::string file = WriteTone("locale440.wav", 440.0, 1.6, 11025, 1);

    const TRun log = RunProgram("--console --input '" + file + "'", "", 60, env);
    ASSERT_EQ(log.Status, 0) << log.Err;
    bool comma = false;
    for (const std::string& line : log.Out) comma = comma || line.rfind(" Max Freq: 440,1Hz", 0) == 0;
    if (!comma) GTEST_SKIP() << locale << " is neither installed nor buildable with localedef: the board shows '.'";

    const TRun jsonl = RunProgram("--console --format jsonl --input '" + file + "'", "", 60, env);
    ASSERT_EQ(jsonl.Status, 0) << jsonl.Err;
    const std::vector<QJsonObject> lines = JsonLines(jsonl);
    ASSERT_EQ(lines.size(), 2u + 2);
    EXPECT_EQ(lines[0]["largest_hz"].toDouble(), 440.1);
    EXPECT_NEAR(lines[0]["hz"].toDouble(), 440.0, 1.0);

    const TRun csv = RunProgram("--console --format csv --input '" + file + "'", "", 60, env);
    ASSERT_EQ(csv.Status, 0) << csv.Err;
    ASSERT_EQ(csv.Out.size(), 1u + 2);
    for (std::size_t k = 1; k < csv.Out.size(); ++k) {
        const std::vector<std::string> cells = CsvCells(csv.Out[k]);
        ASSERT_EQ(cells.size(), 20u) << csv.Out[k];
        EXPECT_EQ(cells[11], "440.1") << csv.Out[k];
        EXPECT_NE(cells[3].find('.'), std::string::npos) << csv.Out[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, ConsoleStreamLocale, ::testing::Values("de_DE.UTF-8", "pt_PT.UTF-8"),
                         [](const auto& item) { return std::string(item.param).substr(0, 5); });

}  // namespace

// Tones mode on a file of one sine: every reading line ends in its tones,
// the last ones hold that tone alone; strum mode without an instrument is
// refused before anything is written.
TEST(ConsoleStream, TonesModeListsTheOneToneAndStrumModeNeedsAnInstrument) {
    const std::string file = WriteTone("tones440.wav", 440.0, 3.0);
    const TRun run = RunProgram("--console --format jsonl --tones 3 --input '" + file + "'");
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::vector<QJsonObject> lines = JsonLines(run);
    std::vector<QJsonObject> readings;
    for (const QJsonObject& line : lines)
        if (!line.contains("message")) readings.push_back(line);
    ASSERT_GE(readings.size(), 25u);
    for (const QJsonObject& reading : readings) EXPECT_TRUE(reading.contains("tones"));
    const QJsonArray tones = readings.back()["tones"].toArray();
    ASSERT_EQ(tones.size(), 1);
    EXPECT_NEAR(tones[0].toObject()["hz"].toDouble(), 440.0, 0.01);
    EXPECT_EQ(tones[0].toObject()["note"].toString(), QStringLiteral("A4"));
    EXPECT_TRUE(tones[0].toObject()["beat_hz"].isNull());

    const TRun refused = RunProgram("--console --format csv --strings all --input '" + file + "'");
    EXPECT_EQ(refused.Status, 2);
    EXPECT_TRUE(refused.Out.empty()) << ::testing::PrintToString(refused.Out);
    EXPECT_NE(refused.Err.find("--strings all needs an instrument"), std::string::npos) << refused.Err;
}
