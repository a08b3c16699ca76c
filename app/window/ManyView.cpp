// The tuning view's face in strum and tones mode. See ManyView.h.
#include "app/window/ManyView.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/ReadingTexts.h"
#include "app/plots/PlotPainting.h"
#include "app/window/ReadingGauges.h"
#include "meter/Meter.h"

namespace tonwick {

namespace {

// The painters take this off both sides of the width and off the bottom, so a view 600 pixels wide
// leaves 584 for its columns.
constexpr int Margin = 8;
constexpr int TitleHeight = 22;

// QString::number writes a minus but no plus, so the plus is put on here, for zero too: 12.34 with
// one decimal gives "+12.3".
QString SignedCents(double cents, int decimals) {
    return (cents >= 0.0 ? QStringLiteral("+") : QString()) + QString::number(cents, 'f', decimals);
}

// The floor of 8 keeps the size valid, since QFont wants a pixel size above zero and callers
// derive theirs from the space they have.
QFont Sized(const QWidget& widget, int pixels, bool bold) {
    QFont font = widget.font();
    font.setPixelSize(std::max(8, pixels));
    font.setBold(bold);
    return font;
}

// Sized, made smaller where `widest` would not fit in `width` pixels.
QFont Fitted(const QWidget& widget, int pixels, bool bold, const QString& widest, double width) {
    QFont font = Sized(widget, pixels, bold);
    // Measures again after each pixel taken off. At 8 pixels it stops even if the text is still
    // too wide, so a very narrow column can be overrun.
    while (font.pixelSize() > 8 && QFontMetrics(font).horizontalAdvance(widest) > width)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

}  // namespace

TManyView::TManyView(QWidget* tuningView) : QWidget(tuningView) {
    setObjectName(QStringLiteral("ManyView"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // A child is not told of its parent's resizes, so the view listens to the parent's events. The
    // filter hears only later ones, hence the geometry set once by hand below.
    tuningView->installEventFilter(this);
    setGeometry(tuningView->rect());
    // An explicit hide keeps the view hidden when the tuning view itself is shown; only Show
    // brings it up.
    hide();
}

// Passes the event on through the base class, so the tuning view still handles its own resize.
bool TManyView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

// Copies the reading and settings, because painting happens later from the event loop, when the
// caller's reading may be gone. Null only hides the view: shown_ keeps the last reading, and
// Shown() still returns it.
void TManyView::Show(const meter::TPolyReading* reading, const meter::TMeterSettings& settings) {
    if (reading == nullptr) {
        if (isVisible()) hide();
        return;
    }
    shown_ = *reading;
    settings_ = settings;
    if (!isVisible()) {
        show();
        raise();
    }
    update();
}

// The ground matters because the same highlight is used on two: Window behind names and texts,
// Base inside a meter's trough.
QColor TManyView::InTuneInk(QPalette::ColorRole ground) const {
    return plot::ReadableOn(PaletteColour(*this, QPalette::Highlight), palette().color(ground));
}

void TManyView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(PaletteColour(*this, QPalette::WindowText));
    painter.setFont(Sized(*this, 13, true));
    const QRect title(Margin, 2, width() - 2 * Margin, TitleHeight);
    // Any mode other than Strings is painted as tones.
    const bool strings = shown_.mode == meter::TPolyphonyMode::Strings;
    painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, strings ? tr("Every string") : tr("Every tone"));
    if (strings)
        PaintStrings(painter);
    else
        PaintTones(painter);
}

// Gives each string an equal column: its name on top, the meter below it, then two text rows for
// the cents and the note played. Heights follow the column's width within limits, and the meter
// takes what is left.
void TManyView::PaintStrings(QPainter& painter) {
    const auto count = static_cast<int>(shown_.strings.size());
    const QRect area(Margin, TitleHeight + 4, width() - 2 * Margin, height() - TitleHeight - 4 - Margin);
    // Returning here also keeps the column width below from being divided by zero.
    if (count == 0) {
        painter.setFont(Sized(*this, 14, false));
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, tr("Choose an instrument to read its strings"));
        return;
    }
    // Kept as a fraction so that rounding does not add up across the row: six strings in 584
    // pixels get 97.33 each.
    const double column = static_cast<double>(area.width()) / count;
    // A 97.33 pixel column gives 35, held to 30; a 40 pixel column gives 14.
    const int nameHeight = std::clamp(static_cast<int>(column * 0.36), 14, 30);
    const int textHeight = std::clamp(static_cast<int>(column * 0.32), 13, 22);
    // The widest texts under a bar fit in its column.
    const QFont nameFont = Fitted(*this, nameHeight - 4, true, QStringLiteral("C#4"), column - 2);
    const QFont textFont = Fitted(*this, textHeight - 2, false, QStringLiteral("-140.0"), column - 2);
    const int barTop = area.top() + nameHeight + 4;
    const int barBottom = area.bottom() - 2 * textHeight - 6;
    // In a view 300 pixels high with 30 pixel names and 22 pixel texts, the bar runs from 60 to
    // 241, 181 pixels. A shorter view still gets 20, and the texts move down with it because they
    // are placed from barHeight.
    const int barHeight = std::max(20, barBottom - barTop);
    for (int i = 0; i < count; ++i) {
        const meter::TStringReading& s = shown_.strings[static_cast<size_t>(i)];
        const double left = area.left() + i * column;
        const double barWidth = std::clamp(column * 0.35, 6.0, 28.0);
        const QRectF bar(left + (column - barWidth) / 2.0, barTop, barWidth, barHeight);
        // Having values and sounding are separate: a decayed string has values but is not active,
        // and a frequency of zero means there is nothing to show.
        const bool values = s.hz > 0.0;
        const bool inTune = values && std::fabs(s.cents) <= InTuneCents;
        const bool active = s.sounding;
        // The name, in the highlight colour while in tune.
        painter.setFont(nameFont);
        // Only a decayed string's name is greyed; one without values keeps the normal ink, as its
        // dash already tells the two apart.
        painter.setPen(inTune && active ? InTuneInk(QPalette::Window)
                                        : PaletteColour(*this, QPalette::WindowText, active || !values));
        painter.drawText(QRectF(left, area.top(), column, nameHeight), Qt::AlignCenter,
                         QString::fromStdString(StringWrittenName(s, settings_)));
        // The meter: -50 .. +50 cents, the in-tune zone shaded, a bar from
        // the target (the middle) to the string's cents.
        DrawTrough(painter, *this, bar);
        const double middle = bar.center().y();
        // Pixels for one cent, with the whole scale across the bar: 181 pixels over 100 cents give
        // 1.81.
        const double perCent = bar.height() / (2.0 * GaugeMaxCents);
        QColor zone = PaletteColour(*this, QPalette::Highlight, active);
        zone.setAlpha(60);
        painter.fillRect(
            QRectF(bar.left() + 1, middle - InTuneCents * perCent, bar.width() - 2, 2 * InTuneCents * perCent), zone);
        painter.setPen(QPen(PaletteColour(*this, QPalette::Mid), 1.0));
        painter.drawLine(QPointF(bar.left() - 3, middle), QPointF(bar.right() + 3, middle));
        if (values) {
            // Limits the drawn bar only. A string 72 cents sharp fills the upper half, while the
            // text below still says "+72.0".
            const double cents = std::clamp(s.cents, -GaugeMaxCents, GaugeMaxCents);
            // Widget y grows downwards, so sharp is subtracted and rises: +10 cents at 1.81 pixels
            // each ends 18.1 above the middle.
            const double y = middle - cents * perCent;
            const QColor ink = inTune && active
                                   ? InTuneInk(QPalette::Base)
                                   : PaletteColour(*this, inTune ? QPalette::Highlight : QPalette::WindowText, active);
            // Spans from the target to y whichever is higher, and is at least 2 pixels high so
            // that a string exactly on target still shows a mark.
            painter.fillRect(
                QRectF(bar.left() + 2, std::min(y, middle), bar.width() - 4, std::max(2.0, std::fabs(y - middle))),
                ink);
            painter.setPen(QPen(ink, 2.0));
            painter.drawLine(QPointF(bar.left() - 4, y), QPointF(bar.right() + 4, y));
        }
        // The cents, and the note it plays where that is not the string's.
        painter.setFont(textFont);
        painter.setPen(PaletteColour(*this, QPalette::WindowText, active));
        const QRectF centsRect(left, barTop + barHeight + 4, column, textHeight);
        painter.drawText(centsRect, Qt::AlignCenter, values ? SignedCents(s.cents, 1) : QStringLiteral("\u2014"));
        if (const std::string plays = StringPlaysNote(s, settings_); !plays.empty())
            painter.drawText(centsRect.translated(0, textHeight), Qt::AlignCenter, QString::fromStdString(plays));
    }
}

// Lists the tones in the order they arrive, one row each. Row height comes from the number of
// tones, and rows that do not fit are left out from the end.
void TManyView::PaintTones(QPainter& painter) {
    const QRect area(Margin, TitleHeight + 4, width() - 2 * Margin, height() - TitleHeight - 4 - Margin);
    if (shown_.tones.empty()) {
        painter.setFont(Sized(*this, 14, false));
        painter.setPen(PaletteColour(*this, QPalette::WindowText, false));
        painter.drawText(area, Qt::AlignCenter, tr("No tone"));
        return;
    }
    // Two lines a tone: the note beside its frequency, then its cents and
    // level; a third under a tone of a close pair: the beat.
    const bool beats = std::any_of(shown_.tones.begin(), shown_.tones.end(),
                                   [](const meter::TPolyTone& tone) { return tone.beatHz > 0.0; });
    // One tone with a beat gives every row a third line, so the rows stay evenly spaced and some
    // leave that line blank.
    const int lines = beats ? 3 : 2;
    // Counting at least four rows keeps one or two tones from getting oversized lines.
    const int rows = std::max(4, static_cast<int>(shown_.tones.size()));
    // In 266 pixels, six tones of three lines get 14 pixel lines and, with the gap, 46 pixel rows.
    // Five rows fit and the sixth is dropped by the check in the loop.
    const int lineHeight = std::clamp(area.height() / (rows * lines), 10, 26);
    const int rowHeight = lineHeight * lines + lineHeight / 3;
    const QFont big = Sized(*this, lineHeight * 2 * 45 / 100, true);
    // Measured from a long name rather than each tone's own, so that the figures line up in one
    // column.
    const int noteWidth = QFontMetrics(big).horizontalAdvance(QStringLiteral("C#10")) + 4;
    const int textWidth = area.width() - noteWidth;
    const QFont small =
        Fitted(*this, lineHeight * 70 / 100, false, QStringLiteral("1318.5103 Hz \u00b1 0.0012"), textWidth);
    const QFontMetrics metrics(small);
    int y = area.top();
    for (const meter::TPolyTone& tone : shown_.tones) {
        // The second condition lets the first, strongest tone be painted however low the view is.
        if (y + rowHeight > area.bottom() + 1 && y > area.top()) break;
        // The cap of four decimals matches the sample text that the small font was fitted to.
        const int decimals = std::min(meter::DecimalsForUncertainty(tone.uncertaintyHz), 4);
        const bool inTune = std::fabs(tone.note.cents) <= InTuneCents;
        painter.setFont(big);
        painter.setPen(inTune ? InTuneInk(QPalette::Window) : PaletteColour(*this, QPalette::WindowText));
        painter.drawText(QRect(area.left(), y, noteWidth, 2 * lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(tone.note.name));
        painter.setFont(small);
        painter.setPen(PaletteColour(*this, QPalette::WindowText));
        // Captures y by reference, so it gives the current tone's lines only until y is advanced
        // at the end of the loop.
        const auto line = [&](int index) {
            return QRect(area.left() + noteWidth, y + index * lineHeight, textWidth, lineHeight);
        };
        const QString hz = QStringLiteral("%1 Hz \u00b1 %2")
                               .arg(QString::fromStdString(FormatFixed(tone.hz, decimals)),
                                    QString::fromStdString(FormatUncertainty(tone.uncertaintyHz, decimals)));
        painter.drawText(line(0), Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(hz, Qt::ElideRight, textWidth));
        const QString level =
            QStringLiteral("%1 c   %2")
                .arg(SignedCents(tone.note.cents, 1), QString::fromStdString(FormatLevelDbfs(tone.levelDbfs)));
        painter.drawText(line(1), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(level, Qt::ElideRight, textWidth));
        if (tone.beatHz > 0.0) {
            // The beat under the close pair's tone.
            painter.setPen(InTuneInk(QPalette::Window));
            // A slow beat gets one more decimal: 0.25 is written "0.250" and 3.2 is written
            // "3.20".
            const QString beat =
                tr("beat %1 Hz, %2 c")
                    .arg(QString::number(tone.beatHz, 'f', tone.beatHz < 1.0 ? 3 : 2), SignedCents(tone.beatCents, 2));
            painter.drawText(line(2), Qt::AlignLeft | Qt::AlignVCenter,
                             metrics.elidedText(beat, Qt::ElideRight, textWidth));
        }
        y += rowHeight;
    }
}

}  // namespace tonwick
