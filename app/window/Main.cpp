// Tonwick's entry: reads the command line, picks the recording device behind
// the wave mapper, builds the run's request (app/RunRequest.h) and hands it
// to the front-end that runs: --play, the --plot picture, the console or the
// window.
#include <cstdint>
#include <optional>
#include <string>

#include "app/CommandLine.h"
#include "app/ConsoleOptions.h"
#include "app/ErrorLine.h"
#include "app/RunRequest.h"
#include "app/ShownText.h"
#include "app/U_Tonwick.h"
#include "app/console/ConsoleOutput.h"
#include "app/console/ConsoleRun.h"
#include "app/console/Inputs.h"
#include "app/console/TonePlay.h"
#include "app/window/PlotFile.h"
#include "app/window/WindowRun.h"
#include "platform/Format.h"
#include "platform/wavein/WaveInBackends.h"

namespace {

using tonwick::ExitInput;

// Makes the sound file of `options` the wave mapper's device, opened once
// and read through that handle (a pipe works): the window shows the file as
// a live input would; the console and the picture take it as fast as it is
// processed unless asked otherwise. ExitDone with *name = the file as texts
// name it, or ExitInput after one line on standard error.
int UseSoundFile(const tonwick::TOptions& options, std::string* name) {
    const bool realtime = options.Realtime || (!options.Console && options.PlotFile.empty());
    platform::TSoundFileInfo info;
    std::string error;
    if (!platform::UseSoundFileWaveIn(options.InputFile, realtime, &error, &info) ||
        !platform::CheckSoundFileRate(info, CaptureSampleRate, &error)) {
        tonwick::ErrorLine(tonwick::Escaped(error));
        return ExitInput;
    }
    // A length that the header gives must hold one full buffer; a file of
    // unknown length is judged by what it delivers (ConsoleOptions.h).
    const std::optional<int64_t> frames = platform::SoundFileFrames(info, CaptureSampleRate);
    if (frames && *frames / CaptureBufferSize < 1) {
        tonwick::ErrorLine(tonwick::Escaped(tonwick::TooShortText(info.name)));
        return ExitInput;
    }
    *name = info.name;
    return tonwick::ExitDone;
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

    // The note is named as the console would name it.
    if (!options.PlayTarget.empty()) return tonwick::PlayReferenceTone(tonwick::MakeRunRequest(options));

    std::string fileName;
    if (!options.InputFile.empty())
        if (int status = UseSoundFile(options, &fileName); status != tonwick::ExitDone) return status;
    const tonwick::TRunRequest request = tonwick::MakeRunRequest(options, fileName);

    // Drawn offscreen whatever Qt's options say.
    if (!options.PlotFile.empty()) return tonwick::RunPlot(1, argv, request);
    if (options.Console) return tonwick::RunConsole(argc, argv, request);
    return tonwick::RunWindow(argv[0], request);
}
