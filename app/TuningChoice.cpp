// The tuning chosen by name. See TuningChoice.h.
#include "app/TuningChoice.h"

#include <utility>
#include <vector>

#include "app/ShownText.h"
#include "app/U_Tonwick.h"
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

// Each member is checked before its result is stored, so a failing member leaves its own setting
// as it was. A null optional skips its block, while an empty string is a set value and goes
// through it.
bool ApplyTuningChoice(const TTuningChoice& choice, meter::TMeterSettings* settings, std::string* error) {
    if (choice.temperament) {
        // Resolved on a copy, so that whatever a failed call left in it never reaches the
        // settings.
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
        // Tests for a missing value, not for zero: a pitch class of 0 passes.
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
    // An empty path drops only a4Degree; the key and a4Hz keep their values.
    if (choice.keyboardMap && choice.keyboardMap->empty()) settings->tuning.a4Degree.reset();
    if (choice.keyboardMap && !choice.keyboardMap->empty()) {
        meter::TKeyboardMap map;
        // Copied here, after the blocks above, so that the map is laid on the temperament and key
        // just chosen. Tuning and a4Hz are stored together, only once both loading and mapping
        // succeed.
        meter::TTuning tuning = settings->tuning;
        double a4Hz = settings->a4Hz;
        if (!meter::LoadKeyboardMap(*choice.keyboardMap, &map, error) ||
            !meter::MapKeyboard(map, &tuning, &a4Hz, error)) {
            *error = "--keyboard-map: " + *error;
            return false;
        }
        settings->tuning = std::move(tuning);
        settings->a4Hz = a4Hz;
    }
    return true;
}

void ListTuningTroubles(TForm1& form, std::vector<std::string> lines, bool now) {
    if (lines.empty()) return;
    // Must come before the handler is built, which moves the lines away.
    if (now)
        for (const std::string& line : lines) form.Memo1->Add(line);
    // The earlier handler is moved into the closure before the assignment replaces it, so handlers
    // chain. The form is held by reference and must outlive the handler.
    form.OnRecordingStarted = [&form, lines = std::move(lines), before = std::move(form.OnRecordingStarted),
                               listed = false]() mutable {
        // The earlier handler runs at every start, the listing once: RestartRecorder fires this
        // event too, and would otherwise repeat the lines.
        if (before) before();
        if (listed) return;
        listed = true;
        for (const std::string& line : lines) form.Memo1->Add(line);
    };
}

// What counts is whether a member is set, not its content: an instrument of "" in `over` replaces
// a stored one, and ApplyTuningChoice then clears the strings.
TTuningChoice Overlaid(TTuningChoice base, const TTuningChoice& over) {
    if (over.temperament) base.temperament = over.temperament;
    if (over.key) base.key = over.key;
    if (over.transposition) base.transposition = over.transposition;
    if (over.instrument) base.instrument = over.instrument;
    if (over.keyboardMap) base.keyboardMap = over.keyboardMap;
    return base;
}

}  // namespace tonwick
