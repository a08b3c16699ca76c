// The window's plots. See PlotViews.h.
#include "app/window/PlotViews.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace tonwick {
namespace {

// Tick labels and titles of the views, pixels: a little above the window's
// 11 px, so that the figures read at a glance.
constexpr int PlotFontPixels = 12;

// The gap between a control in a view's title row and the view's right
// edge, pixels.
constexpr int TitleRowGap = 8;

// The history's spans to choose from, seconds.
constexpr double SpanChoices[] = {15.0, 60.0, 300.0, 900.0};

QString SpanText(double seconds) {
    if (seconds >= 60.0 && std::fmod(seconds, 60.0) == 0.0)
        return QStringLiteral("last %1 min").arg(static_cast<int>(seconds / 60.0));
    return QStringLiteral("last %1 s").arg(plot::Number(seconds, 0));
}

// The style of a view: its palette and font, and a title row as high as
// the control in it.
plot::TStyle ViewStyle(const QWidget& view, const QWidget& control) {
    plot::TStyle style = plot::StyleFor(view.palette(), view.font(), PlotFontPixels);
    style.titleRowPixels = std::max(control.sizeHint().height() + 2, plot::LineHeight(style.font) + PlotFontPixels / 2);
    style.keepClear.push_back(control.geometry());
    return style;
}

// Puts `control` at the right end of the title row.
void PlaceInTitleRow(QWidget* control, const QWidget& view) {
    const QSize hint = control->sizeHint();
    control->setGeometry(view.width() - hint.width() - TitleRowGap, 1, hint.width(), hint.height());
}

}  // namespace

// ---- TSpectrumView ----

TSpectrumView::TSpectrumView(QWidget* parent, plot::TFrequencyAxis axis)
    : QWidget(parent), axis_(axis), logAxis_(new QCheckBox(QStringLiteral("Logarithmic frequency axis"), this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    logAxis_->setChecked(axis == plot::TFrequencyAxis::Log);
    connect(logAxis_, &QCheckBox::toggled, this,
            [this](bool log) { SetAxis(log ? plot::TFrequencyAxis::Log : plot::TFrequencyAxis::Linear); });
}

void TSpectrumView::Show(const TBufferReading& reading) {
    frame_.Assign(reading);
    hasFrame_ = true;
    update();
}

void TSpectrumView::SetAxis(plot::TFrequencyAxis axis) {
    if (axis == axis_) return;
    axis_ = axis;
    logAxis_->setChecked(axis == plot::TFrequencyAxis::Log);
    update();
}

QSize TSpectrumView::minimumSizeHint() const { return SpectrumViewMinimum; }

void TSpectrumView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    layout_ = plot::DrawSpectrum(painter, rect(), hasFrame_ ? &frame_ : nullptr, axis_, ViewStyle(*this, *logAxis_));
}

void TSpectrumView::resizeEvent(QResizeEvent* event) {
    PlaceInTitleRow(logAxis_, *this);
    QWidget::resizeEvent(event);
}

// ---- THistoryView ----

THistoryView::THistoryView(QWidget* parent, double spanSeconds)
    : QWidget(parent), history_(spanSeconds), span_(new QComboBox(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    for (double seconds : SpanChoices) span_->addItem(SpanText(seconds), seconds);
    if (span_->findData(spanSeconds) < 0) span_->addItem(SpanText(spanSeconds), spanSeconds);
    span_->setCurrentIndex(span_->findData(spanSeconds));
    connect(span_, &QComboBox::currentIndexChanged, this,
            [this](int index) { SetSpanSeconds(span_->itemData(index).toDouble()); });
}

void THistoryView::Add(const TBufferReading& reading) {
    history_.Add(reading);
    // The span's choice in the title row does not change with a reading:
    // the plot is repainted round it, not the box with it.
    update(QRegion(rect()) - span_->geometry());
}

void THistoryView::SetSpanSeconds(double seconds) {
    if (seconds == history_.SpanSeconds()) return;
    history_.SetSpanSeconds(seconds);
    if (span_->findData(seconds) < 0) span_->addItem(SpanText(seconds), seconds);
    span_->setCurrentIndex(span_->findData(seconds));
    update();
}

QSize THistoryView::minimumSizeHint() const { return HistoryViewMinimum; }

void THistoryView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    layout_ = plot::DrawHistory(painter, rect(), history_, ViewStyle(*this, *span_), QString(), false);
}

void THistoryView::resizeEvent(QResizeEvent* event) {
    PlaceInTitleRow(span_, *this);
    QWidget::resizeEvent(event);
}

}  // namespace tonwick
