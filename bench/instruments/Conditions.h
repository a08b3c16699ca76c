// The conditions people play in, made at run time from the corpus's own
// rendered notes for tonwick_instruments --conditions: a room's
// reverberation, pink and brown noise at 20 and 10 dB SNR, a telephone's
// band, a round trip through a low-bit-rate codec, a second note of
// another instrument 15 dB quieter a fifth or an octave above or below, and
// a struck or plucked note's long release. The
// truth of such a note stays the clean note's; pitch steps inside steady
// tones are measured apart (--steps), on tones generated in memory.
#pragma once

#include <string>
#include <vector>

#include "bench/instruments/Corpus.h"

namespace instruments {

struct TCondition {
    const char* name;
    const char* folder;  // under the corpus's conditions/
};
inline const TCondition Conditions[] = {
    {"clean", "clean"},
    {"room reverb", "reverb"},
    {"pink noise 20 dB", "pink20"},
    {"pink noise 10 dB", "pink10"},
    {"brown noise 20 dB", "brown20"},
    {"brown noise 10 dB", "brown10"},
    {"phone band", "phone"},
    {"ogg 32 kb/s", "ogg"},
    {"2nd, fifth above", "fifth-up"},
    {"2nd, fifth below", "fifth-down"},
    {"2nd, octave above", "octave-up"},
    {"2nd, octave below", "octave-down"},
    {"release 20 dB/s", "release"},
};

// The release: struck and plucked notes (keyboard, guitar, bass) that
// fall from buffer 2 on by ReleaseDbPerSecond more than by themselves, to
// about -60 dB below their own decay at the end of buffer 5; read over
// their whole decay, they count where they still sound (RMS above
// ReleaseSoundingDbfs, not where the clean note does), so that their
// figures show which reader goes quiet first.
inline constexpr double ReleaseDbPerSecond = 20.0;
inline constexpr double ReleaseSoundingDbfs = -70.0;
inline bool IsRelease(const std::string& condition) { return condition == "release 20 dB/s"; }

// The notes of `corpus` (every `everyNth` of each family and bank) in every
// condition: items whose path is the conditioned file and whose cleanPath
// is the note's own.
std::vector<TItem> ConditionedNotes(const std::vector<TItem>& corpus, const fs::path& dir, int everyNth);

// Makes the conditioned file of `item` from its clean one (made already)
// where it is missing: "" or what went wrong. "clean" reads the clean file.
std::string MakeConditioned(const TItem& item);

// Pitch steps: a steady tone (6 partials) that steps by `cents` at
// StepAtSeconds, read by the sliding reader at `readingsPerSecond`.
inline constexpr double StepAtSeconds = 2.0;
struct TStepResult {
    double seconds = -1.0;  // from the step to the first reading from which all read the new pitch; -1: never
    int beyond = 0;         // readings beyond the two pitches (by more than their tolerance)
    int noTone = 0;         // readings after the tone's start without a tone
};
TStepResult MeasureStep(double f0Hz, double cents, double readingsPerSecond, unsigned seed);
// The same tone read by aubio's yin (aubiopitch -p yin, its own hop of 256
// samples) from a file written for it: its readings carry no uncertainty,
// so that the full value is within 0.1 cent. noTone -1: aubio did not run.
TStepResult MeasureStepAubio(double f0Hz, double cents, double readingsPerSecond, unsigned seed);

}  // namespace instruments
