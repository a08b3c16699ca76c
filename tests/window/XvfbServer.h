// A private X server (Xvfb) for the window tests that need a real display:
// the display check against a live server, and the program's own window.
// Started on a display number that nothing else uses and terminated with the
// object. Test thread only.
#pragma once

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <string>

namespace window_tests {

class TXvfbServer {
public:
    static QString Executable() { return QStandardPaths::findExecutable(QStringLiteral("Xvfb")); }

    // Starts Xvfb (Executable() must not be empty); Started() says whether
    // the process came up.
    TXvfbServer() {
        for (number_ = FirstDisplay; number_ < LastDisplay; ++number_) {
            if (!QFileInfo::exists(SocketPath()) && !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number_)))
                break;
        }
        server_.start(Executable(), {QStringLiteral(":%1").arg(number_), QStringLiteral("-nolisten"),
                                     QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                     QStringLiteral("640x480x24")});
        started_ = server_.waitForStarted(StartTimeoutMs);
    }
    ~TXvfbServer() {
        server_.terminate();
        server_.waitForFinished(StartTimeoutMs);
    }
    TXvfbServer(const TXvfbServer&) = delete;
    TXvfbServer& operator=(const TXvfbServer&) = delete;

    bool Started() const { return started_; }
    bool Running() const { return server_.state() == QProcess::Running; }
    // The value for DISPLAY, e.g. ":140".
    std::string Display() const { return ":" + std::to_string(number_); }
    // The socket the server creates once it accepts connections.
    QString SocketPath() const { return QStringLiteral("/tmp/.X11-unix/X%1").arg(number_); }

    // Waits until the socket exists, at most timeoutMs; false if the server
    // ended or never got there.
    bool WaitForSocket(int timeoutMs) const {
        QElapsedTimer waiting;
        waiting.start();
        while (Running() && waiting.elapsed() < timeoutMs) {
            if (QFileInfo::exists(SocketPath())) return true;
            QThread::msleep(PollMs);
        }
        return false;
    }

private:
    static constexpr int FirstDisplay = 140;
    static constexpr int LastDisplay = 200;
    static constexpr int StartTimeoutMs = 10000;
    static constexpr int PollMs = 50;

    int number_ = FirstDisplay;
    QProcess server_;
    bool started_ = false;
};

}  // namespace window_tests
