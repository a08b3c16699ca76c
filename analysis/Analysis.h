// Analysis: the capture format and the analysis of one recorded buffer,
// standard library only. The window's logic (app/U_Tonwick) runs these steps
// around the transform (fft/U_FFT2) for every buffer and writes the status
// board from their results; the precise reading (meter/), the views, the
// streams, the tests and the benchmarks take the same values from here.
//
// Pure functions on caller-owned arrays: no state, any thread.
#pragma once

#include <cstdint>
#include <string_view>

// Capture settings: fixed, never written at run time.
inline constexpr int32_t CaptureBufferCount = 8;     // recording buffers in circulation
inline constexpr int16_t CaptureChannels = 1;        // mono
inline constexpr int32_t CaptureBitsPerSample = 8;   // unsigned bytes, 128 = silence
inline constexpr int32_t CaptureSampleRate = 11025;  // samples per second
inline constexpr int32_t CaptureBufferSize = 8192;   // bytes (= samples at 8 bits) per buffer

// Signal[t] := Samples[t] - mean for t = 0 .. N-1, the mean taken over an
// integer sum and divided in floating point. Returns the mean (0 for N = 0).
double RemoveMean(const int32_t* Samples, int32_t N, double* Signal);

// Magnitude[k] := sqrt(re^2 + im^2) with re = Re[k] / D, im = Im[k] / D and
// D = sqrt(2) * 2, for k = 0 .. Count-1. With TransformReal's 1/sqrt(N)
// scaling this is |X_k| / sqrt(8N): 16*A at the bin of a cosine of amplitude A
// when N = 8192. The three arrays hold at least Count elements.
void ComputeMagnitudes(const double* Re, const double* Im, double* Magnitude, int32_t Count);

// The two largest bins and the total power of Magnitude[0 .. Count-1].
struct TSpectrumPeaks {
    int32_t Largest = 0;      // bin of the largest magnitude
    int32_t Second = 0;       // bin of the second largest (= Largest while that is bin 0)
    double TotalPower = 0.0;  // sum of the squared magnitudes, in bin order
};

// Scans the bins in increasing order. A bin takes a place only with a
// strictly greater magnitude, so between equal magnitudes the lower bin
// keeps it; a bin beating the largest pushes the old largest to second place
// if that one is greater than the second. Count 0 gives bins 0 and power 0.
TSpectrumPeaks TrackPeaks(const double* Magnitude, int32_t Count);

// ComputeMagnitudes and then TrackPeaks, in one pass over the bins; the
// same results, to the last bit.
TSpectrumPeaks MeasureSpectrum(const double* Re, const double* Im, double* Magnitude, int32_t Count);

// Frequency of bin k of an N-point transform, Hz: (k * CaptureSampleRate) / N.
double BinFrequency(int32_t Bin, int32_t NumPoints);

// The tone's frequency in Hz: the magnitude-weighted mean of the two bins'
// frequencies when they are neighbours, else the frequency of the lower bin.
double EstimateToneFrequency(const TSpectrumPeaks& Peaks, const double* Magnitude, int32_t NumPoints);

// What the analysis made of one buffer, for the front-ends' views and the
// precise reading (meter/). The pointers are into the analysing owner's
// working storage (TForm1's): valid only during the call that hands it over
// (TForm1::OnSpectrumAnalyzed).
struct TBufferAnalysis {
    int32_t BufferNumber = 0;          // the buffer's number since Start (BufferCount)
    int32_t NumPoints = 0;             // N samples
    int32_t BitsPerSample = 0;         // how the samples were read (8: 0 .. 255)
    const int32_t* Samples = nullptr;  // the N samples as read
    double Mean = 0.0;                 // their mean; the transform saw Samples - Mean
    // Bins 0 .. N/2 - 1 of TransformReal's output, and their magnitudes
    // (ComputeMagnitudes).
    const double* Re = nullptr;
    const double* Im = nullptr;
    const double* Magnitude = nullptr;
    TSpectrumPeaks Peaks;
    // The board's values as written on its component lines, and the read-out.
    double LargestHz = 0.0, LargestAmplitude = 0.0, LargestShare = 0.0;  // share in per cent
    double SecondHz = 0.0, SecondAmplitude = 0.0, SecondShare = 0.0;
    double ReadoutHz = 0.0;
    std::string_view Readout;  // FreqDisplaytext's caption
};
