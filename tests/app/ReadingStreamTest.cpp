// Tests of the reading streams: JSON Lines and CSV of made-up readings
// written to real files and read back (JSON parsed with QJsonDocument), the
// digits of each field, nulls, quoting, and the whole-line output's
// failures (a full device, a closed pipe, a file that hits its size limit).
#include "app/ReadingStream.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "app/TuningChoice.h"
#include "app/U_Tonwick.h"
#include "platform/Format.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/Scratch.h"

namespace {

using namespace tonwick;
using tonwick::test::CsvCells;

// Read in binary, so the text holds the file's exact bytes. A path that cannot be opened gives an
// empty string, which a test then sees as no lines rather than as an error here.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Line feeds are dropped, and a last line without one counts like the others: "a" and "a\n" both
// give one line, empty text none. A line feed inside a quoted CSV cell splits too, so the test
// with such a cell cuts its records by hand.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

// One made-up analysed buffer: a 440.0021 Hz reading on a board whose
// largest component sits at bin 2048 (2756.25 Hz, a tie at one decimal).
class Readings : public ::testing::Test {
protected:
    void SetUp() override {
        analysis.BufferNumber = 3;
        analysis.NumPoints = CaptureBufferSize;
        analysis.LargestHz = 2756.25;
        analysis.LargestAmplitude = 1220.66;
        analysis.LargestShare = 99.4;
        analysis.SecondHz = 438.69;
        analysis.SecondAmplitude = 82.14;
        analysis.SecondShare = 0.3;
        analysis.Readout = "440 Hz";
        reading.tone = true;
        reading.hz = 440.0021;
        reading.uncertaintyHz = 0.0012;
        reading.note = {"A4", 0.0083};
        reading.levelDbfs = -3.21;
        reading.vibratoCents = 12.34;
        reading.vibratoHz = 5.501;
        reading.peakDbfs = -0.94;
        // The process id and the test's name keep tests that run at the same time off each other's
        // files.
        path = ::testing::TempDir() + "tonwick-stream-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string error;
        out = TLineOutput::Create(path, &error);
        ASSERT_TRUE(out) << error;
    }
    // The output is still open here, since the fixture's members go after TearDown. POSIX lets an
    // open file be unlinked.
    void TearDown() override { unlink(path.c_str()); }

    // Takes analysis and reading as they stand at the call, so a test changes those first and then
    // calls this. The argument sets the buffer number and t, not analysis.BufferNumber, which
    // stays 3. The double keeps the division from being one of integers: buffer 3 ends at 3 * 8192
    // / 11025, about 2.229 s.
    TBufferReading Buffer(int32_t number) const {
        TBufferReading r{analysis, reading, number, number * double{CaptureBufferSize} / CaptureSampleRate, utc};
        r.input = input;
        return r;
    }
    // Called while the output is open and often while a stream still uses it, so these tests also
    // need each line to be in the file by the time the call that wrote it returns.
    std::vector<std::string> Written() const { return SplitLines(Slurp(path)); }

    TBufferAnalysis analysis;
    meter::TReading reading;
    // Left empty, it makes the utc field null or an empty cell; one test sets it.
    std::optional<std::chrono::system_clock::time_point> utc;
    // Quotes and a comma, so that JSON has to escape it and CSV has to quote it.
    std::string input = "Line \"in\", left";
    std::string path;
    std::unique_ptr<TLineOutput> out;
};

// EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. A line that
// does not parse fails the test and gives an empty object, whose fields then all read as null.
QJsonObject Parse(const std::string& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line << ": " << error.errorString().toStdString();
    EXPECT_TRUE(doc.isObject()) << line;
    return doc.object();
}

TEST_F(Readings, JsonLineHasTheFieldsInTheirOrderWithTheDigitsTheyDeserve) {
    TJsonLinesStream stream(*out);
    stream.Reading(Buffer(3));
    const std::vector<std::string> lines = Written();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];

    // The names in their fixed order, each once.
    std::size_t at = 0;
    // Each search starts behind the last hit, so a name that stands too early is not found. The
    // quotes and the colon belong to the pattern: without the opening quote, "hz" would be found
    // inside "uncertainty_hz".
    for (const std::string_view name : ReadingFieldNames) {
        const std::size_t next = line.find("\"" + std::string(name) + "\": ", at);
        ASSERT_NE(next, std::string::npos) << name << " missing or out of order in " << line;
        at = next + 1;
    }
    // The digits as written: the uncertainty's (two digits of 0.0012: four
    // decimals), the cents' (0.0012 Hz at 440 Hz is 0.0047 cents: four), a tenth of a dB,
    // and the board's own rounding (2756.25 shows as 2756.3 on the board).
    for (const char* part :
         {"\"hz\": 440.0021, ", "\"uncertainty_hz\": 0.0012, ", "\"cents\": 0.0083, ", "\"level_dbfs\": -3.2, ",
          "\"peak_dbfs\": -0.9, ", "\"largest_hz\": 2756.3, ", "\"largest_amplitude\": 1220.7, ",
          "\"largest_share\": 99, ", "\"second_hz\": 438.7, ", "\"second_amplitude\": 82.1, ", "\"second_share\": 0, ",
          "\"vibrato_cents\": 12.3, ", "\"vibrato_hz\": 5.50, ", "\"input\": \"Line \\\"in\\\", left\"}"})
        EXPECT_NE(line.find(part), std::string::npos) << part << " not in " << line;

    // The loop above proves that the listed names are there; the size proves that no other name
    // is.
    const QJsonObject o = Parse(line);
    EXPECT_EQ(o.size(), static_cast<qsizetype>(std::size(ReadingFieldNames)));
    // t is exact to the sample: it reads back as the very double.
    EXPECT_EQ(o["t"].toDouble(), 3 * 8192.0 / 11025.0);
    EXPECT_EQ(o["buffer"].toInt(), 3);
    EXPECT_TRUE(o["utc"].isNull());
    EXPECT_EQ(o["note"].toString(), QStringLiteral("A4"));
    EXPECT_EQ(o["clipped"], QJsonValue(false));
    EXPECT_EQ(o["readout"].toString(), QStringLiteral("440 Hz"));
    EXPECT_EQ(o["input"].toString(), QStringLiteral("Line \"in\", left"));
}

// A reading between buffers: t at the end of its span, the buffer's own
// fields from the last buffer; before the first buffer 0 and nulls. An
// input without a name is null.
TEST_F(Readings, ReadingsBetweenBuffersCarryTheLastBuffersFields) {
    TJsonLinesStream stream(*out);
    // analysis is filled in here too, so the nulls expected below have to come from the buffer
    // number 0 and not from empty values.
    TBufferReading before = Buffer(0);
    before.tSeconds = 4800.0 / 48000.0;
    before.newBuffer = false;
    before.input = {};
    stream.Reading(before);
    TBufferReading between = Buffer(3);
    // Samples over rate gives the double nearest to 0.7, which prints as 0.7. Seven times 0.1
    // would be 0.7000000000000001.
    between.tSeconds = 7 * 4410.0 / 44100.0;
    between.newBuffer = false;
    stream.Reading(between);
    const std::vector<std::string> lines = Written();
    ASSERT_EQ(lines.size(), 2u);
    // Cutting at the first comma works because t is the first field. Comparing the text also
    // catches surplus digits, which a comparison of parsed numbers might hide.
    EXPECT_EQ(lines[0].substr(0, lines[0].find(',')), "{\"t\": 0.1");
    EXPECT_EQ(lines[1].substr(0, lines[1].find(',')), "{\"t\": 0.7");
    const QJsonObject first = Parse(lines[0]);
    // The default of -1 tells a missing or null field from a real 0.
    EXPECT_EQ(first["buffer"].toInt(-1), 0);
    for (const char* name : {"readout", "largest_hz", "largest_amplitude", "largest_share", "second_hz",
                             "second_amplitude", "second_share", "input"})
        EXPECT_TRUE(first[name].isNull()) << name << " in " << lines[0];
    // The reading's own fields do not wait for a buffer.
    EXPECT_EQ(first["hz"].toDouble(), 440.0021);
    const QJsonObject second = Parse(lines[1]);
    EXPECT_EQ(second["t"].toDouble(), 7 * 4410.0 / 44100.0);
    EXPECT_EQ(second["buffer"].toInt(), 3);
    EXPECT_EQ(second["readout"].toString(), QStringLiteral("440 Hz"));
    EXPECT_EQ(second["largest_hz"].toDouble(), 2756.3);
}

TEST_F(Readings, NoToneGivesNullsAndLiveInputAWallClockTime) {
    reading.tone = false;
    using namespace std::chrono;
    // 512900 microseconds are 512.9 ms. The expected text ends in .512, so the time is cut to
    // milliseconds; rounding would give .513.
    utc = sys_days{year{2026} / 12 / 22} + hours{10} + minutes{15} + seconds{3} + microseconds{512900};
    TJsonLinesStream stream(*out);
    stream.Reading(Buffer(1));
    const QJsonObject o = Parse(Written().at(0));
    for (const char* name : {"hz", "uncertainty_hz", "note", "cents", "vibrato_cents", "vibrato_hz"})
        EXPECT_TRUE(o[name].isNull()) << name;
    EXPECT_EQ(o["utc"].toString(), QStringLiteral("2026-12-22T10:15:03.512Z"));
    // The readout belongs to the buffer's analysis, so a missing tone does not make it null.
    EXPECT_EQ(o["readout"].toString(), QStringLiteral("440 Hz"));
}

struct TUncertaintyCase {
    double hz, uncertaintyHz;
    const char* hzText;
    const char* uncertaintyText;
};

// The uncertainty gets two significant digits and hz as many decimals. 0.00031 has five decimals,
// so 440.00213; 0.02 is written 0.020, so 440.000; 3.2 gives one decimal and 1234.6; 32 gives none
// and 1235.
TEST_F(Readings, ReadingDigitsFollowTheUncertainty) {
    const TUncertaintyCase cases[] = {
        {440.00213, 0.00031, "440.00213", "0.00031"},
        {440.0, 0.02, "440.000", "0.020"},
        {1234.567, 3.2, "1234.6", "3.2"},
        {1234.567, 32.0, "1235", "32"},
        // Finer than the six decimals shown: the uncertainty keeps one digit.
        {440.00000012, 2e-8, "440.000000", "2e-08"},
    };
    TJsonLinesStream stream(*out);
    for (const TUncertaintyCase& c : cases) {
        reading.hz = c.hz;
        reading.uncertaintyHz = c.uncertaintyHz;
        stream.Reading(Buffer(1));
    }
    const std::vector<std::string> lines = Written();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The comma closes the pattern, so a number with more digits than expected does not match.
        EXPECT_NE(lines[i].find(std::string("\"hz\": ") + cases[i].hzText + ","), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(std::string("\"uncertainty_hz\": ") + cases[i].uncertaintyText + ","),
                  std::string::npos)
            << lines[i];
        EXPECT_EQ(Parse(lines[i])["hz"].toDouble(), std::stod(cases[i].hzText));
    }
}

TEST_F(Readings, MessagesComeInOrderAtTheTimeOfTheLastReading) {
    TJsonLinesStream stream(*out);
    // One of each hard case: quotes, line feed, tab, backslash, a control character, a valid
    // two-byte letter and a lone byte that is not UTF-8. The space behind \x01 is needed, as the
    // compiler would otherwise read the c, a and f of the next word as more hex digits.
    stream.Message("Running \"late\"\n\tback\\slash \x01 caf\xc3\xa9 \xff");
    stream.Reading(Buffer(1));
    stream.Reading(Buffer(2));
    stream.Message("Stopped");
    const std::vector<std::string> lines = Written();
    ASSERT_EQ(lines.size(), 4u);
    const QJsonObject first = Parse(lines[0]);
    // keys() comes back sorted, so this shows which fields exist and not their order; the text
    // comparison at the end shows that t comes first.
    EXPECT_EQ(first.keys(), (QStringList{"message", "t"}));
    // No reading has come yet, so the message stands at 0.
    EXPECT_EQ(first["t"].toDouble(), 0.0);
    // Escaped, and valid UTF-8 even where the text was not.
    EXPECT_EQ(first["message"].toString(),
              QString::fromUtf8("Running \"late\"\n\tback\\slash \x01 caf\xc3\xa9 \xef\xbf\xbd"));
    EXPECT_EQ(Parse(lines[1])["buffer"].toInt(), 1);
    EXPECT_EQ(Parse(lines[2])["buffer"].toInt(), 2);
    // The t of buffer 2, digit for digit.
    const std::string t = lines[2].substr(0, lines[2].find(','));
    // t holds the opening brace and the first field without its comma, so this compares the whole
    // message line byte for byte.
    EXPECT_EQ(lines[3], t + ", \"message\": \"Stopped\"}");
    EXPECT_EQ(Parse(lines[3])["t"].toDouble(), 2 * 8192.0 / 11025.0);
}

TEST_F(Readings, CsvHasTheHeaderOneRowPerReadingAndEmptyCellsForNulls) {
    // Without an output for messages they go nowhere, not into the rows.
    {
        TCsvStream stream(*out, nullptr);
        stream.Reading(Buffer(1));
        reading.tone = false;
        // Quotes, a comma and a line feed in one cell: the row takes two lines of the file but is
        // one record.
        analysis.Readout = "a \"quoted\", two-line\nread-out";
        stream.Reading(Buffer(2));
        stream.Message("Stopped");
    }
    const std::string text = Slurp(path);
    // The header, and records split at line feeds outside quotes.
    std::vector<std::string> records(1);
    // A doubled quote inside a cell flips this twice and so leaves it as it was, which is why the
    // escapes need no case of their own.
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') quoted = !quoted;
        if (c == '\n' && !quoted)
            records.emplace_back();
        else
            records.back() += c;
    }
    // The file has to end in a line feed, which opens one more, empty record; it is dropped before
    // the count. The three left are the header and two rows, so the message left no trace.
    ASSERT_EQ(records.back(), "");
    records.pop_back();
    ASSERT_EQ(records.size(), 3u) << text;

    const std::vector<std::string> header = CsvCells(records[0]);
    ASSERT_EQ(header.size(), std::size(ReadingFieldNames));
    for (std::size_t i = 0; i < header.size(); ++i) EXPECT_EQ(header[i], ReadingFieldNames[i]);

    const std::vector<std::string> tone = CsvCells(records[1]);
    const std::vector<std::string> silence = CsvCells(records[2]);
    ASSERT_EQ(tone.size(), header.size()) << records[1];
    ASSERT_EQ(silence.size(), header.size()) << records[2];
    // The name must be one of ReadingFieldNames, otherwise the index is one past the row's end.
    // The row sizes are asserted above for the same reason.
    auto cell = [&](const std::vector<std::string>& row, std::string_view name) {
        return row[static_cast<std::size_t>(
            std::find(std::begin(ReadingFieldNames), std::end(ReadingFieldNames), name) -
            std::begin(ReadingFieldNames))];
    };
    EXPECT_EQ(std::stod(cell(tone, "t")), 8192.0 / 11025.0);
    EXPECT_EQ(cell(tone, "utc"), "");
    EXPECT_EQ(cell(tone, "hz"), "440.0021");
    EXPECT_EQ(cell(tone, "note"), "A4");
    EXPECT_EQ(cell(tone, "largest_hz"), "2756.3");
    EXPECT_EQ(cell(tone, "clipped"), "false");
    EXPECT_EQ(cell(tone, "input"), input);
    // Looks at the file's own characters, since CsvCells has already undone the quoting. The
    // search runs from the end because input is the last column.
    EXPECT_EQ(records[1].substr(records[1].rfind(",\"Line")), ",\"Line \"\"in\"\", left\"");
    for (const char* name : {"hz", "uncertainty_hz", "note", "cents"}) EXPECT_EQ(cell(silence, name), "") << name;
    EXPECT_EQ(cell(silence, "readout"), "a \"quoted\", two-line\nread-out");
}

// The tuning's fields come after all others, and only when the run's
// settings are not the defaults': a default run's lines stay as they were.
struct TTuningFieldsCase {
    const char* name;
    // Parts left at nullopt are not chosen, and ApplyTuningChoice turns the rest into settings.
    TTuningChoice choice;
    // The fields after input as JSON writes them, with a tone.
    const char* tail;
};

// Two groups appear independently. A temperament or transposition other than the default brings
// temperament, key and transposition together, with defaults for those not chosen; an instrument
// brings string and string_cents. Equal temperament in F adds nothing, so the key alone does not
// count as a change.
TEST_F(Readings, TuningFieldsFollowTheOthersWhenTheTuningIsNotTheDefault) {
    const TTuningFieldsCase cases[] = {
        {"default", {}, ""},
        {"equal in another key", {"equal", "F", "C", ""}, ""},
        {"instrument",
         {std::nullopt, std::nullopt, std::nullopt, "violin"},
         ", \"string\": \"A4\", \"string_cents\": 0.0083"},
        {"temperament",
         {"werckmeister3", "D", std::nullopt, std::nullopt},
         ", \"temperament\": \"werckmeister3\", \"key\": \"D\", \"transposition\": \"C\""},
        {"transposition",
         {std::nullopt, std::nullopt, "Bb", std::nullopt},
         ", \"temperament\": \"equal\", \"key\": \"C\", \"transposition\": \"Bb\""},
        {"all",
         {"just", "F#", "Eb", "ukulele"},
         ", \"temperament\": \"just\", \"key\": \"F#\", \"transposition\": \"Eb\", \"string\": \"A4\", "
         "\"string_cents\": 0.0083"},
    };
    // Set for every case, so in the cases without an instrument the string fields are absent
    // because of the settings and not for lack of a value.
    reading.string = {"A4", 0.0083};
    for (const TTuningFieldsCase& c : cases) {
        SCOPED_TRACE(c.name);
        meter::TMeterSettings settings;
        std::string error;
        ASSERT_TRUE(ApplyTuningChoice(c.choice, &settings, &error)) << error;
        std::string error2;
        // Each case creates the same path again and expects two lines, so Create has to empty an
        // existing file. The streams live in inner blocks so that none is left holding an output
        // that is being replaced.
        out = TLineOutput::Create(path, &error2);
        {
            TJsonLinesStream stream(*out, settings);
            stream.Reading(Buffer(1));
            reading.tone = false;
            stream.Reading(Buffer(2));
            reading.tone = true;
        }
        const std::vector<std::string> lines = Written();
        ASSERT_EQ(lines.size(), 2u);
        // The closing brace is part of the comparison, so nothing may follow the tail; in the
        // default case the line has to end right after input.
        EXPECT_TRUE(lines[0].ends_with(std::string("\"vibrato_hz\": 5.50, \"input\": \"Line \\\"in\\\", left\"") +
                                       c.tail + "}"))
            << lines[0];
        const QJsonObject silence = Parse(lines[1]);
        // Without a tone the string fields stay in the line as nulls, so every line of a run has
        // the same fields.
        if (silence.contains("string")) {
            EXPECT_TRUE(silence["string"].isNull());
            EXPECT_TRUE(silence["string_cents"].isNull());
        }

        // No reading is written to this stream: the header alone has to come from its
        // construction.
        out = TLineOutput::Create(path, &error2);
        { TCsvStream stream(*out, nullptr, settings); }
        const std::vector<std::string> header = CsvCells(Written().at(0));
        std::vector<std::string> expected(std::begin(ReadingFieldNames), std::end(ReadingFieldNames));
        // Takes the expected columns from the JSON tail, so both formats are held to the same
        // fields in the same order. With its quotes, "string" does not match "string_cents".
        for (const std::string name : {"temperament", "key", "transposition", "string", "string_cents"})
            if (std::string(c.tail).find("\"" + name + "\"") != std::string::npos) expected.push_back(name);
        EXPECT_EQ(header, expected);
    }
}

TEST_F(Readings, CsvMessagesGoToTheirOwnOutput) {
    const std::string messagesPath = path + ".messages";
    std::string error;
    auto messages = TLineOutput::Create(messagesPath, &error);
    ASSERT_TRUE(messages) << error;
    {
        // The stream gets a bare pointer, so messages has to outlive it; the inner block sees to
        // that.
        TCsvStream stream(*out, messages.get());
        stream.Reading(Buffer(1));
        stream.Message("Stopped");
        stream.Message("Closing");
    }
    EXPECT_EQ(Written().size(), 2u);
    // Messages are plain lines here, with neither t nor quoting.
    EXPECT_EQ(Slurp(messagesPath), "Stopped\nClosing\n");
    // TearDown removes path alone.
    unlink(messagesPath.c_str());
}

TEST_F(Readings, NumbersKeepThePointWhateverTheSeparatorsInForce) {
    // These settings are shared by the whole process. They are put back before the first ASSERT,
    // which would leave the function early and pass the changed separators on to later tests.
    const platform::TNumericSettings saved = platform::NumericSettings();
    platform::NumericSettings() = {",", "."};
    {
        TCsvStream stream(*out, nullptr);
        stream.Reading(Buffer(1));
    }
    platform::NumericSettings() = saved;
    const std::vector<std::string> lines = Written();
    ASSERT_EQ(lines.size(), 2u);
    // A comma written as a decimal or thousands sign would split a number into two cells, so the
    // count of cells shows it.
    EXPECT_EQ(CsvCells(lines[1]).size(), std::size(ReadingFieldNames)) << lines[1];
    EXPECT_NE(lines[1].find(",440.0021,"), std::string::npos) << lines[1];
}

// A comma, a quote, a line feed or a carriage return calls for quotes; blanks at the ends do not,
// and are kept.
TEST(CsvField, QuotesOnlyWhatNeedsIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"440 Hz", "440 Hz"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {" padded ", " padded "},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(CsvField(text), field) << text;
}

TEST(BoardFrameText, OnlyTheHeadAndTheSkeletonAreFrame) {
    for (const std::string_view frame : {TextMessages, TextDashes, TextRunning, TextBufferNumber, TextLargestComponent,
                                         TextSecondComponent, TextPerformance})
        EXPECT_TRUE(IsBoardFrameText(frame)) << frame;
    // Texts that carry a value of the run, such as a buffer's number or a count of points, are
    // messages even where their first words are fixed.
    for (const char* message : {"Stopped", "Closing", "Buffer # 3", "Running ", "Too few data points: Num points=4"})
        EXPECT_FALSE(IsBoardFrameText(message)) << message;
}

// ---- Whole-line output ----

TEST(LineOutput, AFullDeviceFailsWithItsReasonAndDropsTheRest) {
    std::string error;
    // On Linux this device opens like any file and refuses each write with ENOSPC, so Create
    // succeeds and the failure shows at the first line.
    auto out = TLineOutput::Create("/dev/full", &error);
    ASSERT_TRUE(out) << error;
    EXPECT_FALSE(out->WriteLine("first"));
    EXPECT_TRUE(out->Failed());
    EXPECT_FALSE(out->ReaderGone());
    EXPECT_EQ(out->Error(), "/dev/full: " + std::string(std::strerror(ENOSPC)));
    // A failure is final: later lines are refused as well.
    EXPECT_FALSE(out->WriteLine("second"));
}

TEST(LineOutput, AClosedPipeIsAReaderThatWentAway) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // With the reading end closed first, the write below fails with EPIPE.
    close(ends[0]);
    // The default action of SIGPIPE would end the test program before the write could return its
    // error. The earlier handler is put back straight after the write.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    TLineOutput out(ends[1], "standard output");
    EXPECT_FALSE(out.WriteLine("{}"));
    std::signal(SIGPIPE, previous);
    // Nothing is written through out after this; the test asks for its state alone.
    close(ends[1]);
    EXPECT_TRUE(out.Failed());
    EXPECT_TRUE(out.ReaderGone());
}

TEST(LineOutput, UnopenableFileNamesThePathAndTheReason) {
    std::string error;
    EXPECT_FALSE(TLineOutput::Create("/nonexistent/dir/log.csv", &error));
    EXPECT_EQ(error, "/nonexistent/dir/log.csv: " + std::string(std::strerror(ENOENT)));
}

// A file that reaches its size limit in the middle of a line (as on a full
// disk) is cut back to its last whole line.
TEST(LineOutput, APartLineIsCutBack) {
    const std::string path = ::testing::TempDir() + "tonwick-stream-limit-" + std::to_string(getpid());
    std::string error;
    auto out = TLineOutput::Create(path, &error);
    ASSERT_TRUE(out) << error;
    // The first line takes 60 of the 100 bytes. The second would reach 120, so at most 40 of its
    // bytes fit, and those have to go again.
    TFileSizeLimit limit(100);
    ASSERT_TRUE(limit.Ok());
    const std::string line(59, 'x');  // 60 bytes with its line feed
    // The results are kept and checked after Lift, so that the limit cannot also hit a file the
    // test framework writes when a check fails.
    const bool first = out->WriteLine(line);
    const bool second = out->WriteLine(line);
    limit.Lift();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(out->Error(), path + ": " + std::strerror(EFBIG));
    EXPECT_EQ(Slurp(path), line + "\n");
    unlink(path.c_str());
}

}  // namespace

// Strum and tones mode: their field last of all, an array of objects per
// string or tone (null before the mode's first reading), and fixed CSV
// columns per string or tone; a stream outside the modes has neither.
class PolyphonyFields : public Readings {
protected:
    // One string in each state: E2 sounds, A2 has not been heard, and D3 is held at its last
    // value. The cents to the nearest note and to the string differ on purpose: D3 at 139.1 Hz is
    // 6.3 cents above C#3 and so 93.7 below its own pitch, and E2 has -2.4 and -2.35, which shows
    // which one is written.
    meter::TPolyReading Strum() const {
        meter::TPolyReading poly;
        poly.mode = meter::TPolyphonyMode::Strings;
        meter::TStringReading e2{"E2", 82.41, true, false, 82.3, 0.012, -20.0, {"E2", -2.4}, -2.35};
        meter::TStringReading a2{"A2", 110.0, false, false, 0.0, 0.0, meter::FloorDbfs, {}, 0.0};
        meter::TStringReading d3{"D3", 146.83, false, true, 139.1, 0.02, -40.0, {"C#3", 6.3}, -93.7};
        poly.strings = {e2, a2, d3};
        return poly;
    }
    // The numbers fit together: 441.2729 - 440.0001 is the beat of 1.2728 Hz that both tones
    // carry, and 5.0007 - 0.0004 is the distance of 5.0003 cents, positive for the lower tone and
    // negative for the upper.
    meter::TPolyReading Pair() const {
        meter::TPolyReading poly;
        poly.mode = meter::TPolyphonyMode::Tones;
        meter::TPolyTone low{440.0001, 0.0004, -17.0, {"A4", 0.0004}, 1.2728, 5.0003};
        meter::TPolyTone high{441.2729, 0.0005, -19.51, {"A4", 5.0007}, 1.2728, -5.0003};
        poly.tones = {low, high};
        return poly;
    }
};

TEST_F(PolyphonyFields, StrumAndTonesComeLastInJsonAndInFixedCsvColumns) {
    meter::TMeterSettings guitar;
    // The same three strings in the same order as in Strum().
    guitar.strings = {"three", {"E2", "A2", "D3"}};
    {
        TJsonLinesStream stream(*out, guitar, {meter::TPolyphonyMode::Strings});
        TBufferReading before = Buffer(1);
        stream.Reading(before);
        const meter::TPolyReading strum = Strum();
        TBufferReading r = Buffer(2);
        // A pointer to a local, which has to live until Reading returns. The reading before left
        // it unset, and its strings field is null.
        r.polyphony = &strum;
        stream.Reading(r);
    }
    std::vector<std::string> lines = Written();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"string_cents\": null, \"strings\": null}"), std::string::npos) << lines[0];
    const QJsonObject o = Parse(lines[1]);
    const QJsonArray strings = o["strings"].toArray();
    ASSERT_EQ(strings.size(), 3);
    EXPECT_EQ(strings[0].toObject()["string"].toString(), QStringLiteral("E2"));
    EXPECT_EQ(strings[0].toObject()["hz"].toDouble(), 82.300);
    EXPECT_EQ(strings[0].toObject()["sounding"], QJsonValue(true));
    // A string neither sounding nor held has 0.0 as its hz, which is written as null so that it is
    // not taken for a measurement.
    EXPECT_TRUE(strings[1].toObject()["hz"].isNull());
    EXPECT_EQ(strings[1].toObject()["sounding"], QJsonValue(false));
    EXPECT_EQ(strings[2].toObject()["held"], QJsonValue(true));
    EXPECT_EQ(strings[2].toObject()["note"].toString(), QStringLiteral("C#3"));
    // The distance to the string, not the note's -2.4. An uncertainty of 0.012 Hz at 82.3 Hz is
    // about 0.25 cents, hence two decimals.
    EXPECT_NE(lines[1].find("\"cents\": -2.35, \"sounding\": true"), std::string::npos) << lines[1];

    std::string error;
    out = TLineOutput::Create(path, &error);
    {
        // Room for three tones while the pair fills two, so that the unused columns are tested
        // too. The default settings keep the string fields out.
        TCsvStream stream(*out, nullptr, {}, {meter::TPolyphonyMode::Tones, 3});
        const meter::TPolyReading pair = Pair();
        TBufferReading r = Buffer(2);
        r.polyphony = &pair;
        stream.Reading(r);
    }
    lines = Written();
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> header = CsvCells(lines[0]);
    const std::vector<std::string> row = CsvCells(lines[1]);
    ASSERT_EQ(header.size(), std::size(ReadingFieldNames) + 3 * std::size(ToneColumnNames));
    ASSERT_EQ(row.size(), header.size());
    const std::size_t first = std::size(ReadingFieldNames);
    EXPECT_EQ(header[first], "tone1_hz");
    EXPECT_EQ(header[first + 5], "tone1_beat_hz");
    EXPECT_EQ(header.back(), "tone3_beat_hz");
    // The uncertainty 0.0004 with two digits is 0.00040, so hz gets five decimals.
    EXPECT_EQ(row[first], "440.00010");  // two digits of the uncertainty
    EXPECT_EQ(row[first + 3], "A4");
    EXPECT_EQ(row[first + 5], "1.27280");
    // Six columns per tone, so the second tone starts here.
    EXPECT_EQ(row[first + 6], "441.27290");
    // The cells of an absent tone stay empty instead of being left out, which keeps each row as
    // long as the header.
    EXPECT_EQ(row.back(), "");  // no third tone
}
