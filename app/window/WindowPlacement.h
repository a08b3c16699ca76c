// Where the program's main window opens: inside the screens' available area
// (the desktop less its panels), at the size and place it had when it was
// last closed if that still lies on a screen present, else at its default
// size shrunk to fit the screen (never below its minimum) at the designed
// place moved just enough to fit. It stores its size, place and maximised
// state in the settings when it closes. The program places its window with
// it before showing it (TMainWindow::PlaceOnScreens); the tests and tools
// that build a window of their own size do not.
//
// User-interface thread only.
#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QWidget>

#include <optional>
#include <vector>

#include "app/Settings.h"

namespace tonwick {

// Room for the window manager's frame round the client area until the
// window is shown and its frame is known: a title bar and thin borders.
inline constexpr QMargins FrameAllowance(8, 40, 8, 8);

// The client rectangle the window opens with, in the desktop's coordinates,
// for the screens' available areas `areas` (the primary one first; none
// known: the default unchanged). `stored` is used when its title bar lies
// on one of the areas, shrunk to that area less the frame and moved so that
// its frame's place and its client's size lie in it; otherwise the
// default size, shrunk to the primary area less the frame but not below
// `minimum`, with its frame at `designedFrameAt` moved just inside. A
// stored place is the frame's, its size the client area's.
QRect OpeningClientRect(QSize defaultSize, QSize minimum, QPoint designedFrameAt, const QMargins& frame,
                        const std::vector<QRect>& areas, const std::optional<TWindowGeometry>& stored);

// The screens' available areas, the primary one first.
std::vector<QRect> AvailableScreenAreas();

class TWindowPlacement final : public QObject {
public:
    // Places `window` (before it is shown) for `areas` from the stored
    // geometry or the default one, and stores its geometry when it closes.
    TWindowPlacement(QWidget& window, TSettings& settings, const std::vector<QRect>& areas);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Once the frame is known: the frame moved and shrunk into the area it
    // lies on, when it runs beyond it.
    void KeepFrameInside();
    void Store();

    QWidget& window_;
    TSettings& settings_;
    std::vector<QRect> areas_;
    bool shown_ = false;
    QRect normal_;  // the frame's place and the client's size while last neither maximised nor full screen
};

}  // namespace tonwick
