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
#pragma once

#include <string>

namespace tonwick {

struct TConsoleOptions {
    // Recording from a sound file: its name as texts give it. The run stops
    // once the file's data has ended, after its last full buffer; a file
    // that gave not one full buffer ends it with TooShortText on standard
    // error and status 1. Empty: live from the sound server, until Ctrl-C.
    std::string FileName;
};

// "<fileName>: too short: not one full buffer of 8192 samples at 11025 Hz"
std::string TooShortText(const std::string& fileName);

// Runs the console front-end on the calling (main) thread and returns the
// process's exit status. The wave mapper's device must already be selected.
int RunConsole(int argc, char** argv, const TConsoleOptions& options);

}  // namespace tonwick
