// The display check made before QApplication: see Display.h. It follows the
// way Qt's start-up picks its platform plugin and then asks the display
// server of each candidate whether it answers, so the answer is right for an
// SSH session without forwarding, a stale DISPLAY and a refused X
// authorisation alike.
#include "platform/qt/Display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QLibraryInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstring>

#ifdef TONWICK_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace platform {
namespace {

// Whether an X server accepts a connection (authorisation included) at
// $DISPLAY. Without libxcb at build time the variable alone has to do.
bool XServerAnswers(std::string& why) {
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        why = "no X display (DISPLAY is not set)";
        return false;
    }
#ifdef TONWICK_HAVE_XCB
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);  // also frees a connection that failed
    if (error != 0) {
        why = "cannot connect to the X display " + display.toStdString();
        return false;
    }
#endif
    return true;
}

// The Wayland socket as libwayland finds it: $WAYLAND_DISPLAY (default
// "wayland-0"), relative to $XDG_RUNTIME_DIR unless it is an absolute path.
std::string WaylandSocketPath() {
    QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty()) name = "wayland-0";
    if (name.startsWith('/')) return name.toStdString();
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    if (runtimeDir.isEmpty()) return std::string();
    return runtimeDir.toStdString() + "/" + name.toStdString();
}

bool WaylandPluginInstalled() {
    QStringList dirs = QString::fromLocal8Bit(qgetenv("QT_PLUGIN_PATH")).split(':', Qt::SkipEmptyParts);
    dirs.append(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    for (const QString& dir : dirs) {
        const QStringList found =
            QDir(dir + QStringLiteral("/platforms")).entryList({QStringLiteral("libqwayland*.so")}, QDir::Files);
        if (!found.isEmpty()) return true;
    }
    return false;
}

bool WaylandCompositorAnswers(std::string& why) {
    const std::string path = WaylandSocketPath();
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        why = "no Wayland display (WAYLAND_DISPLAY and XDG_RUNTIME_DIR do not name a socket)";
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = "cannot create a socket for the Wayland display";
        return false;
    }
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    if (!connected) {
        why = "no Wayland compositor answers at " + path;
        return false;
    }
    if (!WaylandPluginInstalled()) {
        why = "Qt's Wayland platform plugin is not installed";
        return false;
    }
    return true;
}

// The plugins Qt will try, in its order: the ';'-separated list of
// QT_QPA_PLATFORM, else the Wayland plugin first in a Wayland session that
// Qt does not overrule (it stays on X11 under GNOME), then X11.
QList<QByteArray> PlatformCandidates() {
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (!chosen.isEmpty()) return chosen.split(';');
    QList<QByteArray> names;
    if (qgetenv("XDG_SESSION_TYPE") == "wayland") {
        const QByteArray current = qgetenv("XDG_CURRENT_DESKTOP").toLower();
        const QByteArray session = qgetenv("XDG_SESSION_DESKTOP").toLower();
        if (!current.contains("gnome") && !session.contains("gnome")) names.append("wayland");
    }
    names.append("xcb");
    return names;
}

}  // namespace

bool CanOpenDisplay(std::string* why) {
    std::string reason;
    for (QByteArray name : PlatformCandidates()) {
        // A plugin's options follow its name after a colon ("xcb:option").
        const qsizetype colon = name.indexOf(':');
        if (colon >= 0) name.truncate(colon);
        name = name.trimmed();
        if (name.isEmpty()) continue;
        std::string failure;
        if (name == "xcb") {
            if (XServerAnswers(failure)) return true;
        } else if (name.startsWith("wayland")) {
            if (WaylandCompositorAnswers(failure)) return true;
        } else {
            // offscreen, minimal, vnc, eglfs, linuxfb, ...: no display server.
            return true;
        }
        reason += (reason.empty() ? "" : "; ") + failure;
    }
    if (why) *why = reason.empty() ? "QT_QPA_PLATFORM names no platform plugin" : reason;
    return false;
}

}  // namespace platform
