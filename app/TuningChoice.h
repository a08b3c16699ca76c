// The notes' tuning as the user chooses it by name, on the command line or
// in the settings, and how those names become the reading's settings
// (meter/Tuning.h). Called by the command line, the settings and the
// window's reading settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "meter/Meter.h"

namespace tonwick {

// The notes' tuning as the user chose it, by name: a temperament's name
// (meter::TemperamentNames) or a Scala file's path, a key ("C", "F#",
// "Bb"), a transposition (meter::TranspositionNames) and an instrument
// (meter::StringPresetNames, "" for none). Unset members keep what is stored.
struct TTuningChoice {
    std::optional<std::string> temperament;
    std::optional<std::string> key;
    std::optional<std::string> transposition;
    std::optional<std::string> instrument;
};
inline constexpr std::string_view DefaultTemperament = "equal";
inline constexpr std::string_view DefaultKey = "C";
inline constexpr std::string_view DefaultTransposition = "C";
inline constexpr std::string_view DefaultInstrument = "";

// Applies the set members of `choice` to settings->tuning and ->strings.
// False with *error naming the option ("--temperament: FILE:LINE: reason",
// "--key: ...") at the first member that is not valid; what was applied
// before it stays.
bool ApplyTuningChoice(const TTuningChoice& choice, meter::TMeterSettings* settings, std::string* error);

}  // namespace tonwick
