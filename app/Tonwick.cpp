// Tonwick's entry: reads the command line, picks the recording device behind
// the wave mapper, and runs either the window or the console front-end.
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "CommandLine.h"
#include "Console.h"
#include "Display.h"
#include "Format.h"
#include "FormBinding.h"
#include "Instrument.h"
#include "PlotFile.h"
#include "QtWindow.h"
#include "Settings.h"
#include "U_Tonwick.h"
#include "WaveInBackends.h"
#include "WindowExtras.h"
#include "WindowTexts.h"

namespace {

using tonwick::ExitInput;

// The window front-end: the main window and its message loop.
int RunWindow(int argc, char** argv, bool fromFile) {
    std::string why;
    // Asked before QApplication is constructed, because Qt ends the process itself when it cannot
    // reach a display. Here the user still gets the reason and the hint about the console, and the
    // exit status is 1.
    if (!platform::CanOpenDisplay(&why)) {
        std::fprintf(stderr, "tonwick: cannot open a window: %s; use 'tonwick --console' to run in the terminal\n",
                     why.c_str());
        return 1;
    }
    vcl::SetApplicationIdentity();
    QApplication app(argc, argv);
    vcl::TQtWindow Form1Window;
    // The order of these locals matters, since they are destroyed in reverse: the extras go before
    // the settings, instrument and form they were given, and the form goes before the window whose
    // controls it points to.
    TForm1 Form1(Form1Window);
    tonwick::BindForm(Form1Window, Form1);
    tonwick::TSettings settings;
    // Selects whose clock correction is read below: the one stored for the default source, or 0
    // for a sound file, whose rate is taken as exact.
    const std::string_view input = fromFile ? tonwick::SoundFileInputName : tonwick::DefaultInputName;
    tonwick::TInstrument instrument(Form1, !fromFile, {settings.A4Hz(), settings.ClockPpm(input)});
    tonwick::TWindowExtras extras({Form1Window, Form1, instrument, settings, fromFile});
    Form1Window.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    tonwick::TOptions options;
    // Any status but ExitDone ends the program with that status, before a file is inspected or a
    // front-end is built.
    if (int status = tonwick::ParseCommandLine(argc, argv, &options); status != tonwick::ExitDone) return status;
    if (options.Help) {
        std::fputs(tonwick::HelpText().c_str(), stdout);
        return 0;
    }
    if (options.Version) {
        std::printf("tonwick %s\n", TONWICK_VERSION);
        return 0;
    }

    platform::LoadNumericSettingsFromLocale();

    tonwick::TConsoleOptions console;
    if (!options.InputFile.empty()) {
        platform::TSoundFileInfo info;
        std::string error;
        if (!platform::InspectSoundFile(options.InputFile, &info, &error)) {
            std::fprintf(stderr, "tonwick: %s\n", error.c_str());
            return ExitInput;
        }
        // The file's length in capture buffers, from its frame count at the capture rate. A file
        // that does not fill even one buffer would never yield a reading, so it is turned away
        // here with ExitInput.
        console.FileBuffers = platform::SoundFileFrames(info, CaptureSampleRate) / CaptureBufferSize;
        if (console.FileBuffers < 1) {
            std::fprintf(stderr, "tonwick: %s: too short: not one full buffer of %d samples at %d Hz\n",
                         options.InputFile.c_str(), CaptureBufferSize, CaptureSampleRate);
            return ExitInput;
        }
        // The window shows the file as a live input would; the console and
        // the picture take it as fast as it is processed unless asked otherwise.
        const bool realtime = options.Realtime || (!options.Console && options.PlotFile.empty());
        // Chosen before any front-end runs, so that a recorder opened later finds the file behind
        // the wave mapper. With --console and no Realtime, realtime is false and the file is not
        // paced; for the window it is true either way.
        if (!platform::UseSoundFileWaveIn(options.InputFile, realtime, &error)) {
            std::fprintf(stderr, "tonwick: %s\n", error.c_str());
            return ExitInput;
        }
    }

    // Tested ahead of Console, so a command line that sets both gives the picture.
    if (!options.PlotFile.empty()) {
        tonwick::TPlotOptions plot;
        plot.InputName = options.InputFile;
        plot.Output = options.PlotFile;
        plot.Width = options.PlotWidth;
        plot.Height = options.PlotHeight;
        plot.Axis = options.PlotLogAxis ? tonwick::plot::TFrequencyAxis::Log : tonwick::plot::TFrequencyAxis::Linear;
        plot.FileBuffers = console.FileBuffers;
        // A temporary settings object is enough, as A4Hz returns a plain number: 440 unless a
        // value within 400 .. 480 is stored.
        plot.A4Hz = tonwick::TSettings().A4Hz();
        return tonwick::RunPlot(argc, argv, plot);
    }
    if (options.Console) return tonwick::RunConsole(argc, argv, console);
    return RunWindow(argc, argv, !options.InputFile.empty());
}
