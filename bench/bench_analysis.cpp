// Benchmarks of the spectrum analysis of one 8192-sample buffer, memo and
// read-out writes included: TForm1::AnalyzeSpectrum with the unit's own
// transform, and the same steps with FFTW3 doing the transform.
// Items per second are samples per second.
#include "app/U_Tonwick.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/MemoryVcl.h"
#include "tests/support/ToneBuffers.h"

namespace {

constexpr int32_t N = CaptureBufferSize;

// A recorded 8-bit buffer: a tone near 440 Hz (bin 327.3) with some noise,
// around 128, from the tests' recordings.
std::vector<int32_t> RecordedBuffer() {
    tone_buffers::TRecording recording({{327.3 * tone_buffers::BinHz, 90.0}}, 3.7, 7);
    return recording.Next();
}

// The memo as a run leaves it: the two heading lines and the skeleton.
void PrepareBoard(vcl::TMemoryWindow& window, TForm1& form) {
    window.Memo().Add(std::string(TextMessages));
    window.Memo().Add(std::string(TextDashes));
    form.AppendStatusBoard();
}

// re[k] := Re(out[k]) * scale and im[k] := Im(out[k]) * scale for k < bins:
// FFTW's unscaled coefficients split into two arrays as TransformReal leaves
// them.
void ScaleSpectrum(const fftw_complex* out, double scale, double* re, double* im, int32_t bins) {
    for (int32_t k = 0; k < bins; ++k) {
        re[k] = out[k][0] * scale;
        im[k] = out[k][1] * scale;
    }
}

void BM_AnalyzeSpectrum(benchmark::State& state) {
    vcl::TMemoryWindow window;
    TForm1 form(window);
    PrepareBoard(window, form);
    form.SetSamples(RecordedBuffer());
    form.AnalyzeSpectrum();  // builds the twiddle tables, as the first buffer does
    for (auto _ : state) {
        form.AnalyzeSpectrum();
        benchmark::ClobberMemory();
    }
    if (window.Memo().Count() != 7) state.SkipWithError("the analysis appended a message");
    state.SetItemsProcessed(state.iterations() * N);
}

// The same analysis with FFTW's real-input transform: the unit's own mean
// removal, the transform scaled by 1/sqrt(N) as TransformReal scales it, and
// the unit's own magnitudes, peaks, lines and read-out.
void BM_AnalyzeSpectrumFftw(benchmark::State& state) {
    vcl::TMemoryWindow window;
    TForm1 form(window);
    PrepareBoard(window, form);
    const std::vector<int32_t> samples = RecordedBuffer();

    const int32_t bins = N / 2;
    double* in = fftw_alloc_real(static_cast<std::size_t>(N));
    fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(N) / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(N, in, out, FFTW_MEASURE);
    std::vector<double> re(static_cast<std::size_t>(bins)), im(static_cast<std::size_t>(bins));
    std::vector<double> magnitude(static_cast<std::size_t>(bins));
    const double scale = 1.0 / std::sqrt(static_cast<double>(N));

    for (auto _ : state) {
        RemoveMean(samples.data(), N, in);
        fftw_execute(plan);
        ScaleSpectrum(out, scale, re.data(), im.data(), bins);
        const TSpectrumPeaks peaks = MeasureSpectrum(re.data(), im.data(), magnitude.data(), bins);
        form.ShowComponents(peaks, magnitude.data(), N);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
    state.SetItemsProcessed(state.iterations() * N);
}

}  // namespace

BENCHMARK(BM_AnalyzeSpectrum);
BENCHMARK(BM_AnalyzeSpectrumFftw);
