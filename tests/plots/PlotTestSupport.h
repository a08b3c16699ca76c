// Helpers of the plot tests: buffers of 8-bit samples, frames made by the
// window's own analysis and the reading source, pictures painted offscreen, and
// probes that find what was painted where.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/ReadingSource.h"
#include "app/U_Tonwick.h"
#include "app/plots/PlotPainting.h"
#include "app/plots/SpectrumPlot.h"
#include "platform/MemoryVcl.h"
#include "tests/support/Tones.h"

// Sizes print as WxH in failure messages.
inline void PrintTo(const QSize& size, std::ostream* out) { *out << size.width() << "x" << size.height(); }

namespace plot_tests {

using namespace tonwick::plot;

// N unsigned 8-bit samples of a sine with Gaussian noise (Tones.h).
inline std::vector<int32_t> Tone(double hz, double amplitude, double noiseRms = 0.0, unsigned seed = 1,
                                 int n = CaptureBufferSize) {
    return tonwick::test::SineSamples(hz, amplitude, noiseRms, seed, n);
}

// The frame a view gets for `samples`: the form's analysis and the
// reading source's reading, as in a run.
inline TSpectrumFrame Analyse(const std::vector<int32_t>& samples) {
    vcl::TMemoryWindow window;
    TForm1 form(window);
    tonwick::TReadingSource source(form, false);
    TSpectrumFrame frame;
    source.Subscribe([&](const tonwick::TBufferReading& r) { frame.Assign(r); });
    form.SetSamples(samples);
    form.AnalyzeSpectrum();
    return frame;
}

inline TStyle Style(int pixels = 12) { return StyleFor(QApplication::palette(), QApplication::font(), pixels); }

// A picture of `size` on the palette's window colour, painted by `paint`.
inline QImage Paint(const QSize& size, const std::function<void(QPainter&, const QRect&)>& paint) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QApplication::palette().color(QPalette::Window));
    QPainter painter(&image);
    paint(painter, QRect(QPoint(0, 0), size));
    return image;
}

inline int Distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The column of `hz` on a frequency axis across `plot`: its ends (0 Hz or
// the first bin, and half the capture rate) on the first and last column.
inline double ExpectedColumn(double hz, const QRect& plot, TFrequencyAxis axis) {
    const double top = CaptureSampleRate / 2.0;
    const double low = static_cast<double>(CaptureSampleRate) / CaptureBufferSize;
    const double fraction = axis == TFrequencyAxis::Log ? std::log(hz / low) / std::log(top / low) : hz / top;
    return plot.left() + fraction * (plot.width() - 1);
}

// The topmost pixel of the spectrum's curve (near the palette's highlight
// colour) inside `plot`, left of `xEnd`: its row and the mean of its columns.
struct TPeak {
    int row = -1;
    double column = -1;
};
inline TPeak CurveTop(const QImage& image, const QRect& plot, int xEnd) {
    const QColor curve = ColoursFor(QApplication::palette()).curve;
    for (int y = plot.top() + 1; y < plot.bottom(); ++y) {
        double sum = 0;
        int n = 0;
        for (int x = plot.left() + 1; x < std::min(xEnd, plot.right()); ++x)
            if (Distance(image.pixelColor(x, y), curve) < 90) sum += x, ++n;
        if (n > 0) return {y, sum / n};
    }
    return {};
}

// Pixels of exactly `colour` in `rect`: how many, and the mean column.
struct TBlob {
    int count = 0;
    double column = -1;
};
inline TBlob Blob(const QImage& image, const QRect& rect, const QColor& colour) {
    TBlob blob;
    double sum = 0;
    for (int y = std::max(rect.top(), 0); y <= std::min(rect.bottom(), image.height() - 1); ++y)
        for (int x = std::max(rect.left(), 0); x <= std::min(rect.right(), image.width() - 1); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) sum += x, ++blob.count;
    if (blob.count) blob.column = sum / blob.count;
    return blob;
}

// After a failure, keeps the picture beside the test's other files and says
// where, so that the fault can be looked at.
inline void KeepOnFailure(const QImage& image, const std::string& name) {
    if (!::testing::Test::HasFailure()) return;
    std::string file = name;
    for (char& c : file)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    const std::string path = ::testing::TempDir() + "tonwick-plot-" + file + ".png";
    if (image.save(QString::fromStdString(path))) ADD_FAILURE() << "the picture: " << path;
}

inline std::string CurrentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Every label lies inside the area and clear of every other one; the tick
// labels are at least `fontPixels` high.
inline void ExpectReadable(const TLayout& layout, int minimumLabels) {
    EXPECT_GE(static_cast<int>(layout.labels.size()), minimumLabels);
    EXPECT_GE(layout.fontPixels, 12);
    for (std::size_t i = 0; i < layout.labels.size(); ++i) {
        const QRect& a = layout.labels[i];
        EXPECT_TRUE(layout.area.contains(a)) << "label " << i << " leaves the area";
        for (std::size_t j = i + 1; j < layout.labels.size(); ++j)
            EXPECT_FALSE(a.intersects(layout.labels[j])) << "labels " << i << " and " << j << " overlap";
    }
}

}  // namespace plot_tests
