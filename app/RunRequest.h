// One run of the program as it was asked for: the command line (TOptions)
// and the stored settings (app/Settings.h) merged once, here. The program's
// entry builds it when the input is chosen and hands it as it is to the
// front-end that runs: the window (app/window/MainWindow.h), the console
// (app/console/ConsoleRun.h), the --plot picture (app/window/PlotFile.h) or
// --play (app/console/TonePlay.h). The front-ends read the command line's
// choices from it and take no other copy of them.
//
// Main thread (or the user-interface thread), before the run starts.
#pragma once

#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "meter/Meter.h"
#include "meter/Polyphony.h"

namespace tonwick {

struct TRunRequest {
    // The command line as it was parsed.
    TOptions commandLine;
    // The sound file as the program's texts name it; "" for live input.
    std::string fileName;
    // The input whose stored settings apply: SoundFileInputName for a sound
    // file, else the --input-device given ("": the server's default source).
    std::string inputName;
    // The reading's settings at the start: the stored reference A4, clock
    // correction of inputName and tuning, each replaced by the command
    // line's where it gives one; with --no-stored-settings the defaults,
    // replaced in the same way (ChosenReading).
    meter::TMeterSettings reading;
    // What a run that takes the stored tuning must list in its memo: a
    // stored scale or keyboard map that can no longer be used.
    std::vector<std::string> tuningTroubles;
    // Strum or tones mode: the command line's (--strings, --tones); without
    // one, the window's stored mode when the window runs, else one note.
    meter::TPolyphonySettings polyphony;
    // --play's level (dBFS) and time (seconds): the command line's, else
    // the stored ones (the defaults with --no-stored-settings).
    double toneLevelDbfs = 0.0;
    double toneSeconds = 0.0;

    bool FromFile() const { return !commandLine.InputFile.empty(); }
};

// The request of a run with `commandLine`, reading `fileName` (the sound
// file as texts name it, "" live). Reads the stored settings unless the
// command line says --no-stored-settings; writes nothing.
TRunRequest MakeRunRequest(const TOptions& commandLine, const std::string& fileName = {});

}  // namespace tonwick
