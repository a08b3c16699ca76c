// Temperaments, Scala scales, transpositions and string presets. See
// Tuning.h.
#include "meter/Tuning.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

namespace meter {
namespace {

constexpr std::array<const char*, 12> SharpNames = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// A4 is 57 semitones above C0.
constexpr int A4FromC0 = 57;

double RatioCents(double ratio) { return 1200.0 * std::log2(ratio); }

// Intervals in cents: the pure fifth 3/2, the Pythagorean comma (twelve pure
// fifths over seven octaves, 531441/524288), the syntonic comma (four pure
// fifths over two octaves and a pure third, 81/80) and the schisma between them.
const double PureFifth = RatioCents(3.0 / 2.0);
const double PythagoreanComma = RatioCents(531441.0 / 524288.0);
const double SyntonicComma = RatioCents(81.0 / 80.0);
const double Schisma = PythagoreanComma - SyntonicComma;

int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A circulating or regular temperament as its circle of fifths from C: the
// amount each fifth is narrowed from pure, in cents, in the order C-G, G-D,
// D-A, A-E, E-B, B-F#, F#-C#, C#-G#, then F-C, Bb-F, Eb-Bb. The remaining
// fifth, G#-Eb, closes the circle (the wolf where there is one).
struct TFifths {
    std::array<double, 8> upFromC;    // C-G .. C#-G#
    std::array<double, 3> downFromC;  // F-C, Bb-F, Eb-Bb
};

// Cents of C .. B above C laid by a circle of fifths.
std::vector<double> FromFifths(const TFifths& fifths) {
    constexpr std::array<int, 8> Up = {7, 2, 9, 4, 11, 6, 1, 8};  // G D A E B F# C# G#
    constexpr std::array<int, 3> Down = {5, 10, 3};               // F Bb Eb
    std::vector<double> cents(12, 0.0);
    double position = 0.0;
    for (std::size_t i = 0; i < Up.size(); ++i) {
        position += PureFifth - fifths.upFromC[i];
        cents[Up[i]] = position - 1200.0 * std::floor(position / 1200.0);
    }
    position = 0.0;
    for (std::size_t i = 0; i < Down.size(); ++i) {
        position -= PureFifth - fifths.downFromC[i];
        cents[Down[i]] = position - 1200.0 * std::floor(position / 1200.0);
    }
    return cents;
}

std::vector<double> FromRatios(const std::array<double, 12>& ratios) {
    std::vector<double> cents;
    cents.reserve(ratios.size());
    for (const double ratio : ratios) cents.push_back(RatioCents(ratio));
    return cents;
}

std::vector<double> TemperamentCents(std::string_view name) {
    const double q = PythagoreanComma / 4.0;
    const double s = PythagoreanComma / 6.0;
    const double m = SyntonicComma / 4.0;
    if (name == "equal") return {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100};
    // Five-limit just intonation on the key: 16/15, 9/8, 6/5, 5/4, 4/3,
    // 45/32, 3/2, 8/5, 5/3, 16/9, 15/8.
    // "just-9/5" takes 9/5 (a minor third 6/5 above the fifth 3/2) for the
    // minor seventh instead of 16/9 (two fourths).
    if (name == "just" || name == "just-9/5")
        return FromRatios({1.0, 16.0 / 15.0, 9.0 / 8.0, 6.0 / 5.0, 5.0 / 4.0, 4.0 / 3.0, 45.0 / 32.0, 3.0 / 2.0,
                           8.0 / 5.0, 5.0 / 3.0, name == "just" ? 16.0 / 9.0 : 9.0 / 5.0, 15.0 / 8.0});
    // Eleven pure fifths from Eb to G#; the wolf G#-Eb.
    if (name == "pythagorean") return FromFifths({{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}});
    // Quarter-comma meantone: eleven fifths narrowed by a quarter of the
    // syntonic comma, so that four of them make a pure major third 5/4.
    if (name == "meantone") return FromFifths({{m, m, m, m, m, m, m, m}, {m, m, m}});
    // Werckmeister III: C-G, G-D, D-A and B-F# narrowed by a quarter of the
    // Pythagorean comma, the others pure.
    if (name == "werckmeister3") return FromFifths({{q, q, q, 0, 0, q, 0, 0}, {0, 0, 0}});
    // Kirnberger III: C-G-D-A-E narrowed by a quarter of the syntonic comma
    // (C-E a pure third), F#-C# by the schisma, the others pure.
    if (name == "kirnberger3") return FromFifths({{m, m, m, m, 0, 0, Schisma, 0}, {0, 0, 0}});
    // Vallotti: F-C-G-D-A-E-B narrowed by a sixth of the Pythagorean comma.
    if (name == "vallotti") return FromFifths({{s, s, s, s, s, 0, 0, 0}, {s, 0, 0}});
    // Young's second temperament (1800): C-G-D-A-E-B-F# narrowed by a sixth
    // of the Pythagorean comma.
    if (name == "young") return FromFifths({{s, s, s, s, s, s, 0, 0}, {0, 0, 0}});
    return {};
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The first word of a line (up to white space).
std::string_view FirstWord(std::string_view line) {
    line = Trimmed(line);
    std::size_t end = 0;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    return line.substr(0, end);
}

template <typename T>
bool ParseWhole(std::string_view text, T* value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

// The first line of *text (without its '\n'), taken off it.
std::string_view NextLine(std::string_view* text) {
    const std::size_t end = text->find('\n');
    const std::string_view line = text->substr(0, end);
    text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
    return line;
}

// How much of a word from a file a complaint quotes.
constexpr std::size_t QuotedWordBytes = 40;

bool IsBlank(std::string_view line) { return Trimmed(line).empty(); }

// One pitch line of a scale: cents (with a '.'), a ratio or a whole number.
bool ParsePitch(std::string_view line, double* cents, std::string* error) {
    const std::string_view word = FirstWord(line);
    if (word.empty()) {
        *error = "no pitch on the line";
        return false;
    }
    if (word.find('.') != std::string_view::npos) {
        // from_chars takes no leading '+'; Scala writes none but allows it.
        const std::string_view number = word.front() == '+' ? word.substr(1) : word;
        if (!ParseWhole(number, cents) || !std::isfinite(*cents)) {
            *error = "not a pitch in cents: '" + ClippedText(word, QuotedWordBytes) + "'";
            return false;
        }
        return true;
    }
    const std::size_t slash = word.find('/');
    long long numerator = 0;
    long long denominator = 1;
    const bool parsed = ParseWhole(word.substr(0, slash), &numerator) &&
                        (slash == std::string_view::npos || ParseWhole(word.substr(slash + 1), &denominator));
    if (!parsed || numerator <= 0 || denominator <= 0) {
        *error = "not a pitch (cents with a '.', or a positive ratio): '" + ClippedText(word, QuotedWordBytes) + "'";
        return false;
    }
    *cents = RatioCents(static_cast<double>(numerator) / static_cast<double>(denominator));
    return true;
}

}  // namespace

bool TTuning::IsEqualConcert() const {
    if (transpositionSemitones != 0 || periodCents != 1200.0 || degreeCents.size() != 12) return false;
    if (a4Degree && *a4Degree != A4FromC0 - keyPitchClass) return false;
    for (std::size_t i = 0; i < degreeCents.size(); ++i)
        if (degreeCents[i] != 100.0 * static_cast<double>(i)) return false;
    return true;
}

const std::vector<std::string_view>& TemperamentNames() {
    static const std::vector<std::string_view> names = {
        "equal", "just", "just-9/5", "pythagorean", "meantone", "werckmeister3", "kirnberger3", "vallotti", "young"};
    return names;
}

std::optional<TTuning> Temperament(std::string_view name) {
    std::vector<double> cents = TemperamentCents(name);
    if (cents.empty()) return std::nullopt;
    TTuning tuning;
    tuning.name = std::string(name);
    tuning.degreeCents = std::move(cents);
    return tuning;
}

bool ParseScala(std::string_view text, TTuning* tuning, std::string* error) {
    // The lines that are not comments, in order: description, count, pitches.
    int lineNumber = 0;
    int stage = 0;  // 0: description, 1: count, 2: pitches
    std::size_t count = 0;
    std::vector<double> pitches;
    while (!text.empty() && (stage < 2 || pitches.size() < count)) {
        const std::string_view line = NextLine(&text);
        ++lineNumber;
        if (!line.empty() && line.front() == '!') continue;
        // The description may be blank; blank lines after it are skipped.
        if (stage > 0 && IsBlank(line)) continue;
        const std::string where = std::to_string(lineNumber) + ": ";
        if (stage == 0) {
            stage = 1;
        } else if (stage == 1) {
            const std::string_view word = FirstWord(line);
            if (!ParseWhole(word, &count) || count < 1 || count > 1000) {
                *error = where + "not a number of pitches (1 .. 1000): '" + ClippedText(word, QuotedWordBytes) + "'";
                return false;
            }
            stage = 2;
        } else {
            double cents = 0.0;
            std::string why;
            if (!ParsePitch(line, &cents, &why)) {
                *error = where + why;
                return false;
            }
            pitches.push_back(cents);
        }
    }
    if (stage < 2 || pitches.size() < count) {
        *error = std::to_string(lineNumber + 1) + ": the scale ends early (" +
                 (stage < 2 ? std::string("no number of pitches")
                            : std::to_string(pitches.size()) + " of " + std::to_string(count) + " pitches") +
                 ")";
        return false;
    }
    const double period = pitches.back();
    if (!(period > 0.0)) {
        *error = std::to_string(lineNumber) + ": the last pitch, the period, is not above the key";
        return false;
    }
    pitches.pop_back();
    pitches.insert(pitches.begin(), 0.0);
    tuning->degreeCents = std::move(pitches);
    tuning->periodCents = period;
    tuning->a4Degree.reset();
    return true;
}

namespace {

// The text of the regular file at `path`, of at most MaxScaleFileBytes;
// false with *error = "PATH: reason" (the path clipped) otherwise. What is
// not a regular file is never opened, so a named pipe cannot hold the
// reading up.
bool ReadSmallFile(const std::string& path, std::string* text, std::string* error) {
    const std::string named = ClippedText(path);
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(path, failure);
    if (failure) {
        *error = named + ": cannot be read (" + failure.message() + ")";
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        *error = named + ": not a regular file";
        return false;
    }
    constexpr std::string_view TooLarge = ": larger than 1 MB";
    const std::uintmax_t size = std::filesystem::file_size(path, failure);
    if (!failure && size > MaxScaleFileBytes) {
        *error = named + std::string(TooLarge);
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    // One byte beyond the limit tells a file that grew since.
    text->assign(MaxScaleFileBytes + 1, '\0');
    if (file) file.read(text->data(), static_cast<std::streamsize>(text->size()));
    if (!file && !file.eof()) {
        *error = named + ": cannot be read";
        return false;
    }
    text->resize(static_cast<std::size_t>(file.gcount()));
    if (text->size() > MaxScaleFileBytes) {
        *error = named + std::string(TooLarge);
        return false;
    }
    return true;
}

}  // namespace

std::string ClippedText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "...";
}

bool LoadScala(const std::string& path, TTuning* tuning, std::string* error) {
    std::string text;
    if (!ReadSmallFile(path, &text, error)) return false;
    std::string why;
    if (!ParseScala(text, tuning, &why)) {
        *error = ClippedText(path) + ":" + why;
        return false;
    }
    tuning->name = path;
    return true;
}

bool ParseKeyboardMap(std::string_view text, TKeyboardMap* map, std::string* error) {
    // The seven numbers of the head, then the degrees.
    TKeyboardMap read;
    int lineNumber = 0;
    int field = 0;
    double numbers[7] = {};
    while (!text.empty() && (field < 7 || read.degrees.size() < static_cast<std::size_t>(read.size))) {
        const std::string_view line = NextLine(&text);
        ++lineNumber;
        if ((!line.empty() && line.front() == '!') || IsBlank(line)) continue;
        const std::string where = std::to_string(lineNumber) + ": ";
        const std::string_view word = FirstWord(line);
        if (field < 7) {
            // The frequency (field 5) may have a fraction; the others are whole.
            static constexpr const char* Names[7] = {"size of the map",     "first key",     "last key",
                                                     "middle key",          "reference key", "reference frequency",
                                                     "formal octave degree"};
            static constexpr double Low[7] = {0, 0, 0, 0, 0, 1e-3, 0};
            static constexpr double High[7] = {1000, 127, 127, 127, 127, 1e6, 1000};
            double value = 0.0;
            int whole = 0;
            const bool ok =
                field == 5 ? ParseWhole(word.front() == '+' ? word.substr(1) : word, &value) : ParseWhole(word, &whole);
            if (field != 5) value = whole;
            if (!ok || !std::isfinite(value) || value < Low[field] || value > High[field]) {
                *error = where + "not a " + Names[field] + ": '" + ClippedText(word, QuotedWordBytes) + "'";
                return false;
            }
            numbers[field++] = value;
            if (field == 1) read.size = static_cast<int>(value);
            continue;
        }
        int degree = -1;
        if (word != "x" && word != "X" && (!ParseWhole(word, &degree) || degree < 0 || degree > 100000)) {
            *error = where + "not a degree or 'x': '" + ClippedText(word, QuotedWordBytes) + "'";
            return false;
        }
        read.degrees.push_back(degree);
    }
    if (field < 7) {
        *error = std::to_string(lineNumber + 1) + ": the map ends early (no " +
                 (field == 0 ? std::string("size") : "line after the " + std::to_string(field) + " numbers") + ")";
        return false;
    }
    // Keys left out at the end of the pattern are not mapped.
    read.degrees.resize(static_cast<std::size_t>(read.size), -1);
    read.firstKey = static_cast<int>(numbers[1]);
    read.lastKey = static_cast<int>(numbers[2]);
    read.middleKey = static_cast<int>(numbers[3]);
    read.referenceKey = static_cast<int>(numbers[4]);
    read.referenceHz = numbers[5];
    read.octaveDegree = static_cast<int>(numbers[6]);
    *map = std::move(read);
    return true;
}

bool LoadKeyboardMap(const std::string& path, TKeyboardMap* map, std::string* error) {
    std::string text;
    if (!ReadSmallFile(path, &text, error)) return false;
    std::string why;
    if (!ParseKeyboardMap(text, map, &why)) {
        *error = ClippedText(path) + ":" + why;
        return false;
    }
    return true;
}

bool ResolveTemperament(std::string_view nameOrPath, TTuning* tuning, std::string* error) {
    if (const std::optional<TTuning> named = Temperament(nameOrPath)) {
        tuning->name = named->name;
        tuning->degreeCents = named->degreeCents;
        tuning->periodCents = named->periodCents;
        tuning->a4Degree.reset();
        return true;
    }
    constexpr std::string_view ScaleEnding = ".scl";
    if (nameOrPath.size() > ScaleEnding.size() && nameOrPath.ends_with(ScaleEnding))
        return LoadScala(std::string(nameOrPath), tuning, error);
    *error = "unknown temperament '" + ClippedText(nameOrPath, QuotedWordBytes) + "' (";
    for (const std::string_view name : TemperamentNames()) *error += std::string(name) + ", ";
    *error += "or a Scala file FILE.scl)";
    return false;
}

std::optional<int> ParsePitchClass(std::string_view text) {
    constexpr std::array<int, 7> Naturals = {9, 11, 0, 2, 4, 5, 7};  // A .. G
    if (text.empty() || text.size() > 2) return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (letter < 'A' || letter > 'G') return std::nullopt;
    int pitch = Naturals[static_cast<std::size_t>(letter - 'A')];
    if (text.size() == 2) {
        if (text[1] == '#')
            ++pitch;
        else if (text[1] == 'b')
            --pitch;
        else
            return std::nullopt;
    }
    return (pitch + 12) % 12;
}

std::string PitchClassName(int pitchClass) {
    return SharpNames[static_cast<std::size_t>(((pitchClass % 12) + 12) % 12)];
}

std::optional<int> ParseNoteName(std::string_view text) {
    std::size_t digits = 1;
    while (digits < text.size() && text[digits] != '-' && !std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    const std::optional<int> pitch = ParsePitchClass(text.substr(0, digits));
    int octave = 0;
    if (!pitch || digits >= text.size() || !ParseWhole(text.substr(digits), &octave)) return std::nullopt;
    // Written "Cb4" is B3, "B#3" is C4: the octave goes with the letter.
    const int natural = *ParsePitchClass(text.substr(0, 1));
    int semitones = 12 * octave + *pitch;
    if (natural == 0 && *pitch == 11) semitones -= 12;
    if (natural == 11 && *pitch == 0) semitones += 12;
    return semitones;
}

const std::vector<std::string_view>& TranspositionNames() {
    static const std::vector<std::string_view> names = {"C", "Bb", "Eb", "F", "G"};
    return names;
}

std::optional<int> TranspositionSemitones(std::string_view name) {
    constexpr std::array<int, 5> Semitones = {0, 2, 9, 7, 5};
    const std::vector<std::string_view>& names = TranspositionNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return Semitones[i];
    return std::nullopt;
}

std::string TranspositionName(int semitones) {
    for (const std::string_view name : TranspositionNames())
        if (TranspositionSemitones(name) == semitones) return std::string(name);
    return std::to_string(semitones);
}

namespace {

// Cents of degree `degree` counted over all periods from the key's degree 0.
double DegreeCents(const TTuning& tuning, long long degree) {
    const auto size = static_cast<long long>(tuning.degreeCents.size());
    const long long periods = degree >= 0 ? degree / size : -((-degree + size - 1) / size);
    return static_cast<double>(periods) * tuning.periodCents +
           tuning.degreeCents[static_cast<std::size_t>(degree - periods * size)];
}

// The degree that holds A4 over all periods from the key's degree 0 in
// octave 0: the tuning's own, the 12-degree tuning's degree 9 semitones
// above C, else the degree nearest to the equal-tempered interval from the
// key up to A4 (the upper of two as near).
long long A4DegreeFromKey(const TTuning& tuning) {
    if (tuning.a4Degree) return *tuning.a4Degree;
    const int fromKey = A4FromC0 - tuning.keyPitchClass;
    const auto size = static_cast<long long>(tuning.degreeCents.size());
    if (size == 12) return fromKey;
    const double target = 100.0 * fromKey;
    const auto periods = static_cast<long long>(std::floor(target / tuning.periodCents));
    long long best = periods * size;
    for (long long degree = (periods - 1) * size; degree < (periods + 2) * size; ++degree)
        if (std::fabs(DegreeCents(tuning, degree) - target) <= std::fabs(DegreeCents(tuning, best) - target) + 1e-9)
            best = degree;
    return best;
}

// Cents from the key in octave 0 (its pitch class above C0) to A4.
double A4FromKeyCents(const TTuning& tuning) { return DegreeCents(tuning, A4DegreeFromKey(tuning)); }

// The degree that `key` plays, counted from the middle key's degree 0; none
// when it plays none.
std::optional<long long> KeyDegree(const TKeyboardMap& map, long long scaleSize, int key) {
    const long long fromMiddle = key - map.middleKey;
    if (key < map.firstKey || key > map.lastKey) return std::nullopt;
    if (map.size == 0) return fromMiddle;
    const long long patterns = fromMiddle >= 0 ? fromMiddle / map.size : -((-fromMiddle + map.size - 1) / map.size);
    const int degree = map.degrees[static_cast<std::size_t>(fromMiddle - patterns * map.size)];
    if (degree < 0) return std::nullopt;
    return degree + patterns * (map.octaveDegree > 0 ? map.octaveDegree : scaleSize);
}

}  // namespace

bool MapKeyboard(const TKeyboardMap& map, TTuning* tuning, double* a4Hz, std::string* error) {
    const auto size = static_cast<long long>(tuning->degreeCents.size());
    if (size < 1 || !(tuning->periodCents > 0.0)) {
        *error = "the scale has no degrees";
        return false;
    }
    const std::optional<long long> reference = KeyDegree(map, size, map.referenceKey);
    const std::optional<long long> a4 = KeyDegree(map, size, A4FromC0 + 12);
    if (!reference || !a4) {
        *error = "key " + std::to_string(reference ? A4FromC0 + 12 : map.referenceKey) +
                 (reference ? " (A4)" : " (the reference)") + " plays no degree of the scale";
        return false;
    }
    const double hz =
        map.referenceHz * std::exp2((DegreeCents(*tuning, *a4) - DegreeCents(*tuning, *reference)) / 1200.0);
    if (!std::isfinite(hz) || !(hz > 0.0)) {
        *error = "A4 falls out of reach";
        return false;
    }
    // The middle key's degree 0 lies in the period of its octave: MIDI 60 is C4.
    const int middleOctave = FloorDiv(map.middleKey, 12) - 1;
    tuning->keyPitchClass = map.middleKey - 12 * FloorDiv(map.middleKey, 12);
    tuning->a4Degree = *a4 + middleOctave * size;
    *a4Hz = hz;
    return true;
}

double NoteCentsFromA4(int semitonesFromC0, const TTuning& tuning) {
    if (tuning.degreeCents.size() != 12) return 100.0 * (semitonesFromC0 - A4FromC0);
    return DegreeCents(tuning, semitonesFromC0 - tuning.keyPitchClass) - A4FromKeyCents(tuning);
}

TNote NearestNote(double hz, double a4Hz) {
    TNote note;
    if (!(hz > 0.0) || !(a4Hz > 0.0) || !std::isfinite(hz) || !std::isfinite(a4Hz)) return note;
    // Semitones from C0. A frequency within
    // rounding of a half-way point (exactly +-50 cents) belongs to the upper
    // note, so that the cents stay in [-50, +50).
    constexpr double HalfWaySnapSemitones = 1e-9;
    double semitones = 12.0 * std::log2(hz / a4Hz) + A4FromC0;
    const double halfWay = std::floor(semitones) + 0.5;
    if (std::fabs(semitones - halfWay) < HalfWaySnapSemitones) semitones = halfWay;
    const double nearest = std::floor(semitones + 0.5);
    const auto index = static_cast<long long>(nearest);
    const long long octave = index >= 0 ? index / 12 : -((-index + 11) / 12);
    const int pitch = static_cast<int>(index - octave * 12);
    note.name = std::string(SharpNames[static_cast<std::size_t>(pitch)]) + std::to_string(octave);
    note.cents = (semitones - nearest) * 100.0;
    return note;
}

TNote NearestNote(double hz, double a4Hz, const TTuning& tuning) {
    if (tuning.IsEqualConcert()) return NearestNote(hz, a4Hz);
    TNote note;
    const double period = tuning.periodCents;
    if (!(hz > 0.0) || !(a4Hz > 0.0) || !std::isfinite(hz) || !std::isfinite(a4Hz) || tuning.degreeCents.empty() ||
        !(period > 0.0))
        return note;
    // Cents above the key in octave 0, then the period that holds them and
    // the degree nearest within it or at either neighbouring period. Ties
    // (within rounding of half-way) go to the upper degree.
    constexpr double HalfWaySnapCents = 1e-7;
    const double fromKey = RatioCents(hz / a4Hz) + A4FromKeyCents(tuning);
    const double periods = std::floor(fromKey / period);
    const double within = fromKey - periods * period;
    double bestDistance = std::numeric_limits<double>::infinity();
    double bestAt = 0.0;
    std::size_t bestDegree = 0;
    int bestShift = 0;
    for (int shift = -1; shift <= 1; ++shift) {
        for (std::size_t degree = 0; degree < tuning.degreeCents.size(); ++degree) {
            const double at = tuning.degreeCents[degree] + shift * period;
            const double distance = std::fabs(within - at);
            const bool nearer = distance < bestDistance - HalfWaySnapCents;
            const bool tieAbove = std::fabs(distance - bestDistance) <= HalfWaySnapCents && at > bestAt;
            if (nearer || tieAbove) {
                bestDistance = distance;
                bestAt = at;
                bestDegree = degree;
                bestShift = shift;
            }
        }
    }
    note.cents = within - bestAt;
    const long long periodNumber = static_cast<long long>(periods) + bestShift;
    if (tuning.degreeCents.size() == 12) {
        const long long semitones = 12 * periodNumber + static_cast<long long>(bestDegree) + tuning.keyPitchClass +
                                    tuning.transpositionSemitones;
        const long long octave = semitones >= 0 ? semitones / 12 : -((-semitones + 11) / 12);
        note.name = std::string(SharpNames[static_cast<std::size_t>(semitones - 12 * octave)]) + std::to_string(octave);
    } else {
        note.name = std::to_string(bestDegree) + ":" + std::to_string(periodNumber);
    }
    return note;
}

const std::vector<std::string_view>& StringPresetNames() {
    static const std::vector<std::string_view> names = {"guitar", "guitar-drop-d", "bass4",   "bass5",   "violin",
                                                        "viola",  "cello",         "ukulele", "mandolin"};
    return names;
}

std::optional<TStringPreset> StringPreset(std::string_view name) {
    // Standard tunings; the ukulele's re-entrant G4; the mandolin's courses
    // as the violin's strings.
    static const std::array<std::vector<std::string>, 9> Strings = {{
        {"E2", "A2", "D3", "G3", "B3", "E4"},
        {"D2", "A2", "D3", "G3", "B3", "E4"},
        {"E1", "A1", "D2", "G2"},
        {"B0", "E1", "A1", "D2", "G2"},
        {"G3", "D4", "A4", "E5"},
        {"C3", "G3", "D4", "A4"},
        {"C2", "G2", "D3", "A3"},
        {"G4", "C4", "E4", "A4"},
        {"G3", "D4", "A4", "E5"},
    }};
    const std::vector<std::string_view>& names = StringPresetNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return TStringPreset{std::string(name), Strings[i]};
    return std::nullopt;
}

std::string StringPresetTitle(std::string_view name) {
    static const std::array<std::string_view, 9> Titles = {
        "Guitar, standard", "Guitar, drop D", "Bass, 4 strings", "Bass, 5 strings", "Violin", "Viola", "Cello",
        "Ukulele",          "Mandolin"};
    const std::vector<std::string_view>& names = StringPresetNames();
    for (std::size_t i = 0; i < names.size() && i < Titles.size(); ++i)
        if (names[i] == name) return std::string(Titles[i]);
    return std::string(name);
}

std::string StringPresetLabel(const TStringPreset& preset) {
    std::string label = StringPresetTitle(preset.name);
    const char* gap = ": ";
    for (const std::string& string : preset.strings) {
        label += gap + string;
        gap = " ";
    }
    return label;
}

TNote NearestString(double hz, double a4Hz, const TTuning& tuning, const TStringPreset& preset) {
    TNote nearest;
    if (!(hz > 0.0) || !(a4Hz > 0.0) || !std::isfinite(hz) || !std::isfinite(a4Hz)) return nearest;
    const double fromA4 = RatioCents(hz / a4Hz);
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const std::string& string : preset.strings) {
        const std::optional<int> semitones = ParseNoteName(string);
        if (!semitones) continue;
        const double cents = fromA4 - NoteCentsFromA4(*semitones, tuning);
        if (std::fabs(cents) < bestDistance) {
            bestDistance = std::fabs(cents);
            nearest = {string, cents};
        }
    }
    return nearest;
}

TNote TunedString(double hz, double a4Hz, const TTuning& tuning, const TStringPreset& preset) {
    TNote string = NearestString(hz, a4Hz, tuning, preset);
    if (string.name.empty() || !(std::fabs(string.cents) <= NearStringCents)) return {};
    if (tuning.transpositionSemitones == 0) return string;
    const std::optional<int> semitones = ParseNoteName(string.name);
    if (!semitones) return string;
    const int written = *semitones + tuning.transpositionSemitones;
    const int octave = FloorDiv(written, 12);
    string.name = PitchClassName(written - 12 * octave) + std::to_string(octave);
    return string;
}

}  // namespace meter
