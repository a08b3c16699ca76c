// The reading's history as a plot: the precise frequency of the last
// buffers against time, its one-sigma uncertainty as a band round the line,
// and on a second scale the cents from the nearest note, so that drift and
// wobble show. Where the readings shown fall on more than one note, each
// reading counts from its own nearest note: the second scale names the
// notes at their frequencies, each run of one note is marked at its note's
// frequency with its name at its start, and a change of note is a step. THistory keeps the readings;
// DrawHistory paints them with QPainter into the window's history view
// (PlotViews) or a picture of --plot (PlotFile).
//
// Caller's thread (the user-interface thread for the views).
#pragma once

#include <QPainter>
#include <QPolygonF>
#include <QRect>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/BufferReading.h"
#include "app/plots/PlotPainting.h"
#include "meter/Meter.h"

namespace tonwick::plot {

// Seconds of one buffer: CaptureBufferSize / CaptureSampleRate.
double BufferSeconds();

// One buffer's reading as the history keeps it.
struct THistoryPoint {
    int32_t buffer = 0;
    double tSeconds = 0.0;  // the buffer's end from the start of the run
    bool tone = false;      // else hz and uncertainty mean nothing
    double hz = 0.0;
    double uncertaintyHz = 0.0;
    std::string note;     // the nearest note's name ("" without a tone)
    double noteHz = 0.0;  // the nearest note's own frequency
};

class THistory {
public:
    // Keeps the readings of the last `spanSeconds` of a run; 0 keeps every
    // reading (a whole file).
    explicit THistory(double spanSeconds);

    // A buffer number below the previous one, or a time not after the
    // previous one, begins a new run: what was kept is forgotten first.
    // Readings between two buffers (the same buffer number, later times)
    // belong to the run.
    void Add(const TBufferReading& reading);
    void Add(int32_t buffer, double tSeconds, const meter::TReading& reading);
    void Clear();

    // Takes effect at once: older readings go.
    void SetSpanSeconds(double spanSeconds);
    double SpanSeconds() const { return span_; }

    const std::deque<THistoryPoint>& Points() const { return points_; }
    // The latest reading, and the latest one with a tone.
    const std::optional<meter::TReading>& Latest() const { return latest_; }
    const std::optional<meter::TReading>& LatestTone() const { return latestTone_; }

private:
    void Trim();

    double span_;
    std::deque<THistoryPoint> points_;
    std::optional<meter::TReading> latest_, latestTone_;
};

// Where the history plot put its line and band, in the painter's
// coordinates, for tests.
struct THistoryLayout : TLayout {
    double loHz = 0.0, hiHz = 0.0;  // the frequency axis' ends
    double t0 = 0.0, t1 = 0.0;      // the time axis' ends, s
    QString rightTitle;             // the second scale's title
    // The runs of one note, oldest first: the note, its frequency's row
    // and where its name was painted (empty where it did not fit).
    struct TNoteRun {
        QString note;
        double y = 0.0;
        QRect label;
    };
    std::vector<TNoteRun> noteRuns;  // only where the readings shown fall on more than one note
    std::vector<QPolygonF> lines;    // the lines painted, in pixels
};

// The frequency axis never spans less than this round its centre, so that
// a clean tone's line stays flat and a noisy one's band shows wide.
inline constexpr double MinimumHalfSpanCents = 2.0;

// Paints the plot into `area`, titled `title` ("Reading" when empty), with
// the latest reading's text at the right of the title row if
// `latestInTitleRow`. The time axis shows the history's span ending at the
// latest reading (the span from 0 until it is filled), or for a span of 0
// everything from 0 to the latest reading.
THistoryLayout DrawHistory(QPainter& painter, const QRect& area, const THistory& history, const TStyle& style,
                           const QString& title = {}, bool latestInTitleRow = true);

}  // namespace tonwick::plot
