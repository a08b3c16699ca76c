// The tuning chosen by name. See TuningChoice.h.
#include "app/TuningChoice.h"

#include <vector>

#include "app/ShownText.h"
#include "meter/Tuning.h"

namespace tonwick {
namespace {

// "C, Bb, Eb, F, G".
std::string Listed(const std::vector<std::string_view>& names) {
    std::string text;
    for (const std::string_view name : names) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

}  // namespace

bool ApplyTuningChoice(const TTuningChoice& choice, meter::TMeterSettings* settings, std::string* error) {
    if (choice.temperament) {
        meter::TTuning tuning = settings->tuning;
        if (!meter::ResolveTemperament(*choice.temperament, &tuning, error)) {
            // The scale's name, path or line in the reason is the user's:
            // escaped, and the whole clipped to a line.
            *error = "--temperament: " + Clipped(*error, 3 * ClipBytes);
            return false;
        }
        settings->tuning = std::move(tuning);
    }
    if (choice.key) {
        const std::optional<int> key = meter::ParsePitchClass(*choice.key);
        if (!key) {
            *error = "--key: not a note name (C, C#, Db, ... B): '" + Clipped(*choice.key) + "'";
            return false;
        }
        settings->tuning.keyPitchClass = *key;
    }
    if (choice.transposition) {
        const std::optional<int> semitones = meter::TranspositionSemitones(*choice.transposition);
        if (!semitones) {
            *error = "--transposition: not one of " + Listed(meter::TranspositionNames()) + ": '" +
                     Clipped(*choice.transposition) + "'";
            return false;
        }
        settings->tuning.transpositionSemitones = *semitones;
    }
    if (choice.instrument) {
        if (choice.instrument->empty()) {
            settings->strings = {};
        } else if (const std::optional<meter::TStringPreset> preset = meter::StringPreset(*choice.instrument)) {
            settings->strings = *preset;
        } else {
            *error = "--instrument: unknown instrument '" + Clipped(*choice.instrument) + "' (" +
                     Listed(meter::StringPresetNames()) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace tonwick
