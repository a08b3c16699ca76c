// The console's signals: handlers that only pass each signal on, and a
// thread of its own that acts on them in order, so that no signal is ever
// acted on inside a handler and one is acted on even while the main thread
// waits for the sound server. Used by the console run (ConsoleRun.cpp).
#pragma once

#include <csignal>
#include <functional>
#include <iterator>
#include <thread>

#include "app/console/ConsoleOutput.h"

namespace tonwick::console {

// Stop the run: SIGINT, SIGTERM, SIGHUP. The terminal: SIGQUIT, SIGTSTP,
// SIGCONT.
inline constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
inline constexpr unsigned char EndOfSignals = 0;  // not a signal: the thread ends

// The handlers, from construction to destruction; SIGPIPE is ignored
// meanwhile, so that a reader that went away shows as EPIPE. One at a time.
class TSignals {
public:
    TSignals();
    ~TSignals();
    TSignals(const TSignals&) = delete;
    TSignals& operator=(const TSignals&) = delete;

    bool Ok() const { return ok_; }

    // Signal thread. The next signal caught, in order; EndOfSignals after End().
    int Next();
    // Any thread. Makes Next return EndOfSignals once the signals before it
    // were read.
    void End();
    // Signal thread. Lets `sig` do what it does by default (SIGQUIT: quit
    // with a core; SIGTSTP: stop the process until SIGCONT), then handles
    // it again.
    void ActAsDefault(int sig);

private:
    TPipe pipe_;
    bool ok_ = false;
    struct sigaction previousPipe_ {};
    struct sigaction previous_[std::size(HandledSignals)]{};
    bool installed_[std::size(HandledSignals)]{};
};

// The thread that acts on the signals: calls `onSignal` for each, in order,
// until it is destroyed.
class TSignalThread {
public:
    TSignalThread(TSignals& handlers, std::function<void(int)> onSignal);
    ~TSignalThread();
    TSignalThread(const TSignalThread&) = delete;
    TSignalThread& operator=(const TSignalThread&) = delete;

private:
    TSignals& signals_;
    std::thread thread_;
};

}  // namespace tonwick::console
