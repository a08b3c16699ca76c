// The reading's settings dialog: the reference A4, the input's clock
// The reading's settings dialog: the reference A4, the input's clock
// correction, the readings per second (from the next Start), a calibration
// of that correction against a reference tone whose frequency the user types
// (Calibration.h), and the notes' tuning (temperament or Scala scale file,
// key, transposition, instrument). OK applies the settings to the reading source
// and stores them (the correction for the input, except for a sound file,
// whose rate is exact); Cancel leaves everything as it was.
// Modeless, so that Start can still be pressed while it is open.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QTimer>

#include <optional>
#include <string>

#include "app/BufferReading.h"
#include "app/Calibration.h"
#include "app/Settings.h"
#include "app/U_Tonwick.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace tonwick {

class TReadingSource;  // app/ReadingSource.h

class TReadingSettingsDialog final : public QDialog {
    Q_OBJECT
public:
    // Shows the settings in force; `inputName` is the input the correction
    // is stored for (SoundFileInputName: not stored). Every referenced
    // object outlives the dialog.
    TReadingSettingsDialog(QWidget* parent, TReadingSource& readingSource, TForm1& form, TSettings& settings,
                           std::string inputName);

    // Each analysed buffer while the dialog exists (the reading panel hands
    // them on); they feed a calibration in progress.
    void Take(const TBufferReading& buffer);

    // The Calibrate button: listens for a steady tone at the typed
    // reference frequency; once steady, the measured correction goes into
    // the clock correction's box.
    void Calibrate();
    bool Calibrating() const { return calibration_.has_value(); }

    // OK: applies and stores the settings, then closes.
    void accept() override;

    // The controls, for tests.
    QDoubleSpinBox* A4Box() const { return a4Box_; }
    QDoubleSpinBox* PpmBox() const { return ppmBox_; }
    QDoubleSpinBox* ReferenceBox() const { return referenceBox_; }
    QDoubleSpinBox* RateBox() const { return rateBox_; }
    QPushButton* CalibrateButton() const { return calibrateButton_; }
    QLabel* CalibrationStatus() const { return status_; }
    // The temperament: its names, then the scale file chosen (if any); the
    // key, the transposition and the instrument ("none" first).
    QComboBox* TemperamentBox() const { return temperamentBox_; }
    QComboBox* KeyBox() const { return keyBox_; }
    QComboBox* TranspositionBox() const { return transpositionBox_; }
    QComboBox* InstrumentBox() const { return instrumentBox_; }
    // One note, every string of the instrument, or up to N tones at once
    // (TReadingSource::SetPolyphony), from the next Start on.
    QComboBox* ManyBox() const { return manyBox_; }
    QPushButton* ScaleFileButton() const { return scaleButton_; }
    // Makes the Scala file at `path` the temperament, as the scale-file
    // button does after its file dialog; false (with a message box) when it
    // cannot be read or is malformed.
    bool ChooseScaleFile(const QString& path);
    // The keyboard map: "none" first, then the map file chosen (if any);
    // while one is chosen it sets A4 and the key, whose boxes are then
    // disabled.
    QComboBox* KeyboardMapBox() const { return keyboardMapBox_; }
    // Makes the Scala keyboard map at `path` the map, as its button does;
    // false (with a message box) when it cannot be read or is malformed.
    bool ChooseKeyboardMap(const QString& path);

signals:
    // The settings were applied (after OK).
    void applied();

private:
    // Ends the calibration with `status` shown.
    void Finish(const QString& status);
    // The tuning's controls, set to `current`.
    QLayout* TuningControls(const meter::TMeterSettings& current);

    TReadingSource& readingSource_;
    TForm1& form_;
    TSettings& settings_;
    std::string inputName_;
    QDoubleSpinBox* a4Box_ = nullptr;
    QDoubleSpinBox* ppmBox_ = nullptr;
    QDoubleSpinBox* referenceBox_ = nullptr;
    QDoubleSpinBox* rateBox_ = nullptr;
    QPushButton* calibrateButton_ = nullptr;
    QLabel* status_ = nullptr;
    QComboBox* temperamentBox_ = nullptr;
    QComboBox* keyBox_ = nullptr;
    QComboBox* transpositionBox_ = nullptr;
    QComboBox* instrumentBox_ = nullptr;
    QComboBox* manyBox_ = nullptr;
    QPushButton* scaleButton_ = nullptr;
    QComboBox* keyboardMapBox_ = nullptr;
    std::optional<TCalibration> calibration_;  // while listening
    // A live input that stops delivering still ends the calibration.
    QTimer timeout_;
};

}  // namespace tonwick
