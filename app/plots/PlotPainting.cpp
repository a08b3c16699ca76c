// Painting shared by the plots. See PlotPainting.h.
#include "app/plots/PlotPainting.h"

#include <QFontMetrics>
#include <QHash>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace tonwick::plot {
namespace {

// a * t + b * (1 - t), channel by channel.
QColor Mix(const QColor& a, const QColor& b, double t) {
    // Each channel rounds to the nearest step: 0 mixed with 255 at t = 0.22 gives 198.9, so 199.
    auto channel = [t](int x, int y) { return static_cast<int>(std::lround(x * t + y * (1.0 - t))); };
    // The three-channel constructor makes the result opaque whatever the alpha of a and b;
    // ReadableOn puts the ink's alpha back for that reason.
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()));
}

// Half a character: the gap between a label and what it labels.
int Gap(const QFont& font) { return std::max(2, font.pixelSize() / 2); }

// A label's rectangle may not come closer than this to a neighbour's.
constexpr int LabelSpacing = 4;

bool Clashes(const QRect& rect, const std::vector<QRect>& taken) {
    // Padded sideways only, so labels stacked in a column may touch while neighbours in a row need
    // at least four free pixels between them.
    const QRect padded = rect.adjusted(-LabelSpacing, 0, LabelSpacing, 0);
    return std::any_of(taken.begin(), taken.end(), [&](const QRect& other) { return padded.intersects(other); });
}

}  // namespace

namespace {

// Undoes the sRGB transfer curve per channel before weighting, which gives 0 for black and 1 for
// white. Alpha plays no part.
double RelativeLuminance(const QColor& colour) {
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    // Lighter over darker, so the order of the arguments does not matter. The 0.05 keeps the
    // divisor above zero: white against black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& ink, const QColor& ground, double least) {
    if (ContrastRatio(ink, ground) >= least) return ink;
    // Towards white or black, whichever stands out more from the ground:
    // the nearest shade of the ink that reaches the contrast. White or
    // black themselves reach more than 4.5 on any ground.
    const QColor end =
        ContrastRatio(Qt::white, ground) >= ContrastRatio(Qt::black, ground) ? QColor(Qt::white) : QColor(Qt::black);
    // Stays at the full white or black if no mix in the search reaches `least`.
    QColor shade = end;
    double lo = 0.0, hi = 1.0;  // the share of `end` in the mix
    // Bisection works because the ink itself fails at t = 0 and each channel moves steadily
    // towards `end`, so the contrast crosses `least` at most once, even where the ink starts on
    // the other side of the ground. Sixteen halvings narrow t to 1/65536, finer than a channel's
    // step of 1/255.
    for (int step = 0; step < 16; ++step) {
        const double t = (lo + hi) / 2.0;
        const QColor mixed = Mix(end, ink, t);
        if (ContrastRatio(mixed, ground) >= least) {
            // A mix that passes is kept and the search goes on nearer the ink, so `shade` ends as
            // the passing mix with the smallest share of white or black.
            shade = mixed;
            hi = t;
        } else {
            lo = t;
        }
    }
    shade.setAlpha(ink.alpha());
    return shade;
}

TColours ColoursFor(const QPalette& palette) {
    TColours c;
    c.background = palette.color(QPalette::Base);
    c.surround = palette.color(QPalette::Window);
    c.text = palette.color(QPalette::WindowText);
    // The base colour's lightness runs from 0 to 255; below the middle, the shares and the fixed
    // colours further down switch to their variants for a dark ground.
    const bool dark = c.background.lightness() < 128;
    c.grid = Mix(palette.color(QPalette::Text), c.background, dark ? 0.22 : 0.16);
    c.minorGrid = Mix(palette.color(QPalette::Text), c.background, dark ? 0.11 : 0.07);
    c.frame = Mix(palette.color(QPalette::Text), c.background, 0.45);
    // Must be set before curveFill and band, which are mixed from it.
    c.curve = ReadableOn(palette.color(QPalette::Highlight), c.background);
    // Opaque, so that the raster engine fills it without blending; it lies
    // under the grid.
    c.curveFill = Mix(c.curve, c.background, dark ? 0.27 : 0.18);
    c.largest = dark ? QColor(255, 112, 100) : QColor(176, 0, 0);
    c.second = dark ? QColor(100, 215, 140) : QColor(0, 125, 60);
    c.fundamental = dark ? QColor(205, 160, 255) : QColor(130, 40, 170);
    c.band = Mix(c.curve, c.background, dark ? 0.35 : 0.27);
    c.warning = dark ? QColor(255, 170, 60) : QColor(200, 90, 0);
    return c;
}

TStyle StyleFor(const QPalette& palette, const QFont& font, int pixels) {
    TStyle style{palette, font, 0, false, {}};
    // A font given in points reports a pixel size of -1. Setting it in pixels here is what lets
    // Gap and DrawFrame read pixelSize().
    style.font.setPixelSize(pixels);
    style.font.setBold(false);
    style.font.setItalic(false);
    style.font.setUnderline(false);
    return style;
}

TTickValues NiceTicks(double lo, double hi, int maxTicks) {
    TTickValues ticks;
    // Written as a negation so that a NaN end also returns without ticks, as an empty or reversed
    // range does.
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return ticks;
    // maxTicks ticks enclose maxTicks - 1 intervals. From 438.3 to 441.9 with six ticks, raw is
    // 0.72 and power 0.1; 0.1, 0.2 and 0.5 are all too small, so the step stays at 1 and the ticks
    // are 439, 440 and 441.
    const double raw = (hi - lo) / std::max(1, maxTicks - 1);
    // The smallest step of 1, 2 or 5 times a power of ten that is >= raw.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10.0 * power;
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw * (1.0 - 1e-9)) {
            step = m * power;
            break;
        }
    // Ticks are whole multiples of the step, computed afresh from k so that rounding errors do not
    // add up. The small tolerances keep a tick that falls exactly on either end.
    const double first = std::ceil(lo / step - 1e-9);
    for (double k = first; k * step <= hi + step * 1e-9; k += 1.0) ticks.values.push_back(k * step);
    // A step of 0.5 has a logarithm of about -0.3, whose floor of -1 gives one decimal; steps of 1
    // and more give none. Without the 1e-9, a logarithm a hair under -1 would give 0.1 a second
    // decimal.
    ticks.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return ticks;
}

QString Number(double value, int decimals) {
    decimals = std::max(0, decimals);
    // A value that rounds to zero shows as "0", not "-0".
    if (std::fabs(value) * std::pow(10.0, decimals) < 0.5) value = 0.0;
    return QString::number(value, 'f', decimals);
}

int LineHeight(const QFont& font) { return QFontMetrics(font).height(); }

int TextWidth(const QFont& font, const QString& text) {
    // By the font's description and the text; forgotten all at once when
    // full (the labels of a few spans and scales fit many times over).
    constexpr qsizetype MostRemembered = 4096;
    // One cache per thread, so no lock is needed.
    thread_local QHash<QString, int> widths;
    // The separator keeps the end of the font's key from running into the start of the text.
    const QString key = font.key() + QChar(0x1f) + text;
    if (const auto found = widths.constFind(key); found != widths.constEnd()) return *found;
    if (widths.size() >= MostRemembered) widths.clear();
    const int width = QFontMetrics(font).horizontalAdvance(text);
    widths.insert(key, width);
    return width;
}

// Raster output takes plain rectangles, vector output one polygon per run of touching columns. The
// polygon branch relies on columns one pixel wide and ordered from left to right, as BandColumns
// returns them.
void FillColumns(QPainter& painter, const QVector<QRect>& columns, const QColor& colour, const TStyle& style) {
    if (!style.vector) {
        for (const QRect& column : columns) painter.fillRect(column, colour);
        return;
    }
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    qsizetype i = 0;
    while (i < columns.size()) {
        // One run of adjacent columns: along its tops, back along its bottoms.
        qsizetype end = i + 1;
        while (end < columns.size() && columns[end].left() == columns[end - 1].left() + 1) ++end;
        QPolygonF shape;
        for (qsizetype k = i; k < end; ++k)
            shape << QPointF(columns[k].left(), columns[k].top()) << QPointF(columns[k].left() + 1, columns[k].top());
        // QRect's bottom() is the last row inside, so the outline needs one more: a column from
        // row 20 with height 5 has bottom() 24 and its edge at 25.
        for (qsizetype k = end - 1; k >= i; --k)
            shape << QPointF(columns[k].left() + 1, columns[k].bottom() + 1)
                  << QPointF(columns[k].left(), columns[k].bottom() + 1);
        painter.drawPolygon(shape);
        i = end;
    }
    painter.restore();
}

namespace {

int TitleRow(const TStyle& style) {
    return style.titleRowPixels > 0 ? style.titleRowPixels : LineHeight(style.font) + Gap(style.font);
}

}  // namespace

int TitleTop(const QRect& area, const TStyle& style) {
    // Centres one line of text in the title row. DrawHistory places the latest reading with the
    // same call, which keeps it level with the title.
    return area.top() + (TitleRow(style) - LineHeight(style.font)) / 2;
}

// Each side leaves a line for the turned axis title, a gap, the tick labels and another gap; a
// right label width of 0 means no right scale. The height does not depend on the label widths, so
// a caller can ask for it before it knows them. A small area can give an empty rectangle, which
// callers must check.
QRect PlotRect(const QRect& area, const TStyle& style, int leftLabelWidth, int rightLabelWidth) {
    const QFont& font = style.font;
    const int line = LineHeight(font);
    const int gap = Gap(font);
    const int top = TitleRow(style);
    const int bottom = 2 * line + gap;
    const int left = line + 2 * gap + leftLabelWidth;
    const int right = rightLabelWidth > 0 ? line + 2 * gap + rightLabelWidth : 2 * gap;
    return area.adjusted(left, top, -right, -bottom);
}

QRect DrawLabel(QPainter& painter, const QPoint& at, const QString& text, TLayout* layout) {
    const QFontMetrics metrics(painter.font());
    QRect rect(at, QSize(TextWidth(painter.font(), text), metrics.height()));
    if (layout) {
        const QRect& area = layout->area;
        // Right before left and bottom before top: a text larger than the area ends up aligned to
        // its left or top edge, so its beginning stays in view.
        if (rect.right() > area.right()) rect.moveRight(area.right());
        if (rect.left() < area.left()) rect.moveLeft(area.left());
        if (rect.bottom() > area.bottom()) rect.moveBottom(area.bottom());
        if (rect.top() < area.top()) rect.moveTop(area.top());
        layout->labels.push_back(rect);
    }
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    return rect;
}

void DrawFrame(QPainter& painter, const TStyle& style, const TColours& colours, const TFrame& frame, TLayout* layout) {
    // `layout` must not be null here, and its area and plot must be set before the call.
    const QRect& area = layout->area;
    const QRect& plot = layout->plot;
    const QFont& font = style.font;
    const QFontMetrics metrics(font);
    const int line = metrics.height();
    const int gap = Gap(font);
    layout->fontPixels = font.pixelSize();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(area, colours.surround);
    painter.fillRect(plot, colours.background);
    // Runs after the background, which would cover it, and before the grid. The inner save and
    // restore keep the callback's pen, brush or clip from reaching the grid.
    if (frame.underGrid) {
        painter.save();
        frame.underGrid(painter);
        painter.restore();
    }

    // Grid: minor lines first, so that the major ones lie on top.
    for (bool minor : {true, false}) {
        painter.setPen(QPen(minor ? colours.minorGrid : colours.grid, 0));
        for (const TTick& tick : frame.xTicks)
            if (tick.minor == minor) {
                const int x = static_cast<int>(std::lround(tick.pixel));
                // Strict bounds keep grid lines off the frame's own pixels.
                if (x > plot.left() && x < plot.right()) painter.drawLine(x, plot.top() + 1, x, plot.bottom() - 1);
            }
        for (const TTick& tick : frame.leftTicks)
            if (tick.minor == minor) {
                const int y = static_cast<int>(std::lround(tick.pixel));
                if (y > plot.top() && y < plot.bottom()) painter.drawLine(plot.left() + 1, y, plot.right() - 1, y);
            }
    }
    painter.setPen(QPen(colours.frame, 0));
    // An outline drawn with a one-pixel pen covers one pixel more than the rectangle's size each
    // way, hence the -1.
    painter.drawRect(plot.adjusted(0, 0, -1, -1));
    for (const TTick& tick : frame.rightTicks) {
        const int y = static_cast<int>(std::lround(tick.pixel));
        // The right scale gets short marks inside the frame instead of grid lines, as the grid
        // follows the left scale.
        if (y >= plot.top() && y <= plot.bottom()) painter.drawLine(plot.right() - gap, y, plot.right() - 1, y);
    }

    painter.setFont(font);
    painter.setPen(colours.text);
    std::vector<QRect> taken = style.keepClear;
    auto label = [&](const QRect& rect, const QString& text, int flags) {
        // First come, first served: a label that leaves the area or crowds an earlier one is
        // dropped and not recorded. The order of the calls below is therefore the order of
        // priority, with the x axis' ticks first.
        if (!area.contains(rect) || Clashes(rect, taken)) return;
        taken.push_back(rect);
        layout->labels.push_back(rect);
        painter.drawText(rect, flags | Qt::TextSingleLine, text);
    };
    for (const TTick& tick : frame.xTicks) {
        if (tick.label.isEmpty()) continue;
        const int width = TextWidth(font, tick.label);
        label(QRect(static_cast<int>(std::lround(tick.pixel)) - width / 2, plot.bottom() + gap / 2, width, line),
              tick.label, Qt::AlignCenter);
    }
    for (const TTick& tick : frame.leftTicks) {
        if (tick.label.isEmpty()) continue;
        const int width = TextWidth(font, tick.label);
        label(QRect(plot.left() - gap - width, static_cast<int>(std::lround(tick.pixel)) - line / 2, width, line),
              tick.label, Qt::AlignRight | Qt::AlignVCenter);
    }
    for (const TTick& tick : frame.rightTicks) {
        if (tick.label.isEmpty()) continue;
        const int width = TextWidth(font, tick.label);
        label(QRect(plot.right() + gap, static_cast<int>(std::lround(tick.pixel)) - line / 2, width, line), tick.label,
              Qt::AlignLeft | Qt::AlignVCenter);
    }

    // Axis titles: below the tick labels, and turned along the vertical axes.
    if (!frame.xTitle.isEmpty()) {
        const int width = TextWidth(font, frame.xTitle);
        label(QRect(plot.center().x() - width / 2, plot.bottom() + gap / 2 + line, width, line), frame.xTitle,
              Qt::AlignCenter);
    }
    auto turned = [&](const QString& text, int x, double degrees) {
        if (text.isEmpty()) return;
        // A title longer than the plot is high gets a box cut to that height, centred on the
        // plot's middle.
        const int width = std::min(TextWidth(font, text), plot.height());
        painter.save();
        painter.translate(x + line / 2.0, plot.center().y());
        painter.rotate(degrees);
        painter.drawText(QRect(-width / 2, -line / 2, width, line), Qt::AlignCenter | Qt::TextSingleLine, text);
        painter.restore();
        // Recorded as it appears on screen, so width and height are swapped against the box drawn
        // in turned coordinates.
        layout->labels.push_back(QRect(x, plot.center().y() - width / 2, line, width));
    };
    turned(frame.leftTitle, area.left(), -90.0);
    turned(frame.rightTitle, area.right() + 1 - line, 90.0);

    if (!frame.title.isEmpty()) {
        QFont bold = font;
        bold.setBold(true);
        // Must be set before DrawLabel, which measures with the painter's current font.
        painter.setFont(bold);
        DrawLabel(painter, QPoint(plot.left(), TitleTop(area, style)), frame.title, layout);
    }
    painter.restore();
}

}  // namespace tonwick::plot
