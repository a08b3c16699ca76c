// `tonwick --input FILE --plot OUT.png` (or .svg): the file runs through the
// window's analysis and the precise reading as fast as it is processed, with
// no window and no display; then one picture is written: the spectrum of the
// buffer with the strongest tone above the history of the whole file's
// readings, painted by SpectrumPlot and HistoryPlot as the window's views
// paint them. The program's entry calls RunPlot once the file is the wave
// mapper's device.
//
// Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/RunRequest.h"
#include "app/plots/HistoryPlot.h"
#include "app/plots/SpectrumPlot.h"
#include "meter/Tuning.h"

namespace tonwick {

// Runs the file of `request` (RunRequest.h: --plot's picture, its size and
// axis, the reading's reference, clock correction and tuning) and writes the
// picture, whole or not at all (app/WholeFile.h: a regular file is replaced
// only once the whole picture is on the disk; a device or pipe is written
// into, never replaced). Returns 0, or 1 after
// one line on standard error: the output cannot be written ("cannot write
// OUT: <the system's reason>"), the file gave not one full buffer, or the
// recording stopped before the file's data ended. Qt's own notes below its
// critical messages stay off standard error.
int RunPlot(int argc, char** argv, const TRunRequest& request);

// Paints the picture of a run into `area`: the spectrum of `strongest`
// (null: none yet) above the history. Shared by RunPlot's PNG and SVG
// (`vector`).
void DrawFilePicture(QPainter& painter, const QRect& area, const plot::TSpectrumFrame* strongest,
                     const plot::THistory& history, plot::TFrequencyAxis axis, const QString& fileName, bool vector);

}  // namespace tonwick
