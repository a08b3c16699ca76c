// The main window assembled as the program runs it: the Qt window with its
// five designed controls, the form (TForm1) bound to its events
// (FormBinding.h), the user's settings, the reading source with this run's
// reading settings, and the added controls (WindowExtras.h). The program,
// the screenshot tool and the measurement tool build their window here, so
// all of them run the same window.
//
// User-interface thread only, with a QApplication in place.
#pragma once

#include <QRect>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ReadingSource.h"
#include "app/RunRequest.h"
#include "app/Settings.h"
#include "app/U_Tonwick.h"
#include "app/window/WindowExtras.h"
#include "platform/qt/QtWindow.h"

namespace tonwick {

class TMainWindow {
public:
    // The window of `request` (RunRequest.h): its reading, its input and the
    // command line's choices (--input-device, --ppm, --speak, --strings,
    // --tones) that hold for the run; by default a run with no options, from
    // the stored settings as they stand now. `extras` false: the five
    // designed controls alone.
    explicit TMainWindow(const TRunRequest& request = MakeRunRequest({}), bool extras = true);
    TMainWindow(const TMainWindow&) = delete;
    TMainWindow& operator=(const TMainWindow&) = delete;

    vcl::TQtWindow& Window() { return window_; }
    TForm1& Form() { return form_; }
    TSettings& Settings() { return settings_; }
    TReadingSource& Source() { return readingSource_; }
    // The added controls; null when built without them.
    TWindowExtras* Extras() const { return extras_.get(); }
    // Before the window is first shown: opens it where it was last closed
    // (or at its default size fitted to the screen), and keeps its place in
    // the settings when it closes (WindowPlacement.h). `areas`: the screens'
    // available areas, the primary first; the screens present by default.
    void PlaceOnScreens();
    void PlaceOnScreens(const std::vector<QRect>& areas);

private:
    // In the order of construction; destroyed the other way round, the
    // added controls first and the window last.
    vcl::TQtWindow window_;
    TForm1 form_;
    TSettings settings_;
    TReadingSource readingSource_;
    std::unique_ptr<TWindowExtras> extras_;
    QObject* placement_ = nullptr;  // the window's child, once placed
};

}  // namespace tonwick
