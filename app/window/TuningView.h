// The window's tuning view: the nearest note and its cents in type that
// reads from across the room, over a needle gauge (an arc from -50 to +50
// cents) or a strobe pattern that drifts with the deviation. It fills the
// space it is given; the display is chosen in its title row and kept in the
// settings (TSettings::TuningDisplay). The window's plot panel places it
// (PlotViews.h) and hands it every reading.
//
// The needle stays calm on a steady tone: a reading within the noise of
// the one shown (a few of its uncertainties) moves it only part of the way
// (TCentsSmoother), one beyond it moves it at once. Within 5 cents of the
// note the note's name takes the needle's colour. With an instrument chosen
// (SetInstrument) the view tunes its strings: the string the tone tunes
// (meter::TunedString) is shown large with the cents from it, the needle,
// the strobe and the in-tune colour follow the string, and a line under the
// cents names the note played ("note D#2 -0.4 cents"), or says "no string
// near" while the note alone is shown. The needle, the note in tune and the
// strobe's bands keep a contrast of at least 3:1 against their ground in
// every palette (plot::ReadableOn). The strobe animates only
// while a tone is read and the view is shown, and wakes and paints a frame
// only when a band has moved by a pixel: at the display's frame rate while
// it drifts that fast, seldom near the note, never while it stands still.
// While it moves at every frame, a reading paints its frame at once, with
// the reading's other changes in the window, and the frames after it
// follow at the frame rate.
//
// User-interface thread only.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <array>
#include <optional>
#include <string>

#include "app/Settings.h"
#include "meter/Meter.h"

namespace tonwick {

// The strobe pattern's drift, in bands per second, for a tone `cents` from
// its note: 0 in tune, positive (to the right) when sharp, negative when
// flat, in proportion to the deviation (StrobeBandsPerSecondPerCent), so
// that a tenth of a cent moves the pattern a band in ten seconds. Beyond
// StrobeMaxCents the drift stays at its largest.
inline constexpr double StrobeBandsPerSecondPerCent = 1.0;
inline constexpr double StrobeMaxCents = 25.0;
double StrobeBandsPerSecond(double cents);

// The pattern's phase, in bands [0, 1), `seconds` after `phase` at a tone
// `cents` from its note.
double StrobePhase(double phase, double cents, double seconds);

// Seconds from `phase` until a band of one of the rows, drifting at a tone
// `cents` from its note with `period` pixels from band to band, reaches
// its next whole pixel: when the next frame that differs is due. Infinite
// while the pattern stands still.
double StrobeSecondsToNextPixel(double phase, double cents, double period);

// The strobe's three rows of bands, each moving at 1, 2 and 4 times the
// drift: where each row's bands stand, in pixels.
using TStrobeOffsets = std::array<int, 3>;

// The cents the needle shows, from the readings of one tone.
class TCentsSmoother {
public:
    // A reading further from the one shown than this many of its
    // uncertainties is a change of the tone and is shown at once.
    static constexpr double ChangeSigmas = 3.0;
    // The share of the way a reading within the noise moves the needle.
    static constexpr double NoiseWeight = 0.25;

    // Takes a reading of `note` at `cents` with its standard uncertainty
    // in cents; returns the cents to show. A new note starts afresh.
    double Take(const std::string& note, double cents, double uncertaintyCents);
    // No tone: the next reading starts afresh.
    void Reset() { shown_.reset(); }
    const std::optional<double>& Shown() const { return shown_; }

private:
    std::string note_;
    std::optional<double> shown_;
};

// Where the view paints its parts for a size: the title row, the gauge (or
// the strobe) across the width, the note name and the cents under it, and
// their type, which grows with the view.
struct TTuningLayout {
    QRect titleRow;
    QRect gauge;
    QRect strobe;  // the strobe's bands, inside the gauge's place
    QRect note;
    QRect cents;
    QRect played;  // the note played under the cents: empty without an instrument
    QFont noteFont;
    QFont centsFont;
    QFont playedFont;
};

// Below this the gauge's labels would crowd.
inline constexpr QSize TuningViewMinimum(260, 230);

namespace detail {

// The needle dial in a gauge's place: the arc is a part of a circle round
// the needle's pivot, its scale labelled in `scaleFont`.
struct TTuningDial {
    QFont scaleFont;
    QPointF pivot;
    double radius = 0.0;
    double tick = 0.0;  // a minor tick's length

    // The point at `cents` on the circle of radius `r` round the pivot.
    QPointF At(double cents, double r) const;
};

}  // namespace detail

class TTuningView final : public QWidget {
    Q_OBJECT
public:
    TTuningView(QWidget* parent, TTuningDisplay display);

    // Shows a reading (called for every reading the reading source delivers).
    void ShowReading(const meter::TReading& reading);
    void SetDisplay(TTuningDisplay display);
    TTuningDisplay Display() const { return display_; }
    // The instrument whose strings are tuned (a meter::StringPresetNames
    // name; "" for none): from the next reading on, its string is shown.
    void SetInstrument(const std::string& name);
    const std::string& Instrument() const { return instrument_; }

    // The display's choice in the title row.
    QComboBox* DisplayBox() const { return displayBox_; }
    // The note, the cents text and the cents the needle shows, as painted
    // next ("" and no cents while there is no tone).
    const QString& NoteText() const { return noteText_; }
    const QString& CentsText() const { return centsText_; }
    // The line under the cents with an instrument: the note played beside
    // the string ("note D#2 -0.4 cents"), "no string near", or "".
    const QString& PlayedText() const { return playedText_; }
    // Whether the large name is a string's.
    bool OnString() const { return onString_; }
    // The colours of the needle (and the pivot and still point) on the
    // gauge's ground, of the note in tune on the window's, and of the
    // strobe's bands.
    QColor NeedleInk() const;
    QColor InTuneInk() const;
    const std::optional<double>& ShownCents() const { return smoother_.Shown(); }
    // Whether the cents shown are within the in-tune zone (5 cents either
    // side of the note), where the note is drawn in the needle's colour.
    bool InTune() const { return tone_ && InTune(smoother_.Shown()); }
    // Whether the strobe is animating, and its phase.
    bool Animating() const { return animating_; }
    // Whether a wake of the animation is due, and in how many ms.
    bool Waking() const { return animation_.isActive(); }
    int WakeIntervalMs() const { return animation_.interval(); }
    double Phase() const { return phase_; }
    // The layout the view paints with at its size.
    TTuningLayout Layout() const;
    // Where the needle's pivot paints in the gauge; empty where it lies
    // below the gauge (a wide, low place) or there is no dial.
    QRectF PivotBulb() const;

    QSize minimumSizeHint() const override;

signals:
    void displayChanged(TTuningDisplay display);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static bool InTune(const std::optional<double>& cents);
    TTuningLayout ComputeLayout() const;
    // Works out the layout, the dial and the strobe's frame for the size.
    void Relayout();
    void PaintGauge(QPainter& painter, const TTuningLayout& layout) const;
    void PaintStrobe(QPainter& painter, const TTuningLayout& layout) const;
    void PaintNote(QPainter& painter, const TTuningLayout& layout) const;
    // The still point's marks over the strobe's bands.
    void PaintStillPoint(QPainter& painter, const QRect& strobe) const;
    // Where the needle at `shown` and the pivot paint, inside the gauge
    // (empty where the gauge has no dial).
    QRect NeedleRect(double shown) const;
    // Where `text` paints in the cents' place.
    QRect CentsTextRect(const QString& text) const;
    // Starts or stops the strobe's animation as the display, the tone and
    // the view's visibility say.
    void Animate();
    // Wakes the animation when a band next moves by a pixel: at the
    // display's frame rate while it drifts that fast, else once when it
    // does, and not at all while the pattern stands still.
    void Schedule();
    int FrameMs() const;
    // Moves the pattern on by the time since it last moved.
    void Advance();
    // Takes the pattern to where its phase has moved it and paints the
    // frame where it changed: now, or with the window's other repaints.
    void Step(bool paintNow);
    // The bands' colour; whether a frame is a copy of the bands' picture,
    // and whether that picture is painted for this place and these colours.
public:
    QColor StrobeInk() const;

private:
    bool CopiesBands() const;
    bool BandsPictureFor(const QRectF& inside, const QColor& ink, const QColor& ground) const;

    TTuningDisplay display_;
    QComboBox* displayBox_;
    TCentsSmoother smoother_;
    TTuningLayout layout_;                     // for the view's size and font
    std::optional<detail::TTuningDial> dial_;  // in layout_.gauge; none where it has no room
    bool tone_ = false;
    std::string instrument_;
    bool onString_ = false;
    QString noteText_, centsText_, playedText_;
    QRect centsTextRect_;  // where centsText_ paints
    double phase_ = 0.0;
    // Where the bands stand in the frame shown: every paint of the bands
    // paints this frame, and a change of it repaints the bands.
    TStrobeOffsets frameOffsets_{};
    // The gauge's face as last painted, with what it was painted for.
    mutable QPixmap face_;
    mutable bool faceTone_ = false;
    mutable qint64 facePalette_ = 0;
    // The note as last painted, with what it was painted for: every paint
    // copies its pixels, so that the screen shows them as grab() does: drawn
    // straight into the window, a reading's partial repaint blended the
    // edges of the in-tune (coloured) glyphs unlike a paint of the whole.
    mutable QPixmap notePicture_;
    mutable QString noteShown_;
    mutable QRgb noteInk_ = 0;
    mutable qint64 notePalette_ = 0;
    mutable QFont noteFont_;
    // One row of the strobe's bands at offset 0 and a period more, each
    // frame a copy of it shifted by the row's offset, with what it was
    // painted for.
    mutable QPixmap bands_;
    mutable QRectF bandsInside_;
    mutable QRgb bandsInk_ = 0, bandsGround_ = 0;
    // The still point's marks as last painted, where and in what colour.
    mutable QImage stillPoint_;
    mutable QRect stillPointAt_;
    mutable QRgb stillPointInk_ = 0;
    bool animating_ = false;
    QTimer animation_;
    QElapsedTimer sinceStep_;
};

}  // namespace tonwick
