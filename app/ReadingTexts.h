// Texts of the precise reading that the front-ends share beside those of
// the instrument (Instrument.h): the level and the console board's reading
// row. Always '.' as the decimal point.
//
// Any thread; no state.
#pragma once

#include <string>
#include <vector>

#include "meter/Meter.h"

namespace tonwick {

// "-3.2 dBFS"; "-inf dBFS" for a silent buffer (meter::FloorDbfs).
std::string FormatLevelDbfs(double dbfs);

// The console board's reading row:
//   "440.0021 Hz ± 0.0003   A4 +0.01 cents   -3.2 dBFS"
//   "no tone   -61.0 dBFS"
// with "   CLIPPED" at the end when a sample reached the format's limit, and
// "   string A4 +0.01 cents" after the note when an instrument is chosen.
std::string FormatReadingRow(const meter::TReading& reading);
// The same row's parts, in order, for a board that breaks it at its gaps.
std::vector<std::string> ReadingRowParts(const meter::TReading& reading);
// `parts` joined with the row's gap into as few rows as fit in `columns`
// characters (UTF-8 counted as characters); a part wider than that gets a
// row of its own. All parts in one row when they fit.
std::vector<std::string> PackReadingRow(const std::vector<std::string>& parts, int columns);

}  // namespace tonwick
