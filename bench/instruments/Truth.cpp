// The truth of the corpus's files, measured on their samples.
#include "bench/instruments/Truth.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>

namespace instruments {

namespace {

std::mutex fftwPlanner;  // FFTW's planner is not thread-safe; its execution is

// The power spectrum of x[from, to) under a Hann window, zero-padded to
// `size` points.
struct TSpectrum {
    double binHz = 0.0;
    double lobeHz = 0.0;  // half the width of a steady line's main lobe
    std::vector<double> power;
};

TSpectrum LongSpectrum(const TSound& sound, double fromS, double toS, int size) {
    const int from = static_cast<int>(fromS * sound.rateHz);
    const int to = std::min(static_cast<int>(toS * sound.rateHz), static_cast<int>(sound.x.size()));
    double* in = fftw_alloc_real(size);
    fftw_complex* out = fftw_alloc_complex(size / 2 + 1);
    fftw_plan plan;
    {
        std::lock_guard lock(fftwPlanner);
        plan = fftw_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE);
    }
    std::fill(in, in + size, 0.0);
    const int n = std::max(to - from, 1);
    for (int i = 0; i < n && from + i < to; ++i)
        in[i] = sound.x[from + i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n));
    fftw_execute(plan);
    TSpectrum s;
    s.binHz = sound.rateHz / size;
    s.lobeHz = 2.0 * sound.rateHz / n;
    s.power.resize(size / 2 + 1);
    for (int k = 0; k <= size / 2; ++k) s.power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    {
        std::lock_guard lock(fftwPlanner);
        fftw_destroy_plan(plan);
    }
    fftw_free(in);
    fftw_free(out);
    return s;
}

// A spectral line near a frequency.
struct TLine {
    bool found = false;         // a local maximum inside the search window
    double peakHz = 0.0;        // the maximum, interpolated on the log power
    double meanHz = 0.0;        // the power-weighted mean frequency within +-50 cents of it (above the floor)
    double db = -400.0;         // its power
    double prominenceDb = 0.0;  // over the median power within +-2 semitones (or 4 main lobes)
};

// The line's mean is taken within meanCents of its peak.
TLine FindLine(const TSpectrum& s, double centreHz, double searchCents, double meanCents = 50.0) {
    TLine line;
    const int last = static_cast<int>(s.power.size()) - 2;
    const auto bin = [&](double hz) { return std::clamp(static_cast<int>(std::lround(hz / s.binHz)), 1, last); };
    const int k0 = bin(centreHz * std::pow(2.0, -searchCents / 1200.0));
    const int k1 = bin(centreHz * std::pow(2.0, searchCents / 1200.0));
    int k = k0;
    for (int j = k0 + 1; j <= k1; ++j)
        if (s.power[j] > s.power[k]) k = j;
    if (k == k0 || k == k1 || s.power[k] <= 0.0) return line;

    const double floorHalfWidthHz =
        std::min(std::max(centreHz * (std::pow(2.0, 2.0 / 12.0) - 1.0), 4.0 * s.lobeHz), 0.45 * centreHz);
    std::vector<double> around(s.power.begin() + bin(centreHz - floorHalfWidthHz),
                               s.power.begin() + bin(centreHz + floorHalfWidthHz) + 1);
    std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
    const double floor = std::max(around[around.size() / 2], 1e-300);

    const double a = std::log(std::max(s.power[k - 1], 1e-300)), b = std::log(s.power[k]),
                 c = std::log(std::max(s.power[k + 1], 1e-300));
    const double denominator = a - 2.0 * b + c;
    const double offset = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    line.found = true;
    line.peakHz = (k + offset) * s.binHz;
    line.db = 10.0 * std::log10(s.power[k]);
    line.prominenceDb = 10.0 * std::log10(s.power[k] / floor);

    const double halfWidthHz = std::max(line.peakHz * (std::pow(2.0, meanCents / 1200.0) - 1.0), 1.3 * s.lobeHz);
    double sum = 0.0, weighted = 0.0;
    for (int j = bin(line.peakHz - halfWidthHz); j <= bin(line.peakHz + halfWidthHz); ++j) {
        const double p = std::max(s.power[j] - floor, 0.0);
        sum += p;
        weighted += p * j * s.binHz;
    }
    line.meanHz = sum > 0.0 ? weighted / sum : line.peakHz;
    return line;
}

constexpr double ClearProminenceDb = 20.0;

// The truth of a rendered note: its first partial over 0.4 .. 3.6 s, or,
// where that is absent or very weak, the lowest clear partial h divided by h.
void NoteTruth(TItem& item, const TSound& sound) {
    double peak = 0.0;
    for (double v : sound.x) peak = std::max(peak, std::fabs(v));
    if (peak < 1e-4) {
        item.dropped = "silent: the bank holds no sample for it";
        return;
    }
    const TSpectrum s = LongSpectrum(sound, 0.4, 3.6, 1 << 21);
    std::vector<TLine> lines(9);
    double strongestDb = -400.0;
    for (int h = 1; h <= 8; ++h) {
        if (h * item.nominalHz > 0.45 * sound.rateHz) break;
        lines[h] = FindLine(s, h * item.nominalHz, 80.0 + 20.0 * (h - 1));
        if (lines[h].found && lines[h].prominenceDb >= ClearProminenceDb)
            strongestDb = std::max(strongestDb, lines[h].db);
    }
    const auto clear = [&](int h, double belowStrongestDb) {
        return lines[h].found && lines[h].prominenceDb >= ClearProminenceDb &&
               lines[h].db >= strongestDb - belowStrongestDb;
    };
    const TLine sub = FindLine(s, item.nominalHz / 2.0, 80.0);
    item.subOctave =
        lines[1].found && sub.found && sub.prominenceDb >= ClearProminenceDb && sub.db >= lines[1].db - 20.0;
    if (clear(1, 50.0)) {
        item.truthHz = lines[1].meanHz;
        item.truthHow = Format("partial 1 (peak %.3f Hz)", lines[1].peakHz);
    } else {
        for (int h = 2; h <= 5 && item.truthHz == 0.0; ++h) {
            if (!clear(h, 30.0)) continue;
            item.truthHz = lines[h].meanHz / h;
            item.truthPartial = h;
            item.truthHow = Format("partial %d / %d (stretched on strings)", h, h);
        }
    }
    if (item.truthHz == 0.0) {
        item.dropped = "no clear partial";
        return;
    }
    const double off = Cents(item.truthHz, item.nominalHz);
    if (std::fabs(off) > RightCents)
        item.dropped = Format("truth %+.0f cents from the nominal %.2f Hz", off, item.nominalHz);
}

// The fundamental of the file's own samples over [fromS, toS) by the
// normalised square difference (McLeod): the first key maximum within 0.9
// of the highest, between 50 and 1000 Hz; 0 when no maximum reaches 0.5.
double AutocorrelationHz(const TSound& sound, double fromS, double toS) {
    const int from = static_cast<int>(fromS * sound.rateHz);
    const int to = std::min(static_cast<int>(toS * sound.rateHz), static_cast<int>(sound.x.size()));
    const int minLag = static_cast<int>(sound.rateHz / 1000.0), maxLag = static_cast<int>(sound.rateHz / 50.0) + 2;
    const int n = to - from - maxLag;
    if (n < maxLag * 2) return 0.0;
    const double* x = sound.x.data() + from;
    std::vector<double> nsdf(maxLag + 1, 0.0);
    for (int lag = 0; lag <= maxLag; ++lag) {
        double r = 0.0, m = 0.0;
        for (int i = 0; i < n; ++i) {
            r += x[i] * x[i + lag];
            m += x[i] * x[i] + x[i + lag] * x[i + lag];
        }
        nsdf[lag] = m > 0.0 ? 2.0 * r / m : 0.0;
    }
    // Key maxima: the highest point of each positive stretch after the first
    // negative-going zero crossing.
    std::vector<int> keys;
    int lag = 1;
    while (lag < maxLag && nsdf[lag] > 0.0) ++lag;
    while (lag < maxLag) {
        while (lag < maxLag && nsdf[lag] <= 0.0) ++lag;
        int best = lag;
        while (lag < maxLag && nsdf[lag] > 0.0) {
            if (nsdf[lag] > nsdf[best]) best = lag;
            ++lag;
        }
        if (best > minLag && best < maxLag) keys.push_back(best);
    }
    double highest = 0.0;
    for (int k : keys) highest = std::max(highest, nsdf[k]);
    if (highest < 0.5) return 0.0;
    for (int k : keys) {
        if (nsdf[k] < 0.9 * highest) continue;
        const double a = nsdf[k - 1], b = nsdf[k], c = nsdf[k + 1];
        const double denominator = a - 2.0 * b + c;
        const double offset = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
        return sound.rateHz / (k + offset);
    }
    return 0.0;
}

// A vowel's mean fundamental over [fromS, toS): the mean of the
// autocorrelation's readings on short windows (three of the longest period
// each, a period apart) within a semitone of their median; 0 when fewer than
// half of the windows are clearly periodic. A vowel's pitch moves within a
// buffer, and the short windows follow it where one long window would not.
double VowelTruthHz(const TSound& sound, double fromS, double toS) {
    const double longestPeriodS = 1.0 / 50.0;
    const double windowS = 3.0 * longestPeriodS + 8.0 / sound.rateHz;
    std::vector<double> readings;
    int windows = 0;
    for (double t = fromS; t + windowS <= toS; t += longestPeriodS, ++windows) {
        const double hz = AutocorrelationHz(sound, t, t + windowS);
        if (hz > 0.0) readings.push_back(hz);
    }
    if (readings.empty() || 2 * static_cast<int>(readings.size()) < windows) return 0.0;
    std::vector<double> sorted = readings;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0.0;
    int count = 0;
    for (double hz : readings)
        if (std::fabs(Cents(hz, median)) <= 100.0) sum += hz, ++count;
    return sum / count;
}

// A rendered note's truth over one buffer's span: its partial measured
// there as over the whole note, or the whole note's truth where the partial
// is not clear in the span.
// With `wideHz`, the same mean within WideMeanCents of the peak there.
double BufferNoteTruth(const TItem& item, const TSound& sound, double fromS, double toS, double* wideHz = nullptr) {
    const int h = item.truthPartial;
    const TSpectrum s = LongSpectrum(sound, fromS, toS, 1 << 18);
    const TLine line = FindLine(s, h * item.truthHz, 30.0);
    if (wideHz != nullptr) *wideHz = item.truthHz;
    if (!line.found || line.prominenceDb < ClearProminenceDb) return item.truthHz;
    if (wideHz != nullptr) *wideHz = FindLine(s, h * item.truthHz, 30.0, WideMeanCents).meanHz / h;
    return line.meanHz / h;
}

// Per buffer: whether the note sounds, and its truth.
void BufferTruth(TItem& item, const TSound& sound) {
    const int buffers = static_cast<int>(sound.x.size() / sound.rateHz / BufferSeconds);
    item.sounding.assign(buffers, false);
    item.belowEightBits.assign(buffers, false);
    item.bufferTruthHz.assign(buffers, 0.0);
    item.bufferTruthWideHz.assign(buffers, 0.0);
    std::vector<double> vowelTruths;
    for (int b = 1; b <= buffers; ++b) {
        const double fromS = (b - 1) * BufferSeconds, toS = b * BufferSeconds;
        const std::size_t from = static_cast<std::size_t>(fromS * sound.rateHz);
        const std::size_t to = std::min(static_cast<std::size_t>(toS * sound.rateHz), sound.x.size());
        double sum = 0.0, peak = 0.0;
        for (std::size_t i = from; i < to; ++i)
            sum += sound.x[i] * sound.x[i], peak = std::max(peak, std::fabs(sound.x[i]));
        const double dbfs = 10.0 * std::log10(std::max(sum / std::max<std::size_t>(to - from, 1), 1e-30));
        item.sounding[b - 1] = dbfs > SoundingDbfs;
        item.belowEightBits[b - 1] = 20.0 * std::log10(std::max(peak, 1e-15)) < EightBitFloorDbfs;
        switch (item.kind) {
        case TKind::Note:
            if (item.dropped.empty())
                item.bufferTruthHz[b - 1] = BufferNoteTruth(item, sound, fromS, toS, &item.bufferTruthWideHz[b - 1]);
            break;
        case TKind::Model: {
            // The mean of the instantaneous frequency over the span.
            double mean = 0.0;
            for (std::size_t i = from; i < to; ++i) mean += item.model.TruthAt(i / sound.rateHz);
            item.bufferTruthHz[b - 1] = mean / std::max<std::size_t>(to - from, 1);
            break;
        }
        case TKind::Vowel:
            if (item.sounding[b - 1]) item.bufferTruthHz[b - 1] = VowelTruthHz(sound, fromS, toS);
            if (item.bufferTruthHz[b - 1] > 0.0) vowelTruths.push_back(item.bufferTruthHz[b - 1]);
            break;
        }
    }
    if (item.kind != TKind::Note) item.bufferTruthWideHz = item.bufferTruthHz;
    if (item.kind == TKind::Model) {
        item.truthHz = item.model.f0;
        item.truthHow = item.model.kind == TModelKind::Inharmonic ? "first partial" : "construction";
        item.subOctave = item.model.kind == TModelKind::SubOctave;
    }
    if (item.kind == TKind::Vowel && !vowelTruths.empty()) {
        std::sort(vowelTruths.begin(), vowelTruths.end());
        item.truthHz = vowelTruths[vowelTruths.size() / 2];
        item.truthHow = "the median of the buffers' autocorrelation";
    }
}

}  // namespace

double SpanTruthHz(const TItem& item, const TSound& sound, double fromS, double toS) {
    fromS = std::max(fromS, 0.0);
    switch (item.kind) {
    case TKind::Note: return item.dropped.empty() ? BufferNoteTruth(item, sound, fromS, toS) : 0.0;
    case TKind::Model: {
        const auto from = static_cast<std::size_t>(fromS * sound.rateHz);
        const auto to = std::min(static_cast<std::size_t>(toS * sound.rateHz), sound.x.size());
        double mean = 0.0;
        for (std::size_t i = from; i < to; ++i) mean += item.model.TruthAt(static_cast<double>(i) / sound.rateHz);
        return to > from ? mean / static_cast<double>(to - from) : 0.0;
    }
    case TKind::Vowel: return VowelTruthHz(sound, fromS, toS);
    }
    return 0.0;
}

void MeasureTruth(TItem& item, const TSound& sound) {
    if (item.kind == TKind::Note) NoteTruth(item, sound);
    BufferTruth(item, sound);
}

}  // namespace instruments
