// The window front-end's run: the main window (MainWindow.h) on a
// QApplication and its message loop, from the program's start until the
// window closes. Called by the program's entry (Main.cpp).
//
// Main thread, which becomes the user-interface thread.
#pragma once

#include "app/RunRequest.h"

namespace tonwick {

// Runs the window of `request` and returns the process's exit status: 1,
// with one line on standard error, when no display can be opened. Qt's own
// options of the command line go to the QApplication (`program` is its
// argv[0]); a platform or X display named there is the one the display
// check asks.
int RunWindow(char* program, const TRunRequest& request);

}  // namespace tonwick
