// Texts of the precise reading that the front-ends share: numbers in fixed
// point, the frequency with its uncertainty, note and cents, the level and
// the console board's reading row. Always '.' as the decimal point. A
// library of its own (tonwick_reading_texts), so that the plots link it
// without the reading source.
//
// Any thread; no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "meter/Meter.h"

namespace tonwick {

// `value` in fixed-point with `decimals` decimals and '.' as the decimal
// point, whatever the process's locale.
std::string FormatFixed(double value, int decimals);
// The same with its sign always written: "+200.1", "-0.40", "+0".
std::string FormatSigned(double value, int decimals);

// An uncertainty to two significant digits beside a value written with
// `decimals` (meter::DecimalsForUncertainty): "0.0015" with 4; where those
// decimals hold fewer than two of its digits (at most 6 decimals are
// written), in exponent form: "1.0e-07", never "0.000000".
std::string FormatUncertainty(double uncertainty, int decimals);
// "440.0021 Hz ± 0.0003": the reading with as many decimals as its
// uncertainty supports, the uncertainty to two significant digits
// (FormatUncertainty: "441.782679 Hz ± 7.0e-08"); "no tone" when there is
// none.
std::string FormatPreciseHz(const meter::TReading& reading);
// "A4 +0.01 cents"; empty when there is no tone.
std::string FormatNoteCents(const meter::TReading& reading);
// Both, for the clipboard: "440.0021 Hz ± 0.0003, A4 +0.01 cents".
std::string FormatReadingText(const meter::TReading& reading);

inline constexpr std::string_view TextNoTone = "no tone";

// "-3.2 dBFS"; "-inf dBFS" for a silent buffer (meter::FloorDbfs).
std::string FormatLevelDbfs(double dbfs);

// The console board's reading row:
//   "440.0021 Hz ± 0.0003   A4 +0.01 cents   -3.2 dBFS"
//   "no tone   -61.0 dBFS"
// with "   CLIPPED" at the end when a sample reached the format's limit, and
// "   string A4 +0.01 cents" after the note when an instrument is chosen:
// its parts, in order, for a board that breaks it at its gaps.
std::vector<std::string> ReadingRowParts(const meter::TReading& reading);
// `parts` joined with the row's gap into as few rows as fit in `columns`
// display columns (ShownText.h's DisplayWidth); a part wider than that gets a
// row of its own. All parts in one row when they fit.
std::vector<std::string> PackReadingRow(const std::vector<std::string>& parts, int columns);

}  // namespace tonwick
