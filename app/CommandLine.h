// The program's command line: every option in one table (app/CommandLine.cpp)
// whose row holds its value's kind, range and default, what becomes of the
// value in TOptions and its help. The parser (over QCommandLineParser), the
// usage errors, --help and the manual page all come from those rows. Qt's
// own options (-style, -platform, -reverse, ...) are accepted beside them
// and kept apart for the window. No Qt application object is needed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/ConsoleOptions.h"
#include "app/TuningChoice.h"
#include "meter/Polyphony.h"

namespace tonwick {

// Exit statuses of the program.
inline constexpr int ExitDone = 0;
inline constexpr int ExitInput = 1;  // bad input: a file, a device, no display
inline constexpr int ExitUsage = 2;  // bad use of the command line

// The --plot picture's size unless told otherwise, pixels.
inline constexpr int DefaultPlotWidth = 1200;
inline constexpr int DefaultPlotHeight = 720;

struct TOptions {
    bool Console = false;
    bool Realtime = false;
    bool Help = false;
    bool Version = false;
    bool ListInputs = false;
    std::string InputFile;    // "-": standard input
    std::string InputDevice;  // a sound-server source name; "": the default
    // Seconds the console waits for a lost sound server to come back.
    double GiveUpAfterSeconds = DefaultGiveUpAfterSeconds;
    // The reading's settings for this run, replacing the stored ones.
    std::optional<double> A4Hz;      // Hz, 400 .. 480
    std::optional<double> ClockPpm;  // ppm
    TTuningChoice Tuning;            // --temperament, --key, --transposition, --instrument
    // --no-stored-settings: the reading's settings from the defaults and
    // the options above alone (a console or --plot run).
    bool StoredSettings = true;
    // Calibrate the input's clock against a reference tone of this
    // frequency, Hz (a console run).
    std::optional<double> CalibrateHz;
    TConsoleFormat Format = TConsoleFormat::Auto;
    // The console's readings a second from the meter's own capture (1 .. 50,
    // TReadingSource::SetReadingsPerSecond): the streams write a line, the board
    // redraws, per reading. None: one per buffer. The plain log, the memo and
    // the board's lines stay per buffer either way.
    std::optional<double> ReadingsPerSecond;
    // Strum mode (--strings all) or tones mode (--tones N) for this run,
    // replacing the stored choice; none: the stored one (the window) or
    // one note (the console).
    std::optional<meter::TPolyphonySettings> Polyphony;
    std::string OutputFile;  // the console's output instead of standard output
    // --play: the reference tone to play, and nothing else: a note name
    // ("A4", "Bb3", as the transposition writes it) or a frequency in Hz;
    // its level (dBFS) and time (seconds) for this run instead of the stored.
    std::string PlayTarget;
    std::optional<double> PlayLevelDbfs;
    std::optional<double> PlaySeconds;
    // --plot: the picture to write (.png or .svg), its size in pixels and
    // its frequency axis.
    std::string PlotFile;
    int PlotWidth = DefaultPlotWidth;
    int PlotHeight = DefaultPlotHeight;
    bool PlotLogAxis = false;
    // The window speaks the note this run (its setting otherwise).
    bool Speak = false;
    // Qt's own options as they were given ("-style", "Fusion", "-reverse"),
    // in order: the window hands them to QApplication; the console and the
    // picture ignore them.
    std::vector<std::string> QtArguments;
};

// The value that Qt's option `name` ("platform", "display") was given last
// in `qtArguments` ("-platform offscreen", "--platform=offscreen"), or "".
std::string QtOptionValue(const std::vector<std::string>& qtArguments, const std::string& name);

// Parses argv into *options. Returns ExitDone, or ExitUsage after a one-line
// complaint that names the option has been written to standard error.
int ParseCommandLine(int argc, char** argv, TOptions* options);

// Writes "tonwick: <what> (try 'tonwick <tryOption>')" on standard error and
// returns ExitUsage: the form of every complaint about the command line.
int UsageError(const std::string& what, const std::string& tryOption = "--help");

// The text of --help: usage, what the program does, every option with its
// argument and default.
std::string HelpText();

// The parts of the help, for the manual page (tools/manpage): what the
// program does, and every option in order with its argument
// ("--input FILE") and its help.
struct THelpEntry {
    std::string Option;
    std::string Help;
};
std::string DescriptionText();
std::vector<THelpEntry> HelpEntries();

// The exit statuses, each with what it means and when the program gives it:
// the one table from which --help, the manual page and the README's list are
// written.
struct TExitStatusEntry {
    int Status;
    std::string Meaning;  // "bad input"
    std::string Cases;    // "a missing, unreadable or too short file, ..."
};
std::vector<TExitStatusEntry> ExitStatusEntries();

// The statuses as one sentence, as the README gives them: "Exit status: 0
// done (also when ...), 1 bad input (...), 2 bad use (...)."
std::string ExitStatusSentence();

}  // namespace tonwick
