// The tuning view's face in strum and tones mode (TReadingSource::SetPolyphony):
// a row of string meters, one per open string of the instrument (its name
// as the transposition writes it, a bar from its target to its cents, the
// cents, and the note it plays where that is another), or the list of the
// tones present, strongest first, with the beat under each of a close pair. It lies over the tuning
// view and fills it while the readings carry the mode's values; the
// single-note face shows otherwise. The window's plot panel (PlotViews.h)
// places it and hands it every reading.
//
// A string in tune (within InTuneCents of its target) is drawn in the
// highlight colour (made readable on the palette's ground); one that is not sounding shows a dash; one that has
// decayed keeps its values, greyed, until the next strum.
//
// User-interface thread only.
#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

#include "meter/Polyphony.h"

namespace tonwick {

class TManyView final : public QWidget {
    Q_OBJECT
public:
    // Covers `tuningView`, following its size; hidden until a reading
    // carries strum or tones mode's values.
    explicit TManyView(QWidget* tuningView);

    // The reading's strings or tones; null: the mode is off, the view hides.
    // `settings`: the reading's, which name the strings as the
    // transposition writes them.
    void Show(const meter::TPolyReading* reading, const meter::TMeterSettings& settings = {});
    const meter::TPolyReading& Shown() const { return shown_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The highlight where it reads on `ground` (the palette's, or the same
    // hue lighter or darker: plot::ReadableOn), for what is in tune and the beat.
    QColor InTuneInk(QPalette::ColorRole ground) const;
    void PaintStrings(QPainter& painter);
    void PaintTones(QPainter& painter);

    meter::TPolyReading shown_;
    meter::TMeterSettings settings_;
};

}  // namespace tonwick
