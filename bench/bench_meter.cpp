// Benchmark of the precise reading (meter::TMeter::Read) of one analysed
// 8192-sample buffer, to hold against BM_AnalyzeSpectrum (bench_analysis.cpp):
// the reading is meant to cost no more than the analysis. The buffers
// are two contiguous ones of a steady tone near 440 Hz in noise, read in
// turn, so that half the reads also combine with the previous buffer.
// Items per second are samples per second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "meter/Meter.h"
#include "tests/meter/ToneBuffers.h"

namespace {

using tone_buffers::BinHz;
using tone_buffers::N;

void BM_PreciseReading(benchmark::State& state) {
    // 327.3 bins: the tone of BM_AnalyzeSpectrum's buffer, 90 steps in
    // amplitude, in white noise of 3.7 steps (its uniform +-6).
    tone_buffers::TRecording recording({{327.3 * BinHz, 90.0, 0.0}}, 3.7, 7);
    tone_buffers::TAnalysis first(N), second(N);
    const meter::TAnalysedBuffer a = first.Analyse(recording.Next(), false);
    const meter::TAnalysedBuffer b = second.Analyse(recording.Next(), true);
    meter::TMeter meter;
    int64_t combined = 0;
    bool odd = false;
    for (auto _ : state) {
        if (odd) {
            const meter::TReading reading = meter.Read(b);
            combined += reading.buffers == 2;
            benchmark::DoNotOptimize(reading.hz);
        } else {
            meter.Reset();
            benchmark::DoNotOptimize(meter.Read(a).hz);
        }
        odd = !odd;
    }
    if (combined == 0 && state.iterations() > 1) state.SkipWithError("the second buffer was never combined");
    state.SetItemsProcessed(state.iterations() * N);
}

}  // namespace

BENCHMARK(BM_PreciseReading);
