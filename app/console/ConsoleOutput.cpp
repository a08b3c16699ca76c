// The console's writes. See ConsoleOutput.h.
#include "app/console/ConsoleOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "app/ErrorLine.h"

namespace tonwick {
namespace console {

int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A signal that interrupts the call before any byte is written costs nothing: the same
        // bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno, so it is reported as EIO; looping on it could spin for
        // ever.
        if (n <= 0) return n < 0 ? errno : EIO;
        // A pipe may take only part: of 10 bytes with 4 taken, the next round writes the last 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int OutputFailureStatus(int error) {
    if (error == EPIPE) return 0;
    ErrorLine(std::string("cannot write to standard output: ") + std::strerror(error));
    return 1;
}

std::string SecondsText(double seconds) {
    char text[32];
    // to_chars adds no terminating null, so the string is built up to end.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, seconds);
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

std::chrono::milliseconds TimerDelay(double seconds) {
    // Rounding up keeps a short wait from becoming 0: 0.0004 s gives 1 ms. The cap is applied
    // while still a double, before the integer cast.
    const double ms = std::min(std::ceil(seconds * 1000.0), static_cast<double>(std::numeric_limits<int>::max()));
    return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

TPipe::TPipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
}

TPipe::~TPipe() {
    for (int f : fd)
        if (f >= 0) ::close(f);
}

}  // namespace console

int PrintToStandardOutput(std::string_view text) {
    // A reader that went away shows as EPIPE, not as the end by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // write bypasses stdio's buffer, so text already printed there must go out first to keep its
    // order.
    std::fflush(stdout);
    const int error = console::WriteAll(STDOUT_FILENO, text);
    return error == 0 ? 0 : console::OutputFailureStatus(error);
}

}  // namespace tonwick
