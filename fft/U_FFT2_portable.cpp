// U_FFT2 kernels, portable build: GCC vector types lowered to whatever the
// target offers (SSE2 pairs on a baseline x86-64). See U_FFT2_kernels.h.
#include "fft/U_FFT2_kernels.h"

#define FFT_KERNEL_NAMESPACE fft_kernels_portable
#include "fft/U_FFT2_kernels.inc"
