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
// The live board shows the precise reading on its top rows beside the
// read-out; the plain log does not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tonwick {

struct TConsoleOptions {
    // Recording from a sound file: the full buffers it gives, after which
    // the run stops. 0: live from the sound server, until Ctrl-C.
    int64_t FileBuffers = 0;
    // The input whose clock correction applies and where a calibration is
    // stored (Settings.h): "" the sound server's default source.
    std::string InputName;
    // The reading's settings for this run, replacing the stored ones.
    std::optional<double> A4Hz;
    std::optional<double> ClockPpm;
    // Calibrate the input's clock against a reference tone of this many Hz
    // (Calibration.h) instead of monitoring: the run ends once the tone is
    // steady, or with status 1 when it is not within 15 s of input or by
    // the end of a sound file.
    std::optional<double> CalibrateHz;
};

// Runs the console front-end on the calling (main) thread and returns the
// process's exit status. The wave mapper's device must already be selected.
int RunConsole(int argc, char** argv, const TConsoleOptions& options);

}  // namespace tonwick
