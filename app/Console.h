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

#include <cstdint>

namespace tonwick {

struct TConsoleOptions {
    // Recording from a sound file: the full buffers it gives, after which
    // the run stops. 0: live from the sound server, until Ctrl-C.
    int64_t FileBuffers = 0;
};

// Runs the console front-end on the calling (main) thread and returns the
// process's exit status. The wave mapper's device must already be selected.
int RunConsole(int argc, char** argv, const TConsoleOptions& options);

}  // namespace tonwick
