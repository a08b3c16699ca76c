// The console program under test as a child process. See ConsoleRun.h.
#include "tests/console/ConsoleRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/Scratch.h"
#include "tests/support/SoundFiles.h"

namespace tonwick::test {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Scratch(const std::string& name) { return ProcessScratch("tonwick-console-", name); }

TRun RunProgram(const std::string& args, const std::string& feed, int seconds, const std::string& env,
                const std::string& before) {
    // Both names are the same for every run in this process, so a run overwrites the output of the
    // one before; the text is copied into the result before returning, and two runs must not
    // overlap.
    const std::string out = Scratch("stdout"), err = Scratch("stderr");
    // No display server for the window: none of these reach one.
    // The user's settings stay out of it: a configuration folder of the test's own.
    const std::string command =
        before + (feed.empty() ? std::string() : feed + " | ") + "timeout -k 5 " + std::to_string(seconds) +
        " env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME='" + Scratch("config") + "' " + env +
        " '" + TONWICK_PROGRAM + "' " + args + (feed.empty() ? " </dev/null" : "") + " >'" + out + "' 2>'" + err + "'";
    TRun run;
    // With a feed, the shell reports the status of the pipeline's last command, here timeout, so a
    // failing feed does not show in it.
    const int raw = std::system(command.c_str());
    // A shell ended by signal 9 gives 128 + 9 = 137, as shells report it.
    run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    std::stringstream lines(Slurp(out));
    for (std::string line; std::getline(lines, line);) run.Out.push_back(line);
    run.Err = Slurp(err);
    return run;
}

std::string WriteTone(const std::string& name, double hz, double seconds, int rate, int channels, int format) {
    const std::string path = Scratch(name);
    // A failed write marks the test as failed but does not stop it: the path is returned all the
    // same.
    EXPECT_EQ(sound_files::WriteTone(path, hz, seconds, rate, channels, format), "");
    return path;
}

std::vector<std::string> Readouts(const TRun& run) {
    std::vector<std::string> readouts;
    // Comparing i + 1 keeps an empty log from wrapping below zero and skips a timing line with
    // nothing after it.
    for (std::size_t i = 0; i + 1 < run.Out.size(); ++i)
        if (run.Out[i].rfind("Avg. buffer process time: ", 0) == 0) readouts.push_back(run.Out[i + 1]);
    return readouts;
}

}  // namespace tonwick::test
