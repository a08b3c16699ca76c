// The user's settings over QSettings. See Settings.h.
#include "app/Settings.h"

#include "meter/SlidingReader.h"

#include <QByteArray>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>

#include <cmath>

namespace tonwick {
namespace {

QString Key(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

// Source names hold '/', '.' and the like; a percent-encoded name is one
// plain key.
QString ClockKey(std::string_view input) {
    const QByteArray name(input.data(), static_cast<qsizetype>(input.size()));
    return QStringLiteral("clock_ppm/") +
           (input.empty() ? QStringLiteral("default") : QString::fromLatin1(name.toPercentEncoding()));
}

// A stored number, or `fallback` when there is none, it is not a number, or
// it lies outside [low, high].
double ReadNumber(const QSettings& store, const QString& key, double fallback, double low, double high) {
    bool ok = false;
    const double value = store.value(key).toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < low || value > high) return fallback;
    return value;
}

// $XDG_CONFIG_HOME/tonwick/tonwick.conf, else ~/.config/tonwick/tonwick.conf.
// Named in full: QSettings' IniFormat would pick "tonwick.ini" by itself.
QString SettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tonwick/tonwick.conf");
}

// A stored text, or `fallback` when there is none.
std::string ReadText(const QSettings& store, const QString& key, std::string_view fallback) {
    const QVariant value = store.value(key);
    return value.isValid() ? value.toString().toStdString() : std::string(fallback);
}

}  // namespace

TSettings::TSettings() : store_(std::make_unique<QSettings>(SettingsPath(), QSettings::IniFormat)) {}

TSettings::~TSettings() = default;

double TSettings::A4Hz() const {
    return ReadNumber(*store_, QStringLiteral("reading/a4_hz"), meter::DefaultA4Hz, meter::MinA4Hz, meter::MaxA4Hz);
}
void TSettings::SetA4Hz(double hz) { store_->setValue(QStringLiteral("reading/a4_hz"), hz); }

double TSettings::ClockPpm(std::string_view input) const {
    if (input == SoundFileInputName) return 0.0;
    return ReadNumber(*store_, ClockKey(input), 0.0, -MaxClockPpm, MaxClockPpm);
}
void TSettings::SetClockPpm(std::string_view input, double ppm) {
    if (input == SoundFileInputName) return;
    store_->setValue(ClockKey(input), ppm);
}

std::string TSettings::Temperament() const {
    const std::string stored = ReadText(*store_, QStringLiteral("tuning/temperament"), DefaultTemperament);
    meter::TTuning tuning;
    std::string error;
    return meter::ResolveTemperament(stored, &tuning, &error) ? stored : std::string(DefaultTemperament);
}
void TSettings::SetTemperament(std::string_view nameOrPath) {
    store_->setValue(QStringLiteral("tuning/temperament"), Key(nameOrPath));
}

std::string TSettings::TuningKey() const {
    const std::string stored = ReadText(*store_, QStringLiteral("tuning/key"), DefaultKey);
    return meter::ParsePitchClass(stored) ? stored : std::string(DefaultKey);
}
void TSettings::SetTuningKey(std::string_view key) { store_->setValue(QStringLiteral("tuning/key"), Key(key)); }

std::string TSettings::Transposition() const {
    const std::string stored = ReadText(*store_, QStringLiteral("tuning/transposition"), DefaultTransposition);
    return meter::TranspositionSemitones(stored) ? stored : std::string(DefaultTransposition);
}
void TSettings::SetTransposition(std::string_view transposition) {
    store_->setValue(QStringLiteral("tuning/transposition"), Key(transposition));
}

std::string TSettings::Instrument() const {
    const std::string stored = ReadText(*store_, QStringLiteral("tuning/instrument"), DefaultInstrument);
    return meter::StringPreset(stored) ? stored : std::string(DefaultInstrument);
}
void TSettings::SetInstrument(std::string_view instrument) {
    store_->setValue(QStringLiteral("tuning/instrument"), Key(instrument));
}

meter::TMeterSettings TSettings::Reading(std::string_view input, std::optional<double> a4Hz,
                                         std::optional<double> clockPpm, const TTuningChoice& tuning) const {
    meter::TMeterSettings settings;
    settings.a4Hz = a4Hz.value_or(A4Hz());
    settings.clockPpm = clockPpm.value_or(ClockPpm(input));
    const TTuningChoice stored{Temperament(), TuningKey(), Transposition(), Instrument()};
    std::string error;
    ApplyTuningChoice(stored, &settings, &error);
    ApplyTuningChoice(tuning, &settings, &error);
    return settings;
}

std::string TSettings::InputDevice() const {
    return store_->value(QStringLiteral("input/device")).toString().toStdString();
}
void TSettings::SetInputDevice(std::string_view name) { store_->setValue(QStringLiteral("input/device"), Key(name)); }

std::string TSettings::LogFilePath() const {
    return store_->value(QStringLiteral("log/path")).toString().toStdString();
}
void TSettings::SetLogFilePath(std::string_view path) { store_->setValue(QStringLiteral("log/path"), Key(path)); }

bool TSettings::SpectrumLogAxis() const { return store_->value(QStringLiteral("plots/spectrum_log_axis")).toBool(); }
void TSettings::SetSpectrumLogAxis(bool log) { store_->setValue(QStringLiteral("plots/spectrum_log_axis"), log); }

double TSettings::HistorySeconds() const {
    return ReadNumber(*store_, QStringLiteral("plots/history_seconds"), DefaultHistorySeconds, MinHistorySeconds,
                      MaxHistorySeconds);
}
void TSettings::SetHistorySeconds(double seconds) {
    store_->setValue(QStringLiteral("plots/history_seconds"), seconds);
}

double TSettings::ReadingsPerSecond() const {
    return ReadNumber(*store_, QStringLiteral("reading/readings_per_second"), meter::DefaultReadingsPerSecond,
                      meter::MinReadingsPerSecond, meter::MaxReadingsPerSecond);
}
void TSettings::SetReadingsPerSecond(double perSecond) {
    store_->setValue(QStringLiteral("reading/readings_per_second"), perSecond);
}

TTuningDisplay TSettings::TuningDisplay() const {
    return store_->value(QStringLiteral("window/tuning_display")).toString() == QLatin1String("strobe")
               ? TTuningDisplay::Strobe
               : TTuningDisplay::Gauge;
}
void TSettings::SetTuningDisplay(TTuningDisplay display) {
    store_->setValue(QStringLiteral("window/tuning_display"),
                     display == TTuningDisplay::Strobe ? QStringLiteral("strobe") : QStringLiteral("gauge"));
}

meter::TPolyphonySettings TSettings::Polyphony() const {
    meter::TPolyphonySettings mode;
    const QString stored = store_->value(QStringLiteral("reading/polyphony")).toString();
    if (stored == QLatin1String("strings")) mode.mode = meter::TPolyphonyMode::Strings;
    if (stored == QLatin1String("tones")) mode.mode = meter::TPolyphonyMode::Tones;
    mode.maxTones = static_cast<int32_t>(
        std::lround(ReadNumber(*store_, QStringLiteral("reading/tones"), meter::DefaultTones, 1, meter::MaxTones)));
    return mode;
}
void TSettings::SetPolyphony(const meter::TPolyphonySettings& mode) {
    const char* name = mode.mode == meter::TPolyphonyMode::Strings ? "strings"
                       : mode.mode == meter::TPolyphonyMode::Tones ? "tones"
                                                                   : "one";
    store_->setValue(QStringLiteral("reading/polyphony"), QString::fromLatin1(name));
    store_->setValue(QStringLiteral("reading/tones"), mode.maxTones);
}

// Only a stored "true" switches it on: anything else keeps the default.
bool TSettings::ListenAtStart() const {
    return store_->value(QStringLiteral("window/listen_at_start")).toString() == QLatin1String("true");
}
void TSettings::SetListenAtStart(bool listen) { store_->setValue(QStringLiteral("window/listen_at_start"), listen); }

bool TSettings::Sync() {
    store_->sync();
    return store_->status() == QSettings::NoError;
}

std::string TSettings::FileName() const { return store_->fileName().toStdString(); }

}  // namespace tonwick
