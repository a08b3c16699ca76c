// The console front-end: the monitoring run in a terminal, with no display.
// It performs Start at once, shows the memo either as a live board redrawn
// in place (standard output is a terminal) or as a plain log (anything
// else), and ends with Stop on Ctrl-C or SIGTERM, or after the last full
// buffer of a sound file.
//
// The plain log, line by line, which scripts may rely on:
//   - every line appended to the memo, when it is appended;
//   - after each processed buffer, the four status-board lines that it
//     rewrites (buffer number, the two components, the timing) as they then
//     stand, then the frequency read-out on a line of its own ("440 Hz").
// Message boxes print their text on standard error and count as dismissed.
//
// Instead of the memo, the console can write the readings for programs:
// JSON Lines or CSV, one line per analysed buffer (app/ReadingStream.h).
#pragma once

#include <cstdint>
#include <string>

namespace tonwick {

// What the console writes to standard output (or --output).
enum class TConsoleFormat {
    Auto,   // Board on a terminal, else Log
    Log,    // the plain log
    Board,  // the live board, redrawn in place
    Jsonl,  // one JSON object per buffer and per message
    Csv,    // a header, then one row per buffer; messages on standard error
};

struct TConsoleOptions {
    // Recording from a sound file: the full buffers it gives, after which
    // the run stops. 0: live from the sound server, until Ctrl-C.
    int64_t FileBuffers = 0;
    TConsoleFormat Format = TConsoleFormat::Auto;
    // Written instead of standard output (created or truncated) unless empty.
    std::string OutputFile;
};

// Runs the console front-end on the calling (main) thread and returns the
// process's exit status. The wave mapper's device must already be selected.
int RunConsole(int argc, char** argv, const TConsoleOptions& options);

}  // namespace tonwick
