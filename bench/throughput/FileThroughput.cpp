// File throughput: an hour of a 44.1 kHz mono 16-bit file through
// `tonwick --console --format jsonl` and through `aubiopitch -p yinfft` in
// the same run, the CPU time (user + system) of each and their ratio; the
// same hour at the capture rate (11025 Hz) for comparison, and with the
// sliding reading at 10 and 50 readings a second. The targets: the console
// takes at most a third of aubio's time per buffer, a quarter at 10
// readings a second, as much at 50. Exit status 1 when it is
// missed or a run fails. Beside them, the file device alone in this
// process (the recorder's 8-bit buffers at 11025 Hz, no analysis), without
// and with a tap on the file's own frames (platform/wavein/SoundFileTap.h),
// which the meter's own capture adds to a file run.
//
// The material (made once, kept in the build folder): a tone whose note
// changes every 7.5 s, with its second harmonic and a little noise.
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/MessageTarget.h"
#include "platform/WaveIn.h"
#include "platform/wavein/SoundFileTap.h"
#include "platform/wavein/WaveInBackends.h"

extern char** environ;

namespace {

constexpr int Seconds = 3600;
constexpr double TargetRatio = 1.0 / 3.0;
// With the sliding reading at 10 and at 50 readings a second: at most a
// quarter of aubio's time, and at most as much.
constexpr double TargetRatio10 = 0.25;
constexpr double TargetRatio50 = 1.0;

// Writes the hour at `rate` Hz into `path` unless it is there already;
// false when it cannot be written.
bool MakeMaterial(const std::string& path, int rate) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && status.st_size > 0) return true;
    const std::string part = path + ".part";
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(part.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const double notesHz[] = {220.0, 261.63, 329.63, 440.0, 392.0, 587.33, 146.83, 493.88};
    const auto noteFrames = static_cast<int64_t>(7.5 * rate);
    uint32_t noise = 12345;
    double phase = 0;
    std::vector<float> block;
    const int64_t frames = static_cast<int64_t>(Seconds) * rate;
    bool ok = true;
    for (int64_t at = 0; at < frames && ok;) {
        block.clear();
        for (; at < frames && block.size() < 65536; ++at) {
            const double hz = notesHz[(at / noteFrames) % std::size(notesHz)];
            phase += 2 * std::numbers::pi * hz / rate;
            if (phase > 2 * std::numbers::pi) phase -= 2 * std::numbers::pi;
            noise = noise * 1664525u + 1013904223u;
            const double n = (static_cast<double>(noise >> 8) / (1u << 24) - 0.5) * 0.04;
            block.push_back(static_cast<float>(0.3 * std::sin(phase) + 0.1 * std::sin(2 * phase) + n));
        }
        ok = sf_write_float(f, block.data(), static_cast<sf_count_t>(block.size())) ==
             static_cast<sf_count_t>(block.size());
    }
    sf_close(f);
    return ok && std::rename(part.c_str(), path.c_str()) == 0;
}

// Runs `argv` with its output thrown away; the CPU time it took (user +
// system, seconds), or a negative number when it failed.
double CpuSeconds(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Console(const std::string& file) {
    return CpuSeconds({TONWICK_PROGRAM, "--console", "--format", "jsonl", "--input", file});
}

// The same with the sliding reading at `perSecond` readings a second.
double ConsoleSliding(const std::string& file, int perSecond) {
    return CpuSeconds({TONWICK_PROGRAM, "--console", "--format", "jsonl", "--readings-per-second",
                       std::to_string(perSecond), "--input", file});
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The file through the file device to its end as the recorder takes it
// (8192-byte headers, four queued, each queued again on the owner's thread
// as it comes back), with a tap when `tap`; the CPU time of this process
// meanwhile, or a negative number when it failed.
double DeviceCpuSeconds(const std::string& file, bool tap) {
    if (!platform::UseSoundFileWaveIn(file, false, nullptr)) return -1;
    struct TRun {
        platform::TManualTarget owner;
        bool ended = false;
        int64_t tapped = 0;
    } run;
    std::unique_ptr<platform::TSampleTap> sampleTap;
    if (tap) {
        sampleTap = platform::OpenSoundFileTap(
            &run.owner, [&run](const float*, int64_t n) { run.tapped += n; }, [](const std::string&) {}, nullptr);
        if (!sampleTap) return -1;
    }
    const auto proc = [](HWAVEIN h, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
        auto* r = reinterpret_cast<TRun*>(instance);  // NOLINT(performance-no-int-to-ptr)
        if (msg == WIM_ENDOFDATA)
            r->owner.Post([r] { r->ended = true; });
        else if (msg == WIM_DATA)
            r->owner.Post([r, h, p1] {
                auto* header = reinterpret_cast<WAVEHDR*>(p1);  // NOLINT(performance-no-int-to-ptr)
                if (!r->ended && header->dwBytesRecorded == header->dwBufferLength)
                    waveInAddBuffer(h, header, sizeof(WAVEHDR));
            });
    };
    const double before = ProcessCpuSeconds();
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0};
    HWAVEIN h = nullptr;
    if (waveInOpen(&h, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(+proc), reinterpret_cast<DWORD_PTR>(&run),
                   CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
        return -1;
    std::vector<std::vector<char>> buffers(4, std::vector<char>(8192));
    std::vector<WAVEHDR> headers(4);
    for (std::size_t k = 0; k < headers.size(); ++k) {
        headers[k].lpData = buffers[k].data();
        headers[k].dwBufferLength = 8192;
        waveInPrepareHeader(h, &headers[k], sizeof(WAVEHDR));
        waveInAddBuffer(h, &headers[k], sizeof(WAVEHDR));
    }
    waveInStart(h);
    while (!run.ended) run.owner.WaitAndRun(1, std::chrono::milliseconds(100));
    waveInReset(h);
    run.owner.RunPending();
    for (WAVEHDR& header : headers) waveInUnprepareHeader(h, &header, sizeof(WAVEHDR));
    waveInClose(h);
    run.owner.RunPending();
    const double spent = ProcessCpuSeconds() - before;
    sampleTap.reset();
    platform::UsePulseAudioWaveIn();
    return tap && run.tapped != static_cast<int64_t>(Seconds) * 44100 ? -1 : spent;
}

}  // namespace

int main() {
    mkdir(TONWICK_MATERIAL, 0755);
    const std::string cd = std::string(TONWICK_MATERIAL) + "/hour-44100.wav";
    const std::string capture = std::string(TONWICK_MATERIAL) + "/hour-11025.wav";
    if (!MakeMaterial(cd, 44100) || !MakeMaterial(capture, 11025)) {
        std::fprintf(stderr, "throughput: cannot write the material in %s\n", TONWICK_MATERIAL);
        return 1;
    }
    const double ours = Console(cd);
    const double aubio = CpuSeconds({"aubiopitch", "-p", "yinfft", "-i", cd});
    const double oursAtCapture = Console(capture);
    const double ours10 = ConsoleSliding(cd, 10);
    const double ours50 = ConsoleSliding(cd, 50);
    std::printf("File throughput: an hour of 44.1 kHz mono 16-bit, CPU time (user + system)\n");
    const auto line = [](const char* what, double s) {
        if (s < 0)
            std::printf("  %-44s failed\n", what);
        else
            std::printf("  %-44s %7.2f s\n", what, s);
    };
    line("tonwick --console --format jsonl", ours);
    line("aubiopitch -p yinfft", aubio);
    line("tonwick, the same hour at 11025 Hz", oursAtCapture);
    line("tonwick --readings-per-second 10", ours10);
    line("tonwick --readings-per-second 50", ours50);
    line("the file device alone", DeviceCpuSeconds(cd, false));
    line("the file device alone, with a tap", DeviceCpuSeconds(cd, true));
    if (ours < 0 || aubio <= 0 || oursAtCapture < 0 || ours10 < 0 || ours50 < 0) return 1;
    bool met = true;
    const auto ratioLine = [&](const char* what, double s, double target) {
        const double ratio = s / aubio;
        met = met && ratio <= target;
        std::printf("  ratio tonwick%s / aubio: %.3f (target at most %.3f): %s\n", what, ratio, target,
                    ratio <= target ? "met" : "MISSED");
    };
    ratioLine("", ours, TargetRatio);
    ratioLine(" at 10 readings/s", ours10, TargetRatio10);
    ratioLine(" at 50 readings/s", ours50, TargetRatio50);
    return met ? 0 : 1;
}
