// Texts of the precise reading that the front-ends share beside those of
// the instrument (Instrument.h): the level and the console board's reading
// row. Always '.' as the decimal point.
//
// Any thread; no state.
#pragma once

#include <string>

#include "meter/Meter.h"

namespace tonwick {

// "-3.2 dBFS"; "-inf dBFS" for a silent buffer (meter::FloorDbfs).
std::string FormatLevelDbfs(double dbfs);

// The console board's reading row:
//   "440.0021 Hz ± 0.0003   A4 +0.01 cents   -3.2 dBFS"
//   "no tone   -61.0 dBFS"
// with "   CLIPPED" at the end when a sample reached the format's limit.
std::string FormatReadingRow(const meter::TReading& reading);

}  // namespace tonwick
