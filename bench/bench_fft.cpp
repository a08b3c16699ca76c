// Benchmarks of the real transform TransformReal (unit U_FFT2) against the
// real-input transforms of FFTW3 (double) and KissFFT (the float build that
// Debian ships), for N = 1024, 8192 (the program's buffer) and 16384 samples.
// Items per second are samples per second.
#include "fft/U_FFT2.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fftr.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// A tone with noise, roughly what a recorded buffer looks like after the
// mean is removed.
std::vector<double> TestSignal(int32_t N) {
    std::mt19937 gen(42);
    std::uniform_real_distribution<double> noise(-8.0, 8.0);
    std::vector<double> x(static_cast<std::size_t>(N));
    for (int32_t t = 0; t < N; ++t) x[t] = 60.0 * std::cos(6.283185307179586 * 327.3 * t / N) + noise(gen);
    return x;
}

void BM_TransformReal(benchmark::State& state) {
    const int32_t N = static_cast<int32_t>(state.range(0));
    const std::vector<double> x = TestSignal(N);
    // The analysis passes Re with N elements and Im with N + 1.
    TNvector2 re(static_cast<std::size_t>(N)), im(static_cast<std::size_t>(N) + 1);
    for (int32_t t = 0; t < N; ++t) re[t] = x[t];
    uint8_t err = 0;
    TransformReal(N, false, re, im, err);  // builds the tables, as the first buffer does
    // Each call overwrites only Re/Im[0 .. N/2-1] with coefficients of the
    // same order of size as the samples, so calling it again on its own
    // output keeps working on ordinary finite numbers; no refill is timed.
    for (auto _ : state) {
        TransformReal(N, false, re, im, err);
        benchmark::DoNotOptimize(re.data());
        benchmark::DoNotOptimize(im.data());
        benchmark::ClobberMemory();
    }
    if (err != 0 || !std::isfinite(re[1])) state.SkipWithError("TransformReal failed");
    state.SetItemsProcessed(state.iterations() * N);
}

void BM_FftwR2C(benchmark::State& state) {
    const int32_t N = static_cast<int32_t>(state.range(0));
    double* in = fftw_alloc_real(static_cast<std::size_t>(N));
    fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(N) / 2 + 1);
    // Planning with FFTW_MEASURE overwrites the arrays, so fill afterwards.
    fftw_plan plan = fftw_plan_dft_r2c_1d(N, in, out, FFTW_MEASURE);
    const std::vector<double> x = TestSignal(N);
    for (int32_t t = 0; t < N; ++t) in[t] = x[t];
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * N);
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
}

void BM_KissFftr(benchmark::State& state) {
    const int32_t N = static_cast<int32_t>(state.range(0));
    kiss_fftr_cfg cfg = kiss_fftr_alloc(N, 0, nullptr, nullptr);
    const std::vector<double> x = TestSignal(N);
    std::vector<kiss_fft_scalar> in(x.begin(), x.end());
    std::vector<kiss_fft_cpx> out(static_cast<std::size_t>(N) / 2 + 1);
    for (auto _ : state) {
        kiss_fftr(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * N);
    kiss_fftr_free(cfg);
}

}  // namespace

BENCHMARK(BM_TransformReal)->Arg(1024)->Arg(8192)->Arg(16384);
BENCHMARK(BM_FftwR2C)->Arg(1024)->Arg(8192)->Arg(16384);
BENCHMARK(BM_KissFftr)->Arg(1024)->Arg(8192)->Arg(16384);
