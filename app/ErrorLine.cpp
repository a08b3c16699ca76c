// The program's error lines. See ErrorLine.h.
#include "app/ErrorLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tonwick {

void ErrorLine(std::string_view text) {
    std::string line(ErrorLinePrefix);
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void SystemErrorLine(std::string_view what) {
    // Copied before anything else: building the string below can allocate, and a library call may
    // change errno before strerror gets to look it up.
    const int error = errno;
    ErrorLine(std::string(what) + ": " + std::strerror(error));
}

}  // namespace tonwick
