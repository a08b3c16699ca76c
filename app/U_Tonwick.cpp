// U_Tonwick: buffer intake, status board and spectrum analysis of the main
// window. See U_Tonwick.h.
#include "U_Tonwick.h"

#include <algorithm>
#include <cmath>

#include "Format.h"
#include "PerfCounter.h"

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

}  // namespace

void ComputeMagnitudes(const double* Re, const double* Im, double* Magnitude, int32_t Count) {
    // Divides (not multiplies by 1/D) so that every magnitude is the same
    // double as with the plain formula.
    const double D = std::sqrt(2.0) * 2.0;
    for (int32_t k = 0; k < Count; ++k) {
        const double re = Re[k] / D;
        const double im = Im[k] / D;
        Magnitude[k] = std::sqrt(re * re + im * im);
    }
}

TSpectrumPeaks TrackPeaks(const double* Magnitude, int32_t Count) {
    TSpectrumPeaks p;
    // The magnitudes at both indices, held apart from the array so that the
    // loop only compares registers.
    double largest = Magnitude[0];
    double second = Magnitude[0];
    double total = 0.0;
    for (int32_t k = 0; k < Count; ++k) {
        const double m = Magnitude[k];
        total += m * m;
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
    p.TotalPower = total;
    return p;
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
        for (std::size_t t = 0; t < count; ++t) Samples[t] = Data[t];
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
}

void TForm1::AnalyzeSpectrum() {
    const auto N = static_cast<int32_t>(Samples.size());
    const auto n = static_cast<std::size_t>(N);

    // The mean in integers; an empty buffer has none and is left for the
    // transform to refuse.
    int64_t sum = 0;
    for (int32_t s : Samples) sum += s;
    const double mean = N > 0 ? static_cast<double>(sum) / N : 0.0;

    if (Signal.size() != n) Signal.resize(n);
    if (Spectrum.size() != n + 1) Spectrum.resize(n + 1);
    double* signal = Signal.data();
    for (std::size_t t = 0; t < n; ++t) signal[t] = Samples[t] - mean;
    std::fill(Spectrum.data(), Spectrum.data() + n + 1, 0.0);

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
    ComputeMagnitudes(Signal.data(), Spectrum.data(), Magnitude.data(), bins);
    ShowSpectrum(Magnitude.data(), N);
}

void TForm1::ShowSpectrum(const double* Magnitude, int32_t NumPoints) {
    const TSpectrumPeaks peaks = TrackPeaks(Magnitude, NumPoints / 2);
    const double mLargest = Magnitude[peaks.Largest];
    const double mSecond = Magnitude[peaks.Second];

    const platform::TFormatArg largest[] = {BinFrequency(peaks.Largest, NumPoints), mLargest,
                                            PowerShare(mLargest, peaks.TotalPower)};
    FormatTo(Text, FormatLargestComponent, largest);
    Memo1->SetLine(BoardStart + LargestLineOffset, Text);

    const platform::TFormatArg second[] = {BinFrequency(peaks.Second, NumPoints), mSecond,
                                           PowerShare(mSecond, peaks.TotalPower)};
    FormatTo(Text, FormatSecondComponent, second);
    Memo1->SetLine(BoardStart + SecondLineOffset, Text);

    const platform::TFormatArg estimate[] = {EstimateToneFrequency(peaks, Magnitude, NumPoints)};
    FormatTo(Text, FormatFrequencyReadout, estimate);
    FreqDisplaytext->SetCaption(Text);
}
