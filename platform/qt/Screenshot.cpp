// tonwick_screenshot: renders the main window off screen, as it looks during
// a run with a 440 Hz tone at the input, and saves it as a PNG.
//
//   tonwick_screenshot [--introduction] [OUTPUT.png]   (default: tonwick.png)
//
// With --introduction the window is shown as it opens, before any Start.
// The status board below is what a run shows for a steady 440 Hz tone: the
// largest bin 327 (440.1 Hz) with its neighbour 328 (441.4 Hz) second, whose
// magnitude-weighted mean gives the read-out. The window is drawn with
// QWidget::grab(), so the picture is the client area without the desktop's
// frame. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QPixmap>
#include <QString>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "QtWindow.h"

namespace {

constexpr std::array<std::string_view, 7> SampleBoard = {
    "Messages",
    "---------",
    "Running",
    "Buffer # 42",
    " Max Freq: 440.1Hz,  Amplitde: 1498.2,  % of total power: 93 %",
    " 2nd Freq: 441.4Hz,   Amplitde: 371.5,  % of total power: 6 %",
    "Avg. buffer process time:  0.002 seconds, rate 4,096,000 points/sec ",
};
constexpr std::string_view SampleReadout = "440 Hz";

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool introduction = false;
    QString output = QStringLiteral("tonwick.png");
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--introduction")) introduction = true;
        else output = argument;
    }

    vcl::TQtWindow window;
    if (!introduction) {
        vcl::TMemo& memo = window.Memo1();
        memo.Clear();
        for (std::string_view line : SampleBoard) memo.Add(std::string(line));
        window.FreqDisplaytext().SetCaption(std::string(SampleReadout));
    }
    window.show();
    // As just after a click on Start: the window active, the focus on Start.
    window.activateWindow();
    window.StartBtnWidget()->setFocus();
    QApplication::processEvents();

    if (!window.grab().save(output, "PNG")) {
        std::fprintf(stderr, "tonwick_screenshot: cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s\n", qPrintable(output));
    return 0;
}
