// The console front-end: the monitoring run in a terminal, with no display.
// It performs Start at once, shows the memo either as a live board redrawn
// in place (standard output is a terminal) or as a plain log (anything
// else), and ends with Stop on Ctrl-C, SIGTERM or SIGHUP, or after the last
// full buffer of a sound file.
//
// The plain log, line by line, which scripts may rely on (every text with
// its control characters escaped, app/ShownText.h):
//   - every line appended to the memo, when it is appended;
//   - after each processed buffer, the four status-board lines that it
//     rewrites (buffer number, the two components, the timing) as they then
//     stand, then the frequency read-out on a line of its own ("440 Hz").
// Message boxes print their text on standard error and count as dismissed.
//
// A live run outlives its sound server. When the recording stops by itself
// (the recorder has listed why, e.g. "Recording device lost, recording
// stopped: ..." and then "Closing"), the console sets the recorder up
// again once a second on the same input, keeping the memo, the board and
// the buffer count. The attempts list nothing. When one succeeds, the memo
// gets "Recording resumed" and the board goes on with the next buffer
// number. When none has succeeded after GiveUpAfterSeconds, the memo gets
// the last attempt's texts and "Recording device did not come back within
// <seconds> s, giving up", then the run stops. A stop at the recorder's
// message limit ("Possible error loop, recording stopping") is not retried.
// A live input that goes on recording but delivers nothing (a sound server
// that hangs: the recorder lists "No sound from the recording device for
// 2 s", and "Recording resumed" once data flows again) counts as lost for
// GiveUpAfterSeconds in the same way, without new attempts.
//
// Exit status: 0 when the run was stopped (by a signal, or at a file's end)
// or when the reader of standard output went away (`| head`: the run ends
// quietly); 1 when there was no recording at all (no sound server at the
// start), the recording stopped for good (lost and not back in time, the
// message limit, a file that stopped early) or standard output could not be
// written (one line on standard error).
//
// Signals are handled from the moment RunConsole is entered, also while a
// connection to the server is pending: a stop abandons the server
// (platform::AbandonSoundServer), so a server that hangs cannot hold it
// up, and what the abandoned connection fails with is not listed: the run
// ends as a stopped run. A sound file whose pipe stalls holds a stop up no
// longer than the file device's grace (UseSoundFileWaveIn). On a terminal, Ctrl-\ (SIGQUIT) gives the cursor back and then quits
// as the signal says; Ctrl-Z (SIGTSTP) gives it back and then stops, and
// on SIGCONT the board hides it again and is drawn anew. A signal that was
// ignored when the program started (nohup, a background job) stays ignored.
//
// The live board shows the precise reading on its top rows beside the
// read-out; the plain log does not. Instead of the memo, the console can
// write the readings for programs: JSON Lines or CSV, one line per analysed
// buffer (app/ReadingStream.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tonwick {

// How long a lost live input may stay away, seconds, unless told otherwise.
inline constexpr double DefaultGiveUpAfterSeconds = 30.0;

// What the console writes to standard output (or --output).
enum class TConsoleFormat {
    Auto,   // Board on a terminal, else Log
    Log,    // the plain log
    Board,  // the live board, redrawn in place
    Jsonl,  // one JSON object per buffer and per message
    Csv,    // a header, then one row per buffer; messages on standard error
};

struct TConsoleOptions {
    // Recording from a sound file: its name as texts give it. The run stops
    // once the file's data has ended, after its last full buffer; a file
    // that gave not one full buffer ends it with TooShortText on standard
    // error and status 1. Empty: live from the sound server, until Ctrl-C.
    std::string FileName;
    // Live: how long, in seconds (0 or more), the console tries to set a
    // lost recording up again before the run ends with status 1.
    double GiveUpAfterSeconds = DefaultGiveUpAfterSeconds;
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
    TConsoleFormat Format = TConsoleFormat::Auto;
    // Written instead of standard output (created or truncated) unless empty.
    std::string OutputFile;
};

// "<fileName>: too short: not one full buffer of 8192 samples at 11025 Hz"
std::string TooShortText(const std::string& fileName);

// Runs the console front-end on the calling (main) thread and returns the
// process's exit status. The wave mapper's device must already be selected.
int RunConsole(int argc, char** argv, const TConsoleOptions& options);

// Main thread, for a program that ends right after. Writes `text` to
// standard output and returns the exit status: 0 when it was written or
// the reader went away (nothing is said then), else 1 after one line on
// standard error that names the failure.
int PrintToStandardOutput(std::string_view text);

}  // namespace tonwick
