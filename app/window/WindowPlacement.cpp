// Where the program's main window opens. See WindowPlacement.h.
#include "app/window/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace tonwick {
namespace {

// A stored window counts as on a screen while this much of its title bar
// (the strip above its client area) lies on the screen's available area:
// enough to grab it and move it.
constexpr int TitleGrabPixels = 40;

// `size` no larger than `room`, but never below `minimum`.
QSize Fitted(QSize size, QSize room, QSize minimum) { return size.boundedTo(room).expandedTo(minimum); }

// The client rectangle `client` whose frame is moved just inside `area`
// (its top-left corner first, where the two cannot both fit).
QRect MovedInside(QRect client, const QMargins& frame, const QRect& area) {
    const QRect outer = client.marginsAdded(frame);
    const int x = std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width()));
    const int y = std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height()));
    client.moveTopLeft(QPoint(x + frame.left(), y + frame.top()));
    return client;
}

// The area that holds enough of a stored window's title bar; null for none.
const QRect* StoredArea(const TWindowGeometry& stored, const QMargins& frame, const std::vector<QRect>& areas) {
    const QRect title(stored.x, stored.y, stored.width + frame.left() + frame.right(), frame.top());
    for (const QRect& area : areas) {
        const QRect grab = title & area;
        if (grab.width() >= TitleGrabPixels && grab.height() >= 1) return &area;
    }
    return nullptr;
}

}  // namespace

QRect OpeningClientRect(QSize defaultSize, QSize minimum, QPoint designedFrameAt, const QMargins& frame,
                        const std::vector<QRect>& areas, const std::optional<TWindowGeometry>& stored) {
    const QRect designed(designedFrameAt + QPoint(frame.left(), frame.top()), defaultSize);
    if (areas.empty()) return designed;
    if (const QRect* area = stored ? StoredArea(*stored, frame, areas) : nullptr) {
        // No larger than the area less a frame; moved only as far as the
        // client's size at the frame's place needs: the real frame, once
        // known, is kept inside after the window is shown.
        const QSize size = Fitted(QSize(stored->width, stored->height), area->marginsRemoved(frame).size(), minimum);
        const QRect framed = MovedInside(QRect(stored->x, stored->y, size.width(), size.height()), QMargins(), *area);
        return framed.translated(frame.left(), frame.top());
    }
    const QRect& primary = areas.front();
    const QSize room = primary.marginsRemoved(frame).size();
    return MovedInside(QRect(designed.topLeft(), Fitted(defaultSize, room, minimum)), frame, primary);
}

std::vector<QRect> AvailableScreenAreas() {
    std::vector<QRect> areas;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) areas.push_back(primary->availableGeometry());
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen()) areas.push_back(screen->availableGeometry());
    return areas;
}

TWindowPlacement::TWindowPlacement(QWidget& window, TSettings& settings, const std::vector<QRect>& areas)
    : QObject(&window), window_(window), settings_(settings), areas_(areas) {
    const std::optional<TWindowGeometry> stored = settings_.WindowGeometry();
    const QRect client =
        OpeningClientRect(window_.size(), window_.minimumSize(), window_.pos(), FrameAllowance, areas_, stored);
    // Places are the frame's, which move() places (a client area's place
    // given before the window manager framed the window would move it down
    // by its title bar).
    window_.move(client.topLeft() - QPoint(FrameAllowance.left(), FrameAllowance.top()));
    window_.resize(client.size());
    normal_ = QRect(window_.pos(), window_.size());
    if (stored && stored->maximised) window_.setWindowState(window_.windowState() | Qt::WindowMaximized);
    window_.installEventFilter(this);
}

bool TWindowPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_) {
        if (event->type() == QEvent::Show && !shown_) {
            shown_ = true;
            // The window manager frames the window after it maps it: the
            // frame is known a turn of the event loop later, or a little
            // after that.
            QTimer::singleShot(0, this, [this] { KeepFrameInside(); });
            QTimer::singleShot(500, this, [this] { KeepFrameInside(); });
        } else if (event->type() == QEvent::Close) {
            Store();
        } else if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && shown_ &&
                   !(window_.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))) {
            normal_ = QRect(window_.pos(), window_.size());
        }
    }
    return QObject::eventFilter(watched, event);
}

void TWindowPlacement::KeepFrameInside() {
    if (window_.isMaximized() || window_.isFullScreen() || !window_.isVisible()) return;
    const QRect outer = window_.frameGeometry(), client = window_.geometry();
    const QMargins frame(client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
                         outer.bottom() - client.bottom());
    // The area the window lies on most.
    const QRect* best = nullptr;
    long long most = -1;
    for (const QRect& area : areas_) {
        const QRect common = outer & area;
        const long long pixels = common.isEmpty() ? 0LL : 1LL * common.width() * common.height();
        if (pixels > most) {
            most = pixels;
            best = &area;
        }
    }
    if (!best || best->contains(outer)) return;
    const QSize size = Fitted(client.size(), best->marginsRemoved(frame).size(), window_.minimumSize());
    const QRect inside = MovedInside(QRect(client.topLeft(), size), frame, *best);
    if (inside != client) window_.setGeometry(inside);
}

void TWindowPlacement::Store() {
    // The size and place to come back to: before maximising, when maximised.
    const bool maximised = window_.isMaximized();
    const QRect normal = maximised && !normal_.isEmpty() ? normal_ : QRect(window_.pos(), window_.size());
    if (normal.isEmpty()) return;
    settings_.SetWindowGeometry({normal.x(), normal.y(), normal.width(), normal.height(), maximised});
}

}  // namespace tonwick
