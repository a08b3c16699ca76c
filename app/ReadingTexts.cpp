// Texts of the precise reading. See ReadingTexts.h.
#include "app/ReadingTexts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>

#include "app/ShownText.h"

namespace tonwick {
namespace {

// Turns a reading into display text in layers. FormatFixed writes every number and FormatSigned
// adds the sign; the frequency, note and level texts build on these two. ReadingRowParts lists
// those texts in display order, and PackReadingRow joins them into rows of limited width. Nothing
// is kept between calls.
constexpr int LevelDecimals = 1;
constexpr const char* RowGap = "   ";

// The strum block's bar: a cell to BarCellCents, BarHalfCells on each side
// of the target's mark.
constexpr double BarCellCents = 10.0;
constexpr int BarHalfCells = 5;
constexpr int CentsDecimals = 1;
constexpr int BeatCentsDecimals = 2;

// `text` with blanks after it (PadRight) or before it (PadLeft) up to
// `columns` display columns.
std::string PadRight(const std::string& text, int columns) {
    return text + std::string(static_cast<std::size_t>(std::max(0, columns - DisplayWidth(text))), ' ');
}
std::string PadLeft(const std::string& text, int columns) {
    return std::string(static_cast<std::size_t>(std::max(0, columns - DisplayWidth(text))), ' ') + text;
}
int WidestOf(const std::vector<std::string>& texts) {
    int widest = 0;
    for (const std::string& text : texts) widest = std::max(widest, DisplayWidth(text));
    return widest;
}

// "[     |  #  ]": the string's cents on a bar from -50 to +50; the mark on
// the middle while in tune, "<" or ">" at an end for one further off; no
// mark while there is none to show.
std::string CentsBar(double cents, bool shown) {
    std::string bar = "[" + std::string(BarHalfCells, ' ') + "|" + std::string(BarHalfCells, ' ') + "]";
    if (!shown || !std::isfinite(cents)) return bar;
    // Cells from the middle, one more than the bar holds for a string
    // further off.
    double cells = 0.0;
    if (std::fabs(cents) > InTuneCents)
        cells = std::copysign(std::clamp(std::round(std::fabs(cents) / BarCellCents), 1.0, BarHalfCells + 1.0), cents);
    if (cells < -BarHalfCells) bar.front() = '<';
    if (cells > BarHalfCells) bar.back() = '>';
    const auto mark =
        static_cast<std::size_t>(1 + BarHalfCells + std::clamp(static_cast<int>(cells), -BarHalfCells, BarHalfCells));
    bar[mark] = '#';
    return bar;
}

// A column of frequencies with their uncertainties, lined up on their
// " Hz \u00b1 " ("" where a row has none).
class THzColumn {
public:
    void Add(double hz, double uncertaintyHz) {
        const int decimals = meter::DecimalsForUncertainty(uncertaintyHz);
        values_.push_back(FormatFixed(hz, decimals));
        uncertainties_.push_back(FormatUncertainty(uncertaintyHz, decimals));
    }
    void AddNone() {
        values_.emplace_back();
        uncertainties_.emplace_back();
    }
    bool Has(std::size_t row) const { return !values_[row].empty(); }
    std::string Cell(std::size_t row) const {
        if (!Has(row)) return {};
        return PadLeft(values_[row], WidestOf(values_)) + " Hz \u00b1 " +
               PadRight(uncertainties_[row], WidestOf(uncertainties_));
    }

private:
    std::vector<std::string> values_, uncertainties_;
};

// The row's last part without the blanks that lined it up.
TBoardRow Trimmed(TBoardRow row) {
    if (!row.parts.empty()) {
        std::string& last = row.parts.back();
        last.erase(last.find_last_not_of(' ') + 1);
    }
    return row;
}

// The rows of strings and tones under the block's title.
constexpr std::string_view RowIndent = "  ";

std::vector<TBoardRow> StringRows(const meter::TPolyReading& reading, const meter::TMeterSettings& settings) {
    std::vector<TBoardRow> rows = {{{"Every string: " + meter::StringPresetTitle(settings.strings.name)}}};
    if (reading.strings.empty()) {
        rows.push_back({{"no strings"}});
        return rows;
    }
    std::vector<std::string> names, cents;
    THzColumn hz;
    for (const meter::TStringReading& string : reading.strings) {
        const bool values = string.hz > 0.0 && std::isfinite(string.hz);
        names.push_back(StringWrittenName(string, settings));
        cents.push_back(values ? FormatSigned(string.cents, CentsDecimals) + " cents" : "not sounding");
        if (values)
            hz.Add(string.hz, string.uncertaintyHz);
        else
            hz.AddNone();
    }
    const int nameWidth = WidestOf(names), centsWidth = WidestOf(cents);
    for (std::size_t i = 0; i < reading.strings.size(); ++i) {
        const meter::TStringReading& string = reading.strings[i];
        const bool values = hz.Has(i);
        TBoardRow row;
        row.parts.push_back(std::string(RowIndent) + PadRight(names[i], nameWidth) + "  " +
                            CentsBar(string.cents, values) + "  " + PadLeft(cents[i], centsWidth));
        if (values) row.parts.push_back(hz.Cell(i));
        if (const std::string plays = StringPlaysNote(string, settings); !plays.empty())
            row.parts.push_back("plays " + plays);
        if (values && string.held) row.parts.emplace_back("held");
        if (values && string.held) row.emphasis = TRowEmphasis::Faint;
        if (string.sounding && values && std::fabs(string.cents) <= InTuneCents) row.emphasis = TRowEmphasis::Strong;
        rows.push_back(Trimmed(std::move(row)));
    }
    return rows;
}

// The tone of `tones` nearest to tones[index] in pitch (its partner in a
// close pair, as the beat was taken).
std::size_t NearestTone(const std::vector<meter::TPolyTone>& tones, std::size_t index) {
    std::size_t nearest = index;
    double closest = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < tones.size(); ++j) {
        const double apart = std::fabs(std::log2(tones[j].hz / tones[index].hz));
        if (j != index && apart < closest) {
            closest = apart;
            nearest = j;
        }
    }
    return nearest;
}

std::vector<TBoardRow> ToneRows(const meter::TPolyReading& reading, int maxTones) {
    std::vector<TBoardRow> rows = {{{"Every tone, up to " + std::to_string(maxTones)}}};
    const std::vector<meter::TPolyTone>& tones = reading.tones;
    if (tones.empty()) {
        rows.push_back({{std::string(TextNoTone)}});
        return rows;
    }
    std::vector<std::string> numbers, notes, cents, levels;
    THzColumn hz;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        numbers.push_back(std::to_string(i + 1));
        hz.Add(tones[i].hz, tones[i].uncertaintyHz);
        notes.push_back(tones[i].note.name);
        cents.push_back(FormatSigned(tones[i].note.cents, CentsDecimals) + " cents");
        levels.push_back(FormatLevelDbfs(tones[i].levelDbfs));
    }
    const int numberWidth = WidestOf(numbers), noteWidth = WidestOf(notes), centsWidth = WidestOf(cents),
              levelWidth = WidestOf(levels);
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const meter::TPolyTone& tone = tones[i];
        TBoardRow row;
        row.parts.push_back(std::string(RowIndent) + PadLeft(numbers[i], numberWidth) + "  " + hz.Cell(i));
        row.parts.push_back(PadRight(notes[i], noteWidth) + " " + PadLeft(cents[i], centsWidth));
        row.parts.push_back(PadLeft(levels[i], levelWidth));
        if (tone.beatHz > 0.0) {
            const std::size_t partner = NearestTone(tones, i);
            row.parts.push_back("beat " + FormatFixed(tone.beatHz, tone.beatHz < 1.0 ? 3 : 2) + " Hz with " +
                                std::to_string(partner + 1) + ", " + FormatSigned(tone.beatCents, BeatCentsDecimals) +
                                " cents");
        }
        if (std::fabs(tone.note.cents) <= InTuneCents) row.emphasis = TRowEmphasis::Strong;
        rows.push_back(Trimmed(std::move(row)));
    }
    return rows;
}

}  // namespace

// std::to_chars, not printf: Qt sets the process's locale from the
// environment, and printf would follow it.
std::string FormatFixed(double value, int decimals) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // Too long for fixed-point (far beyond any reading): the shortest form.
    if (error != std::errc()) end = std::to_chars(text, text + sizeof text, value).ptr;
    // to_chars writes no terminating null, so the string is built from the range up to `end`.
    return std::string(text, end);
}

std::string FormatSigned(double value, int decimals) {
    std::string text = FormatFixed(value, decimals);
    if (text.front() != '-') return "+" + text;
    // A value that rounds to zero is "+0.00", not "-0.00".
    if (text.find_first_not_of("0.", 1) == std::string::npos) return "+" + text.substr(1);
    // With two decimals, -0.004 becomes "-0.00" and leaves above as "+0.00", while -0.006 becomes
    // "-0.01" and is returned here.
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

// The level is added with or without a tone, so the list has at least two parts.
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

std::string StringWrittenName(const meter::TStringReading& string, const meter::TMeterSettings& settings) {
    const meter::TNote written =
        string.targetHz > 0.0 ? meter::TunedString(string.targetHz, settings.a4Hz, settings.tuning, settings.strings)
                              : meter::TNote{};
    return written.name.empty() ? string.string : written.name;
}

std::string StringPlaysNote(const meter::TStringReading& string, const meter::TMeterSettings& settings) {
    if (!(string.hz > 0.0) || string.note.name.empty()) return {};
    // The target's own note as the tuning names it: another note is what
    // the string plays instead.
    const meter::TNote own = meter::NearestNote(string.targetHz, settings.a4Hz, settings.tuning);
    return own.name == string.note.name ? std::string() : string.note.name;
}

std::vector<TBoardRow> PolyphonyBoardRows(const meter::TPolyReading& reading, const meter::TMeterSettings& settings,
                                          int maxTones) {
    if (reading.mode == meter::TPolyphonyMode::Strings) return StringRows(reading, settings);
    if (reading.mode == meter::TPolyphonyMode::Tones) return ToneRows(reading, maxTones);
    return {};
}

std::vector<std::string> PackBoardRow(const std::vector<std::string>& parts, int columns, int indent) {
    if (parts.empty()) return {std::string()};
    // The first row as the reading row packs it; the rest indented under it.
    std::size_t first = 1;
    long long used = DisplayWidth(parts.front());
    const long long gap = DisplayWidth(RowGap);
    while (first < parts.size() && used + gap + DisplayWidth(parts[first]) <= columns)
        used += gap + DisplayWidth(parts[first++]);
    std::vector<std::string> rows =
        PackReadingRow({parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(first)}, columns);
    if (first == parts.size()) return rows;
    const int inner = std::max(1, columns - indent);
    for (const std::string& rest :
         PackReadingRow({parts.begin() + static_cast<std::ptrdiff_t>(first), parts.end()}, inner))
        rows.push_back(std::string(static_cast<std::size_t>(std::max(0, columns - inner)), ' ') + rest);
    return rows;
}

}  // namespace tonwick
