// The reading panel's drawn instruments. See ReadingGauges.h.
#include "app/window/ReadingGauges.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>
#include <cmath>

#include "app/plots/PlotPainting.h"
#include "meter/Meter.h"

namespace tonwick {
namespace {

// Paints three small instruments from the last values handed to them, and asks for a repaint only
// when the picture would change. The two scales keep the exact value and also reduce it, through
// their own XOf and Drawn, to a position in quarters of a pixel that is compared with the one last
// requested. Painting goes through the same XOf as that comparison, so marks, ticks and repaint
// decisions agree. The clip lamp has no scale: it is a latch that a clipped buffer sets and a
// click clears.
constexpr double MaxCents = GaugeMaxCents;
// MajorTickCents has to be a multiple of this step, because the tick loop finds the labelled ticks
// by testing the values it lands on.
constexpr int MinorTickCents = 5;
constexpr int MajorTickCents = 10;
// The level meter's scale, dBFS: 8-bit input has about 48 dB of range.
constexpr double LevelMeterFloorDbfs = -60.0;
constexpr int LevelTickDbfs = 10;
constexpr int LevelLabelDbfs = 20;

constexpr int ScaleFontPixels = 10;
constexpr int Inset = 6;  // pixels between a frame and what it holds

// A lit clip lamp. The palette has no warning colour, and a clip lamp that
// is not red would not be read as one; this red stands out on light and
// dark backgrounds alike.
const QColor ClipLitColour(220, 38, 38);

// Painting uses this one font both for the metrics that place a label and for drawing it; a
// different font in either place would put the labels off centre.
QFont ScaleFont(const QWidget& widget) {
    QFont font = widget.font();
    font.setPixelSize(ScaleFontPixels);
    return font;
}

}  // namespace

// The group is named explicitly, so the colours do not follow the widget's own enabled or active
// state, only `active`.
QColor PaletteColour(const QWidget& widget, QPalette::ColorRole role, bool active) {
    return widget.palette().color(active ? QPalette::Active : QPalette::Disabled, role);
}

// Leaves its own pen and brush set in `painter`, so a caller sets both again before it draws
// anything else.
void DrawTrough(QPainter& painter, const QWidget& widget, const QRectF& rect) {
    painter.setPen(QPen(PaletteColour(widget, QPalette::Mid), 1.0));
    painter.setBrush(PaletteColour(widget, QPalette::Base));
    painter.drawRoundedRect(rect, 3.0, 3.0);
}

// ---- Cents gauge ----

TCentsGauge::TCentsGauge(QWidget* parent) : QWidget(parent) {}

// The exact value is stored even when no repaint follows, so Cents() is current. At the 320-pixel
// width the initial drawn_ of -2 matches neither a needle nor the -1 of no tone, so the first call
// there requests a paint.
void TCentsGauge::SetCents(std::optional<double> cents) {
    cents_ = cents;
    // A steady tone moves the needle by less than a pixel: nothing to paint.
    const long drawn = Drawn(cents);
    if (drawn == drawn_) return;
    drawn_ = drawn;
    update();
}

// At a width of 320 the scale runs from 14 to 306: 0 cents lies at 160 and +10 at 189.2. Nothing
// is clamped here, so callers that place a needle clamp to the scale first.
double TCentsGauge::XOf(double cents) const {
    // The scale runs between the frame's insets.
    const double left = Inset + 8.0, right = width() - Inset - 8.0;
    return left + (cents + MaxCents) / (2.0 * MaxCents) * (right - left);
}

long TCentsGauge::Drawn(const std::optional<double>& cents) const {
    return cents ? std::lround(XOf(std::clamp(*cents, -MaxCents, MaxCents)) * 4.0) : -1;
}

QSize TCentsGauge::sizeHint() const { return {320, 46}; }

void TCentsGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool tone = cents_.has_value();
    // The half-pixel inset puts the one-pixel outline on pixel centres, which keeps it sharp under
    // antialiasing and whole at the right and bottom edges.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    DrawTrough(painter, *this, frame);

    // Labels sit under the ticks.
    const QFontMetrics metrics(ScaleFont(*this));
    const double scaleTop = Inset, scaleBottom = height() - Inset - metrics.height();

    QColor zone = PaletteColour(*this, QPalette::Highlight, tone);
    // The zone is translucent and painted before the ticks and needle, which therefore stay
    // visible on top of it; it fades further without a tone.
    zone.setAlpha(tone ? 70 : 35);
    painter.setPen(Qt::NoPen);
    painter.setBrush(zone);
    painter.drawRect(QRectF(QPointF(XOf(-InTuneCents), scaleTop), QPointF(XOf(InTuneCents), scaleBottom)));

    const QColor ink = PaletteColour(*this, QPalette::Text, tone);
    painter.setFont(ScaleFont(*this));
    // Integer steps make the tests for zero and for major ticks exact, also below zero: -50 % 10
    // is 0, so the left end is labelled too.
    for (int c = -static_cast<int>(MaxCents); c <= static_cast<int>(MaxCents); c += MinorTickCents) {
        const bool major = c % MajorTickCents == 0;
        const double x = XOf(c);
        const double length = c == 0 ? scaleBottom - scaleTop : (major ? 10.0 : 5.0);
        painter.setPen(QPen(ink, c == 0 ? 1.5 : 1.0));
        painter.drawLine(QPointF(x, scaleBottom), QPointF(x, scaleBottom - length));
        if (major) {
            const QString label = c > 0 ? QStringLiteral("+%1").arg(c) : QString::number(c);
            const double w = metrics.horizontalAdvance(label);
            // drawText takes the baseline at this point, so the descent is subtracted to keep the
            // whole label above the inset.
            painter.drawText(QPointF(x - w / 2.0, height() - Inset - metrics.descent()), label);
        }
    }

    if (tone) {
        // A tone beyond the scale keeps its needle, pinned at the nearer end.
        const double x = XOf(std::clamp(*cents_, -MaxCents, MaxCents));
        const QColor needle =
            plot::ReadableOn(PaletteColour(*this, QPalette::Highlight), PaletteColour(*this, QPalette::Base));
        painter.setPen(QPen(needle, 3.0, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(x, scaleTop + 1.0), QPointF(x, scaleBottom));
        // A small head above the needle makes it easy to find at a glance.
        QPainterPath head;
        head.moveTo(x - 5.0, scaleTop - 1.0);
        head.lineTo(x + 5.0, scaleTop - 1.0);
        head.lineTo(x, scaleTop + 6.0);
        head.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(needle);
        painter.drawPath(head);
    }
}

// ---- Level meter ----

TLevelMeter::TLevelMeter(QWidget* parent)
    : QWidget(parent), levelDbfs_(meter::FloorDbfs), peakDbfs_(meter::FloorDbfs) {}

// Both positions have to be unchanged to skip the paint, since either one alone alters the
// picture.
void TLevelMeter::SetLevel(double levelDbfs, double peakDbfs) {
    levelDbfs_ = levelDbfs;
    peakDbfs_ = peakDbfs;
    // A steady tone moves the bar by less than a pixel: nothing to paint.
    const long level = Drawn(levelDbfs), peak = Drawn(peakDbfs);
    if (level == drawnLevel_ && peak == drawnPeak_) return;
    drawnLevel_ = level;
    drawnPeak_ = peak;
    update();
}

// Clamps by itself, so a peak above 0 dBFS stays inside the trough. At a width of 204, -60 lies at
// 2.5, -30 at 102 and 0 at 201.5.
double TLevelMeter::XOf(double dbfs) const {
    const double share = (std::clamp(dbfs, LevelMeterFloorDbfs, 0.0) - LevelMeterFloorDbfs) / -LevelMeterFloorDbfs;
    return 0.5 + 2.0 + share * (width() - 1.0 - 4.0);
}

// The test against the floor is the one paintEvent uses, so -1 stands for exactly the levels that
// draw nothing.
long TLevelMeter::Drawn(double dbfs) const { return dbfs > LevelMeterFloorDbfs ? std::lround(XOf(dbfs) * 4.0) : -1; }

QSize TLevelMeter::sizeHint() const { return {204, 30}; }

void TLevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(ScaleFont(*this));
    const double barHeight = height() - metrics.height() - 4.0;
    const QRectF bar(0.5, 0.5, width() - 1.0, barHeight);
    DrawTrough(painter, *this, bar);

    if (levelDbfs_ > LevelMeterFloorDbfs) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(PaletteColour(*this, QPalette::Highlight));
        // The left edge equals XOf at the floor, so the bar grows from zero width.
        painter.drawRoundedRect(
            QRectF(QPointF(bar.left() + 2.0, bar.top() + 2.0), QPointF(XOf(levelDbfs_), bar.bottom() - 2.0)), 2.0, 2.0);
    }
    if (peakDbfs_ > LevelMeterFloorDbfs) {
        painter.setPen(QPen(PaletteColour(*this, QPalette::Text), 2.0));
        const double x = XOf(peakDbfs_);
        painter.drawLine(QPointF(x, bar.top() + 2.0), QPointF(x, bar.bottom() - 2.0));
    }

    // The labels stand on the window's background, under the bar.
    painter.setFont(ScaleFont(*this));
    painter.setPen(PaletteColour(*this, QPalette::WindowText));
    // Ticks fall at every 10 dB from -60 to 0; those at -60, -40, -20 and 0 also get a label.
    for (int dbfs = static_cast<int>(LevelMeterFloorDbfs); dbfs <= 0; dbfs += LevelTickDbfs) {
        const double tick = XOf(dbfs);
        painter.drawLine(QPointF(tick, bar.bottom() + 1.0), QPointF(tick, bar.bottom() + 3.0));
        if (dbfs % LevelLabelDbfs != 0) continue;
        const QString label = QString::number(dbfs);
        const double w = metrics.horizontalAdvance(label);
        // The end ticks lie close to the widget's edges, so their labels are pushed inwards to
        // stay whole instead of being centred.
        const double x = std::clamp(tick - w / 2.0, 0.0, width() - w);
        painter.drawText(QPointF(x, height() - metrics.descent()), label);
    }
}

// ---- Clip light ----

TClipLight::TClipLight(QWidget* parent) : QAbstractButton(parent) {
    setText(QStringLiteral("CLIP"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("A sample reached the end of the input's range. Click to put the light out."));
    connect(this, &QAbstractButton::clicked, this, [this] {
        lit_ = false;
        update();
    });
}

// Called for each buffer, so a clean one must not put the lamp out, and a lamp already lit needs
// no new paint.
void TClipLight::Clipped(bool clipped) {
    if (!clipped || lit_) return;
    lit_ = true;
    update();
}

QSize TClipLight::sizeHint() const { return {44, 28}; }

void TClipLight::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(ScaleFont(*this));
    // The lamp takes what height the caption leaves, limited by the width; the last pixel makes
    // room for half the outline on either side.
    const double diameter = std::min<double>(height() - metrics.height() - 2.0, width()) - 1.0;
    const QRectF lamp((width() - diameter) / 2.0, 0.5, diameter, diameter);
    painter.setPen(QPen(PaletteColour(*this, QPalette::Mid), 1.0));
    painter.setBrush(lit_ ? ClipLitColour : PaletteColour(*this, QPalette::Button));
    painter.drawEllipse(lamp);

    painter.setFont(ScaleFont(*this));
    // The caption uses the disabled colours until the lamp is lit.
    painter.setPen(PaletteColour(*this, QPalette::WindowText, lit_));
    const double w = metrics.horizontalAdvance(text());
    painter.drawText(QPointF((width() - w) / 2.0, height() - metrics.descent()), text());
}

}  // namespace tonwick
