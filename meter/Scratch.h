// Working arrays of the estimators that a call fills before it reads them:
// unlike std::array of std::complex (whose elements are value-initialised),
// nothing is written at construction, so that a fit on a few bins does not
// first clear room for the widest window. Used inside meter/ only.
#pragma once

#include <cstddef>

namespace meter::detail {

// N elements of a trivially copyable T, left unset until written.
template <typename T, std::size_t N>
struct TScratch {
    union {
        T values[N];
    };
    // Not defaulted: a defaulted constructor of the union is deleted.
    TScratch() {}

    T* data() { return values; }
    const T* data() const { return values; }
    T& operator[](std::size_t i) { return values[i]; }
    const T& operator[](std::size_t i) const { return values[i]; }
    T* begin() { return values; }
};

}  // namespace meter::detail
