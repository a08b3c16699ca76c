// The console front-end: the monitoring run in a terminal, with no display
// (docs/ARCHITECTURE.md, "The console"). Called by the program's entry.
#pragma once

#include "app/RunRequest.h"

namespace tonwick {

// Runs the console front-end on the calling (main) thread and returns the
// process's exit status. The wave mapper's device must already be selected.
// `argc`, `argv` go to the run's QCoreApplication, which ignores Qt's own
// options; `request` is the run's (RunRequest.h), with the sound file, if
// any, already the device.
int RunConsole(int argc, char** argv, const TRunRequest& request);

}  // namespace tonwick
