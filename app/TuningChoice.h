// The notes' tuning as the user chooses it by name, on the command line or
// in the settings, and how those names become the reading's settings
// (meter/Tuning.h). Called by the command line, the settings and the
// window's reading settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meter/Meter.h"

class TForm1;

namespace tonwick {

// The notes' tuning as the user chose it, by name: a temperament's name
// (meter::TemperamentNames) or a Scala file's path, a key ("C", "F#",
// "Bb"), a transposition (meter::TranspositionNames), an instrument
// (meter::StringPresetNames, "" for none) and a Scala keyboard map's path
// ("" for none). Unset members keep what is stored.
struct TTuningChoice {
    std::optional<std::string> temperament;
    std::optional<std::string> key;
    std::optional<std::string> transposition;
    std::optional<std::string> instrument;
    std::optional<std::string> keyboardMap = std::nullopt;  // last and defaulted: lists of the first four stay valid
};
inline constexpr std::string_view DefaultTemperament = "equal";
inline constexpr std::string_view DefaultKey = "C";
inline constexpr std::string_view DefaultTransposition = "C";
inline constexpr std::string_view DefaultInstrument = "";
inline constexpr std::string_view DefaultKeyboardMap = "";

// Applies the set members of `choice` to settings->tuning and ->strings.
// A keyboard map is applied last, to the tuning as it then stands: its
// middle key becomes the key and its reference sets settings->a4Hz
// (meter::MapKeyboard). False with *error naming the option
// ("--temperament: FILE:LINE: reason", "--key: ...") at the first member
// that is not valid; what was applied before it stays.
bool ApplyTuningChoice(const TTuningChoice& choice, meter::TMeterSettings* settings, std::string* error);

// `over`'s set members in place of `base`'s.
TTuningChoice Overlaid(TTuningChoice base, const TTuningChoice& over);

// Lists `lines` (TSettings::StoredTuningTroubles) in the form's memo after
// the first Start that records, below the board, and with `now` at once as
// well (the window's memo before Start, which clears it). Takes the form's
// OnRecordingStarted, calling what was set there before.
void ListTuningTroubles(TForm1& form, std::vector<std::string> lines, bool now);

}  // namespace tonwick
