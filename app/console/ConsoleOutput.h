// The console's writes: whole writes to a file descriptor, the exit status
// after standard output failed, the texts and timer delays of seconds, and
// a pipe that closes itself. Used by the console run and its view, and by
// the program's entry for --help and --version.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tonwick {

// Main thread, for a program that ends right after. Writes `text` to
// standard output and returns the exit status: 0 when it was written or
// the reader went away (nothing is said then), else 1 after one line on
// standard error that names the failure.
int PrintToStandardOutput(std::string_view text);

namespace console {

// Writes all of `bytes` to `fd`; 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view bytes);

// The exit status after standard output failed with `error`: a reader that
// went away (EPIPE) only ends the run; anything else is said on standard
// error.
int OutputFailureStatus(int error);

// "30", "2.5": seconds as the command line writes them, whatever the locale.
std::string SecondsText(double seconds);

// QTimer counts in int milliseconds: a longer wait is cut to about 24 days.
std::chrono::milliseconds TimerDelay(double seconds);

// A pipe, closed when it goes.
struct TPipe {
    int fd[2] = {-1, -1};
    TPipe();
    ~TPipe();
    TPipe(const TPipe&) = delete;
    TPipe& operator=(const TPipe&) = delete;
    bool Ok() const { return fd[0] >= 0; }
    int ReadEnd() const { return fd[0]; }
    int WriteEnd() const { return fd[1]; }
};

}  // namespace console
}  // namespace tonwick
