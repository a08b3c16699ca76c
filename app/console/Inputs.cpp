// The recording inputs for the front-ends. See Inputs.h.
#include "app/console/Inputs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/ErrorLine.h"
#include "app/ShownText.h"

namespace tonwick {

// The search runs on a lower-cased copy, so "MONITOR" and "Monitor" both count, while the returned
// text keeps its own spelling.
std::string InputLabel(const platform::TSoundServerSource& source) {
    if (!source.monitor) return source.description;
    std::string lower = source.description;
    // The unsigned char parameter matters: tolower is undefined for a negative value, which a
    // plain char holding a UTF-8 byte can be.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("monitor") != std::string::npos) return source.description;
    return source.description + std::string(MonitorMark);
}

int ListInputs() {
    platform::TSoundServerSources list;
    if (!platform::ListSoundServerSources(&list)) {
        ErrorLine("cannot list the inputs: no sound server (PulseAudio or PipeWire) answers");
        return ExitInput;
    }
    // Measured on the escaped names, since those are printed: if the longest takes 12 bytes, every
    // label follows 14. An empty list prints nothing and still gives ExitDone.
    std::size_t width = 0;
    for (const platform::TSoundServerSource& source : list.sources)
        width = std::max(width, Escaped(source.name).size());
    for (const platform::TSoundServerSource& source : list.sources)
        std::printf("%-*s  %s\n", static_cast<int>(width), Escaped(source.name).c_str(),
                    Escaped(InputLabel(source)).c_str());
    return ExitDone;
}

int CheckInputDevice(const std::string& name) {
    platform::TSoundServerSources list;
    // The list is searched only after a successful listing.
    if (!platform::ListSoundServerSources(&list) || list.Find(name)) return ExitDone;
    return UsageError("--input-device: the sound server has no input named '" + Clipped(name) + "'", "--list-inputs");
}

}  // namespace tonwick
