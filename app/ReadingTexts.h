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
#include "meter/Polyphony.h"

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

// A tone or string within this many cents of its note or target is in tune.
inline constexpr double InTuneCents = 5.0;

// The name of the string of strum mode as the current transposition writes
// it (what the single reading's "string" says): "F#2" for the preset's "E2"
// in D; the preset's own name where it has no such note.
std::string StringWrittenName(const meter::TStringReading& string, const meter::TMeterSettings& settings);
// What the string plays where that is another note than its own ("F2" for
// an E2 tuned a semitone sharp); empty while it plays its own note or
// reads nothing.
std::string StringPlaysNote(const meter::TStringReading& string, const meter::TMeterSettings& settings);

// One row of the console board's block of strum or tones mode, in its parts
// (for a board that packs it at its gaps, PackBoardRow), with the
// emphasis the board gives it: strong for a string or tone in tune, faint
// for a string that has decayed and is held.
enum class TRowEmphasis { Plain, Strong, Faint };
struct TBoardRow {
    std::vector<std::string> parts;
    TRowEmphasis emphasis = TRowEmphasis::Plain;
};

// The block: a title row ("Every string: Guitar, standard"), then one row
// per string of the instrument, in its order,
//   "  E2  [     | #   ]   +21.3 cents    83.427 Hz ± 0.017"
//   "  A2  [     #     ]    +0.4 cents   110.025 Hz ± 0.022"
//   "  D3  [     |     ]  not sounding"
//   "  G3  [  #  |     ]   -31.0 cents   192.519 Hz ± 0.039   held"
//   "  B3  <#    |     ]  -140.2 cents   227.732 Hz ± 0.046   plays A#3"
// (the bar runs from -50 to +50 cents, a cell to 10 cents, its middle the
// target, the mark on it while in tune; "<" or ">" at an end for a string
// further off), or ("Every tone, up to 6") one per tone, strongest first,
//   "  1  440.0000 Hz ± 0.0010   A4 +0.0 cents   -15.0 dBFS   beat 1.27 Hz with 3, +4.99 cents"
// with the beat beside each tone of a close pair and the number of the
// other; "no tone" when there is none. Columns line up from row to row.
// `maxTones`: the most tones mode lists, for its title.
std::vector<TBoardRow> PolyphonyBoardRows(const meter::TPolyReading& reading, const meter::TMeterSettings& settings,
                                          int maxTones);
// `parts` packed as PackReadingRow does into `columns`, the rows after the
// first indented by `indent` blanks.
std::vector<std::string> PackBoardRow(const std::vector<std::string>& parts, int columns, int indent);

}  // namespace tonwick
