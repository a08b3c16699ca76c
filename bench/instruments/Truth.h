// The truth the readings of tonwick_instruments are held against.
#pragma once

#include "bench/instruments/Corpus.h"

namespace instruments {

// Measures on the item's sound whether each buffer sounds and its truth:
// a rendered note's first partial (or a clear higher one divided by its
// number), measured over the whole note and over each buffer's span; a
// generated tone's mean frequency over each buffer from its construction; a
// vowel's mean fundamental per buffer by a normalised autocorrelation on
// short windows. Sets
// item.dropped where a note has no truth to hold readings against.
void MeasureTruth(TItem& item, const TSound& sound);

// The same truth over [fromS, toS) rather than a buffer's span (after
// MeasureTruth); 0 where the item has none.
double SpanTruthHz(const TItem& item, const TSound& sound, double fromS, double toS);

}  // namespace instruments
