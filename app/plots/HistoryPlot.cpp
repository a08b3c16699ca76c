// The history plot. See HistoryPlot.h.
#include "app/plots/HistoryPlot.h"

#include <QFontMetrics>
#include <QPolygonF>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/Analysis.h"
#include "app/ReadingTexts.h"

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

// A reading in pixels: the line's point and the band's top and bottom.
struct TPixelPoint {
    double x, y, upper, lower;
};

// The runs of consecutive readings on one note (a reading without a tone
// does not end a run), oldest first: the first and last reading's index.
struct TNoteSpan {
    std::size_t first, last;
};
std::vector<TNoteSpan> NoteSpans(const std::deque<THistoryPoint>& points) {
    std::vector<TNoteSpan> spans;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!Usable(points[i])) continue;
        if (spans.empty() || points[spans.back().last].note != points[i].note)
            spans.push_back({i, i});
        else
            spans.back().last = i;
    }
    return spans;
}

// The runs of consecutive buffers with a tone, in pixels: each is one band
// and one line. A band is at least a pixel high, so that it shows where
// the uncertainty is below the axis' resolution.
template <class FX, class FY>
std::vector<std::vector<TPixelPoint>> Runs(const std::deque<THistoryPoint>& points, FX X, FY Y, double yScale,
                                           bool stepAtChange) {
    std::vector<std::vector<TPixelPoint>> runs;
    bool open = false;
    const THistoryPoint* previous = nullptr;
    for (const THistoryPoint& p : points) {
        if (!Usable(p)) {
            open = false;
            continue;
        }
        if (!open) runs.emplace_back();
        const double x = X(p.tSeconds), y = Y(p.hz);
        const double halfBand = std::max(p.uncertaintyHz * yScale, 0.5);
        // A change of note is a step: the previous reading holds until this one.
        if (open && stepAtChange && p.note != previous->note) {
            const TPixelPoint held = runs.back().back();
            runs.back().push_back({x, held.y, held.upper, held.lower});
        }
        open = true;
        previous = &p;
        runs.back().push_back({x, y, y - halfBand, y + halfBand});
    }
    return runs;
}

// The band of a run as one rectangle per pixel column inside `plot`, from
// the highest top to the lowest bottom of the readings in that column, or
// of the straight lines between two readings where a column holds none; a
// lone reading is a bar four pixels wide. Filled column by column, a band
// costs the raster engine a fraction of what a polygon through its
// readings would.
QVector<QRect> BandColumns(const std::vector<TPixelPoint>& run, const QRect& plot) {
    QVector<QRect> rects;
    auto column = [&](int x, double upper, double lower) {
        const int top = std::max(plot.top(), static_cast<int>(std::lround(upper)));
        const int bottom = std::min(plot.bottom(), std::max(top, static_cast<int>(std::lround(lower)) - 1));
        if (x >= plot.left() && x <= plot.right() && top <= plot.bottom() && bottom >= plot.top())
            rects.push_back(QRect(x, top, 1, bottom - top + 1));
    };
    if (run.size() == 1) {
        const TPixelPoint& p = run.front();
        for (int x = static_cast<int>(std::lround(p.x)) - 2; x <= static_cast<int>(std::lround(p.x)) + 2; ++x)
            column(x, p.upper, p.lower);
        return rects;
    }
    const int first = std::max(plot.left(), static_cast<int>(std::floor(run.front().x)));
    const int last = std::min(plot.right(), static_cast<int>(std::floor(run.back().x)));
    if (last < first) return rects;
    std::vector<double> top(static_cast<std::size_t>(last - first + 1), std::numeric_limits<double>::infinity());
    std::vector<double> bottom(top.size(), -std::numeric_limits<double>::infinity());
    auto widen = [&](int x, double upper, double lower) {
        if (x < first || x > last) return;
        const auto k = static_cast<std::size_t>(x - first);
        top[k] = std::min(top[k], upper);
        bottom[k] = std::max(bottom[k], lower);
    };
    for (std::size_t i = 0; i < run.size(); ++i) {
        const TPixelPoint& a = run[i];
        widen(static_cast<int>(std::floor(a.x)), a.upper, a.lower);
        if (i + 1 == run.size()) break;
        const TPixelPoint& b = run[i + 1];
        for (int x = std::max(first, static_cast<int>(std::ceil(a.x))); x < b.x && x <= last; ++x) {
            const double f = (x - a.x) / (b.x - a.x);
            widen(x, a.upper + f * (b.upper - a.upper), a.lower + f * (b.lower - a.lower));
        }
    }
    rects.reserve(static_cast<qsizetype>(top.size()));
    for (std::size_t k = 0; k < top.size(); ++k)
        if (std::isfinite(top[k])) column(first + static_cast<int>(k), top[k], bottom[k]);
    return rects;
}

// The line of a run: its readings, or where they crowd more than one to a
// pixel column, the mean of each column's readings.
QPolygonF Line(const std::vector<TPixelPoint>& run, int plotWidth) {
    QPolygonF line;
    if (static_cast<int>(run.size()) <= plotWidth) {
        for (const TPixelPoint& p : run) line << QPointF(p.x, p.y);
        return line;
    }
    std::size_t i = 0;
    while (i < run.size()) {
        const double column = std::floor(run[i].x);
        double sum = 0;
        std::size_t n = 0;
        for (; i < run.size() && std::floor(run[i].x) == column; ++i, ++n) sum += run[i].y;
        line << QPointF(column + 0.5, sum / static_cast<double>(n));
    }
    return line;
}

// The notes of the readings for the second scale, each once, at its own
// frequency where that lies on the axis from loHz to hiHz.
std::vector<std::pair<double, QString>> NoteMarks(const std::deque<THistoryPoint>& points,
                                                  const std::vector<TNoteSpan>& spans, double loHz, double hiHz) {
    std::vector<std::pair<double, QString>> marks;
    for (const TNoteSpan& span : spans) {
        const THistoryPoint& p = points[span.first];
        const QString name = QString::fromStdString(p.note);
        const bool known = std::any_of(marks.begin(), marks.end(), [&](const auto& m) { return m.second == name; });
        if (!known && p.noteHz >= loHz && p.noteHz <= hiHz) marks.emplace_back(p.noteHz, name);
    }
    return marks;
}

// Names each run of one note at its start, above its note's row, where the
// name stays inside the plot and clear of the other texts; records the runs
// in `layout`.
template <class FX, class FY>
void NameNoteRuns(QPainter& painter, const std::deque<THistoryPoint>& points, const std::vector<TNoteSpan>& spans, FX X,
                  FY Y, THistoryLayout& layout) {
    const QFontMetrics metrics(painter.font());
    const int line = metrics.height();
    std::vector<QRect> taken = layout.labels;
    for (const TNoteSpan& span : spans) {
        const THistoryPoint& p = points[span.first];
        THistoryLayout::TNoteRun run{QString::fromStdString(p.note), Y(p.noteHz), QRect()};
        const QRect r(static_cast<int>(std::lround(X(p.tSeconds))) + 2, static_cast<int>(std::lround(run.y)) - line - 1,
                      TextWidth(painter.font(), run.note), line);
        const bool clear = std::none_of(taken.begin(), taken.end(), [&](const QRect& t) { return t.intersects(r); });
        if (layout.plot.contains(r) && clear) {
            painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, run.note);
            run.label = r;
            taken.push_back(r);
            layout.labels.push_back(r);
        }
        layout.noteRuns.push_back(run);
    }
}

}  // namespace

double BufferSeconds() { return static_cast<double>(CaptureBufferSize) / CaptureSampleRate; }

THistory::THistory(double spanSeconds) : span_(std::max(0.0, spanSeconds)) {}

void THistory::Add(const TBufferReading& reading) { Add(reading.buffer, reading.tSeconds, reading.reading); }

void THistory::Add(int32_t buffer, double tSeconds, const meter::TReading& reading) {
    // Several readings may end within one buffer (each carries the last
    // completed buffer's number): a run starts again only where the buffer
    // number or the time goes back.
    if (!points_.empty() && (buffer < points_.back().buffer || tSeconds <= points_.back().tSeconds)) Clear();
    points_.push_back({buffer, tSeconds, reading.tone, reading.hz, reading.uncertaintyHz,
                       reading.tone ? reading.note.name : std::string(),
                       reading.tone ? HzAtCents(-reading.note.cents, reading.hz) : 0.0});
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
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    for (const THistoryPoint& p : points)
        if (Usable(p)) lo = std::min(lo, p.hz), hi = std::max(hi, p.hz);
    const bool anyTone = lo <= hi;
    const double centre = anyTone ? (lo + hi) / 2 : IdleCentreHz;
    const double half = std::max(anyTone ? (hi - lo) / 2 * (1.0 + 2 * SpreadMargin) : 0.0,
                                 HzAtCents(MinimumHalfSpanCents, centre) - centre);
    layout.loHz = centre - half;
    layout.hiHz = centre + half;

    // Cents from the note nearest to the latest tone (from A4 before any);
    // where the readings fall on several notes, from each reading's own.
    const std::vector<TNoteSpan> spans = NoteSpans(points);
    const bool manyNotes = spans.size() > 1;
    const std::optional<meter::TReading>& reference = history.LatestTone();
    const double referenceHz = reference ? HzAtCents(-reference->note.cents, reference->hz) : IdleCentreHz;
    const QString referenceName = reference ? QString::fromStdString(reference->note.name) : QStringLiteral("A4");
    // The notes on the second scale: each note of the readings once, where
    // it lies on the axis.
    const std::vector<std::pair<double, QString>> noteMarks =
        manyNotes ? NoteMarks(points, spans, layout.loHz, layout.hiHz) : std::vector<std::pair<double, QString>>();

    // The vertical ticks fix the side margins; the plot's height does not
    // depend on them.
    const int plotHeight = PlotRect(area, style, 0, 0).height();
    const int maxVertical = std::max(2, plotHeight * 10 / (line * 16));
    const TTickValues hzTicks = NiceTicks(layout.loHz, layout.hiHz, maxVertical);
    const TTickValues centTicks =
        NiceTicks(CentsBetween(layout.loHz, referenceHz), CentsBetween(layout.hiHz, referenceHz), maxVertical);
    int leftWidth = 0, rightWidth = 0;
    for (double v : hzTicks.values) leftWidth = std::max(leftWidth, TextWidth(style.font, Number(v, hzTicks.decimals)));
    if (manyNotes) {
        for (const auto& mark : noteMarks) rightWidth = std::max(rightWidth, TextWidth(style.font, mark.second));
    } else {
        for (double v : centTicks.values)
            rightWidth = std::max(rightWidth, TextWidth(style.font, SignedNumber(v, centTicks.decimals)));
    }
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
    frame.rightTitle = manyNotes ? QStringLiteral("nearest note") : QStringLiteral("cents from ") + referenceName;
    layout.rightTitle = frame.rightTitle;
    const int timeLabelWidth = TextWidth(style.font, Number(layout.t1, 0)) + TickLabelRoomPixels;
    const TTickValues timeTicks = NiceTicks(layout.t0, layout.t1, std::max(2, plot.width() / timeLabelWidth));
    for (double t : timeTicks.values) frame.xTicks.push_back({X(t), Number(t, timeTicks.decimals), false});
    for (double v : hzTicks.values) frame.leftTicks.push_back({Y(v), Number(v, hzTicks.decimals), false});
    if (manyNotes) {
        for (const auto& [hz, name] : noteMarks) frame.rightTicks.push_back({Y(hz), name, false});
    } else {
        for (double c : centTicks.values)
            frame.rightTicks.push_back({Y(HzAtCents(c, referenceHz)), SignedNumber(c, centTicks.decimals), false});
    }
    const std::vector<std::vector<TPixelPoint>> runs = Runs(points, X, Y, yScale, manyNotes);
    // The bands lie under the grid, in an opaque colour.
    frame.underGrid = [&](QPainter& p) {
        for (const std::vector<TPixelPoint>& run : runs) FillColumns(p, BandColumns(run, plot), colours.band, style);
    };
    DrawFrame(painter, style, colours, frame, &layout);

    painter.save();
    painter.setFont(style.font);
    // The latest reading in the title row, right-aligned, where it fits.
    if (const std::optional<meter::TReading>& latest = history.Latest(); latest && latestInTitleRow) {
        const QString text = QString::fromStdString(FormatReadingText(*latest));
        QFont bold = style.font;
        bold.setBold(true);
        const int titleRight = plot.left() + TextWidth(bold, frame.title);
        const int width = metrics.horizontalAdvance(text);
        const QRect r(plot.right() - width, TitleTop(area, style), width, line);
        if (r.left() > titleRight + line) {
            painter.setPen(colours.text);
            painter.drawText(r, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text);
            layout.labels.push_back(r);
        }
    }

    // The lines over the grid; the reading before the span starts lies left
    // of the plot, and its line is cut at the edge.
    painter.setClipRect(plot);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const std::vector<TPixelPoint>& run : runs) {
        if (run.size() == 1) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colours.curve);
            painter.drawEllipse(QPointF(run.front().x, run.front().y), 2.0, 2.0);
            continue;
        }
        const QPolygonF polyline = Line(run, plot.width());
        layout.lines.push_back(polyline);
        // A wider pen where the readings lie apart; a hairline (the raster
        // engine's fast path) where they crowd.
        painter.setPen(QPen(colours.curve, polyline.size() * 3 < plot.width() ? 1.5 : 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(polyline);
    }
    painter.setClipping(false);

    if (manyNotes) {
        painter.setPen(colours.text);
        NameNoteRuns(painter, points, spans, X, Y, layout);
    }

    if (!anyTone) {
        const QString text = points.empty()
                                 ? QStringLiteral("waiting for the first buffer")
                                 : QString::fromUtf8(TextNoTone.data(), static_cast<qsizetype>(TextNoTone.size()));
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
