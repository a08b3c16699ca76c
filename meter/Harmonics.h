// The pitch of a buffer from its whole harmonic series, and the course of
// one partial's frequency through the buffer. TMeter (Meter.h) decides with
// these which line is the fundamental and whether the sine fit of
// Estimators.h describes it or the line is spread (vibrato, ensemble,
// glides, decays).
//
// - The spectrum is looked at through a Hann window formed from the
//   rectangular bins (Y_k = X_k / 2 - (X_k-1 + X_k+1) / 4): its leakage
//   falls as the cube of the distance, so that weak partials and the floor
//   between them show beside strong ones.
// - The floor is the median of the mean power of blocks of bins: partials
//   fill few blocks, noise all of them.
// - Peaks are the local maxima that stand out of the floor; each candidate
//   fundamental (a strong peak divided by 1 .. MaxCandidateDivisor) is
//   scored by the peaks it explains as its partials, less those it leaves
//   unexplained and the partials it predicts below its highest explained
//   one that are missing (which is what an octave too low leaves).
//   Stretched partials of real strings are matched with a tolerance that
//   grows with the partial number.
// - A partial's course: its band of bins shifted to zero and transformed
//   back to a few dozen points over the buffer, whose phase steps give the
//   instantaneous frequency; its power-weighted mean is the line's mean
//   frequency, a sine fitted to it the vibrato.
//
// Frequencies are in bins of the buffer's transform. Standard library only;
// any thread, no state.
#pragma once

#include <cstdint>

#include "meter/Estimators.h"

namespace meter {

// Hann-windowed power |Y_k|^2 of bins 1 .. Bins()-2 into power[0 ..
// Bins()-1] (the outer two 0). White noise of variance s^2 per sample
// gives 3/8 s^2 in every bin.
void HannPower(const TSpectrumView& spectrum, double* power);
inline constexpr double HannNoiseGain = 3.0 / 8.0;

// The noise floor of power[kLo .. kHi]: the median of the means of blocks
// of FloorBlockBins (fewer blocks than three: the mean of the range).
inline constexpr int32_t FloorBlockBins = 64;
double SpectrumFloor(const double* power, int32_t kLo, int32_t kHi);

struct TPeak {
    int32_t bin = 0;     // the local maximum
    double bins = 0.0;   // its frequency, interpolated
    double power = 0.0;  // Hann power at the maximum
    // Merged from peaks of which another stands within SpreadMemberDb of
    // the strongest (MergeSpreadLines): not one sine.
    bool spread = false;
};
inline constexpr double SpreadMemberDb = 20.0;

// The local maxima of power[kLo .. kHi] at or above `threshold`, the
// strongest `maxPeaks` of them in order of frequency; returns their count.
int32_t FindPeaks(const double* power, int32_t kLo, int32_t kHi, double threshold, TPeak* peaks, int32_t maxPeaks);

// Peaks closer than `maxGapBins` to their neighbour merged into one line
// each (the side peaks of a vibrato, the voices of an ensemble): at the
// power-weighted mean of their frequencies, with their summed power and the
// strongest one's bin. Returns the new count.
int32_t MergeSpreadLines(TPeak* peaks, int32_t count, double maxGapBins);

// A tone of a step or two is rounded to a square-ish wave whose harmonics
// above half the rate fold back into the band, between the tone's own
// partials (at 882 Hz in 8 bits at 11025 Hz: 435, 447, 1319, 1331 Hz ...).
// Removes the peaks weaker than `peaks[strongest]` that lie at such a
// folded harmonic of it and at none of its unfolded ones; returns the new
// count (the peaks keep their order).
int32_t DropFoldedRounding(TPeak* peaks, int32_t count, int32_t strongest, int32_t numPoints);

inline constexpr int32_t MaxPartialNumber = 40;  // partials looked for above a fundamental
inline constexpr int32_t MaxPeaks = 64;          // peaks ChooseFundamental looks at

struct THarmonicChoice {
    bool ok = false;
    double f0Bins = 0.0;  // the candidate chosen (within the matching tolerance of the fundamental)
    // Per peak (in the order given): the partial it was taken as, 0 for
    // none. At most one peak per partial number.
    int32_t partialOf[MaxPeaks] = {};
    double score = 0.0;
};

// The fundamental that best explains `peaks` (at most MaxPeaks) as a
// harmonic series at or above `minBins`. A previous fundamental (0: none)
// is preferred where the evidence is nearly even, so that a sustained note
// keeps its octave from buffer to buffer. A series without its first
// partial whose odd partials are all weak beside the even ones (a voice
// whose pulses alternate in strength) is read at the octave above; so is a
// series of at least three even partials and a single weaker odd one (a
// high tone with a pure line an octave below it or a fifth above it). A
// series whose partials at the multiples of 2 hold all but 18 dB of its
// power (14 dB with three partials there), or
// at the multiples of 3 all but 12 dB, is read at 2 or 3 times its
// fundamental: a louder note beside a quieter one an octave below or a
// fifth above or below, whose partials the lower series explains together;
// a held series such as that is read at the loud note as well, given at
// least three partials at the multiples. A previous fundamental that is
// `previousSteady` (read in the buffers before it, not one buffer's jump)
// is kept against a series at half or a third of it while the partials
// they share carry 3 dB more power than the others: a plucked note keeps
// its name as it decays beside a sustained quieter one that the lower
// series would explain together with it. From `highBins` up (0: nowhere)
// a series with one or two partials at the multiples of 2 or 3 is read at
// the loud note where they hold all but 10 dB: a nearly pure high note
// beside a quieter one. A series whose odd partials stop low, at least
// five even ones above them, is read at the octave above.
THarmonicChoice ChooseFundamental(const TPeak* peaks, int32_t count, double minBins, double previousBins,
                                  bool previousSteady = true, double highBins = 0.0);

// How far partial h of a fundamental f0 (bins) may lie from h f0.
double PartialTolerance(int32_t h, double f0Bins);

// The course of one partial through the buffer.
struct TLineTrack {
    bool ok = false;
    double meanBins = 0.0;          // power-weighted mean frequency
    double spreadBins = 0.0;        // weighted RMS of the frequency about its course (the vibrato taken off)
    double varMeanBins = 0.0;       // variance of meanBins against the line's mean over a longer span
    double effectiveSamples = 0.0;  // independent points of the course
    // A periodic frequency modulation: its depth (peak deviation, bins)
    // and rate (cycles per buffer), 0 when there is none.
    double vibratoDepthBins = 0.0;
    double vibratoCycles = 0.0;
};

// The course of the partial near `centreBins`, from the bins within
// `halfWidth` of it (2 .. 48; smaller than half the spacing of partials).
TLineTrack TrackLine(const TSpectrumView& spectrum, double centreBins, int32_t halfWidth);

}  // namespace meter
