// The console program under test, run as a child process: its plain log
// read back line by line, the files of one test process, the tones it is
// fed and the read-outs of its log. Shared by the console tests
// (Console*Test.cpp); TONWICK_PROGRAM is the program's path.
#pragma once

#include <string>
#include <vector>

#include <sndfile.h>

namespace tonwick::test {

struct TRun {
    int Status = -1;
    std::vector<std::string> Out;  // standard output, line by line
    std::string Err;               // standard error
};

// The whole file at `path`; empty when it cannot be read.
std::string Slurp(const std::string& path);

// Files of this test process only: ctest runs the cases side by side.
std::string Scratch(const std::string& name);

// Runs the program with `args` (shell words), standard output and error to
// files: not a terminal, so the console writes its plain log. Standard
// input is empty, or what the shell command `feed` writes into a pipe. A
// run that has not ended after `seconds` is killed (status 124). `env`:
// NAME=value words for its environment; `before`: shell commands run first
// in the program's shell (a limit on the size of the files it writes).
TRun RunProgram(const std::string& args, const std::string& feed = "", int seconds = 60, const std::string& env = "",
                const std::string& before = "");

// Writes `seconds` of a sine at `hz` with `channels` channels at `rate` Hz
// (every channel the same tone, at half full scale) into Scratch(name), as
// 16-bit PCM WAV or in libsndfile's `format`; its path.
std::string WriteTone(const std::string& name, double hz, double seconds, int rate = 44100, int channels = 2,
                      int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16);

// The read-out lines ("440 Hz") of a plain log: the line after each timing line.
std::vector<std::string> Readouts(const TRun& run);

// A tone on bin 327 of the 8192-point transform at 11025 Hz. On a bin centre
// every estimator worth the name is exact to far below 0.001 Hz, so the
// checks with it are about what reaches the board and the calibration, not
// about the estimator between bins (the meter's own tests measure that).
inline constexpr double BinToneHz = 327.0 * 11025.0 / 8192.0;  // 440.0848 Hz

}  // namespace tonwick::test
