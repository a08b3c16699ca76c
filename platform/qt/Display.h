// Whether the window can be shown at all. Constructing QApplication where no
// display server answers makes Qt's platform plugin abort the process (and
// dump core), so the program asks here first and, on false, says so in one
// line and exits. Called on the main thread before QApplication exists.
#pragma once

#include <string>

namespace platform {

// True when the platform plugin that Qt will pick can be expected to start:
// QT_QPA_PLATFORM names one that needs no display server (offscreen, vnc,
// ...), or an X server accepts a connection at $DISPLAY, or a Wayland
// compositor listens at $WAYLAND_DISPLAY and Qt's Wayland plugin is
// installed. The candidates are tried in Qt's own order (the ';'-separated
// list in QT_QPA_PLATFORM, else Wayland first in a Wayland session, then
// X11). On false, `why` (when not null) receives a short reason without a
// trailing full stop, e.g. "no X display (DISPLAY is not set)".
bool CanOpenDisplay(std::string* why);

}  // namespace platform
