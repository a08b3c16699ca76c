// A private PulseAudio daemon for tests (library tonwick_test_pulse).
//
// TPulseSandbox starts its own `pulseaudio` in a temporary directory, with a
// configuration of its own and nothing from the user's session: it loads only
// the native protocol on a socket inside that directory (anonymous access),
// two null sinks, "tonwick_null" and "tonwick_second", and makes the first
// sink's monitor, "tonwick_null.monitor", the default source. What is played
// into a sink is therefore what a recording from its monitor hears, and the
// first one is what the default source hears. It runs as root too (the
// daemon warns, and goes on). It can play a sine tone into each sink, change
// the first one's frequency while it plays, run pactl against the daemon,
// and kill and restart the daemon.
//
// Start() points this process at the daemon through the environment:
// PULSE_SERVER (unix:<dir>/native), PULSE_COOKIE and PULSE_CLIENTCONFIG
// (files inside the directory, so libpulse neither reads nor creates
// anything in the user's home), PULSE_RUNTIME_PATH. libpulse reads them at
// every connect, so the program's own code (the wave-input layer, the
// console) talks to the sandbox with no change, and child processes started
// afterwards inherit them. Environment() lists the same entries for a child
// started with an explicit environment. The destructor restores the
// previous values. Because it changes the environment, create and Start the
// sandbox before other threads run (e.g. in SetUpTestSuite or at the top of
// a test), and have one sandbox per process at a time.
//
// Typical use:
//
//   TONWICK_SKIP_WITHOUT_PULSEAUDIO();         // GTEST_SKIP if no binary
//   tonwick::test::TPulseSandbox pulse;
//   std::string error;
//   ASSERT_TRUE(pulse.Start(&error)) << error;
//   ASSERT_TRUE(pulse.PlayTone(440.0, 0.5, &error)) << error;
//   ... record from the default source (waveInOpen, `tonwick --console`) ...
//   pulse.SetToneFrequency(660.0);
//   pulse.Kill();                                  // server gone mid-run
//   ASSERT_TRUE(pulse.Restart(&error)) << error;   // tone resumes
//   pulse.Freeze();                                // server hung: answers nothing
//   pulse.Thaw();
//
// The daemon is tied to the life of the thread that called Start (Linux's
// parent-death signal) and, as a backstop, exits after 20 s without
// clients: a test that crashes or is killed leaves no daemon behind (its
// temporary directory may stay).
//
// Build: link tonwick_test_pulse. Under the thread sanitizer, libpulse's own
// lock-free recycling looks like races; a test folder that uses the sandbox
// passes tests/tsan.supp to its tests as tests/wavein/CMakeLists.txt does
// (ENVIRONMENT_MODIFICATION "TSAN_OPTIONS=string_append::suppressions=...").
//
// Threads: every member is for the test's thread (the one that called
// Start); the tone plays on a thread of its own.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/ScopedEnvironment.h"

namespace tonwick::test {

class TPulseSandbox {
public:
    // Full path of the pulseaudio binary (searched in PATH, then /usr/bin),
    // or "" when it is not installed.
    static std::string DaemonPath();

    // Makes the temporary directory; starts nothing.
    TPulseSandbox();
    // Stops the tone, kills the daemon, restores the environment and removes
    // the directory.
    ~TPulseSandbox();
    TPulseSandbox(const TPulseSandbox&) = delete;
    TPulseSandbox& operator=(const TPulseSandbox&) = delete;

    // Starts the daemon, points this process at it, starts the player (see
    // PlayTone) and waits (up to 10 s each) until the daemon takes clients
    // and the sink runs at low latency, which takes up to 2 s. False with a text (including the end of the
    // daemon's log) in *error when it does not come up.
    bool Start(std::string* error = nullptr);
    // Kills the daemon with SIGKILL and reaps it: clients see their
    // connection fail at once.
    void Kill();
    // Kill (if running), then Start on the same socket; the tone plays on
    // as it was set.
    bool Restart(std::string* error = nullptr);
    // True while the daemon process lives.
    bool Running();
    // Stops the daemon process (SIGSTOP) without killing it, as a hung
    // server: its socket still takes connections, but nothing is answered.
    // Thaw (SIGCONT) lets it go on; Kill works on a frozen daemon too.
    void Freeze();
    void Thaw();

    // "unix:<dir>/native": the server address libpulse is pointed at.
    const std::string& Server() const { return server_; }
    // The temporary directory (socket, configuration, log).
    const std::string& Directory() const { return dir_; }
    // "NAME=value" entries a child process needs to reach this daemon.
    std::vector<std::string> Environment() const;
    // The daemon's log so far (standard output and error of all its runs).
    std::string DaemonLog() const;

    // Plays a sine tone of `hz` at `amplitude` (0..1 of full scale, 16-bit
    // mono at 44100 Hz) into the first null sink until StopTone. It plays
    // through a stream that runs from Start to Kill (silent without a tone),
    // so a change is heard in the sink after the stream's buffer, up to
    // 200 ms (ToneLatency), and the tone goes on after a Restart. False with
    // a text when the daemon is not running.
    bool PlayTone(double hz, double amplitude = 0.5, std::string* error = nullptr);
    // The same into the second null sink, through a stream of its own.
    bool PlaySecondTone(double hz, double amplitude = 0.5, std::string* error = nullptr);
    // Changes the first tone's frequency without a phase jump, from the
    // next sample the player makes or `delay` of the tone after it (a
    // change that lands anywhere within the sink's blocks).
    void SetToneFrequency(double hz, std::chrono::microseconds delay = std::chrono::microseconds(0));
    // When the first tone's latest frequency change reaches the sink, on
    // the steady clock: its first sample at the new frequency, timed by
    // the player stream's latency as the server reports it just after that
    // sample was written; nullopt until the player has written it.
    std::optional<std::chrono::steady_clock::time_point> ToneChangeHeardAt() const;
    // The first tone's frequency as last set.
    double ToneFrequency() const { return tones_[0].hz.load(); }
    // Silence in the first sink (the stream keeps running).
    void StopTone();
    // How long a sample written now takes to reach the first sink: the
    // player stream's latency as the server last reported it.
    std::chrono::microseconds ToneLatency() const { return std::chrono::microseconds(tones_[0].latencyUsec.load()); }
    // True while the first sink's player is writing to the daemon.
    bool PlayerRunning() const { return tones_[0].running.load(); }

    // Runs `pactl ARGS` (shell words) against the daemon; its exit status
    // (-1 when it could not be run) with its standard output in *output.
    int Pactl(const std::string& args, std::string* output = nullptr) const;

    // The null sinks, their descriptions and monitors; the first monitor is
    // the default source.
    static constexpr const char* SinkName = "tonwick_null";
    static constexpr const char* SourceName = "tonwick_null.monitor";
    static constexpr const char* SinkDescription = "Tonwick_test_sink";
    static constexpr const char* SecondSinkName = "tonwick_second";
    static constexpr const char* SecondSourceName = "tonwick_second.monitor";
    static constexpr const char* SecondSinkDescription = "Tonwick_second_sink";

private:
    bool WaitReady(std::string* error);
    void SetEnvironment();
    void RestoreEnvironment();
    // The tone played into one sink, by a thread of its own.
    struct TTone {
        explicit TTone(const char* sinkName) : sink(sinkName) {}
        const char* const sink;
        std::thread thread;
        std::atomic<bool> stop{false};
        std::atomic<bool> running{false};
        std::atomic<double> hz{440.0};
        std::atomic<double> amplitude{0.0};
        std::atomic<uint64_t> latencyUsec{0};
        // SetToneFrequency's count, and the count and time
        // (steady-clock nanoseconds) of the change last heard in the sink.
        std::atomic<uint64_t> changes{0};
        std::atomic<int64_t> changeDelaySamples{0};
        std::atomic<uint64_t> heardChange{0};
        std::atomic<int64_t> heardNs{0};
    };

    bool StartPlayers(std::string* error);
    bool StartPlayer(TTone& tone, std::string* error);
    void StopPlayers();
    bool Play(TTone& tone, double hz, double amplitude, std::string* error);
    std::string Fail(const std::string& what) const;

    std::string dir_;
    std::string socket_;
    std::string server_;
    pid_t pid_ = -1;

    TTone tones_[2] = {TTone{SinkName}, TTone{SecondSinkName}};

    // Environment values before Start: name, previous value (if it was set).
    TScopedEnvironment environment_;  // as it was before SetEnvironment
};

}  // namespace tonwick::test

// Skips the current GoogleTest test when pulseaudio is not installed; with
// the binary present a sandbox that fails to start is a test failure.
#define TONWICK_SKIP_WITHOUT_PULSEAUDIO()                                         \
    do {                                                                          \
        if (::tonwick::test::TPulseSandbox::DaemonPath().empty())                 \
            GTEST_SKIP() << "pulseaudio is not installed (scripts/install-deps)"; \
    } while (0)
