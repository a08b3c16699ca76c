// What a console run is asked to do. See ConsoleOptions.h.
#include "app/ConsoleOptions.h"

#include "analysis/Analysis.h"

namespace tonwick {

std::string TooShortText(const std::string& fileName) {
    return fileName + ": too short: not one full buffer of " + std::to_string(CaptureBufferSize) + " samples at " +
           std::to_string(CaptureSampleRate) + " Hz";
}

}  // namespace tonwick
