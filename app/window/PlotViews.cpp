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

// Places in the grown window, pixels. The tuning view is a column along
// the window's right edge, from the memo's top to the credit line; under the
// memo, left of that column, a strip holds the spectrum and, at its right
// end, the history. At the default size the column stands right of the
// designed client area (925 wide); of the width the window gains beyond
// that, a share goes to the column and the rest to the strip, and the
// height gained goes to all three.
//
// Lower than the strip's smallest height allows (a laptop's screen), the
// window is arranged more tightly: the history moves into the column under
// the tuning view, the spectrum stays under the memo at the memo's width,
// and the memo gives up the height the window lacks, down to
// LeastMemoHeight. The memo keeps its place and width.
constexpr int PlotGap = 8;
constexpr int RightMargin = 16;
constexpr int DesignedWidth = 925;
constexpr int TuningTop = 24;                               // the memo's top
constexpr int SpectrumLeft = 32;                            // the memo's left edge
constexpr int MemoWidth = 537;                              // the memo's designed width
constexpr int MemoHeight = 497;                             // the memo's designed height
constexpr int MemoGap = 12;                                 // from the memo's bottom to the strip
constexpr int StripTop = TuningTop + MemoHeight + MemoGap;  // under the memo
constexpr int CreditLineHeight = 20;                        // StaticText1, docked along the bottom
constexpr double TuningShareOfGain = 0.6;
constexpr double HistoryShareOfStrip = 0.35;
// In the tight arrangement: the memo's least height (a good screenful of
// messages), and the history's share of the column.
constexpr int LeastMemoHeight = 436;
constexpr double HistoryShareOfColumn = 0.4;

// Below these the labels would crowd.
constexpr QSize SpectrumMinimum(480, 180);
constexpr QSize HistoryMinimum(260, 180);

// The lowest window in which the strip under the designed memo keeps its
// smallest height: below it, the tight arrangement.
constexpr int TightBelowHeight =
    StripTop + std::max(SpectrumMinimum.height(), HistoryMinimum.height()) + PlotGap + CreditLineHeight;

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
    control->setGeometry(view.width() - hint.width() - PlotGap, 1, hint.width(), hint.height());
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

QSize TSpectrumView::minimumSizeHint() const { return SpectrumMinimum; }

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

QSize THistoryView::minimumSizeHint() const { return HistoryMinimum; }

void THistoryView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    layout_ = plot::DrawHistory(painter, rect(), history_, ViewStyle(*this, *span_), QString(), false);
}

void THistoryView::resizeEvent(QResizeEvent* event) {
    PlaceInTitleRow(span_, *this);
    QWidget::resizeEvent(event);
}

// ---- TPlotPanel ----

TPlotPanel::TPlotPanel(const TWindowContext& context)
    : window_(context.Window),
      memo_(context.Window.Memo1Widget()),
      spectrum_(new TSpectrumView(&context.Window, context.Settings.SpectrumLogAxis() ? plot::TFrequencyAxis::Log
                                                                                      : plot::TFrequencyAxis::Linear)),
      history_(new THistoryView(&context.Window, context.Settings.HistorySeconds())),
      tuning_(new TTuningView(&context.Window, context.Settings.TuningDisplay())) {
    spectrum_->setObjectName(QStringLiteral("SpectrumView"));
    history_->setObjectName(QStringLiteral("HistoryView"));
    tuning_->setObjectName(QStringLiteral("TuningView"));
    TSettings& settings = context.Settings;
    connect(tuning_, &TTuningView::displayChanged, this,
            [&settings](TTuningDisplay display) { settings.SetTuningDisplay(display); });
    connect(spectrum_->LogAxisBox(), &QCheckBox::toggled, this,
            [&settings](bool log) { settings.SetSpectrumLogAxis(log); });
    connect(history_->SpanBox(), &QComboBox::currentIndexChanged, this,
            [&settings, this](int) { settings.SetHistorySeconds(history_->History().SpanSeconds()); });

    // The reference tone's button sits in the tuning view's title row, left
    // of the view's display choice.
    if (auto* choice = tuning_->findChild<QComboBox*>(QString(), Qt::FindDirectChildrenOnly))
        tone_ = std::make_unique<TReferenceTone>(*tuning_, *choice, context.Source, settings, !context.FromFile);

    // The tuning view tunes the strings of the instrument chosen now.
    tuning_->SetInstrument(context.Source.Settings().strings.name);

    window_.installEventFilter(this);
    window_.setMinimumSize(MinimumClientSize());
    window_.resize(PlotWindowClientSize);
    Place();
}

TPlotPanel::~TPlotPanel() {
    tone_.reset();
    delete spectrum_.data();
    delete history_.data();
    delete tuning_.data();
}

bool TPlotPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_ && event->type() == QEvent::Resize) Place();
    return QObject::eventFilter(watched, event);
}

QSize TPlotPanel::MinimumClientSize() {
    // The tight arrangement's: the spectrum under the memo at its least
    // height, the tuning view and the history in the column.
    const int columnWidth = std::max(TuningViewMinimum.width(), HistoryMinimum.width());
    const int width =
        std::max(DesignedWidth, SpectrumLeft + SpectrumMinimum.width()) + PlotGap + columnWidth + RightMargin;
    const int memoSide = TuningTop + LeastMemoHeight + MemoGap + SpectrumMinimum.height();
    const int columnSide = TuningTop + TuningViewMinimum.height() + PlotGap + HistoryMinimum.height();
    const int height = std::max(memoSide, columnSide) + PlotGap + CreditLineHeight;
    return {width, height};
}

void TPlotPanel::Place() {
    const QSize size = window_.size().expandedTo(MinimumClientSize());
    // The column's width at the default size, and with its share of the gain.
    const int defaultTuningWidth = PlotWindowClientSize.width() - DesignedWidth - PlotGap - RightMargin;
    const int gained = size.width() - PlotWindowClientSize.width();
    const int mostTuningWidth = size.width() - DesignedWidth - PlotGap - RightMargin;
    const int tuningWidth = std::clamp(defaultTuningWidth + static_cast<int>(gained * TuningShareOfGain),
                                       TuningViewMinimum.width(), std::max(TuningViewMinimum.width(), mostTuningWidth));
    const int tuningLeft = size.width() - RightMargin - tuningWidth;
    const int bottom = size.height() - CreditLineHeight - PlotGap;

    if (size.height() >= TightBelowHeight) {
        if (memo_) memo_->setGeometry(SpectrumLeft, TuningTop, MemoWidth, MemoHeight);
        const int stripWidth = tuningLeft - PlotGap - SpectrumLeft;
        const int historyWidth = std::max(HistoryMinimum.width(), static_cast<int>(stripWidth * HistoryShareOfStrip));
        if (tuning_) tuning_->setGeometry(tuningLeft, TuningTop, tuningWidth, bottom - TuningTop);
        if (spectrum_)
            spectrum_->setGeometry(SpectrumLeft, StripTop, stripWidth - PlotGap - historyWidth, bottom - StripTop);
        if (history_)
            history_->setGeometry(SpectrumLeft + stripWidth - historyWidth, StripTop, historyWidth, bottom - StripTop);
        return;
    }

    // The tight arrangement.
    const int memoHeight = std::max(LeastMemoHeight, MemoHeight - (TightBelowHeight - size.height()));
    const int spectrumTop = TuningTop + memoHeight + MemoGap;
    const int columnHeight = bottom - TuningTop;
    const int historyHeight =
        std::max(HistoryMinimum.height(), static_cast<int>((columnHeight - PlotGap) * HistoryShareOfColumn));
    const int tuningHeight = columnHeight - PlotGap - historyHeight;
    if (memo_) memo_->setGeometry(SpectrumLeft, TuningTop, MemoWidth, memoHeight);
    if (tuning_) tuning_->setGeometry(tuningLeft, TuningTop, tuningWidth, tuningHeight);
    if (history_) history_->setGeometry(tuningLeft, TuningTop + tuningHeight + PlotGap, tuningWidth, historyHeight);
    if (spectrum_) spectrum_->setGeometry(SpectrumLeft, spectrumTop, MemoWidth, bottom - spectrumTop);
}

}  // namespace tonwick
