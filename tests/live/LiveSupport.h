// Helpers of the live tests: the program run as a child process whose
// standard output is read line by line through a pipe, each line stamped
// with the steady clock when it came through; the frequency read-out parsed;
// the in-memory window's queue drained until a condition holds.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/MessageTarget.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PulseSandbox.h"

namespace live_test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Starts the private daemon and plays a tone of `hz` at half full scale
// into its sink, the default source's monitor.
inline ::testing::AssertionResult StartWithTone(tonwick::test::TPulseSandbox& pulse, double hz) {
    std::string error;
    if (!pulse.Start(&error) || !pulse.PlayTone(hz, 0.5, &error)) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

// One line of the child's standard output and when the parent read it.
struct TLine {
    std::string Text;
    Clock::time_point When;
};

// A child process with its standard output on a pipe, its standard error in
// a file and no standard input; it inherits this process's environment (so
// a sandbox started before reaches it). The destructor kills a child that
// still runs and reaps it.
class TChild {
public:
    TChild() = default;
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    ~TChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    bool Start(const std::vector<std::string>& args, const std::string& errPath, std::string* error) {
        errPath_ = errPath;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            *error = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        pid_ = tonwick::test::SpawnChild(args, out[1], errPath, false, error);
        ::close(out[1]);
        if (pid_ < 0) {
            ::close(out[0]);
            return false;
        }
        fd_ = out[0];
        return true;
    }

    // The same with standard output on a pseudo-terminal of `columns` x
    // `rows`, read here as the terminal would be (the console then draws
    // its board).
    bool StartOnTerminal(const std::vector<std::string>& args, const std::string& errPath, unsigned short columns,
                         unsigned short rows, std::string* error) {
        errPath_ = errPath;
        winsize size{};
        size.ws_row = rows;
        size.ws_col = columns;
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            *error = std::string("openpty: ") + std::strerror(errno);
            return false;
        }
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        pid_ = tonwick::test::SpawnChild(args, slave, errPath, false, error);
        ::close(slave);
        if (pid_ < 0) {
            ::close(master);
            return false;
        }
        fd_ = master;
        return true;
    }

    pid_t Pid() const { return pid_; }

    // The next line of standard output; nullopt at its end or when none
    // came within `timeout`.
    std::optional<TLine> NextLine(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (auto line = TakeLine()) return line;
            if (fd_ < 0) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            const Clock::time_point when = Clock::now();
            if (got <= 0) {
                ::close(fd_);
                fd_ = -1;
                continue;
            }
            for (ssize_t i = 0; i < got; ++i) {
                if (chunk[i] == '\n') {
                    pending_.push_back({partial_, when});
                    partial_.clear();
                } else {
                    partial_ += chunk[i];
                }
            }
        }
    }

    // Every line read so far, in order.
    const std::vector<std::string>& Seen() const { return seen_; }
    // The lines read so far and standard error, for a failure's message.
    std::string Transcript() const {
        std::string text = "--- standard output so far ---\n";
        for (const std::string& line : seen_) text += line + "\n";
        text += "--- standard error ---\n" + Stderr();
        return text;
    }
    std::string Stderr() const {
        std::ifstream in(errPath_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Closes the reading end of the child's standard output: its next write
    // finds no reader.
    void CloseOutput() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool Signal(int sig) { return pid_ > 0 && ::kill(pid_, sig) == 0; }

    // True while the child has not ended.
    bool Alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            status_ = status;
            return false;
        }
        return true;
    }

    // Waits up to `timeout` for the child to end; its wait status, or
    // nullopt if it still runs.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Alive()) {
            if (Clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        return status_;
    }

private:
    std::optional<TLine> TakeLine() {
        if (pending_.empty()) return std::nullopt;
        TLine line = pending_.front();
        pending_.erase(pending_.begin());
        seen_.push_back(line.Text);
        return line;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::optional<int> status_;
    std::string errPath_;
    std::string partial_;
    std::vector<TLine> pending_;
    std::vector<std::string> seen_;
};

// "440 Hz" -> 440; nullopt for anything else.
inline std::optional<int> ReadoutHz(const std::string& caption) {
    int hz = 0;
    char rest = 0;
    if (std::sscanf(caption.c_str(), "%d Hz%c", &hz, &rest) != 1) return std::nullopt;
    if (caption != std::to_string(hz) + " Hz") return std::nullopt;
    return hz;
}

// Runs the tasks posted to `target` as they come until `done()` holds or
// `timeout` passes; returns done().
inline bool RunUntil(platform::TManualTarget& target, const std::function<bool()>& done,
                     std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        target.WaitAndRun(1, 50ms);
    }
    return true;
}

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace live_test
