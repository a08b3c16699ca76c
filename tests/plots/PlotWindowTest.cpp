// The plots in the program's window: the window grows to make room for
// them while the five designed controls keep their geometry, the views
// follow a resize and keep readable labels from the smallest to the largest
// window, and during a run on the simulated device the spectrum view marks
// the tone at its column on both axes, with the axis choice stored.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/ReadingSource.h"
#include "app/Settings.h"
#include "app/window/MainWindow.h"
#include "app/window/PlotViews.h"
#include "app/window/WindowExtras.h"
#include "app/window/WindowLayout.h"
#include "platform/SimulatedWaveIn.h"
#include "platform/qt/QtWindow.h"
#include "tests/plots/PlotTestSupport.h"
#include "tests/window/AssembledWindow.h"

namespace plot_tests {
namespace {

// The designed geometry of the five controls at the designed client size.
const QRect Memo1Rect(32, 24, 537, 497);
const QRect StartBtnRect(624, 32, 75, 25);
const QRect StopBtnRect(744, 32, 75, 25);
const QPoint ReadoutPosition(664, 160);
// The area right of the memo that the other added controls share.
const QRect FreeArea(580, 0, 925 - 580, 521);

// The program's window (TMainWindow, as the program builds it), on the
// simulated device.
class PlotWindow : public window_tests::TAssembledWindow {
protected:
    void SetUp() override {
        TAssembledWindow::SetUp();
        Show();
        ASSERT_NE(extras->Layout(), nullptr);
    }

    void Record(double hz, int count) { RecordTone(hz, 90.0, count); }

    // The memo keeps its place and width at every size, and its height
    // unless the window is lower than the default: there it gives up height
    // to the spectrum under it.
    void ExpectDesignedControls() {
        const QRect memo = window.Memo1Widget()->geometry();
        if (window.height() >= tonwick::PlotWindowClientSize.height()) {
            EXPECT_EQ(memo, Memo1Rect);
        } else {
            EXPECT_EQ(memo.topLeft(), Memo1Rect.topLeft());
            EXPECT_EQ(memo.width(), Memo1Rect.width());
            EXPECT_LE(memo.height(), Memo1Rect.height());
        }
        EXPECT_EQ(window.StartBtnWidget()->geometry(), StartBtnRect);
        EXPECT_EQ(window.StopBtnWidget()->geometry(), StopBtnRect);
        EXPECT_EQ(window.FreqDisplaytextWidget()->pos(), ReadoutPosition);
        EXPECT_EQ(window.StaticText1Widget()->geometry(), QRect(0, window.height() - 20, window.width(), 20));
    }

    tonwick::TSpectrumView& Spectrum() { return *extras->Layout()->Spectrum(); }
    tonwick::THistoryView& History() { return *extras->Layout()->History(); }
};

TEST_F(PlotWindow, GrowsToMakeRoomAndTheFiveControlsKeepTheirPlaces) {
    EXPECT_EQ(window.size(), tonwick::PlotWindowClientSize);
    EXPECT_LE(window.width() + 8, 1280) << "frame at most 1280 x 800";
    EXPECT_LE(window.height() + 27, 800);
    ExpectDesignedControls();
    const QRect client = window.rect();
    for (QWidget* view : std::vector<QWidget*>{&Spectrum(), &History()}) {
        EXPECT_TRUE(view->isVisible());
        const QRect g = view->geometry();
        EXPECT_TRUE(client.contains(g)) << view->objectName().toStdString() << " leaves the window";
        EXPECT_FALSE(g.intersects(FreeArea)) << view->objectName().toStdString() << " takes the free area";
        for (QWidget* control :
             {static_cast<QWidget*>(window.Memo1Widget()), static_cast<QWidget*>(window.StartBtnWidget()),
              static_cast<QWidget*>(window.StopBtnWidget()), static_cast<QWidget*>(window.StaticText1Widget()),
              static_cast<QWidget*>(window.FreqDisplaytextWidget())})
            EXPECT_FALSE(g.intersects(control->geometry())) << view->objectName().toStdString();
    }
    EXPECT_FALSE(Spectrum().geometry().intersects(History().geometry()));
}

class PlotWindowResize : public PlotWindow, public ::testing::WithParamInterface<QSize> {};

TEST_P(PlotWindowResize, ViewsFollowAndKeepEveryLabelReadable) {
    window.StartBtnWidget()->click();
    Record(440.0, 2);
    const QSize before = Spectrum().size();
    window.resize(GetParam());
    QApplication::processEvents();
    // A window asked to be smaller than its minimum stays at the minimum.
    ASSERT_EQ(window.size(), GetParam().expandedTo(tonwick::TWindowLayout::MinimumClientSize()));
    ExpectDesignedControls();
    EXPECT_GE(Spectrum().width(), Spectrum().minimumSizeHint().width());
    EXPECT_GE(Spectrum().height(), Spectrum().minimumSizeHint().height());
    EXPECT_GE(History().width(), History().minimumSizeHint().width());
    EXPECT_GE(History().height(), History().minimumSizeHint().height());
    if (GetParam().width() > tonwick::PlotWindowClientSize.width()) {
        EXPECT_GT(Spectrum().width(), before.width());
    }
    if (GetParam().height() > tonwick::PlotWindowClientSize.height()) {
        EXPECT_GT(Spectrum().height(), before.height());
    }
    // Painted at this size: every label clear of the others and of the
    // control in the title row.
    Spectrum().grab();
    History().grab();
    ExpectReadable(Spectrum().LastLayout(), 10);
    ExpectReadable(History().LastLayout(), 8);
    for (const QRect& label : Spectrum().LastLayout().labels)
        EXPECT_FALSE(label.intersects(Spectrum().LogAxisBox()->geometry()));
    for (const QRect& label : History().LastLayout().labels)
        EXPECT_FALSE(label.intersects(History().SpanBox()->geometry()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlotWindowResize,
                         ::testing::Values(QSize(300, 150), QSize(925, 573), QSize(1272, 773), QSize(1920, 1080),
                                           QSize(3840, 2160)),
                         [](const auto& item) {
                             return std::to_string(item.param.width()) + "x" + std::to_string(item.param.height());
                         });

TEST_F(PlotWindow, SpectrumMarksTheToneOnBothAxesAndTheChoiceIsKept) {
    window.StartBtnWidget()->click();
    Record(1000.0, 3);
    ASSERT_EQ(History().History().Points().size(), 3u);
    for (bool log : {false, true}) {
        Spectrum().LogAxisBox()->setChecked(log);
        const TFrequencyAxis axis = log ? TFrequencyAxis::Log : TFrequencyAxis::Linear;
        EXPECT_EQ(Spectrum().Axis(), axis);
        const QImage image = Spectrum().grab().toImage();
        const TSpectrumLayout& layout = Spectrum().LastLayout();
        const double expected = ExpectedColumn(1000.0, layout.plot, axis);
        ASSERT_TRUE(layout.largest.has_value());
        EXPECT_NEAR(layout.largest->x(), expected, 1.5);
        const TPeak top = CurveTop(image, layout.plot, layout.plot.right());
        EXPECT_NEAR(top.column, expected, 1.5) << (log ? "log" : "linear");
        EXPECT_EQ(settings.SpectrumLogAxis(), log);
    }
    History().SpanBox()->setCurrentIndex(History().SpanBox()->findData(300.0));
    EXPECT_EQ(History().History().SpanSeconds(), 300.0);
    EXPECT_EQ(settings.HistorySeconds(), 300.0);
    // A new run starts a new history.
    window.StartBtnWidget()->click();
    Record(1000.0, 1);
    EXPECT_EQ(History().History().Points().size(), 1u);
    Spectrum().LogAxisBox()->setChecked(false);
    History().SpanBox()->setCurrentIndex(History().SpanBox()->findData(60.0));
}

}  // namespace
}  // namespace plot_tests
