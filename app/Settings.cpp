// The user's settings over QSettings. See Settings.h.
#include "app/Settings.h"

#include "meter/SlidingReader.h"
#include "platform/TonePlayer.h"

#include <QByteArray>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>

#include <cmath>

namespace tonwick {
namespace {

// The length is passed explicitly because a string_view need not end in a null character. The
// setters use this for stored texts as well as for keys.
QString Key(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

// Source names hold '/', '.' and the like; a percent-encoded name is one
// plain key.
QString ClockKey(std::string_view input) {
    const QByteArray name(input.data(), static_cast<qsizetype>(input.size()));
    // QSettings takes '/' as its group separator, so an unencoded name would be split into nested
    // groups: "a/b" becomes "clock_ppm/a%2Fb". The encoded name is plain ASCII, which makes
    // fromLatin1 exact. The empty name of the default source has no text to encode and gets a word
    // of its own.
    return QStringLiteral("clock_ppm/") +
           (input.empty() ? QStringLiteral("default") : QString::fromLatin1(name.toPercentEncoding()));
}

// A stored number, or `fallback` when there is none, it is not a number, or
// it lies outside [low, high].
double ReadNumber(const QSettings& store, const QString& key, double fallback, double low, double high) {
    bool ok = false;
    const double value = store.value(key).toDouble(&ok);
    // isfinite is needed because a NaN compares false with both bounds and would pass the range
    // test. The bounds themselves are accepted, and a value outside is replaced, not clamped: with
    // 400 .. 480 and a fallback of 440, 480 stays 480 and 481 gives 440. `fallback` is not
    // checked, which lets WindowGeometry pass NaN as its mark for "nothing stored".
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
    // isValid tells a missing key from a stored empty text. The empty text is returned as it is,
    // so a keyboard map stored as "" stays "no map".
    return value.isValid() ? value.toString().toStdString() : std::string(fallback);
}

}  // namespace

TSettings::TSettings() : store_(std::make_unique<QSettings>(SettingsPath(), QSettings::IniFormat)) {}

// Defined here, where QSettings is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
TSettings::~TSettings() = default;

double TSettings::A4Hz() const {
    return ReadNumber(*store_, QStringLiteral("reading/a4_hz"), meter::DefaultA4Hz, meter::MinA4Hz, meter::MaxA4Hz);
}
void TSettings::SetA4Hz(double hz) { store_->setValue(QStringLiteral("reading/a4_hz"), hz); }

double TSettings::ClockPpm(std::string_view input) const {
    // Answered before the store is looked at, so even a value written by hand under this name has
    // no effect. SetClockPpm drops writes for the same name.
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
    // The resolved tuning is thrown away; resolving is only the test, and the caller gets the name
    // or path to resolve again. The store is left as it is, so a scale file that becomes readable
    // again is used again without being chosen anew.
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

std::string TSettings::KeyboardMap() const {
    const std::string stored = ReadText(*store_, QStringLiteral("tuning/keyboard_map"), DefaultKeyboardMap);
    meter::TKeyboardMap map;
    std::string error;
    // An empty path means no map and is returned without trying to load it. As with the
    // temperament, loading only tests the file, and the stored path is kept when that fails.
    return stored.empty() || meter::LoadKeyboardMap(stored, &map, &error) ? stored : std::string(DefaultKeyboardMap);
}
void TSettings::SetKeyboardMap(std::string_view path) {
    store_->setValue(QStringLiteral("tuning/keyboard_map"), Key(path));
}

// Works on the raw stored texts, because Temperament() and KeyboardMap() have already replaced an
// unusable value by the default and would hide the trouble. It adds at most two lines, the
// temperament's before the map's.
std::vector<std::string> TSettings::StoredTuningTroubles(const TTuningChoice& chosen) const {
    std::vector<std::string> troubles;
    std::string error;
    const std::string temperament = ReadText(*store_, QStringLiteral("tuning/temperament"), DefaultTemperament);
    // A chosen temperament ends the condition early: the stored one is not used in that run, so
    // its file is neither read nor reported.
    if (meter::TTuning tuning; !chosen.temperament && !meter::ResolveTemperament(temperament, &tuning, &error))
        troubles.push_back("The stored temperament cannot be used (" + error + "); equal temperament instead");
    // The map is tried on the tuning it would lay: it may be unreadable, or
    // leave the reference key without a degree of the scale.
    const std::string map = ReadText(*store_, QStringLiteral("tuning/keyboard_map"), DefaultKeyboardMap);
    if (chosen.keyboardMap || map.empty()) return troubles;
    // Temperament() is used here, not the raw text, so the map is tried on the scale the run
    // really gets. With a broken scale file and a good map, only the scale is reported, provided
    // the map fits equal temperament. The map is left unset here and filled in below from the raw
    // text, since KeyboardMap() would already have dropped an unreadable one.
    TTuningChoice mapped = Overlaid(
        {chosen.temperament ? std::nullopt : std::optional(Temperament()), TuningKey(), Transposition(), Instrument()},
        chosen);
    mapped.keyboardMap = map;
    // `probe` is a throwaway: only the success of the call and its error text count.
    if (meter::TMeterSettings probe; !ApplyTuningChoice(mapped, &probe, &error)) {
        constexpr std::string_view Option = "--keyboard-map: ";
        // The error text may open with the command-line option's name, which would mislead for a
        // map that came from the settings file. Only a prefix is cut: "--keyboard-map: X" is
        // reported as "X".
        if (error.starts_with(Option)) error.erase(0, Option.size());
        troubles.push_back("The stored keyboard map cannot be used (" + error + "); none instead");
    }
    return troubles;
}

meter::TMeterSettings ChosenReading(std::optional<double> a4Hz, std::optional<double> clockPpm,
                                    const TTuningChoice& tuning) {
    // Starts from default-constructed settings and opens no store. The outcome of
    // ApplyTuningChoice is not passed on, so `tuning` should have been checked before the call.
    meter::TMeterSettings settings;
    settings.a4Hz = a4Hz.value_or(meter::DefaultA4Hz);
    settings.clockPpm = clockPpm.value_or(0.0);
    std::string error;
    ApplyTuningChoice(tuning, &settings, &error);
    return settings;
}

meter::TMeterSettings TSettings::Reading(std::string_view input, std::optional<double> a4Hz,
                                         std::optional<double> clockPpm, const TTuningChoice& tuning) const {
    meter::TMeterSettings settings;
    settings.a4Hz = a4Hz.value_or(A4Hz());
    settings.clockPpm = clockPpm.value_or(ClockPpm(input));
    // The stored files are not read where the chosen tuning replaces them.
    const TTuningChoice stored{tuning.temperament ? std::nullopt : std::optional(Temperament()), TuningKey(),
                               Transposition(), Instrument(),
                               tuning.keyboardMap ? std::nullopt : std::optional(KeyboardMap())};
    // The keyboard map lays the whole tuning: the stored and chosen members
    // go together. Should the map not fit them, the tuning goes without it.
    const meter::TMeterSettings plain = settings;
    std::string error;
    // The fallback drops the map whether it was stored or chosen, and keeps the other members. An
    // example is a stored map that suited the stored scale but leaves its reference key without a
    // degree in the temperament given for this run.
    if (!ApplyTuningChoice(Overlaid(stored, tuning), &settings, &error)) {
        settings = plain;
        TTuningChoice unmapped = Overlaid(stored, tuning);
        unmapped.keyboardMap.reset();
        ApplyTuningChoice(unmapped, &settings, &error);
    }
    return settings;
}

std::string TSettings::InputDevice() const {
    // A missing key converts to an empty text, which equals DefaultInputName, so no fallback is
    // needed.
    return store_->value(QStringLiteral("input/device")).toString().toStdString();
}
void TSettings::SetInputDevice(std::string_view name) { store_->setValue(QStringLiteral("input/device"), Key(name)); }

std::string TSettings::LogFilePath() const {
    return store_->value(QStringLiteral("log/path")).toString().toStdString();
}
void TSettings::SetLogFilePath(std::string_view path) { store_->setValue(QStringLiteral("log/path"), Key(path)); }

// toBool takes a missing value, an empty text, "0" and "false" as off and other text as on. This
// is looser than ListenAtStart and Speak, which accept nothing but "true".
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
    // The gauge is the answer for a missing or unknown text too, so only the exact word "strobe"
    // matters when reading.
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
    // "one", a missing key and unknown text match neither comparison and leave the default mode.
    // The words must stay the same as those SetPolyphony writes.
    if (stored == QLatin1String("strings")) mode.mode = meter::TPolyphonyMode::Strings;
    if (stored == QLatin1String("tones")) mode.mode = meter::TPolyphonyMode::Tones;
    // The range is checked before rounding, and both limits are whole numbers, so the result stays
    // within 1 .. MaxTones: 2.6 gives 3, while 0.6 is refused and gives DefaultTones. The number
    // is read in every mode, so it is kept while another mode is stored.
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
    // Comparing the text works both before and after the file is written, as a bool turns into
    // "true" either way. A hand-written "1" or "yes" leaves it off.
    return store_->value(QStringLiteral("window/listen_at_start")).toString() == QLatin1String("true");
}
void TSettings::SetListenAtStart(bool listen) { store_->setValue(QStringLiteral("window/listen_at_start"), listen); }
// As "Listen at start": only a stored "true".
bool TSettings::Speak() const {
    return store_->value(QStringLiteral("window/speak")).toString() == QLatin1String("true");
}
void TSettings::SetSpeak(bool speak) { store_->setValue(QStringLiteral("window/speak"), speak); }

double TSettings::ToneLevelDbfs() const {
    // The upper bound is 0 dBFS, full scale, so a stored level above it falls back to the default.
    return ReadNumber(*store_, QStringLiteral("tone/level_dbfs"), DefaultToneLevelDbfs, platform::MinToneLevelDbfs,
                      0.0);
}
void TSettings::SetToneLevelDbfs(double dbfs) { store_->setValue(QStringLiteral("tone/level_dbfs"), dbfs); }

double TSettings::ToneSeconds() const {
    return ReadNumber(*store_, QStringLiteral("tone/seconds"), DefaultToneSeconds, platform::MinToneSeconds,
                      platform::MaxToneSeconds);
}
void TSettings::SetToneSeconds(double seconds) { store_->setValue(QStringLiteral("tone/seconds"), seconds); }

std::optional<TWindowGeometry> TSettings::WindowGeometry() const {
    // Coordinates of any desktop, sizes of any screen: far beyond both is nonsense.
    constexpr double MostPixels = 100000.0;
    // NaN can serve as the mark for an unusable value because ReadNumber never returns a stored
    // NaN. Positions may be negative, as on a screen to the left of the main one, while sizes
    // start at 1.
    const double x = ReadNumber(*store_, QStringLiteral("window/x"), NAN, -MostPixels, MostPixels);
    const double y = ReadNumber(*store_, QStringLiteral("window/y"), NAN, -MostPixels, MostPixels);
    const double width = ReadNumber(*store_, QStringLiteral("window/width"), NAN, 1.0, MostPixels);
    const double height = ReadNumber(*store_, QStringLiteral("window/height"), NAN, 1.0, MostPixels);
    // The four numbers count only together: one missing or bad value discards the whole geometry,
    // so a stored place is never paired with a made-up size.
    if (std::isnan(x) || std::isnan(y) || std::isnan(width) || std::isnan(height)) return std::nullopt;
    // The casts cut off fractions, and the limit of 100000 keeps them within int. The maximised
    // flag is not part of the test above; when missing it reads as false.
    return TWindowGeometry{static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height),
                           store_->value(QStringLiteral("window/maximised")).toBool()};
}

void TSettings::SetWindowGeometry(const TWindowGeometry& geometry) {
    store_->setValue(QStringLiteral("window/x"), geometry.x);
    store_->setValue(QStringLiteral("window/y"), geometry.y);
    store_->setValue(QStringLiteral("window/width"), geometry.width);
    store_->setValue(QStringLiteral("window/height"), geometry.height);
    store_->setValue(QStringLiteral("window/maximised"), geometry.maximised);
}

bool TSettings::Sync() {
    // setValue reports no failure, so the status has to be asked for after sync, which does the
    // writing. sync also takes in changes other processes made to the file, so getters may answer
    // differently afterwards.
    store_->sync();
    return store_->status() == QSettings::NoError;
}

std::string TSettings::FileName() const { return store_->fileName().toStdString(); }

}  // namespace tonwick
