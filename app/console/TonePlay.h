// `tonwick --play`: the reference tone alone, from the terminal. Plays a
// note or a frequency on the sound server's default output
// (platform/TonePlayer.h) until its time is up or Ctrl-C, SIGTERM or SIGHUP
// ends it. Called by the program's entry (app/window/Main.cpp).
//
// Main thread; the signals are passed on by a thread of their own
// (ConsoleSignals.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/RunRequest.h"
#include "meter/Meter.h"

namespace tonwick {

// The frequency of `target`: a frequency in Hz ("440", " 82.41"), or a note
// name ("A4", "Bb3") as the transposition of `reading` writes it, in its
// tuning and for its reference A4. Nothing for any other word.
std::optional<double> ToneTargetHz(std::string_view target, const meter::TMeterSettings& reading);

// Plays the tone of `request` (RunRequest.h: the command line's --play
// target, named by the request's reading, at its tone level and time) and
// waits for its end. Writes "Playing A4 (440.000 Hz) at
// -20 dBFS for 10 s on SINK" on standard output once the server plays it.
// 0 when it played its time out or a signal stopped it; 1 with one line on
// standard error when the sound server failed ("tonwick: reference tone: no
// sound server answered: Connection refused").
int PlayReferenceTone(const TRunRequest& request);

}  // namespace tonwick
