// Pictures of a sound file without a display. See PlotFile.h.
#include "app/window/PlotFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QSvgGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/ConsoleOptions.h"
#include "app/ErrorLine.h"
#include "app/ReadingSource.h"
#include "app/ShownText.h"
#include "app/U_Tonwick.h"
#include "app/WholeFile.h"
#include "platform/QtMemoryWindow.h"
#include "product/Texts.h"

namespace tonwick {
namespace {

// The spectrum takes this share of the picture's height, the history the rest.
constexpr double SpectrumShare = 0.56;
// Tick labels grow with the picture: one pixel of type per this many pixels
// of its height, or of its width over the default's aspect, whichever is
// less; 12 at least.
constexpr double PixelsPerFontPixel = 60.0;
constexpr double DefaultAspect = 1.6;
constexpr int MinFontPixels = 12;
// How often the run is checked for having stopped on its own, ms.
constexpr int WatchdogMs = 250;

// The picture run's standard error carries its own one line. Qt's notes
// about the place it runs in ("QStandardPaths: XDG_RUNTIME_DIR not set",
// fonts it looked for) say nothing about the picture and stay off it; its
// critical and fatal messages still go through.
QtMessageHandler qtHandler = nullptr;
void QuietQt(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) qtHandler(type, context, message);
}

void CannotWrite(const std::string& path, const std::string& why) {
    ErrorLine("cannot write " + Escaped(path) + ": " + why);
}

bool IsSvg(const std::string& path) {
    return QString::fromStdString(path).endsWith(QLatin1String(".svg"), Qt::CaseInsensitive);
}

// Which of two buffers has the stronger tone: one with a tone beats one
// without; then the larger amplitude of the largest component.
bool Stronger(const TBufferReading& candidate, const plot::TSpectrumFrame& best) {
    if (candidate.reading.tone != best.reading.tone) return candidate.reading.tone;
    return candidate.analysis.LargestAmplitude > best.largestAmplitude;
}

}  // namespace

void DrawFilePicture(QPainter& painter, const QRect& area, const plot::TSpectrumFrame* strongest,
                     const plot::THistory& history, plot::TFrequencyAxis axis, const QString& fileName, bool vector) {
    const double size = std::min(area.width() / DefaultAspect, static_cast<double>(area.height()));
    const int fontPixels = std::max(MinFontPixels, static_cast<int>(std::lround(size / PixelsPerFontPixel)));
    plot::TStyle style =
        plot::StyleFor(QGuiApplication::palette(), QFontDatabase::systemFont(QFontDatabase::GeneralFont), fontPixels);
    style.vector = vector;
    const int spectrumHeight = static_cast<int>(std::lround(area.height() * SpectrumShare));
    const QRect top(area.left(), area.top(), area.width(), spectrumHeight);
    const QRect bottom(area.left(), area.top() + spectrumHeight, area.width(), area.height() - spectrumHeight);

    const QString spectrumTitle = strongest ? QStringLiteral("%1: spectrum of buffer # %2 at %3 s, the strongest tone")
                                                  .arg(fileName)
                                                  .arg(strongest->buffer)
                                                  .arg(plot::Number(strongest->tSeconds, 1))
                                            : fileName + QStringLiteral(": spectrum");
    plot::DrawSpectrum(painter, top, strongest, axis, style, spectrumTitle);
    QString historyTitle = QStringLiteral("Reading over the file, %1 buffers").arg(history.Points().size());
    if (strongest && strongest->reading.tone)
        historyTitle += QStringLiteral("; strongest: ") + QString::fromStdString(FormatReadingText(strongest->reading));
    plot::DrawHistory(painter, bottom, history, style, historyTitle, false);
}

int RunPlot(int argc, char** argv, const TRunRequest& request) {
    const TOptions& options = request.commandLine;
    const std::string& outputPath = options.PlotFile;
    const std::string& inputName = request.fileName;
    const plot::TFrequencyAxis axis = options.PlotLogAxis ? plot::TFrequencyAxis::Log : plot::TFrequencyAxis::Linear;
    // Opened first, so that a path that cannot be written is refused before
    // the file is run; written in full or not at all (WholeFile.h).
    TWholeFile output;
    if (std::string why; !output.Open(outputPath, &why)) {
        CannotWrite(outputPath, why);
        return 1;
    }

    // The picture never needs a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qtHandler = qInstallMessageHandler(QuietQt);
    QGuiApplication app(argc, argv);

    vcl::TQtMemoryWindow window;
    TForm1 form(window);
    // The request's reference, clock correction and tuning; the picture
    // names no strings.
    meter::TMeterSettings settings(request.reading.a4Hz, request.reading.clockPpm);
    settings.tuning = request.reading.tuning;
    TReadingSource source(form, false, settings);
    plot::THistory history(0.0);
    plot::TSpectrumFrame strongest;
    bool haveStrongest = false;
    source.Subscribe([&](const TBufferReading& reading) {
        history.Add(reading);
        if (!haveStrongest || Stronger(reading, strongest)) {
            strongest.Assign(reading);
            haveStrongest = true;
        }
    });

    bool finished = false;
    bool complete = false;
    auto finish = [&](bool allBuffers) {
        if (finished) return;
        finished = true;
        complete = allBuffers;
        form.StopBtnClick(nullptr);
        // Quits once the notifications the stop caused have been handled.
        window.Handle()->Post([] { QCoreApplication::quit(); });
    };
    // The file's data has ended, its last full buffer processed.
    form.OnInputEnded = [&] { window.Handle()->Post([&] { finish(true); }); };
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (!form.IsRecording()) finish(false);
    });
    watchdog.start(WatchdogMs);
    window.Handle()->Post([&] {
        form.FormActivate(nullptr);
        form.StartBtnClick(nullptr);
    });
    app.exec();

    if (complete && form.GetBufferCount() < 1) {
        ErrorLine(Escaped(TooShortText(inputName)));
        return 1;
    }
    if (!complete) {
        const TWaveIn* recorder = form.GetWaveIn();
        const std::string why = recorder && !recorder->LastMessage.empty() ? recorder->LastMessage : "no reason given";
        ErrorLine(Escaped(inputName) + ": the recording stopped after " + std::to_string(form.GetBufferCount()) +
                  " buffers: " + Escaped(OneLine(why)));
        return 1;
    }

    const QString fileName = QFileInfo(QString::fromStdString(inputName)).fileName();
    const QRect area(0, 0, options.PlotWidth, options.PlotHeight);
    const plot::TSpectrumFrame* frame = haveStrongest ? &strongest : nullptr;
    // Drawn into memory, then written in one go: no encoder writes to the
    // file, so every write is this program's own and checked.
    QBuffer picture;
    picture.open(QIODevice::WriteOnly);
    bool written = false;
    if (IsSvg(outputPath)) {
        QSvgGenerator svg;
        svg.setOutputDevice(&picture);
        svg.setSize(area.size());
        svg.setViewBox(area);
        svg.setTitle(fileName);
        svg.setDescription(QStringLiteral("Spectrum and reading history by tonwick"));
        QPainter painter;
        written = painter.begin(&svg);
        if (written) {
            DrawFilePicture(painter, area, frame, history, axis, fileName, true);
            written = painter.end();
        }
    } else {
        QImage image(area.size(), QImage::Format_RGB32);
        image.fill(QGuiApplication::palette().color(QPalette::Window));
        {
            QPainter painter(&image);
            DrawFilePicture(painter, area, frame, history, axis, fileName, false);
        }
        written = image.save(&picture, "PNG");
    }
    if (!written) {
        CannotWrite(outputPath, "the picture could not be drawn");
        return 1;
    }
    const QByteArray& bytes = picture.data();
    if (std::string why;
        !output.Commit(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), &why)) {
        CannotWrite(outputPath, why);
        return 1;
    }
    return 0;
}

}  // namespace tonwick
