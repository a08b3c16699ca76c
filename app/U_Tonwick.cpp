// U_Tonwick: buffer intake, status board and spectrum analysis of the main
// window. See U_Tonwick.h.
#include "U_Tonwick.h"

#include <algorithm>
#include <cmath>

#include "Format.h"
#include "PerfCounter.h"
#include "WindowTexts.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define TONWICK_X86_KERNELS 1
#include <immintrin.h>
#else
#define TONWICK_X86_KERNELS 0
#endif

using platform::FormatTo;

namespace {

// Lines of the status board, counted from the line of "Running".
constexpr int32_t BufferLineOffset = 1;
constexpr int32_t LargestLineOffset = 2;
constexpr int32_t SecondLineOffset = 3;
constexpr int32_t PerformanceLineOffset = 4;

// Both shares of the total power, in per cent. Digital silence has no power
// at all; its shares are shown as 0 rather than as the quotient 0/0.
double PowerShare(double magnitude, double totalPower) {
    if (!(totalPower > 0.0)) return 0.0;
    return magnitude * magnitude / totalPower * 100.0;
}

// Peak tracking over bins in increasing order; one instance per analysis.
// The magnitudes at both indices are held apart from the array so that the
// scan only compares registers.
struct TPeakTracker {
    TSpectrumPeaks p;
    double largest;
    double second;
    double total = 0.0;

    // Both places start at bin 0, which is then compared with itself.
    explicit TPeakTracker(double magnitude0) : largest(magnitude0), second(magnitude0) {}

    void Square(double squared) { total += squared; }
    // Strict comparisons: between equal magnitudes the holder keeps its place.
    void Place(double m, int32_t k) {
        if (m > largest) {
            if (largest > second) {
                p.Second = p.Largest;
                second = largest;
            }
            p.Largest = k;
            largest = m;
        } else if (m > second) {
            p.Second = k;
            second = m;
        }
    }
    void Add(double m, int32_t k) {
        Square(m * m);
        Place(m, k);
    }
    TSpectrumPeaks Result() {
        p.TotalPower = total;
        return p;
    }
};

const double MagnitudeDivisor = std::sqrt(2.0) * 2.0;  // D

// re = Re / D and im = Im / D divide (not multiply by 1/D) as the formula says.
double BinMagnitude(double Re, double Im) {
    const double re = Re / MagnitudeDivisor;
    const double im = Im / MagnitudeDivisor;
    return std::sqrt(re * re + im * im);
}

// The loops over whole buffers run four lanes at a time on x86-64
// processors with AVX2. Each lane does the same IEEE operations on the same
// values as the plain loops above and below, so both give identical results.
#if TONWICK_X86_KERNELS
bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The integer sum is exact in any order.
__attribute__((target("avx2"))) int64_t SumAvx2(const int32_t* s, std::size_t n, std::size_t& done) {
    __m256i acc = _mm256_setzero_si256();
    std::size_t t = 0;
    for (; t + 4 <= n; t += 4)
        acc = _mm256_add_epi64(acc, _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + t))));
    alignas(32) int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    done = t;
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

__attribute__((target("avx2"))) std::size_t RemoveMeanAvx2(const int32_t* s, double* out, std::size_t n,
                                                          double mean) {
    const __m256d m = _mm256_set1_pd(mean);
    std::size_t t = 0;
    for (; t + 4 <= n; t += 4) {
        const __m256d x = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + t)));
        _mm256_storeu_pd(out + t, _mm256_sub_pd(x, m));
    }
    return t;
}

// Samples[t] := the unsigned value of byte t; returns how many were done.
__attribute__((target("avx2"))) std::size_t WidenBytesAvx2(const uint8_t* data, int32_t* samples, std::size_t n) {
    std::size_t t = 0;
    for (; t + 8 <= n; t += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + t));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + t), _mm256_cvtepu8_epi32(bytes));
    }
    return t;
}

// Magnitudes, total power and peaks of bins [0, 4 * (Count / 4)) in one
// pass. The squares are summed lane by lane in bin order; a block of four
// bins goes through the peak comparisons only if one of them beats the
// second place, since otherwise none of them can take a place.
__attribute__((target("avx2"))) int32_t MeasureAvx2(const double* Re, const double* Im, double* Magnitude,
                                                   int32_t Count, TPeakTracker& tracker) {
    const __m256d d = _mm256_set1_pd(MagnitudeDivisor);
    int32_t k = 0;
    for (; k + 4 <= Count; k += 4) {
        const __m256d re = _mm256_div_pd(_mm256_loadu_pd(Re + k), d);
        const __m256d im = _mm256_div_pd(_mm256_loadu_pd(Im + k), d);
        const __m256d m = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(re, re), _mm256_mul_pd(im, im)));
        _mm256_storeu_pd(Magnitude + k, m);
        const __m256d sq = _mm256_mul_pd(m, m);
        const __m128d lo = _mm256_castpd256_pd128(sq);
        const __m128d hi = _mm256_extractf128_pd(sq, 1);
        tracker.Square(_mm_cvtsd_f64(lo));
        tracker.Square(_mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo)));
        tracker.Square(_mm_cvtsd_f64(hi));
        tracker.Square(_mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi)));
        if (_mm256_movemask_pd(_mm256_cmp_pd(m, _mm256_set1_pd(tracker.second), _CMP_GT_OQ)) != 0) {
            for (int32_t j = k; j < k + 4; ++j) tracker.Place(Magnitude[j], j);
        }
    }
    return k;
}
#endif

}  // namespace

double RemoveMean(const int32_t* Samples, int32_t N, double* Signal) {
    if (N <= 0) return 0.0;  // no samples, no mean
    const auto n = static_cast<std::size_t>(N);
    std::size_t t = 0;
    int64_t sum = 0;
#if TONWICK_X86_KERNELS
    if (HasAvx2()) sum = SumAvx2(Samples, n, t);
#endif
    for (; t < n; ++t) sum += Samples[t];
    const double mean = static_cast<double>(sum) / N;

    t = 0;
#if TONWICK_X86_KERNELS
    if (HasAvx2()) t = RemoveMeanAvx2(Samples, Signal, n, mean);
#endif
    for (; t < n; ++t) Signal[t] = Samples[t] - mean;
    return mean;
}

void ComputeMagnitudes(const double* Re, const double* Im, double* Magnitude, int32_t Count) {
    for (int32_t k = 0; k < Count; ++k) Magnitude[k] = BinMagnitude(Re[k], Im[k]);
}

TSpectrumPeaks TrackPeaks(const double* Magnitude, int32_t Count) {
    if (Count <= 0) return TSpectrumPeaks();
    TPeakTracker tracker(Magnitude[0]);
    for (int32_t k = 0; k < Count; ++k) tracker.Add(Magnitude[k], k);
    return tracker.Result();
}

TSpectrumPeaks MeasureSpectrum(const double* Re, const double* Im, double* Magnitude, int32_t Count) {
    if (Count <= 0) return TSpectrumPeaks();
    TPeakTracker tracker(BinMagnitude(Re[0], Im[0]));
    int32_t k = 0;
#if TONWICK_X86_KERNELS
    if (HasAvx2()) k = MeasureAvx2(Re, Im, Magnitude, Count, tracker);
#endif
    for (; k < Count; ++k) {
        Magnitude[k] = BinMagnitude(Re[k], Im[k]);
        tracker.Add(Magnitude[k], k);
    }
    return tracker.Result();
}

double BinFrequency(int32_t Bin, int32_t NumPoints) {
    // The product in 64 bits: the same value as in 32 bits for every point
    // count the transform accepts, and no overflow for any other.
    return static_cast<double>(static_cast<int64_t>(Bin) * CaptureSampleRate) / NumPoints;
}

double EstimateToneFrequency(const TSpectrumPeaks& Peaks, const double* Magnitude, int32_t NumPoints) {
    const int32_t lower = std::min(Peaks.Largest, Peaks.Second);
    const int32_t upper = std::max(Peaks.Largest, Peaks.Second);
    const double fLower = BinFrequency(lower, NumPoints);
    if (upper - lower != 1) return fLower;
    const double weight = Magnitude[lower] + Magnitude[upper];
    // Two distinct bins hold places only if one of them has a positive
    // magnitude; the test keeps fed-in data from dividing by zero.
    if (!(weight > 0.0)) return fLower;
    const double fUpper = BinFrequency(upper, NumPoints);
    return fLower + (fUpper - fLower) * Magnitude[upper] / weight;
}

TForm1::TForm1(vcl::TWindow& Window)
    : Memo1(&Window.Memo1()),
      StartBtn(&Window.StartBtn()),
      StopBtn(&Window.StopBtn()),
      StaticText1(&Window.StaticText1()),
      FreqDisplaytext(&Window.FreqDisplaytext()),
      Window(Window) {}

void TForm1::AppendStatusBoard() {
    BoardStart = Memo1->Count();
    for (std::string_view line :
         {TextRunning, TextBufferNumber, TextLargestComponent, TextSecondComponent, TextPerformance})
        Memo1->Add(std::string(line));
}

void TForm1::ProcessBuffer(const uint8_t* Data, int32_t Size) {
    ++BufferCount;
    if (Busy) return;
    Busy = true;
    QueryPerformanceCounter(&StartCount);

    Text.assign(TextBufferNumber);
    Text.append(std::to_string(BufferCount));
    Memo1->SetLine(BoardStart + BufferLineOffset, Text);

    // A negative size, or no data at all, is taken as an empty buffer.
    if (Size < 0 || Data == nullptr) Size = 0;
    const auto count = static_cast<std::size_t>(Size);
    if (BitsPerSample == 8) {
        Samples.resize(count);
        std::size_t t = 0;
#if TONWICK_X86_KERNELS
        if (HasAvx2()) t = WidenBytesAvx2(Data, Samples.data(), count);
#endif
        for (; t < count; ++t) Samples[t] = Data[t];
    } else if (BitsPerSample == 16) {
        // Signed, low byte first; an odd last byte is left over.
        Samples.resize(count / 2);
        for (std::size_t t = 0; t < count / 2; ++t)
            Samples[t] = static_cast<int16_t>(static_cast<uint16_t>(Data[2 * t] | (Data[2 * t + 1] << 8)));
    } else {
        Samples.resize(count);
        const platform::TFormatArg bits[] = {BitsPerSample};
        FormatTo(Text, FormatSampleSize, bits);
        Memo1->Add(Text);
    }

    AnalyzeSpectrum();

    int64_t now = 0;
    QueryPerformanceCounter(&now);
    // A rate that was never read (the window not yet activated) is read now.
    if (PerfFrequency <= 0) QueryPerformanceFrequency(&PerfFrequency);
    double elapsed = 0.0;
    double rate = 0.0;
    if (PerfFrequency > 0) {
        // A time below the counter's resolution counts as one tick, so that
        // the rate stays finite.
        const int64_t ticks = std::max<int64_t>(now - StartCount, 1);
        elapsed = static_cast<double>(ticks) / static_cast<double>(PerfFrequency);
        rate = CaptureBufferSize / elapsed;
    }
    const platform::TFormatArg timing[] = {elapsed, rate};
    FormatTo(Text, FormatPerformance, timing);
    Memo1->SetLine(BoardStart + PerformanceLineOffset, Text);

    Busy = false;
    if (OnBufferProcessed) OnBufferProcessed();
}

void TForm1::AnalyzeSpectrum() {
    const auto N = static_cast<int32_t>(Samples.size());
    const auto n = static_cast<std::size_t>(N);

    // An empty buffer has no mean and is left for the transform to refuse.
    if (Signal.size() != n) Signal.resize(n);
    RemoveMean(Samples.data(), N, Signal.data());
    // The second array is N + 1 zeros when sized. It needs no clearing for
    // later buffers: the transform writes its elements below N/2 before it
    // reads them and never touches the others.
    if (Spectrum.size() != n + 1) {
        Spectrum = TNvector2();
        Spectrum.resize(n + 1);
    }

    uint8_t ErrCode = 0;
    TransformReal(N, false, Signal, Spectrum, ErrCode);
    if (ErrCode == 1 || ErrCode == 2) {
        Text.assign(ErrCode == 1 ? TextTooFewPoints : TextNotPowerOfTwo);
        Text.append(std::to_string(N));
        Memo1->Add(Text);
        return;
    }
    if (ErrCode != 0) return;

    const int32_t bins = N / 2;
    Magnitude.resize(static_cast<std::size_t>(bins));
    const TSpectrumPeaks peaks = MeasureSpectrum(Signal.data(), Spectrum.data(), Magnitude.data(), bins);
    ShowComponents(peaks, Magnitude.data(), N);
}

void TForm1::ShowSpectrum(const double* Magnitude, int32_t NumPoints) {
    ShowComponents(TrackPeaks(Magnitude, NumPoints / 2), Magnitude, NumPoints);
}

void TForm1::ShowComponents(const TSpectrumPeaks& Peaks, const double* Magnitude, int32_t NumPoints) {
    const double mLargest = Magnitude[Peaks.Largest];
    const double mSecond = Magnitude[Peaks.Second];

    const platform::TFormatArg largest[] = {BinFrequency(Peaks.Largest, NumPoints), mLargest,
                                            PowerShare(mLargest, Peaks.TotalPower)};
    FormatTo(Text, FormatLargestComponent, largest);
    Memo1->SetLine(BoardStart + LargestLineOffset, Text);

    const platform::TFormatArg second[] = {BinFrequency(Peaks.Second, NumPoints), mSecond,
                                           PowerShare(mSecond, Peaks.TotalPower)};
    FormatTo(Text, FormatSecondComponent, second);
    Memo1->SetLine(BoardStart + SecondLineOffset, Text);

    const platform::TFormatArg estimate[] = {EstimateToneFrequency(Peaks, Magnitude, NumPoints)};
    FormatTo(Text, FormatFrequencyReadout, estimate);
    FreqDisplaytext->SetCaption(Text);
}

// ---- Monitoring run ----

void TForm1::FormActivate(void*) {
    QueryPerformanceFrequency(&PerfFrequency);
}

void TForm1::FormClose(void* Sender) {
    StopBtnClick(Sender);
}

void TForm1::StartBtnClick(void*) {
    Memo1->Clear();
    Memo1->Add(std::string(TextMessages));
    Memo1->Add(std::string(TextDashes));
    SetupRecorder();
    BufferCount = 0;
    Busy = false;
    WaveIn->Start();
    AppendStatusBoard();
}

void TForm1::StopBtnClick(void*) {
    if (WaveIn) WaveIn->Stop();
    Memo1->Add(std::string(TextStopped));
}

void TForm1::StaticText1Click(void*) {
    Window.OpenUrl(std::string(tonwick::HomePage));
}

void TForm1::SetupRecorder() {
    ErrorCount = 0;
    Samples.resize(CaptureBufferSize);
    // Texts the recorder reports while it is being built reach only its
    // LastMessage: the events are hooked below.
    if (!WaveIn) WaveIn = std::make_unique<TWaveIn>(Window.Handle(), CaptureBufferSize, CaptureBufferCount);
    // A recorder that found no memory for its format record has none to
    // fill; its Open then reports why it cannot record.
    if (WAVEFORMATEX* format = WaveIn->WaveFormat) {
        format->wFormatTag = WAVE_FORMAT_PCM;
        format->nChannels = CaptureChannels;
        format->nSamplesPerSec = CaptureSampleRate;
        format->wBitsPerSample = CaptureBitsPerSample;
        format->nAvgBytesPerSec = (CaptureBitsPerSample / 8) * CaptureSampleRate * CaptureChannels;
    }
    WaveIn->OnMessage = [this](const std::string& Text) { RecorderMessage(Text); };
    WaveIn->OnBufferFull = [this](const uint8_t* Data, int32_t Size) { ProcessBuffer(Data, Size); };
    WaveIn->OnEndOfData = [this] {
        if (OnInputEnded) OnInputEnded();
    };
    WaveIn->Open();
}

void TForm1::RecorderMessage(const std::string& Text) {
    ++ErrorCount;
    if (ErrorCount < MessageLimit) {
        Memo1->Add(Text);
        Memo1->Repaint();
        return;
    }
    Window.ShowMessage(std::string(TextErrorLoop));
    WaveIn->Stop();
}
