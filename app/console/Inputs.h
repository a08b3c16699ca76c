// The recording inputs as the front-ends show them: the sound server's
// sources named for people (--list-inputs, the window's input selector) and
// the check of --input-device. Over the wave-input layer's source list
// (platform/wavein/WaveInBackends.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/wavein/WaveInBackends.h"

namespace tonwick {

// Appended to a monitor's description unless the description says so itself.
inline constexpr std::string_view MonitorMark = " (monitor)";

// The source's description, monitors marked as such ("Monitor of Speakers"
// stays; "Loopback" of a sink becomes "Loopback (monitor)").
std::string InputLabel(const platform::TSoundServerSource& source);

// --list-inputs: one line per source on standard output, its name (what
// --input-device takes) padded to a column, then its label. ExitDone; with
// no sound server, one line on standard error and ExitInput.
int ListInputs();

// --input-device NAME: ExitDone when the server has a source called NAME,
// or when no server answers (the recording then reports it, as it does for
// the default input). Otherwise ExitUsage after a complaint that names the
// option and NAME and points to --list-inputs.
int CheckInputDevice(const std::string& name);

}  // namespace tonwick
