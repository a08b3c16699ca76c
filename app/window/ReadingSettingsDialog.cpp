// The reading's settings dialog. See ReadingSettingsDialog.h.
#include "app/window/ReadingSettingsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "app/ReadingSource.h"
#include "app/TuningChoice.h"
#include "meter/Meter.h"
#include "meter/SlidingReader.h"
#include "meter/Tuning.h"

namespace tonwick {
namespace {

// Edits the reading's settings in controls filled from the reading source and the stored settings,
// and changes neither before OK. On OK the controls are gathered into a copy of the settings, the
// tuning is tried on that copy, and only then is everything handed to the source, stored and
// announced with applied. Calibration runs alongside: a button starts it, each buffer passed to
// Take feeds it, and a result, a failure or the timer ends it through Finish. Its result only
// fills the correction box, so it too waits for OK.
constexpr int A4Decimals = 2;
constexpr int PpmDecimals = 3;
constexpr int ReferenceDecimals = 4;
constexpr int StatusWidth = 380;  // pixels
constexpr int StatusLines = 4;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A spin box for a number in `unit` with '.' as the decimal point, like
// every number the reading shows.
QDoubleSpinBox* NumberBox(QWidget* parent, double low, double high, int decimals, const QString& unit) {
    // Range and decimals are set here, before any caller sets a value: a spin box cuts and rounds
    // a value to the limits it has at that moment, and Qt's default maximum of 99.99 would cut an
    // A4 of 440.
    auto* box = new QDoubleSpinBox(parent);
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::OmitGroupSeparator);
    box->setLocale(c);
    box->setRange(low, high);
    box->setDecimals(decimals);
    box->setSuffix(QStringLiteral(" ") + unit);
    box->setAccelerated(true);
    return box;
}

// Where the correction goes, in words.
QString InputText(const std::string& input) {
    // The sound file has to be caught before the general case, which would present its reserved
    // name as that of a real input.
    if (input == SoundFileInputName)
        return QStringLiteral("This sound file: for this run only (a file's rate is exact, so nothing is stored).");
    if (input.empty()) return QStringLiteral("Stored for the default input.");
    return QStringLiteral("Stored for the input '%1'.").arg(Q(input));
}

// "No steady tone ..." from "no steady tone ...".
QString Sentence(const std::string& text) {
    QString sentence = Q(text);
    // There is no first character to raise in an empty text.
    if (!sentence.isEmpty()) sentence[0] = sentence[0].toUpper();
    return sentence;
}

// Selects the file `path` in `box`, added under its file name when it is
// not there yet.
void SelectPath(QComboBox* box, const QString& path) {
    // Entries are matched by full path while the file name is only what the list shows, so two
    // files of the same name in different folders stay apart, and choosing one file twice adds it
    // once.
    int index = box->findData(path);
    if (index < 0) {
        box->addItem(QFileInfo(path).fileName(), path);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

}  // namespace

// The source, form and settings are kept as references and have to outlive the dialog; the input's
// name is its own copy.
TReadingSettingsDialog::TReadingSettingsDialog(QWidget* parent, TReadingSource& readingSource, TForm1& form,
                                               TSettings& settings, std::string inputName)
    : QDialog(parent),
      readingSource_(readingSource),
      form_(form),
      settings_(settings),
      inputName_(std::move(inputName)) {
    setWindowTitle(QStringLiteral("Reading settings"));
    const meter::TMeterSettings& current = readingSource_.Settings();

    a4Box_ = NumberBox(this, meter::MinA4Hz, meter::MaxA4Hz, A4Decimals, QStringLiteral("Hz"));
    a4Box_->setValue(current.a4Hz);
    a4Box_->setSingleStep(0.5);
    ppmBox_ = NumberBox(this, -MaxClockPpm, MaxClockPpm, PpmDecimals, QStringLiteral("ppm"));
    ppmBox_->setValue(current.clockPpm);
    ppmBox_->setSingleStep(1.0);
    auto* inputNote = new QLabel(InputText(inputName_), this);
    inputNote->setWordWrap(true);
    rateBox_ = NumberBox(this, meter::MinReadingsPerSecond, meter::MaxReadingsPerSecond, 0, QStringLiteral("a second"));
    // The rate set in the source comes first; the stored one is used only when the source has
    // none.
    rateBox_->setValue(readingSource_.ReadingsPerSecond().value_or(settings_.ReadingsPerSecond()));
    rateBox_->setToolTip(
        QStringLiteral("How often the reading, note and history follow the input, from the "
                       "next Start on; the spectrum and the board follow each buffer."));

    auto* form1 = new QFormLayout;
    form1->addRow(QStringLiteral("Reference A4:"), a4Box_);
    form1->addRow(QStringLiteral("Clock correction:"), ppmBox_);
    form1->addRow(QString(), inputNote);
    form1->addRow(QStringLiteral("Readings per second:"), rateBox_);

    referenceBox_ = NumberBox(this, MinReferenceHz, MaxReferenceHz, ReferenceDecimals, QStringLiteral("Hz"));
    // Starts at the A4 in force as a likely reference tone; changing A4 above does not change it
    // afterwards.
    referenceBox_->setValue(current.a4Hz);
    calibrateButton_ = new QPushButton(QStringLiteral("Calibrate"), this);
    status_ = new QLabel(QStringLiteral("Play a tone of known frequency into the input, type its frequency and "
                                        "press Calibrate."),
                         this);
    status_->setWordWrap(true);
    // Room for the longest status (a failure with its advice) from the
    // start, so that the dialog does not have to grow while it is open.
    status_->setMinimumSize(StatusWidth, StatusLines * status_->fontMetrics().lineSpacing());
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* referenceRow = new QHBoxLayout;
    referenceRow->addWidget(referenceBox_, 1);
    referenceRow->addWidget(calibrateButton_);
    auto* calibrationForm = new QFormLayout;
    calibrationForm->addRow(QStringLiteral("Reference tone:"), referenceRow);
    calibrationForm->addRow(status_);
    auto* calibrationGroup = new QGroupBox(QStringLiteral("Calibrate the clock correction"), this);
    calibrationGroup->setLayout(calibrationForm);

    auto* tuningGroup = new QGroupBox(QStringLiteral("Tuning"), this);
    // a4Box_ has to exist by now, because TuningControls reads it and may disable it while it
    // builds the keyboard map's row.
    tuningGroup->setLayout(TuningControls(current));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form1);
    layout->addWidget(calibrationGroup);
    layout->addWidget(tuningGroup);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &TReadingSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TReadingSettingsDialog::reject);
    connect(calibrateButton_, &QPushButton::clicked, this, &TReadingSettingsDialog::Calibrate);
    timeout_.setSingleShot(true);
    // Take can end a calibration only when a buffer arrives, so this timer covers an input that
    // stops delivering. The failure text is taken from calibration_ before Finish resets it.
    connect(&timeout_, &QTimer::timeout, this, [this] {
        if (Calibrating()) Finish(Sentence(calibration_->FailureText()) + QStringLiteral(". No buffers came in."));
    });
}

// In the boxes for temperament, key, transposition, instrument and map, an item's data holds the
// name or path that accept passes on, and its text is only for display. An item reading "none" has
// empty data. A new entry therefore needs the right data, whatever its text says.
QLayout* TReadingSettingsDialog::TuningControls(const meter::TMeterSettings& current) {
    const auto combo = [this](const std::vector<std::string_view>& names) {
        auto* box = new QComboBox(this);
        for (const std::string_view name : names) box->addItem(Q(std::string(name)), Q(std::string(name)));
        return box;
    };
    temperamentBox_ = combo(meter::TemperamentNames());
    // The tuning in force may come from a scale file, whose path is not among the built-in names;
    // it is then added as an entry, so that pressing OK without a change keeps it.
    const int named = temperamentBox_->findData(Q(current.tuning.name));
    if (named >= 0) {
        temperamentBox_->setCurrentIndex(named);
    } else {
        temperamentBox_->addItem(QFileInfo(Q(current.tuning.name)).fileName(), Q(current.tuning.name));
        temperamentBox_->setCurrentIndex(temperamentBox_->count() - 1);
    }
    scaleButton_ = new QPushButton(QStringLiteral("Scale file\u2026"), this);
    scaleButton_->setToolTip(QStringLiteral("A scale in the Scala format (.scl)"));
    connect(scaleButton_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Scale file"), QString(),
                                                          QStringLiteral("Scala scales (*.scl)"));
        if (!path.isEmpty()) ChooseScaleFile(path);
    });
    auto* temperamentRow = new QHBoxLayout;
    temperamentRow->addWidget(temperamentBox_, 1);
    temperamentRow->addWidget(scaleButton_);

    // The views passed to combo point into these strings, so the vector must not change before the
    // box is filled. The box copies the text, and the vector can go when this method returns.
    std::vector<std::string> keys;
    keys.reserve(12);
    for (int pitch = 0; pitch < 12; ++pitch) keys.push_back(meter::PitchClassName(pitch));
    keyBox_ = combo(std::vector<std::string_view>(keys.begin(), keys.end()));
    // The keys were added in pitch class order from 0 to 11, so the pitch class is also the index.
    keyBox_->setCurrentIndex(current.tuning.keyPitchClass);
    transpositionBox_ = combo(meter::TranspositionNames());
    transpositionBox_->setCurrentIndex(
        transpositionBox_->findData(Q(meter::TranspositionName(current.tuning.transpositionSemitones))));
    // Each instrument by its title and strings ("Guitar, standard: E2 A2 D3
    // G3 B3 E4"); its option name is the item's data and tooltip.
    instrumentBox_ = combo(meter::StringPresetNames());
    // Only the text and tooltip are replaced; the item's data keeps the preset's name, which both
    // the search below and accept rely on.
    for (int i = 0; i < instrumentBox_->count(); ++i) {
        const std::string name = instrumentBox_->itemData(i).toString().toStdString();
        if (const std::optional<meter::TStringPreset> preset = meter::StringPreset(name)) {
            instrumentBox_->setItemText(i, Q(meter::StringPresetLabel(*preset)));
            instrumentBox_->setItemData(i, QStringLiteral("--instrument %1").arg(Q(name)), Qt::ToolTipRole);
        }
    }
    // Inserting "none" at the top moves every preset down by one, so the selection is searched for
    // afterwards. An instrument that is not found falls back to "none".
    instrumentBox_->insertItem(0, QStringLiteral("none"), QString());
    instrumentBox_->setCurrentIndex(std::max(0, instrumentBox_->findData(Q(current.strings.name))));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Temperament:"), temperamentRow);
    form->addRow(QStringLiteral("Key:"), keyBox_);
    form->addRow(QStringLiteral("Transposition:"), transpositionBox_);
    form->addRow(QStringLiteral("Instrument:"), instrumentBox_);

    keyboardMapBox_ = new QComboBox(this);
    keyboardMapBox_->addItem(QStringLiteral("none"), QString());
    // The map comes from the stored settings, and its entry directly follows "none", hence index
    // 1.
    if (const std::string stored = settings_.KeyboardMap(); !stored.empty()) {
        keyboardMapBox_->addItem(QFileInfo(Q(stored)).fileName(), Q(stored));
        keyboardMapBox_->setCurrentIndex(1);
    }
    // The map sets A4 and the key; without it, A4 is the stored one again.
    const auto mapSetsA4 = [this] {
        const bool mapped = !keyboardMapBox_->currentData().toString().isEmpty();
        // A disabled A4 box means that a map was selected until now. Only then is the stored A4
        // brought back; with no map before, a value already in the box stays. The test has to come
        // before setEnabled below changes the state it reads.
        if (!mapped && !a4Box_->isEnabled()) a4Box_->setValue(settings_.A4Hz());
        a4Box_->setEnabled(!mapped);
        a4Box_->setToolTip(mapped ? QStringLiteral("The keyboard map sets A4") : QString());
        keyBox_->setEnabled(!mapped);
        keyBox_->setToolTip(mapped ? QStringLiteral("The keyboard map's middle key is the key") : QString());
    };
    // Connected after the box is filled, so filling it triggers nothing; the direct call that
    // follows sets the initial state once.
    connect(keyboardMapBox_, &QComboBox::currentIndexChanged, this, mapSetsA4);
    mapSetsA4();
    auto* mapButton = new QPushButton(QStringLiteral("Map file\u2026"), this);
    mapButton->setToolTip(QStringLiteral("A Scala keyboard map (.kbm): the key, and the reference note's frequency"));
    connect(mapButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Keyboard map"), QString(),
                                                          QStringLiteral("Scala keyboard maps (*.kbm)"));
        if (!path.isEmpty()) ChooseKeyboardMap(path);
    });
    auto* mapRow = new QHBoxLayout;
    mapRow->addWidget(keyboardMapBox_, 1);
    mapRow->addWidget(mapButton);
    form->addRow(QStringLiteral("Keyboard map:"), mapRow);
    // Strum and tones mode: the item's data is 0 for one note, -1 for
    // every string, N for up to N tones.
    manyBox_ = new QComboBox(this);
    manyBox_->addItem(QStringLiteral("one note"), 0);
    manyBox_->addItem(QStringLiteral("every string"), -1);
    // The list starts at two, since a single tone is the "one note" entry.
    for (int tones = 2; tones <= meter::MaxTones; ++tones)
        manyBox_->addItem(QStringLiteral("up to %1 tones").arg(tones), tones);
    const meter::TPolyphonySettings& mode = readingSource_.Polyphony();
    // Translates the mode in force into the item data described above. A tones mode with a maximum
    // of 1 selects "up to 2 tones", and a value that is not in the list falls back to "one note".
    manyBox_->setCurrentIndex(
        std::max(0, manyBox_->findData(mode.mode == meter::TPolyphonyMode::Strings ? -1
                                       : mode.mode == meter::TPolyphonyMode::Tones ? std::max(2, mode.maxTones)
                                                                                   : 0)));
    manyBox_->setToolTip(
        QStringLiteral("Every string: each open string of the instrument from one strum. Tones: "
                       "every tone present, close pairs with their beat. From the next Start."));
    form->addRow(QStringLiteral("Read:"), manyBox_);
    return form;
}

// The map is loaded here only to find out whether it can be used, and the parsed result is
// dropped. What stays is the path, which accept passes on to ApplyTuningChoice. On failure the
// user sees the reason and the earlier selection remains. Selecting the path also locks A4 and the
// key through the box's change signal.
bool TReadingSettingsDialog::ChooseKeyboardMap(const QString& path) {
    meter::TKeyboardMap map;
    std::string error;
    if (!meter::LoadKeyboardMap(path.toStdString(), &map, &error)) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("This map cannot be used: %1").arg(Q(error)));
        return false;
    }
    SelectPath(keyboardMapBox_, path);
    return true;
}

// Works as ChooseKeyboardMap does: the file is tried now, so that an unusable one is reported at
// the moment of choosing, but only its path is kept.
bool TReadingSettingsDialog::ChooseScaleFile(const QString& path) {
    meter::TTuning tuning;
    std::string error;
    if (!meter::LoadScala(path.toStdString(), &tuning, &error)) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("This scale cannot be used: %1").arg(Q(error)));
        return false;
    }
    SelectPath(temperamentBox_, path);
    return true;
}

// Calibration lives on the buffers passed to Take, so it is refused while nothing is recording.
// The button stays disabled until Finish, which keeps a second run from replacing the one that is
// listening.
void TReadingSettingsDialog::Calibrate() {
    if (!form_.IsRecording()) {
        status_->setText(QStringLiteral("Press Start first: the calibration listens to the running input."));
        return;
    }
    calibration_.emplace(referenceBox_->value());
    calibrateButton_->setEnabled(false);
    status_->setText(QStringLiteral("Listening for a steady tone near %1 Hz\u2026")
                         .arg(QString::number(calibration_->ReferenceHz(), 'g', 10)));
    // The length of one capture buffer is added in milliseconds, which leaves time for a last
    // buffer to come in before the timer ends the run. Multiplying by 1000 before the integer
    // division matters: 1000 samples at 8000 a second give 125 ms, where dividing first would give
    // 0.
    timeout_.start(static_cast<int>(CalibrationTimeoutSeconds * 1000.0) + CaptureBufferSize * 1000 / CaptureSampleRate);
}

// Receives every buffer while the dialog is open and ignores those that arrive when no calibration
// is running. The state returned by Add decides whether to go on listening, take the result or
// give up.
void TReadingSettingsDialog::Take(const TBufferReading& buffer) {
    if (!Calibrating()) return;
    switch (calibration_->Add(buffer, readingSource_.LastUncorrectedHz())) {
    case TCalibration::TState::Listening:
        status_->setText(QStringLiteral("Listening for a steady tone near %1 Hz\u2026 %2 s")
                             .arg(QString::number(calibration_->ReferenceHz(), 'g', 10))
                             .arg(calibration_->ListenedSeconds(), 0, 'f', 1));
        break;
    case TCalibration::TState::Steady:
        // The result replaces the correction in the box and is not added to it. The box rounds it
        // to its three decimals and limits it to its range.
        ppmBox_->setValue(calibration_->Result()->ppm);
        Finish(QStringLiteral("Steady: %1. Press OK to keep this correction.").arg(Q(calibration_->ResultText())));
        break;
    // As with the steady case, the message is put together while calibration_ still exists; Finish
    // then resets it.
    case TCalibration::TState::GaveUp:
        Finish(Sentence(calibration_->FailureText()) +
               QStringLiteral(". Check the tone and the frequency typed, then press Calibrate again."));
        break;
    }
}

// The one way out of a calibration, whichever way it ended. Stopping the timer keeps a finished
// run from being reported later as a timeout, and the button is enabled for the next run.
void TReadingSettingsDialog::Finish(const QString& status) {
    calibration_.reset();
    timeout_.stop();
    calibrateButton_->setEnabled(true);
    status_->setText(status);
}

// Nothing is applied or stored until the tuning has been accepted. When it is refused, the method
// returns without calling QDialog::accept, so the dialog stays open with its entries for another
// choice. Working on a copy of the settings in force preserves the fields that have no control
// here.
void TReadingSettingsDialog::accept() {
    meter::TMeterSettings chosen = readingSource_.Settings();
    chosen.a4Hz = a4Box_->value();
    chosen.clockPpm = ppmBox_->value();
    // All five choices are filled in, which the dereferences below depend on. Choosing "none"
    // gives an empty string, which is still a choice and not a missing one.
    const TTuningChoice tuning{temperamentBox_->currentData().toString().toStdString(),
                               keyBox_->currentData().toString().toStdString(),
                               transpositionBox_->currentData().toString().toStdString(),
                               instrumentBox_->currentData().toString().toStdString(),
                               keyboardMapBox_->currentData().toString().toStdString()};
    // A scale file that went bad since it was chosen keeps the tuning in force.
    if (std::string error; !ApplyTuningChoice(tuning, &chosen, &error)) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("The tuning cannot be used: %1").arg(Q(error)));
        return;
    }
    // From here on the new settings are in force for this run, whether or not they can be stored.
    readingSource_.SetSettings(chosen);
    // The stored A4 thus stays the user's own, and it is the value the A4 box returns to when the
    // map is taken off again.
    if (tuning.keyboardMap->empty()) settings_.SetA4Hz(chosen.a4Hz);  // a map's A4 is the map's
    settings_.SetClockPpm(inputName_, chosen.clockPpm);
    settings_.SetTemperament(*tuning.temperament);
    settings_.SetTuningKey(*tuning.key);
    settings_.SetTransposition(*tuning.transposition);
    settings_.SetInstrument(*tuning.instrument);
    settings_.SetKeyboardMap(*tuning.keyboardMap);
    readingSource_.SetReadingsPerSecond(rateBox_->value());
    settings_.SetReadingsPerSecond(rateBox_->value());
    const int many = manyBox_->currentData().toInt();
    // Starts from the mode in force, so a maximum set earlier survives a change to one note or
    // every string. For example, data of 3 selects tones with a maximum of 3, -1 selects strings
    // and 0 turns the mode off.
    meter::TPolyphonySettings mode = readingSource_.Polyphony();
    mode.mode = many < 0   ? meter::TPolyphonyMode::Strings
                : many > 0 ? meter::TPolyphonyMode::Tones
                           : meter::TPolyphonyMode::Off;
    if (many > 0) mode.maxTones = many;
    readingSource_.SetPolyphony(mode);
    settings_.SetPolyphony(mode);
    // A failure here is only a warning: the source already has the settings, so the dialog goes on
    // to announce them and close.
    if (!settings_.Sync())
        QMessageBox::warning(
            this, windowTitle(),
            QStringLiteral("The settings apply to this run, but cannot be stored in %1.").arg(Q(settings_.FileName())));
    // Emitted last, when the source holds every change, because the panel reads the settings back
    // from it in its handler, and before the dialog closes, since closing also deletes it when the
    // panel opened it.
    emit applied();
    QDialog::accept();
}

}  // namespace tonwick
