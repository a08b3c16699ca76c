// The program's own window on a real X server (Xvfb), with no session bus
// running, as under a bare X server or `ssh -X`: the window comes up, and
// closing it the way a window manager does (WM_DELETE_WINDOW) ends the
// program with status 0; so it does when Qt's own options name the display. In the sanitizer build that status includes the
// leak check at exit; Qt's X11 platform asks for the session bus there,
// which is what reaches libdbus (see tests/lsan.supp).
#include <xcb/xcb.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/window/XvfbServer.h"

namespace window_tests {
namespace {

constexpr int StartTimeoutMs = 60000;  // Qt's start-up under the sanitizers on a loaded machine
constexpr int ExitTimeoutMs = 60000;
constexpr int PollMs = 50;

struct TXcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using TXcbConnection = std::unique_ptr<xcb_connection_t, TXcbDisconnect>;

// Replies of libxcb are malloc'ed.
template <class T>
using TXcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
TXcbReply<T> Reply(T* reply) {
    return TXcbReply<T>(reply, &std::free);
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const auto reply =
        Reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The first mapped top-level window on the server, or XCB_WINDOW_NONE.
xcb_window_t MappedTopLevel(xcb_connection_t* c) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto tree = Reply(xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr));
    if (!tree) return XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const auto attributes =
            Reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) return children[i];
    }
    return XCB_WINDOW_NONE;
}

// What a window manager sends when the user closes a window.
void SendDeleteWindow(xcb_connection_t* c, xcb_window_t window) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

// Starts the program with `arguments` and `environment`, waits for its
// window on `server`, closes it as a window manager does and expects the
// program to end with status 0.
void ShowAndClose(const TXvfbServer& server, const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TONWICK_PROGRAM), arguments);
    ASSERT_TRUE(program.waitForStarted(StartTimeoutMs));

    const TXcbConnection x(xcb_connect(server.Display().c_str(), nullptr));
    ASSERT_EQ(xcb_connection_has_error(x.get()), 0);
    xcb_window_t window = XCB_WINDOW_NONE;
    for (int waited = 0; window == XCB_WINDOW_NONE && waited < StartTimeoutMs; waited += PollMs) {
        if (program.state() != QProcess::Running) break;
        window = MappedTopLevel(x.get());
        if (window == XCB_WINDOW_NONE) QThread::msleep(PollMs);
    }
    if (window == XCB_WINDOW_NONE) {
        program.kill();
        program.waitForFinished(ExitTimeoutMs);
        FAIL() << "no window appeared; standard error:\n" << program.readAllStandardError().toStdString();
    }

    SendDeleteWindow(x.get(), window);
    const bool finished = program.waitForFinished(ExitTimeoutMs);
    if (!finished) program.kill();
    const std::string errors = program.readAllStandardError().toStdString();
    ASSERT_TRUE(finished) << "still running after the window was closed; standard error:\n" << errors;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors;
    EXPECT_EQ(program.exitCode(), 0) << errors;
}

// No platform chosen, no session bus, runtime and settings folders of the
// test's own in `home`, and the X display `display` unless empty.
QProcessEnvironment BareEnvironment(const QTemporaryDir& home, const std::string& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE", "DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    if (!display.empty()) environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    return environment;
}

// A private X server, and a home for the program's runtime and settings.
class ProgramWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (TXvfbServer::Executable().isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<TXvfbServer>();
        ASSERT_TRUE(server->Started());
        ASSERT_TRUE(server->WaitForSocket(StartTimeoutMs)) << "Xvfb on " << server->Display() << " did not listen";
        ASSERT_TRUE(home.isValid());
    }

    std::unique_ptr<TXvfbServer> server;
    const QTemporaryDir home;
};

TEST_F(ProgramWindow, ClosingTheWindowWithoutASessionBusEndsWithStatusZero) {
    ShowAndClose(*server, QStringList(), BareEnvironment(home, server->Display()));
}

// Qt's own options reach the window: the X display named by -display (and
// no DISPLAY at all) is the one the display check asks and Qt opens, with
// the style and the direction asked for.
TEST_F(ProgramWindow, TakesQtsOwnOptions) {
    ShowAndClose(*server,
                 {QStringLiteral("-display"), QString::fromStdString(server->Display()), QStringLiteral("-style"),
                  QStringLiteral("Fusion"), QStringLiteral("-reverse")},
                 BareEnvironment(home, ""));

    // A platform that needs no display: the window runs without one.
    QProcess offscreen;
    offscreen.setProcessEnvironment(BareEnvironment(home, ""));
    offscreen.start(QStringLiteral(TONWICK_PROGRAM), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
    ASSERT_TRUE(offscreen.waitForStarted(StartTimeoutMs));
    const bool ended = offscreen.waitForFinished(3000);
    const std::string errors = offscreen.readAllStandardError().toStdString();
    EXPECT_FALSE(ended) << "status " << offscreen.exitCode() << ": " << errors;
    offscreen.kill();
    offscreen.waitForFinished(ExitTimeoutMs);
}

}  // namespace
}  // namespace window_tests
