// What the window front-end was started with: the window, its form, the
// reading source, the settings and this run's choices from the command
// line. Every part of the window front-end is built with it; every object
// it refers to outlives them.
//
// User-interface thread only.
#pragma once

#include <optional>
#include <string>

#include "app/Settings.h"
#include "app/U_Tonwick.h"
#include "platform/qt/QtWindow.h"

namespace tonwick {

class TReadingSource;  // app/ReadingSource.h

// What the window front-end was started with.
struct TWindowContext {
    vcl::TQtWindow& Window;
    TForm1& Form;
    TReadingSource& Source;
    TSettings& Settings;
    bool FromFile = false;      // the input is a sound file, not a live device
    std::string InputDevice{};  // --input-device: this run's input instead of the remembered one ("": none given)
    std::optional<double> ClockPpm{};  // --ppm: this run's clock correction instead of the inputs' stored ones
    bool Speak = false;                // --speak: announce the note this run, whatever is stored
};

}  // namespace tonwick
