// The console board's block of strum and tones mode (app/ReadingTexts.h):
// a row per string with its bar, cents and state, or per tone with the
// beat beside a close pair, lined up in columns; rows broken at their gaps
// on a narrow terminal, nothing wider than it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/ReadingTexts.h"
#include "app/ShownText.h"
#include "meter/Polyphony.h"
#include "meter/Tuning.h"

namespace {

using tonwick::TBoardRow;
using tonwick::TRowEmphasis;

meter::TMeterSettings Guitar(int transpositionSemitones = 0) {
    meter::TMeterSettings settings;
    settings.strings = *meter::StringPreset("guitar");
    settings.tuning.transpositionSemitones = transpositionSemitones;
    return settings;
}

// The guitar's strings as a strum reads them: `cents` from each target
// (NaN: not sounding), the strings flagged in `held` held after they decayed.
meter::TPolyReading Strum(const meter::TMeterSettings& settings, const std::vector<double>& cents,
                          const std::vector<bool>& held) {
    meter::TPolyReading reading;
    reading.mode = meter::TPolyphonyMode::Strings;
    reading.spanSeconds = 1.4;
    const std::vector<double> targets = meter::StringTargetsHz(settings);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        meter::TStringReading string;
        string.string = settings.strings.strings[i];
        string.targetHz = targets[i];
        if (!std::isnan(cents[i])) {
            string.held = held[i];
            string.sounding = !held[i];
            string.hz = targets[i] * std::exp2(cents[i] / 1200.0);
            string.uncertaintyHz = string.hz * 2e-4;
            string.levelDbfs = -20.0;
            string.note = meter::NearestNote(string.hz, settings.a4Hz, settings.tuning);
            string.cents = cents[i];
        }
        reading.strings.push_back(string);
    }
    return reading;
}

std::vector<std::string> Joined(const std::vector<TBoardRow>& rows) {
    std::vector<std::string> texts;
    for (const TBoardRow& row : rows) {
        std::string text;
        for (const std::string& part : row.parts) text += (text.empty() ? "" : "   ") + part;
        texts.push_back(text);
    }
    return texts;
}

TEST(StrumBlock, ShowsEveryStringWithItsBarCentsAndState) {
    const meter::TMeterSettings settings = Guitar();
    const double silent = std::nan("");
    const meter::TPolyReading reading =
        Strum(settings, {21.3, 0.4, silent, -31.0, -140.2, 62.0}, {false, false, false, true, false, false});
    const std::vector<TBoardRow> rows = tonwick::PolyphonyBoardRows(reading, settings, 4);
    const std::vector<std::string> expected = {
        "Every string: Guitar, standard",
        "  E2  [     | #   ]   +21.3 cents    83.427 Hz \u00b1 0.017",
        "  A2  [     #     ]    +0.4 cents   110.025 Hz \u00b1 0.022",
        "  D3  [     |     ]  not sounding",
        "  G3  [  #  |     ]   -31.0 cents   192.519 Hz \u00b1 0.039   held",
        "  B3  <#    |     ]  -140.2 cents   227.732 Hz \u00b1 0.046   plays A#3",
        "  E4  [     |    #>   +62.0 cents   341.646 Hz \u00b1 0.068   plays F4",
    };
    EXPECT_EQ(Joined(rows), expected);
    ASSERT_EQ(rows.size(), expected.size());
    // In tune and sounding: strong; held: faint; the rest plain.
    EXPECT_EQ(rows[1].emphasis, TRowEmphasis::Plain);
    EXPECT_EQ(rows[2].emphasis, TRowEmphasis::Strong);
    EXPECT_EQ(rows[3].emphasis, TRowEmphasis::Plain);
    EXPECT_EQ(rows[4].emphasis, TRowEmphasis::Faint);
}

// A transposing player reads the strings as the instrument's part writes
// them, as the single reading names its string: in D a guitar's E2 is F#2,
// and a string in tune plays its own note, not "another".
TEST(StrumBlock, NamesTheStringsAsTheTranspositionWritesThem) {
    const meter::TMeterSettings settings = Guitar(2);
    const meter::TPolyReading reading = Strum(settings, {0.0, 0.0, 0.0, 0.0, 0.0, 120.0}, std::vector<bool>(6, false));
    const std::vector<std::string> rows = Joined(tonwick::PolyphonyBoardRows(reading, settings, 4));
    ASSERT_EQ(rows.size(), 7u);
    const char* names[] = {"F#2", "B2 ", "E3 ", "A3 ", "C#4", "F#4"};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(rows[i + 1].substr(2, 3), names[i]) << rows[i + 1];
    for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(rows[i].find("plays"), std::string::npos) << rows[i];
    EXPECT_NE(rows[6].find("plays G4"), std::string::npos) << rows[6];
}

meter::TPolyTone Tone(double hz, double uncertaintyHz, double levelDbfs) {
    meter::TPolyTone tone;
    tone.hz = hz;
    tone.uncertaintyHz = uncertaintyHz;
    tone.levelDbfs = levelDbfs;
    tone.note = meter::NearestNote(hz, 440.0);
    return tone;
}

// Strongest first, numbered; each tone of a close pair names its partner
// by number beside the beat, wherever the list puts it.
TEST(TonesBlock, ListsTheTonesWithTheBeatBesideEachOfAClosePair) {
    meter::TPolyReading reading;
    reading.mode = meter::TPolyphonyMode::Tones;
    reading.tones = {Tone(440.0, 0.001, -15.0), Tone(1318.51, 0.02, -21.5), Tone(441.27, 0.0012, -24.0)};
    reading.tones[0].beatHz = reading.tones[2].beatHz = 1.27;
    reading.tones[0].beatCents = 1200.0 * std::log2(441.27 / 440.0);
    reading.tones[2].beatCents = -reading.tones[0].beatCents;
    const std::vector<TBoardRow> rows = tonwick::PolyphonyBoardRows(reading, {}, 6);
    const std::vector<std::string> expected = {
        "Every tone, up to 6",
        "  1  440.0000 Hz \u00b1 0.0010   A4 +0.0 cents   -15.0 dBFS   beat 1.27 Hz with 3, +4.99 cents",
        "  2  1318.510 Hz \u00b1 0.020    E6 +0.0 cents   -21.5 dBFS",
        "  3  441.2700 Hz \u00b1 0.0012   A4 +5.0 cents   -24.0 dBFS   beat 1.27 Hz with 1, -4.99 cents",
    };
    EXPECT_EQ(Joined(rows), expected);

    reading.tones.clear();
    EXPECT_EQ(Joined(tonwick::PolyphonyBoardRows(reading, {}, 6)),
              (std::vector<std::string>{"Every tone, up to 6", "no tone"}));
    // The single-note mode has no block.
    EXPECT_TRUE(tonwick::PolyphonyBoardRows(meter::TPolyReading{}, {}, 6).empty());
}

struct TPackCase {
    int columns;
    std::vector<std::string> rows;
};

// On a narrow terminal a row goes on in the rows under it, indented, broken
// at its gaps; a part never splits, and no row is wider than the terminal
// while its parts fit.
TEST(BoardRowPacking, BreaksAtTheGapsAndIndentsWhatFollows) {
    const std::vector<std::string> parts = {"  B3  <#    |     ]  -140.2 cents", "227.732 Hz \u00b1 0.046",
                                            "plays A#3"};
    const TPackCase cases[] = {
        {80, {"  B3  <#    |     ]  -140.2 cents   227.732 Hz \u00b1 0.046   plays A#3"}},
        {60, {"  B3  <#    |     ]  -140.2 cents   227.732 Hz \u00b1 0.046", "      plays A#3"}},
        {40, {"  B3  <#    |     ]  -140.2 cents", "      227.732 Hz \u00b1 0.046   plays A#3"}},
        {34, {"  B3  <#    |     ]  -140.2 cents", "      227.732 Hz \u00b1 0.046", "      plays A#3"}},
    };
    for (const TPackCase& c : cases) {
        const std::vector<std::string> rows = tonwick::PackBoardRow(parts, c.columns, 6);
        EXPECT_EQ(rows, c.rows) << c.columns;
        for (const std::string& row : rows) EXPECT_LE(tonwick::DisplayWidth(row), c.columns) << row;
    }
}

}  // namespace
