// One run of the program as it was asked for. See RunRequest.h.
#include "app/RunRequest.h"

#include "app/Settings.h"

namespace tonwick {

TRunRequest MakeRunRequest(const TOptions& commandLine, const std::string& fileName) {
    TRunRequest request;
    request.commandLine = commandLine;
    request.fileName = fileName;
    // FromFile() looks at request.commandLine, so the command line has to be copied in before this
    // line. The name chosen here also picks which stored clock correction the reading gets below.
    request.inputName = request.FromFile() ? std::string(SoundFileInputName) : commandLine.InputDevice;
    const TSettings stored;
    if (commandLine.StoredSettings) {
        request.reading = stored.Reading(request.inputName, commandLine.A4Hz, commandLine.ClockPpm, commandLine.Tuning);
        request.toneLevelDbfs = commandLine.PlayLevelDbfs.value_or(stored.ToneLevelDbfs());
        request.toneSeconds = commandLine.PlaySeconds.value_or(stored.ToneSeconds());
    } else {
        request.reading = ChosenReading(commandLine.A4Hz, commandLine.ClockPpm, commandLine.Tuning);
        request.toneLevelDbfs = commandLine.PlayLevelDbfs.value_or(DefaultToneLevelDbfs);
        request.toneSeconds = commandLine.PlaySeconds.value_or(DefaultToneSeconds);
    }
    // The window runs only when none of --console, --plot and --play is asked for. Only then can
    // the stored strum or tones mode apply, and a mode on the command line still wins. A console
    // run without one gets the default TPolyphonySettings even if the window last stored "tones".
    const bool window = !commandLine.Console && commandLine.PlotFile.empty() && commandLine.PlayTarget.empty();
    request.polyphony = commandLine.Polyphony.value_or(
        window && commandLine.StoredSettings ? stored.Polyphony() : meter::TPolyphonySettings{});
    // As the runs have always listed them, with or without the stored settings.
    request.tuningTroubles = stored.StoredTuningTroubles(commandLine.Tuning);
    return request;
}

}  // namespace tonwick
