// The history plot. See HistoryPlot.h.
#include "HistoryPlot.h"

#include <QFontMetrics>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <vector>

#include "U_Tonwick.h"

namespace tonwick::plot {
namespace {

// Centre of the frequency axis before any tone was read: A4.
constexpr double IdleCentreHz = 440.0;
// Room above and below the line's extremes, as a share of their spread.
constexpr double SpreadMargin = 0.12;
// Minimum pixels between the labels of two neighbouring time ticks.
constexpr int TickLabelRoomPixels = 24;

double CentsBetween(double hz, double referenceHz) { return 1200.0 * std::log2(hz / referenceHz); }
double HzAtCents(double cents, double referenceHz) { return referenceHz * std::exp2(cents / 1200.0); }

bool Usable(const THistoryPoint& p) {
    return p.tone && std::isfinite(p.hz) && p.hz > 0.0 && std::isfinite(p.uncertaintyHz) && p.uncertaintyHz >= 0.0;
}

QString SignedNumber(double value, int decimals) {
    const QString text = Number(value, decimals);
    return value > 0.0 && text != Number(0.0, decimals) ? QStringLiteral("+") + text : text;
}

}  // namespace

double BufferSeconds() { return static_cast<double>(CaptureBufferSize) / CaptureSampleRate; }

THistory::THistory(double spanSeconds) : span_(std::max(0.0, spanSeconds)) {}

void THistory::Add(const TBufferReading& reading) { Add(reading.buffer, reading.tSeconds, reading.reading); }

void THistory::Add(int32_t buffer, double tSeconds, const meter::TReading& reading) {
    if (!points_.empty() && buffer <= points_.back().buffer) Clear();
    points_.push_back({buffer, tSeconds, reading.tone, reading.hz, reading.uncertaintyHz});
    latest_ = reading;
    if (reading.tone) latestTone_ = reading;
    Trim();
}

void THistory::Clear() {
    points_.clear();
    latest_.reset();
    latestTone_.reset();
}

void THistory::SetSpanSeconds(double spanSeconds) {
    span_ = std::max(0.0, spanSeconds);
    Trim();
}

void THistory::Trim() {
    if (span_ <= 0.0 || points_.empty()) return;
    // A buffer is kept while its end lies within the span before the latest
    // buffer's end, and one more, so that the line runs on to the left edge.
    const double oldest = points_.back().tSeconds - span_ - BufferSeconds() * (1.0 + 1e-9);
    while (!points_.empty() && points_.front().tSeconds < oldest) points_.pop_front();
}

THistoryLayout DrawHistory(QPainter& painter, const QRect& area, const THistory& history, const TStyle& style,
                           const QString& title, bool latestInTitleRow) {
    const TColours colours = ColoursFor(style.palette);
    const QFontMetrics metrics(style.font);
    const int line = metrics.height();
    const std::deque<THistoryPoint>& points = history.Points();

    THistoryLayout layout;
    layout.area = area;

    // Time axis: the span ending at the latest buffer.
    const double latestT = points.empty() ? 0.0 : points.back().tSeconds;
    if (history.SpanSeconds() > 0.0) {
        layout.t1 = std::max(latestT, history.SpanSeconds());
        layout.t0 = layout.t1 - history.SpanSeconds();
    } else {
        layout.t0 = 0.0;
        layout.t1 = std::max(latestT, BufferSeconds());
    }

    // Frequency axis: the line's extremes with some room, never narrower
    // than the minimum span round their centre.
    double lo = INFINITY, hi = -INFINITY;
    for (const THistoryPoint& p : points)
        if (Usable(p)) lo = std::min(lo, p.hz), hi = std::max(hi, p.hz);
    const bool anyTone = lo <= hi;
    const double centre = anyTone ? (lo + hi) / 2 : IdleCentreHz;
    const double half = std::max(anyTone ? (hi - lo) / 2 * (1.0 + 2 * SpreadMargin) : 0.0,
                                 HzAtCents(MinimumHalfSpanCents, centre) - centre);
    layout.loHz = centre - half;
    layout.hiHz = centre + half;

    // Cents from the note nearest to the latest tone (from A4 before any).
    const std::optional<meter::TReading>& reference = history.LatestTone();
    const double referenceHz = reference ? HzAtCents(-reference->note.cents, reference->hz) : IdleCentreHz;
    const QString referenceName = reference ? QString::fromStdString(reference->note.name) : QStringLiteral("A4");

    // The vertical ticks fix the side margins; the plot's height does not
    // depend on them.
    const int plotHeight = PlotRect(area, style, 0, 0).height();
    const int maxVertical = std::max(2, plotHeight * 10 / (line * 16));
    const TTickValues hzTicks = NiceTicks(layout.loHz, layout.hiHz, maxVertical);
    const TTickValues centTicks =
        NiceTicks(CentsBetween(layout.loHz, referenceHz), CentsBetween(layout.hiHz, referenceHz), maxVertical);
    int leftWidth = 0, rightWidth = 0;
    for (double v : hzTicks.values) leftWidth = std::max(leftWidth, metrics.horizontalAdvance(Number(v, hzTicks.decimals)));
    for (double v : centTicks.values)
        rightWidth = std::max(rightWidth, metrics.horizontalAdvance(SignedNumber(v, centTicks.decimals)));
    layout.plot = PlotRect(area, style, leftWidth, std::max(rightWidth, 1));
    const QRect& plot = layout.plot;
    if (plot.width() < 8 || plot.height() < 8) return layout;

    const double xScale = (plot.width() - 1) / (layout.t1 - layout.t0);
    const double yScale = (plot.height() - 1) / (layout.hiHz - layout.loHz);
    auto X = [&](double t) { return plot.left() + (t - layout.t0) * xScale; };
    auto Y = [&](double hz) { return plot.top() + (layout.hiHz - hz) * yScale; };

    TFrame frame;
    frame.title = title.isEmpty() ? QStringLiteral("Reading") : title;
    frame.xTitle = QStringLiteral("time (s)");
    frame.leftTitle = QStringLiteral("frequency (Hz)");
    frame.rightTitle = QStringLiteral("cents from ") + referenceName;
    const int timeLabelWidth = metrics.horizontalAdvance(Number(layout.t1, 0)) + TickLabelRoomPixels;
    const TTickValues timeTicks = NiceTicks(layout.t0, layout.t1, std::max(2, plot.width() / timeLabelWidth));
    for (double t : timeTicks.values) frame.xTicks.push_back({X(t), Number(t, timeTicks.decimals), false});
    for (double v : hzTicks.values) frame.leftTicks.push_back({Y(v), Number(v, hzTicks.decimals), false});
    for (double c : centTicks.values)
        frame.rightTicks.push_back({Y(HzAtCents(c, referenceHz)), SignedNumber(c, centTicks.decimals), false});
    DrawFrame(painter, style, colours, frame, &layout);

    painter.save();
    painter.setFont(style.font);
    // The latest reading in the title row, right-aligned, where it fits.
    if (const std::optional<meter::TReading>& latest = history.Latest(); latest && latestInTitleRow) {
        const QString text = QString::fromStdString(FormatReadingText(*latest));
        QFont bold = style.font;
        bold.setBold(true);
        const int titleRight = plot.left() + QFontMetrics(bold).horizontalAdvance(frame.title);
        const int width = metrics.horizontalAdvance(text);
        const QRect r(plot.right() - width, TitleTop(area, style), width, line);
        if (r.left() > titleRight + line) {
            painter.setPen(colours.text);
            painter.drawText(r, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text);
            layout.labels.push_back(r);
        }
    }

    painter.setClipRect(plot);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Runs of consecutive buffers with a tone: each is one band and one line.
    std::size_t i = 0;
    while (i < points.size()) {
        if (!Usable(points[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < points.size() && Usable(points[end])) ++end;
        QPolygonF upper, lower, centreLine;
        for (std::size_t k = i; k < end; ++k) {
            const THistoryPoint& p = points[k];
            const double x = X(p.tSeconds), y = Y(p.hz);
            // At least a pixel of band, so that it shows where the
            // uncertainty is below the axis' resolution.
            const double halfBand = std::max(p.uncertaintyHz * yScale, 0.5);
            upper << QPointF(x, y - halfBand);
            lower << QPointF(x, y + halfBand);
            centreLine << QPointF(x, y);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.band);
        if (end - i == 1) {
            // A lone reading: an error bar with a dot.
            const double x = centreLine.front().x();
            painter.drawRect(QRectF(x - 2.0, upper.front().y(), 4.0, lower.front().y() - upper.front().y()));
            painter.setBrush(colours.curve);
            painter.drawEllipse(centreLine.front(), 2.0, 2.0);
        } else {
            QPolygonF band = upper;
            for (auto it = lower.crbegin(); it != lower.crend(); ++it) band << *it;
            painter.drawPolygon(band);
            painter.setPen(QPen(colours.curve, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(centreLine);
        }
        i = end;
    }

    if (!anyTone) {
        const QString text = points.empty() ? QStringLiteral("waiting for the first buffer") : QString::fromUtf8(TextNoTone.data(), static_cast<qsizetype>(TextNoTone.size()));
        const int width = metrics.horizontalAdvance(text);
        const QRect r(plot.center().x() - width / 2, plot.center().y() - line / 2, width, line);
        painter.setPen(colours.text);
        painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
        layout.labels.push_back(r);
    }
    painter.restore();
    return layout;
}

}  // namespace tonwick::plot
