// Benchmark of the precise reading (meter::TMeter::Read) of one analysed
// 8192-sample buffer, to hold against BM_AnalyzeSpectrum (bench_analysis.cpp):
// the reading is meant to cost no more than the analysis. The buffers
// are two contiguous ones of a steady tone near 440 Hz in noise, read in
// turn, so that half the reads also combine with the previous buffer;
// BM_PreciseReadingVibrato reads a spread line from its course.
// Items per second are samples per second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "meter/Meter.h"
#include "tests/support/ToneBuffers.h"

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

// A buffer whose line is spread, read from its course: a 220 Hz tone with
// two partials and a vibrato of +-40 cents at 5.5 Hz.
void BM_PreciseReadingVibrato(benchmark::State& state) {
    tone_buffers::TRecording recording({{220.0, 40.0, 0.0}, {440.0, 20.0, 1.0}, {660.0, 10.0, 2.0}}, 0.5, 11);
    recording.SetVibrato(40.0, 5.5);
    tone_buffers::TAnalysis analysis(N);
    const meter::TAnalysedBuffer buffer = analysis.Analyse(recording.Next(), false);
    meter::TMeter meter;
    if (meter.Read(buffer).vibratoCents <= 0.0) state.SkipWithError("the vibrato was not measured");
    for (auto _ : state) {
        meter.Reset();
        benchmark::DoNotOptimize(meter.Read(buffer).hz);
    }
    state.SetItemsProcessed(state.iterations() * N);
}

}  // namespace

BENCHMARK(BM_PreciseReading);
BENCHMARK(BM_PreciseReadingVibrato);
