// One run of the program as it was asked for. See RunRequest.h.
#include "app/RunRequest.h"

#include "app/Settings.h"

namespace tonwick {

TRunRequest MakeRunRequest(const TOptions& commandLine, const std::string& fileName) {
    TRunRequest request;
    request.CommandLine = commandLine;
    request.FileName = fileName;
    request.InputName = request.FromFile() ? std::string(SoundFileInputName) : commandLine.InputDevice;
    const TSettings stored;
    if (commandLine.StoredSettings) {
        request.Reading =
            stored.Reading(request.InputName, commandLine.A4Hz, commandLine.ClockPpm, commandLine.Tuning);
        request.ToneLevelDbfs = commandLine.PlayLevelDbfs.value_or(stored.ToneLevelDbfs());
        request.ToneSeconds = commandLine.PlaySeconds.value_or(stored.ToneSeconds());
    } else {
        request.Reading = ChosenReading(commandLine.A4Hz, commandLine.ClockPpm, commandLine.Tuning);
        request.ToneLevelDbfs = commandLine.PlayLevelDbfs.value_or(DefaultToneLevelDbfs);
        request.ToneSeconds = commandLine.PlaySeconds.value_or(DefaultToneSeconds);
    }
    // As the runs have always listed them, with or without the stored settings.
    request.TuningTroubles = stored.StoredTuningTroubles(commandLine.Tuning);
    return request;
}

}  // namespace tonwick
