// Painting shared by the plots: colours taken from the palette, tick values
// that read well, and the frame of a plot (grid, tick labels, axis titles,
// the title row). SpectrumPlot and HistoryPlot draw the window's views and
// the pictures of --plot with it; QPainter only, no widgets, so that it
// paints into a widget, a QImage or an SVG generator alike.
//
// Caller's thread (the user-interface thread for the views).
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QVector>

#include <functional>
#include <vector>

namespace tonwick::plot {

// Colours of the plots. Background, text and grid follow the palette; the
// accents take a darker shade on a light background and a lighter one on a
// dark background, so that dark and light desktops both read.
struct TColours {
    QColor background;  // inside the plot
    QColor surround;    // round the plot (titles, tick labels)
    QColor text;
    QColor grid, minorGrid;
    QColor frame;
    QColor curve, curveFill;  // the fill is opaque: it lies under the grid
    QColor largest, second, fundamental;
    QColor band;     // the history's uncertainty band (opaque: it lies under the grid)
    QColor warning;  // "clipped"
};
TColours ColoursFor(const QPalette& palette);

// Contrast of two colours as the accessibility guidelines reckon it, from
// their relative luminances: 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// Marks that must be seen (a needle, a trace, a note in tune, a strobe's
// bands) keep at least this contrast against their ground.
inline constexpr double LeastMarkContrast = 3.0;
// `ink` where it stands out enough from `ground`; else the same hue made
// lighter on a dark ground or darker on a light one, just until it does.
// The palette's highlight of several dark schemes is a dark blue close to
// their dark ground.
QColor ReadableOn(const QColor& ink, const QColor& ground, double least = LeastMarkContrast);

// What a plot is painted with: the palette's colours and a font whose pixel
// size sets every margin (tick labels in it, titles in it made bold).
struct TStyle {
    QPalette palette;
    QFont font;
    // Height of the title row; 0: a line of the font and a gap. A view that
    // puts a control into the row makes it as high as the control.
    int titleRowPixels = 0;
    // Painting for a vector format (SVG): areas as shapes rather than pixel
    // columns, which would show seams when the picture is scaled.
    bool vector = false;
    // Where the tick labels must not go: a control the view lays over its
    // title row (the history's span, the spectrum's axis choice).
    std::vector<QRect> keepClear;
};
// The style of a widget: its palette, and its font at `pixels` high.
TStyle StyleFor(const QPalette& palette, const QFont& font, int pixels);

// A tick on an axis: where it sits in pixels and its label (empty: a grid
// line without a label).
struct TTick {
    double pixel = 0.0;
    QString label;
    bool minor = false;  // drawn in the lighter grid colour
};

// Values of 1, 2 or 5 times a power of ten in [lo, hi], about `maxTicks`
// of them at most (at least two where the range allows), and the decimals
// their step needs. lo < hi, both finite.
struct TTickValues {
    std::vector<double> values;
    int decimals = 0;
};
TTickValues NiceTicks(double lo, double hi, int maxTicks);

// `value` with `decimals` decimals and '.' as the decimal point, whatever
// the locale; "-0" shows as "0".
QString Number(double value, int decimals);

// Where a painted plot put its data area and its texts, for the views'
// tests and for callers that add marks.
struct TLayout {
    QRect area;                 // what was painted
    QRect plot;                 // the data area inside the axes
    std::vector<QRect> labels;  // every text painted, in the painter's coordinates
    int fontPixels = 0;         // the tick labels' pixel size
};

// The margins round the data area of a plot in `area`: a title row on top,
// tick labels and an axis title on the left, bottom and (when
// rightLabelWidth > 0) the right. Label widths in pixels.
QRect PlotRect(const QRect& area, const TStyle& style, int leftLabelWidth, int rightLabelWidth);

// The top of a text line centred in the title row.
int TitleTop(const QRect& area, const TStyle& style);

// The frame: background of the area and of the plot, grid lines at every
// tick, the tick labels (a label that would overlap its neighbour or leave
// the area is left out), the axis titles and the title at the top left.
// Every text painted is added to layout->labels. Vertical ticks' pixels are
// rows, horizontal ticks' pixels are columns.
struct TFrame {
    QString title;
    QString xTitle, leftTitle, rightTitle;
    std::vector<TTick> xTicks, leftTicks, rightTicks;
    // Paints what lies under the grid, once the plot's background is laid.
    std::function<void(QPainter&)> underGrid;
};
void DrawFrame(QPainter& painter, const TStyle& style, const TColours& colours, const TFrame& frame, TLayout* layout);

// Paints `text` with its top-left corner at `at` (kept inside layout->area)
// and records its rectangle; returns it.
QRect DrawLabel(QPainter& painter, const QPoint& at, const QString& text, TLayout* layout);

// Fills an area given as one-pixel-wide columns (left to right, each
// column's rectangle from the area's top to its bottom in that column):
// column by column on a raster, where that is many times faster than a
// shape through thousands of points; as one shape per run of adjacent
// columns for `style.vector`.
void FillColumns(QPainter& painter, const QVector<QRect>& columns, const QColor& colour, const TStyle& style);

// The height of one line of `font`, pixels.
int LineHeight(const QFont& font);

// The advance of `text` in `font`, pixels, as QFontMetrics measures it. The
// plots measure the same tick labels and titles at every paint, and
// measuring a text shapes it anew: the widths are remembered (per thread).
int TextWidth(const QFont& font, const QString& text);

}  // namespace tonwick::plot
