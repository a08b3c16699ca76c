// Tonwick's entry: reads the command line, picks the recording device behind
// the wave mapper, and runs either the window or the console front-end.
#include <QApplication>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/Settings.h"
#include "app/ShownText.h"
#include "app/U_Tonwick.h"
#include "app/console/ConsoleOutput.h"
#include "app/console/ConsoleRun.h"
#include "app/console/Inputs.h"
#include "app/console/TonePlay.h"
#include "app/window/MainWindow.h"
#include "app/window/PlotFile.h"
#include "platform/Format.h"
#include "platform/qt/Display.h"
#include "platform/qt/QtWindow.h"
#include "platform/wavein/WaveInBackends.h"
#include "product/Texts.h"

namespace {

using tonwick::ExitInput;

// The window front-end: the main window and its message loop. QApplication
// gets Qt's own options from the command line (-style, -platform, ...); a
// platform or X display named there is the one the display check asks.
int RunWindow(char* program, const tonwick::TOptions& options, const std::string& fileName) {
    const bool fromFile = !options.InputFile.empty();
    for (const auto& [option, variable] : {std::pair{"platform", "QT_QPA_PLATFORM"}, std::pair{"display", "DISPLAY"}})
        if (const std::string value = tonwick::QtOptionValue(options.QtArguments, option); !value.empty())
            qputenv(variable, QByteArray::fromStdString(value));
    std::vector<std::string> words = options.QtArguments;
    std::vector<char*> qtArgv{program};
    for (std::string& word : words) qtArgv.push_back(word.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    std::string why;
    if (!platform::CanOpenDisplay(&why)) {
        std::fprintf(stderr, "tonwick: cannot open a window: %s; use 'tonwick --console' to run in the terminal\n",
                     why.c_str());
        return 1;
    }
    vcl::SetApplicationIdentity();
    QApplication app(qtArgc, qtArgv.data());
    tonwick::TMainWindowOptions windowOptions{fromFile, options.InputDevice, options.A4Hz, options.ClockPpm};
    windowOptions.tuning = options.Tuning;
    windowOptions.polyphony = options.Polyphony;
    windowOptions.fileName = fileName;
    windowOptions.speak = options.Speak;
    tonwick::TMainWindow window(windowOptions);
    window.PlaceOnScreens();
    window.Window().show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    tonwick::TOptions options;
    if (int status = tonwick::ParseCommandLine(argc, argv, &options); status != tonwick::ExitDone) return status;
    if (options.Help) return tonwick::PrintToStandardOutput(tonwick::HelpText());
    if (options.Version) return tonwick::PrintToStandardOutput("tonwick " TONWICK_VERSION "\n");

    if (options.ListInputs) return tonwick::ListInputs();
    if (!options.InputDevice.empty()) {
        if (int status = tonwick::CheckInputDevice(options.InputDevice); status != tonwick::ExitDone) return status;
        platform::ChooseSoundServerSource(options.InputDevice);
    }

    platform::LoadNumericSettingsFromLocale();

    if (!options.PlayTarget.empty()) {
        // The note is named as the console would name it.
        tonwick::TPlayOptions play;
        play.Target = options.PlayTarget;
        if (options.StoredSettings) {
            const tonwick::TSettings stored;
            play.Reading = stored.Reading(tonwick::DefaultInputName, options.A4Hz, std::nullopt, options.Tuning);
            play.LevelDbfs = options.PlayLevelDbfs.value_or(stored.ToneLevelDbfs());
            play.Seconds = options.PlaySeconds.value_or(stored.ToneSeconds());
        } else {
            play.Reading = tonwick::ChosenReading(options.A4Hz, std::nullopt, options.Tuning);
            play.LevelDbfs = options.PlayLevelDbfs.value_or(tonwick::DefaultToneLevelDbfs);
            play.Seconds = options.PlaySeconds.value_or(tonwick::DefaultToneSeconds);
        }
        return tonwick::PlayReferenceTone(play);
    }

    tonwick::TConsoleOptions console;
    console.GiveUpAfterSeconds = options.GiveUpAfterSeconds;
    console.InputName = !options.InputFile.empty() ? std::string(tonwick::SoundFileInputName) : options.InputDevice;
    console.A4Hz = options.A4Hz;
    console.ClockPpm = options.ClockPpm;
    console.Tuning = options.Tuning;
    console.StoredSettings = options.StoredSettings;
    console.CalibrateHz = options.CalibrateHz;
    console.Format = options.Format;
    console.ReadingsPerSecond = options.ReadingsPerSecond;
    if (options.Polyphony) console.Polyphony = *options.Polyphony;
    console.OutputFile = options.OutputFile;
    if (!options.InputFile.empty()) {
        // The window shows the file as a live input would; the console and
        // the picture take it as fast as it is processed unless asked otherwise.
        const bool realtime = options.Realtime || (!options.Console && options.PlotFile.empty());
        platform::TSoundFileInfo info;
        std::string error;
        // Opened once, here, and read through that handle: a pipe works.
        if (!platform::UseSoundFileWaveIn(options.InputFile, realtime, &error, &info) ||
            !platform::CheckSoundFileRate(info, CaptureSampleRate, &error)) {
            std::fprintf(stderr, "tonwick: %s\n", tonwick::Escaped(error).c_str());
            return ExitInput;
        }
        // A length that the header gives must hold one full buffer; a file
        // of unknown length is judged by what it delivers (Console.h).
        const std::optional<int64_t> frames = platform::SoundFileFrames(info, CaptureSampleRate);
        if (frames && *frames / CaptureBufferSize < 1) {
            std::fprintf(stderr, "tonwick: %s\n", tonwick::Escaped(tonwick::TooShortText(info.name)).c_str());
            return ExitInput;
        }
        console.FileName = info.name;
    }

    if (!options.PlotFile.empty()) {
        tonwick::TPlotOptions plot;
        plot.InputName = console.FileName;
        plot.Output = options.PlotFile;
        plot.Width = options.PlotWidth;
        plot.Height = options.PlotHeight;
        plot.Axis = options.PlotLogAxis ? tonwick::plot::TFrequencyAxis::Log : tonwick::plot::TFrequencyAxis::Linear;
        // The reading as the console's: the stored settings (unless told to
        // take none), each replaced by the command line's.
        const meter::TMeterSettings reading =
            options.StoredSettings
                ? tonwick::TSettings().Reading(tonwick::SoundFileInputName, options.A4Hz, std::nullopt, options.Tuning)
                : tonwick::ChosenReading(options.A4Hz, std::nullopt, options.Tuning);
        plot.A4Hz = reading.a4Hz;
        plot.ClockPpm = options.ClockPpm.value_or(0.0);
        plot.Tuning = reading.tuning;
        // Drawn offscreen whatever Qt's options say.
        return tonwick::RunPlot(1, argv, plot);
    }
    if (options.Console) return tonwick::RunConsole(argc, argv, console);
    return RunWindow(argv[0], options, console.FileName);
}
