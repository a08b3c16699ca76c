// The precise reading's panel in the main window. See ReadingPanel.h.
#include "app/window/ReadingPanel.h"

#include <QAction>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QPushButton>

#include "app/ReadingSource.h"
#include "app/ReadingTexts.h"
#include "meter/Tuning.h"

namespace tonwick {
namespace {

// Character heights in pixels: the note is read from across the room, the
// frequency and cents from the chair.
constexpr int PreciseFontPixels = 18;
constexpr int NoteFontPixels = 50;
constexpr int CentsFontPixels = 28;
constexpr int SmallFontPixels = 13;

// Geometry inside the panel (ReadingPanelRect), in pixels.
constexpr QRect PreciseRect(0, 0, 320, 26);
// These rectangles are relative to the panel, not to the window, and the panel is 320 pixels wide.
constexpr QRect NoteRect(0, 28, 130, 60);
constexpr QRect CentsRect(134, 42, 186, 40);
constexpr QRect GaugeRect(0, 92, 320, 46);
constexpr QRect LevelMeterRect(0, 148, 204, 30);
constexpr QRect LevelTextRect(206, 144, 70, 22);
constexpr QRect ClipLightRect(278, 146, 42, 32);
// The rows touch here: the level meter and clip light end at 178, this line ends at 194 and the
// summary starts there. Making one taller means moving those below it.
constexpr QRect TuningRect(0, 178, 320, 16);
constexpr QRect SummaryRect(0, 194, 220, 26);
constexpr QRect SettingsButtonRect(230, 194, 90, 26);

const QString SettingsCaption = QStringLiteral("Settings\u2026");

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Plain text keeps names that come from outside, such as a scale file's, from being read as
// markup. The parent owns the label, and the font keeps the parent's family and changes only size
// and weight.
QLabel* Label(QWidget* parent, const QRect& rect, int pixels, bool bold = false) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = parent->font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    label->setFont(font);
    label->setGeometry(rect);
    return label;
}

}  // namespace

TReadingPanel::TReadingPanel(const TWindowContext& context)
    : QWidget(&context.Window),
      context_(context),
      inputName_(context.FromFile ? SoundFileInputName : DefaultInputName) {
    setGeometry(ReadingPanelRect);
    setObjectName(QStringLiteral("readingPanel"));

    precise_ = Label(this, PreciseRect, PreciseFontPixels);
    precise_->setToolTip(QStringLiteral("The tone's frequency and its standard uncertainty"));
    note_ = Label(this, NoteRect, NoteFontPixels, true);
    cents_ = Label(this, CentsRect, CentsFontPixels);
    gauge_ = new TCentsGauge(this);
    gauge_->setGeometry(GaugeRect);
    gauge_->setToolTip(QStringLiteral("Cents from the nearest note; the shaded zone is within 5 cents"));
    level_ = new TLevelMeter(this);
    level_->setGeometry(LevelMeterRect);
    level_->setToolTip(QStringLiteral("Level of the buffer (RMS, bar) and its peak (mark), dBFS"));
    levelText_ = Label(this, LevelTextRect, SmallFontPixels);
    levelText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    clip_ = new TClipLight(this);
    clip_->setGeometry(ClipLightRect);
    tuning_ = Label(this, TuningRect, SmallFontPixels);
    summary_ = Label(this, SummaryRect, SmallFontPixels);
    settingsButton_ = new QPushButton(SettingsCaption, this);
    settingsButton_->setGeometry(SettingsButtonRect);
    connect(settingsButton_, &QPushButton::clicked, this, &TReadingPanel::OpenSettings);

    // With the ActionsContextMenu policy Qt builds the context menu from the widget's own actions,
    // so adding this one is all the menu needs.
    auto* settingsAction = new QAction(SettingsCaption, this);
    connect(settingsAction, &QAction::triggered, this, &TReadingPanel::OpenSettings);
    addAction(settingsAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    // Both calls write into the labels and gauges, so they come after all of them are built; they
    // fill the panel before the first buffer arrives.
    ShowReading(meter::TReading{});
    ShowSettings();

    // A child created after its window is already visible stays hidden until it is shown
    // explicitly.
    show();
}

// dialog_ is a QPointer and turns null when the dialog deletes itself, so this test is enough
// after a close.
void TReadingPanel::Take(const TBufferReading& buffer) {
    ShowReading(buffer.reading);
    if (dialog_) dialog_->Take(buffer);
}

TReadingPanel::~TReadingPanel() = default;

// The name is set first because the stored correction is looked up by it. A correction given in
// the context wins over the stored one, whatever the input. The remaining settings are copied from
// those in force and handed back unchanged.
void TReadingPanel::SetInputName(std::string_view name) {
    inputName_ = std::string(name);
    meter::TMeterSettings settings = context_.Source.Settings();
    settings.clockPpm = context_.ClockPpm.value_or(context_.Settings.ClockPpm(inputName_));
    context_.Source.SetSettings(settings);
    if (context_.Source.LastReading()) ShowReading(*context_.Source.LastReading());
    ShowSettings();
}

// Without a tone the note and cents are blanked and the needle is removed, but the level and the
// clip light still follow the buffer. Besides each buffer's reading, this shows the last one again
// after a change of input or settings, since the tuning line depends on the settings as well.
void TReadingPanel::ShowReading(const meter::TReading& reading) {
    precise_->setText(Q(FormatPreciseHz(reading)));
    // A change of role is a change of palette, sent to the label at once:
    // only when it changes.
    const QPalette::ColorRole preciseRole = reading.tone ? QPalette::WindowText : QPalette::PlaceholderText;
    if (precise_->foregroundRole() != preciseRole) precise_->setForegroundRole(preciseRole);
    note_->setText(reading.tone ? Q(reading.note.name) : QString());
    cents_->setText(reading.tone ? Q(FormatSigned(reading.note.cents, 2)) + QStringLiteral(" cents") : QString());
    gauge_->SetCents(reading.tone ? std::optional<double>(reading.note.cents) : std::nullopt);
    level_->SetLevel(reading.levelDbfs, reading.peakDbfs);
    levelText_->setText(Q(FormatLevelDbfs(reading.levelDbfs)));
    clip_->Clipped(reading.clipped);

    // The tuning, when it is not the default, and the nearest string.
    const meter::TMeterSettings& settings = context_.Source.Settings();
    QString tuning;
    if (!settings.tuning.IsEqualConcert()) {
        const meter::TTuning& t = settings.tuning;
        // A tuning read from a scale file is named by its path, of which only the last part is
        // shown; a built-in name has no directory and passes through whole.
        tuning = QFileInfo(Q(t.name)).fileName() + QStringLiteral(" on ") + Q(meter::PitchClassName(t.keyPitchClass));
        if (t.transpositionSemitones != 0)
            tuning += QStringLiteral(", ") + Q(meter::TranspositionName(t.transpositionSemitones));
    }
    // With an instrument set there are three cases: a tone near a string names the string and its
    // cents, a tone near none says so, and no tone leaves just the instrument's name.
    if (!settings.strings.strings.empty()) {
        if (!tuning.isEmpty()) tuning += QStringLiteral("   ");
        // A tone far from every string tunes none (meter::TunedString).
        if (reading.tone && !reading.string.name.empty())
            tuning += QStringLiteral("string %1 %2 cents")
                          .arg(Q(reading.string.name), Q(FormatSigned(reading.string.cents, 2)));
        else if (reading.tone)
            tuning += Q(settings.strings.name) + QStringLiteral(": no string near");
        else
            tuning += Q(settings.strings.name);
    }
    tuning_->setText(tuning);
    // The line has a fixed width, so the tooltip carries the full text when a long one is cut off.
    tuning_->setToolTip(tuning);
}

// Reads the source rather than the dialog, so it shows what is in force. The 'g' format drops
// trailing zeros: 440 stays "440" and 442.5 stays "442.5".
void TReadingPanel::ShowSettings() {
    const meter::TMeterSettings& settings = context_.Source.Settings();
    summary_->setText(QStringLiteral("A4 %1 Hz, clock %2 ppm")
                          .arg(QString::number(settings.a4Hz, 'g', 10), Q(FormatSigned(settings.clockPpm, 1))));
}

// At most one dialog is open at a time. It is shown without blocking, so Take can go on feeding
// its calibration. Closing deletes it, and the next call builds a new one from the settings then
// in force.
void TReadingPanel::OpenSettings() {
    if (!dialog_) {
        dialog_ =
            new TReadingSettingsDialog(&context_.Window, context_.Source, context_.Form, context_.Settings, inputName_);
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog emits this after the source has the new settings, so the handler can read
        // them back at once.
        connect(dialog_, &TReadingSettingsDialog::applied, this, [this] {
            if (context_.Source.LastReading()) ShowReading(*context_.Source.LastReading());
            ShowSettings();
        });
    }
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

}  // namespace tonwick
