// The user's settings: the only state Tonwick keeps between runs. Stored with
// QSettings in the user's configuration folder ($XDG_CONFIG_HOME/tonwick/
// tonwick.conf, else ~/.config/tonwick/tonwick.conf); tests point
// XDG_CONFIG_HOME at a temporary folder. Every setting has one name and one
// default here, and is read and written only through this class. A file
// that cannot be read or holds nonsense gives the defaults; nothing here
// fails.
//
// User-interface thread (or the console's main thread) only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/TuningChoice.h"
#include "meter/Meter.h"
#include "meter/Polyphony.h"

class QSettings;

namespace tonwick {

// Input names that settings are kept for: the sound server's default source,
// and sound files (whose rate is exact, so their clock correction is 0).
inline constexpr std::string_view DefaultInputName = "";
inline constexpr std::string_view SoundFileInputName = "file";

// Largest clock correction, ppm, that is stored or accepted (either sign).
inline constexpr double MaxClockPpm = 100000.0;
// The history plot's span: one minute unless the user chose another.
inline constexpr double DefaultHistorySeconds = 60.0;
inline constexpr double MinHistorySeconds = 10.0;
inline constexpr double MaxHistorySeconds = 3600.0;

// The reference tone (platform/TonePlayer.h): the sine's peak level and how
// long it plays before it ends by itself, unless the user chose others.
inline constexpr double DefaultToneLevelDbfs = -20.0;
inline constexpr double DefaultToneSeconds = 10.0;

// Where the window was when it was last closed: the top-left corner of its
// frame in the desktop's coordinates and the size of its client area (the
// place and size before it was maximised, when it was), and whether it was
// maximised.
struct TWindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool maximised = false;
};

// How the window's tuning view shows the cents: a needle over an arc, or a
// strobe pattern that drifts with the deviation.
enum class TTuningDisplay { Gauge, Strobe };

// The reading's settings from the defaults alone (A4 440 Hz, no clock
// correction, equal temperament on C at concert pitch, no instrument),
// each replaced by the given value: a run that ignores the stored settings
// reads with these. Reads no file.
meter::TMeterSettings ChosenReading(std::optional<double> a4Hz, std::optional<double> clockPpm,
                                    const TTuningChoice& tuning);

class TSettings {
public:
    // Opens the user's settings file (created only when something is stored).
    TSettings();
    ~TSettings();
    TSettings(const TSettings&) = delete;
    TSettings& operator=(const TSettings&) = delete;

    // Reference of the note names, Hz: 440 unless stored; a stored value
    // outside 400 .. 480 (or not a number) reads as 440.
    double A4Hz() const;
    void SetA4Hz(double hz);

    // Clock correction of the input `input` (a sound-server source name,
    // DefaultInputName for the default source), ppm: 0 unless stored; values
    // outside +-100000 ppm read as 0. Sound files always read 0.
    double ClockPpm(std::string_view input) const;
    void SetClockPpm(std::string_view input, double ppm);

    // The notes' tuning (see TTuningChoice): "equal", "C", "C" and no
    // instrument unless stored; a stored value that is not valid reads as
    // the default (a scale file that can no longer be read as "equal").
    std::string Temperament() const;
    void SetTemperament(std::string_view nameOrPath);
    std::string TuningKey() const;
    void SetTuningKey(std::string_view key);
    std::string Transposition() const;
    void SetTransposition(std::string_view transposition);
    std::string Instrument() const;
    void SetInstrument(std::string_view instrument);
    // The Scala keyboard map's path: "" (none) unless stored; a stored map
    // that can no longer be read reads as "".
    std::string KeyboardMap() const;
    void SetKeyboardMap(std::string_view path);
    // What a run that takes the stored tuning beside `chosen` (whose set
    // members replace the stored ones) must be told: one memo line for a
    // stored scale file or keyboard map that cannot be used any more, with
    // why and what is used instead; none when all is well.
    std::vector<std::string> StoredTuningTroubles(const TTuningChoice& chosen = {}) const;

    // The reading's settings at start for `input`: the stored A4, clock
    // correction and tuning, each replaced by the given value (the command
    // line's) if there is one. A chosen tuning that is not valid keeps the
    // stored one (the command line has checked its own). A run that takes
    // no stored setting reads ChosenReading instead.
    meter::TMeterSettings Reading(std::string_view input, std::optional<double> a4Hz = std::nullopt,
                                  std::optional<double> clockPpm = std::nullopt,
                                  const TTuningChoice& tuning = {}) const;

    // The chosen input: a sound-server source name, DefaultInputName (the
    // server's default source) unless stored.
    std::string InputDevice() const;
    void SetInputDevice(std::string_view name);

    // The window's log file ("Save log…"): the path last chosen, "" unless
    // stored.
    std::string LogFilePath() const;
    void SetLogFilePath(std::string_view path);
    // The window's plots: a logarithmic frequency axis for the spectrum
    // (off unless stored), and the seconds of readings the history shows
    // (60 unless stored; values outside 10 .. 3600 read as 60).
    bool SpectrumLogAxis() const;
    void SetSpectrumLogAxis(bool log);
    double HistorySeconds() const;
    void SetHistorySeconds(double seconds);
    // The window's readings a second from the meter's own capture
    // (TReadingSource::SetReadingsPerSecond): 10 unless stored; values outside
    // 1 .. 50 read as 10.
    double ReadingsPerSecond() const;
    void SetReadingsPerSecond(double perSecond);
    // The tuning view's display: the gauge unless the strobe is stored.
    TTuningDisplay TuningDisplay() const;
    void SetTuningDisplay(TTuningDisplay display);
    // The window's strum or tones mode (TReadingSource::SetPolyphony): one
    // note unless stored; a stored number of tones outside 1 .. MaxTones
    // reads as DefaultTones.
    meter::TPolyphonySettings Polyphony() const;
    void SetPolyphony(const meter::TPolyphonySettings& mode);
    // Whether the window starts listening as soon as it is shown, as a
    // press of Start would: off unless stored.
    bool ListenAtStart() const;
    void SetListenAtStart(bool listen);
    // Whether the window speaks the note when it changes and when it comes
    // in tune (its screen reader's announcements): off unless stored.
    bool Speak() const;
    void SetSpeak(bool speak);

    // The reference tone's level, the sine's peak in dBFS (-20 unless
    // stored; values outside -60 .. 0 read as -20), and how long it plays,
    // seconds (10 unless stored; values outside 0.5 .. 3600 read as 10).
    double ToneLevelDbfs() const;
    void SetToneLevelDbfs(double dbfs);
    double ToneSeconds() const;
    void SetToneSeconds(double seconds);

    // The window's size, place and maximised state at its last close:
    // nothing unless stored, or when a stored value is not a number or the
    // size is not positive (whether it fits the screens present is the
    // window's to check).
    std::optional<TWindowGeometry> WindowGeometry() const;
    void SetWindowGeometry(const TWindowGeometry& geometry);

    // Writes what was set to the file now (also done on destruction); false
    // when the file could not be written.
    bool Sync();
    // The settings file's path, for messages.
    std::string FileName() const;

private:
    std::unique_ptr<QSettings> store_;
};

}  // namespace tonwick
