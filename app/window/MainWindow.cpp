// The main window assembled. See MainWindow.h.
#include "app/window/MainWindow.h"

#include "app/ShownText.h"
#include "app/window/FormBinding.h"
#include "app/window/WindowPlacement.h"

#include <cstdio>

namespace tonwick {

namespace {

std::string_view ReadingInput(const TMainWindowOptions& options) {
    return options.fromFile ? SoundFileInputName : DefaultInputName;
}

}  // namespace

TMainWindow::TMainWindow(const TMainWindowOptions& options)
    : form_(window_),
      readingSource_(form_, !options.fromFile,
                     settings_.Reading(ReadingInput(options), options.a4Hz, options.clockPpm, options.tuning)) {
    BindForm(window_, form_);
    // Readings at the stored rate from the meter's own capture; without it,
    // one per buffer, said once on standard error and in the window.
    readingSource_.SetReadingsPerSecond(settings_.ReadingsPerSecond());
    readingSource_.SetPolyphony(options.polyphony.value_or(settings_.Polyphony()));
    readingSource_.OnCaptureTrouble = [this](const std::string& why) {
        std::fprintf(stderr, "tonwick: %s\n", TReadingSource::CaptureTroubleText(why).c_str());
        std::fflush(stderr);
        if (extras_) extras_->ShowCaptureTrouble(why);
    };
    readingSource_.OnCaptureNote = [this](const std::string& text) {
        std::fprintf(stderr, "tonwick: %s\n", Escaped(text).c_str());
        std::fflush(stderr);
        if (extras_) extras_->ShowCaptureNote(text);
    };
    if (options.fromFile) readingSource_.SetInputName(options.fileName);
    // A stored scale or map that went bad: said under the introduction and again once recording.
    ListTuningTroubles(form_, settings_.StoredTuningTroubles(options.tuning), true);
    if (options.extras)
        extras_ =
            std::make_unique<TWindowExtras>(TWindowContext{window_, form_, readingSource_, settings_, options.fromFile,
                                                           options.inputDevice, options.clockPpm, options.speak});
}

void TMainWindow::PlaceOnScreens() { PlaceOnScreens(AvailableScreenAreas()); }

void TMainWindow::PlaceOnScreens(const std::vector<QRect>& areas) {
    // Owned by the window; placed once.
    if (!placement_) placement_ = new TWindowPlacement(window_, settings_, areas);
}

}  // namespace tonwick
