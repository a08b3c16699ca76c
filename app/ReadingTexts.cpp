// Texts of the precise reading. See ReadingTexts.h.
#include "app/ReadingTexts.h"

#include "app/Instrument.h"

namespace tonwick {
namespace {

constexpr int LevelDecimals = 1;
constexpr const char* RowGap = "   ";

}  // namespace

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
