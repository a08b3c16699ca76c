// The window's face as the program assembles it: its layout at the
// smallest, the default and a large size (nothing cut, every text fits,
// the tuning display grows), the tuning view's strobe and needle, the
// display and "Listen at start" kept in the settings.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/Analysis.h"
#include "app/ReadingSource.h"
#include "app/U_Tonwick.h"
#include "app/plots/PlotPainting.h"
#include "app/window/PlotViews.h"
#include "app/window/ReadingPanel.h"
#include "app/window/TuningView.h"
#include "app/window/WindowLayout.h"
#include "meter/Tuning.h"
#include "tests/support/DarkPalette.h"
#include "tests/window/AssembledWindow.h"
#include "tests/window/WindowFixture.h"

namespace {

using tonwick::StrobeBandsPerSecond;
using tonwick::StrobePhase;
using tonwick::TCentsSmoother;
using tonwick::TTuningDisplay;
using window_tests::WaitFor;

// Every shown widget below `parent`, depth first.
void Descendants(QWidget* parent, std::vector<QWidget*>& found) {
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || !widget->isVisible() || widget->isWindow()) continue;
        found.push_back(widget);
        Descendants(widget, found);
    }
}

std::string NameOf(const QWidget* widget) {
    return std::string(widget->metaObject()->className()) + " '" + widget->objectName().toStdString() + "'";
}

// A reading of A4 `cents` off, so certain that every change is shown at once.
meter::TReading CertainA4(double cents) {
    meter::TReading reading;
    reading.tone = true;
    reading.hz = 440.0 * std::exp2(cents / 1200.0);
    reading.uncertaintyHz = 1e-7;
    reading.note.name = "A4";
    reading.note.cents = cents;
    return reading;
}

class Face : public window_tests::TAssembledWindow {
protected:
    tonwick::TTuningView& Tuning() { return *extras->Layout()->Tuning(); }
};

class FaceAtSize : public Face, public ::testing::WithParamInterface<QSize> {};

TEST_P(FaceAtSize, NothingIsCutAndEveryTextFits) {
    Show();
    window.StartBtnWidget()->click();
    RecordTone(440.0, 90.0, 3);
    const QSize size = GetParam().isEmpty() ? tonwick::TWindowLayout::MinimumClientSize() : GetParam();
    window.resize(size);
    QApplication::processEvents();
    ASSERT_EQ(window.size(), size);

    std::vector<QWidget*> widgets;
    Descendants(&window, widgets);
    for (QWidget* widget : widgets) {
        EXPECT_TRUE(widget->parentWidget()->rect().contains(widget->geometry()))
            << NameOf(widget) << " at " << widget->geometry().x() << "," << widget->geometry().y() << " "
            << widget->width() << "x" << widget->height() << " leaves its parent";
        const QFontMetrics metrics(widget->font());
        QString text;
        int room = 0, height = 0;
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->pixmap().isNull()) {
            text = label->text();
            room = label->contentsRect().width();
            height = label->contentsRect().height();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            text = button->text();
            room = button->width();
            height = button->height();
        }
        if (text.isEmpty()) continue;
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->wordWrap()) {
            // A wrapping label: its lines at its width, all within its height.
            const QRect lines = metrics.boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, text);
            EXPECT_LE(lines.height(), height) << NameOf(widget) << " cuts \"" << text.toStdString() << "\"";
            continue;
        }
        EXPECT_LE(metrics.horizontalAdvance(text), room) << NameOf(widget) << " cuts \"" << text.toStdString() << "\"";
        EXPECT_LE(metrics.height(), height) << NameOf(widget) << " cuts \"" << text.toStdString() << "\"";
    }

    // The window's own controls and views lie side by side, none over another.
    std::vector<QWidget*> placed;
    for (QWidget* widget : widgets)
        if (widget->parentWidget() == &window) placed.push_back(widget);
    for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j)
            EXPECT_FALSE(placed[i]->geometry().intersects(placed[j]->geometry()))
                << NameOf(placed[i]) << " and " << NameOf(placed[j]) << " overlap";
    // The memo keeps its place and width; its designed height wherever the
    // window is no lower than the default.
    const QRect memo = window.Memo1Widget()->geometry();
    EXPECT_EQ(memo.topLeft(), QPoint(32, 24));
    EXPECT_EQ(memo.width(), 537);
    if (size.height() >= tonwick::PlotWindowClientSize.height()) {
        EXPECT_EQ(memo.height(), 497);
    }

    // The tuning view's own texts, at their widest, fit where it paints them.
    const tonwick::TTuningLayout layout = Tuning().Layout();
    EXPECT_TRUE(Tuning().rect().contains(layout.gauge));
    EXPECT_TRUE(layout.gauge.contains(layout.strobe));
    for (const auto& [font, rect, text] : {std::tuple{layout.noteFont, layout.note, QStringLiteral("C#10")},
                                           std::tuple{layout.centsFont, layout.cents, QStringLiteral("-50.0 cents")}}) {
        EXPECT_TRUE(Tuning().rect().contains(rect)) << text.toStdString();
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(text), rect.width()) << text.toStdString();
        EXPECT_LE(QFontMetrics(font).height(), rect.height()) << text.toStdString();
        EXPECT_FALSE(rect.intersects(layout.gauge)) << text.toStdString();
    }
    EXPECT_EQ(Tuning().NoteText(), QStringLiteral("A4"));

    // With an instrument the line of the note played fits under the cents.
    Tuning().SetInstrument("guitar-drop-d");
    const tonwick::TTuningLayout tuned = Tuning().Layout();
    EXPECT_TRUE(Tuning().rect().contains(tuned.played));
    EXPECT_FALSE(tuned.played.intersects(tuned.cents));
    EXPECT_FALSE(tuned.played.intersects(tuned.gauge));
    EXPECT_LE(QFontMetrics(tuned.playedFont).horizontalAdvance(QStringLiteral("note C#10 -50.0 cents")),
              tuned.played.width());
    EXPECT_LE(QFontMetrics(tuned.playedFont).height(), tuned.played.height());
    Tuning().SetInstrument("");

    // The plots' labels keep clear of the controls in their title rows.
    tonwick::THistoryView& history = *extras->Layout()->History();
    tonwick::TSpectrumView& spectrum = *extras->Layout()->Spectrum();
    history.repaint();
    spectrum.repaint();
    for (const QRect& label : history.LastLayout().labels)
        EXPECT_FALSE(label.intersects(history.SpanBox()->geometry()))
            << "a history label at " << label.x() << "," << label.y() << " under the span box";
    for (const QRect& label : spectrum.LastLayout().labels)
        EXPECT_FALSE(label.intersects(spectrum.LogAxisBox()->geometry()))
            << "a spectrum label at " << label.x() << "," << label.y() << " under the axis box";
}

INSTANTIATE_TEST_SUITE_P(Sizes, FaceAtSize,
                         ::testing::Values(QSize(), QSize(1300, 690), QSize(1272, 740), tonwick::PlotWindowClientSize,
                                           QSize(1920, 1080)),
                         [](const auto& item) {
                             if (item.param.isEmpty()) return std::string("Minimum");
                             return std::to_string(item.param.width()) + "x" + std::to_string(item.param.height());
                         });

TEST_F(Face, TheMinimumIsNoLargerThanTheDefaultAndTheTuningDisplayGrowsWithTheWindow) {
    Show();
    const QSize minimum = tonwick::TWindowLayout::MinimumClientSize();
    EXPECT_EQ(window.minimumSize(), minimum);
    EXPECT_LE(minimum.width(), tonwick::PlotWindowClientSize.width());
    EXPECT_LE(minimum.height(), tonwick::PlotWindowClientSize.height());
    // A 1366 x 768 laptop screen holds it under a title bar and a panel.
    EXPECT_LE(minimum.width(), 1300);
    EXPECT_LE(minimum.height(), 690);
    window.resize(200, 200);
    QApplication::processEvents();
    EXPECT_EQ(window.size(), minimum) << "the window does not shrink below its minimum";

    window.resize(1920, 1080);
    QApplication::processEvents();
    const tonwick::TTuningLayout layout = Tuning().Layout();
    EXPECT_GE(QFontMetrics(layout.noteFont).capHeight(), 120) << "the note's capitals are at least 120 px tall";
    EXPECT_GE(layout.gauge.width(), 600);
}

TEST(Strobe, DriftsWithTheDeviationAndStandsStillInTune) {
    struct TCase {
        double cents;
        double bandsPerSecond;  // + to the right (sharp), - to the left (flat)
    };
    for (const TCase& c :
         {TCase{0.0, 0.0}, TCase{0.1, 0.1}, TCase{-0.1, -0.1}, TCase{0.01, 0.01}, TCase{3.0, 3.0}, TCase{-12.5, -12.5},
          TCase{40.0, tonwick::StrobeMaxCents}, TCase{-50.0, -tonwick::StrobeMaxCents}, TCase{NAN, 0.0}}) {
        EXPECT_NEAR(StrobeBandsPerSecond(c.cents), c.bandsPerSecond * tonwick::StrobeBandsPerSecondPerCent, 1e-12)
            << c.cents;
    }
    // Phases after a time: in tune it stays, a tenth of a cent sharp moves a
    // band in ten seconds to the right, flat as far to the left; the phase
    // wraps within one band.
    EXPECT_DOUBLE_EQ(StrobePhase(0.3, 0.0, 5.0), 0.3);
    EXPECT_NEAR(StrobePhase(0.3, 0.1, 1.0), 0.4, 1e-12);
    EXPECT_NEAR(StrobePhase(0.3, -0.1, 1.0), 0.2, 1e-12);
    EXPECT_NEAR(StrobePhase(0.9, 0.5, 1.0), 0.4, 1e-12);
    EXPECT_NEAR(StrobePhase(0.1, -0.5, 1.0), 0.6, 1e-12);
    const double phase = StrobePhase(0.0, 2.0, 0.75);
    EXPECT_GE(phase, 0.0);
    EXPECT_LT(phase, 1.0);
}

TEST(Strobe, TheNextFrameIsDueWhenABandReachesItsNextPixel) {
    // 30 pixels from band to band; the rows move at 1, 2 and 4 times the
    // drift, so the fastest row is due first unless a slower one stands
    // nearer its next pixel.
    struct TCase {
        double phase, cents, seconds;
    };
    for (const TCase& c : {TCase{0.0, 1.0, 0.5 / 120.0}, TCase{0.0, -1.0, 0.5 / 120.0},
                           TCase{0.49 / 30.0, 1.0, 0.01 / 30.0}, TCase{0.0, 0.001, 0.5 / 0.12}}) {
        EXPECT_NEAR(tonwick::StrobeSecondsToNextPixel(c.phase, c.cents, 30.0), c.seconds, 1e-9)
            << c.phase << ", " << c.cents << " cents";
    }
    EXPECT_FALSE(std::isfinite(tonwick::StrobeSecondsToNextPixel(0.3, 0.0, 30.0))) << "in tune it never moves";
}

TEST(Needle, StaysCalmWithinTheUncertaintyAndFollowsRealChanges) {
    TCentsSmoother smoother;
    // A steady tone whose readings scatter by a hundredth of a cent.
    const double uncertainty = 0.01;
    EXPECT_DOUBLE_EQ(smoother.Take("A4", 2.0, uncertainty), 2.0);
    double lowest = 2.0, highest = 2.0;
    for (int i = 0; i < 200; ++i) {
        const double shown = smoother.Take("A4", 2.0 + uncertainty * std::sin(i * 2.1), uncertainty);
        lowest = std::min(lowest, shown);
        highest = std::max(highest, shown);
    }
    EXPECT_LT(highest - lowest, uncertainty) << "the needle swings less than the readings scatter";
    // A change of the tone well beyond its uncertainty is shown at once.
    EXPECT_DOUBLE_EQ(smoother.Take("A4", 3.0, uncertainty), 3.0);
    // A new note starts afresh, as does a tone after silence.
    EXPECT_DOUBLE_EQ(smoother.Take("A#4", -40.0, 5.0), -40.0);
    smoother.Reset();
    EXPECT_FALSE(smoother.Shown());
    EXPECT_DOUBLE_EQ(smoother.Take("A#4", -39.99, 5.0), -39.99);
}

TEST_F(Face, TheStrobeAnimatesOnlyWhileAToneIsReadAndTheChoiceIsKept) {
    Show();
    EXPECT_EQ(Tuning().Display(), TTuningDisplay::Gauge) << "the gauge unless chosen";
    Tuning().DisplayBox()->setCurrentIndex(1);
    EXPECT_EQ(Tuning().Display(), TTuningDisplay::Strobe);
    EXPECT_EQ(settings.TuningDisplay(), TTuningDisplay::Strobe);
    EXPECT_FALSE(Tuning().Animating()) << "no tone yet";

    window.StartBtnWidget()->click();
    RecordTone(442.0, 90.0, 2);  // about 7.9 cents sharp of A4
    ASSERT_TRUE(Tuning().ShownCents());
    EXPECT_NEAR(*Tuning().ShownCents(), 1200.0 * std::log2(442.0 / 440.0), 0.05);
    EXPECT_FALSE(Tuning().InTune()) << "outside the 5 cents of the in-tune zone";
    EXPECT_TRUE(Tuning().Animating());
    const double before = Tuning().Phase();
    QTest::qWait(200);
    const double moved = std::fmod(Tuning().Phase() - before + 1.0, 1.0);
    EXPECT_GT(moved, 0.0) << "a sharp tone drifts the pattern to the right";

    RecordTone(0.0, 0.0, 1);  // silence
    EXPECT_FALSE(Tuning().ShownCents());
    EXPECT_FALSE(Tuning().Animating());
    Tuning().DisplayBox()->setCurrentIndex(0);
    EXPECT_EQ(settings.TuningDisplay(), TTuningDisplay::Gauge);
}

TEST_F(Face, TheStrobeWakesOnlyWhenABandMoves) {
    Show();
    Tuning().SetDisplay(TTuningDisplay::Strobe);
    auto read = [&](double cents) { Tuning().ShowReading(CertainA4(cents)); };
    read(0.0);
    EXPECT_TRUE(Tuning().Animating());
    EXPECT_FALSE(Tuning().Waking()) << "in tune the pattern stands still";
    read(0.001);
    ASSERT_TRUE(Tuning().Waking());
    EXPECT_GT(Tuning().WakeIntervalMs(), 200) << "a thousandth of a cent moves a band by a pixel now and then";
    read(8.0);
    ASSERT_TRUE(Tuning().Waking());
    EXPECT_LE(Tuning().WakeIntervalMs(), 17) << "far off the note it moves at every frame";
    const double before = Tuning().Phase();
    QTest::qWait(100);
    EXPECT_NE(Tuning().Phase(), before);
    read(0.0);
    EXPECT_FALSE(Tuning().Waking());
    Tuning().ShowReading(meter::TReading{});
    EXPECT_FALSE(Tuning().Animating());
}

TEST_F(Face, TheNoteTakesTheNeedlesColourInTune) {
    Show();
    window.StartBtnWidget()->click();
    for (const auto& [hz, inTune] :
         {std::pair{440.5, true}, std::pair{443.0, false}, std::pair{437.0, false}, std::pair{439.0, true}}) {
        RecordTone(hz, 90.0, 2);
        EXPECT_EQ(Tuning().InTune(), inTune) << hz << " Hz";
        const tonwick::TTuningLayout layout = Tuning().Layout();
        const QImage image = Tuning().grab(layout.note).toImage();
        const QColor ink = Tuning().palette().color(inTune ? QPalette::Highlight : QPalette::WindowText);
        int strokes = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) strokes += image.pixelColor(x, y).rgb() == ink.rgb();
        EXPECT_GT(strokes, 100) << hz << " Hz: the note's strokes";
    }
}

// Pixels of the note's place in exactly `ink`.
int NotePixelsIn(tonwick::TTuningView& view, const QColor& ink) {
    const QImage image = view.grab(view.Layout().note).toImage();
    int strokes = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) strokes += image.pixelColor(x, y).rgb() == ink.rgb();
    return strokes;
}

// With the guitar chosen the view tunes its strings: the string large with
// the cents from it, the needle and the in-tune colour following the string,
// the note played beside it, and no string for a tone far from every one.
TEST_F(Face, WithAnInstrumentTheViewTunesTheStringAndNamesTheNotePlayed) {
    Show();
    meter::TMeterSettings chosen = source->Settings();
    chosen.strings = *meter::StringPreset("guitar");
    source->SetSettings(chosen);
    window.StartBtnWidget()->click();
    const double lowE = 440.0 * std::pow(2.0, -2900.0 / 1200.0);  // 82.41 Hz
    struct TCase {
        double hz;
        const char* big;
        double cents;  // of the big name
        bool inTune;
        const char* played;  // the line's start
    };
    for (const TCase c : {TCase{lowE * std::pow(2.0, -100.0 / 1200.0), "E2", -100.0, false, "note D#2 "},
                          TCase{lowE * std::pow(2.0, 2.0 / 1200.0), "E2", 2.0, true, "note E2 +2"},
                          TCase{196.0 * std::pow(2.0, 30.0 / 1200.0), "G3", 30.0, false, "note G3 +3"},
                          // Five semitones from every string: the note alone.
                          TCase{441.8, "A4", 7.07, false, "no string near"}}) {
        RecordTone(c.hz, 90.0, 2);
        ASSERT_TRUE(source->LastReading() && source->LastReading()->tone) << c.hz;
        EXPECT_EQ(Tuning().NoteText(), QString::fromLatin1(c.big)) << c.hz;
        EXPECT_EQ(Tuning().OnString(), std::string(c.played) != "no string near") << c.hz;
        ASSERT_TRUE(Tuning().ShownCents()) << c.hz;
        EXPECT_NEAR(*Tuning().ShownCents(), c.cents, 0.5) << c.hz;
        EXPECT_NEAR(Tuning().CentsText().section(QLatin1Char(' '), 0, 0).toDouble(), c.cents, 0.5)
            << Tuning().CentsText().toStdString();
        EXPECT_TRUE(Tuning().PlayedText().startsWith(QString::fromLatin1(c.played)))
            << c.hz << ": " << Tuning().PlayedText().toStdString();
        EXPECT_EQ(Tuning().InTune(), c.inTune) << c.hz;
        const QColor ink = c.inTune ? Tuning().InTuneInk() : Tuning().palette().color(QPalette::WindowText);
        EXPECT_GT(NotePixelsIn(Tuning(), ink), 100) << c.hz << " Hz: the name's strokes";
        // The played line fits where it is painted.
        const tonwick::TTuningLayout layout = Tuning().Layout();
        EXPECT_LE(QFontMetrics(layout.playedFont).horizontalAdvance(Tuning().PlayedText()), layout.played.width());
        EXPECT_FALSE(layout.played.intersects(layout.cents));
    }
    // The reading's own string is the view's: none far from every string,
    // and the reading panel says so too.
    EXPECT_EQ(source->LastReading()->string.name, "");
    EXPECT_EQ(extras->Reading().TuningLabel()->text(), QStringLiteral("guitar: no string near"));
    // Without the instrument the view shows the note again, and no line.
    chosen.strings = {};
    source->SetSettings(chosen);
    RecordTone(lowE * std::pow(2.0, -100.0 / 1200.0), 90.0, 2);
    EXPECT_EQ(Tuning().NoteText(), QStringLiteral("D#2"));
    EXPECT_EQ(Tuning().PlayedText(), QString());
    EXPECT_TRUE(Tuning().Layout().played.isEmpty());
}

// The history's scale labels keep clear of the span's box over them: the
// top cents label of a steady D#2 came under it.
TEST_F(Face, TheHistorysLabelsKeepClearOfItsSpanBox) {
    Show();
    window.StartBtnWidget()->click();
    for (const double hz : {77.781849, 440.0, 82.41, 1000.0}) {
        RecordTone(hz, 90.0, 4);
        tonwick::THistoryView& history = *extras->Layout()->History();
        history.repaint();
        for (const QRect& label : history.LastLayout().labels)
            EXPECT_FALSE(label.intersects(history.SpanBox()->geometry()))
                << hz << " Hz: a label at " << label.x() << "," << label.y() << " under the span box";
    }
}

// The needle's pivot is either painted whole inside the gauge or lies below
// it, at every size of the window (a maximised one at HiDPI included).
TEST_F(Face, ThePivotIsNeverCutByTheGaugesFrame) {
    Show();
    window.StartBtnWidget()->click();
    RecordTone(440.0, 90.0, 2);
    const QSize minimum = tonwick::TWindowLayout::MinimumClientSize();
    int painted = 0, below = 0;
    for (const int width : {minimum.width(), 1272, 1280, 1366, 1600, 1920})
        for (int height = minimum.height(); height <= 1080; height += 3) {
            window.resize(width, height);
            QApplication::processEvents();
            const QRectF bulb = Tuning().PivotBulb();
            const QRectF inside = QRectF(Tuning().Layout().gauge).adjusted(1, 1, -1, -1);
            if (bulb.isEmpty()) {
                ++below;
                continue;
            }
            ++painted;
            EXPECT_TRUE(inside.contains(bulb)) << width << "x" << height << ": the pivot's bottom at " << bulb.bottom()
                                               << ", the gauge's inside ends at " << inside.bottom();
        }
    EXPECT_GT(painted, 0);
}

// The marks that must be seen keep 3:1 against their ground in every
// palette, the palette's own colour where it already does.
TEST_F(Face, TheNeedleTheNoteInTuneAndTheStrobeStandOutInEveryPalette) {
    Show();
    const QPalette light = QApplication::palette();
    QPalette darkHighlight = tonwick::test::DarkPalette();  // a common dark scheme's dark blue highlight
    darkHighlight.setColor(QPalette::Highlight, QColor(42, 66, 100));
    QPalette highContrast;  // white on black, a deep blue highlight
    for (const auto& [role, colour] :
         {std::pair{QPalette::Window, QColor(Qt::black)}, std::pair{QPalette::Base, QColor(Qt::black)},
          std::pair{QPalette::WindowText, QColor(Qt::white)}, std::pair{QPalette::Text, QColor(Qt::white)},
          std::pair{QPalette::Highlight, QColor(0, 0, 160)}, std::pair{QPalette::Mid, QColor(Qt::white)}})
        highContrast.setColor(role, colour);
    QPalette paleHighlight = light;  // a light scheme with a pale highlight
    paleHighlight.setColor(QPalette::Highlight, QColor(180, 210, 240));
    window.StartBtnWidget()->click();
    RecordTone(440.5, 90.0, 2);
    ASSERT_TRUE(Tuning().InTune());
    for (const auto& [name, palette] :
         {std::pair{"light", light}, std::pair{"dark", tonwick::test::DarkPalette()},
          std::pair{"dark with a dark highlight", darkHighlight}, std::pair{"high contrast", highContrast},
          std::pair{"light with a pale highlight", paleHighlight}}) {
        QApplication::setPalette(palette);
        QApplication::processEvents();
        const QColor base = palette.color(QPalette::Base), ground = palette.color(QPalette::Window);
        const QColor highlight = palette.color(QPalette::Highlight);
        for (const auto& [what, ink, on] : {std::tuple{"needle", Tuning().NeedleInk(), base},
                                            std::tuple{"note in tune", Tuning().InTuneInk(), ground},
                                            std::tuple{"strobe", Tuning().StrobeInk(), base}}) {
            EXPECT_GE(tonwick::plot::ContrastRatio(ink, on), 3.0) << name << ": " << what;
        }
        // The palette's own highlight where it reads.
        if (tonwick::plot::ContrastRatio(highlight, base) >= 3.0) {
            EXPECT_EQ(Tuning().NeedleInk().rgb(), highlight.rgb()) << name;
        }
        const tonwick::plot::TColours plots = tonwick::plot::ColoursFor(palette);
        EXPECT_GE(tonwick::plot::ContrastRatio(plots.curve, plots.background), 3.0) << name << ": trace";
        // What is painted is that colour.
        EXPECT_GT(NotePixelsIn(Tuning(), Tuning().InTuneInk()), 100) << name;
    }
    QApplication::setPalette(light);
}

TEST_F(Face, TheGaugeFollowsThePaletteAndTheTone) {
    Show();
    const QPalette light = QApplication::palette();
    // The gauge's ground, in a corner away from the scale and the needle.
    auto ground = [&] {
        const QImage image = Tuning().grab(Tuning().Layout().gauge).toImage();
        return image.pixelColor(6, image.height() - 6).rgb();
    };
    auto needlePixels = [&] {
        const QImage image = Tuning().grab(Tuning().Layout().gauge).toImage();
        const QRgb needle = Tuning().palette().color(QPalette::Active, QPalette::Highlight).rgb();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y).rgb() == needle;
        return count;
    };
    const int idle = needlePixels();
    window.StartBtnWidget()->click();
    RecordTone(440.0, 90.0, 2);
    EXPECT_GT(needlePixels(), idle + 50) << "the needle shows with a tone";
    for (const QPalette& palette : {tonwick::test::DarkPalette(), light}) {
        QApplication::setPalette(palette);
        QApplication::processEvents();
        EXPECT_EQ(ground(), palette.color(QPalette::Base).rgb());
    }
    QApplication::setPalette(light);
}

TEST_F(Face, ListenAtStartIsOffUnlessChosenAndThenStartsTheRunOnceShown) {
    ASSERT_NE(extras->ListenAtStartBox(), nullptr);
    EXPECT_FALSE(extras->ListenAtStartBox()->isChecked());
    Show();
    QApplication::processEvents();
    EXPECT_FALSE(form.IsRecording()) << "by default the window waits for Start";
    extras->ListenAtStartBox()->setChecked(true);
    EXPECT_TRUE(settings.ListenAtStart());
}

TEST_F(Face, TheMetersCaptureTroubleShowsInTheWindowUntilTheCaptureWorksAgain) {
    Show();
    QLabel* trouble = extras->CaptureTroubleLabel();
    ASSERT_NE(trouble, nullptr);
    EXPECT_FALSE(trouble->isVisible()) << "nothing to say before a run";
    // The simulated device has no capture of its own until given a rate:
    // the capture cannot open, and the window says so as the console does.
    window.StartBtnWidget()->click();
    RecordTone(440.0, 90.0, 1);
    EXPECT_TRUE(trouble->isVisible());
    EXPECT_EQ(trouble->text(), QStringLiteral("Meter capture: the simulated device has no capture for the meter; "
                                              "one reading per buffer"));
    window.StopBtnWidget()->click();

    // A run whose capture opens and reads: the line goes.
    device->SetTapRate(platform::TSimulatedWaveIn::TapRateHz);
    window.StartBtnWidget()->click();
    ASSERT_TRUE(source->PerReading());
    const std::vector<float> silence(platform::TSimulatedWaveIn::TapRateHz * 3 / 10);
    device->RecordTap(silence.data(), silence.size());
    EXPECT_TRUE(WaitFor([&] { return !trouble->isVisible(); })) << "a reading from the capture clears the line";
    EXPECT_TRUE(trouble->text().isEmpty());

    // Lost during the run: the line names why, and stays while the
    // readings come one per buffer.
    device->LoseTaps("the simulated capture went away");
    EXPECT_TRUE(WaitFor([&] { return trouble->isVisible(); }));
    EXPECT_EQ(trouble->text(),
              QStringLiteral("Meter capture: the simulated capture went away; one reading per buffer"));
    RecordTone(440.0, 90.0, 1);
    EXPECT_TRUE(trouble->isVisible());
    window.StopBtnWidget()->click();
}

// A rate that the input's samples cannot keep within 1 %: the line under
// the input's choice says the real rate for a while, readings or not.
TEST_F(Face, ARateThatRoundsIsSaidUnderTheInputForAWhile) {
    Show();
    QLabel* note = extras->CaptureTroubleLabel();
    ASSERT_NE(note, nullptr);
    device->SetTapRate(425);  // 10 a second: every 43 samples
    source->SetReadingsPerSecond(10.0);
    window.StartBtnWidget()->click();
    ASSERT_TRUE(source->PerReading());
    const QString text = QStringLiteral(
        "Meter capture: 9.88372 readings a second rather than 10: one every 43 samples of the input's "
        "425 Hz");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), text);
    const std::vector<float> silence(425);
    device->RecordTap(silence.data(), silence.size());
    QApplication::processEvents();
    EXPECT_TRUE(note->isVisible()) << "a reading leaves the note";
    QElapsedTimer waiting;
    waiting.start();
    constexpr qint64 NoteMs = tonwick::TWindowExtras::CaptureNoteSeconds * qint64{1000};
    while (note->isVisible() && waiting.elapsed() < NoteMs + 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(note->isVisible()) << "the note goes after a while";
    EXPECT_GE(waiting.elapsed(), NoteMs - 1000);
    window.StopBtnWidget()->click();
}

// The window of a user who chose to listen at start.
class ListeningFace : public Face {
protected:
    void SetUp() override {
        Face::SetUp();
        settings.SetListenAtStart(true);
    }
};

TEST_F(ListeningFace, StartsTheRunAsSoonAsItIsShown) {
    EXPECT_FALSE(form.IsRecording());
    Show();
    EXPECT_TRUE(WaitFor([&] { return form.IsRecording(); }));
}

}  // namespace

TEST_F(Face, ReadingsLeaveTheGaugeOnScreenAsAFullPaintDrawsIt) {
    Show();
    window.StartBtnWidget()->click();
    // The needle and the cents move each way and by steps large and small,
    // the note in and out of tune; what the readings repainted on screen
    // must hold no trace of before, and the note its colour as a full paint
    // draws it.
    for (double hz : {440.0, 446.0, 434.0, 441.5, 441.0}) {
        RecordTone(hz, 90.0, 2);
        QApplication::processEvents();
        const tonwick::TTuningLayout layout = Tuning().Layout();
        for (const QRect& part : {layout.gauge, layout.cents, layout.note}) {
            const QPoint at = Tuning().mapTo(&window, part.topLeft());
            const QImage shown = window.screen()
                                     ->grabWindow(window.winId(), at.x(), at.y(), part.width(), part.height())
                                     .toImage()
                                     .convertToFormat(QImage::Format_RGB32);
            const QImage painted = Tuning().grab(part).toImage().convertToFormat(QImage::Format_RGB32);
            EXPECT_EQ(shown, painted) << hz << " Hz, the part at " << part.y();
        }
    }
}

TEST_F(Face, ReadingsLeaveTheHistoryOnScreenAsAFullPaintDrawsIt) {
    Show();
    tonwick::THistoryView& history = *extras->Layout()->History();
    history.SpanBox()->setCurrentIndex(0);  // the shortest span, filled within the test
    const double span = history.History().SpanSeconds();
    TBufferAnalysis analysis;
    analysis.NumPoints = CaptureBufferSize;
    // Ten readings a second: A4 drifting, then A#4, then a run started
    // again, that goes on past the span.
    int32_t buffer = 0;
    auto read = [&](double t, double hz, const char* note, double noteHz) {
        meter::TReading reading;
        reading.tone = true;
        reading.hz = hz;
        reading.uncertaintyHz = 0.02;
        reading.note.name = note;
        reading.note.cents = 1200.0 * std::log2(hz / noteHz);
        buffer = static_cast<int32_t>(t / tonwick::plot::BufferSeconds());
        history.Add(tonwick::TBufferReading{analysis, reading, buffer, t, std::nullopt});
    };
    auto expectOnScreenAsPainted = [&](const char* when) {
        QApplication::processEvents();
        const QPoint at = history.mapTo(&window, QPoint(0, 0));
        const QImage shown = window.screen()
                                 ->grabWindow(window.winId(), at.x(), at.y(), history.width(), history.height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage painted = history.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown, painted) << when;
    };
    int k = 1;
    for (; k <= 40; ++k) read(k * 0.1, 440.0 + 0.3 * std::sin(k * 0.7), "A4", 440.0);
    expectOnScreenAsPainted("one note");
    for (; k <= 60; ++k) read(k * 0.1, 466.2 + 0.2 * std::sin(k * 0.5), "A#4", 466.16);
    expectOnScreenAsPainted("a change of note");
    for (k = 1; k <= 20; ++k) read(k * 0.1, 440.5, "A4", 440.0);
    expectOnScreenAsPainted("a run started again");
    for (; k <= static_cast<int>(span * 10) + 30; ++k) {
        read(k * 0.1, 440.0 + 0.5 * std::sin(k * 0.3), "A4", 440.0);
        if (k % 7 == 0) QApplication::processEvents();
    }
    expectOnScreenAsPainted("the span filled and moving on");
}

TEST_F(Face, StrobeFramesLeaveTheBandsOnScreenAsAFullPaintDrawsThem) {
    Show();
    Tuning().SetDisplay(TTuningDisplay::Strobe);
    auto read = [&](double cents) { Tuning().ShowReading(CertainA4(cents)); };
    const QRect strobe = Tuning().Layout().strobe;
    auto shown = [&] {
        const QPoint at = Tuning().mapTo(&window, strobe.topLeft());
        return window.screen()
            ->grabWindow(window.winId(), at.x(), at.y(), strobe.width(), strobe.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    read(0.0);
    QApplication::processEvents();
    const QImage still = shown();
    // Each run: the rows drift slowly and fast, each way, with readings
    // between the frames; then the pattern stands still in tune, and what
    // the frames left on screen must be one whole frame as a full paint
    // draws it.
    for (const std::vector<double>& run : {std::vector<double>{3.0, 3.1, 2.9}, std::vector<double>{-0.7, -11.0},
                                           std::vector<double>{25.0, 40.0, -25.0}, std::vector<double>{0.3}}) {
        const double before = Tuning().Phase();
        for (double cents : run) {
            read(cents);
            QTest::qWait(120);
        }
        read(0.0);
        ASSERT_FALSE(Tuning().Waking());
        QApplication::processEvents();
        EXPECT_NE(Tuning().Phase(), before) << run.front() << " cents: the pattern moved";
        const QImage frame = shown();
        EXPECT_NE(frame, still) << run.front() << " cents: the bands moved on screen";
        EXPECT_EQ(frame, Tuning().grab(strobe).toImage().convertToFormat(QImage::Format_RGB32))
            << run.front() << " cents";
        // The still point's mark over the bands, at the middle of the top.
        const QRgb mark = Tuning().palette().color(QPalette::Active, QPalette::Highlight).rgb();
        EXPECT_EQ(frame.pixel(strobe.width() / 2, 5), mark) << run.front() << " cents";
    }
}
