// The tuning view's face in strum and tones mode (app/window/ManyView.h):
// hidden in the default single-note mode, laid over the tuning view with a
// meter per string (the in-tune string in the highlight colour, a string
// that is not sounding without a bar) or a list of tones with their beat.
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/window/ManyView.h"
#include "app/window/PlotViews.h"
#include "app/window/WindowLayout.h"
#include "tests/window/AssembledWindow.h"

namespace {

class ManyFace : public window_tests::TAssembledWindow {
protected:
    tonwick::TManyView& Many() { return *extras->Layout()->Many(); }
    QWidget& Tuning() { return *extras->Layout()->Tuning(); }

    // How many pixels of the column from `left` to `right` (shares of the
    // view's width) are nearly the palette's highlight colour.
    int HighlightPixels(const QImage& image, double left, double right) {
        const QColor highlight = Many().palette().color(QPalette::Active, QPalette::Highlight);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (auto x = static_cast<int>(left * image.width()); x < static_cast<int>(right * image.width()); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green()) +
                        std::abs(c.blue() - highlight.blue()) <
                    30)
                    ++count;
            }
        return count;
    }
};

TEST_F(ManyFace, StringsShowInAMeterEachAndTonesInAListOverTheTuningView) {
    Show();
    // The default: one note, the single-note face.
    EXPECT_FALSE(Many().isVisible());

    meter::TPolyReading strum;
    strum.mode = meter::TPolyphonyMode::Strings;
    strum.strings = {{"E2", 82.41, true, false, 82.5, 0.01, -20.0, {"E2", 1.5}, 1.5},
                     {"A2", 110.0, false, false, 0.0, 0.0, meter::FloorDbfs, {}, 0.0},
                     {"D3", 146.83, true, false, 143.0, 0.01, -20.0, {"D3", -45.0}, -45.0}};
    Many().Show(&strum);
    QTest::qWait(20);
    ASSERT_TRUE(Many().isVisible());
    EXPECT_EQ(Many().geometry(), Tuning().rect());
    const QImage image = Tuning().grab().toImage();
    if (const char* dir = std::getenv("TONWICK_VIEW_PICTURES")) image.save(QString::fromUtf8(dir) + "/strings.png");
    // The in-tune E2 is drawn in the highlight colour; the silent A2 and
    // the flat D3 are not.
    EXPECT_GT(HighlightPixels(image, 0.05, 0.3), 100);
    EXPECT_LT(HighlightPixels(image, 0.36, 0.64), HighlightPixels(image, 0.05, 0.3) / 3);

    meter::TPolyReading pair;
    pair.mode = meter::TPolyphonyMode::Tones;
    pair.tones = {{440.0, 0.001, -17.0, {"A4", 0.0}, 1.27, 5.0}, {441.27, 0.001, -19.0, {"A4", 5.0}, 1.27, -5.0}};
    Many().Show(&pair);
    QTest::qWait(20);
    if (const char* dir = std::getenv("TONWICK_VIEW_PICTURES"))
        Tuning().grab().toImage().save(QString::fromUtf8(dir) + "/tones.png");
    EXPECT_EQ(Many().Shown().tones.size(), 2u);

    // The mode off again: the single-note face.
    Many().Show(nullptr);
    EXPECT_FALSE(Many().isVisible());
}

}  // namespace
