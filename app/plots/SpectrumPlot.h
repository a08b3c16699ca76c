// The spectrum of one buffer as a plot: the bins' magnitudes in dBFS over
// frequency, 0 to 5512.5 Hz (half the capture rate) on a linear axis, or
// from the first bin up on a logarithmic one. The board's largest and
// second components are marked at their bins with their values; the precise
// reading's fundamental gets a line of its own where it is another
// component than the largest (a harmonic or the mains won the board).
//
// Painted with QPainter into whatever the caller gives: the window's
// spectrum view (PlotViews), and a QImage or SVG for --plot (PlotFile).
// Caller's thread.
#pragma once

#include <QPainter>
#include <QPointF>
#include <QRect>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/BufferReading.h"
#include "app/plots/PlotPainting.h"
#include "meter/Meter.h"

namespace tonwick::plot {

enum class TFrequencyAxis { Linear, Log };

// One buffer's spectrum and what was read from it, copied out of a
// TBufferReading, whose pointers last only for the listener's call.
struct TSpectrumFrame {
    std::vector<double> magnitude;  // bins 0 .. N/2 - 1, on ComputeMagnitudes' scale
    int32_t numPoints = 0;          // N
    int32_t bitsPerSample = 8;
    int32_t buffer = 0;     // the buffer's number since Start
    double tSeconds = 0.0;  // the buffer's end from the start of the run
    // The board's two components: bin frequency (Hz), amplitude (the
    // board's unscaled figure) and share of the total power (per cent).
    double largestHz = 0.0, largestAmplitude = 0.0, largestShare = 0.0;
    double secondHz = 0.0, secondAmplitude = 0.0, secondShare = 0.0;
    meter::TReading reading;  // the precise reading

    // Copies `from`, keeping the vector's storage from one buffer to the next.
    void Assign(const TBufferReading& from);
};

// A bin magnitude in dBFS: 0 dBFS is the magnitude that a full-scale sine
// (amplitude 2^(bits-1)) gives at its own bin of an N-point transform,
// 2^(bits-1) * sqrt(N) / (4 sqrt 2) on ComputeMagnitudes' scale (2048 for
// 8 bits and N = 8192). Zero, negative and non-finite magnitudes give
// `floorDbfs`, as does anything below it.
double MagnitudeDbfs(double magnitude, int32_t numPoints, int32_t bitsPerSample, double floorDbfs);

// The frequency axis' ends, Hz: the top is half the capture rate; the
// linear axis starts at 0, the logarithmic one at the first bin,
// CaptureSampleRate / N.
double SpectrumTopHz();
double LogAxisBottomHz(int32_t numPoints);

// The level axis' floor, dBFS: below the format's quantisation noise per
// bin (about -86 dBFS at 8 bits, -134 at 16). Its top is +10 dBFS, room
// above full scale for a clipped square's fundamental (+2.1 dBFS).
double SpectrumFloorDbfs(int32_t bitsPerSample);

// Where the plot put its marks, in the painter's coordinates.
struct TSpectrumLayout : TLayout {
    std::optional<QPointF> largest, second;  // the bin's point on the curve under each marker
    std::optional<double> fundamentalX;      // the fundamental's line, when drawn
};

// Paints the plot into `area`. Without a frame (no buffer yet) the axes are
// drawn with a note that the first buffer is awaited.
TSpectrumLayout DrawSpectrum(QPainter& painter, const QRect& area, const TSpectrumFrame* frame, TFrequencyAxis axis,
                             const TStyle& style, const QString& title = {});

}  // namespace tonwick::plot
