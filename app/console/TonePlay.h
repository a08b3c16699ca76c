// `tonwick --play`: the reference tone alone, from the terminal. Plays a
// note or a frequency on the sound server's default output
// (platform/TonePlayer.h) until its time is up or Ctrl-C, SIGTERM or SIGHUP
// ends it. Called by the program's entry (app/window/Tonwick.cpp).
//
// Main thread; the signals are passed on by a thread of their own
// (ConsoleSignals.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "meter/Meter.h"

namespace tonwick {

// The frequency of `target`: a frequency in Hz ("440", " 82.41"), or a note
// name ("A4", "Bb3") as the transposition of `reading` writes it, in its
// tuning and for its reference A4. Nothing for any other word.
std::optional<double> ToneTargetHz(std::string_view target, const meter::TMeterSettings& reading);

struct TPlayOptions {
    std::string Target;             // as the command line gave it
    meter::TMeterSettings Reading;  // the reference, tuning and transposition that name the note
    double LevelDbfs = -20.0;
    double Seconds = 10.0;
};

// Plays the tone and waits for its end. Writes "Playing A4 (440.000 Hz) at
// -20 dBFS for 10 s on SINK" on standard output once the server plays it.
// 0 when it played its time out or a signal stopped it; 1 with one line on
// standard error when the sound server failed ("tonwick: reference tone: no
// sound server answered: Connection refused").
int PlayReferenceTone(const TPlayOptions& options);

}  // namespace tonwick
