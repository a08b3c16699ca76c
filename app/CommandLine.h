// The program's command line: every option with its argument and default in
// one table, parsed with QCommandLineParser; the help text and the usage
// errors come from the same table. No Qt application object is needed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tonwick {

// Exit statuses of the program.
inline constexpr int ExitDone = 0;
inline constexpr int ExitInput = 1;  // bad input: a file, a device, no display
inline constexpr int ExitUsage = 2;  // bad use of the command line

struct TOptions {
    bool Console = false;
    bool Realtime = false;
    bool Help = false;
    bool Version = false;
    std::string InputFile;  // "-": standard input
    // Seconds the console waits for a lost sound server to come back.
    double GiveUpAfterSeconds = 30.0;
    // --plot: the picture to write (.png or .svg), its size in pixels and
    // its frequency axis.
    std::string PlotFile;
    int PlotWidth = 1200;
    int PlotHeight = 720;
    bool PlotLogAxis = false;
};

// Parses argv into *options. Returns ExitDone, or ExitUsage after a one-line
// complaint that names the option has been written to standard error.
int ParseCommandLine(int argc, char** argv, TOptions* options);

// The text of --help: usage, what the program does, every option with its
// argument and default.
std::string HelpText();

}  // namespace tonwick
