// The program's error lines: "tonwick: <text>" on standard error, one line
// written whole and flushed at once. Every complaint of the front-ends and
// of the command line goes through here, so that each reads the same way;
// the caller escapes what came from a user or a file (app/ShownText.h).
//
// Any thread; a line is one write, so lines from two threads do not mix.
#pragma once

#include <string_view>

namespace tonwick {

// What every error line starts with.
inline constexpr std::string_view ErrorLinePrefix = "tonwick: ";

// Writes "tonwick: <text>" and a line feed on standard error.
void ErrorLine(std::string_view text);

// Writes "tonwick: <what>: <the system's text for errno>", as perror would.
void SystemErrorLine(std::string_view what);

}  // namespace tonwick
