// The user's settings over QSettings. See Settings.h.
#include "app/Settings.h"

#include <QByteArray>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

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

meter::TMeterSettings TSettings::Reading(std::string_view input, std::optional<double> a4Hz,
                                        std::optional<double> clockPpm) const {
    return {a4Hz.value_or(A4Hz()), clockPpm.value_or(ClockPpm(input))};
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
void TSettings::SetHistorySeconds(double seconds) { store_->setValue(QStringLiteral("plots/history_seconds"), seconds); }

TTuningDisplay TSettings::TuningDisplay() const {
    return store_->value(QStringLiteral("window/tuning_display")).toString() == QLatin1String("strobe")
               ? TTuningDisplay::Strobe
               : TTuningDisplay::Gauge;
}
void TSettings::SetTuningDisplay(TTuningDisplay display) {
    store_->setValue(QStringLiteral("window/tuning_display"),
                     display == TTuningDisplay::Strobe ? QStringLiteral("strobe") : QStringLiteral("gauge"));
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
