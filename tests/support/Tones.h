// Tones as the tests, tools and benchmarks feed them to the program: 8-bit
// sines as the card delivers them (around 128, rounded and clipped to
// 0 .. 255, with or without Gaussian noise), sums of cosines on whole bins,
// and the sines written into sound files (SoundFiles.h). The recordings with
// partials, decay, vibrato and noise that the precise reading is measured
// on are in ToneBuffers.h. Header only, standard library and the capture
// format.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "analysis/Analysis.h"

namespace tonwick::test {

// n unsigned 8-bit samples from sample `first` on: 128 + amplitude *
// sin(2 pi hz t / CaptureSampleRate), plus Gaussian noise of RMS noiseRms
// (from a generator seeded with `seed`), rounded and clipped to 0 .. 255.
inline std::vector<int32_t> SineSamples(double hz, double amplitude, double noiseRms = 0.0, unsigned seed = 1,
                                        int n = CaptureBufferSize, int64_t first = 0) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, noiseRms > 0.0 ? noiseRms : 1.0);
    std::vector<int32_t> samples(static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t) {
        double v = 128.0 + amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(first + t) /
                                                CaptureSampleRate);
        if (noiseRms > 0.0) v += noise(random);
        samples[static_cast<std::size_t>(t)] = static_cast<int32_t>(std::clamp(std::lround(v), 0L, 255L));
    }
    return samples;
}

// One capture buffer of the sine of SineSamples, as the recording device's
// bytes, continuing from sample `first`.
inline std::vector<uint8_t> SineBytes(double hz, double amplitude, int64_t first = 0) {
    const std::vector<int32_t> samples = SineSamples(hz, amplitude, 0.0, 1, CaptureBufferSize, first);
    return std::vector<uint8_t>(samples.begin(), samples.end());
}

// round(offset + sum of A * cos(2 pi k t / N)) for t = 0 .. N-1: whole bins
// k, exact to the last step (the phase is reduced modulo N).
inline std::vector<int32_t> Cosines(std::initializer_list<std::pair<int, double>> parts, int N = 8192,
                                    double offset = 0.0) {
    const double twoPi = 6.283185307179586476925286766559;
    std::vector<int32_t> s(static_cast<std::size_t>(N));
    for (int t = 0; t < N; ++t) {
        double v = offset;
        for (const auto& [bin, amplitude] : parts)
            v += amplitude * std::cos(twoPi * static_cast<double>((static_cast<long long>(bin) * t) % N) / N);
        s[static_cast<std::size_t>(t)] = static_cast<int32_t>(std::lround(v));
    }
    return s;
}

// `frames` frames of a sine at `hz` sampled at `rate` Hz, interleaved, its
// channel c at levels[c] of full scale: the samples of a sound file.
inline std::vector<double> SineFrames(double hz, int rate, std::size_t frames, const std::vector<double>& levels) {
    std::vector<double> s;
    s.reserve(frames * levels.size());
    for (std::size_t t = 0; t < frames; ++t)
        for (const double level : levels)
            s.push_back(level * std::sin(2 * std::numbers::pi * hz * static_cast<double>(t) / rate));
    return s;
}

// A tone as the meter's own capture delivers it: `n` float samples at
// `rate` Hz (full scale +-1) from sample `first` on, the sum of partials
// (multiple of hz, peak amplitude of full scale) plus Gaussian noise of RMS
// noiseRms; with bits > 0 rounded to that many bits as a sound file holds it.
struct TTonePartial {
    double multiple = 1.0;
    double amplitude = 0.5;
};
inline std::vector<float> FloatTone(double hz, double rate, int64_t n, std::initializer_list<TTonePartial> partials,
                                    double noiseRms = 0.0, int bits = 0, int64_t first = 0, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double steps = bits > 0 ? std::ldexp(1.0, bits - 1) : 0.0;
    std::vector<float> samples(static_cast<std::size_t>(n));
    for (int64_t t = 0; t < n; ++t) {
        const double time = static_cast<double>(first + t) / rate;
        double v = noiseRms > 0.0 ? noiseRms * noise(random) : 0.0;
        for (const TTonePartial& p : partials)
            v += p.amplitude * std::sin(2.0 * std::numbers::pi * p.multiple * hz * time);
        if (steps > 0.0) v = std::clamp(std::nearbyint(v * steps), -steps, steps - 1.0) / steps;
        samples[static_cast<std::size_t>(t)] = static_cast<float>(v);
    }
    return samples;
}

}  // namespace tonwick::test
