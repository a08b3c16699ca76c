// Where the program's window opens: inside the screens' available area at
// its default size shrunk to fit, or where it was last closed when that
// still lies on a screen present; its size, place and maximised state kept
// in the settings when it closes.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/Settings.h"
#include "app/window/MainWindow.h"
#include "app/window/PlotViews.h"
#include "app/window/WindowLayout.h"
#include "app/window/WindowPlacement.h"
#include "platform/SimulatedWaveIn.h"
#include "platform/qt/QtWindow.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using tonwick::FrameAllowance;
using tonwick::OpeningClientRect;
using tonwick::PlotWindowClientSize;
using tonwick::TWindowGeometry;

const QSize Minimum = tonwick::TWindowLayout::MinimumClientSize();
constexpr QPoint DesignedAt(135, 109);

// A 1366 x 768 laptop screen under a 32 px panel; a 1920 x 1080 one beside it.
const QRect Laptop(0, 0, 1366, 736);
const QRect Wide(1366, 0, 1920, 1080);

TEST(OpeningClientRect, TheDefaultShrinksToTheScreenDownToTheMinimum) {
    struct TCase {
        QRect area;
        QSize size;  // expected
    };
    for (const TCase c : {
             // A large screen: the default at the designed place.
             TCase{QRect(0, 0, 1920, 1050), PlotWindowClientSize},
             // A laptop: lower, as wide.
             TCase{Laptop, QSize(1272, 736 - FrameAllowance.top() - FrameAllowance.bottom())},
             // HiDPI at scale 2 on 2560 x 1440, a panel of 27: no lower than the minimum.
             TCase{QRect(0, 0, 1280, 693), QSize(1264, Minimum.height())},
         }) {
        const QRect client =
            OpeningClientRect(PlotWindowClientSize, Minimum, DesignedAt, FrameAllowance, {c.area}, std::nullopt);
        EXPECT_EQ(client.size(), c.size) << c.area.width() << "x" << c.area.height();
        const QRect outer = client.marginsAdded(FrameAllowance);
        if (c.size.height() > Minimum.height()) {
            EXPECT_TRUE(c.area.contains(outer)) << c.area.width() << "x" << c.area.height();
        }
        // The top-left corner on the screen in every case: the title bar can be grabbed.
        EXPECT_TRUE(c.area.contains(outer.topLeft()));
    }
    // Where it fits, the frame stays at the designed place.
    EXPECT_EQ(OpeningClientRect(PlotWindowClientSize, Minimum, DesignedAt, FrameAllowance, {QRect(0, 0, 1920, 1050)},
                                std::nullopt)
                  .topLeft(),
              DesignedAt + QPoint(FrameAllowance.left(), FrameAllowance.top()));
    // No screen known: the default as it is.
    EXPECT_EQ(OpeningClientRect(PlotWindowClientSize, Minimum, DesignedAt, FrameAllowance, {}, std::nullopt).size(),
              PlotWindowClientSize);
}

TEST(OpeningClientRect, AStoredPlaceIsKeptOnAScreenPresentAndDroppedOffAll) {
    const std::vector<QRect> both = {Laptop, Wide};
    // On the wide screen: as stored (the frame's place, the client's size).
    const TWindowGeometry onWide{1500, 100, 1600, 900, false};
    EXPECT_EQ(OpeningClientRect(PlotWindowClientSize, Minimum, DesignedAt, FrameAllowance, both, onWide),
              QRect(QPoint(1500 + FrameAllowance.left(), 100 + FrameAllowance.top()), QSize(1600, 900)));
    // The wide screen gone: the default on the laptop.
    const QRect alone = OpeningClientRect(PlotWindowClientSize, Minimum, DesignedAt, FrameAllowance, {Laptop}, onWide);
    EXPECT_TRUE(Laptop.contains(alone.marginsAdded(FrameAllowance)));
    EXPECT_EQ(alone.width(), PlotWindowClientSize.width());
    // Half off the laptop's right edge and too high for it: moved and shrunk inside.
    const TWindowGeometry overhanging{900, 60, 1300, 760, false};
    const QRect inside =
        OpeningClientRect(PlotWindowClientSize, Minimum, DesignedAt, FrameAllowance, {Laptop}, overhanging);
    const QRect framed = inside.translated(-FrameAllowance.left(), -FrameAllowance.top());
    EXPECT_TRUE(Laptop.contains(framed)) << framed.x() << "," << framed.y() << " " << framed.width() << "x"
                                         << framed.height();
    EXPECT_EQ(inside.width(), 1300);
    EXPECT_LE(inside.height(), Laptop.height() - FrameAllowance.top() - FrameAllowance.bottom());
    // Stored smaller than today's minimum: the minimum.
    const TWindowGeometry tiny{100, 100, 300, 200, false};
    EXPECT_EQ(OpeningClientRect(PlotWindowClientSize, Minimum, DesignedAt, FrameAllowance, {Wide, Laptop}, tiny).size(),
              Minimum);
}

class Placement : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config.IsValid());
        device = platform::TSimulatedWaveIn::Install();
    }

    const tonwick::test::TPrivateSettings config;
    std::shared_ptr<platform::TSimulatedWaveIn> device;
};

TEST_F(Placement, TheFirstWindowFitsALaptopScreenAndComesBackWhereItWasClosed) {
    QPoint framedAt;
    {
        tonwick::TMainWindow assembled;
        assembled.PlaceOnScreens({Laptop});
        vcl::TQtWindow& window = assembled.Window();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
        EXPECT_TRUE(Laptop.contains(window.frameGeometry())) << window.width() << "x" << window.height();
        EXPECT_GE(window.height(), Minimum.height());
        EXPECT_EQ(window.width(), PlotWindowClientSize.width());
        // The small screen's arrangement: the memo gives up height.
        EXPECT_LT(window.Memo1Widget()->height(), 497);
        // Moved and resized by the user, then closed.
        window.setGeometry(60, 44, 1250, 684);
        QApplication::processEvents();
        framedAt = window.pos();
        window.close();
    }
    // The frame's place and the client's size.
    const std::optional<TWindowGeometry> stored = tonwick::TSettings().WindowGeometry();
    ASSERT_TRUE(stored);
    EXPECT_EQ(QRect(stored->x, stored->y, stored->width, stored->height), QRect(framedAt, QSize(1250, 684)));
    EXPECT_FALSE(stored->maximised);
    {
        tonwick::TMainWindow assembled;
        assembled.PlaceOnScreens({Laptop});
        vcl::TQtWindow& window = assembled.Window();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
        EXPECT_EQ(window.geometry(), QRect(60, 44, 1250, 684));
        // Maximised at its close: maximised again, its size before kept.
        window.showMaximized();
        QApplication::processEvents();
        window.close();
    }
    const std::optional<TWindowGeometry> maximised = tonwick::TSettings().WindowGeometry();
    ASSERT_TRUE(maximised);
    EXPECT_TRUE(maximised->maximised);
    EXPECT_EQ(QRect(maximised->x, maximised->y, maximised->width, maximised->height),
              QRect(framedAt, QSize(1250, 684)));
    {
        tonwick::TMainWindow assembled;
        assembled.PlaceOnScreens({Laptop});
        EXPECT_TRUE(assembled.Window().windowState() & Qt::WindowMaximized);
    }
    // On a screen no longer present: the default, fitted.
    tonwick::TSettings().SetWindowGeometry({4000, 200, 1250, 684, false});
    {
        tonwick::TMainWindow assembled;
        assembled.PlaceOnScreens({Laptop});
        // The frame (which move() placed) and the client area under it, inside.
        const vcl::TQtWindow& window = assembled.Window();
        const QRect outer(window.pos(), window.size().grownBy(FrameAllowance));
        EXPECT_TRUE(Laptop.contains(outer))
            << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
    }
}

// Nonsense in the file reads as nothing stored.
TEST_F(Placement, AStoredGeometryThatIsNotOneReadsAsNone) {
    EXPECT_FALSE(tonwick::TSettings().WindowGeometry());
    {
        tonwick::TSettings settings;
        settings.SetWindowGeometry({10, 20, 0, 500, false});
    }
    EXPECT_FALSE(tonwick::TSettings().WindowGeometry());
}

}  // namespace
