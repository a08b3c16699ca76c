// tonwick_screenshot: the Tonwick window as it looks during a run, saved as
// a PNG. It is the program's own window and logic (TQtWindow and TForm1,
// wired as at start-up) with the simulated recording device as the input,
// into which this tool records a steady 440 Hz tone, buffer by buffer, as a
// microphone would. It presses Start, lets the run process 42 buffers and
// renders the window with QWidget::grab(), so the picture is the client area
// without the desktop's frame.
//
//   tonwick_screenshot [--introduction] [--size WxH|minimum] [--dark] [--dark-highlight]
//                      [--strobe] [--cents C] [--hz F] [--instrument NAME] [OUTPUT.png]
//                                                        (default: tonwick.png)
//
// With --introduction it renders the window as it opens, before any Start.
// --size resizes the window first (minimum: its smallest size), --dark
// gives the desktop a dark palette, --strobe shows the tuning view's strobe
// instead of its gauge, and --cents tunes the tone that far from 440 Hz
// (or from F with --hz). --dark-highlight gives the dark palette a dark
// blue highlight, as some dark schemes have; --instrument tunes that
// instrument's strings (meter::StringPresetNames).
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPalette>
#include <QPixmap>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/U_Tonwick.h"
#include "app/window/MainWindow.h"
#include "app/window/PlotViews.h"
#include "app/window/WindowLayout.h"
#include "meter/Tuning.h"
#include "platform/SimulatedWaveIn.h"
#include "platform/qt/QtWindow.h"
#include "tests/support/DarkPalette.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/Tones.h"

namespace {

constexpr double ToneFrequency = 440.0;  // Hz
constexpr double ToneAmplitude = 90.0;   // of the 8-bit range's 127
constexpr int ToneBuffers = 42;          // the picture shows "Buffer # 42"
constexpr int RunTimeoutMs = 60000;

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    vcl::SetApplicationIdentity();
    QApplication app(argc, argv);
    bool introduction = false, dark = false, darkHighlight = false, strobe = false;
    double toneHz = ToneFrequency;
    std::string instrument;
    QString size;
    double cents = 0.0;
    QString output = QStringLiteral("tonwick.png");
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--introduction"))
            introduction = true;
        else if (argument == QLatin1String("--dark"))
            dark = true;
        else if (argument == QLatin1String("--dark-highlight"))
            dark = darkHighlight = true;
        else if (argument == QLatin1String("--hz") && i + 1 < argc)
            toneHz = std::atof(argv[++i]);
        else if (argument == QLatin1String("--instrument") && i + 1 < argc)
            instrument = argv[++i];
        else if (argument == QLatin1String("--strobe"))
            strobe = true;
        else if (argument == QLatin1String("--size") && i + 1 < argc)
            size = QString::fromLocal8Bit(argv[++i]);
        else if (argument == QLatin1String("--cents") && i + 1 < argc)
            cents = std::atof(argv[++i]);
        else if (argument.startsWith(QLatin1Char('-'))) {
            // An option this tool does not know is not a file name to write over.
            std::fprintf(stderr,
                         "usage: tonwick_screenshot [--introduction] [--dark] [--dark-highlight] [--strobe] "
                         "[--size WxH|minimum] [--cents C] [--hz F] [--instrument NAME] [OUTPUT.png]\n");
            return argument == QLatin1String("--help") ? 0 : 2;
        } else
            output = argument;
    }
    if (dark) {
        QPalette palette = tonwick::test::DarkPalette();
        if (darkHighlight) palette.setColor(QPalette::Highlight, QColor(42, 66, 100));
        QApplication::setPalette(palette);
    }
    // The settings of a new user, so that the picture shows the defaults.
    const tonwick::test::TPrivateSettings settings;

    const std::shared_ptr<platform::TSimulatedWaveIn> device = platform::TSimulatedWaveIn::Install();

    // The window and its logic, wired as the program does.
    tonwick::TMainWindow assembled;
    vcl::TQtWindow& window = assembled.Window();
    TForm1& Form1 = assembled.Form();
    // The tone comes in buffers alone (the simulated device has no capture
    // for the meter): the readings are the buffers', with no line about the
    // capture.
    assembled.Source().SetReadingsPerSecond(std::nullopt);
    if (!instrument.empty()) {
        const std::optional<meter::TStringPreset> preset = meter::StringPreset(instrument);
        if (!preset) {
            std::fprintf(stderr, "tonwick_screenshot: unknown instrument %s\n", instrument.c_str());
            return 2;
        }
        meter::TMeterSettings reading = assembled.Source().Settings();
        reading.strings = *preset;
        assembled.Source().SetSettings(reading);
    }
    if (size == QLatin1String("minimum"))
        window.resize(tonwick::TWindowLayout::MinimumClientSize());
    else if (const QStringList parts = size.split(QLatin1Char('x')); parts.size() == 2)
        window.resize(parts[0].toInt(), parts[1].toInt());
    if (strobe && assembled.Extras() && assembled.Extras()->Layout())
        assembled.Extras()->Layout()->Tuning()->SetDisplay(tonwick::TTuningDisplay::Strobe);
    window.show();
    window.activateWindow();
    QApplication::processEvents();

    if (!introduction) {
        window.StartBtnWidget()->setFocus();
        window.StartBtnWidget()->click();
        // One buffer at a time, each handed over and processed before the
        // next is recorded, as at the live rate.
        QElapsedTimer running;
        running.start();
        for (int n = 1; n <= ToneBuffers && running.elapsed() < RunTimeoutMs; ++n) {
            const std::vector<uint8_t> buffer = tonwick::test::SineBytes(
                toneHz * std::exp2(cents / 1200.0), ToneAmplitude, int64_t{n - 1} * CaptureBufferSize);
            device->Record(buffer.data(), buffer.size());
            while (Form1.GetBufferCount() < n && running.elapsed() < RunTimeoutMs)
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        QApplication::processEvents();
        if (Form1.GetBufferCount() < ToneBuffers) {
            std::fprintf(stderr, "tonwick_screenshot: only %d of %d buffers arrived\n", Form1.GetBufferCount(),
                         ToneBuffers);
            return 1;
        }
    }

    // PNG at its strongest compression: the same pixels in the smallest file.
    const bool saved = window.grab().save(output, "PNG", 0);
    window.close();  // stops the run, as closing the program's window does
    if (!saved) {
        std::fprintf(stderr, "tonwick_screenshot: cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s\n", qPrintable(output));
    return 0;
}
