// The window's plots: the spectrum of the current buffer (with its choice of
// a linear or logarithmic frequency axis) and the history of the precise
// reading (with its choice of span), fed where the window is assembled
// (WindowExtras) and painted by SpectrumPlot and HistoryPlot. TPlotPanel places them in the
// area the window gains when it grows to its default size with the plots:
// the history right of the designed area, the spectrum below the memo. The
// five designed controls keep their places (and their sizes, but for the
// memo's height in a window lower than the default arrangement allows); the
// plots grow with the window and keep a readable minimum size when it
// shrinks.
//
// User-interface thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/BufferReading.h"
#include "app/plots/HistoryPlot.h"
#include "app/plots/SpectrumPlot.h"
#include "app/window/ReferenceTone.h"
#include "app/window/TuningView.h"
#include "app/window/WindowExtras.h"

namespace tonwick {

// The client size of the window with its plots: the designed 925 x 573
// grown to an outer frame of 1280 x 800.
inline constexpr QSize PlotWindowClientSize(1272, 773);

// The spectrum of the latest buffer, redrawn for every buffer.
class TSpectrumView final : public QWidget {
    Q_OBJECT
public:
    explicit TSpectrumView(QWidget* parent, plot::TFrequencyAxis axis = plot::TFrequencyAxis::Linear);

    // Copies the buffer's spectrum and readings; repaints soon.
    void Show(const TBufferReading& reading);
    void SetAxis(plot::TFrequencyAxis axis);
    plot::TFrequencyAxis Axis() const { return axis_; }
    // The axis choice, in the title row.
    QCheckBox* LogAxisBox() const { return logAxis_; }
    // Where the last paint put the plot and its marks.
    const plot::TSpectrumLayout& LastLayout() const { return layout_; }
    // The buffer shown; null before the first.
    const plot::TSpectrumFrame* Frame() const { return hasFrame_ ? &frame_ : nullptr; }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    plot::TSpectrumFrame frame_;
    bool hasFrame_ = false;
    plot::TFrequencyAxis axis_;
    plot::TSpectrumLayout layout_;
    QCheckBox* logAxis_;
};

// The precise reading of the last buffers against time.
class THistoryView final : public QWidget {
    Q_OBJECT
public:
    THistoryView(QWidget* parent, double spanSeconds);

    // Keeps the buffer's reading; repaints soon.
    void Add(const TBufferReading& reading);
    void SetSpanSeconds(double seconds);
    const plot::THistory& History() const { return history_; }
    plot::THistory& History() { return history_; }
    // The span choice, in the title row.
    QComboBox* SpanBox() const { return span_; }
    const plot::THistoryLayout& LastLayout() const { return layout_; }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    plot::THistory history_;
    plot::THistoryLayout layout_;
    QComboBox* span_;
};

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
class TPlotPanel final : public QObject {
    Q_OBJECT
public:
    explicit TPlotPanel(const TWindowContext& context);
    ~TPlotPanel() override;

    TSpectrumView* Spectrum() const { return spectrum_; }
    THistoryView* History() const { return history_; }
    TTuningView* Tuning() const { return tuning_; }
    // The tuning view's reference tone (ReferenceTone.h): Toggle() plays or stops it.
    TReferenceTone* ReferenceTone() const { return tone_.get(); }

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
};

}  // namespace tonwick
