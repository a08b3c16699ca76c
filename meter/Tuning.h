// Tunings beside equal temperament: the historical temperaments and any
// scale in the Scala format, laid on a key, a transposition for the
// transposing instruments' written names, and the string targets of the
// instrument presets. TMeter names each reading's note through NearestNote
// below; the console, the window and the streams read the names and the
// string presets from here. Standard library only.
//
// Every tuning keeps the reference A4 at its frequency: the key's degree 0
// is placed where the tuning puts it relative to that A, and the other
// degrees are laid around the key by the tuning's own intervals. In a
// tuning of 12 degrees A is the degree 9 semitones above C; in others it is
// the degree nearest to the equal-tempered interval from the key up to A
// (in 19-tone equal temperament on C, degree 14), unless a keyboard map
// says otherwise (MapKeyboard).
//
// Any thread; nothing here keeps state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meter {

// The nearest note to a frequency in a tuning.
struct TNote {
    // e.g. "A4", "C#5" (sharps, octave number as in scientific pitch); in a
    // scale of other than 12 degrees "DEGREE:PERIOD" (see NearestNote).
    std::string name;
    // From the note to the frequency. Equal temperament: [-50, +50); other
    // tunings: from minus half the step below the note to half the step above.
    double cents = 0.0;
};

// A tuning: the degrees of one period above the key, the key, and the
// transposition of the names. The default is equal temperament on C at
// concert pitch.
struct TTuning {
    // What it is called: a temperament's name (TemperamentNames) or the
    // scale file's path as it was given.
    std::string name = "equal";
    // Cents of degrees 0 .. n-1 above the key (degree 0 is 0), and of the
    // period, the interval at which the degrees repeat.
    std::vector<double> degreeCents = {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100};
    double periodCents = 1200.0;
    // The key's pitch class, 0 = C .. 11 = B (concert pitch): where degree 0 lies.
    int keyPitchClass = 0;
    // Semitones from the sounding note to its written name (0 at concert pitch).
    int transpositionSemitones = 0;
    // The degree that holds A4, counted from the key's degree 0 in octave 0
    // over all periods (degree d of period p is p * size + d); none: the
    // rule above. Set by MapKeyboard, cleared when the degrees change.
    std::optional<long long> a4Degree;

    // Equal temperament at concert pitch: the names of the plain NearestNote.
    bool IsEqualConcert() const;
};

// The temperaments by name, on the key C: "equal", "just", "just-9/5",
// "pythagorean", "meantone", "werckmeister3", "kirnberger3", "vallotti",
// "young". "just" takes 16/9 for the minor seventh (B flat on C), "just-9/5"
// 9/5, a minor third above the fifth; the other degrees are the same.
const std::vector<std::string_view>& TemperamentNames();
// The temperament called `name`, on C; nullopt for an unknown name.
std::optional<TTuning> Temperament(std::string_view name);

// Scala's scale format: lines beginning with '!' are comments; the first
// other line describes the scale (it may be blank), the next holds the
// number of pitches, then one pitch per line: cents when it has a '.'
// ("701.955"), else a ratio ("3/2") or a whole number ("2"); text after the
// pitch is ignored, and blank lines after the description are skipped.
// The last pitch is the period. A scale of 12 pitches names its degrees
// C .. B from the key; others name them by number.
// Fills *tuning's degrees and period (its name, key and transposition stay)
// and returns true; false with *error = "LINE: reason" when `text` is not
// such a scale.
bool ParseScala(std::string_view text, TTuning* tuning, std::string* error);
// The same for the file at `path`; its name becomes the tuning's name.
// *error = "PATH:LINE: reason" (or "PATH: reason" when it cannot be read).
// Only a regular file of at most MaxScaleFileBytes is read: a named pipe,
// a device or a folder is refused at once, without opening it. Quoted
// paths and words are clipped (ClippedText).
bool LoadScala(const std::string& path, TTuning* tuning, std::string* error);
inline constexpr std::size_t MaxScaleFileBytes = 1 << 20;

// `text` cut to at most `maxBytes` bytes (at a character's start) with
// "..." after it when it was longer: how the tuning's complaints quote
// paths and lines.
std::string ClippedText(std::string_view text, std::size_t maxBytes = 120);

// Scala's keyboard mapping (.kbm): which key of a MIDI keyboard (60 = C4,
// 69 = A4) plays which degree of a scale, and the frequency of one key.
struct TKeyboardMap {
    int size = 0;  // keys in the map's pattern; 0: linear (key middle + i plays degree i)
    int firstKey = 0, lastKey = 127;
    int middleKey = 60;  // the key that plays degree 0
    int referenceKey = 69;
    double referenceHz = 440.0;
    int octaveDegree = 0;      // degrees from one pattern to the next; 0: the scale's size
    std::vector<int> degrees;  // for keys middle .. middle + size - 1; -1: not mapped ('x')
};
// The format: '!' comments, then size, first key, last key, middle key,
// reference key, reference frequency (Hz), formal octave degree and one
// degree (or 'x') per line for the keys of the pattern (those left out at
// the end are not mapped); text after a number is ignored, blank lines
// skipped. False with *error = "LINE: reason" when `text` is not one.
bool ParseKeyboardMap(std::string_view text, TKeyboardMap* map, std::string* error);
// The same for the file at `path`, read as LoadScala reads.
bool LoadKeyboardMap(const std::string& path, TKeyboardMap* map, std::string* error);
// Lays *tuning's scale on the keyboard as `map` says: the middle key's
// pitch class becomes the key, the degree that key 69 plays holds A4, and
// *a4Hz becomes the frequency that puts the reference key at its frequency.
// False with *error (nothing changed) when the reference key or key 69 plays
// no degree, or the frequency is out of reach.
bool MapKeyboard(const TKeyboardMap& map, TTuning* tuning, double* a4Hz, std::string* error);

// The temperament called `nameOrPath` (TemperamentNames) or, for a name
// ending in ".scl", the Scala file at that path, into *tuning (its key and
// transposition stay). False with *error when the name is unknown (the
// names listed) or the file cannot be read or is malformed (LoadScala's
// complaint).
bool ResolveTemperament(std::string_view nameOrPath, TTuning* tuning, std::string* error);

// A pitch class written "C", "C#", "Db", "Bb", ... (letter in either case):
// 0 = C .. 11 = B; nullopt for anything else.
std::optional<int> ParsePitchClass(std::string_view text);
// The name of pitch class 0 .. 11 as NearestNote writes it: "C", "C#", ... "B".
std::string PitchClassName(int pitchClass);
// A note written as pitch class and octave ("E2", "Bb3", "B-1"): semitones
// from C0; nullopt for anything else.
std::optional<int> ParseNoteName(std::string_view text);

// Transpositions by the key of the instrument: "C" (concert pitch), "Bb"
// (clarinet, trumpet: written a major second above the sound), "Eb" (alto
// saxophone: a major sixth above), "F" (horn: a fifth above), "G" (alto
// flute: a fourth above).
const std::vector<std::string_view>& TranspositionNames();
// Semitones from the sounding note to the written one; nullopt for an unknown name.
std::optional<int> TranspositionSemitones(std::string_view name);
// The name of a transposition given in semitones ("Bb" for 2); "C" for 0.
std::string TranspositionName(int semitones);

// The nearest equal-tempered note to `hz` (> 0) for the reference `a4Hz`;
// an empty name for hz or a4Hz not positive and finite.
TNote NearestNote(double hz, double a4Hz);

// The nearest note of `tuning` to `hz` (> 0) for the reference `a4Hz`, with
// its written name. Equal temperament at concert pitch gives exactly what
// the plain NearestNote gives. A frequency half-way between two notes
// belongs to the upper one. In a scale of other than 12 degrees the note is
// named "DEGREE:PERIOD", PERIOD counted from the key's period in octave 0
// (so for an octave period, the key's octave number; 440 Hz in 19-tone
// equal temperament on C reads "14:4" at 0 cents); the transposition does
// not rename such degrees. An empty name for hz or a4Hz not positive and
// finite.
TNote NearestNote(double hz, double a4Hz, const TTuning& tuning);

// Cents from A4 to the note `semitonesFromC0` of `tuning` (a 12-degree
// tuning; others: its equal-tempered pitch), at concert pitch.
double NoteCentsFromA4(int semitonesFromC0, const TTuning& tuning);

// An instrument's open strings, lowest first in the usual order of tuning.
struct TStringPreset {
    std::string name;                  // e.g. "guitar"; empty: no instrument
    std::vector<std::string> strings;  // the strings' notes at concert pitch, e.g. "E2"
};

// The presets by name: "guitar", "guitar-drop-d", "bass4", "bass5",
// "violin", "viola", "cello", "ukulele", "mandolin".
const std::vector<std::string_view>& StringPresetNames();
// The preset called `name`; nullopt for an unknown name.
std::optional<TStringPreset> StringPreset(std::string_view name);
// What a person calls the preset: "Guitar, standard", "Bass, 5 strings";
// the preset's name for one not listed.
std::string StringPresetTitle(std::string_view name);
// The title with the strings: "Guitar, standard: E2 A2 D3 G3 B3 E4".
std::string StringPresetLabel(const TStringPreset& preset);

// The string of `preset` nearest to `hz` in cents, its target placed by
// `tuning` from `a4Hz`, and the deviation from it; the name is the
// string's note as the preset writes it (concert pitch). Empty when the
// preset has no strings or hz is not positive and finite.
TNote NearestString(double hz, double a4Hz, const TTuning& tuning, const TStringPreset& preset);

// How far from its nearest string a tone may lie and still be read as that
// string being tuned: a semitone and a half. A string tuned up from a
// semitone below (a low E at D#2) is still its string; a tone a fourth from
// every string (441.8 Hz on a guitar) is a note played, not a string.
inline constexpr double NearStringCents = 150.0;

// The string a tone at `hz` tunes: NearestString's when it lies within
// NearStringCents of it (either side), its name written in `tuning`'s
// transposition as NearestNote writes notes ("F#2" for the guitar's E2 on a
// B-flat instrument; the preset's own spelling at concert pitch). Empty
// when no string is that near, and where NearestString is empty.
TNote TunedString(double hz, double a4Hz, const TTuning& tuning, const TStringPreset& preset);

}  // namespace meter
