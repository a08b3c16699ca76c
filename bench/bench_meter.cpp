// Benchmark of the precise reading (meter::TMeter::Read) of one analysed
// 8192-sample buffer, to hold against BM_AnalyzeSpectrum (bench_analysis.cpp):
// the reading is meant to cost no more than the analysis. The buffers
// are two contiguous ones of a steady tone near 440 Hz in noise, read in
// turn, so that half the reads also combine with the previous buffer;
// BM_PreciseReadingVibrato reads a spread line from its course.
// Items per second are samples per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "fft/U_FFT2.h"
#include "meter/Meter.h"
#include "meter/SlidingReader.h"
#include "tests/support/ToneBuffers.h"
#include "tests/support/Tones.h"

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

// The sliding reading at 10 readings a second on 48 kHz input: what one
// reading costs (feeding its hop of samples included), with the span grown
// to its longest on a steady tone, on a tone that changes every reading
// (short spans only), and on silence. Every reading is followed by one
// 8192-point transform as the window's analysis makes it on the same
// thread, so that the transform's tables change size as in the program
// (the window's buffer comes every 0.743 s, here every reading: the worst
// case). Items per second are readings per second.
// With `watching`, the samples come in fragments of 20 ms, as a live
// capture hands them over, and the reader watches them for a change of note
// (TSlidingReader::WatchChanges): what that adds to a reading.
void SlidingReadings(benchmark::State& state, const std::vector<float>& samples, bool withWindowTransform,
                     bool watching = false) {
    meter::TSlidingReader reader(48000.0, 10.0);
    reader.WatchChanges(watching);
    const int64_t hop = reader.HopSamples();
    const int64_t fragment = watching ? 960 : hop;
    int64_t at = 0, tones = 0, readings = 0;
    TNvector2 re(8192), im(8192);
    const auto total = static_cast<int64_t>(samples.size());
    // Warm up: the span grows over the first 1.5 s.
    reader.Append(samples.data(), 20 * hop, [](const meter::TSlidingReading&) {});
    at = 20 * hop;
    for (auto _ : state) {
        if (at + hop > total) at = 20 * hop;
        for (int64_t done = 0; done < hop; done += fragment)
            reader.Append(samples.data() + at + done, std::min(fragment, hop - done),
                          [&](const meter::TSlidingReading& r) {
                              tones += r.reading.tone;
                              ++readings;
                              benchmark::DoNotOptimize(r.reading.hz);
                          });
        at += hop;
        if (withWindowTransform) {
            uint8_t err = 0;
            TransformReal(8192, false, re, im, err);
        }
    }
    state.counters["tone share"] = readings > 0 ? static_cast<double>(tones) / static_cast<double>(readings) : 0.0;
    state.SetItemsProcessed(state.iterations());
}

// A held tone with two partials; a new note every 0.1 s, a semitone apart
// in turn.
std::vector<float> HeldTone() {
    return tonwick::test::FloatTone(440.0, 48000.0, int64_t{48000} * 20, {{1.0, 0.3}, {2.0, 0.1}}, 1e-3);
}
std::vector<float> ChangingNotes() {
    std::vector<float> samples;
    for (int k = 0; k < 200; ++k) {
        const std::vector<float> part = tonwick::test::FloatTone(k % 2 == 0 ? 440.0 : 466.16, 48000.0, 4800,
                                                                 {{1.0, 0.3}}, 1e-3, 0, int64_t{4800} * k);
        samples.insert(samples.end(), part.begin(), part.end());
    }
    return samples;
}

void BM_SlidingReadingSteady(benchmark::State& state) { SlidingReadings(state, HeldTone(), state.range(0) != 0); }

void BM_SlidingReadingChanging(benchmark::State& state) {
    SlidingReadings(state, ChangingNotes(), state.range(0) != 0);
}

void BM_SlidingReadingSilence(benchmark::State& state) {
    SlidingReadings(state, std::vector<float>(std::size_t{48000} * 20, 0.0f), state.range(0) != 0);
}

// Watching for changes, without the window's transform: the held tone (no
// reading between hops) and the changing notes (one between every two).
void BM_SlidingReadingWatchingSteady(benchmark::State& state) { SlidingReadings(state, HeldTone(), false, true); }

void BM_SlidingReadingWatchingChanging(benchmark::State& state) {
    SlidingReadings(state, ChangingNotes(), false, true);
}

}  // namespace

BENCHMARK(BM_SlidingReadingSteady)->Arg(0)->Arg(1);
BENCHMARK(BM_SlidingReadingChanging)->Arg(0)->Arg(1);
BENCHMARK(BM_SlidingReadingSilence)->Arg(0)->Arg(1);
BENCHMARK(BM_SlidingReadingWatchingSteady);
BENCHMARK(BM_SlidingReadingWatchingChanging);
BENCHMARK(BM_PreciseReading);
BENCHMARK(BM_PreciseReadingVibrato);
