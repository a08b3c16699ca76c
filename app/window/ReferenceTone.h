// The tuning view's reference tone, for tuning by ear: a button in the
// view's title row that plays the note last read (with an instrument
// chosen: its nearest string) on the sound server's default output
// (platform/TonePlayer.h), at the level and for the time kept in the
// settings (TSettings::ToneLevelDbfs, ToneSeconds), which the button's menu
// sets. A click while it plays stops it. Before any tone was read it plays
// A4 at the reading's reference.
//
// The meter does not tell its own tone from an instrument's: when the input
// is the monitor of the output the tone plays on, the view's title row says
// "The input hears the reference tone" for as long as it plays.
//
// The window's plot panel builds it beside the tuning view (PlotViews.h).
// User-interface thread only.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QToolButton>

#include "app/BufferReading.h"
#include "app/Settings.h"
#include "platform/QtTarget.h"
#include "platform/TonePlayer.h"

namespace tonwick {

class TReadingSource;  // app/ReadingSource.h

class TReferenceTone final : public QObject {
    Q_OBJECT
public:
    // The button and the notice go into `view`'s title row, left of
    // `rightOf` (the view's own control there), which they follow as it
    // moves. `liveInput`: false for a sound file, which never hears the tone.
    TReferenceTone(QWidget& view, QWidget& rightOf, TReadingSource& readingSource, TSettings& settings, bool liveInput);
    ~TReferenceTone() override;

    QToolButton* Button() const { return button_; }
    // Shown while the input hears the tone; hidden otherwise.
    QLabel* Notice() const { return notice_; }
    bool Playing() const { return player_.Playing(); }
    // What a click plays now: "A4", "string E2", and its frequency.
    const QString& TargetName() const { return targetName_; }
    double TargetHz() const { return targetHz_; }
    // Each reading as the window's assembly hands it on: the target follows
    // the note last read.
    void Take(const meter::TReading& reading);

public slots:
    // The one entry point (the button, a shortcut): plays the target, or
    // stops the tone that plays.
    void Toggle();
    void Play();
    void Stop();

signals:
    void playingChanged(bool playing);

protected:
    // The view's control in the title row moved: the button follows.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Started(const std::string& sink, const std::string& defaultSource);
    void Ended(const std::string& why);
    void Show();
    void Place();

    QWidget& view_;
    QWidget& rightOf_;
    TReadingSource& readingSource_;
    TSettings& settings_;
    const bool liveInput_;
    platform::TQtTarget target_;
    platform::TTonePlayer player_{target_};
    QPointer<QToolButton> button_;
    QPointer<QLabel> notice_;
    QString targetName_;
    double targetHz_ = 0.0;
    QString playingName_;  // the target when the tone started
    QString failure_;      // why the last tone ended early, for the tooltip
};

}  // namespace tonwick
