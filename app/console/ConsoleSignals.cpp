// The console's signals. See ConsoleSignals.h.
#include "app/console/ConsoleSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tonwick::console {
namespace {

// The handlers only write the signal's number into a pipe (a write that
// never waits); the signal thread reads it and acts.
int signalPipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
    // The write may change errno, and the interrupted code may be about to read its own.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

TSignals::TSignals() {
    if (!pipe_.Ok()) return;
    ::fcntl(pipe_.WriteEnd(), F_SETFL, O_NONBLOCK);
    // OnSignal writes through these descriptors, so they are set before any handler is installed.
    signalPipe[0] = pipe_.ReadEnd();
    signalPipe[1] = pipe_.WriteEnd();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previousPipe_);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t k = 0; k < std::size(HandledSignals); ++k) {
        ::sigaction(HandledSignals[k], nullptr, &previous_[k]);
        // Ignored at the start (nohup, a background job): stays so.
        installed_[k] = previous_[k].sa_handler != SIG_IGN;
        if (installed_[k]) ::sigaction(HandledSignals[k], &action, nullptr);
    }
    ok_ = true;
}

// Handlers come off before the descriptors go back to -1, so a signal arriving later finds its
// earlier action. One that was ignored at the start was never replaced and is left alone.
TSignals::~TSignals() {
    if (!ok_) return;
    for (std::size_t k = 0; k < std::size(HandledSignals); ++k)
        if (installed_[k]) ::sigaction(HandledSignals[k], &previous_[k], nullptr);
    ::sigaction(SIGPIPE, &previousPipe_, nullptr);
    signalPipe[0] = signalPipe[1] = -1;
}

// Blocks until a byte arrives. An interrupted read is tried again; end of file or any other error
// counts as the end, so the signal thread cannot spin on a broken pipe.
int TSignals::Next() {
    unsigned char byte = EndOfSignals;
    for (;;) {
        const ssize_t n = ::read(signalPipe[0], &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        return EndOfSignals;
    }
}

void TSignals::End() {
    const unsigned char byte = EndOfSignals;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// The order matters: the default action is in place and the signal unblocked in this thread before
// raise, so it takes effect inside that call. For SIGTSTP the process stops there, and after
// SIGCONT the last line puts the handler back.
void TSignals::ActAsDefault(int sig) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    struct sigaction handled {};
    ::sigaction(sig, &standard, &handled);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::sigaction(sig, &handled, nullptr);
}

TSignalThread::TSignalThread(TSignals& handlers, std::function<void(int)> onSignal)
    : signals_(handlers), thread_([this, onSignal = std::move(onSignal)] {
          for (int sig = signals_.Next(); sig != EndOfSignals; sig = signals_.Next()) onSignal(sig);
      }) {}

// End comes first, because the thread sits in a blocking read and join would wait for ever.
// Signals already in the pipe are still acted on before the thread ends.
TSignalThread::~TSignalThread() {
    signals_.End();
    thread_.join();
}

}  // namespace tonwick::console
