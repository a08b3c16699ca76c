// Tests of the formatting routine: conversions, widths, rounding of exact
// ties, thousands grouping, separators from the settings and the locale.
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <locale.h>
#include <unistd.h>

#include "tests/support/ScopedEnvironment.h"

using platform::Format;
using platform::NumericSettings;
using platform::TNumericSettings;

namespace {

// Sets the separators for one test and puts the previous ones back after it.
class FormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = NumericSettings();
        NumericSettings() = TNumericSettings{".", ","};
    }
    void TearDown() override { NumericSettings() = saved_; }
    void UseGerman() { NumericSettings() = TNumericSettings{",", "."}; }

private:
    TNumericSettings saved_;
};

struct RealCase {
    const char* fmt;
    double value;
    const char* english;
    const char* german;
};

// Exact ties round away from zero; values just below a tie (2.675 is stored
// as 2.67499999999999982236431605997495353221893310546875) round down.
const RealCase kRealCases[] = {
    {"%.1F", 2756.25, "2756.3", "2756,3"},  // bin 2048 of 8192 at 11025 Hz
    {"%.1f", 2756.25, "2756.3", "2756,3"},
    {"%.2f", 0.125, "0.13", "0,13"},
    {"%.2f", 2.675, "2.67", "2,67"},
    {"%.3f", 0.0625, "0.063", "0,063"},
    {"%.0f", 0.5, "1", "1"},
    {"%.0f", 1.5, "2", "2"},
    {"%.0f", 2.5, "3", "3"},
    {"%.0f", -2.5, "-3", "-3"},
    {"%.1f", -0.25, "-0.3", "-0,3"},
    {"%.0f", 0.49999999999999994, "0", "0"},
    {"%.0f", 99.5, "100", "100"},  // the carry adds a digit
    {"%.1f", 9.96, "10.0", "10,0"},
    {"%.1f", 9.95, "9.9", "9,9"},  // 9.949999...
    {"%.1f", 9.75, "9.8", "9,8"},
    {"%.0f", 134.9249267578125, "135", "135"},
    {"%.1F", 1600.0, "1600.0", "1600,0"},
    {"%.0f", 97.4, "97", "97"},
    // Results that round to zero carry no minus sign.
    {"%.0f", -0.0, "0", "0"},
    {"%.1f", -0.04, "0.0", "0,0"},
    {"%.0f", -0.4999, "0", "0"},
    {"%.1f", 5e-324, "0.0", "0,0"},
    // Widths pad on the left; a longer text is not cut.
    {"%6.3f", 0.02, " 0.020", " 0,020"},
    {"%6.3f", 123.4567, "123.457", "123,457"},
    {"%8.2f", -1.005, "   -1.00", "   -1,00"},  // -1.00499999...
    {"%f", 1.0, "1.00", "1,00"},                // no precision: 2 decimals
    // Thousands grouping.
    {"%6.0n", 409600.0, "409,600", "409.600"},
    {"%6.0n", 8192 / 1.5, " 5,461", " 5.461"},
    {"%6.0n", 999.0, "   999", "   999"},
    {"%.0n", 1000.0, "1,000", "1.000"},
    {"%.0n", 1000000.0, "1,000,000", "1.000.000"},
    {"%.0n", 999999.5, "1,000,000", "1.000.000"},
    {"%.2n", 1234.5, "1,234.50", "1.234,50"},
    {"%.0n", -1234567.0, "-1,234,567", "-1.234.567"},
    {"%12.1n", 12345.25, "    12,345.3", "    12.345,3"},
    // Not finite: a fixed text, padded like any other.
    {"%.1f", std::numeric_limits<double>::quiet_NaN(), "NAN", "NAN"},
    {"%5.1f", std::numeric_limits<double>::infinity(), "  INF", "  INF"},
    {"%.0n", -std::numeric_limits<double>::infinity(), "-INF", "-INF"},
};

TEST_F(FormatTest, RealsInEnglishAndGerman) {
    for (const RealCase& c : kRealCases) {
        EXPECT_EQ(Format(c.fmt, c.value), c.english) << c.fmt << " " << c.value;
    }
    UseGerman();
    for (const RealCase& c : kRealCases) {
        EXPECT_EQ(Format(c.fmt, c.value), c.german) << c.fmt << " " << c.value;
    }
}

struct IntegerCase {
    const char* fmt;
    int64_t value;
    const char* expected;
};

const IntegerCase kIntegerCases[] = {
    {"%d", 0, "0"},
    {"%d", 17, "17"},
    {"%d", -42, "-42"},
    {"%d", 1234567, "1234567"},  // %d never groups
    {"%5d", 42, "   42"},
    {"%5d", -42, "  -42"},
    {"%.3d", 7, "007"},
    {"%d", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
    {"Sample size of %d bits not supported", 12, "Sample size of 12 bits not supported"},
};

TEST_F(FormatTest, Integers) {
    for (const IntegerCase& c : kIntegerCases) EXPECT_EQ(Format(c.fmt, c.value), c.expected) << c.fmt;
    UseGerman();
    EXPECT_EQ(Format("%d", 1234567), "1234567");
}

TEST_F(FormatTest, PercentSignsAndLiteralText) {
    EXPECT_EQ(Format("%%"), "%");
    EXPECT_EQ(Format("100%% sure"), "100% sure");
    EXPECT_EQ(Format(" Max Freq: %.1FHz,  Amplitde: %.1F,  %% of total power: %.0f %%", 440.1, 1600.0, 97.0),
              " Max Freq: 440.1Hz,  Amplitde: 1600.0,  % of total power: 97 %");
    EXPECT_EQ(Format("no conversions, blanks  kept "), "no conversions, blanks  kept ");
}

// The timing line with the figures of a 0.02 s and a 1.5 s buffer.
TEST_F(FormatTest, TimingLine) {
    const char* fmt = "Avg. buffer process time: %6.3f seconds, rate %6.0n points/sec ";
    EXPECT_EQ(Format(fmt, 0.02, 8192 / 0.02), "Avg. buffer process time:  0.020 seconds, rate 409,600 points/sec ");
    EXPECT_EQ(Format(fmt, 1.5, 8192 / 1.5), "Avg. buffer process time:  1.500 seconds, rate  5,461 points/sec ");
    UseGerman();
    EXPECT_EQ(Format(fmt, 0.02, 8192 / 0.02), "Avg. buffer process time:  0,020 seconds, rate 409.600 points/sec ");
}

// Texts for programs: the board's rounding, with '.' and no grouping whatever
// the separators in force.
TEST_F(FormatTest, FixedPointKeepsThePointAndTheRounding) {
    UseGerman();
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {2756.25, 1, "2756.3"},  // an exact tie: away from zero, as the board shows it
        {2.675, 2, "2.67"},      // just below a tie
        {-2.5, 0, "-3"},
        {-0.04, 1, "0.0"},               // rounds to zero: no sign
        {1234567.891, 2, "1234567.89"},  // no thousands separator
        {std::nan(""), 1, "NAN"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::FixedPoint(c.value, c.decimals), c.text) << c.value;
}

// Faulty formats come out literally and never use an argument they do not fit.
TEST_F(FormatTest, UnknownAndIncompleteConversionsAreCopied) {
    EXPECT_EQ(Format("%s|%x", 1, 2), "%s|%x");
    EXPECT_EQ(Format("%-6d", 3), "%-6d");
    EXPECT_EQ(Format("50%"), "50%");
    EXPECT_EQ(Format("%6.", 1.0), "%6.");
    EXPECT_EQ(Format("%d and %d", 1), "1 and %d");         // no argument left
    EXPECT_EQ(Format("%d then %d", 1.5, 2), "%d then 2");  // a real does not fit %d
    EXPECT_EQ(Format("%.1f", 3), "3.0");                   // an integer fits f
    EXPECT_EQ(Format("%s %d", 4), "%s 4");
}

TEST_F(FormatTest, ExtremesStayBounded) {
    const std::string huge = Format("%.0f", 1e300);
    EXPECT_EQ(huge.size(), 301u);
    EXPECT_EQ(huge.substr(0, 5), "10000");
    EXPECT_EQ(Format("%.0n", 1e300).size(), 301u + 100u);  // 100 separators
    EXPECT_EQ(Format("%.999f", 0.5).size(), 2u + 100u);    // precision capped at 100
    EXPECT_EQ(Format("%99999999999d", 1).size(), 500u);    // width capped at 500
}

// A separator of several bytes (a narrow no-break space) counts as one
// character when the width is filled.
TEST_F(FormatTest, MultibyteSeparatorCountsAsOneCharacter) {
    NumericSettings() = TNumericSettings{",", "\u202F"};
    EXPECT_EQ(Format("%6.0n", 5461.0), " 5\u202F461");
    EXPECT_EQ(Format("%.2n", 1234567.5), "1\u202F234\u202F567,50");
}

// Locales such as pt_PT and bg_BG have a decimal comma and no thousands
// separator: their digits stand ungrouped, so the two never look alike.
TEST_F(FormatTest, EmptyThousandsSeparatorLeavesDigitsUngrouped) {
    NumericSettings() = TNumericSettings{",", ""};
    EXPECT_EQ(Format("Avg. buffer process time: %6.3f seconds, rate %6.0n points/sec ", 8192 / 1911530.0, 1911530.0),
              "Avg. buffer process time:  0,004 seconds, rate 1911530 points/sec ");
    EXPECT_EQ(Format("%6.0n", 5461.0), "  5461");
    EXPECT_EQ(Format("%.2n", -1234567.5), "-1234567,50");
}

// Reference: glibc prints the exact decimal expansion of a double when asked
// for enough digits; rounding half away from zero then means rounding up
// exactly when the first dropped digit is 5 or more.
std::string ReferenceFixed(double v, int prec) {
    std::vector<char> buf(1500);
    std::snprintf(buf.data(), buf.size(), "%.1100f", std::fabs(v));
    std::string s(buf.data());
    const std::size_t point = s.find('.');
    std::string kept = s.substr(0, point + 1 + prec);
    const bool up = s[point + 1 + prec] >= '5';
    if (prec == 0) kept.pop_back();
    if (up) {
        int i = static_cast<int>(kept.size()) - 1;
        for (; i >= 0; --i) {
            if (kept[i] == '.') continue;
            if (kept[i] != '9') {
                ++kept[i];
                break;
            }
            kept[i] = '0';
        }
        if (i < 0) kept.insert(kept.begin(), '1');
    }
    if (std::signbit(v) && kept.find_first_of("123456789") != std::string::npos) kept.insert(0, "-");
    return kept;
}

TEST_F(FormatTest, AgreesWithExactDecimalExpansion) {
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<int> precDist(0, 6);
    std::uniform_int_distribution<int64_t> intDist(-2'000'000'000, 2'000'000'000);
    std::uniform_int_distribution<int> shiftDist(0, 12);
    std::uniform_real_distribution<double> realDist(-1e6, 1e6);
    for (int i = 0; i < 20000; ++i) {
        const int prec = precDist(rng);
        // Half the values are dyadic fractions, which hit exact ties often.
        const double v = i % 2 == 0 ? std::ldexp(static_cast<double>(intDist(rng)), -shiftDist(rng)) : realDist(rng);
        const std::string fmt = "%." + std::to_string(prec) + "f";
        ASSERT_EQ(Format(fmt, v), ReferenceFixed(v, prec)) << fmt << " of " << v;
    }
}

// ---- Settings from a locale's numeric data ----

struct LocaleCase {
    const char* name;
    std::string_view decimalPoint;
    std::string_view thousandsSep;
    std::string_view grouping;
    const char* decimalSeparator;
    const char* thousandSeparator;
};

// The data as glibc gives it for its locales: nl_langinfo(GROUPING) stores
// "no further grouping" as -1 ("\xFF"), localeconv as an empty string.
const LocaleCase kLocaleCases[] = {
    {"C", ".", "", "", ".", ","},
    {"POSIX", ".", "", "", ".", ","},
    {"C.UTF-8", ".", "", "", ".", ","},
    {"en_US.UTF-8", ".", ",", "\3\3", ".", ","},
    {"de_DE.UTF-8", ",", ".", "\3\3", ",", "."},
    {"fr_FR.UTF-8", ",", "\u202F", "\3", ",", "\u202F"},
    // No thousands separator, whatever the grouping says.
    {"bg_BG.UTF-8", ",", "", "\3\3", ",", ""},
    {"pt_PT.UTF-8", ",", "", "\xFF\xFF", ",", ""},
    {"sr_RS", ",", "", "", ",", ""},
    // The same data as the C locale under another name: not grouped.
    {"ar_SA.UTF-8", ".", "", "", ".", ""},
    // A separator, but a grouping that forms no group.
    {"el_GR.UTF-8", ",", ".", "\xFF\xFF", ",", ""},
    {"el_GR.UTF-8", ",", ".", "", ",", ""},
    {"xx_XX", ",", ".", "\x7F", ",", ""},  // CHAR_MAX where char is signed
    // A group size other than three still groups (in threes).
    {"cmn_TW.UTF-8", ".", ",", "\4", ".", ","},
    // No decimal point named: the default stays.
    {"xx_XX", "", ".", "\3", ".", "."},
};

TEST(NumericSettingsFor, MapsTheLocaleDataToSeparators) {
    for (const LocaleCase& c : kLocaleCases) {
        const TNumericSettings s = platform::NumericSettingsFor({c.name, c.decimalPoint, c.thousandsSep, c.grouping});
        EXPECT_EQ(s.DecimalSeparator, c.decimalSeparator) << c.name;
        EXPECT_EQ(s.ThousandSeparator, c.thousandSeparator) << c.name << " grouping of " << c.grouping.size();
    }
}

using tonwick::test::TScopedEnvironment;

TEST(NumericSettingsFromLocale, CLocalesGiveEnglishSeparators) {
    for (const char* name : {"C", "POSIX", "C.UTF-8"}) {
        const TScopedEnvironment env("LC_ALL", name);
        const TNumericSettings s = platform::NumericSettingsFromLocale();
        EXPECT_EQ(s.DecimalSeparator, ".") << name;
        EXPECT_EQ(s.ThousandSeparator, ",") << name;
    }
}

// Removes a directory tree when the scope ends.
class TScratchDir {
public:
    explicit TScratchDir(std::string path) : path_(std::move(path)) {}
    ~TScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

private:
    std::string path_;
};

bool LocaleAvailable() {
    locale_t probe = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (probe == static_cast<locale_t>(0)) return false;
    freelocale(probe);
    return true;
}

struct InstalledLocaleCase {
    const char* source;  // glibc's locale source, compiled with localedef if need be
    const char* decimalSeparator;
    const char* thousandSeparator;
};

void PrintTo(const InstalledLocaleCase& c, std::ostream* os) { *os << c.source; }

class NumericSettingsFromInstalledLocale : public ::testing::TestWithParam<InstalledLocaleCase> {};

// The whole way from the environment to the settings, on a real locale.
TEST_P(NumericSettingsFromInstalledLocale, ReadsTheLocalesSeparators) {
    const InstalledLocaleCase& c = GetParam();
    const std::string name = std::string(c.source) + ".UTF-8";
    const TScopedEnvironment env("LC_ALL", name);
    // Machines often carry no compiled locale but C: build the one wanted
    // from the system's locale sources into a scratch directory of this
    // process, so that no other test run reads it half written.
    std::optional<TScopedEnvironment> locpath;
    const std::string dir = ::testing::TempDir() + "tonwick-locales-" + std::to_string(getpid());
    const TScratchDir scratch(dir);
    if (!LocaleAvailable()) {
        const std::string build = "mkdir -p '" + dir + "' && localedef -i " + c.source + " -f UTF-8 '" + dir + "/" +
                                  name + "' >/dev/null 2>&1";
        if (std::system(build.c_str()) == 0) locpath.emplace("LOCPATH", dir);
    }
    if (!LocaleAvailable()) GTEST_SKIP() << "locale " << name << " is neither installed nor buildable with localedef";
    const TNumericSettings s = platform::NumericSettingsFromLocale();
    EXPECT_EQ(s.DecimalSeparator, c.decimalSeparator);
    EXPECT_EQ(s.ThousandSeparator, c.thousandSeparator);
}

INSTANTIATE_TEST_SUITE_P(Locales, NumericSettingsFromInstalledLocale,
                         ::testing::Values(InstalledLocaleCase{"de_DE", ",", "."},
                                           InstalledLocaleCase{"pt_PT", ",", ""}),
                         [](const auto& item) { return std::string(item.param.source); });

TEST(NumericSettingsFromLocale, LoadingLeavesTheGlobalLocaleAlone) {
    const std::string before = setlocale(LC_NUMERIC, nullptr);
    platform::LoadNumericSettingsFromLocale();
    EXPECT_EQ(setlocale(LC_NUMERIC, nullptr), before);
}

}  // namespace
