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
// for k = 0 .. N/2-1; elements from N/2 upward are left as they were.
// ErrCode: 0 done, 1 too few points (N < 4), 2 half length not a power of
// two (or above 8192); on 1 and 2 nothing is read or written.
// Re and Im must each hold at least 2*(N/2) elements, else ERangeError.
// Inverse: see the implementation notes in U_FFT2.cpp and the header section
// below; it is documented with the routine.
void TransformReal(int32_t NumPoints, bool Inverse, TNvector2& Re, TNvector2& Im,
                   uint8_t& ErrCode);
