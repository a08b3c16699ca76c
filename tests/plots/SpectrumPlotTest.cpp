// The spectrum plot painted offscreen: the tone's peak and its marker at the
// tone's column on both frequency axes, the fundamental's line where the
// largest component is a harmonic, a flat floor for silence, and readable
// axes for every kind of bad input and at every size.
#include "tests/plots/PlotTestSupport.h"
#include "tests/support/DarkPalette.h"

#include <string>

namespace plot_tests {
namespace {

// Samples run through Analyse to a TSpectrumFrame, and DrawSpectrum paints that frame inside Paint
// and returns a layout of where it put things. The tests then compare three sources: the column
// worked out by ExpectedColumn, the position the layout reports, and the pixels that CurveTop,
// Blob or a scan find in the image. The plot rectangle is read from the layout after painting, so
// a probe has to come after its DrawSpectrum call. Pictures are this size except in the
// SpectrumSize tests, which bring their own.
constexpr QSize PictureSize(900, 320);

struct TPeakCase {
    const char* name;
    double hz;
    TFrequencyAxis axis;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TPeakCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TPeakCase& c, std::ostream* out) { *out << c.name; }

class MarkedPeak : public ::testing::TestWithParam<TPeakCase> {};

TEST_P(MarkedPeak, LiesAtTheColumnOfTheTonesFrequency) {
    const TPeakCase& c = GetParam();
    const TSpectrumFrame frame = Analyse(Tone(c.hz, 60.0));
    // Checks the analysis before the picture: if the frame already names another frequency, the
    // test stops here and the column checks below do not blame the drawing.
    ASSERT_NEAR(frame.largestHz, c.hz, 1.0);
    TSpectrumLayout layout;
    // Paint returns only the image, so the layout comes out through the reference capture. Paint
    // calls the lambda before it returns, so the layout is filled by the next statement.
    const QImage image = Paint(
        PictureSize, [&](QPainter& p, const QRect& area) { layout = DrawSpectrum(p, area, &frame, c.axis, Style()); });
    const double expected = ExpectedColumn(c.hz, layout.plot, c.axis);

    // The curve's highest point is the tone's bin ...
    const TPeak top = CurveTop(image, layout.plot, layout.plot.right());
    // CurveTop gives row -1 when no pixel is near the curve's colour, and the marker's search box
    // below is placed from that row.
    ASSERT_GE(top.row, 0) << "no curve";
    EXPECT_NEAR(top.column, expected, 1.5);

    // ... and the largest component's triangle sits right above it, in the
    // board's colour for the largest.
    const QColor largest = ColoursFor(QApplication::palette()).largest;
    // The box is 13 columns wide, and its 10 rows run from 11 to 2 above the peak, so the curve's
    // own top row stays out. With an expected column of 450.7 it covers columns 444 to 456.
    const int half = 6;
    const TBlob marker = Blob(image, QRect(static_cast<int>(expected) - half, top.row - 11, 2 * half + 1, 10), largest);
    // Blob counts exact colour matches only, so blended edge pixels do not add to the 8 needed out
    // of the box's 130.
    EXPECT_GE(marker.count, 8) << "no marker above the peak";
    EXPECT_NEAR(marker.column, expected, 1.5);
    ASSERT_TRUE(layout.largest.has_value());
    EXPECT_NEAR(layout.largest->x(), expected, 1.0);
    // For a parameterised test the name holds slashes, which KeepOnFailure turns into hyphens to
    // make one file name.
    KeepOnFailure(image, CurrentTestName());
}

// The name of each case becomes the end of its test's name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Tones, MarkedPeak,
                         ::testing::Values(TPeakCase{"Linear150Hz", 150.0, TFrequencyAxis::Linear},
                                           TPeakCase{"Linear440Hz", 440.0, TFrequencyAxis::Linear},
                                           TPeakCase{"Linear2500Hz", 2500.0, TFrequencyAxis::Linear},
                                           TPeakCase{"Linear5000Hz", 5000.0, TFrequencyAxis::Linear},
                                           TPeakCase{"Log40Hz", 40.0, TFrequencyAxis::Log},
                                           TPeakCase{"Log440Hz", 440.0, TFrequencyAxis::Log},
                                           TPeakCase{"Log2500Hz", 2500.0, TFrequencyAxis::Log}),
                         [](const auto& item) { return std::string(item.param.name); });

TEST(SpectrumPlot, FundamentalGetsItsOwnLineWhereAHarmonicIsTheLargest) {
    // The samples hold only 880 Hz, so the largest component stays there while the reading is
    // overwritten by hand. That separates the two marks without needing a real harmonic tone.
    TSpectrumFrame frame = Analyse(Tone(880.0, 60.0));
    // The precise reading names the octave below, as it would for a tone
    // whose second harmonic is the strongest.
    frame.reading.tone = true;
    frame.reading.hz = 440.0;
    frame.reading.uncertaintyHz = 0.01;
    for (TFrequencyAxis axis : {TFrequencyAxis::Linear, TFrequencyAxis::Log}) {
        TSpectrumLayout layout;
        const QImage image = Paint(PictureSize, [&](QPainter& p, const QRect& area) {
            layout = DrawSpectrum(p, area, &frame, axis, Style());
        });
        ASSERT_TRUE(layout.fundamentalX.has_value());
        const double expected = ExpectedColumn(440.0, layout.plot, axis);
        EXPECT_NEAR(*layout.fundamentalX, expected, 1.0);
        // The dashed line runs down the plot in the fundamental's colour.
        const QColor colour = ColoursFor(QApplication::palette()).fundamental;
        const int column = static_cast<int>(std::lround(expected));
        // Three columns allow for rounding the line's position to a pixel. The line is dashed, so
        // a third of the plot's height is enough: 80 matching pixels for a plot 240 rows high.
        const TBlob line = Blob(image, QRect(column - 1, layout.plot.top(), 3, layout.plot.height()), colour);
        EXPECT_GE(line.count, layout.plot.height() / 3);
    }
    // The same reading at the largest component is no other component.
    frame.reading.hz = frame.largestHz + 0.3;
    TSpectrumLayout layout;
    Paint(PictureSize, [&](QPainter& p, const QRect& area) {
        layout = DrawSpectrum(p, area, &frame, TFrequencyAxis::Linear, Style());
    });
    EXPECT_FALSE(layout.fundamentalX.has_value());
}

TEST(SpectrumPlot, SilenceDrawsAFlatFloorWithoutMarks) {
    // 128 is the middle of the unsigned 8-bit range, so the buffer is constant and has no
    // component to mark.
    const TSpectrumFrame frame = Analyse(std::vector<int32_t>(CaptureBufferSize, 128));
    for (TFrequencyAxis axis : {TFrequencyAxis::Linear, TFrequencyAxis::Log}) {
        TSpectrumLayout layout;
        const QImage image = Paint(PictureSize, [&](QPainter& p, const QRect& area) {
            layout = DrawSpectrum(p, area, &frame, axis, Style());
        });
        EXPECT_FALSE(layout.largest.has_value());
        EXPECT_FALSE(layout.second.has_value());
        const QColor curve = ColoursFor(QApplication::palette()).curve;
        int columns = 0;
        // Leaving out two columns at each side keeps the frame out of the scan and visits width -
        // 4 columns, the number the coverage check below is based on.
        for (int x = layout.plot.left() + 2; x < layout.plot.right() - 1; ++x) {
            int topRow = -1;
            // Unlike CurveTop, this scan includes the plot's bottom row, because a flat floor may
            // lie right on it.
            for (int y = layout.plot.top() + 1; y < layout.plot.bottom() + 1 && topRow < 0; ++y)
                if (Distance(image.pixelColor(x, y), curve) < 90) topRow = y;
            // A column without curve pixels is skipped here but not forgotten: the count after the
            // loop fails if more than about a tenth are missing. For a plot 800 wide, 716 of 796
            // columns must show the floor.
            if (topRow < 0) continue;
            ++columns;
            EXPECT_GE(topRow, layout.plot.bottom() - 2) << "column " << x << " rises above the floor";
        }
        EXPECT_GE(columns, (layout.plot.width() - 4) * 9 / 10) << "the floor is not drawn across";
        ExpectReadable(layout, 10);
        KeepOnFailure(image, CurrentTestName());
    }
}

// Inputs at the ends of what a recording input gives.
struct TBadInput {
    const char* name;
    // A function rather than a buffer, so the samples are made when the case runs.
    std::function<std::vector<int32_t>()> samples;
};

void PrintTo(const TBadInput& c, std::ostream* out) { *out << c.name; }

class BadInput : public ::testing::TestWithParam<TBadInput> {};

TEST_P(BadInput, DrawsFiniteMarksInsideTheAxesAndReadableLabels) {
    const TSpectrumFrame frame = Analyse(GetParam().samples());
    // Checks each bin's level before drawing, with -110 dBFS as the floor, so a NaN or infinite
    // level is reported apart from a misplaced mark.
    for (double m : frame.magnitude) ASSERT_TRUE(std::isfinite(MagnitudeDbfs(m, frame.numPoints, 8, -110.0)));
    for (TFrequencyAxis axis : {TFrequencyAxis::Linear, TFrequencyAxis::Log}) {
        TSpectrumLayout layout;
        const QImage image = Paint(PictureSize, [&](QPainter& p, const QRect& area) {
            layout = DrawSpectrum(p, area, &frame, axis, Style());
        });
        // Either mark may be absent, as for silence, and is then skipped; only marks that were
        // placed are checked.
        for (const std::optional<QPointF>& mark : {layout.largest, layout.second}) {
            if (!mark) continue;
            EXPECT_TRUE(std::isfinite(mark->x()) && std::isfinite(mark->y()));
            // Half a pixel of play on each side lets a mark centred on the plot's edge count as
            // inside.
            EXPECT_TRUE(QRectF(layout.plot).adjusted(-0.5, -0.5, 0.5, 0.5).contains(*mark));
        }
        ExpectReadable(layout, 10);
        KeepOnFailure(image, CurrentTestName());
    }
}

// The cases reach the limits of both level and frequency. An amplitude of 400 goes far beyond the
// 128 steps on either side of the middle, and the lowest bin is where the logarithmic axis begins.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInput,
    ::testing::Values(
        TBadInput{"Silence", [] { return std::vector<int32_t>(CaptureBufferSize, 128); }},
        TBadInput{"SilenceOffMidScale", [] { return std::vector<int32_t>(CaptureBufferSize, 255); }},
        TBadInput{"FullScaleNoise",
                  [] {
                      // The fixed seed gives the same noise on each run, so a failure can be
                      // repeated.
                      std::mt19937 random(7);
                      std::vector<int32_t> s(CaptureBufferSize);
                      for (int32_t& v : s) v = static_cast<int32_t>(random() % 256);
                      return s;
                  }},
        TBadInput{"ClippedTone", [] { return Tone(220.0, 400.0); }},
        TBadInput{"HalfRateSquare",
                  [] {
                      std::vector<int32_t> s(CaptureBufferSize);
                      // Alternating extremes repeat every two samples, which is half the capture
                      // rate, the last column of both axes.
                      for (std::size_t i = 0; i < s.size(); ++i) s[i] = i % 2 ? 255 : 0;
                      return s;
                  }},
        TBadInput{"OneClick",
                  [] {
                      std::vector<int32_t> s(CaptureBufferSize, 128);
                      s[4000] = 255;
                      return s;
                  }},
        TBadInput{"LowestBin", [] { return Tone(static_cast<double>(CaptureSampleRate) / CaptureBufferSize, 100.0); }}),
    [](const auto& item) { return std::string(item.param.name); });

TEST(SpectrumPlot, BeforeTheFirstBufferTheAxesAreDrawn) {
    for (TFrequencyAxis axis : {TFrequencyAxis::Linear, TFrequencyAxis::Log}) {
        TSpectrumLayout layout;
        // A null frame stands for no data yet: DrawSpectrum must still lay out the axes with at
        // least ten labels and no mark for the largest.
        Paint(PictureSize,
              [&](QPainter& p, const QRect& area) { layout = DrawSpectrum(p, area, nullptr, axis, Style()); });
        EXPECT_FALSE(layout.largest.has_value());
        ExpectReadable(layout, 10);
    }
}

class SpectrumSize : public ::testing::TestWithParam<QSize> {};

TEST_P(SpectrumSize, KeepsEveryLabelReadable) {
    const TSpectrumFrame frame = Analyse(Tone(440.0, 90.0, 3.0));
    for (TFrequencyAxis axis : {TFrequencyAxis::Linear, TFrequencyAxis::Log}) {
        TSpectrumLayout layout;
        const QImage image = Paint(
            GetParam(), [&](QPainter& p, const QRect& area) { layout = DrawSpectrum(p, area, &frame, axis, Style()); });
        // Eight labels are enough here, against ten at PictureSize, since the smallest picture is
        // only 480 by 180.
        ExpectReadable(layout, 8);
        KeepOnFailure(image, CurrentTestName());
    }
}

// The view's minimum, the window's default, a wall-sized window.
INSTANTIATE_TEST_SUITE_P(Sizes, SpectrumSize, ::testing::Values(QSize(480, 180), QSize(1224, 212), QSize(3800, 1100)),
                         [](const auto& item) {
                             return std::to_string(item.param.width()) + "x" + std::to_string(item.param.height());
                         });

TEST(SpectrumPlot, LevelsInDbfsFromTheFullScaleSine) {
    // A full-scale sine gives 16 * 128 = 2048 at its bin of an 8192-point
    // transform: 0 dBFS; at 16 bits 32768 * 16.
    EXPECT_NEAR(MagnitudeDbfs(2048.0, 8192, 8, -110.0), 0.0, 1e-9);
    // Half the full-scale magnitude is 20 * log10(0.5), about -6.02 dB.
    EXPECT_NEAR(MagnitudeDbfs(1024.0, 8192, 8, -110.0), -6.0206, 1e-3);
    EXPECT_NEAR(MagnitudeDbfs(32768.0 * 16.0, 8192, 16, -160.0), 0.0, 1e-9);
    // From here on the floor itself must come back, hence the exact comparisons. Zero, negative
    // and NaN magnitudes have no usable logarithm, infinity also maps to the floor rather than the
    // top, and 1e-12 would be about -306 dBFS.
    EXPECT_EQ(MagnitudeDbfs(0.0, 8192, 8, -110.0), -110.0);
    EXPECT_EQ(MagnitudeDbfs(-1.0, 8192, 8, -110.0), -110.0);
    EXPECT_EQ(MagnitudeDbfs(NAN, 8192, 8, -110.0), -110.0);
    EXPECT_EQ(MagnitudeDbfs(INFINITY, 8192, 8, -110.0), -110.0);
    EXPECT_EQ(MagnitudeDbfs(1e-12, 8192, 8, -110.0), -110.0);
}

}  // namespace
}  // namespace plot_tests

namespace plot_tests {
namespace {

using tonwick::test::DarkPalette;

TEST(SpectrumPlot, FollowsADarkPalette) {
    const QPalette dark = DarkPalette();
    // Only the style gets the dark palette; the application's stays as it is. Paint still fills
    // the image from the application's palette, so where the two differ, the corner pixel below is
    // dark only if DrawSpectrum fills its whole area.
    TStyle style = Style();
    style.palette = dark;
    const TSpectrumFrame frame = Analyse(Tone(440.0, 60.0, 2.0));
    TSpectrumLayout layout;
    const QImage image = Paint(PictureSize, [&](QPainter& p, const QRect& area) {
        layout = DrawSpectrum(p, area, &frame, TFrequencyAxis::Linear, style);
    });
    // Round the plot the window colour, inside it the base colour; the
    // marks stand out from the dark base at least as much as from a light one.
    EXPECT_EQ(image.pixelColor(1, 1).rgb(), dark.color(QPalette::Window).rgb());
    EXPECT_EQ(image.pixelColor(layout.plot.left() + 3, layout.plot.center().y()).rgb(),
              dark.color(QPalette::Base).rgb());
    // The colours are taken from the dark palette directly, because CurveTop looks up the curve's
    // colour in the application's palette.
    const TColours colours = ColoursFor(dark);
    for (const QColor& mark : {colours.largest, colours.second, colours.fundamental, colours.curve})
        EXPECT_GT(Distance(mark, colours.background), 200) << mark.name().toStdString();
    // The text is the palette's: some pixels of the tick labels have it.
    const TBlob text =
        Blob(image, QRect(0, layout.plot.bottom() + 1, image.width(), image.height() - layout.plot.bottom() - 1),
             dark.color(QPalette::WindowText));
    // The strip runs from just under the plot to the picture's last row. Only pixels of the pure
    // text colour count, not the blended edges of the glyphs.
    EXPECT_GT(text.count, 20);
    KeepOnFailure(image, CurrentTestName());
}

}  // namespace
}  // namespace plot_tests
