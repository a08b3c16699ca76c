// U_FFT2: forward discrete Fourier transform of a real sequence.
//
// TransformReal packs N real samples as N/2 complex points, runs an in-place
// radix-2 decimation-in-time FFT of that half length and untangles the result
// into the first N/2 coefficients of the real sequence's spectrum, scaled by
// 1/sqrt(N). Twiddle tables are built for one length at a time and cached.
//
// Used by the spectrum analysis (app/U_Tonwick). Depends on the standard
// library only. Not thread-safe: the tables are unit-level state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

// Raised by TNvector2::operator[] for an index outside the vector.
class ERangeError : public std::out_of_range {
public:
    ERangeError() : std::out_of_range("Range check error") {}
};

// A growable, zero-based vector of doubles that carries its own length.
// Every element access through operator[] is checked against the length.
class TNvector2 {
public:
    explicit TNvector2(std::size_t n = 0) : v_(n, 0.0) {}

    std::size_t size() const noexcept { return v_.size(); }
    // Keeps the elements up to the new length; added elements are 0.0.
    void resize(std::size_t n) { v_.resize(n, 0.0); }

    double& operator[](std::size_t i) {
        if (i >= v_.size()) throw ERangeError();
        return v_[i];
    }
    const double& operator[](std::size_t i) const {
        if (i >= v_.size()) throw ERangeError();
        return v_[i];
    }

    // Unchecked access for loops whose bounds were checked once up front.
    double* data() noexcept { return v_.data(); }
    const double* data() const noexcept { return v_.data(); }

private:
    std::vector<double> v_;
};

// Forward DFT of the real samples Re[0 .. N-1], N = NumPoints a power of two
// from 4 to 16384 (an odd N uses its first N-1 samples).
// On ErrCode 0: Re[k] + i*Im[k] = (1/sqrt(N)) * sum_t x[t] e^(-2 pi i k t / N)
// for k = 0 .. N/2-1 (Im[0] is exactly 0); elements from N/2 upward are left
// as they were, so Re[N/2 .. N-1] still hold the input samples.
// ErrCode (always written):
//   0 done;
//   1 too few points (N < 4);
//   2 half length N/2 (NumPoints shifted right as unsigned 32-bit) not a
//     power of two or above 8192; a negative count gives 2;
//   3 Inverse is true: the inverse real transform is not offered (see below).
// On 1, 2 and 3 nothing is read or written and the twiddle tables stay as
// they were. The count is checked before the direction, so a bad count with
// Inverse true still reports 1 or 2.
// Re and Im must each hold at least 2*(N/2) elements (the caller's vectors are
// never resized); a shorter one raises ERangeError before anything is touched.
// Inverse: refused with ErrCode 3. The forward result stops at k = N/2-1 and
// leaves out the coefficient at half the sampling rate, so no inverse could
// restore the samples from what the forward call returns; and an inverse that
// takes a differently laid out input would have to write Re[N/2 ..], which
// this routine promises to leave alone. The complex core below does run in
// both directions.
// Calls come from one thread at a time (the unit-level tables have no lock).
void TransformReal(int32_t NumPoints, bool Inverse, TNvector2& Re, TNvector2& Im, uint8_t& ErrCode);

// The forward TransformReal (the same numbers, codes and checks, the
// direction aside) for a caller that changes length from call to call: the
// tables of every length it has seen are kept, per thread, apart from the
// unit's own, which it leaves as they were (TableSize too), so that it
// neither rebuilds them nor makes TransformReal rebuild its own. Lengths
// below 64 run through TransformReal itself.
void TransformRealKeepingTables(int32_t NumPoints, TNvector2& Re, TNvector2& Im, uint8_t& ErrCode);

// ---------------------------------------------------------------------------
// Internals, exposed for tests. TransformReal is the only production caller.
// ---------------------------------------------------------------------------

// Admissible half lengths: PowersOfTwo[i] = 2^i for i = 1 .. 13 (index 0 is
// 2^0 and is never consulted). The matching index is the stage count m.
extern const int32_t PowersOfTwo[14];

// Twiddle tables for the length TableSize (0 = none built yet):
// TwiddleRe[k] + i*TwiddleIm[k] = e^(-2 pi i k / TableSize) (by recurrence,
// good to about 1e-10 at the largest length) for
// k < TableSize/2; both vectors hold TableSize elements, the upper half unused.
extern TNvector2 TwiddleRe;
extern TNvector2 TwiddleIm;
extern int32_t TableSize;

// ErrCode := 0 and m := log2 n when n is one of PowersOfTwo[1 .. 13];
// ErrCode := 1 when n < 2, else 2 (m is then 0).
void CheckPointCount(uint32_t n, uint8_t& ErrCode, uint8_t& m);

// Packs the 2n real samples Re[0 .. 2n-1] as n complex points:
// Re[k] := x[2k], Im[k] := x[2k+1] for k < n. Needs Re >= 2n, Im >= n
// elements, else ERangeError with nothing changed.
void SplitEvenOdd(int32_t n, TNvector2& Re, TNvector2& Im);

// Untangles the half-length complex spectrum Z in Re/Im[0 .. n-1] into the
// first n coefficients of the real sequence's spectrum (scaled by 1/sqrt(2)
// on top of the core's 1/sqrt(n)). Makes the tables valid for n first.
// n a power of two 2 .. 8192; Re, Im >= n elements, else ERangeError.
void CombineRealSpectrum(int32_t n, TNvector2& Re, TNvector2& Im);

// Makes the twiddle tables valid for n (a power of two 2 .. 8192); does
// nothing when TableSize is already n. TableSize is set once they are full.
void BuildTwiddleTables(int32_t n);

// Reorders Re/Im[0 .. n-1] identically into bit-reversed index order.
// n a power of two 2 .. 8192; Re, Im >= n elements, else ERangeError.
void BitReversePermute(int32_t n, TNvector2& Re, TNvector2& Im);

// In-place radix-2 decimation-in-time FFT of z = Re + i*Im, n = 2^m points,
// scaled by 1/sqrt(n): forward with e^(-2 pi i jk/n), inverse with e^(+...).
// Makes the tables valid for n first. m must match n (else
// std::invalid_argument); Re, Im >= n elements, else ERangeError.
void TransformComplex(uint8_t m, int32_t n, bool Inverse, TNvector2& Re, TNvector2& Im);

// TransformReal runs vector kernels for N >= 64 (same numbers as the plain
// loops above): the AVX2 build when the CPU has AVX2, else the portable one.
// SelectKernels(false) forces the portable build, SelectKernels(true) goes
// back to the CPU's choice; returns whether AVX2 is now in use.
bool SelectKernels(bool allowAvx2);

// Whether the processor (and the operating system) runs AVX2 code: the one
// check behind every AVX2 copy of a loop in the tree, each compiled in a
// file of its own with -mavx2 and entered only when this is true.
bool CpuHasAvx2();
