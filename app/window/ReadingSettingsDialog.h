// The reading's settings dialog: the reference A4, the input's clock
// correction, the readings per second (from the next Start), and a calibration of that correction against a reference tone
// whose frequency the user types (Calibration.h). OK applies both settings
// to the instrument and stores them (the correction for the input, except
// for a sound file, whose rate is exact); Cancel leaves everything as it was.
// Modeless, so that Start can still be pressed while it is open.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QTimer>

#include <optional>
#include <string>

#include "app/Calibration.h"
#include "app/Instrument.h"
#include "app/Settings.h"
#include "app/U_Tonwick.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace tonwick {

class TReadingSettingsDialog final : public QDialog {
    Q_OBJECT
public:
    // Shows the settings in force; `inputName` is the input the correction
    // is stored for (SoundFileInputName: not stored). Every referenced
    // object outlives the dialog.
    TReadingSettingsDialog(QWidget* parent, TInstrument& instrument, TForm1& form, TSettings& settings,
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

signals:
    // The settings were applied (after OK).
    void applied();

private:
    // Ends the calibration with `status` shown.
    void Finish(const QString& status);

    TInstrument& instrument_;
    TForm1& form_;
    TSettings& settings_;
    std::string inputName_;
    QDoubleSpinBox* a4Box_ = nullptr;
    QDoubleSpinBox* ppmBox_ = nullptr;
    QDoubleSpinBox* referenceBox_ = nullptr;
    QDoubleSpinBox* rateBox_ = nullptr;
    QPushButton* calibrateButton_ = nullptr;
    QLabel* status_ = nullptr;
    std::optional<TCalibration> calibration_;  // while listening
    // A live input that stops delivering still ends the calibration.
    QTimer timeout_;
};

}  // namespace tonwick
