// The private PulseAudio daemon of PulseSandbox.h: a pulseaudio process in a
// temporary directory, spawned with an environment of its own, and a tone
// player per null sink over libpulse-simple.
#include "tests/support/PulseSandbox.h"

#include <fcntl.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <sstream>

namespace tonwick::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t ToneRate = 44100;
constexpr auto ReadyTimeout = 10s;
constexpr pa_usec_t ToneBufferUsec = 200000;

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

// True when a libpulse client can connect to `server` right now.
bool CanConnect(const std::string& server) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Tonwick test probe");
    bool ready = false;
    if (context && pa_context_connect(context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < deadline) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            pa_mainloop_prepare(loop, 50000);
            pa_mainloop_poll(loop);
            pa_mainloop_dispatch(loop);
        }
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return ready;
}

}  // namespace

std::string TPulseSandbox::DaemonPath() {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/bin:/usr/local/bin";
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/pulseaudio";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

TPulseSandbox::TPulseSandbox() {
    std::string pattern = (fs::temp_directory_path() / "tonwick-pulse-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    // Short path: a unix socket's path must stay under 108 bytes.
    socket_ = dir_ + "/native";
    server_ = "unix:" + socket_;
    for (const char* sub : {"/home", "/home/.config", "/runtime", "/state"}) fs::create_directories(dir_ + sub);
    ::chmod((dir_ + "/runtime").c_str(), 0700);
    WriteFile(dir_ + "/client.conf", "autospawn = no\n");
    WriteFile(dir_ + "/daemon.pa", "load-module module-native-protocol-unix socket=" + socket_ +
                                       " auth-anonymous=1\n"
                                       "load-module module-null-sink sink_name=" +
                                       SinkName + " sink_properties=device.description=" + SinkDescription +
                                       "\n"
                                       "load-module module-null-sink sink_name=" +
                                       SecondSinkName + " sink_properties=device.description=" + SecondSinkDescription +
                                       "\n"
                                       "set-default-sink " +
                                       SinkName +
                                       "\n"
                                       "set-default-source " +
                                       SourceName + "\n");
}

TPulseSandbox::~TPulseSandbox() {
    Kill();
    RestoreEnvironment();
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

std::vector<std::string> TPulseSandbox::Environment() const {
    return {
        "PULSE_SERVER=" + server_,
        "PULSE_COOKIE=" + dir_ + "/cookie",
        "PULSE_CLIENTCONFIG=" + dir_ + "/client.conf",
        "PULSE_RUNTIME_PATH=" + dir_ + "/runtime/pulse",
    };
}

void TPulseSandbox::SetEnvironment() {
    for (const std::string& entry : Environment()) {
        const std::string name = entry.substr(0, entry.find('='));
        environment_.Set(name, entry.substr(name.size() + 1));
    }
}

void TPulseSandbox::RestoreEnvironment() { environment_.Restore(); }

std::string TPulseSandbox::DaemonLog() const {
    std::ifstream in(dir_ + "/daemon.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TPulseSandbox::Fail(const std::string& what) const {
    std::string log = DaemonLog();
    if (log.size() > 2000) log = "..." + log.substr(log.size() - 2000);
    return what + "\n--- pulseaudio log (" + dir_ + "/daemon.log) ---\n" + log;
}

bool TPulseSandbox::Start(std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = Fail(what);
        return false;
    };
    if (dir_.empty()) return fail("could not create a temporary directory");
    if (pid_ > 0) return true;
    const std::string daemon = DaemonPath();
    if (daemon.empty()) return fail("pulseaudio is not installed");

    // The daemon's environment: nothing of the caller's session (no D-Bus,
    // no display, no user's configuration or runtime directory).
    std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin",         "HOME=" + dir_ + "/home",
        "XDG_CONFIG_HOME=" + dir_ + "/home/.config", "XDG_RUNTIME_DIR=" + dir_ + "/runtime",
        "XDG_STATE_HOME=" + dir_ + "/state",         "PULSE_RUNTIME_PATH=" + dir_ + "/runtime/pulse",
        "PULSE_STATE_PATH=" + dir_ + "/state",       "PULSE_COOKIE=" + dir_ + "/cookie",
        "DBUS_SESSION_BUS_ADDRESS=disabled:",        "LC_ALL=C",
    };
    std::vector<std::string> args = {
        daemon,
        "-n",  // no default.pa: only our script
        "--daemonize=no",
        // A backstop should the death signal not come: the player is a
        // client for the daemon's whole life, so only a test process that
        // is gone leaves it idle.
        "--exit-idle-time=20",
        "--disallow-exit",
        "--use-pid-file=no",
        "--system=false",
        "--realtime=false",
        "--high-priority=false",
        "--log-target=stderr",
        "--log-level=notice",
        "-F",
        dir_ + "/daemon.pa",
    };
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // fork/exec rather than posix_spawn, for PR_SET_PDEATHSIG: the daemon
    // dies with the thread that started it, so a test that crashes or is
    // killed leaves no daemon behind. Between fork and exec the child only
    // makes async-signal-safe calls.
    const std::string log = dir_ + "/daemon.log";
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        if (logFd >= 0) ::close(logFd);
        if (nullFd >= 0) ::close(nullFd);
        return fail("could not open " + log);
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(nullFd, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        ::close_range(3, ~0u, 0);
        if (::chdir(dir_.c_str()) != 0) ::_exit(127);
        ::execve(daemon.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(logFd);
    ::close(nullFd);
    if (pid < 0) return fail("could not start " + daemon + ": " + std::strerror(forkError));
    pid_ = pid;

    SetEnvironment();
    if (!WaitReady(error)) {
        Kill();
        return false;
    }
    // The players run for the daemon's whole life (silent without a tone):
    // an idle null sink renders in blocks of two seconds, and only a stream
    // with a low latency keeps its monitor delivering every few ms.
    return StartPlayers(error);
}

bool TPulseSandbox::WaitReady(std::string* error) {
    const auto deadline = std::chrono::steady_clock::now() + ReadyTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!Running()) {
            if (error) *error = Fail("pulseaudio exited during start-up");
            return false;
        }
        if (fs::exists(socket_) && CanConnect(server_)) return true;
        std::this_thread::sleep_for(20ms);
    }
    if (error) *error = Fail("pulseaudio did not take clients within 10 s");
    return false;
}

bool TPulseSandbox::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void TPulseSandbox::Kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // The players' writes fail now that the server is gone.
    StopPlayers();
}

void TPulseSandbox::Freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void TPulseSandbox::Thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

bool TPulseSandbox::Restart(std::string* error) {
    Kill();
    return Start(error);
}

bool TPulseSandbox::PlayTone(double hz, double amplitude, std::string* error) {
    return Play(tones_[0], hz, amplitude, error);
}

bool TPulseSandbox::PlaySecondTone(double hz, double amplitude, std::string* error) {
    return Play(tones_[1], hz, amplitude, error);
}

bool TPulseSandbox::Play(TTone& tone, double hz, double amplitude, std::string* error) {
    tone.hz = hz;
    tone.changeDelaySamples = 0;
    ++tone.changes;
    tone.amplitude = amplitude;
    if (tone.running) return true;
    if (!Running()) {
        if (error) *error = Fail("the sandbox's pulseaudio is not running");
        return false;
    }
    return StartPlayer(tone, error);
}

void TPulseSandbox::SetToneFrequency(double hz, std::chrono::microseconds delay) {
    tones_[0].hz = hz;
    tones_[0].changeDelaySamples = std::max<int64_t>(0, delay.count() * ToneRate / 1000000);
    ++tones_[0].changes;
}

std::optional<std::chrono::steady_clock::time_point> TPulseSandbox::ToneChangeHeardAt() const {
    const TTone& tone = tones_[0];
    // The time is stored before its count.
    const uint64_t change = tone.changes.load();
    if (tone.heardChange.load() != change) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(tone.heardNs.load()));
}

void TPulseSandbox::StopTone() { tones_[0].amplitude = 0.0; }

int TPulseSandbox::Pactl(const std::string& args, std::string* output) const {
    // The environment that Start set reaches the child.
    FILE* pipe = ::popen(("pactl " + args + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    const int status = ::pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TPulseSandbox::StartPlayers(std::string* error) {
    for (TTone& tone : tones_)
        if (!StartPlayer(tone, error)) return false;
    return true;
}

bool TPulseSandbox::StartPlayer(TTone& tone, std::string* error) {
    tone.stop = true;
    if (tone.thread.joinable()) tone.thread.join();
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, ToneRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // A buffer of 200 ms: a loaded machine that starves this thread for a
    // while still leaves no gap in the tone.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(ToneBufferUsec, &sampleFormat));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int err = 0;
    pa_simple* stream = pa_simple_new(server_.c_str(), "Tonwick test tone", PA_STREAM_PLAYBACK, tone.sink, "tone",
                                      &sampleFormat, nullptr, &attr, &err);
    if (!stream) {
        if (error) *error = Fail(std::string("could not play into the sandbox: ") + pa_strerror(err));
        return false;
    }
    std::promise<bool> settled;
    std::future<bool> isSettled = settled.get_future();
    tone.stop = false;
    tone.running = true;
    tone.thread = std::thread([&tone, stream, settled = std::move(settled)]() mutable {
        // 10 ms per write; the phase runs on across writes and frequency
        // changes, so a change makes no click.
        constexpr std::size_t Chunk = ToneRate / 100;
        int16_t samples[Chunk];
        double phase = 0.0;
        bool first = true;
        // The frequency played, and a change of it (SetToneFrequency,
        // PlayTone) that begins at sample changeAt of the tone (-1: none
        // pending).
        uint64_t taken = tone.changes.load();
        double hz = tone.hz.load();
        uint64_t pending = taken;
        double pendingHz = hz;
        int64_t played = 0, changeAt = -1;
        while (!tone.stop) {
            // The count before the frequency: a change counted is in it.
            if (const uint64_t change = tone.changes.load(); change != taken) {
                taken = change;
                pending = change;
                pendingHz = tone.hz.load();
                changeAt = played + tone.changeDelaySamples.load();
            }
            const double scale = tone.amplitude.load() * 32767.0;
            int64_t changedAt = -1;  // the sample of this chunk where the change began
            for (std::size_t i = 0; i < Chunk; ++i, ++played) {
                if (played == changeAt) {
                    hz = pendingHz;
                    changeAt = -1;
                    changedAt = static_cast<int64_t>(i);
                }
                samples[i] = static_cast<int16_t>(std::lround(scale * std::sin(phase)));
                phase = std::fmod(phase + 2.0 * std::numbers::pi * hz / ToneRate, 2.0 * std::numbers::pi);
            }
            int e = 0;
            if (pa_simple_write(stream, samples, sizeof samples, &e) < 0) break;
            const pa_usec_t latency = pa_simple_get_latency(stream, &e);
            if (latency != static_cast<pa_usec_t>(-1)) tone.latencyUsec = latency;
            if (changedAt >= 0 && latency != static_cast<pa_usec_t>(-1)) {
                // The latency is the chunk's last sample's.
                const auto heard = std::chrono::steady_clock::now() + std::chrono::microseconds(latency) -
                                   std::chrono::microseconds((static_cast<int64_t>(Chunk) - changedAt) * 1000000 /
                                                             static_cast<int64_t>(ToneRate));
                tone.heardNs = std::chrono::duration_cast<std::chrono::nanoseconds>(heard.time_since_epoch()).count();
                tone.heardChange = pending;
            }
            if (first) {
                // Played means the sink finished the long block it idles
                // in and now runs at this stream's low latency.
                settled.set_value(pa_simple_drain(stream, &e) >= 0);
                first = false;
            }
        }
        if (first) settled.set_value(false);
        tone.running = false;
        pa_simple_free(stream);
    });
    if (isSettled.wait_for(ReadyTimeout) != std::future_status::ready || !isSettled.get()) {
        if (error) *error = Fail(std::string("the sandbox's null sink ") + tone.sink + " did not play");
        return false;
    }
    return true;
}

void TPulseSandbox::StopPlayers() {
    for (TTone& tone : tones_) {
        tone.stop = true;
        if (tone.thread.joinable()) tone.thread.join();
        tone.running = false;
    }
}

}  // namespace tonwick::test
