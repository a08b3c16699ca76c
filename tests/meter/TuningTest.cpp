// Tests of the tunings (meter/Tuning.h): the temperaments' intervals against
// their defining ratios and commas, A4 fixed in every tuning and key, the
// names under a transposition, Scala scales read and refused, and the
// instrument presets' nearest string.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "meter/Meter.h"
#include "meter/Tuning.h"
#include "tests/support/Scratch.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks note naming, scale parsing and string lookup by working out the expected cents or hertz
// from frequency ratios and comparing them with what the meter functions return. Cents turns a
// ratio into cents, and Hz turns cents from A4 back into a frequency, so the case tables can state
// pitches as ratios or as steps. On supplies a temperament set to a key for the interval and
// naming tests, some of which then add a transposition. Semitone numbers count from C0, which puts
// A4 at 57, and pitch classes count from C = 0. The tests share constants but no mutable state.
double Cents(double ratio) { return 1200.0 * std::log2(ratio); }
// The inverse of Cents, measured from A4: Hz(-900.0) is 440 * 2^(-0.75), about 261.626 Hz, the
// equal-tempered C4. A negative argument lies below A4.
double Hz(double centsFromA4, double a4Hz = 440.0) { return a4Hz * std::pow(2.0, centsFromA4 / 1200.0); }

// Works on its own copy, so a test may change the result further. Both lookups are dereferenced
// unchecked, so a case must use a temperament and a key that the library knows; a misspelt one is
// not reported as a test failure.
meter::TTuning On(const char* temperament, const char* key) {
    meter::TTuning tuning = *meter::Temperament(temperament);
    tuning.keyPitchClass = *meter::ParsePitchClass(key);
    return tuning;
}

// ---- Intervals between notes of a temperament ----

struct TIntervalCase {
    const char* temperament;
    const char* key;
    const char* lower;
    const char* upper;
    double cents;  // from lower to upper
};

class TemperamentInterval : public testing::TestWithParam<TIntervalCase> {};

TEST_P(TemperamentInterval, Cents) {
    const TIntervalCase c = GetParam();
    const meter::TTuning tuning = On(c.temperament, c.key);
    // Both notes are measured from A4, so the reference cancels in the subtraction and no
    // frequency is needed. In equal temperament C4 is at -900 and E4 at -500, which gives 400. The
    // order is upper minus lower; swapped, the sign would turn.
    const double interval = meter::NoteCentsFromA4(*meter::ParseNoteName(c.upper), tuning) -
                            meter::NoteCentsFromA4(*meter::ParseNoteName(c.lower), tuning);
    // The tables' values are given to a thousandth of a cent.
    EXPECT_NEAR(interval, c.cents, 5e-4) << c.temperament << " on " << c.key << ": " << c.lower << "-" << c.upper;
}

const double PureFifth = Cents(1.5);   // 701.955
const double PureThird = Cents(1.25);  // 386.314
// Twelve pure fifths overshoot seven octaves by this ratio, 3^12 / 2^19: 12 * 701.955 - 8400 is
// about 23.460 cents. The tempered fifths in the table below are pure fifths less a share of it.
const double PythagoreanComma = Cents(531441.0 / 524288.0);

INSTANTIATE_TEST_SUITE_P(
    Tables, TemperamentInterval,
    testing::Values(
        TIntervalCase{"equal", "C", "C4", "E4", 400.0}, TIntervalCase{"equal", "F#", "A3", "C#4", 400.0},
        // Just intonation: 5/4 and 3/2 on its key, wherever the key is.
        TIntervalCase{"just", "C", "C4", "E4", PureThird}, TIntervalCase{"just", "C", "C4", "G4", PureFifth},
        TIntervalCase{"just", "D", "D4", "F#4", PureThird}, TIntervalCase{"just", "D", "D4", "A4", PureFifth},
        TIntervalCase{"just", "C", "C4", "A4", Cents(5.0 / 3.0)},
        // The minor seventh: 16/9 in "just", 9/5 in "just-9/5", the rest alike.
        TIntervalCase{"just", "C", "C4", "Bb4", Cents(16.0 / 9.0)},
        TIntervalCase{"just-9/5", "C", "C4", "Bb4", Cents(9.0 / 5.0)},
        TIntervalCase{"just-9/5", "C", "C4", "A4", Cents(5.0 / 3.0)},
        TIntervalCase{"just-9/5", "D", "D4", "A4", PureFifth},
        // Pythagorean: every fifth but the wolf G#-Eb is 3/2.
        TIntervalCase{"pythagorean", "C", "C4", "G4", 701.955},
        TIntervalCase{"pythagorean", "C", "G3", "D4", PureFifth},
        TIntervalCase{"pythagorean", "C", "D4", "A4", PureFifth},
        TIntervalCase{"pythagorean", "C", "A3", "E4", PureFifth},
        TIntervalCase{"pythagorean", "C", "E4", "B4", PureFifth},
        TIntervalCase{"pythagorean", "C", "B3", "F#4", PureFifth},
        TIntervalCase{"pythagorean", "C", "F#4", "C#5", PureFifth},
        TIntervalCase{"pythagorean", "C", "C#4", "G#4", PureFifth},
        TIntervalCase{"pythagorean", "C", "Eb4", "Bb4", PureFifth},
        TIntervalCase{"pythagorean", "C", "Bb3", "F4", PureFifth},
        TIntervalCase{"pythagorean", "C", "F3", "C4", PureFifth},
        TIntervalCase{"pythagorean", "C", "G#3", "Eb4", PureFifth - PythagoreanComma},
        TIntervalCase{"pythagorean", "C", "C4", "E4", Cents(81.0 / 64.0)},
        // Quarter-comma meantone: eight pure major thirds 5/4 (386.314).
        TIntervalCase{"meantone", "C", "C4", "E4", 386.314}, TIntervalCase{"meantone", "C", "D4", "F#4", PureThird},
        TIntervalCase{"meantone", "C", "E4", "G#4", PureThird}, TIntervalCase{"meantone", "C", "F4", "A4", PureThird},
        TIntervalCase{"meantone", "C", "G4", "B4", PureThird}, TIntervalCase{"meantone", "C", "A3", "C#4", PureThird},
        TIntervalCase{"meantone", "C", "Bb3", "D4", PureThird}, TIntervalCase{"meantone", "C", "Eb4", "G4", PureThird},
        TIntervalCase{"meantone", "C", "C4", "G4", 696.578}, TIntervalCase{"meantone", "G", "G4", "B4", PureThird},
        // Werckmeister III's table, C-E and C-G.
        TIntervalCase{"werckmeister3", "C", "C4", "E4", 390.225},
        TIntervalCase{"werckmeister3", "C", "C4", "G4", 696.090},
        TIntervalCase{"werckmeister3", "C", "C4", "C#4", 90.225},
        TIntervalCase{"werckmeister3", "C", "C4", "B4", 1092.180},
        TIntervalCase{"werckmeister3", "D", "D4", "F#4", 390.225},
        // Kirnberger III: a pure third C-E, the schisma on F#-C#.
        TIntervalCase{"kirnberger3", "C", "C4", "E4", PureThird},
        TIntervalCase{"kirnberger3", "C", "C4", "A4", 889.735},
        TIntervalCase{"kirnberger3", "C", "F#4", "C#5", 700.001},
        // Vallotti and Young: six fifths a sixth of the comma narrow, six pure.
        TIntervalCase{"vallotti", "C", "F3", "C4", 698.045}, TIntervalCase{"vallotti", "C", "B3", "F#4", PureFifth},
        TIntervalCase{"vallotti", "C", "C4", "E4", 392.180}, TIntervalCase{"young", "C", "B3", "F#4", 698.045},
        TIntervalCase{"young", "C", "F3", "C4", PureFifth}, TIntervalCase{"young", "C", "C4", "E4", 392.180}));

// ---- A4 keeps its frequency ----

TEST(EveryTuning, KeepsA4AtItsFrequencyInEveryKey) {
    // Takes the names from the library's own list, so a temperament added there is tested with no
    // change here. The key matters because a scale's A is seldom 900 cents above its C: in just
    // intonation on C it is 884.359, so fixing C at its equal-tempered pitch would move A4 by
    // 15.641 cents.
    for (const std::string_view name : meter::TemperamentNames()) {
        for (int key = 0; key < 12; ++key) {
            meter::TTuning tuning = *meter::Temperament(name);
            tuning.keyPitchClass = key;
            // 57 is A4 counted in semitones from C0: four octaves of 12, plus 9.
            EXPECT_NEAR(meter::NoteCentsFromA4(57, tuning), 0.0, 1e-9) << name << " key " << key;
            for (const double a4Hz : {415.0, 440.0, 442.0}) {
                // The reference is passed as the reading too, so the deviation must be zero
                // whatever A4 is set to.
                const meter::TNote note = meter::NearestNote(a4Hz, a4Hz, tuning);
                EXPECT_EQ(note.name, "A4") << name << " key " << key << " at " << a4Hz;
                EXPECT_NEAR(note.cents, 0.0, 1e-9) << name << " key " << key << " at " << a4Hz;
            }
        }
    }
}

// ---- Names and cents of readings ----

struct TNamedCase {
    const char* temperament;
    const char* key;
    // Names the pitch of the instrument, as in "Bb"; "C" leaves the names at concert pitch.
    const char* transposition;
    // The frequency that sounds, before any transposition.
    double hz;
    // The note as the player reads it, so it already includes the transposition.
    const char* name;
    double cents;
};

class TunedNote : public testing::TestWithParam<TNamedCase> {};

TEST_P(TunedNote, NameAndCents) {
    const TNamedCase c = GetParam();
    meter::TTuning tuning = On(c.temperament, c.key);
    // The shift is added to the sounding note to get the written one. Bb is 2 semitones, so
    // concert C4, number 48, is named as number 50, D4. The cents are still measured at the
    // sounding pitch.
    tuning.transpositionSemitones = *meter::TranspositionSemitones(c.transposition);
    const meter::TNote note = meter::NearestNote(c.hz, 440.0, tuning);
    EXPECT_EQ(note.name, c.name) << c.temperament << " " << c.key << " " << c.transposition << " " << c.hz;
    EXPECT_NEAR(note.cents, c.cents, 1e-6) << c.temperament << " " << c.key << " " << c.transposition << " " << c.hz;
}

const double ConcertC4 = Hz(-900.0);
// Some frequencies here need tracing. The just half-way case is 264 * sqrt(5/3), about 340.82 Hz,
// which is 55.866 cents under F4. Three meantone fifths make 5^(3/4), more than an octave, so the
// factor 2 brings C4 up to 263.18 Hz and E4 to 328.98. Werckmeister's A is three fifths less three
// quarters of the comma and an octave above C, 888.270 cents; four octaves more reach down to C0.
// The last case takes C-1 at 8.25 Hz times 15/8, about 15.47 Hz, just below C0 at 16.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, TunedNote,
    testing::Values(
        // A Bb instrument's written D sounds concert C; Eb: written A, F:
        // written G, G: written F.
        TNamedCase{"equal", "C", "Bb", ConcertC4, "D4", 0.0}, TNamedCase{"equal", "C", "Eb", ConcertC4, "A4", 0.0},
        TNamedCase{"equal", "C", "F", ConcertC4, "G4", 0.0}, TNamedCase{"equal", "C", "G", ConcertC4, "F4", 0.0},
        TNamedCase{"equal", "C", "Bb", 440.0, "B4", 0.0}, TNamedCase{"equal", "C", "Bb", Hz(-1100.0), "C4", 0.0},
        // Just on C from A4 = 440: C4 = 440 * 3/5 = 264 Hz, E4 = 330 Hz.
        TNamedCase{"just", "C", "C", 264.0, "C4", 0.0}, TNamedCase{"just", "C", "C", 330.0, "E4", 0.0},
        TNamedCase{"just", "C", "C", ConcertC4, "C4", Cents(ConcertC4 / 264.0)},
        TNamedCase{"just", "C", "Bb", 264.0, "D4", 0.0},
        // Half-way between just E (5/4) and F (4/3) belongs to F, below it
        // by half the step 16/15.
        TNamedCase{"just", "C", "C", 264.0 * std::sqrt(5.0 / 4.0 * 4.0 / 3.0), "F4", -Cents(16.0 / 15.0) / 2.0},
        // Meantone on C: E4 a pure third above C4 = 440 / 5^(3/4).
        TNamedCase{"meantone", "C", "C", 440.0 / std::pow(5.0, 0.75) * 2.0 * 1.25, "E4", 0.0},
        // Werckmeister III's A-E is a pure fifth: E4 = 330 Hz.
        TNamedCase{"werckmeister3", "C", "C", 330.0, "E4", 0.0},
        // In the lowest octaves and below C0 the names go on.
        TNamedCase{"werckmeister3", "C", "C", Hz(-(3.0 * PureFifth - 0.75 * PythagoreanComma - 1200.0) - 4800.0), "C0",
                   0.0},
        TNamedCase{"just", "C", "C", 264.0 / 32.0 * 15.0 / 8.0, "B-1", 0.0}));

TEST(EqualTemperamentAtConcertPitch, NamesAsThePlainNearestNote) {
    const meter::TTuning equal = *meter::Temperament("equal");
    // The factor is about 21 cents, which does not divide a semitone evenly, so the sweep meets
    // many different deviations, on both sides of the notes.
    for (double hz = 20.0; hz < 5000.0; hz *= 1.0123) {
        for (const double a4Hz : {440.0, 442.0}) {
            const meter::TNote plain = meter::NearestNote(hz, a4Hz);
            // A default-constructed tuning and the one named "equal" must both agree with the call
            // that takes no tuning.
            for (const meter::TTuning& tuning : {meter::TTuning{}, equal}) {
                const meter::TNote tuned = meter::NearestNote(hz, a4Hz, tuning);
                EXPECT_EQ(tuned.name, plain.name) << hz;
                // Compared with EXPECT_EQ, not a tolerance: a formula that is equal on paper but
                // rounds differently in the last bit fails here.
                EXPECT_EQ(tuned.cents, plain.cents) << hz;  // bit for bit
            }
        }
    }
}

// ---- Scala scales ----

TEST(ScalaScale, ReadsCentsRatiosAndWholeNumbers) {
    // Each line tries one freedom of the format: a CRLF ending, comments before and after the
    // name, blanks before a number, words after a pitch, a plus sign and a bare trailing point. A
    // point marks a value in cents; without one it is a ratio, so the lone 2 means 2/1, or 1200
    // cents.
    const std::string text =
        "! meantone.scl\r\n"
        "!\n"
        "Five notes, mixed\n"
        " 5\n"
        "!\n"
        "200.0\n"
        "  5/4 a third\n"
        "701.955001\n"
        "+900.\n"
        "2\n";
    meter::TTuning tuning;
    std::string error;
    ASSERT_TRUE(meter::ParseScala(text, &tuning, &error)) << error;
    // The count stays 5 although the file gives five pitches and the unison is implied: 0.0 is put
    // in front and the last pitch goes to periodCents. A failure stops the test here, before the
    // loop indexes the degrees.
    ASSERT_EQ(tuning.degreeCents.size(), 5u);
    const std::vector<double> expected = {0.0, 200.0, Cents(1.25), 701.955001, 900.0};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(tuning.degreeCents[i], expected[i], 1e-9) << i;
    EXPECT_DOUBLE_EQ(tuning.periodCents, 1200.0);

    // Degrees of a scale of other than 12 named by number and period; the
    // key at its equal-tempered pitch (C4 for A4 = 440).
    const meter::TNote third = meter::NearestNote(ConcertC4 * 1.25, 440.0, tuning);
    // Degree 2 of the period at octave 4. Degrees count from 0, the key itself, so 5/4 comes third
    // in the list and is named 2.
    EXPECT_EQ(third.name, "2:4");
    EXPECT_NEAR(third.cents, 0.0, 1e-9);
    // The reading is 110 cents above C5. Degree 0 is 110 away and degree 1, at 200, only 90, so
    // the nearest is 1 in the next period.
    EXPECT_EQ(meter::NearestNote(ConcertC4 * 2.0 * std::pow(2.0, 1.1 / 12.0), 440.0, tuning).name, "1:5");
}

TEST(ScalaScale, TwelveNotesNameTheNotesFromTheKey) {
    // The twelve ratios form one chain of pure fifths from Eb to G# when built on C, the same
    // chain as the built-in Pythagorean table. The unison is not written, and 2/1 is the period.
    std::string text =
        "Pythagorean by ratios\n12\n2187/2048\n9/8\n32/27\n81/64\n4/3\n729/512\n3/2\n6561/4096\n"
        "27/16\n16/9\n243/128\n2/1\n";
    meter::TTuning tuning;
    std::string error;
    ASSERT_TRUE(meter::ParseScala(text, &tuning, &error)) << error;
    // Moving the key shifts the whole scale, so both tunings must be on D to be comparable. With
    // twelve degrees the readings get letter names instead of the degree and period form.
    tuning.keyPitchClass = 2;  // D
    const meter::TTuning builtIn = On("pythagorean", "D");
    // Steps of about 53 cents, so successive readings fall at changing places between the notes
    // over more than five octaves.
    for (double hz = 50.0; hz < 2000.0; hz *= 1.031) {
        const meter::TNote read = meter::NearestNote(hz, 440.0, tuning);
        const meter::TNote expected = meter::NearestNote(hz, 440.0, builtIn);
        EXPECT_EQ(read.name, expected.name) << hz;
        EXPECT_NEAR(read.cents, expected.cents, 1e-9) << hz;
    }
}

struct TBadScale {
    const char* text;
    const char* error;  // the start of the complaint, from its line number
};

class MalformedScala : public testing::TestWithParam<TBadScale> {};

TEST_P(MalformedScala, IsRefusedNamingTheLine) {
    meter::TTuning tuning;
    // Kept to show that a refused scale leaves the caller's degrees as they were, with no
    // half-read list in them.
    const std::vector<double> before = tuning.degreeCents;
    std::string error;
    EXPECT_FALSE(meter::ParseScala(GetParam().text, &tuning, &error));
    // Only the start is compared, so the wording after it may change. substr shortens to what
    // there is, so an error shorter than expected fails the comparison instead of throwing.
    EXPECT_EQ(error.substr(0, std::string(GetParam().error).size()), GetParam().error) << error;
    EXPECT_EQ(tuning.degreeCents, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedScala,
                         testing::Values(TBadScale{"! c\nname\ntwelve\n", "3: not a number of pitches"},
                                         TBadScale{"name\n0\n", "2: not a number of pitches"},
                                         TBadScale{"name\n3\n100.0\nabc\n2/1\n", "4: not a pitch"},
                                         TBadScale{"name\n2\n-3/2\n2/1\n", "3: not a pitch"},
                                         TBadScale{"name\n2\n3/0\n2/1\n", "3: not a pitch"},
                                         TBadScale{"name\n2\n100.0x\n2/1\n", "3: not a pitch in cents"},
                                         // Blank lines are skipped, not taken for pitches.
                                         TBadScale{"name\n2\n\n2/1\n \n", "6: the scale ends early (1 of 2"},
                                         TBadScale{"name\n3\n100.0\n! c\n200.0\n", "6: the scale ends early (2 of 3"},
                                         TBadScale{"! only a comment\n", "2: the scale ends early (no number"},
                                         TBadScale{"name\n1\n-100.0\n", "3: the last pitch, the period"}));

TEST(ScalaFile, NamesTheFileAndLineOrWhyItCannotBeRead) {
    const std::string path = tonwick::test::ProcessScratch("tuning", "broken.scl");
    std::ofstream(path) << "! broken.scl\nBroken\n2\n100.0\nthree halves\n";
    meter::TTuning tuning;
    std::string error;
    EXPECT_FALSE(meter::LoadScala(path, &tuning, &error));
    EXPECT_EQ(error.substr(0, path.size() + 16), path + ":5: not a pitch ") << error;

    std::ofstream(path) << "Fine\n1\n2/1\n";
    ASSERT_TRUE(meter::LoadScala(path, &tuning, &error)) << error;
    EXPECT_EQ(tuning.name, path);
    EXPECT_EQ(tuning.degreeCents, std::vector<double>{0.0});

    const std::string missing = path + ".missing";
    EXPECT_FALSE(meter::LoadScala(missing, &tuning, &error));
    EXPECT_EQ(error, missing + ": cannot be read (No such file or directory)");
}

// ---- Scales of other than 12 degrees keep A4 ----

std::string EqualScale(int steps) {
    std::string text = std::to_string(steps) + "-tone equal\n" + std::to_string(steps) + "\n";
    for (int i = 1; i <= steps; ++i) {
        char cents[32];
        std::snprintf(cents, sizeof cents, "%.12f\n", 1200.0 * i / steps);
        text += cents;
    }
    return text;
}

TEST(ScaleOfAnySize, KeepsA4OnTheDegreeNearestToA) {
    meter::TTuning tuning;
    std::string error;
    ASSERT_TRUE(meter::ParseScala(EqualScale(19), &tuning, &error)) << error;
    const double step = 1200.0 / 19.0;
    for (const double a4Hz : {415.0, 440.0, 442.0}) {
        const meter::TNote a4 = meter::NearestNote(a4Hz, a4Hz, tuning);
        EXPECT_EQ(a4.name, "14:4") << a4Hz;  // 14 steps of 19 are the nearest to C-A's 900 cents
        EXPECT_NEAR(a4.cents, 0.0, 1e-9) << a4Hz;
        const meter::TNote above = meter::NearestNote(Hz(step, a4Hz), a4Hz, tuning);
        EXPECT_EQ(above.name, "15:4");
        EXPECT_NEAR(above.cents, 0.0, 1e-9);
        EXPECT_EQ(meter::NearestNote(Hz(5.0 * step, a4Hz), a4Hz, tuning).name, "0:5");
    }
    // On every key A4 keeps 440 Hz on the degree nearest to the key's A.
    for (const int steps : {5, 7, 17, 19, 31, 53}) {
        ASSERT_TRUE(meter::ParseScala(EqualScale(steps), &tuning, &error)) << error;
        for (int key = 0; key < 12; ++key) {
            tuning.keyPitchClass = key;
            const meter::TNote a4 = meter::NearestNote(440.0, 440.0, tuning);
            const int toA = (9 - key + 12) % 12;
            const long nearest = std::lround(toA * steps / 12.0 + 1e-9) % steps;
            EXPECT_EQ(a4.name.substr(0, a4.name.find(':')), std::to_string(nearest)) << steps << " key " << key;
            EXPECT_NEAR(a4.cents, 0.0, 1e-9) << steps << " key " << key;
        }
    }
}

// ---- Keyboard maps ----

constexpr const char* TemplateMap =
    "! template.kbm\n"
    "! Size of map:\n12\n"
    "! First and last key:\n0\n127\n"
    "! Middle key, reference key and its frequency:\n60\n69\n415.0\n"
    "! Formal octave degree:\n12\n"
    "! Mapping:\n0\n1\n2\n\n3\n4\n5\n6\n7\n8\n9\n10\n11\n";

TEST(KeyboardMap, ReadsTheReferenceAndTheMapping) {
    meter::TKeyboardMap map;
    std::string error;
    ASSERT_TRUE(meter::ParseKeyboardMap(TemplateMap, &map, &error)) << error;
    EXPECT_EQ(map.size, 12);
    EXPECT_EQ(map.middleKey, 60);
    EXPECT_EQ(map.referenceKey, 69);
    EXPECT_DOUBLE_EQ(map.referenceHz, 415.0);
    EXPECT_EQ(map.degrees, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    // The map's reference replaces A4: meantone on C, A4 at 415 Hz.
    meter::TTuning tuning = On("meantone", "D");
    double a4Hz = 440.0;
    ASSERT_TRUE(meter::MapKeyboard(map, &tuning, &a4Hz, &error)) << error;
    EXPECT_DOUBLE_EQ(a4Hz, 415.0);
    EXPECT_EQ(tuning.keyPitchClass, 0);  // the middle key's C
    const meter::TNote a4 = meter::NearestNote(415.0, a4Hz, tuning);
    EXPECT_EQ(a4.name, "A4");
    EXPECT_NEAR(a4.cents, 0.0, 1e-9);
    EXPECT_NEAR(meter::NearestNote(415.0 / std::pow(5.0, 0.75) * 2.0, a4Hz, tuning).cents, 0.0, 1e-9);  // C4
}

struct TMapCase {
    const char* name;
    std::string scale;
    const char* map;
    double a4Hz;       // as the map puts it
    double hz;         // a reading
    const char* note;  // its name, at 0 cents
};

class MappedScale : public testing::TestWithParam<TMapCase> {};

TEST_P(MappedScale, PutsTheReferenceKeyAtItsFrequency) {
    const TMapCase& c = GetParam();
    meter::TTuning tuning;
    meter::TKeyboardMap map;
    std::string error;
    ASSERT_TRUE(meter::ParseScala(c.scale, &tuning, &error)) << error;
    ASSERT_TRUE(meter::ParseKeyboardMap(c.map, &map, &error)) << error;
    double a4Hz = 440.0;
    ASSERT_TRUE(meter::MapKeyboard(map, &tuning, &a4Hz, &error)) << error;
    EXPECT_NEAR(a4Hz, c.a4Hz, 1e-9);
    const meter::TNote note = meter::NearestNote(c.hz, a4Hz, tuning);
    EXPECT_EQ(note.name, c.note);
    EXPECT_NEAR(note.cents, 0.0, 1e-9);
}

const std::string JustMajor = "just major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MappedScale,
    testing::Values(
        // A linear map: key 69 plays degree 9 of 19, at 440 Hz; degree 0 is key 60.
        TMapCase{"Linear19", EqualScale(19), "0\n0\n127\n60\n69\n440\n0\n", 440.0, 440.0, "9:4"},
        TMapCase{"Linear19Middle", EqualScale(19), "0\n0\n127\n60\n69\n440\n0\n", 440.0,
                 440.0 * std::pow(2.0, -9.0 / 19.0), "0:4"},
        // The reference on C4: A4 where the scale puts it.
        TMapCase{"ReferenceC4", EqualScale(12), "0\n0\n127\n60\n60\n261.6255653005986\n0\n", 440.0, 440.0, "A4"},
        // Seven degrees on the white keys, the black keys unmapped: A plays 5/3.
        TMapCase{"WhiteKeys", JustMajor, "12\n0\n127\n60\n60\n264\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n", 440.0,
                 440.0, "5:4"},
        TMapCase{"WhiteKeysOctaveUp", JustMajor, "12\n0\n127\n60\n60\n264\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n",
                 440.0, 264.0 * 2.0 * 15.0 / 8.0, "6:5"},
        // Middle key 62: the key D.
        TMapCase{"MiddleD", EqualScale(12), "0\n0\n127\n62\n69\n440\n0\n", 440.0, 440.0 * std::pow(2.0, -7.0 / 12.0),
                 "D4"}),
    [](const testing::TestParamInfo<TMapCase>& param) { return param.param.name; });

struct TBadMap {
    const char* text;
    const char* error;  // the start of the complaint
};

TEST(KeyboardMap, RefusesWhatIsNoMapNamingTheLine) {
    const TBadMap cases[] = {
        {"", "1: the map ends early (no size)"},
        {"12\n0\n127\n60\n", "5: the map ends early"},
        {"twelve\n", "1: not a size of the map"},
        {"12\n0\n200\n", "3: not a last key"},
        {"12\n0\n127\n60\n69\nloud\n", "6: not a reference frequency: 'loud'"},
        {"12\n0\n127\n60\n69\n-440\n", "6: not a reference frequency"},
        {"2\n0\n127\n60\n69\n440\n0\n0\ny\n", "9: not a degree or 'x'"},
    };
    for (const TBadMap& c : cases) {
        meter::TKeyboardMap map;
        std::string error;
        EXPECT_FALSE(meter::ParseKeyboardMap(c.text, &map, &error)) << c.text;
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << error;
    }
    // A reference key that plays no degree places nothing.
    meter::TKeyboardMap map;
    std::string error;
    ASSERT_TRUE(meter::ParseKeyboardMap("12\n0\n127\n60\n61\n440\n12\n0\nx\n", &map, &error)) << error;
    meter::TTuning tuning = On("just", "C");
    const meter::TTuning before = tuning;
    double a4Hz = 440.0;
    EXPECT_FALSE(meter::MapKeyboard(map, &tuning, &a4Hz, &error));
    EXPECT_EQ(error, "key 61 (the reference) plays no degree of the scale");
    EXPECT_EQ(a4Hz, 440.0);
    EXPECT_EQ(tuning.keyPitchClass, before.keyPitchClass);
}

// ---- Only small regular files are read ----

TEST(ScaleAndMapFiles, OnlyASmallRegularFileIsRead) {
    const std::string fifo = tonwick::test::ProcessScratch("tuning", "pipe.scl");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = tonwick::test::ProcessScratch("tuning", "large.scl");
    std::ofstream(large) << "Large\n1\n2/1\n" << std::string(meter::MaxScaleFileBytes, '!') << "\n";
    const std::string longLine = tonwick::test::ProcessScratch("tuning", "long.scl");
    std::ofstream(longLine) << "Long line\n1\n" << std::string(500000, '7') << "x\n";
    const std::string folder = ::testing::TempDir();
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {fifo, fifo + ": not a regular file"},
        {folder, folder + ": not a regular file"},
        {large, large + ": larger than 1 MB"},
        // A line of half a megabyte is quoted clipped.
        {longLine,
         longLine + ":3: not a pitch (cents with a '.', or a positive ratio): '" + std::string(40, '7') + "...'"},
    };
    for (const auto& c : cases) {
        meter::TTuning tuning;
        meter::TKeyboardMap map;
        std::string error;
        EXPECT_FALSE(meter::LoadScala(c.path, &tuning, &error)) << c.path;
        EXPECT_EQ(error, c.error);
        if (c.path == longLine) continue;
        EXPECT_FALSE(meter::LoadKeyboardMap(c.path, &map, &error)) << c.path;
        EXPECT_EQ(error, c.error);
    }
    // A path of any length is quoted clipped.
    meter::TTuning tuning;
    std::string error;
    EXPECT_FALSE(meter::ResolveTemperament(std::string(100000, 'a') + ".scl", &tuning, &error));
    EXPECT_LT(error.size(), 200u) << error;
    ::unlink(fifo.c_str());
}

// ---- Written names ----

TEST(NoteNames, PitchClassAndOctave) {
    // An accidental moves the number but not the octave written: Cb4 is 48 - 1 = 47, the same as
    // B3, and B#3 is 48, the same as C4. B-1 gives -1, a valid result, so the mark for a refused
    // name has to lie far outside the range of real notes.
    const struct {
        const char* text;
        int semitones;  // from C0; -1000: refused
    } cases[] = {{"C0", 0},   {"A4", 57},  {"a4", 57},  {"E2", 28},    {"Bb3", 46},  {"F#2", 30},    {"B0", 11},
                 {"B-1", -1}, {"Cb4", 47}, {"B#3", 48}, {"H4", -1000}, {"C", -1000}, {"Cx4", -1000}, {"", -1000}};
    for (const auto& c : cases) {
        const std::optional<int> semitones = meter::ParseNoteName(c.text);
        EXPECT_EQ(semitones.value_or(-1000), c.semitones) << c.text;
    }
    EXPECT_EQ(meter::ParsePitchClass("Db"), 1);
    // The pitch class wraps round: one below C is 11, not -1.
    EXPECT_EQ(meter::ParsePitchClass("Cb"), 11);
    // A pitch class takes no octave, just as ParseNoteName above refuses a name without one.
    EXPECT_EQ(meter::ParsePitchClass("C4"), std::nullopt);
    EXPECT_EQ(meter::TranspositionName(2), "Bb");
    EXPECT_EQ(meter::TranspositionSemitones("A"), std::nullopt);
}

// ---- Instrument presets ----

struct TStringCase {
    const char* preset;
    const char* temperament;
    double hz;
    const char* string;
    double cents;
};

class NearestString : public testing::TestWithParam<TStringCase> {};

TEST_P(NearestString, NameAndDeviation) {
    const TStringCase c = GetParam();
    // The result is a note whose name is the string's and whose cents are the signed distance from
    // that string's target pitch, positive when sharp.
    const meter::TNote string =
        meter::NearestString(c.hz, 440.0, *meter::Temperament(c.temperament), *meter::StringPreset(c.preset));
    EXPECT_EQ(string.name, c.string) << c.preset << " " << c.hz;
    EXPECT_NEAR(string.cents, c.cents, 1e-6) << c.preset << " " << c.hz;
}

// 70 Hz is about 282 cents below E2, the lowest guitar string, and is still given to it.
// Hz(-2700.0) lies between two strings: 200 cents above E2 and 300 below A2, so E2 wins. The last
// two cases read the same 330 Hz: in tune for just intonation, but about 1.955 cents sharp of the
// equal-tempered E4.
INSTANTIATE_TEST_SUITE_P(Presets, NearestString,
                         testing::Values(TStringCase{"guitar", "equal", 110.0, "A2", 0.0},
                                         TStringCase{"guitar", "equal", 112.0, "A2", Cents(112.0 / 110.0)},
                                         // Far from every string: still the nearest, the deviation beyond a semitone.
                                         TStringCase{"guitar", "equal", 70.0, "E2", Cents(70.0 / Hz(-2900.0))},
                                         TStringCase{"guitar", "equal", Hz(-2700.0), "E2", 200.0},
                                         TStringCase{"guitar-drop-d", "equal", Hz(-3100.0), "D2", 0.0},
                                         TStringCase{"guitar", "equal", Hz(-500.0), "E4", 0.0},
                                         TStringCase{"bass4", "equal", 41.0, "E1", Cents(41.0 / Hz(-4100.0))},
                                         TStringCase{"bass5", "equal", Hz(-4600.0), "B0", 0.0},
                                         TStringCase{"violin", "equal", Hz(700.0), "E5", 0.0},
                                         TStringCase{"viola", "equal", Hz(-2100.0), "C3", 0.0},
                                         TStringCase{"cello", "equal", Hz(-3300.0), "C2", 0.0},
                                         // The ukulele's re-entrant G4 above its C4.
                                         TStringCase{"ukulele", "equal", Hz(-200.0), "G4", 0.0},
                                         TStringCase{"ukulele", "equal", Hz(-900.0), "C4", 0.0},
                                         TStringCase{"mandolin", "equal", Hz(-1400.0), "G3", 0.0},
                                         // The targets follow the tuning: E4 in just on C is 330 Hz.
                                         TStringCase{"guitar", "just", 330.0, "E4", 0.0},
                                         TStringCase{"guitar", "equal", 330.0, "E4", Cents(330.0 / Hz(-500.0))}));

// The string being tuned: the nearest within a semitone and a half, else none.
struct TTunedCase {
    const char* preset;
    double hz;
    const char* string;  // "" for none
    double cents;
};

class TunedString : public testing::TestWithParam<TTunedCase> {};

TEST_P(TunedString, NearOrNone) {
    const TTunedCase c = GetParam();
    const meter::TNote string =
        meter::TunedString(c.hz, 440.0, *meter::Temperament("equal"), *meter::StringPreset(c.preset));
    EXPECT_EQ(string.name, c.string) << c.preset << " " << c.hz;
    if (*c.string) {
        EXPECT_NEAR(string.cents, c.cents, 1e-6) << c.preset << " " << c.hz;
    }
}

INSTANTIATE_TEST_SUITE_P(Reach, TunedString,
                         testing::Values(
                             // A low E tuned up from D#2 is still the low E.
                             TTunedCase{"guitar", Hz(-2900.0 - 100.0), "E2", -100.0},
                             TTunedCase{"guitar", Hz(-2900.0 - 149.9), "E2", -149.9},
                             TTunedCase{"guitar", Hz(-2900.0 - 151.0), "", 0.0},
                             TTunedCase{"guitar", Hz(-500.0 + 149.0), "E4", 149.0},
                             // 441.8 Hz is 507 cents above the top E4 and a fourth from B3: no string.
                             TTunedCase{"guitar", 441.8, "", 0.0},
                             // Five semitones from every string: between the violin's G3 and D4 (a fifth apart) ...
                             TTunedCase{"violin", Hz(-1400.0 + 350.0), "", 0.0},
                             // ... and a fourth above the bass's top G2.
                             TTunedCase{"bass4", Hz(-1400.0 - 1200.0 + 500.0), "", 0.0},
                             TTunedCase{"bass4", 41.0, "E1", Cents(41.0 / Hz(-4100.0))}));

TEST(MeterSettings, NameTheReadingsNoteAndString) {
    meter::TMeterSettings settings;
    settings.tuning = On("just", "C");
    settings.tuning.transpositionSemitones = 2;
    settings.strings = *meter::StringPreset("guitar");
    meter::TReading reading;
    reading.tone = true;
    reading.hz = 330.0;
    meter::NameReading(reading, settings);
    EXPECT_EQ(reading.note.name, "F#4");
    EXPECT_NEAR(reading.note.cents, 0.0, 1e-9);
    // The string is named as the notes are, in the transposition: the E4
    // string of a guitar read as a B-flat instrument is written F#4.
    EXPECT_EQ(reading.string.name, "F#4");
    EXPECT_NEAR(reading.string.cents, 0.0, 1e-9);

    settings.strings = {};
    meter::NameReading(reading, settings);
    EXPECT_EQ(reading.string.name, "");
}

}  // namespace
