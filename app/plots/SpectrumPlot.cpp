// The spectrum plot. See SpectrumPlot.h.
#include "app/plots/SpectrumPlot.h"

#include <QFontMetrics>
#include <QPolygonF>
#include <QVector>

#include <algorithm>
#include <climits>
#include <cmath>

#include "analysis/Analysis.h"
#include "app/ReadingTexts.h"

namespace tonwick::plot {
namespace {

constexpr double TopDbfs = 10.0;
constexpr double Floor8BitDbfs = -110.0;
constexpr double Floor16BitDbfs = -160.0;

// The fundamental counts as another component than the largest when it
// lies more than this many bins away from it.
constexpr double OtherComponentBins = 1.0;

// Minimum pixels between the labels of two neighbouring frequency ticks.
constexpr int TickLabelRoomPixels = 18;

// Pixels of the plot: the column of a frequency and the row of a level.
// The axis' ends fall on the plot's first and last column and row.
class TMapping {
public:
    TMapping(const QRect& plot, TFrequencyAxis axis, double lowHz, double floorDbfs)
        : left_(plot.left()),
          width_(plot.width() - 1),
          top_(plot.top()),
          height_(plot.height() - 1),
          log_(axis == TFrequencyAxis::Log),
          lowHz_(lowHz),
          floorDbfs_(floorDbfs) {
        logSpan_ = std::log(SpectrumTopHz() / lowHz_);
    }

    // Not defined for hz <= 0 on the log axis: callers leave those out.
    double X(double hz) const {
        const double fraction = log_ ? std::log(hz / lowHz_) / logSpan_ : hz / SpectrumTopHz();
        return left_ + fraction * width_;
    }
    double Y(double dbfs) const {
        const double clamped = std::clamp(dbfs, floorDbfs_, TopDbfs);
        return top_ + (TopDbfs - clamped) / (TopDbfs - floorDbfs_) * height_;
    }
    bool OnAxis(double hz) const { return std::isfinite(hz) && hz >= (log_ ? lowHz_ : 0.0) && hz <= SpectrumTopHz(); }

private:
    double left_, width_, top_, height_;
    bool log_;
    double lowHz_, floorDbfs_, logSpan_ = 1.0;
};

// The curve through the bins, at most two points per pixel column: where
// several bins share a column, its lowest and highest level in the order
// they came, so that no peak is lost between columns; a bin that has a
// column to itself keeps its exact place.
QPolygonF Curve(const TSpectrumFrame& frame, const TMapping& map, bool log, double floorDbfs, int width) {
    QPolygonF curve;
    curve.reserve(2 * width + 16);
    const int32_t bins = static_cast<int32_t>(frame.magnitude.size());
    int column = INT_MIN;
    int count = 0;
    double firstX = 0, firstY = 0, minY = 0, maxY = 0;
    int32_t minAt = 0, maxAt = 0;
    auto flush = [&] {
        if (count == 1) {
            curve << QPointF(firstX, firstY);
        } else if (count > 1) {
            const double x = column + 0.5;
            // Screen y grows downwards: maxY is the lowest level.
            if (minAt <= maxAt)
                curve << QPointF(x, minY) << QPointF(x, maxY);
            else
                curve << QPointF(x, maxY) << QPointF(x, minY);
        }
        count = 0;
    };
    for (int32_t k = log ? 1 : 0; k < bins; ++k) {
        const double x = map.X(BinFrequency(k, frame.numPoints));
        const double y = map.Y(MagnitudeDbfs(frame.magnitude[static_cast<std::size_t>(k)], frame.numPoints,
                                             frame.bitsPerSample, floorDbfs));
        const int c = static_cast<int>(std::floor(x));
        if (c != column || count == 0) {
            flush();
            column = c;
            firstX = x;
            firstY = minY = maxY = y;
            minAt = maxAt = k;
            count = 1;
            continue;
        }
        ++count;
        if (y < minY) minY = y, minAt = k;
        if (y > maxY) maxY = y, maxAt = k;
    }
    flush();
    return curve;
}

// The area under the curve as one rectangle per pixel column, from the
// curve's highest point in that column (or the line between its points
// where a column holds none) down to the plot's bottom. The raster engine
// fills a polygon through the curve's thousands of points in some 50 ms
// and draws as many vertical lines in 3 ms; these rectangles in an opaque
// colour, each filled on its own, take a small fraction of one.
QVector<QRect> FillUnder(const QPolygonF& curve, const QRect& plot) {
    const int first = std::max(plot.left(), static_cast<int>(std::floor(curve.front().x())));
    const int last = std::min(plot.right(), static_cast<int>(std::floor(curve.back().x())));
    QVector<QRect> rects;
    if (last < first) return rects;
    std::vector<double> top(static_cast<std::size_t>(last - first + 1), INFINITY);
    auto lift = [&](int column, double y) {
        if (column < first || column > last) return;
        double& t = top[static_cast<std::size_t>(column - first)];
        t = std::min(t, y);
    };
    for (qsizetype i = 0; i < curve.size(); ++i) {
        lift(static_cast<int>(std::floor(curve[i].x())), curve[i].y());
        if (i + 1 == curve.size()) break;
        const QPointF& a = curve[i];
        const QPointF& b = curve[i + 1];
        for (int c = static_cast<int>(std::ceil(a.x())); c < b.x(); ++c)
            lift(c, a.y() + (b.y() - a.y()) * (c - a.x()) / (b.x() - a.x()));
    }
    rects.reserve(static_cast<qsizetype>(top.size()));
    for (std::size_t k = 0; k < top.size(); ++k) {
        if (!std::isfinite(top[k])) continue;
        const int y = static_cast<int>(std::lround(top[k]));
        if (y <= plot.bottom()) rects.push_back(QRect(first + static_cast<int>(k), y, 1, plot.bottom() - y + 1));
    }
    return rects;
}

// A downward triangle of height `size` with its tip at `tip`.
QRectF MarkerRect(const QPointF& tip, double size) { return QRectF(tip.x() - size / 2, tip.y() - size, size, size); }

void DrawMarker(QPainter& painter, const QPointF& tip, double size, const QColor& colour) {
    QPolygonF triangle;
    triangle << tip << QPointF(tip.x() - size / 2, tip.y() - size) << QPointF(tip.x() + size / 2, tip.y() - size);
    painter.setPen(QPen(colour.darker(130), 1));
    painter.setBrush(colour);
    painter.drawPolygon(triangle);
}

// Where the two components' markers go: each tip just above its bin's
// point on the curve, inside the plot. Where the second stands so close to
// the largest that the triangles would meet (neighbouring bins, as a tone
// between two bins gives), it is stacked above the largest's, or beside it
// when there is no room above, so that neither hides the other or the peak.
struct TMarkerTips {
    std::optional<QPointF> largest, second;
};
TMarkerTips MarkerTips(const std::optional<QPointF>& largest, const std::optional<QPointF>& second, const QRect& plot,
                       double size) {
    const double highest = plot.top() + size + 1.0;
    auto above = [&](const QPointF& p) { return QPointF(p.x(), std::max(p.y() - 2.0, highest)); };
    TMarkerTips tips;
    if (largest) tips.largest = above(*largest);
    if (second) {
        QPointF tip = above(*second);
        if (tips.largest && std::fabs(tip.x() - tips.largest->x()) < size + 1.0) {
            const double stacked = tips.largest->y() - size - 2.0;
            if (stacked >= highest) {
                tip.setY(std::min(tip.y(), stacked));
            } else {
                const double side = tip.x() < tips.largest->x() ? -1.0 : 1.0;
                tip = QPointF(tips.largest->x() + side * (size + 2.0), tips.largest->y());
            }
        }
        tips.second = tip;
    }
    return tips;
}

// Places a label of `size` by the marker whose tip is `tip`, at the first
// of a few places that lies inside `plot` and clear of `taken`: above the
// triangle, beside it, below its level. A null rectangle: no room.
QRect PlaceLabel(const QPointF& tip, const QSize& size, const QRect& plot, const std::vector<QRect>& taken,
                 double markerSize) {
    const int x = static_cast<int>(std::lround(tip.x()));
    const int top = static_cast<int>(std::floor(tip.y() - markerSize)) - 2;  // above the triangle
    const int side = static_cast<int>(std::ceil(markerSize / 2)) + 3;
    const int middle = static_cast<int>(std::lround(tip.y() - markerSize / 2)) - size.height() / 2;
    const std::vector<QRect> candidates = {
        QRect(QPoint(x - size.width() / 2, top - size.height()), size),
        QRect(QPoint(x + side, middle), size),
        QRect(QPoint(x - side - size.width(), middle), size),
        QRect(QPoint(x + side, middle + size.height()), size),
        QRect(QPoint(x - side - size.width(), middle + size.height()), size),
        QRect(QPoint(x - size.width() / 2, static_cast<int>(std::ceil(tip.y())) + 4), size),
    };
    auto clear = [&](const QRect& r) {
        return std::none_of(taken.begin(), taken.end(), [&](const QRect& t) { return t.intersects(r); });
    };
    for (QRect r : candidates) {
        // Slid sideways into the plot, if that is all it takes.
        if (r.left() < plot.left() + 2) r.moveLeft(plot.left() + 2);
        if (r.right() > plot.right() - 2) r.moveRight(plot.right() - 2);
        if (plot.contains(r) && clear(r)) return r;
    }
    return QRect();
}

struct TLegendLine {
    QString text;
    QColor colour;
};

// The legend's box: in the plot's top right corner, or the top left one
// where the right one would cover a marker and the left one would not.
QRect LegendBox(const std::vector<TLegendLine>& legend, const QFontMetrics& metrics, const QRect& plot,
                const std::vector<QRect>& avoid) {
    int width = 0;
    for (const TLegendLine& l : legend) width = std::max(width, metrics.horizontalAdvance(l.text));
    const QSize size(width + 8, static_cast<int>(legend.size()) * metrics.height() + 4);
    const QRect right(QPoint(plot.right() - size.width() - 4, plot.top() + 4), size);
    const QRect left(QPoint(plot.left() + 4, plot.top() + 4), size);
    auto covers = [&](const QRect& box) {
        return std::any_of(avoid.begin(), avoid.end(), [&](const QRect& r) { return box.intersects(r); });
    };
    if (right.left() < plot.left() + 2 || (covers(right) && !covers(left))) return left;
    return right;
}

// The legend's lines in its box, on a veil of the background so that the
// grid does not run through the text.
void DrawLegend(QPainter& painter, const std::vector<TLegendLine>& legend, const QRect& box, const TColours& colours,
                const QRect& plot, TLayout* layout) {
    QColor veil = colours.background;
    veil.setAlpha(215);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(box, veil);
    const int line = QFontMetrics(painter.font()).height();
    for (std::size_t i = 0; i < legend.size(); ++i) {
        const QRect r(box.left() + 4, box.top() + 2 + static_cast<int>(i) * line, box.width() - 8, line);
        painter.setPen(legend[i].colour);
        painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, legend[i].text);
        layout->labels.push_back(r.intersected(plot));
    }
}

QString HzText(double hz) { return Number(hz, 1) + QStringLiteral(" Hz"); }

std::vector<TTick> FrequencyTicks(const TMapping& map, TFrequencyAxis axis, double lowHz, int width,
                                  const QFontMetrics& metrics) {
    std::vector<TTick> ticks;
    if (axis == TFrequencyAxis::Linear) {
        const int labelWidth = metrics.horizontalAdvance(QStringLiteral("5000")) + TickLabelRoomPixels;
        const TTickValues values = NiceTicks(0.0, SpectrumTopHz(), std::max(2, width / labelWidth));
        for (double hz : values.values) ticks.push_back({map.X(hz), Number(hz, values.decimals), false});
        // Half steps between them as a lighter grid.
        if (values.values.size() >= 2) {
            const double half = (values.values[1] - values.values[0]) / 2;
            for (double hz : values.values)
                if (hz + half < SpectrumTopHz()) ticks.push_back({map.X(hz + half), QString(), true});
        }
        return ticks;
    }
    // Logarithmic: the decades labelled first, then 2 and 5 where their
    // labels fit (DrawFrame leaves out a label that would clash with an
    // earlier one); the other multiples as a lighter grid.
    for (int pass = 0; pass < 3; ++pass) {
        for (double decade = 1.0; decade <= SpectrumTopHz(); decade *= 10.0) {
            for (int m = 1; m <= 9; ++m) {
                const bool labelled = m == 1 || m == 2 || m == 5;
                const int wanted = m == 1 ? 0 : labelled ? 1 : 2;
                if (wanted != pass) continue;
                const double hz = m * decade;
                if (hz < lowHz || hz > SpectrumTopHz()) continue;
                ticks.push_back({map.X(hz), labelled ? Number(hz, 0) : QString(), !labelled});
            }
        }
    }
    return ticks;
}

// The frame around the plot: the axes' titles and ticks, and the plot's
// title (`title`, else the buffer's number and time, else "Spectrum").
TFrame SpectrumFrameSpec(const TMapping& map, TFrequencyAxis axis, double lowHz, const QRect& plot,
                         const QFontMetrics& metrics, const TTickValues& levels, const TSpectrumFrame* frame,
                         const QString& title) {
    TFrame frameSpec;
    frameSpec.xTitle =
        QStringLiteral("frequency (Hz)") + (axis == TFrequencyAxis::Log ? QStringLiteral(", logarithmic") : QString());
    frameSpec.leftTitle = QStringLiteral("level (dBFS)");
    frameSpec.xTicks = FrequencyTicks(map, axis, lowHz, plot.width(), metrics);
    for (double db : levels.values) frameSpec.leftTicks.push_back({map.Y(db), Number(db, levels.decimals), false});
    if (!title.isEmpty())
        frameSpec.title = title;
    else if (frame)
        frameSpec.title =
            QStringLiteral("Spectrum, buffer # %1 at %2 s").arg(frame->buffer).arg(Number(frame->tSeconds, 1));
    else
        frameSpec.title = QStringLiteral("Spectrum");
    return frameSpec;
}

// What the marks of one buffer's spectrum are drawn against.
struct TScene {
    const TSpectrumFrame& frame;
    const TMapping& map;
    const QRect& plot;
    const TColours& colours;
    const QFontMetrics& metrics;
    double floorDbfs;
    double markerSize;
    int line;
};

// The point of the curve at `hz` (its nearest bin), or none off the axis.
std::optional<QPointF> PointOf(const TScene& scene, double hz) {
    const TSpectrumFrame& frame = scene.frame;
    if (!scene.map.OnAxis(hz)) return std::nullopt;
    const double binHz = static_cast<double>(CaptureSampleRate) / frame.numPoints;
    const auto bin = static_cast<std::size_t>(std::lround(hz / binHz));
    const double mag = bin < frame.magnitude.size() ? frame.magnitude[bin] : 0.0;
    return QPointF(scene.map.X(hz),
                   scene.map.Y(MagnitudeDbfs(mag, frame.numPoints, frame.bitsPerSample, scene.floorDbfs)));
}

// The two components' markers, and their lines of the legend ("no signal"
// in a silent buffer); the markers' tips.
TMarkerTips DrawComponents(QPainter& painter, const TScene& scene, TSpectrumLayout* layout,
                           std::vector<TLegendLine>* legend) {
    const TSpectrumFrame& frame = scene.frame;
    const TColours& colours = scene.colours;
    TMarkerTips tips;
    const bool signal = frame.largestAmplitude > 0.0 && std::isfinite(frame.largestAmplitude);
    if (!signal) {
        legend->push_back({QStringLiteral("no signal"), colours.text});
        return tips;
    }
    layout->largest = PointOf(scene, frame.largestHz);
    // The second sits where the largest does while that is bin 0.
    if (frame.secondAmplitude > 0.0 && frame.secondHz != frame.largestHz)
        layout->second = PointOf(scene, frame.secondHz);
    tips = MarkerTips(layout->largest, layout->second, scene.plot, scene.markerSize);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (tips.second) DrawMarker(painter, *tips.second, scene.markerSize, colours.second);
    if (tips.largest) DrawMarker(painter, *tips.largest, scene.markerSize, colours.largest);
    legend->push_back(
        {QStringLiteral("\u25BC Max %1, %2, %3 %")
             .arg(HzText(frame.largestHz), Number(frame.largestAmplitude, 1), Number(frame.largestShare, 0)),
         colours.largest});
    legend->push_back({QStringLiteral("\u25BC 2nd %1, %2, %3 %")
                           .arg(HzText(frame.secondHz), Number(frame.secondAmplitude, 1), Number(frame.secondShare, 0)),
                       colours.second});
    return tips;
}

// A label with the frequency `hz` by the mark whose tip is `tip`, where it
// finds room clear of `taken` (no room: the legend has the value).
void DrawMarkLabel(QPainter& painter, const TScene& scene, const std::optional<QPointF>& tip, double hz,
                   const QColor& colour, std::vector<QRect>* taken, TSpectrumLayout* layout) {
    if (!tip) return;
    const QString text = HzText(hz);
    const QRect r = PlaceLabel(*tip, QSize(scene.metrics.horizontalAdvance(text), scene.line), scene.plot, *taken,
                               scene.markerSize);
    if (r.isNull()) return;
    taken->push_back(r);
    layout->labels.push_back(r);
    painter.setPen(colour);
    painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
}

// One buffer's spectrum inside the frame: the curve, the fundamental's line
// where it is another component than the largest, the components' markers,
// the legend (each component with the board's values, and the precise
// reading) and the labels at the marks.
void DrawData(QPainter& painter, const TScene& scene, const QPolygonF& curve, TFrequencyAxis axis,
              TSpectrumLayout* layout) {
    const TSpectrumFrame& frame = scene.frame;
    const TColours& colours = scene.colours;
    const QRect& plot = scene.plot;
    if (!curve.isEmpty()) {
        // Smoothed edges only where the bins lie apart (the low end of the
        // log axis); where they crowd, the columns' spans already read as a
        // smooth band, and smoothing would triple the cost.
        painter.setRenderHint(QPainter::Antialiasing, axis == TFrequencyAxis::Log);
        painter.setPen(QPen(colours.curve, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(curve);
    }

    const double binHz = static_cast<double>(CaptureSampleRate) / frame.numPoints;
    const meter::TReading& reading = frame.reading;
    const bool otherFundamental = reading.tone && std::isfinite(reading.hz) && scene.map.OnAxis(reading.hz) &&
                                  std::fabs(reading.hz - frame.largestHz) > OtherComponentBins * binHz;
    if (otherFundamental) {
        const double x = scene.map.X(reading.hz);
        layout->fundamentalX = x;
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(colours.fundamental, 1, Qt::DashLine));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    std::vector<TLegendLine> legend;
    const TMarkerTips tips = DrawComponents(painter, scene, layout, &legend);
    if (reading.tone)
        legend.push_back({(otherFundamental ? QStringLiteral("\u2506 fundamental ") : QStringLiteral("fundamental ")) +
                              QString::fromStdString(FormatPreciseHz(reading)),
                          colours.fundamental});
    if (reading.clipped) legend.push_back({QStringLiteral("clipped"), colours.warning});

    // The marks' own places, which the legend and the labels keep clear of.
    std::vector<QRect> taken;  // labels inside the plot
    for (const std::optional<QPointF>& tip : {tips.largest, tips.second})
        if (tip) taken.push_back(MarkerRect(*tip, scene.markerSize).toAlignedRect().adjusted(-1, -1, 1, 1));
    const QRect legendBox = LegendBox(legend, scene.metrics, plot, taken);
    taken.push_back(legendBox.adjusted(-4, -4, 4, 4));

    // Labels at the marks: the frequency of each.
    painter.setRenderHint(QPainter::Antialiasing, false);
    DrawMarkLabel(painter, scene, tips.largest, frame.largestHz, colours.largest, &taken, layout);
    DrawMarkLabel(painter, scene, tips.second, frame.secondHz, colours.second, &taken, layout);
    if (layout->fundamentalX)
        DrawMarkLabel(painter, scene, QPointF(*layout->fundamentalX, plot.top() + scene.line + scene.markerSize + 6.0),
                      reading.hz, colours.fundamental, &taken, layout);
    DrawLegend(painter, legend, legendBox, colours, plot, layout);
}

}  // namespace

void TSpectrumFrame::Assign(const TBufferReading& from) {
    const TBufferAnalysis& a = from.analysis;
    const int32_t bins = a.Magnitude && a.NumPoints >= 2 ? a.NumPoints / 2 : 0;
    magnitude.assign(a.Magnitude, a.Magnitude + bins);
    numPoints = a.NumPoints;
    bitsPerSample = a.BitsPerSample;
    buffer = from.buffer;
    tSeconds = from.tSeconds;
    largestHz = a.LargestHz;
    largestAmplitude = a.LargestAmplitude;
    largestShare = a.LargestShare;
    secondHz = a.SecondHz;
    secondAmplitude = a.SecondAmplitude;
    secondShare = a.SecondShare;
    reading = from.reading;
}

double MagnitudeDbfs(double magnitude, int32_t numPoints, int32_t bitsPerSample, double floorDbfs) {
    const double fullScale = bitsPerSample == 16 ? 32768.0 : 128.0;
    const double reference =
        fullScale * std::sqrt(static_cast<double>(std::max(numPoints, 1))) / (4.0 * std::sqrt(2.0));
    if (!(magnitude > 0.0) || !std::isfinite(magnitude)) return floorDbfs;
    return std::max(20.0 * std::log10(magnitude / reference), floorDbfs);
}

double SpectrumTopHz() { return CaptureSampleRate / 2.0; }
double LogAxisBottomHz(int32_t numPoints) {
    return static_cast<double>(CaptureSampleRate) / (numPoints >= 2 ? numPoints : CaptureBufferSize);
}
double SpectrumFloorDbfs(int32_t bitsPerSample) { return bitsPerSample == 16 ? Floor16BitDbfs : Floor8BitDbfs; }

TSpectrumLayout DrawSpectrum(QPainter& painter, const QRect& area, const TSpectrumFrame* frame, TFrequencyAxis axis,
                             const TStyle& style, const QString& title) {
    const bool hasData = frame && frame->numPoints >= 2 && !frame->magnitude.empty();
    const int32_t numPoints = hasData ? frame->numPoints : CaptureBufferSize;
    const double floorDbfs = SpectrumFloorDbfs(hasData ? frame->bitsPerSample : CaptureBitsPerSample);
    const double lowHz = LogAxisBottomHz(numPoints);
    const TColours colours = ColoursFor(style.palette);
    const QFontMetrics metrics(style.font);
    const int line = metrics.height();

    // The level ticks fix the left margin; the plot's height does not
    // depend on it.
    const int plotHeight = PlotRect(area, style, 0, 0).height();
    const TTickValues levels = NiceTicks(floorDbfs, TopDbfs, std::max(2, plotHeight * 10 / (line * 13)));
    int labelWidth = 0;
    for (double db : levels.values)
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(Number(db, levels.decimals)));

    TSpectrumLayout layout;
    layout.area = area;
    layout.plot = PlotRect(area, style, labelWidth, 0);
    const QRect& plot = layout.plot;
    if (plot.width() < 8 || plot.height() < 8) return layout;
    const TMapping map(plot, axis, lowHz, floorDbfs);

    TFrame frameSpec = SpectrumFrameSpec(map, axis, lowHz, plot, metrics, levels, hasData ? frame : nullptr, title);
    const QPolygonF curve =
        hasData ? Curve(*frame, map, axis == TFrequencyAxis::Log, floorDbfs, plot.width()) : QPolygonF();
    if (!curve.isEmpty())
        frameSpec.underGrid = [&](QPainter& p) { FillColumns(p, FillUnder(curve, plot), colours.curveFill, style); };
    DrawFrame(painter, style, colours, frameSpec, &layout);

    painter.save();
    painter.setFont(style.font);
    // No clip: everything below is placed inside the plot (a clip would
    // send the curve's thousands of segments down the raster engine's slow
    // path).
    const double markerSize = std::max(7.0, style.font.pixelSize() * 0.75);
    if (hasData) {
        const TScene scene{*frame, map, plot, colours, metrics, floorDbfs, markerSize, line};
        DrawData(painter, scene, curve, axis, &layout);
    } else {
        const std::vector<TLegendLine> legend = {{QStringLiteral("waiting for the first buffer"), colours.text}};
        DrawLegend(painter, legend, LegendBox(legend, metrics, plot, {}), colours, plot, &layout);
    }
    painter.restore();
    return layout;
}

}  // namespace tonwick::plot
