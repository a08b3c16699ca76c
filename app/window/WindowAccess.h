// What the window offers a player who does not look at it or has no mouse:
// the tuning view, the spectrum and the history as accessible objects for
// screen readers (Qt's accessibility bridge: a name, a text of what each
// shows, the tuning view's cents as a value with its range); the note
// spoken when it changes and when it comes in tune (TTuningAnnouncer,
// under TSettings::Speak or --speak); the keyboard shortcuts (Ctrl+R starts
// and stops, Ctrl+G switches gauge and strobe, Ctrl+T plays the reference
// tone where the window has one) and a tab order through every control.
// The window's assembly (WindowExtras) builds it after the views and hands
// it each reading after the tuning view has shown it.
//
// User-interface thread only.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "app/Settings.h"
#include "app/window/WindowContext.h"
#include "meter/Meter.h"

class QAction;
class QFocusFrame;
class QWidget;

namespace tonwick {

class TTuningView;
class TSpectrumView;
class THistoryView;
class TWindowLayout;

// The texts a screen reader gives for the views.
// The tuning view: "A4 +3.2 cents" as the view shows them, with the
// instrument's nearest string where there is one ("E4 +3.2 cents, string E4
// +3.2 cents"); "no tone".
QString TuningAccessibleText(const TTuningView& view);
// Which display the tuning view shows and how it reads.
QString TuningAccessibleDescription(TTuningDisplay display);
// The spectrum: its two strongest components, as on the status board.
QString SpectrumAccessibleText(const TSpectrumView& view);
// The history: its last reading and its span.
QString HistoryAccessibleText(const THistoryView& view);

// Installs the views' accessible interfaces with Qt (once; later calls do
// nothing). The window calls it before it builds them.
void InstallViewAccessibility();

// When the window speaks the tuning: a new note, and the note coming within
// the in-tune zone, each at most once in LeastSecondsApart; a change that
// comes sooner is spoken when the second is over if it still holds. The
// same note read again, in or out of the zone, says nothing new.
class TTuningAnnouncer {
public:
    static constexpr double LeastSecondsApart = 1.0;

    // The view after a reading at `seconds` (any steady clock): the note
    // ("" without a tone), the cents text and whether in tune. Returns what
    // to say, or "".
    std::string Take(double seconds, const std::string& note, const std::string& cents, bool inTune);

private:
    std::string note_;     // the note last spoken
    bool inTune_ = false;  // and whether it was then in tune
    double spokenAt_ = -std::numeric_limits<double>::infinity();
};

// Speaks a text through speech-dispatcher, where the program was built with
// it and its server answers.
class TSpeaker {
public:
    TSpeaker();
    ~TSpeaker();
    TSpeaker(const TSpeaker&) = delete;
    TSpeaker& operator=(const TSpeaker&) = delete;

    // Says `text` soon; false when the server is known not to take it (or
    // the program was built without it).
    bool Say(const std::string& text);

private:
    struct TConnection;
    std::shared_ptr<TConnection> connection_;
};

class TWindowAccess final : public QObject {
    Q_OBJECT
public:
    // Announcements are on when the context says so (--speak) or the
    // settings do. `layout` holds the tuning view and the plots (null:
    // none) and outlives this; `added` are the controls added beside the
    // designed ones, in their tab order, before the layout's views.
    TWindowAccess(const TWindowContext& context, TWindowLayout* layout, const QList<QWidget*>& added);
    ~TWindowAccess() override;

    // Whether announcements are on; turning them on or off stores it.
    bool Speaking() const { return speaking_; }
    void SetSpeaking(bool speak);
    // Every announcement goes here instead of to the speaker while it is
    // set (tests).
    std::function<void(const std::string& text)> OnAnnounce;
    // What the shortcut Ctrl+T does: the window's extras set it to start or
    // stop the reference tone.
    std::function<void()> OnReferenceTone;

    // The shortcuts' actions, in the window.
    QAction* StartStopAction() const { return startStop_; }
    QAction* DisplayAction() const { return display_; }
    QAction* ReferenceToneAction() const { return referenceTone_; }
    QAction* SpeakAction() const { return speak_; }

    // The window's focus chain, from the memo on: the designed controls in
    // their designed order (the memo, Start, Stop, the credit line), then
    // the input, the clip light, the reading's settings, the log, "Listen
    // at start", the tuning view and its display, the plots' choices.
    QList<QWidget*> TabChain() const;

    // Each reading as the window's assembly hands it on, after the views
    // have shown it: what the tuning view now shows is announced when it
    // is news.
    void Heard(const meter::TReading& reading);

protected:
    // The tuning view's focus: its frame.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TWindowContext context_;
    TWindowLayout* layout_;
    QList<QPointer<QWidget>> added_;
    bool speaking_ = false;
    TTuningAnnouncer announcer_;
    QElapsedTimer clock_;  // the announcer's
    std::unique_ptr<TSpeaker> speaker_;
    QPointer<QAction> startStop_, display_, referenceTone_, speak_;
    QPointer<QFocusFrame> focusFrame_;
};

}  // namespace tonwick
