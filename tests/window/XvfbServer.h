// A private X server (Xvfb) for the window tests that need a real display:
// the display check against a live server, and the program's own window.
// Started on a display number that nothing else uses (the server picks it
// and says which, so that tests side by side never share one) and
// terminated with the object. Test thread only.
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
        // The server takes the first free display number and writes it on
        // standard output once it accepts connections.
        server_.start(Executable(), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                     QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                     QStringLiteral("640x480x24")});
        if (!server_.waitForStarted(StartTimeoutMs)) return;
        QElapsedTimer waiting;
        waiting.start();
        while (!server_.canReadLine() && Running() && waiting.elapsed() < StartTimeoutMs)
            server_.waitForReadyRead(PollMs);
        bool ok = false;
        const int number = server_.canReadLine() ? QString::fromLatin1(server_.readLine()).trimmed().toInt(&ok) : -1;
        if (!ok) return;
        number_ = number;
        started_ = true;
    }
    ~TXvfbServer() {
        server_.terminate();
        server_.waitForFinished(StartTimeoutMs);
    }
    TXvfbServer(const TXvfbServer&) = delete;
    TXvfbServer& operator=(const TXvfbServer&) = delete;

    bool Started() const { return started_; }
    bool Running() const { return server_.state() == QProcess::Running; }
    // The value for DISPLAY, e.g. ":1".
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
    static constexpr int StartTimeoutMs = 10000;
    static constexpr int PollMs = 50;

    int number_ = -1;
    QProcess server_;
    bool started_ = false;
};

}  // namespace window_tests
