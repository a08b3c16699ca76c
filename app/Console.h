// What a console run is asked to do: its options, as the command line sets
// them, and the texts it refuses a file with. The run itself is the console
// front-end (app/console/ConsoleRun.h); its behaviour is described in
// docs/ARCHITECTURE.md, "The console".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/TuningChoice.h"
#include "meter/Polyphony.h"

namespace tonwick {

// How long a lost live input may stay away, seconds, unless told otherwise.
inline constexpr double DefaultGiveUpAfterSeconds = 30.0;

// What the console writes to standard output (or --output).
enum class TConsoleFormat {
    Auto,   // Board on a terminal, else Log
    Log,    // the plain log
    Board,  // the live board, redrawn in place
    Jsonl,  // one JSON object per buffer and per message
    Csv,    // a header, then one row per buffer; messages on standard error
};

struct TConsoleOptions {
    // Recording from a sound file: its name as texts give it. The run stops
    // once the file's data has ended, after its last full buffer; a file
    // that gave not one full buffer ends it with TooShortText on standard
    // error and status 1. Empty: live from the sound server, until Ctrl-C.
    std::string FileName;
    // Live: how long, in seconds (0 or more), the console tries to set a
    // lost recording up again before the run ends with status 1.
    double GiveUpAfterSeconds = DefaultGiveUpAfterSeconds;
    // The input whose clock correction applies and where a calibration is
    // stored (Settings.h): "" the sound server's default source.
    std::string InputName;
    // The reading's settings for this run, replacing the stored ones.
    std::optional<double> A4Hz;
    std::optional<double> ClockPpm;
    TTuningChoice Tuning;
    // False: the stored reading settings are not read at all; the run takes
    // the defaults with the options above (ChosenReading, Settings.h).
    bool StoredSettings = true;
    // Calibrate the input's clock against a reference tone of this many Hz
    // (Calibration.h) instead of monitoring: the run ends once the tone is
    // steady, or with status 1 when it is not within 15 s of input or by
    // the end of a sound file.
    std::optional<double> CalibrateHz;
    TConsoleFormat Format = TConsoleFormat::Auto;
    // Readings a second (1 .. 50) from the meter's own capture
    // (TReadingSource::SetReadingsPerSecond): the streams write a line, the
    // board redraws, per reading. None: per buffer. The plain log, the
    // memo and the board's lines stay per buffer either way.
    std::optional<double> ReadingsPerSecond;
    // Strum or tones mode (TReadingSource::SetPolyphony): read per reading, at
    // DefaultReadingsPerSecond unless ReadingsPerSecond says otherwise; the
    // streams gain its fields. Strum mode needs an instrument.
    meter::TPolyphonySettings Polyphony;
    // Written instead of standard output (created or truncated) unless empty.
    std::string OutputFile;
};

// "<fileName>: too short: not one full buffer of 8192 samples at 11025 Hz"
std::string TooShortText(const std::string& fileName);

}  // namespace tonwick
