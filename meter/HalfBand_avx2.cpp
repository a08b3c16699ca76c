// The half-band filter's sums for processors with AVX2: this file alone is
// compiled with -mavx2 (no FMA), and only entered after HalfBand.cpp has
// checked the processor. See HalfBand_kernel.inc.
#define HALF_BAND_NAMESPACE half_band_avx2
#include "meter/HalfBand_kernel.inc"
