// The tuning view's face in strum and tones mode (app/window/ManyView.h):
// hidden in the default single-note mode, laid over the tuning view with a
// meter per string (the in-tune string in the highlight colour, a string
// that is not sounding without a bar) or a list of tones with their beat.
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <QApplication>

#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>

#include "app/plots/PlotPainting.h"
#include "app/window/ManyView.h"
#include "app/window/PlotViews.h"
#include "app/window/WindowLayout.h"
#include "meter/Tuning.h"
#include "tests/support/DarkPalette.h"
#include "tests/window/AssembledWindow.h"

namespace {

class ManyFace : public window_tests::TAssembledWindow {
protected:
    tonwick::TManyView& Many() { return *extras->Layout()->Many(); }
    QWidget& Tuning() { return *extras->Layout()->Tuning(); }

    // How many pixels of the column from `left` to `right` (shares of the
    // view's width) are nearly the palette's highlight colour.
    int HighlightPixels(const QImage& image, double left, double right) {
        return InkPixels(image, Many().palette().color(QPalette::Active, QPalette::Highlight), left, right);
    }
    int InkPixels(const QImage& image, const QColor& highlight, double left, double right) {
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

// A guitar strum as a transposing player sees it, in a light and a dark
// palette (one whose highlight is a dark blue close to its ground), at the
// window's smallest size and at its default: the in-tune string's name in
// a highlight that reads on the ground, every string's name and cents
// drawn in its column.
TEST_F(ManyFace, StringsReadInEveryPaletteAtTheSmallestAndTheDefaultSize) {
    Show();
    meter::TMeterSettings transposed;
    transposed.strings = *meter::StringPreset("guitar");
    transposed.tuning.transpositionSemitones = 2;
    meter::TPolyReading strum;
    strum.mode = meter::TPolyphonyMode::Strings;
    const std::vector<double> targets = meter::StringTargetsHz(transposed);
    const double cents[] = {0.5, -12.0, 30.0, -140.0, std::nan(""), 8.0};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        meter::TStringReading string;
        string.string = transposed.strings.strings[i];
        string.targetHz = targets[i];
        if (!std::isnan(cents[i])) {
            string.sounding = i != 5;
            string.held = i == 5;
            string.hz = targets[i] * std::exp2(cents[i] / 1200.0);
            string.note = meter::NearestNote(string.hz, transposed.a4Hz, transposed.tuning);
            string.cents = cents[i];
        }
        strum.strings.push_back(string);
    }
    const QPalette light = QApplication::palette();
    QPalette darkHighlight = tonwick::test::DarkPalette();
    darkHighlight.setColor(QPalette::Highlight, QColor(42, 66, 100));
    const QSize defaultSize = window.size();
    for (const auto& [name, palette] : {std::pair{"light", light}, std::pair{"dark", darkHighlight}}) {
        for (const auto& [sizeName, size] :
             {std::pair{"smallest", window.minimumSize()}, std::pair{"default", defaultSize}}) {
            QApplication::setPalette(palette);
            window.resize(size);
            QApplication::processEvents();
            Many().Show(&strum, transposed);
            QTest::qWait(20);
            const QImage image = Tuning().grab().toImage();
            if (const char* dir = std::getenv("TONWICK_VIEW_PICTURES"))
                image.save(QString::fromUtf8(dir) + "/strings-" + name + "-" + sizeName + ".png");
            const QColor ink = tonwick::plot::ReadableOn(palette.color(QPalette::Active, QPalette::Highlight),
                                                         palette.color(QPalette::Window));
            EXPECT_GE(tonwick::plot::ContrastRatio(ink, palette.color(QPalette::Window)), 3.0) << name;
            // The in-tune F#2 (the first sixth) in that ink; the flat B2 not.
            EXPECT_GT(InkPixels(image, ink, 0.0, 1.0 / 6), 20) << name << " " << sizeName;
            EXPECT_LT(InkPixels(image, ink, 1.0 / 6 + 0.02, 2.0 / 6 - 0.02), InkPixels(image, ink, 0.0, 1.0 / 6) / 3)
                << name << " " << sizeName;
            // Text in every column: its name on top, its cents or a dash under the bar.
            const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
            for (int column = 1; column < 6; ++column)
                EXPECT_GT(InkPixels(image, text, column / 6.0 + 0.01, (column + 1) / 6.0 - 0.01) +
                              InkPixels(image, palette.color(QPalette::Disabled, QPalette::WindowText),
                                        column / 6.0 + 0.01, (column + 1) / 6.0 - 0.01),
                          10)
                    << name << " " << sizeName << " column " << column;
        }
    }
    QApplication::setPalette(light);
    window.resize(defaultSize);
}

}  // namespace
