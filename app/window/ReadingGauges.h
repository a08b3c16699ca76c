// The reading panel's drawn instruments (QPainter, in the desktop palette's
// colours, so that they read in light and dark themes alike): the cents
// gauge, the level meter and the clip light.
//
// User-interface thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QRectF>
#include <QWidget>

#include <optional>

#include "app/ReadingTexts.h"

namespace tonwick {

// The cents gauges' scale runs from -GaugeMaxCents to +GaugeMaxCents; a tone
// within InTuneCents (ReadingTexts.h) of its note counts as in tune.
inline constexpr double GaugeMaxCents = 50.0;

// The palette's colour for `role` of `widget`, from the disabled group while
// there is nothing to show (`active` false).
QColor PaletteColour(const QWidget& widget, QPalette::ColorRole role, bool active = true);
// The sunken face of a drawn gauge: the base colour in a thin frame.
void DrawTrough(QPainter& painter, const QWidget& widget, const QRectF& rect);

// A horizontal scale from -50 to +50 cents with a needle at the tone's
// cents and the in-tune zone (within InTuneCents of the note) shaded. No
// needle while there is no tone.
class TCentsGauge final : public QWidget {
    Q_OBJECT
public:
    explicit TCentsGauge(QWidget* parent);

    void SetCents(std::optional<double> cents);
    const std::optional<double>& Cents() const { return cents_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where `cents` lies on the scale, in pixels from the left.
    double XOf(double cents) const;
    // Where the needle of `cents` stands, in quarters of a pixel; -1: none.
    long Drawn(const std::optional<double>& cents) const;

    std::optional<double> cents_;
    long drawn_ = -2;  // as the last update showed it
};

// A bar from LevelMeterFloorDbfs to 0 dBFS filled to the buffer's RMS
// level, with a mark at its peak.
class TLevelMeter final : public QWidget {
    Q_OBJECT
public:
    explicit TLevelMeter(QWidget* parent);

    void SetLevel(double levelDbfs, double peakDbfs);
    double LevelDbfs() const { return levelDbfs_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where `dbfs` lies on the bar, in pixels from the left.
    double XOf(double dbfs) const;
    // What a paint shows of a level: off the bar, or where on it, in
    // quarters of a pixel.
    long Drawn(double dbfs) const;

    double levelDbfs_;
    double peakDbfs_;
    long drawnLevel_ = -1;  // as the last update showed them
    long drawnPeak_ = -1;
};

// A lamp that lights when a buffer clipped and stays lit, whatever the
// buffers after it hold, until it is clicked.
class TClipLight final : public QAbstractButton {
    Q_OBJECT
public:
    explicit TClipLight(QWidget* parent);

    // Lights the lamp (a clipped buffer); false leaves it as it is.
    void Clipped(bool clipped);
    bool Lit() const { return lit_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool lit_ = false;
};

}  // namespace tonwick
