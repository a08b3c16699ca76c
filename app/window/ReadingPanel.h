// The precise reading in the main window: a panel in the free area right of
// the memo, under the read-out, fed by the reading source after every analysed
// buffer. It shows the frequency with as many decimals as its uncertainty
// supports and the uncertainty ("440.0021 Hz ± 0.0003", or "no tone"), the
// note and cents in large type over a cents gauge, the level in dBFS with a
// clip light that stays lit until clicked, the tuning when it is not equal
// temperament at concert pitch and the instrument's nearest string, and the
// settings in force with a button (and the panel's context menu) for the
// settings dialog.
//
// User-interface thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>
#include <string_view>

#include "app/BufferReading.h"
#include "app/window/ReadingGauges.h"
#include "app/window/ReadingSettingsDialog.h"
#include "app/window/WindowContext.h"
#include "meter/Meter.h"

class QLabel;
class QPushButton;

namespace tonwick {

// The panel's place in the window's client area: between the read-out and
// the log controls, right of the memo, with about the same margin to the
// memo as to the window's edge.
inline constexpr QRect ReadingPanelRect(588, 240, 320, 222);

class TReadingPanel final : public QWidget {
    Q_OBJECT
public:
    // Builds the panel into context.Window. Every object of `context`
    // outlives the panel.
    explicit TReadingPanel(const TWindowContext& context);
    ~TReadingPanel() override;

    // The input whose clock correction applies and is stored:
    // DefaultInputName unless set, SoundFileInputName for a sound file.
    // Setting another input puts its stored correction in force.
    void SetInputName(std::string_view name);
    const std::string& InputName() const { return inputName_; }

    // Shows `reading` (called for every analysed buffer).
    void ShowReading(const meter::TReading& reading);
    // Each reading as the window's assembly hands it on: shown, and given
    // to the settings' dialog while it is open (its calibration listens).
    void Take(const TBufferReading& buffer);

    // Opens the settings dialog, or raises it when it is open.
    void OpenSettings();
    // The open settings dialog, else null.
    TReadingSettingsDialog* SettingsDialog() const { return dialog_; }

    // The controls, for tests and the screenshot tool.
    QLabel* PreciseLabel() const { return precise_; }
    QLabel* NoteLabel() const { return note_; }
    QLabel* CentsLabel() const { return cents_; }
    QLabel* LevelLabel() const { return levelText_; }
    QLabel* SettingsLabel() const { return summary_; }
    // "meantone on D, Bb   string A2 +1.20 cents"; empty for the default
    // tuning without an instrument.
    QLabel* TuningLabel() const { return tuning_; }
    TCentsGauge* Gauge() const { return gauge_; }
    TLevelMeter* LevelMeter() const { return level_; }
    TClipLight* ClipLight() const { return clip_; }
    QPushButton* SettingsButton() const { return settingsButton_; }

private:
    // The settings line: "A4 440 Hz, clock +0.0 ppm".
    void ShowSettings();

    TWindowContext context_;
    std::string inputName_;
    QLabel* precise_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* cents_ = nullptr;
    TCentsGauge* gauge_ = nullptr;
    TLevelMeter* level_ = nullptr;
    QLabel* levelText_ = nullptr;
    TClipLight* clip_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* tuning_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QPointer<TReadingSettingsDialog> dialog_;
};

}  // namespace tonwick
