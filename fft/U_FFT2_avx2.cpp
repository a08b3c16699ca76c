// U_FFT2 kernels, AVX2 build (this file alone is compiled with -mavx2, no
// FMA, so products and sums stay separately rounded). Only entered after a
// run-time check that the CPU has AVX2. See U_FFT2_kernels.h.
#include "fft/U_FFT2_kernels.h"

#define FFT_KERNEL_NAMESPACE fft_kernels_avx2
#include "fft/U_FFT2_kernels.inc"
