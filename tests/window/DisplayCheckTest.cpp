// platform::CanOpenDisplay: the check the program makes before it creates
// QApplication, under the environments it meets (an SSH session without a
// display, a stale DISPLAY, a Wayland session, an explicit platform plugin),
// and against a real X server (Xvfb) when one can be started.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "platform/qt/Display.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/window/XvfbServer.h"

namespace window_tests {
namespace {

using tonwick::test::TScopedEnvironment;

// The variables the check reads, all unset but for `values`: for one test.
TScopedEnvironment::TValues Only(const TScopedEnvironment::TValues& values) {
    TScopedEnvironment::TValues all = values;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE",
                             "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP"})
        all.emplace(name, std::nullopt);
    return all;
}

struct EnvironmentRow {
    const char* name;
    TScopedEnvironment::TValues environment;
    bool canOpen;
    std::string reasonMentions;  // with canOpen false
};

void PrintTo(const EnvironmentRow& row, std::ostream* out) { *out << row.name; }

class DisplayCheck : public ::testing::TestWithParam<EnvironmentRow> {};

TEST_P(DisplayCheck, AnswersForTheEnvironment) {
    const EnvironmentRow& row = GetParam();
    TScopedEnvironment environment(Only(row.environment));
    std::string why = "untouched";
    EXPECT_EQ(platform::CanOpenDisplay(&why), row.canOpen);
    if (row.canOpen) {
        EXPECT_EQ(why, "untouched");
    } else {
        EXPECT_NE(why.find(row.reasonMentions), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << "one line: " << why;
    }
    EXPECT_EQ(platform::CanOpenDisplay(nullptr), row.canOpen);
}

// No X server listens at display 87 in the test environment; the variable
// alone is all the check has without libxcb.
#ifdef TONWICK_HAVE_XCB
constexpr bool StaleDisplayOpens = false;
#else
constexpr bool StaleDisplayOpens = true;
#endif

INSTANTIATE_TEST_SUITE_P(
    Environments, DisplayCheck,
    ::testing::Values(
        EnvironmentRow{"SshWithoutDisplay", {}, false, "DISPLAY is not set"},
        EnvironmentRow{"Offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, true, ""},
        EnvironmentRow{"VncWithOptions", {{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, true, ""},
        EnvironmentRow{"StaleDisplay", {{"DISPLAY", ":87"}}, StaleDisplayOpens, ":87"},
        EnvironmentRow{"XcbChosenWithoutDisplay", {{"QT_QPA_PLATFORM", "xcb"}}, false, "DISPLAY is not set"},
        EnvironmentRow{"WaylandChosenWithoutCompositor",
                       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "/nonexistent/wayland-9"}},
                       false,
                       "/nonexistent/wayland-9"},
        EnvironmentRow{"WaylandFallsBackToOffscreen",
                       {{"QT_QPA_PLATFORM", "wayland;offscreen"}, {"WAYLAND_DISPLAY", "/nonexistent/wayland-9"}},
                       true,
                       ""},
        EnvironmentRow{"WaylandSessionWithNeither",
                       {{"XDG_SESSION_TYPE", "wayland"},
                        {"XDG_CURRENT_DESKTOP", "KDE"},
                        {"WAYLAND_DISPLAY", "/nonexistent/wayland-9"}},
                       false,
                       "Wayland compositor answers at /nonexistent/wayland-9; no X display"},
        EnvironmentRow{"WaylandWithoutRuntimeDir", {{"QT_QPA_PLATFORM", "wayland"}}, false, "XDG_RUNTIME_DIR"}),
    [](const auto& item) { return std::string(item.param.name); });

// A Wayland socket that accepts connections: the check then depends only on
// whether Qt's Wayland plugin is installed.
TEST(DisplayCheckWayland, ASocketThatAnswersIsEnoughWhenThePluginIsThere) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const std::string path = runtime.path().toStdString() + "/wayland-test";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 4), 0);

    const bool plugin = !QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"))
                             .entryList({QStringLiteral("libqwayland*.so")}, QDir::Files)
                             .isEmpty();
    {
        TScopedEnvironment environment(Only({{"QT_QPA_PLATFORM", "wayland"},
                                             {"XDG_RUNTIME_DIR", runtime.path().toStdString()},
                                             {"WAYLAND_DISPLAY", "wayland-test"}}));
        std::string why;
        EXPECT_EQ(platform::CanOpenDisplay(&why), plugin);
        if (!plugin) {
            EXPECT_NE(why.find("Wayland platform plugin"), std::string::npos) << why;
        }
    }
    ::close(fd);
}

// A real X server: the check must accept it.
TEST(DisplayCheckX11, AcceptsARunningXServer) {
    if (TXvfbServer::Executable().isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
    const TXvfbServer server;
    ASSERT_TRUE(server.Started());
    QElapsedTimer waiting;
    waiting.start();
    bool accepted = false;
    {
        TScopedEnvironment environment(Only({{"DISPLAY", server.Display()}}));
        // The server answers once it has set up its socket; until then the
        // check says no, which is right too.
        while (!accepted && waiting.elapsed() < 20000 && server.Running()) {
            if (QFileInfo::exists(server.SocketPath())) accepted = platform::CanOpenDisplay(nullptr);
            if (!accepted) QThread::msleep(50);
        }
    }
    EXPECT_TRUE(accepted) << "Xvfb on " << server.Display() << " was not accepted";
}

}  // namespace
}  // namespace window_tests
