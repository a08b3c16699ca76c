// The main window assembled. See MainWindow.h.
#include "app/window/MainWindow.h"

#include "app/ErrorLine.h"
#include "app/ShownText.h"
#include "app/window/FormBinding.h"
#include "app/window/WindowPlacement.h"

#include <cstdio>

namespace tonwick {

TMainWindow::TMainWindow(const TRunRequest& request, bool extras)
    : form_(window_), readingSource_(form_, !request.FromFile(), request.reading) {
    const TOptions& options = request.commandLine;
    BindForm(window_, form_);
    // Readings at the stored rate from the meter's own capture; without it,
    // one per buffer, said once on standard error and in the window.
    readingSource_.SetReadingsPerSecond(settings_.ReadingsPerSecond());
    readingSource_.SetPolyphony(request.polyphony);
    readingSource_.OnCaptureTrouble = [this](const std::string& why) {
        ErrorLine(TReadingSource::CaptureTroubleText(why));
        if (extras_) extras_->ShowCaptureTrouble(why);
    };
    readingSource_.OnCaptureNote = [this](const std::string& text) {
        ErrorLine(Escaped(text));
        if (extras_) extras_->ShowCaptureNote(text);
    };
    if (request.FromFile()) readingSource_.SetInputName(request.fileName);
    // A stored scale or map that went bad: said under the introduction and again once recording.
    ListTuningTroubles(form_, request.tuningTroubles, true);
    if (extras)
        extras_ = std::make_unique<TWindowExtras>(TWindowContext{window_, form_, readingSource_, settings_,
                                                                 request.FromFile(), options.InputDevice,
                                                                 options.ClockPpm, options.Speak});
}

void TMainWindow::PlaceOnScreens() { PlaceOnScreens(AvailableScreenAreas()); }

void TMainWindow::PlaceOnScreens(const std::vector<QRect>& areas) {
    // Owned by the window; placed once.
    if (!placement_) placement_ = new TWindowPlacement(window_, settings_, areas);
}

}  // namespace tonwick
