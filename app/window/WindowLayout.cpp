// The window's layout. See WindowLayout.h.
#include "app/window/WindowLayout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>

#include <algorithm>

#include "app/ReadingSource.h"

namespace tonwick {
namespace {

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

constexpr QSize SpectrumMinimum = SpectrumViewMinimum;
constexpr QSize HistoryMinimum = HistoryViewMinimum;

// The lowest window in which the strip under the designed memo keeps its
// smallest height: below it, the tight arrangement.
constexpr int TightBelowHeight =
    StripTop + std::max(SpectrumMinimum.height(), HistoryMinimum.height()) + PlotGap + CreditLineHeight;

}  // namespace

TWindowLayout::TWindowLayout(const TWindowContext& context)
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
    // Strum and tones mode's face lies over the tuning view.
    many_ = new TManyView(tuning_);

    window_.installEventFilter(this);
    window_.setMinimumSize(MinimumClientSize());
    window_.resize(PlotWindowClientSize);
    Place();
}

TWindowLayout::~TWindowLayout() {
    tone_.reset();
    delete spectrum_.data();
    delete history_.data();
    delete tuning_.data();
}

bool TWindowLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_ && event->type() == QEvent::Resize) Place();
    return QObject::eventFilter(watched, event);
}

QSize TWindowLayout::MinimumClientSize() {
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

void TWindowLayout::Place() {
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
