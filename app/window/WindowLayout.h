// The window's layout: the tuning view and both plots (PlotViews) in the
// area the window gains when it grows to its default size with them, and
// the memo's height in a low window. The history and the tuning view go
// right of the designed area, the spectrum below the memo. The five
// designed controls keep their places (and their sizes, but for the memo's
// height in a window lower than the default arrangement allows); the views
// grow with the window and keep a readable minimum size when it shrinks.
// Built by the window's assembly (WindowExtras), which feeds the views.
//
// User-interface thread only.
#pragma once

#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <memory>

#include "app/window/ManyView.h"
#include "app/window/PlotViews.h"
#include "app/window/ReferenceTone.h"
#include "app/window/TuningView.h"
#include "app/window/WindowContext.h"

namespace tonwick {

// The client size of the window with its plots: the designed 925 x 573
// grown to an outer frame of 1280 x 800.
inline constexpr QSize PlotWindowClientSize(1272, 773);

// The tuning view and both plots in the window (fed where the window is
// assembled, WindowExtras), their choices kept in the settings. Grows the window to
// PlotWindowClientSize and keeps it from shrinking below MinimumClientSize().
// The five designed controls keep their places at every size, and their
// sizes from the lowest window that the default arrangement fits up: the
// views share the room right of and below the designed area, the tuning
// view in a column along the right edge, the spectrum and the history side
// by side under the memo, and each grows with the window. In a lower window
// (a laptop's screen) the history moves into the column under the tuning
// view and the memo gives up height to the spectrum under it.
class TWindowLayout final : public QObject {
    Q_OBJECT
public:
    explicit TWindowLayout(const TWindowContext& context);
    ~TWindowLayout() override;

    TSpectrumView* Spectrum() const { return spectrum_; }
    THistoryView* History() const { return history_; }
    TTuningView* Tuning() const { return tuning_; }
    // The tuning view's reference tone (ReferenceTone.h): Toggle() plays or stops it.
    TReferenceTone* ReferenceTone() const { return tone_.get(); }
    // The tuning view's face in strum and tones mode (a child of it).
    TManyView* Many() const { return many_; }

    // The smallest client size at which every view keeps its minimum size.
    static QSize MinimumClientSize();

protected:
    // The window's resizes: the views follow.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Place();

    QWidget& window_;
    QPointer<QPlainTextEdit> memo_;  // the window's memo, which gives up height in a low window
    QPointer<TSpectrumView> spectrum_;
    QPointer<THistoryView> history_;
    QPointer<TTuningView> tuning_;
    std::unique_ptr<TReferenceTone> tone_;
    QPointer<TManyView> many_;
};

}  // namespace tonwick
