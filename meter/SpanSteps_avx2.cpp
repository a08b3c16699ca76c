// A span's copy into whole steps for processors with AVX2: this file alone
// is compiled with -mavx2 (no FMA), and only entered after SpanSteps.cpp has
// checked the processor. See SpanSteps_kernel.inc.
#define SPAN_STEPS_NAMESPACE span_steps_avx2
#include "meter/SpanSteps_kernel.inc"
