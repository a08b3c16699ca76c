// Tests of the shown texts: messages as one line, and texts escaped for a
// terminal (control characters and bytes that are not UTF-8), with ordinary
// texts unchanged.
#include "app/ShownText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tonwick::Clipped;
using tonwick::CutToWidth;
using tonwick::DisplayWidth;
using tonwick::Escaped;
using tonwick::OneLine;
using tonwick::WrapToWidth;

struct TCase {
    std::string in, out;
};

TEST(OneLine, LineBreaksAndTabsWithTheirBlanksBecomeOneBlank) {
    const TCase cases[] = {
        {"Could not open the input device for recording: \r The sound server",
         "Could not open the input device for recording: The sound server"},
        {"Error preparing header for recording: \rNo memory", "Error preparing header for recording: No memory"},
        {"Error in waveInUnprepareHeader \tNo device driver is present",
         "Error in waveInUnprepareHeader No device driver is present"},
        {"first\r\nsecond\nthird", "first second third"},
        {"ends in a break\r", "ends in a break "},
        // Blanks without a control stay as they are.
        {"Error in waveInUnprepareHeader  Specified device handle is invalid ",
         "Error in waveInUnprepareHeader  Specified device handle is invalid "},
        {"", ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(OneLine(c.in), c.out) << c.in;
}

TEST(Escaped, ControlsAndBytesThatAreNotUtf8BecomeHex) {
    const TCase cases[] = {
        {"tone.wav: the file ended early", "tone.wav: the file ended early"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5 back\\slash",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5 back\\slash"},
        {"red\x1b[31mname.wav", "red\\x1b[31mname.wav"},
        {"cr\rlf\ntab\tbell\x07"
         "del\x7f",
         "cr\\x0dlf\\x0atab\\x09bell\\x07del\\x7f"},
        {"csi \xc2\x9b and nel \xc2\x85", "csi \\xc2\\x9b and nel \\xc2\\x85"},  // C1 controls in UTF-8
        {"latin-1 caf\xe9.wav", "latin-1 caf\\xe9.wav"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"overlong \xc0\xaf, surrogate \xed\xa0\x80", "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
        {std::string("nul\0here", 8), "nul\\x00here"},
    };
    for (const TCase& c : cases) EXPECT_EQ(Escaped(c.in), c.out) << c.in;
}

// Widths are a terminal's columns: "±" is two bytes and one column, a CJK
// character or an emoji two, a combining accent none.
TEST(DisplayWidth, CountsColumnsNotBytes) {
    const struct {
        std::string text;
        int columns;
    } cases[] = {
        {"440.0848 Hz \u00b1 0.0003", 20},
        {"-9.0 dBFS", 9},
        {"\u4e2d\u6587.wav", 8},
        {"e\u0301", 1},
        {"\xf0\x9f\x8e\xb5", 2},
        {"caf\xe9", 4},  // a byte that is not UTF-8: one, as its escape's first column
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.columns) << c.text;
}

// A cut never splits a character and fills the columns it is given: a row
// of 79 columns with "±" in it fits 79 whole.
TEST(CutToWidth, KeepsWholeCharactersWithinTheColumns) {
    const std::string row(60, 'x');
    const std::string full = row + " \u00b1 " + std::string(16, 'y');  // 79 columns, 80 bytes
    EXPECT_EQ(CutToWidth(full, 79), full);
    EXPECT_EQ(CutToWidth(full, 78), full.substr(0, full.size() - 1));
    EXPECT_EQ(CutToWidth("a\u00b1b", 2), "a\u00b1");
    EXPECT_EQ(CutToWidth("a\u4e2d", 2), "a");  // the wide character does not fit half
    EXPECT_EQ(CutToWidth("abc", 0), "");
}

TEST(WrapToWidth, BreaksAtBlanksElseBetweenCharacters) {
    const struct {
        std::string text;
        int columns;
        std::vector<std::string> rows;
    } cases[] = {
        {" Max Freq: 440.1Hz,  Amplitde: 1024.2,  % of total power: 100 %",
         39,
         {" Max Freq: 440.1Hz,  Amplitde: 1024.2, ", "% of total power: 100 %"}},
        {"fits as it is", 13, {"fits as it is"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"\u00b1\u00b1\u00b1 \u00b1\u00b1", 4, {"\u00b1\u00b1\u00b1", "\u00b1\u00b1"}},
        {"\u4e2d\u4e2d\u4e2d", 3, {"\u4e2d", "\u4e2d", "\u4e2d"}},
        {"\u4e2d", 1, {"\u4e2d"}},  // a wide character in one column goes whole
        {"", 10, {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(WrapToWidth(c.text, c.columns), c.rows) << c.text;
}

TEST(Clipped, ShortTextsAreOnlyEscapedLongOnesKeepTheirEnds) {
    EXPECT_EQ(Clipped("C\x1b[2J"), "C\\x1b[2J");
    EXPECT_EQ(Clipped(std::string(200, 'a')), std::string(200, 'a'));
    // A megabyte: its first 134 bytes, what was left out, its last 66.
    const std::string huge = "head" + std::string(1 << 20, 'x') + "\x1b]0;tail";
    const std::string shown = Clipped(huge);
    EXPECT_LT(shown.size(), 300u);
    EXPECT_EQ(shown.substr(0, 4), "head");
    EXPECT_NE(shown.find("[... 1048388 bytes ...]"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 11), "\\x1b]0;tail") << shown;
    // A cut never splits a character: the euros stay whole or go whole.
    std::string euros;
    for (int i = 0; i < 100; ++i) euros += "\xe2\x82\xac";
    const std::string clipped = Clipped(euros, 100);
    EXPECT_EQ(clipped.find("\\x"), std::string::npos) << clipped;
    EXPECT_EQ(Escaped(clipped), clipped);
}

}  // namespace
