// TONWICK_FOR_AVX2_TOO before a function of meter/ gives it a second copy
// built for AVX2, which the loader picks where the processor has it. Only
// for loops whose results do not depend on the instructions: element by
// element, or integer sums (the tree builds without contraction into fused
// multiply-adds, and without reassociation). Not under ThreadSanitizer,
// whose runtime is not up yet when the loader picks the copy. Used inside
// meter/ only.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TONWICK_FOR_AVX2_TOO
#else
#define TONWICK_FOR_AVX2_TOO [[gnu::target_clones("avx2", "default")]]
#endif
