// The window's added controls: everything the main window shows beside its
// five designed controls (the precise reading, the input choice, the log,
// the plots), built into the free area of a TQtWindow and fed by the
// reading source. The five controls keep their places and sizes.
//
// User-interface thread only.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

#include "app/window/WindowContext.h"

namespace tonwick {

class TReadingPanel;
class TReadingExport;
class TWindowLayout;
class TInputSelector;
class TStartWhenShown;
class TWindowAccess;

class TWindowExtras {
public:
    // Builds the added controls into `context.Window`; every referenced
    // object outlives this one.
    explicit TWindowExtras(const TWindowContext& context);
    ~TWindowExtras();
    TWindowExtras(const TWindowExtras&) = delete;
    TWindowExtras& operator=(const TWindowExtras&) = delete;

    // The input selector (InputSelector.h): the chosen input's name and its
    // changes.
    TInputSelector& InputSelector() { return *inputSelector_; }
    // The precise reading's panel (ReadingPanel.h).
    TReadingPanel& Reading() { return *reading_; }
    // "Save log…" and the copy of the reading.
    TReadingExport& ReadingExport() { return *readingExport_; }
    // The window's layout (WindowLayout.h), which holds the tuning view and
    // the spectrum and history views.
    TWindowLayout* Layout() const { return layout_.get(); }
    // "Listen at start" (TSettings::ListenAtStart): when on, the window
    // performs Start once, as soon as it is first shown.
    QCheckBox* ListenAtStartBox() const { return listenAtStart_; }

    // The meter's own capture could not open or was lost (one line: why):
    // a line under the input's choice says so, and that the readings come
    // one per buffer, until the capture feeds the readings again (or the
    // readings are asked per buffer).
    void ShowCaptureTrouble(const std::string& why);
    // The same line says a note on the cadence (TReadingSource::OnCaptureNote:
    // the capture is back, the real rate) for CaptureNoteSeconds.
    void ShowCaptureNote(const std::string& text);
    static constexpr int CaptureNoteSeconds = 10;
    // That line; hidden while the capture works.
    QLabel* CaptureTroubleLabel() const { return captureTrouble_; }
    // The screen reader's views, the announcements, the shortcuts and the
    // tab order (WindowAccess.h).
    TWindowAccess& Access() { return *access_; }
    // "strongest component", beside the read-out: what its figure is.
    QLabel* ReadoutNote() const { return readoutNote_; }

private:
    void ConnectListeners();

    TWindowContext context_;
    std::unique_ptr<TInputSelector> inputSelector_;
    std::unique_ptr<TReadingPanel> reading_;
    std::unique_ptr<TReadingExport> readingExport_;
    std::unique_ptr<TWindowLayout> layout_;
    QPointer<QCheckBox> listenAtStart_;
    QPointer<QLabel> captureTrouble_;
    QPointer<QLabel> readoutNote_;
    QPointer<TStartWhenShown> startWhenShown_;
    std::unique_ptr<TWindowAccess> access_;
};

}  // namespace tonwick
