// Texts of the precise reading. See ReadingTexts.h.
#include "app/ReadingTexts.h"

#include <charconv>

namespace tonwick {
namespace {

constexpr int LevelDecimals = 1;
constexpr const char* RowGap = "   ";

}  // namespace

// std::to_chars, not printf: Qt sets the process's locale from the
// environment, and printf would follow it.
std::string FormatFixed(double value, int decimals) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // Too long for fixed-point (far beyond any reading): the shortest form.
    if (error != std::errc()) end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string FormatSigned(double value, int decimals) {
    std::string text = FormatFixed(value, decimals);
    if (text.front() != '-') return "+" + text;
    // A value that rounds to zero is "+0.00", not "-0.00".
    if (text.find_first_not_of("0.", 1) == std::string::npos) return "+" + text.substr(1);
    return text;
}

std::string FormatPreciseHz(const meter::TReading& reading) {
    if (!reading.tone) return std::string(TextNoTone);
    const int decimals = meter::DecimalsForUncertainty(reading.uncertaintyHz);
    return FormatFixed(reading.hz, decimals) + " Hz \u00b1 " + FormatFixed(reading.uncertaintyHz, decimals);
}

std::string FormatNoteCents(const meter::TReading& reading) {
    if (!reading.tone) return {};
    return reading.note.name + " " + FormatSigned(reading.note.cents, 2) + " cents";
}

std::string FormatReadingText(const meter::TReading& reading) {
    if (!reading.tone) return std::string(TextNoTone);
    return FormatPreciseHz(reading) + ", " + FormatNoteCents(reading);
}

std::string FormatLevelDbfs(double dbfs) {
    if (dbfs <= meter::FloorDbfs) return "-inf dBFS";
    return FormatFixed(dbfs, LevelDecimals) + " dBFS";
}

std::string FormatReadingRow(const meter::TReading& reading) {
    std::string row = FormatPreciseHz(reading);
    if (reading.tone) row += RowGap + FormatNoteCents(reading);
    row += RowGap + FormatLevelDbfs(reading.levelDbfs);
    if (reading.clipped) row += std::string(RowGap) + "CLIPPED";
    return row;
}

}  // namespace tonwick
