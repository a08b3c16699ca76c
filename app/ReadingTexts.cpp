// Texts of the precise reading. See ReadingTexts.h.
#include "app/ReadingTexts.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "app/ShownText.h"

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

std::string FormatUncertainty(double uncertainty, int decimals) {
    // Two significant digits need the second one's decimal: below 1e-5
    // (decimals hold at 6) the fixed form has fewer, and writes 0.000000
    // for anything below 5e-7.
    if (uncertainty > 0.0 && std::isfinite(uncertainty) &&
        std::nearbyint(uncertainty * std::pow(10.0, decimals)) < 10.0) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, uncertainty, std::chars_format::scientific, 1).ptr;
        return std::string(text, end);
    }
    return FormatFixed(uncertainty, decimals);
}

std::string FormatPreciseHz(const meter::TReading& reading) {
    if (!reading.tone) return std::string(TextNoTone);
    const int decimals = meter::DecimalsForUncertainty(reading.uncertaintyHz);
    return FormatFixed(reading.hz, decimals) + " Hz \u00b1 " + FormatUncertainty(reading.uncertaintyHz, decimals);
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

std::vector<std::string> ReadingRowParts(const meter::TReading& reading) {
    std::vector<std::string> parts = {FormatPreciseHz(reading)};
    if (reading.tone) parts.push_back(FormatNoteCents(reading));
    if (reading.tone && !reading.string.name.empty())
        parts.push_back("string " + reading.string.name + " " + FormatSigned(reading.string.cents, 2) + " cents");
    parts.push_back(FormatLevelDbfs(reading.levelDbfs));
    if (reading.clipped) parts.emplace_back("CLIPPED");
    return parts;
}

std::vector<std::string> PackReadingRow(const std::vector<std::string>& parts, int columns) {
    // Columns, not bytes: "±" is two bytes of UTF-8 and one column.
    const auto width = [](const std::string& text) { return static_cast<long long>(DisplayWidth(text)); };
    const long long gap = width(RowGap);
    std::vector<std::string> rows;
    long long used = 0;
    for (const std::string& part : parts) {
        if (!rows.empty() && used + gap + width(part) <= columns) {
            rows.back() += RowGap + part;
            used += gap + width(part);
        } else {
            rows.push_back(part);
            used = width(part);
        }
    }
    if (rows.empty()) rows.emplace_back();
    return rows;
}

}  // namespace tonwick
