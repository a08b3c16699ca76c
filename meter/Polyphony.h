// Every tone at once: the lines of a strum, a chord, a unison or a reed
// pair read side by side from the newest stretch of the stream at the
// input's rate, either string by string for an instrument preset (strum
// mode) or as the distinct tones present, strongest first (tones mode).
//
// The instrument (app/Instrument) feeds it the meter's own capture beside
// the sliding reader and asks for a reading at each of the reader's
// readings; the bench's instrument harness and the tests call it directly.
//
// A reading: the stream decimated to about 9 kHz, the span since the last
// onset (a jump in level: a strum, a pluck) less the spread of a strum's
// strings, at least 4096 samples, up to 16384 (about 1.9 s): in tones mode
// the largest power of two of samples it holds; in strum mode all of it,
// interpolated to the next power of two (a strum read 1.5 s after it is
// struck then resolves lines a third closer, a string's fundamental
// beside a lower string's partial). Its lines (up to 48 in tones mode, 96
// in strum mode, where six strings' partials stand) are the peaks of the
// Hann-windowed power that stand out of the floor and out of the stronger
// lines' leakage, each fitted by the sine fit of Estimators.h with its
// neighbours' models taken off, in turns until they settle. A strong line
// whose fit leaves a residual far above the noise is fitted as two lines
// (a unison's strings, a reed pair: the two frequencies searched, their
// amplitudes solved by least squares); it is kept as two where they leave
// a tenth of the one line's residual, beat at least 0.8 times over the
// span (closer pairs are what a line that decays or swells looks like)
// and lie apart by more than their uncertainties, else as one line whose
// fit's uncertainty counts the misfit.
//
// Tones: the lines, lowest first, each the first partial of a series that
// takes the nearest free line at each of its multiples; every series left
// is a tone, but for one whose lines lie mostly on a stronger tone's
// multiples and one near a low multiple of a lower tone (a partial pulled
// aside), which are that tone's. Strings: each string of the preset, lowest first, takes the
// strongest free line within its reach of its target (up to 150 cents,
// never past half way to another string's target) and then its own
// multiples; a string with none is not sounding. A string read once is
// held, not sounding, until the next onset.
//
// Standard library and fft/ only. All members run on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "meter/Meter.h"

namespace meter {

enum class TPolyphonyMode { Off, Strings, Tones };

inline constexpr int32_t DefaultTones = 4;
inline constexpr int32_t MaxTones = 12;
// Two tones closer than this are a close pair, reported with their beat.
inline constexpr double ClosePairCents = 50.0;

struct TPolyphonySettings {
    TPolyphonyMode mode = TPolyphonyMode::Off;
    int32_t maxTones = DefaultTones;  // tones mode: at most this many, 1 .. MaxTones
};

// One tone of tones mode.
struct TPolyTone {
    double hz = 0.0;
    double uncertaintyHz = 0.0;
    double levelDbfs = FloorDbfs;  // the series' power over all its partials
    TNote note;                    // in the settings' tuning and transposition
    // A close pair (within ClosePairCents of the next lower or higher tone):
    // the beat |f1 - f2| and the difference in cents to that tone; 0: none.
    double beatHz = 0.0;
    double beatCents = 0.0;
};

// One string of strum mode.
struct TStringReading {
    std::string string;  // the string's note as the preset writes it ("E2")
    double targetHz = 0.0;
    bool sounding = false;
    // Not sounding now, its values those it last read since the last onset.
    bool held = false;
    double hz = 0.0;  // 0: neither sounding nor held
    double uncertaintyHz = 0.0;
    double levelDbfs = FloorDbfs;
    TNote note;          // what it plays, in the settings' tuning and transposition
    double cents = 0.0;  // from the string's target
};

struct TPolyReading {
    TPolyphonyMode mode = TPolyphonyMode::Off;
    std::vector<TPolyTone> tones;         // tones mode, strongest first
    std::vector<TStringReading> strings;  // strum mode, in the preset's order
    double spanSeconds = 0.0;             // the span read (0: too little signal yet)
};

// One line found in a span.
struct TPolyLine {
    double hz = 0.0;
    double uncertaintyHz = 0.0;
    double amplitude = 0.0;  // peak, full scale 1
    bool split = false;      // one of two lines fitted where one peak stood
};

// The lines of `count` samples at `sampleRateHz` (a power of two of them,
// 64 .. 16384), strongest first, at most `maxLines`; `partPairs`: a line
// may be parted into two. Lines are looked for up to `bandHz` (0: 0.4 of
// the rate; less where the samples were interpolated from a slower rate).
std::vector<TPolyLine> FindLines(const float* samples, int32_t count, double sampleRateHz, bool partPairs,
                                 int32_t maxLines = 48, double bandHz = 0.0);

// Tones mode's tones and strum mode's strings of `lines`.
std::vector<TPolyTone> GroupTones(const std::vector<TPolyLine>& lines, const TMeterSettings& settings,
                                  int32_t maxTones);
std::vector<TStringReading> AssignStrings(const std::vector<TPolyLine>& lines, const TMeterSettings& settings);

// The target of each string of the settings' preset, Hz, in its order
// (0 for a string whose name does not parse).
std::vector<double> StringTargetsHz(const TMeterSettings& settings);

class TPolyphony {
public:
    TPolyphony(double sampleRateHz, const TPolyphonySettings& mode, const TMeterSettings& settings = {});
    ~TPolyphony();
    TPolyphony(const TPolyphony&) = delete;
    TPolyphony& operator=(const TPolyphony&) = delete;

    void SetSettings(const TMeterSettings& settings);
    const TPolyphonySettings& Mode() const;

    // Appends mono samples (full scale +-1.0; NaN counts as 0).
    void Append(const float* samples, int64_t count);
    // The reading of the newest span; valid until the next call.
    const TPolyReading& Read();
    int64_t SamplesAppended() const;
    void Reset();

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

}  // namespace meter
