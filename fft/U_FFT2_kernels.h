// U_FFT2 kernels: the vectorised body of TransformReal for n >= 32 complex
// points, compiled twice from U_FFT2_kernels.inc (portable GCC vector code,
// and the same code for AVX2). Internal to the fft library; U_FFT2.cpp picks
// one set at run time.
//
// The kernels perform exactly the double operations of the plain loops in
// U_FFT2.cpp, in the same order for every value; only the order in which
// independent butterflies are visited and how they are grouped into vector
// lanes differ, so the numbers come out bit for bit the same.
//
// No standard-library templates or inline functions may be used in the
// kernels: the AVX2 copy must not lend its instructions to code shared with
// the portable copy.
#pragma once

#include <cstdint>

struct FftKernelPlan {
    int32_t n;  // complex points, a power of two 32 .. 8192
    int32_t m;  // log2 n
    // Twiddles of stages 4 .. m, indexed by the first stage s of each pass
    // (see FftPairedTop), packed per block of four butterflies j .. j+3 in
    // the order the kernels read them. With W_s(j) = W^(j*n/2^s) (table
    // entry j*n/2^s, half span h = 2^(s-1)):
    //   pair s, s+1: for each block, re and im of W_s(j..j+3), of
    //                W_(s+1)(j..j+3) and of W_(s+1)(j+h..j+h+3): 24 values;
    const double* stageTw[14];
    // When m - 3 is odd, the last stage m runs inside the combination; per
    // block k = 4j .. 4j+3 < n/4, with H = n/2 and each group re then im of
    // four lanes: W_m(k), W_m(H-k), then the combination's twiddles at k,
    // n-k, H-k, H+k (48 values).
    const double* lastTw;
    const double* tableRe;  // TwiddleRe / TwiddleIm
    const double* tableIm;
    const double* combWr;  // e^(-i pi k/n) as used by the combination,
    const double* combWi;  // k = 0 .. n-1
    const double* combTw;  // the same packed per block k = 4j .. 4j+3 < n/2:
                           // re, im at k, then re, im at n-k .. n-k-3
    double scaleRe;        // |d| = 1/sqrt(n)
    double scaleIm;        // d
    double combineQ;       // 1/(2 sqrt 2)
    double sqrt2;          // sqrt(2.0)
    double* zr;            // scratch for the complex sequence, n each,
    double* zi;            // 64-byte aligned
};

// Stages 4 .. m run in pairs (4,5), (6,7), ...; when m - 3 is odd the last
// stage m runs alone (inside the combination). Returns the last stage that
// belongs to a pair.
inline int FftPairedTop(int m) { return m - (m - 3) % 2; }

// x: the 2n samples (may be outRe's storage: every sample is read before
// any coefficient is written). outRe/outIm: coefficients k = 0 .. n-1.
namespace fft_kernels_portable {
void RealForward(const FftKernelPlan& plan, const double* x, double* outRe, double* outIm);
}
namespace fft_kernels_avx2 {
void RealForward(const FftKernelPlan& plan, const double* x, double* outRe, double* outIm);
}
