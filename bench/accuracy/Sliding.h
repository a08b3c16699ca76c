// The accuracy harness on sliding readings (meter/SlidingReader.h): pure
// tones as 16-bit samples at 44.1 and 48 kHz, read at 10 readings a second
// and judged once the tone has been steady for 1.5 s; noise alone; and
// changes of note (the time from the change to the first reading of the
// new note, and readings that name a third note).
#pragma once

#include <functional>
#include <string>

namespace accuracy {

// `target(met, text)` records one target's verdict; `worst` lists the
// changes of note that missed a target, reading by reading.
void RunSlidingAccuracy(bool quick, bool worst, const std::function<void(bool, const std::string&)>& target);

}  // namespace accuracy
