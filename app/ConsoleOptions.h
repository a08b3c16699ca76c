// The console's own option values (its output's format, how long a lost
// input may stay away) and the text it refuses a file with. A run is asked
// for by its request (app/RunRequest.h); the run itself is the console
// front-end (app/console/ConsoleRun.h), its behaviour described in
// docs/ARCHITECTURE.md, "The console".
#pragma once

#include <string>

namespace tonwick {

// How long a lost live input may stay away, seconds, unless told otherwise.
inline constexpr double DefaultGiveUpAfterSeconds = 30.0;

// What the console writes to standard output (or --output).
enum class TConsoleFormat {
    Auto,   // Board on a terminal, else Log
    Log,    // the plain log
    Board,  // the live board, redrawn in place
    Jsonl,  // one JSON object per reading and per message
    Csv,    // a header, then one row per reading; messages on standard error
};

// "<fileName>: too short: not one full buffer of 8192 samples at 11025 Hz"
std::string TooShortText(const std::string& fileName);

}  // namespace tonwick
