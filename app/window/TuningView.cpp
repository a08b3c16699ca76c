// The window's tuning view. See TuningView.h.
#include "app/window/TuningView.h"

#include <QFontMetrics>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/ReadingTexts.h"
#include "app/plots/PlotPainting.h"
#include "app/window/ReadingGauges.h"
#include "meter/Tuning.h"

namespace tonwick {
namespace {

constexpr double MaxCents = GaugeMaxCents;
// The arc's half angle: the needle at +-50 cents leans this far.
constexpr double ArcHalfDegrees = 50.0;
// The arc's ends lie at most this share of the gauge's height below its top,
// so that the needle shows a good length at every deviation.
constexpr double ArcShareOfHeight = 0.6;
// The strobe's bands: how many across the width, and the speeds of its
// three rows relative to StrobeBandsPerSecond (the lower rows show the
// finest deviations first).
constexpr int StrobeBandsAcross = 12;
constexpr int StrobeRowSpeeds[] = {1, 2, 4};
static_assert(std::size(StrobeRowSpeeds) == std::tuple_size_v<TStrobeOffsets>);
// The strobe's height for its width, and at the least, pixels.
constexpr double StrobeHeightPerWidth = 0.3;
constexpr int StrobeMinimumHeight = 120;

constexpr int Margin = 8;            // pixels round the view's parts
constexpr int TitleFontPixels = 12;  // as the plots' titles
constexpr int MinimumNotePixels = 20;
// The note takes this share of the height below the title row; the cents
// a third of the note's size.
constexpr double NoteShareOfHeight = 0.30;
constexpr double CentsShareOfNote = 0.34;
// The gauge's height at most, for its width: a needle dial in a taller
// box would only leave room round it.
constexpr double GaugeMostHeightPerWidth = 0.7;
// The widest note name the view must hold without cutting it.
const QString WidestNote = QStringLiteral("C#10");
const QString WidestCents = QStringLiteral("-50.0 cents");
const QString NoToneText = QStringLiteral("no tone");
const QString NoStringText = QStringLiteral("no string near");
// The note played beside the string, at this share of the cents' size, and
// the widest such line.
constexpr double PlayedShareOfCents = 0.6;
const QString WidestPlayed = QStringLiteral("note C#10 -50.0 cents");

const QString DisplayNames[] = {QStringLiteral("Gauge"), QStringLiteral("Strobe")};

QFont SizedFont(const QWidget& widget, int pixels, bool bold) {
    QFont font = widget.font();
    font.setPixelSize(std::max(1, pixels));
    font.setBold(bold);
    return font;
}

// Where each row's bands stand for the pattern's phase, as whole pixels
// across one period: two phases with the same offsets paint the same frame.
TStrobeOffsets BandOffsetPixels(double phase, double period) {
    TStrobeOffsets offsets{};
    for (std::size_t row = 0; row < offsets.size(); ++row) {
        const double rowPhase = phase * StrobeRowSpeeds[row];
        offsets[row] = static_cast<int>(std::lround((rowPhase - std::floor(rowPhase)) * period));
    }
    return offsets;
}

// The strobe's bands inside its frame.
QRect StrobeBands(const QRect& strobe) { return strobe.adjusted(Margin / 2, Margin / 2, -Margin / 2, -Margin / 2); }

double StrobePeriod(const QRect& strobe) { return (strobe.width() - Margin) / static_cast<double>(StrobeBandsAcross); }

// Where the strobe's rows of bands paint, on whole pixels, and the columns
// its picture of a row holds left of the bands' place: a period and more.
struct TStrobeRows {
    QRectF inside;
    QRect pixels;
    double period = 0.0;
    int lead = 0;
    std::array<QRect, std::tuple_size_v<TStrobeOffsets>> rows;
};

TStrobeRows StrobeRowsFor(const QRect& strobe) {
    TStrobeRows s;
    s.inside = QRectF(StrobeBands(strobe));
    s.pixels = s.inside.toAlignedRect();
    s.period = StrobePeriod(strobe);
    s.lead = static_cast<int>(std::ceil(s.period)) + 1;
    const int rows = static_cast<int>(s.rows.size());
    const double gap = std::max(2.0, s.inside.height() * 0.04);
    const double rowHeight = (s.inside.height() - gap * (rows - 1)) / rows;
    for (int row = 0; row < rows; ++row) {
        const int top = static_cast<int>(std::lround(s.inside.top() + row * (rowHeight + gap)));
        const int bottom = static_cast<int>(std::lround(s.inside.top() + row * (rowHeight + gap) + rowHeight));
        s.rows[static_cast<std::size_t>(row)] = QRect(s.pixels.left(), top, s.pixels.width(), bottom - top) & s.pixels;
    }
    return s;
}

double CentsOfUncertainty(const meter::TReading& reading) {
    if (!(reading.hz > 0.0) || !std::isfinite(reading.uncertaintyHz)) return 0.0;
    return 1200.0 / std::numbers::ln2 * reading.uncertaintyHz / reading.hz;
}

}  // namespace

QPointF detail::TTuningDial::At(double cents, double r) const {
    const double angle = std::clamp(cents, -MaxCents, MaxCents) / MaxCents * ArcHalfDegrees * std::numbers::pi / 180.0;
    return {pivot.x() + r * std::sin(angle), pivot.y() - r * std::cos(angle)};
}

double StrobeBandsPerSecond(double cents) {
    if (!std::isfinite(cents)) return 0.0;
    return std::clamp(cents, -StrobeMaxCents, StrobeMaxCents) * StrobeBandsPerSecondPerCent;
}

double StrobePhase(double phase, double cents, double seconds) {
    const double next = phase + StrobeBandsPerSecond(cents) * seconds;
    return next - std::floor(next);
}

double StrobeSecondsToNextPixel(double phase, double cents, double period) {
    const double bandsPerSecond = StrobeBandsPerSecond(cents);
    if (bandsPerSecond == 0.0 || !(period > 0.0)) return HUGE_VAL;
    double soonest = HUGE_VAL;
    for (const int speed : StrobeRowSpeeds) {
        const double rowPhase = phase * speed;
        const double at = (rowPhase - std::floor(rowPhase)) * period;  // pixels
        const double shown = std::round(at);
        // The offset rounds to the next pixel half a pixel past the one shown.
        const double pixels = bandsPerSecond > 0.0 ? shown + 0.5 - at : at - (shown - 0.5);
        soonest = std::min(soonest, pixels / (std::abs(bandsPerSecond) * speed * period));
    }
    return soonest;
}

double TCentsSmoother::Take(const std::string& note, double cents, double uncertaintyCents) {
    if (!shown_ || note != note_ || !std::isfinite(*shown_)) {
        note_ = note;
        shown_ = cents;
        return cents;
    }
    const double step = cents - *shown_;
    const double noise = std::max(uncertaintyCents, 0.0);
    if (std::abs(step) > ChangeSigmas * noise)
        shown_ = cents;
    else
        *shown_ += NoiseWeight * step;
    return *shown_;
}

// ---- TTuningView ----

TTuningView::TTuningView(QWidget* parent, TTuningDisplay display)
    : QWidget(parent), display_(display), displayBox_(new QComboBox(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    for (const QString& name : DisplayNames) displayBox_->addItem(name);
    displayBox_->setCurrentIndex(display == TTuningDisplay::Strobe ? 1 : 0);
    displayBox_->setToolTip(
        QStringLiteral("A needle over a scale of cents, or a strobe pattern that stands still "
                       "when in tune and drifts right when sharp, left when flat"));
    connect(displayBox_, &QComboBox::currentIndexChanged, this,
            [this](int index) { SetDisplay(index == 1 ? TTuningDisplay::Strobe : TTuningDisplay::Gauge); });
    animation_.setTimerType(Qt::PreciseTimer);
    connect(&animation_, &QTimer::timeout, this, [this] { Step(true); });
    ShowReading(meter::TReading{});
}

void TTuningView::ShowReading(const meter::TReading& reading) {
    // The pattern has drifted at the cents shown until now.
    if (animating_) Advance();
    const QString noteBefore = noteText_, centsBefore = centsText_;
    const std::optional<double> shownBefore = smoother_.Shown();
    const bool toneBefore = tone_;
    const QString playedBefore = playedText_;
    tone_ = reading.tone && std::isfinite(reading.note.cents);
    // With an instrument, the string the tone tunes is the target.
    onString_ = tone_ && !instrument_.empty() && !reading.string.name.empty() && std::isfinite(reading.string.cents);
    const meter::TNote& target = onString_ ? reading.string : reading.note;
    if (tone_) {
        const double shown = smoother_.Take(target.name, target.cents, CentsOfUncertainty(reading));
        noteText_ = QString::fromStdString(target.name);
        centsText_ = QString::fromStdString(FormatSigned(shown, 1)) + QStringLiteral(" cents");
    } else {
        smoother_.Reset();
        noteText_.clear();
        centsText_.clear();
    }
    if (!tone_ || instrument_.empty())
        playedText_.clear();
    else if (onString_)
        playedText_ = QStringLiteral("note %1 %2 cents")
                          .arg(QString::fromStdString(reading.note.name),
                               QString::fromStdString(FormatSigned(reading.note.cents, 1)));
    else
        playedText_ = NoStringText;
    Animate();
    // Only what changed is repainted: at many readings a second the large
    // type stays as it is while the needle moves.
    // The strobe's frames do not depend on the cents shown, and the
    // needle's face not on the needle: a reading on the same tone repaints
    // the needle where it was and where it goes.
    if (tone_ != toneBefore) {
        update(layout_.gauge);
    } else if (display_ == TTuningDisplay::Gauge && smoother_.Shown() != shownBefore) {
        if (shownBefore) update(NeedleRect(*shownBefore));
        if (smoother_.Shown()) update(NeedleRect(*smoother_.Shown()));
    }
    if (noteText_ != noteBefore || InTune() != InTune(shownBefore)) update(layout_.note);
    if (centsText_ != centsBefore) {
        const QRect before = centsTextRect_;
        centsTextRect_ = CentsTextRect(centsText_);
        if (tone_ == toneBefore) {
            update(before);
            update(centsTextRect_);
        }
    }
    if (tone_ != toneBefore) update(layout_.cents);
    if (playedText_ != playedBefore) update(layout_.played);
    // While the pattern moves at every frame, the reading's frame is painted
    // with the reading's other changes, in the window's views too, and the
    // next frames follow it at the frame rate.
    const int frame = FrameMs();
    if (animating_ && animation_.isActive() && animation_.interval() == frame) {
        Step(false);
        if (animation_.isActive() && animation_.interval() == frame) animation_.start(frame);
    }
}

QRect TTuningView::CentsTextRect(const QString& text) const {
    const QFontMetrics metrics(layout_.centsFont);
    const QRect r = metrics.boundingRect(layout_.cents, Qt::AlignCenter | Qt::TextSingleLine, text);
    // Room for the glyphs' overhang beyond their advance.
    const int room = metrics.height() / 4 + 2;
    return r.adjusted(-room, 0, room, 0) & layout_.cents;
}

bool TTuningView::InTune(const std::optional<double>& cents) { return cents && std::abs(*cents) <= InTuneCents; }

void TTuningView::SetInstrument(const std::string& name) {
    if (name == instrument_) return;
    instrument_ = name;
    // The played line takes its room, or gives it back.
    Relayout();
    update();
}

QColor TTuningView::NeedleInk() const {
    return plot::ReadableOn(PaletteColour(*this, QPalette::Highlight), PaletteColour(*this, QPalette::Base));
}

QColor TTuningView::InTuneInk() const {
    return plot::ReadableOn(PaletteColour(*this, QPalette::Highlight), palette().color(QPalette::Window));
}

void TTuningView::SetDisplay(TTuningDisplay display) {
    if (display == display_) return;
    display_ = display;
    displayBox_->setCurrentIndex(display == TTuningDisplay::Strobe ? 1 : 0);
    Animate();
    update();
    emit displayChanged(display);
}

TTuningLayout TTuningView::Layout() const { return ComputeLayout(); }

TTuningLayout TTuningView::ComputeLayout() const {
    TTuningLayout layout;
    const int titleHeight = std::max(displayBox_->sizeHint().height() + 2, TitleFontPixels * 2);
    layout.titleRow = QRect(0, 0, width(), titleHeight);
    const QRect content(Margin, titleHeight + Margin / 2, std::max(0, width() - 2 * Margin),
                        std::max(0, height() - titleHeight - Margin - Margin / 2));

    // The note as large as its share of the height allows, and never wider
    // than the view; the cents in proportion.
    int notePixels = std::max(MinimumNotePixels, static_cast<int>(content.height() * NoteShareOfHeight));
    const int wideAt = QFontMetrics(SizedFont(*this, notePixels, true)).horizontalAdvance(WidestNote);
    if (wideAt > content.width())
        notePixels = std::max(MinimumNotePixels, notePixels * content.width() / std::max(wideAt, 1));
    int centsPixels = std::max(TitleFontPixels, static_cast<int>(notePixels * CentsShareOfNote));
    const int centsWideAt = QFontMetrics(SizedFont(*this, centsPixels, false)).horizontalAdvance(WidestCents);
    if (centsWideAt > content.width())
        centsPixels = std::max(TitleFontPixels, centsPixels * content.width() / std::max(centsWideAt, 1));
    layout.noteFont = SizedFont(*this, notePixels, true);
    layout.centsFont = SizedFont(*this, centsPixels, false);
    int playedPixels = std::max(TitleFontPixels, static_cast<int>(centsPixels * PlayedShareOfCents));
    const int playedWideAt = QFontMetrics(SizedFont(*this, playedPixels, false)).horizontalAdvance(WidestPlayed);
    if (playedWideAt > content.width())
        playedPixels = std::max(TitleFontPixels, playedPixels * content.width() / std::max(playedWideAt, 1));
    layout.playedFont = SizedFont(*this, playedPixels, false);

    // The gauge no higher than suits its width; the gauge, the note and
    // the cents together in the middle of the height.
    const int noteHeight = QFontMetrics(layout.noteFont).height();
    const int centsHeight = QFontMetrics(layout.centsFont).height();
    const int playedHeight = instrument_.empty() ? 0 : QFontMetrics(layout.playedFont).height();
    const int gaugeHeight = std::clamp(content.height() - noteHeight - centsHeight - playedHeight - Margin / 2, 0,
                                       static_cast<int>(content.width() * GaugeMostHeightPerWidth));
    const int group = gaugeHeight + Margin / 2 + noteHeight + centsHeight + playedHeight;
    const int top = content.top() + std::max(0, (content.height() - group) / 2);
    layout.gauge = QRect(content.left(), top, content.width(), gaugeHeight);
    layout.note = QRect(content.left(), top + gaugeHeight + Margin / 2, content.width(), noteHeight);
    layout.cents = QRect(content.left(), layout.note.bottom() + 1, content.width(), centsHeight);
    layout.played = QRect(content.left(), layout.cents.bottom() + 1, content.width(), playedHeight);
    // The strobe's bands need less height than the dial: a band across the
    // gauge's middle, so that each frame repaints no more than it must.
    const int strobeHeight =
        std::min(gaugeHeight, std::max(StrobeMinimumHeight, static_cast<int>(content.width() * StrobeHeightPerWidth)));
    layout.strobe = QRect(content.left(), top + (gaugeHeight - strobeHeight) / 2, content.width(), strobeHeight);
    return layout;
}

QSize TTuningView::minimumSizeHint() const { return TuningViewMinimum; }

void TTuningView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect dirty = event->rect();
    const TTuningLayout& layout = layout_;
    // A frame of the strobe: its bands on their ground, nothing else.
    if (display_ == TTuningDisplay::Strobe && StrobeBands(layout.strobe).contains(dirty)) {
        const QColor ground = PaletteColour(*this, QPalette::Base);
        if (CopiesBands()) {
            // The rows' copies cover their pixels: the ground shows between them.
            const TStrobeRows strobe = StrobeRowsFor(layout.strobe);
            int top = strobe.pixels.top();
            for (const QRect& row : strobe.rows) {
                painter.fillRect(QRect(strobe.pixels.left(), top, strobe.pixels.width(), row.top() - top), ground);
                top = row.bottom() + 1;
            }
            painter.fillRect(QRect(strobe.pixels.left(), top, strobe.pixels.width(), strobe.pixels.bottom() + 1 - top),
                             ground);
        } else {
            painter.fillRect(dirty, ground);
        }
        PaintStrobe(painter, layout);
        return;
    }
    painter.fillRect(dirty, palette().color(QPalette::Window));

    // Only the parts in need: the strobe's frames repaint its bands alone.
    if (dirty.intersects(layout.titleRow)) {
        painter.setFont(SizedFont(*this, TitleFontPixels, true));
        painter.setPen(PaletteColour(*this, QPalette::WindowText));
        // With an instrument, its name: "Tuning: Guitar, standard", cut
        // short before the display's choice where the row is narrow.
        QString title = QStringLiteral("Tuning");
        if (!instrument_.empty())
            title += QStringLiteral(": ") + QString::fromStdString(meter::StringPresetTitle(instrument_));
        // The row's controls (the display's choice, and what the window
        // adds beside it) stand at its right: the title ends before them.
        int titleRight = layout.titleRow.right() - displayBox_->width() - 2 * Margin;
        for (const QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (control->isVisible() && control->height() <= layout.titleRow.height() &&
                layout.titleRow.contains(control->geometry().center()))
                titleRight = std::min(titleRight, control->x() - Margin);
        const QRect titleRoom(layout.titleRow.left() + Margin, layout.titleRow.top(),
                              std::max(0, titleRight - layout.titleRow.left() - Margin), layout.titleRow.height());
        painter.drawText(titleRoom, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(title, Qt::ElideRight, titleRoom.width()));
    }
    if (dirty.intersects(layout.gauge)) {
        painter.setRenderHint(QPainter::Antialiasing);
        if (display_ == TTuningDisplay::Strobe) {
            DrawTrough(painter, *this, QRectF(layout.strobe).adjusted(0.5, 0.5, -0.5, -0.5));
            PaintStrobe(painter, layout);
        } else {
            PaintGauge(painter, layout);
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    if (dirty.intersects(layout.note)) {
        PaintNote(painter, layout);
    }
    if (dirty.intersects(layout.cents)) {
        painter.setFont(layout.centsFont);
        painter.setPen(PaletteColour(*this, tone_ ? QPalette::WindowText : QPalette::PlaceholderText));
        painter.drawText(layout.cents, Qt::AlignCenter | Qt::TextSingleLine, tone_ ? centsText_ : NoToneText);
    }
    if (!layout.played.isEmpty() && dirty.intersects(layout.played)) {
        painter.setFont(layout.playedFont);
        painter.setPen(PaletteColour(*this, QPalette::WindowText));
        painter.drawText(layout.played, Qt::AlignCenter | Qt::TextSingleLine, playedText_);
    }
}

namespace {

using TDial = detail::TTuningDial;

// The pivot's bulb: its radius for a minor tick's length.
constexpr double PivotBulbShare = 0.9;

// The needle dial for a gauge's place: as wide as the place allows; where
// the place is wide and low the pivot lies below it, and the needle swings
// up from the bottom edge.
std::optional<TDial> DialFor(const QWidget& widget, const QRectF& area) {
    if (area.width() < 8 || area.height() < 8) return std::nullopt;
    TDial dial;
    dial.scaleFont = SizedFont(widget, std::clamp(static_cast<int>(area.width() / 30), 10, 24), false);
    const QFontMetricsF metrics(dial.scaleFont);
    const double half = ArcHalfDegrees * std::numbers::pi / 180.0;
    const double labelRoom = metrics.height() + 4.0;
    dial.radius =
        std::min((area.width() / 2.0 - metrics.horizontalAdvance(QStringLiteral("+50")) - Margin) / std::sin(half),
                 (area.height() - labelRoom - Margin) * ArcShareOfHeight / (1.0 - std::cos(half)));
    if (dial.radius < 16.0) return std::nullopt;
    dial.pivot = QPointF(area.center().x(), area.top() + labelRoom + dial.radius);
    dial.tick = std::max(6.0, dial.radius * 0.06);
    // The pivot's bulb lies wholly inside the place or wholly below it: one
    // across the edge would be cut by the frame. Where it would be, the
    // dial shrinks until the bulb is inside.
    const double inside = area.bottom() - 2.0;
    for (int step = 0; step < 64 && dial.pivot.y() + PivotBulbShare * dial.tick > inside &&
                       dial.pivot.y() - PivotBulbShare * dial.tick - 2.0 < area.bottom();
         ++step) {
        dial.radius -= std::max(1.0, dial.pivot.y() + PivotBulbShare * dial.tick - inside) / 2.0;
        if (dial.radius < 16.0) return std::nullopt;
        dial.pivot.setY(area.top() + labelRoom + dial.radius);
        dial.tick = std::max(6.0, dial.radius * 0.06);
    }
    return dial;
}

double NeedleWidth(const TDial& dial) { return std::max(3.0, dial.radius * 0.012); }

// The dial's face: the sunken ground, the in-tune zone, the scale and its
// labels; in the disabled colours without a tone.
void PaintDialFace(QPainter& painter, const QWidget& widget, const QRectF& area, const TDial& dial, bool tone) {
    DrawTrough(painter, widget, area.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.save();
    painter.setClipRect(area.adjusted(1, 1, -1, -1));
    QColor zone = PaletteColour(widget, QPalette::Highlight, tone);
    zone.setAlpha(tone ? 70 : 35);
    const double radius = dial.radius, tick = dial.tick;
    QPainterPath band;
    const QRectF outer(dial.pivot.x() - radius, dial.pivot.y() - radius, 2 * radius, 2 * radius);
    const double zoneDegrees = InTuneCents / MaxCents * ArcHalfDegrees;
    band.arcMoveTo(outer, 90.0 - zoneDegrees);
    band.arcTo(outer, 90.0 - zoneDegrees, 2 * zoneDegrees);
    const double inner = radius - 2.5 * tick;
    band.arcTo(QRectF(dial.pivot.x() - inner, dial.pivot.y() - inner, 2 * inner, 2 * inner), 90.0 + zoneDegrees,
               -2 * zoneDegrees);
    band.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(zone);
    painter.drawPath(band);

    // The scale: a tick every 5 cents, longer every 10, labelled every 10.
    const QColor ink = PaletteColour(widget, QPalette::Text, tone);
    const QFontMetricsF metrics(dial.scaleFont);
    painter.setFont(dial.scaleFont);
    for (int c = -static_cast<int>(MaxCents); c <= static_cast<int>(MaxCents); c += 5) {
        const bool major = c % 10 == 0;
        const double length = c == 0 ? 2.5 * tick : (major ? 1.6 * tick : tick);
        painter.setPen(QPen(ink, c == 0 ? 2.5 : (major ? 1.8 : 1.0), Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(dial.At(c, radius), dial.At(c, radius - length));
        if (!major) continue;
        const QString label = c > 0 ? QStringLiteral("+%1").arg(c) : QString::number(c);
        const QPointF p = dial.At(c, radius + metrics.height() * 0.55);
        const double w = metrics.horizontalAdvance(label);
        painter.drawText(QRectF(p.x() - w / 2.0 - 2.0, p.y() - metrics.height() / 2.0, w + 4.0, metrics.height()),
                         Qt::AlignCenter | Qt::TextSingleLine, label);
    }
    painter.restore();
}

}  // namespace

QRectF TTuningView::PivotBulb() const {
    if (!dial_ || !QRectF(layout_.gauge).contains(dial_->pivot)) return {};
    const double r = dial_->tick * PivotBulbShare;
    return {dial_->pivot.x() - r, dial_->pivot.y() - r, 2 * r, 2 * r};
}

QRect TTuningView::NeedleRect(double shown) const {
    const std::optional<TDial>& dial = dial_;
    if (!dial) return {};
    const double reach = std::max(NeedleWidth(*dial), dial->tick * PivotBulbShare) + 2.0;
    const QRectF line = QRectF(dial->At(shown, dial->radius + dial->tick * 0.3), dial->pivot).normalized();
    return line.adjusted(-reach, -reach, reach, reach).toAlignedRect() & layout_.gauge;
}

void TTuningView::PaintGauge(QPainter& painter, const TTuningLayout& layout) const {
    const QRectF area(layout.gauge);
    const std::optional<TDial>& dial = dial_;
    const std::optional<double>& shown = smoother_.Shown();
    const bool tone = tone_ && shown.has_value();
    // The face changes only with the size, the palette and whether a tone
    // is read: it is painted once into a picture, and each reading paints
    // the picture and the needle over it.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(layout.gauge.size()) * ratio).toSize();
    if (face_.size() != pixels || faceTone_ != tone || facePalette_ != palette().cacheKey()) {
        face_ = QPixmap(pixels);
        face_.setDevicePixelRatio(ratio);
        face_.fill(palette().color(QPalette::Window));
        QPainter facePainter(&face_);
        facePainter.setRenderHint(QPainter::Antialiasing);
        facePainter.translate(-area.topLeft());
        if (dial)
            PaintDialFace(facePainter, *this, area, *dial, tone);
        else
            DrawTrough(facePainter, *this, area.adjusted(0.5, 0.5, -0.5, -0.5));
        faceTone_ = tone;
        facePalette_ = palette().cacheKey();
    }
    painter.drawPixmap(layout.gauge.topLeft(), face_);
    if (!dial) return;

    painter.save();
    painter.setClipRect(area.adjusted(1, 1, -1, -1));
    if (tone) {
        // The needle from the scale down to the pivot.
        painter.setPen(QPen(NeedleInk(), NeedleWidth(*dial), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(dial->At(*shown, dial->radius + dial->tick * 0.3), dial->pivot);
    }
    if (!PivotBulb().isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tone ? NeedleInk() : PaletteColour(*this, QPalette::Highlight, false));
        painter.drawEllipse(dial->pivot, dial->tick * PivotBulbShare, dial->tick * PivotBulbShare);
    }
    painter.restore();
}

void TTuningView::PaintNote(QPainter& painter, const TTuningLayout& layout) const {
    // In tune, the note takes the needle's colour: a sign seen from afar.
    const QColor ink = tone_ && InTune() ? InTuneInk() : PaletteColour(*this, QPalette::WindowText);
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(layout.note.size()) * ratio).toSize();
    if (pixels.isEmpty()) return;
    if (notePicture_.size() != pixels || noteShown_ != noteText_ || noteInk_ != ink.rgba() ||
        notePalette_ != palette().cacheKey() || noteFont_ != layout.noteFont) {
        notePicture_ = QPixmap(pixels);
        notePicture_.setDevicePixelRatio(ratio);
        notePicture_.fill(palette().color(QPalette::Window));
        QPainter notePainter(&notePicture_);
        notePainter.setFont(layout.noteFont);
        notePainter.setPen(ink);
        notePainter.drawText(QRect(QPoint(0, 0), layout.note.size()), Qt::AlignCenter | Qt::TextSingleLine, noteText_);
        noteShown_ = noteText_;
        noteInk_ = ink.rgba();
        notePalette_ = palette().cacheKey();
        noteFont_ = layout.noteFont;
    }
    painter.drawPixmap(layout.note.topLeft(), notePicture_);
}

void TTuningView::PaintStrobe(QPainter& painter, const TTuningLayout& layout) const {
    const QRectF area(layout.strobe);
    if (area.width() < 8 || area.height() < 8) return;

    const TStrobeRows strobe = StrobeRowsFor(layout.strobe);
    const QRect& pixels = strobe.pixels;
    const QColor ink = StrobeInk();

    // The bands on whole pixels: a frame of plain fills costs the raster
    // engine little, and a pixel's step at the display's frame rate reads
    // as smooth motion.
    painter.save();
    painter.setClipRect(strobe.inside);
    // With a tone the bands are opaque on the strobe's ground, and whole
    // pixels: a row shifted by its offset is a copy of the row at offset 0
    // a period wider, painted once.
    const QColor ground = PaletteColour(*this, QPalette::Base);
    const bool copy = CopiesBands();
    if (copy && !BandsPictureFor(strobe.inside, ink, ground)) {
        bands_ = QPixmap(pixels.width() + strobe.lead, pixels.height());
        bands_.fill(ground);
        QPainter bandsPainter(&bands_);
        const int origin = pixels.left() - strobe.lead;  // the picture's first column in the view
        for (double x = strobe.inside.left() - 2 * strobe.period; x < strobe.inside.right(); x += strobe.period) {
            const int left = std::max(0, static_cast<int>(std::lround(x)) - origin);
            const int right = std::min(bands_.width(), static_cast<int>(std::lround(x + strobe.period / 2.0)) - origin);
            if (right <= left) continue;
            bandsPainter.fillRect(QRect(left, 0, right - left, bands_.height()), ink);
        }
        bandsInside_ = strobe.inside;
        bandsInk_ = ink.rgba();
        bandsGround_ = ground.rgba();
    }
    for (std::size_t row = 0; row < strobe.rows.size(); ++row) {
        const QRect& target = strobe.rows[row];
        const int offset = frameOffsets_[row];
        if (copy) {
            painter.drawPixmap(
                target, bands_,
                QRect(strobe.lead - offset, target.top() - pixels.top(), target.width(), target.height()));
            continue;
        }
        for (double x = strobe.inside.left() - strobe.period + offset; x < strobe.inside.right(); x += strobe.period) {
            const int left = std::max(pixels.left(), static_cast<int>(std::lround(x)));
            const int right = std::min(pixels.right() + 1, static_cast<int>(std::lround(x + strobe.period / 2.0)));
            if (right > left) painter.fillRect(QRect(left, target.top(), right - left, target.height()), ink);
        }
    }
    painter.restore();
    PaintStillPoint(painter, layout.strobe);
}

void TTuningView::PaintStillPoint(QPainter& painter, const QRect& strobe) const {
    // A mark at the middle that the bands pass, drawn smooth once into a
    // picture of its column that every paint lays over the bands: a frame
    // blends a few pixels rather than drawing two smooth lines.
    const QRectF area(strobe);
    const QRect column = QRectF(area.center().x() - 3.0, area.top(), 6.0, area.height()).toAlignedRect();
    const QColor ink = tone_ ? NeedleInk() : PaletteColour(*this, QPalette::Highlight, false);
    const qreal ratio = devicePixelRatioF();
    if (stillPointAt_ != column || stillPointInk_ != ink.rgba() || stillPoint_.devicePixelRatio() != ratio) {
        stillPoint_ = QImage((QSizeF(column.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        stillPoint_.setDevicePixelRatio(ratio);
        stillPoint_.fill(Qt::transparent);
        QPainter marks(&stillPoint_);
        marks.setRenderHint(QPainter::Antialiasing);
        marks.translate(-QPointF(column.topLeft()));
        marks.setPen(QPen(ink, 2.0));
        marks.drawLine(QPointF(area.center().x(), area.top() + 1.0), QPointF(area.center().x(), area.top() + Margin));
        marks.drawLine(QPointF(area.center().x(), area.bottom() - Margin),
                       QPointF(area.center().x(), area.bottom() - 1.0));
        stillPointAt_ = column;
        stillPointInk_ = ink.rgba();
    }
    painter.drawImage(column.topLeft(), stillPoint_);
}

QColor TTuningView::StrobeInk() const {
    if (tone_) return plot::ReadableOn(PaletteColour(*this, QPalette::Text), PaletteColour(*this, QPalette::Base));
    QColor ink = PaletteColour(*this, QPalette::PlaceholderText, false);
    ink.setAlpha(90);
    return ink;
}

bool TTuningView::CopiesBands() const { return tone_ && StrobeInk().alpha() == 255 && devicePixelRatioF() == 1.0; }

bool TTuningView::BandsPictureFor(const QRectF& inside, const QColor& ink, const QColor& ground) const {
    return !bands_.isNull() && bands_.height() == inside.toAlignedRect().height() && bandsInside_ == inside &&
           bandsInk_ == ink.rgba() && bandsGround_ == ground.rgba();
}

void TTuningView::Relayout() {
    layout_ = ComputeLayout();
    dial_ = DialFor(*this, QRectF(layout_.gauge));
    frameOffsets_ = BandOffsetPixels(phase_, StrobePeriod(layout_.strobe));
    centsTextRect_ = CentsTextRect(centsText_);
}

void TTuningView::resizeEvent(QResizeEvent* event) {
    Relayout();
    const QSize hint = displayBox_->sizeHint();
    displayBox_->setGeometry(width() - hint.width() - Margin, 1, hint.width(), hint.height());
    QWidget::resizeEvent(event);
}

void TTuningView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) Relayout();
    QWidget::changeEvent(event);
}

void TTuningView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Animate();
}

void TTuningView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    Animate();
}

void TTuningView::Animate() {
    const bool run = display_ == TTuningDisplay::Strobe && tone_ && isVisible();
    if (!run) {
        animating_ = false;
        animation_.stop();
        return;
    }
    if (!animating_) {
        animating_ = true;
        sinceStep_.start();
    }
    Schedule();
}

int TTuningView::FrameMs() const {
    const QScreen* shownOn = screen();
    const double hz = shownOn && shownOn->refreshRate() > 1.0 ? shownOn->refreshRate() : 60.0;
    return std::max(1, static_cast<int>(std::lround(1000.0 / hz)));
}

void TTuningView::Schedule() {
    const std::optional<double>& shown = smoother_.Shown();
    const double wait = shown ? StrobeSecondsToNextPixel(phase_, *shown, StrobePeriod(layout_.strobe)) : HUGE_VAL;
    // Still: the next reading wakes the pattern again.
    if (!std::isfinite(wait)) {
        animation_.stop();
        return;
    }
    const int frame = FrameMs();
    const double elapsedMs = static_cast<double>(sinceStep_.nsecsElapsed()) * 1e-6;
    const int due = static_cast<int>(std::ceil(std::max(0.0, wait * 1000.0 - elapsedMs))) + 1;
    if (due <= frame) {
        // A band moves at every frame: the display's frame rate, its
        // cadence kept from one frame to the next.
        if (!animation_.isActive() || animation_.interval() != frame) animation_.start(frame);
        return;
    }
    // Slower than a pixel a frame: one wake when a band reaches its next
    // pixel, none in between.
    animation_.start(due);
}

void TTuningView::Advance() {
    const double seconds = static_cast<double>(sinceStep_.nsecsElapsed()) * 1e-9;
    sinceStep_.start();
    if (const std::optional<double>& shown = smoother_.Shown()) phase_ = StrobePhase(phase_, *shown, seconds);
}

void TTuningView::Step(bool paintNow) {
    Advance();
    // A frame is painted where a band has moved by a pixel: every frame at
    // a clear deviation, now and then near the note, none in tune. The
    // timer's frame is painted at once rather than in a later turn of the
    // event loop, which would wake it once more.
    const TStrobeOffsets offsets = BandOffsetPixels(phase_, StrobePeriod(layout_.strobe));
    if (offsets != frameOffsets_) {
        frameOffsets_ = offsets;
        if (paintNow)
            repaint(StrobeBands(layout_.strobe));
        else
            update(StrobeBands(layout_.strobe));
    }
    Schedule();
}

}  // namespace tonwick
