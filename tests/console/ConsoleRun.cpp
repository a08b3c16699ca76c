// The console program under test as a child process. See ConsoleRun.h.
#include "tests/console/ConsoleRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tonwick::test {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Scratch(const std::string& name) {
    static const std::string dir = [] {
        std::string d = ::testing::TempDir() + "tonwick-console-" + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        return d + "/";
    }();
    return dir + name;
}

TRun RunProgram(const std::string& args, const std::string& feed, int seconds, const std::string& env,
                const std::string& before) {
    const std::string out = Scratch("stdout"), err = Scratch("stderr");
    // No display server for the window: none of these reach one.
    // The user's settings stay out of it: a configuration folder of the test's own.
    const std::string command = before + (feed.empty() ? std::string() : feed + " | ") +
                                "timeout -k 5 " + std::to_string(seconds) +
                                " env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME='" +
                                Scratch("config") + "' " + env + " '" +
                                TONWICK_PROGRAM + "' " + args + (feed.empty() ? " </dev/null" : "") + " >'" + out +
                                "' 2>'" + err + "'";
    TRun run;
    const int raw = std::system(command.c_str());
    run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    std::stringstream lines(Slurp(out));
    for (std::string line; std::getline(lines, line);) run.Out.push_back(line);
    run.Err = Slurp(err);
    return run;
}

std::string WriteTone(const std::string& name, double hz, double seconds, int rate, int channels, int format) {
    const std::string path = Scratch(name);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(seconds * rate);
    std::vector<double> block(static_cast<std::size_t>(frames * channels));
    for (sf_count_t t = 0; t < frames; ++t)
        for (int c = 0; c < channels; ++c)
            block[static_cast<std::size_t>(t * channels + c)] = 0.5 * std::sin(2 * M_PI * hz * t / rate);
    sf_writef_double(file, block.data(), frames);
    sf_close(file);
    return path;
}

std::vector<std::string> Readouts(const TRun& run) {
    std::vector<std::string> readouts;
    for (std::size_t i = 0; i + 1 < run.Out.size(); ++i)
        if (run.Out[i].rfind("Avg. buffer process time: ", 0) == 0) readouts.push_back(run.Out[i + 1]);
    return readouts;
}

}  // namespace tonwick::test
