// U_FFT2: real-sequence transform over a radix-2 complex FFT of half length.
//
// Layout of the work for N real samples, n = N/2 complex points:
//   SplitEvenOdd        z[k] = x[2k] + i*x[2k+1]
//   TransformComplex    Z = FFT_n(z) / sqrt(n)   (bit reversal, m stages, scale)
//   CombineRealSpectrum X_k/sqrt(N) from Z_k and conj Z_(n-k)
// Twiddles come from tables built once per length by a complex recurrence.
//
// The routines below are the plain loops. TransformReal runs the same
// arithmetic through vector kernels (U_FFT2_kernels.inc) for n >= 32, with
// what they need cached per length: the twiddles of each stage laid out
// contiguously, the combination's twiddles for every k, and the scratch.
#include "fft/U_FFT2.h"

#include "fft/U_FFT2_kernels.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

const int32_t PowersOfTwo[14] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};

TNvector2 TwiddleRe;
TNvector2 TwiddleIm;
int32_t TableSize = 0;

namespace {

// 2*pi and pi as extended-precision constants; the table build and theta
// are formed in long double and rounded to double once.
constexpr long double TwoPi = 6.283185307179586477L;
constexpr long double Pi = 3.141592653589793238L;
// 1/sqrt(2) as the 15-digit constant of the fixed butterflies; deliberately
// not the correctly rounded value, so that results stay those of the
// original arithmetic.
constexpr double R = 0.707106781186548;

// Completed table builds; the kernels' caches remember which build they
// were derived from.
uint64_t TableBuilds = 0;

void RequireLength(const TNvector2& v, std::size_t len) {
    if (v.size() < len) throw ERangeError();
}

// The twiddle table of length n (entries 0 .. n/2-1) into wr, wi.
void FillTwiddles(int32_t n, double* wr, double* wi);

// Stage count for an admissible half length, else invalid_argument.
uint8_t StagesFor(int32_t n) {
    uint8_t err = 2, m = 0;
    CheckPointCount(n < 0 ? 0u : static_cast<uint32_t>(n), err, m);
    if (err != 0) throw std::invalid_argument("U_FFT2: length is not a power of two from 2 to 8192");
    return m;
}

}  // namespace

void CheckPointCount(uint32_t n, uint8_t& ErrCode, uint8_t& m) {
    ErrCode = 2;
    m = 0;
    if (n < 2) ErrCode = 1;
    for (uint8_t i = 1; i <= 13 && ErrCode == 2; ++i) {
        if (static_cast<uint32_t>(PowersOfTwo[i]) == n) {
            m = i;
            ErrCode = 0;
        }
    }
}

void BuildTwiddleTables(int32_t n) {
    if (n == TableSize) return;
    StagesFor(n);
    // Invalidate first: a build cut short (no memory) must not leave
    // half-filled tables that claim to be valid.
    TableSize = 0;
    TwiddleRe.resize(static_cast<std::size_t>(n));
    TwiddleIm.resize(static_cast<std::size_t>(n));
    FillTwiddles(n, TwiddleRe.data(), TwiddleIm.data());
    TableSize = n;
    ++TableBuilds;
}

namespace {

void FillTwiddles(int32_t n, double* wr, double* wi) {
    // W = c + i*s = e^(-2 pi i / n). The sine is taken from the cosine
    // (s = -sqrt(1 - c^2)), so only one trigonometric call is made; every
    // entry is the previous one times W, rounded to double before it feeds
    // the next, so the error grows slowly with k (about 1e-11 at n = 4096).
    const double c = static_cast<double>(std::cos(TwoPi / n));
    const double s = static_cast<double>(-std::sqrt(1.0L - static_cast<long double>(c) * c));
    wr[0] = 1.0;
    wi[0] = 0.0;
    wr[1] = c;
    wi[1] = s;
    for (int32_t k = 2; k < n / 2; ++k) {
        const long double pr = wr[k - 1], pi = wi[k - 1];
        wr[k] = static_cast<double>(pr * c - pi * s);
        wi[k] = static_cast<double>(pr * s + pi * c);
    }
}

}  // namespace

void BitReversePermute(int32_t n, TNvector2& Re, TNvector2& Im) {
    StagesFor(n);
    RequireLength(Re, static_cast<std::size_t>(n));
    RequireLength(Im, static_cast<std::size_t>(n));
    double* zr = Re.data();
    double* zi = Im.data();
    int32_t j = 0;
    for (int32_t i = 0; i < n - 1; ++i) {
        if (j > i) {
            std::swap(zr[i], zr[j]);
            std::swap(zi[i], zi[j]);
        }
        // Advance j as a counter whose bits run from the top down.
        int32_t k = n / 2;
        while (j >= k) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

void TransformComplex(uint8_t m, int32_t n, bool Inverse, TNvector2& Re, TNvector2& Im) {
    if (StagesFor(n) != m) throw std::invalid_argument("U_FFT2: stage count does not match the length");
    RequireLength(Re, static_cast<std::size_t>(n));
    RequireLength(Im, static_cast<std::size_t>(n));
    BuildTwiddleTables(n);
    BitReversePermute(n, Re, Im);
    double* zr = Re.data();
    double* zi = Im.data();
    const double* wtr = TwiddleRe.data();
    const double* wti = TwiddleIm.data();
    // The inverse is conj(FFT(conj z)): conjugate here and again in the scaling.
    if (Inverse)
        for (int32_t j = 0; j < n; ++j) zi[j] = -zi[j];
    for (int s = 1; s <= m; ++s) {
        const int32_t L = 1 << s, h = L / 2, t = n / L, q = h / 2, o = q / 2;
        for (int32_t j = 0; j < h; ++j) {
            // Butterfly: T = z[p]*W, z[p] = z[k] - T, z[k] = z[k] + T.
            // W = 1, -i and (+-1 - i)/sqrt(2) take fixed formulas.
            enum { One, Eighth, Quarter, ThreeEighths, Table } kind = Table;
            if (j == 0)
                kind = One;
            else if (s >= 3 && j == o)
                kind = Eighth;
            else if (s >= 2 && j == q)
                kind = Quarter;
            else if (s >= 3 && j == h - o)
                kind = ThreeEighths;
            const double wr = kind == Table ? wtr[static_cast<std::ptrdiff_t>(j) * t] : 0.0;
            const double wi = kind == Table ? wti[static_cast<std::ptrdiff_t>(j) * t] : 0.0;
            for (int32_t k = j; k < n; k += L) {
                const int32_t p = k + h;
                double tr, ti;
                switch (kind) {
                case One:
                    tr = zr[p];
                    ti = zi[p];
                    break;
                case Eighth:
                    tr = (zr[p] + zi[p]) * R;
                    ti = (zi[p] - zr[p]) * R;
                    break;
                case Quarter:
                    tr = zi[p];
                    ti = -zr[p];
                    break;
                case ThreeEighths:
                    tr = (zr[p] - zi[p]) * -R;
                    ti = (zr[p] + zi[p]) * -R;
                    break;
                default:
                    tr = zr[p] * wr - zi[p] * wi;
                    ti = zr[p] * wi + zi[p] * wr;
                    break;
                }
                zr[p] = zr[k] - tr;
                zi[p] = zi[k] - ti;
                zr[k] = zr[k] + tr;
                zi[k] = zi[k] + ti;
            }
        }
    }
    // Unitary scale; the negative factor on the imaginary part of the
    // inverse undoes the conjugation above.
    double d = static_cast<double>(1.0L / std::sqrt(static_cast<long double>(n)));
    const double ad = d;
    if (Inverse) d = -d;
    for (int32_t j = 0; j < n; ++j) {
        zr[j] = zr[j] * ad;
        zi[j] = zi[j] * d;
    }
}

void SplitEvenOdd(int32_t n, TNvector2& Re, TNvector2& Im) {
    if (n < 1) return;
    const std::size_t un = static_cast<std::size_t>(n);
    RequireLength(Re, 2 * un);
    RequireLength(Im, un);
    std::vector<double> even(un), odd(un);
    const double* x = Re.data();
    for (std::size_t k = 0; k < un; ++k) {
        even[k] = x[2 * k];
        odd[k] = x[2 * k + 1];
    }
    double* zr = Re.data();
    double* zi = Im.data();
    for (std::size_t k = 0; k < un; ++k) {
        zr[k] = even[k];
        zi[k] = odd[k];
    }
}

void CombineRealSpectrum(int32_t n, TNvector2& Re, TNvector2& Im) {
    StagesFor(n);
    const std::size_t un = static_cast<std::size_t>(n);
    RequireLength(Re, un);
    RequireLength(Im, un);
    BuildTwiddleTables(n);
    const double* zr = Re.data();
    const double* zi = Im.data();
    const double* wtr = TwiddleRe.data();
    const double* wti = TwiddleIm.data();
    std::vector<double> outRe(un), outIm(un);
    // With E_k = (Z_k + conj Z_(n-k))/2 and O_k = (Z_k - conj Z_(n-k))/(2i),
    // X_k/sqrt(N) = (E_k + e^(-i pi k/n) O_k)/sqrt(2). In the sums
    // a + i*d = Z_k + conj Z_(n-k) and c + i*b = Z_k - conj Z_(n-k).
    const double theta = static_cast<double>(Pi / n);
    const double q = static_cast<double>(0.5L / std::sqrt(2.0L));
    outRe[0] = (zr[0] + zi[0]) / std::sqrt(2.0);
    outIm[0] = 0.0;
    for (int32_t k = 1; k < n; ++k) {
        const double a = zr[k] + zr[n - k];
        const double b = zi[k] + zi[n - k];
        const double c = zr[k] - zr[n - k];
        const double d = zi[k] - zi[n - k];
        double wr, wi;
        if (k % 2 == 0) {
            // e^(-i pi k/n) = e^(-2 pi i (k/2)/n): a table entry.
            wr = wtr[k / 2];
            wi = wti[k / 2];
        } else {
            const double angle = k * theta;
            wr = std::cos(angle);
            wi = -std::sin(angle);
        }
        outRe[k] = (wr * b + a + wi * c) * q;
        outIm[k] = (wi * b + d - wr * c) * q;
    }
    double* yr = Re.data();
    double* yi = Im.data();
    for (std::size_t k = 0; k < un; ++k) {
        yr[k] = outRe[k];
        yi[k] = outIm[k];
    }
}

namespace {

// What the kernels need for one length, derived from the tables of build
// TableBuilds == builds. Unit-level like the tables; reused across calls so
// that a transform allocates nothing once its length has been seen.
struct KernelCache {
    uint64_t builds = 0;
    int32_t n = 0;
    std::vector<double> stageTw, combWr, combWi, combTw, lastTw;
    std::vector<double> scratch;
    FftKernelPlan plan{};
};
KernelCache Cache;

using RealForwardFn = void (*)(const FftKernelPlan&, const double*, double*, double*);

// Chosen on the first transform (or by SelectKernels).
RealForwardFn Kernel = nullptr;

// Fills `cache` for n from the twiddle table twr, twi (valid for n).
void FillKernelCache(KernelCache& cache, int32_t n, uint8_t m, const double* twr, const double* twi) {
    cache.n = 0;
    const std::size_t un = static_cast<std::size_t>(n);
    // Stage twiddles in the order the kernels read them (U_FFT2_kernels.h);
    // those of the fixed butterflies are stored too but never used.
    const int pairedTop = FftPairedTop(m);
    cache.stageTw.assign(6 * un, 0.0);
    std::size_t used = 0;
    std::size_t offsets[14] = {};
    auto put = [&](int s, int32_t j) {  // W_s(j .. j+3), re then im
        const int32_t t = n >> s;
        for (int l = 0; l < 4; ++l) cache.stageTw[used + l] = twr[static_cast<std::ptrdiff_t>(j + l) * t];
        for (int l = 0; l < 4; ++l) cache.stageTw[used + 4 + l] = twi[static_cast<std::ptrdiff_t>(j + l) * t];
        used += 8;
    };
    for (int s = 4; s < pairedTop; s += 2) {
        const int32_t h = int32_t{1} << (s - 1);
        offsets[s] = used;
        for (int32_t j = 0; j < h; j += 4) {
            put(s, j);
            put(s + 1, j);
            put(s + 1, j + h);
        }
    }
    // The combination's twiddles, exactly as CombineRealSpectrum forms them.
    cache.combWr.assign(un, 0.0);
    cache.combWi.assign(un, 0.0);
    const double theta = static_cast<double>(Pi / n);
    for (int32_t k = 1; k < n; ++k) {
        if (k % 2 == 0) {
            cache.combWr[k] = twr[k / 2];
            cache.combWi[k] = twi[k / 2];
        } else {
            const double angle = k * theta;
            cache.combWr[k] = std::cos(angle);
            cache.combWi[k] = -std::sin(angle);
        }
    }
    cache.combTw.assign(2 * un, 0.0);
    for (int32_t k = 4; k < n / 2; k += 4) {
        double* block = cache.combTw.data() + 4 * static_cast<std::ptrdiff_t>(k);
        for (int l = 0; l < 4; ++l) {
            block[l] = cache.combWr[k + l];
            block[4 + l] = cache.combWi[k + l];
            block[8 + l] = cache.combWr[n - k - l];
            block[12 + l] = cache.combWi[n - k - l];
        }
    }
    cache.lastTw.clear();
    if (pairedTop < m) {
        const int32_t H = n / 2;
        for (int32_t k = 4; k < H / 2; k += 4) {
            const int32_t idx[6][4] = {{k, k + 1, k + 2, k + 3},                  // W_m(k): table entry k
                                       {H - k, H - k - 1, H - k - 2, H - k - 3},  // W_m(H-k)
                                       {k, k + 1, k + 2, k + 3},                  // combination at k
                                       {n - k, n - k - 1, n - k - 2, n - k - 3},
                                       {H - k, H - k - 1, H - k - 2, H - k - 3},
                                       {H + k, H + k + 1, H + k + 2, H + k + 3}};
            for (int g = 0; g < 6; ++g) {
                const double* re = g < 2 ? twr : cache.combWr.data();
                const double* im = g < 2 ? twi : cache.combWi.data();
                for (int l = 0; l < 4; ++l) cache.lastTw.push_back(re[idx[g][l]]);
                for (int l = 0; l < 4; ++l) cache.lastTw.push_back(im[idx[g][l]]);
            }
        }
    }
    // Two arrays of n, each starting on a cache-line boundary. The imaginary
    // parts start 256 bytes past the end of the real parts so that z_re[k]
    // and z_im[k] do not fall into the same first-level cache set (n is a
    // power of two; the butterflies stream both at once).
    constexpr std::size_t Gap = 32;
    if (cache.scratch.size() < 2 * un + Gap + 8) cache.scratch.assign(2 * un + Gap + 8, 0.0);
    double* base = cache.scratch.data();
    base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64 / sizeof(double);

    const double d = static_cast<double>(1.0L / std::sqrt(static_cast<long double>(n)));
    FftKernelPlan& p = cache.plan;
    p.n = n;
    p.m = m;
    for (int s = 0; s < 14; ++s) p.stageTw[s] = cache.stageTw.data() + offsets[s];
    p.combWr = cache.combWr.data();
    p.combWi = cache.combWi.data();
    p.combTw = cache.combTw.data();
    p.lastTw = cache.lastTw.data();
    p.tableRe = twr;
    p.tableIm = twi;
    p.scaleRe = d;
    p.scaleIm = d;
    p.combineQ = static_cast<double>(0.5L / std::sqrt(2.0L));
    p.sqrt2 = std::sqrt(2.0);
    p.zr = base;
    p.zi = base + un + Gap;
    cache.n = n;
}

// Caches for n from the current tables (valid for n).
void PrepareKernelCache(int32_t n, uint8_t m) {
    if (Cache.n == n && Cache.builds == TableBuilds) return;
    FillKernelCache(Cache, n, m, TwiddleRe.data(), TwiddleIm.data());
    Cache.builds = TableBuilds;
}

// The tables and caches of one length for TransformRealKeepingTables,
// apart from the unit's own.
struct KeptLength {
    std::vector<double> twiddleRe, twiddleIm;
    KernelCache cache;
};

}  // namespace

bool CpuHasAvx2() {
    // Also true only where the operating system saves the 256-bit registers.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

bool SelectKernels(bool allowAvx2) {
    const bool avx2 = allowAvx2 && CpuHasAvx2();
    Kernel = avx2 ? fft_kernels_avx2::RealForward : fft_kernels_portable::RealForward;
    return avx2;
}

void TransformReal(int32_t NumPoints, bool Inverse, TNvector2& Re, TNvector2& Im, uint8_t& ErrCode) {
    const uint32_t n = static_cast<uint32_t>(NumPoints) >> 1;
    uint8_t m = 0;
    CheckPointCount(n, ErrCode, m);
    if (ErrCode != 0) return;
    if (Inverse) {
        ErrCode = 3;
        return;
    }
    const int32_t hn = static_cast<int32_t>(n);
    // Lengths are checked once here; the loops below index without checks.
    RequireLength(Re, 2 * std::size_t{n});
    RequireLength(Im, 2 * std::size_t{n});
    BuildTwiddleTables(hn);
    if (hn < 32) {
        SplitEvenOdd(hn, Re, Im);
        TransformComplex(m, hn, false, Re, Im);
        CombineRealSpectrum(hn, Re, Im);
        return;
    }
    PrepareKernelCache(hn, m);
    if (Kernel == nullptr) SelectKernels(true);
    Kernel(Cache.plan, Re.data(), Re.data(), Im.data());
}

void TransformRealKeepingTables(int32_t NumPoints, TNvector2& Re, TNvector2& Im, uint8_t& ErrCode) {
    const uint32_t n = static_cast<uint32_t>(NumPoints) >> 1;
    uint8_t m = 0;
    CheckPointCount(n, ErrCode, m);
    if (ErrCode != 0) return;
    const int32_t hn = static_cast<int32_t>(n);
    if (hn < 32) {
        TransformReal(NumPoints, false, Re, Im, ErrCode);
        return;
    }
    RequireLength(Re, 2 * std::size_t{n});
    RequireLength(Im, 2 * std::size_t{n});
    thread_local std::array<std::unique_ptr<KeptLength>, 14> kept;
    std::unique_ptr<KeptLength>& slot = kept[m];
    if (!slot) {
        auto fresh = std::make_unique<KeptLength>();
        fresh->twiddleRe.assign(n, 0.0);
        fresh->twiddleIm.assign(n, 0.0);
        FillTwiddles(hn, fresh->twiddleRe.data(), fresh->twiddleIm.data());
        FillKernelCache(fresh->cache, hn, m, fresh->twiddleRe.data(), fresh->twiddleIm.data());
        slot = std::move(fresh);
    }
    if (Kernel == nullptr) SelectKernels(true);
    Kernel(slot->cache.plan, Re.data(), Re.data(), Im.data());
}
