// The window's plots: the spectrum of the current buffer (with its choice of
// a linear or logarithmic frequency axis) and the history of the precise
// reading (with its choice of span), fed where the window is assembled
// (WindowExtras), painted by SpectrumPlot and HistoryPlot and placed by the
// window's layout (WindowLayout).
//
// User-interface thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QWidget>

#include "app/BufferReading.h"
#include "app/plots/HistoryPlot.h"
#include "app/plots/SpectrumPlot.h"

namespace tonwick {

// Below these the labels would crowd.
inline constexpr QSize SpectrumViewMinimum(480, 180);
inline constexpr QSize HistoryViewMinimum(260, 180);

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

}  // namespace tonwick
