// The tuning view's reference tone. See ReferenceTone.h.
#include "app/window/ReferenceTone.h"

#include <QActionGroup>
#include <QEvent>
#include <QMenu>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "app/ReadingSource.h"
#include "app/ReadingTexts.h"
#include "meter/Tuning.h"
#include "platform/wavein/WaveInBackends.h"

namespace tonwick {
namespace {

constexpr int Gap = 6;  // pixels between the title row's controls
// Both lists must stay in ascending order: AddChoices places an unlisted stored value by binary
// search.
constexpr double LevelChoices[] = {-40.0, -30.0, -20.0, -12.0, -6.0};
constexpr double SecondsChoices[] = {5.0, 10.0, 30.0, 60.0};

// The frequency that `cents` were read from at `hz`: the note's (or
// string's) own.
double TargetOf(double hz, double cents) { return hz / std::exp2(cents / 1200.0); }

QString Text(const std::string& text) { return QString::fromStdString(text); }

// One menu of choices, the stored value checked (and listed if it is none
// of them); a choice is stored at once.
void AddChoices(QMenu& menu, const QString& title, const double* choices, std::size_t count, double stored,
                const QString& unit, int decimals, const std::function<void(double)>& store) {
    QMenu* sub = menu.addMenu(title);
    // An action group is exclusive by default, so checking one choice unchecks the others.
    auto* group = new QActionGroup(sub);
    bool listed = false;
    for (std::size_t i = 0; i < count; ++i) listed |= choices[i] == stored;
    std::vector<double> values(choices, choices + count);
    // With 20 s stored, the times become 5, 10, 20, 30, 60, so the value in force can still be
    // shown checked.
    if (!listed) values.insert(std::upper_bound(values.begin(), values.end(), stored), stored);
    for (double value : values) {
        QAction* action = sub->addAction(Text(FormatFixed(value, decimals)) + unit);
        action->setCheckable(true);
        action->setChecked(value == stored);
        group->addAction(action);
        // `store` and `value` are captured by copy because the action is triggered long after this
        // call has returned.
        QObject::connect(action, &QAction::triggered, sub, [store, value] { store(value); });
    }
}

}  // namespace

TReferenceTone::TReferenceTone(QWidget& view, QWidget& rightOf, TReadingSource& readingSource, TSettings& settings,
                               bool liveInput)
    : view_(view),
      rightOf_(rightOf),
      readingSource_(readingSource),
      settings_(settings),
      liveInput_(liveInput),
      button_(new QToolButton(&view)),
      notice_(new QLabel(QStringLiteral("The input hears the reference tone"), &view)) {
    button_->setObjectName(QStringLiteral("ReferenceToneButton"));
    notice_->setObjectName(QStringLiteral("ReferenceToneNotice"));
    // The notice lies over the title that the view paints, so it needs a background of its own to
    // cover it.
    notice_->setAutoFillBackground(true);
    notice_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    notice_->hide();
    // Only the arrow opens the menu; a press on the rest of the button is a click and reaches
    // Toggle.
    button_->setPopupMode(QToolButton::MenuButtonPopup);
    auto* menu = new QMenu(button_);
    // The menu shows the stored values as they are when it opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        AddChoices(*menu, QStringLiteral("Level"), LevelChoices, std::size(LevelChoices), settings_.ToneLevelDbfs(),
                   QStringLiteral(" dBFS"), 0, [this](double dbfs) {
                       settings_.SetToneLevelDbfs(dbfs);
                       // Puts the new level into the tooltip. The player is not told, so a tone
                       // already playing keeps its level and the next Play uses the new one.
                       Show();
                   });
        AddChoices(*menu, QStringLiteral("Stop after"), SecondsChoices, std::size(SecondsChoices),
                   settings_.ToneSeconds(), QStringLiteral(" s"), 0, [this](double seconds) {
                       settings_.SetToneSeconds(seconds);
                       Show();
                   });
    });
    button_->setMenu(menu);
    connect(button_, &QToolButton::clicked, this, &TReferenceTone::Toggle);
    player_.OnStarted = [this](const std::string& sink, const std::string& source) { Started(sink, source); };
    player_.OnEnded = [this](const std::string& why) { Ended(why); };
    // With no target yet, a reading without a tone selects the reference A4; the name changes from
    // empty, so Show gives the button its first text.
    Take(meter::TReading{});
    rightOf_.installEventFilter(this);
    Place();
}

TReferenceTone::~TReferenceTone() {
    // Stops the player directly rather than through Stop(), which would use the notice and emit a
    // signal; the view may already have deleted the notice.
    player_.Stop();
    // The view is the parent of both widgets. If it went first, the QPointers are null and these
    // deletes do nothing.
    delete button_.data();
    delete notice_.data();
}

void TReferenceTone::Toggle() {
    if (Playing())
        Stop();
    else
        Play();
}

void TReferenceTone::Play() {
    failure_.clear();
    // Take keeps moving the target while the tone sounds, so the button needs the name the tone
    // started with.
    playingName_ = targetName_;
    player_.Play({targetHz_, settings_.ToneLevelDbfs(), settings_.ToneSeconds()});
    Show();
    emit playingChanged(true);
}

void TReferenceTone::Stop() {
    // Read before the player stops, so that a Stop with nothing playing emits no playingChanged.
    const bool was = Playing();
    player_.Stop();
    notice_->hide();
    Show();
    if (was) emit playingChanged(false);
}

void TReferenceTone::Take(const meter::TReading& reading) {
    const QString before = targetName_;
    // A string takes precedence over the note. Cents that are not finite would spoil the target
    // frequency, so such a reading falls through to the next case.
    if (reading.tone && !reading.string.name.empty() && std::isfinite(reading.string.cents)) {
        targetName_ = QStringLiteral("string ") + Text(reading.string.name);
        // A reading of 445.11 Hz at +20 cents gives 445.11 / 2^(20/1200), about 440 Hz: the tone
        // is the string's exact pitch, not the one played.
        targetHz_ = TargetOf(reading.hz, reading.string.cents);
    } else if (reading.tone && !reading.note.name.empty() && std::isfinite(reading.note.cents)) {
        targetName_ = Text(reading.note.name);
        targetHz_ = TargetOf(reading.hz, reading.note.cents);
    } else if (targetHz_ <= 0.0) {
        // Nothing read yet: the reference, named as the reading names it.
        const meter::TMeterSettings& settings = readingSource_.Settings();
        // Reached only while there is no target; later, a reading without a tone leaves the last
        // target in place.
        targetHz_ = settings.a4Hz;
        targetName_ = Text(meter::NearestNote(settings.a4Hz, settings.a4Hz, settings.tuning).name);
    }
    // The button changes only with the name: a reading of the same note
    // repaints nothing.
    if (!Playing() && targetName_ != before) Show();
}

void TReferenceTone::Started(const std::string& sink, const std::string& defaultSource) {
    // The meter records the chosen source, else the server's default.
    const std::string chosen = platform::ChosenSoundServerSource();
    const std::string input = chosen.empty() ? defaultSource : chosen;
    // A sound file never shows the notice, nor does a tone whose output is unknown (an empty
    // `sink`).
    notice_->setVisible(liveInput_ && !sink.empty() && input == platform::MonitorOf(sink));
    Place();
}

void TReferenceTone::Ended(const std::string& why) {
    // An empty `why` adds no failure line to the tooltip; the next Play clears the text.
    failure_ = Text(why);
    notice_->hide();
    Show();
    emit playingChanged(false);
}

void TReferenceTone::Show() {
    const bool playing = Playing();
    button_->setText((playing ? QStringLiteral("Stop ") : QStringLiteral("Play ")) +
                     (playing ? playingName_ : targetName_));
    QString tip =
        QStringLiteral(
            "Plays the reference tone of the note last read (with an instrument: its string) "
            "on the default output, %1 dBFS for %2 s; a click while it plays stops it. The "
            "arrow sets the level and the time.")
            .arg(Text(FormatFixed(settings_.ToneLevelDbfs(), 0)), Text(FormatFixed(settings_.ToneSeconds(), 0)));
    if (!failure_.isEmpty()) tip += QStringLiteral("\nThe last tone could not play: ") + failure_;
    button_->setToolTip(tip);
    // The new text may change the button's width ("Play A4", "Play string E2"), so both widgets
    // are laid out again.
    Place();
}

bool TReferenceTone::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &rightOf_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) Place();
    // The event is only observed: the base class returns false, so the control still handles its
    // own move or resize.
    return QObject::eventFilter(watched, event);
}

void TReferenceTone::Place() {
    // The view may delete its child widgets before this object, and an event from the control can
    // still arrive in between.
    if (!button_ || !notice_) return;
    // These coordinates are relative to the control's parent, so they fit the button only if the
    // control is a direct child of the view.
    const QRect control = rightOf_.geometry();
    const QSize hint = button_->sizeHint();
    // With the control at 300 and a hint of 90, the button starts at 204 and the notice spans 6 to
    // 198. In a narrow view the button stops at 0 and the notice's width at 0.
    const int left = std::max(0, control.left() - Gap - hint.width());
    button_->setGeometry(left, control.top(), hint.width(), control.height());
    // The notice takes the title's place, left of the button.
    notice_->setGeometry(Gap, control.top(), std::max(0, left - 2 * Gap), control.height());
    button_->raise();
    // The view's title ends before the button: painted anew to its new edge.
    if (QWidget* view = button_->parentWidget()) view->update(0, 0, view->width(), control.bottom() + 1);
}

}  // namespace tonwick
