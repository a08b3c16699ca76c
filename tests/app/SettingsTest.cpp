// The user's settings file: what was stored reads back after a restart, per
// input for the clock correction, and a hand-edited file with nonsense in it
// gives the defaults. The file lives in a temporary configuration folder.
#include <QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "meter/Tuning.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using tonwick::TSettings;

// A configuration folder of the test's own, empty at first.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { UseNewFolder(); }

    // Also called in the middle of a test, to start again without a stored file. The old folder is
    // reset first because make_unique alone would build the new one while the old one still
    // exists, and the old destructor would then run last.
    void UseNewFolder() {
        folder.reset();
        folder = std::make_unique<tonwick::test::TPrivateSettings>();
        ASSERT_TRUE(folder->IsValid());
    }
    // Follows the current folder, so a path taken before UseNewFolder() is stale after it.
    std::string Path() const { return folder->File(); }

    std::unique_ptr<tonwick::test::TPrivateSettings> folder;
};

// The name holds dots, a hyphen and underscores, so reading its correction back also shows that
// such a name works whole as a key.
constexpr const char* CardSource = "alsa_input.pci-0000_00_1f.3.analog-stereo";

// A restart is played by two objects in turn: the first is destroyed at the end of its block, and
// the second has only the file to read from. The values set differ from the defaults, so a value
// that was not stored would show.
TEST_F(SettingsFile, WhatWasStoredReadsBackAfterARestart) {
    {
        TSettings settings;
        settings.SetA4Hz(442.5);
        settings.SetClockPpm(tonwick::DefaultInputName, 123.4);
        settings.SetClockPpm(CardSource, -55.5);
        settings.SetClockPpm(tonwick::SoundFileInputName, 99.0);  // a file's rate is exact: ignored
        // Each default is checked before its setter runs; otherwise the later read could not tell
        // a stored value from a default.
        EXPECT_EQ(settings.ReadingsPerSecond(), 10.0);
        settings.SetReadingsPerSecond(25.0);
        EXPECT_EQ(settings.TuningDisplay(), tonwick::TTuningDisplay::Gauge);
        EXPECT_FALSE(settings.ListenAtStart());
        EXPECT_FALSE(settings.Speak());
        settings.SetTuningDisplay(tonwick::TTuningDisplay::Strobe);
        settings.SetListenAtStart(true);
        settings.SetSpeak(true);
        EXPECT_TRUE(settings.Sync());
        EXPECT_EQ(settings.FileName(), Path());
    }
    EXPECT_TRUE(std::ifstream(Path()).good());
    const TSettings settings;
    EXPECT_EQ(settings.A4Hz(), 442.5);
    EXPECT_EQ(settings.ClockPpm(tonwick::DefaultInputName), 123.4);
    EXPECT_EQ(settings.ClockPpm(CardSource), -55.5);
    // The 99.0 set above left no trace, so this input reads 0.0 just like the next one, for which
    // nothing was set.
    EXPECT_EQ(settings.ClockPpm(tonwick::SoundFileInputName), 0.0);
    EXPECT_EQ(settings.ClockPpm("another.source"), 0.0);
    EXPECT_EQ(settings.ReadingsPerSecond(), 25.0);
    EXPECT_EQ(settings.TuningDisplay(), tonwick::TTuningDisplay::Strobe);
    EXPECT_TRUE(settings.ListenAtStart());
    EXPECT_TRUE(settings.Speak());

    // At start the command line's values replace the stored ones, each alone.
    const meter::TMeterSettings stored = settings.Reading(CardSource);
    EXPECT_EQ(stored.a4Hz, 442.5);
    EXPECT_EQ(stored.clockPpm, -55.5);
    const meter::TMeterSettings a4 = settings.Reading(CardSource, 415.0);
    EXPECT_EQ(a4.a4Hz, 415.0);
    EXPECT_EQ(a4.clockPpm, -55.5);
    // The correction given here does apply to a sound file, unlike a stored one: 250.0 comes
    // through, while nullopt leaves A4 at the stored 442.5.
    const meter::TMeterSettings ppm = settings.Reading(tonwick::SoundFileInputName, std::nullopt, 250.0);
    EXPECT_EQ(ppm.a4Hz, 442.5);
    EXPECT_EQ(ppm.clockPpm, 250.0);
}

TEST_F(SettingsFile, NonsenseInTheFileGivesTheDefaults) {
    // Each text is paired with the value it must read as. The texts are used a second time for the
    // window keys, where none of them is a valid word.
    struct Row {
        const char* a4;
        double a4Hz;
        const char* ppm;
        double clockPpm;
        const char* rate;
        double perSecond;
    };
    // The rows sit on both sides of the limits: 480 is taken for A4 but 399.99 gives 440, a rate
    // of 50 is taken but 50.5 gives 10, and -100000 ppm is taken but 1e9 gives 0. One bad value
    // does not spoil its neighbours: the third row keeps its ppm and its rate although its A4 is
    // refused.
    for (const Row& row :
         {Row{"1000", 440.0, "1e9", 0.0, "0.5", 10.0}, Row{"loud", 440.0, "nan", 0.0, "fast", 10.0},
          Row{"399.99", 440.0, "-100000", -100000.0, "50", 50.0}, Row{"480", 480.0, "17.25", 17.25, "50.5", 10.0}}) {
        UseNewFolder();
        // An ofstream creates no directories, so the settings file's own folder has to exist
        // before the file is written.
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder->Folder()) + "/tonwick"));
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the settings are built.
        std::ofstream(Path()) << "[reading]\na4_hz=" << row.a4 << "\nreadings_per_second=" << row.rate
                              << "\n[clock_ppm]\ndefault=" << row.ppm << "\n[window]\ntuning_display=" << row.a4
                              << "\nlisten_at_start=" << row.ppm << "\nspeak=" << row.rate << "\n";
        const TSettings settings;
        EXPECT_EQ(settings.TuningDisplay(), tonwick::TTuningDisplay::Gauge) << row.a4;
        EXPECT_FALSE(settings.ListenAtStart()) << row.ppm;
        EXPECT_FALSE(settings.Speak()) << row.rate;
        EXPECT_EQ(settings.A4Hz(), row.a4Hz) << row.a4;
        EXPECT_EQ(settings.ClockPpm(tonwick::DefaultInputName), row.clockPpm) << row.ppm;
        EXPECT_EQ(settings.ReadingsPerSecond(), row.perSecond) << row.rate;
    }
}

// The reference tone's level and time: the defaults, what was stored, and
// the defaults again for values out of range or nonsense.
TEST_F(SettingsFile, TheReferenceTonesLevelAndTimeAreKeptWithinTheirRanges) {
    struct Row {
        const char* level;
        double levelDbfs;
        const char* seconds;
        double toneSeconds;
    };
    {
        const TSettings settings;
        EXPECT_EQ(settings.ToneLevelDbfs(), -20.0);
        EXPECT_EQ(settings.ToneSeconds(), 10.0);
    }
    // Both ends belong to the ranges: -60 and 0 dBFS, 0.5 and 3600 seconds are kept, while -60.5,
    // 3, 0.4 and 3601 fall back to -20 and 10.
    for (const Row& row :
         {Row{"-6", -6.0, "30", 30.0}, Row{"0", 0.0, "0.5", 0.5}, Row{"-60", -60.0, "3600", 3600.0},
          Row{"3", -20.0, "0.4", 10.0}, Row{"-60.5", -20.0, "3601", 10.0}, Row{"quiet", -20.0, "inf", 10.0}}) {
        UseNewFolder();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder->Folder()) + "/tonwick"));
        std::ofstream(Path()) << "[tone]\nlevel_dbfs=" << row.level << "\nseconds=" << row.seconds << "\n";
        const TSettings settings;
        EXPECT_EQ(settings.ToneLevelDbfs(), row.levelDbfs) << row.level;
        EXPECT_EQ(settings.ToneSeconds(), row.toneSeconds) << row.seconds;
    }
    {
        // The file still holds "quiet" and "inf" from the last row, so the setters must also
        // replace unusable entries.
        TSettings settings;
        settings.SetToneLevelDbfs(-32.5);
        settings.SetToneSeconds(45.0);
        EXPECT_TRUE(settings.Sync());
    }
    const TSettings settings;
    EXPECT_EQ(settings.ToneLevelDbfs(), -32.5);
    EXPECT_EQ(settings.ToneSeconds(), 45.0);
}

// The tuning is stored by name; the command line's names replace the stored
// ones one by one; names that no longer resolve read as the defaults.
TEST_F(SettingsFile, TheTuningIsStoredByNameAndTheOptionsReplaceIt) {
    // A Scala scale of two degrees, 3/2 and the octave 2/1; the starting 1/1 is not listed, hence
    // the two degreeCents below.
    const std::string scale = folder->Folder() + "/fifths.scl";
    std::ofstream(scale) << "Two pitches\n2\n3/2\n2/1\n";
    {
        TSettings settings;
        EXPECT_EQ(settings.Temperament(), "equal");
        EXPECT_EQ(settings.TuningKey(), "C");
        EXPECT_EQ(settings.Transposition(), "C");
        EXPECT_EQ(settings.Instrument(), "");
        settings.SetTemperament(scale);
        settings.SetTuningKey("Eb");
        settings.SetTransposition("F");
        settings.SetInstrument("cello");
    }
    {
        const TSettings settings;
        const meter::TMeterSettings stored = settings.Reading(CardSource);
        EXPECT_EQ(stored.tuning.name, scale);
        EXPECT_EQ(stored.tuning.degreeCents.size(), 2u);
        // Semitones above C: Eb is 3.
        EXPECT_EQ(stored.tuning.keyPitchClass, 3);
        // Counted from the sounding note up to the written one: F up to C is 7, not the 5 from C
        // up to F.
        EXPECT_EQ(stored.tuning.transpositionSemitones, 7);
        EXPECT_EQ(stored.strings.name, "cello");

        // The choice lists temperament, key, transposition and instrument. An unset entry keeps
        // the stored name, while an empty instrument counts as given and means none.
        const meter::TMeterSettings chosen =
            settings.Reading(CardSource, std::nullopt, std::nullopt, {"meantone", std::nullopt, "C", ""});
        EXPECT_EQ(chosen.tuning.name, "meantone");
        EXPECT_EQ(chosen.tuning.keyPitchClass, 3);  // the stored key
        EXPECT_EQ(chosen.tuning.transpositionSemitones, 0);
        EXPECT_TRUE(chosen.strings.strings.empty());
    }
    // The settings hold the scale's path and not its pitches, so deleting the file changes what
    // they give.
    std::remove(scale.c_str());
    EXPECT_EQ(TSettings().Temperament(), "equal");  // the scale file went away
    // Each turn stores one name that does not resolve beside three that do. The setters take it
    // without complaint; the fallback comes on reading. The comparisons below go through
    // std::string because == on two char pointers would compare addresses.
    for (const auto& [key, value] : {std::pair{"temperament", "werkmeister"}, std::pair{"key", "H"},
                                     std::pair{"transposition", "A"}, std::pair{"instrument", "banjo"}}) {
        TSettings settings;
        settings.SetTemperament(key == std::string("temperament") ? value : "equal");
        settings.SetTuningKey(key == std::string("key") ? value : "C");
        settings.SetTransposition(key == std::string("transposition") ? value : "C");
        settings.SetInstrument(key == std::string("instrument") ? value : "");
        EXPECT_TRUE(settings.Reading(CardSource).tuning.IsEqualConcert()) << key;
        EXPECT_EQ(settings.Reading(CardSource).tuning.keyPitchClass, 0) << key;
        EXPECT_TRUE(settings.Reading(CardSource).strings.strings.empty()) << key;
    }
}

// A stored keyboard map lays the stored tuning; a stored scale or map that
// can no longer be read (gone, a named pipe that would hold the reading up)
// gives the default and one line that says so, unless the command line
// replaces it.
TEST_F(SettingsFile, AStoredScaleOrMapThatCannotBeReadIsToldAndLeftOut) {
    // In Scala's keyboard map format: size 0 for a plain one-to-one map, keys 0 to 127, middle key
    // 60, and reference key 69 (A4) at 415 Hz.
    const std::string map = folder->Folder() + "/baroque.kbm";
    std::ofstream(map) << "0\n0\n127\n60\n69\n415\n0\n";
    const std::string pipe = folder->Folder() + "/pipe.scl";
    // Opening a pipe for reading waits until someone opens it for writing, and nobody does here,
    // so code that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    {
        TSettings settings;
        EXPECT_EQ(settings.KeyboardMap(), "");
        settings.SetTemperament("meantone");
        settings.SetKeyboardMap(map);
    }
    {
        const TSettings settings;
        EXPECT_EQ(settings.KeyboardMap(), map);
        // The 440.0 passed in loses to the stored map: a map that is in use sets the reference
        // even over a given A4.
        const meter::TMeterSettings stored = settings.Reading(CardSource, 440.0);
        EXPECT_DOUBLE_EQ(stored.a4Hz, 415.0);  // the map's reference replaces A4
        EXPECT_EQ(stored.tuning.name, "meantone");
        // Measured from A4 = 440, 415 Hz would be close to G#4; the name A4 shows that the notes
        // moved with the reference.
        EXPECT_EQ(meter::NearestNote(415.0, stored.a4Hz, stored.tuning).name, "A4");
        EXPECT_TRUE(settings.StoredTuningTroubles().empty());
        // An empty map name switches the stored map off, whereas leaving it unset would keep it.
        // With the map gone, the given 440.0 counts again.
        tonwick::TTuningChoice none;
        none.keyboardMap = "";
        EXPECT_DOUBLE_EQ(settings.Reading(CardSource, 440.0, std::nullopt, none).a4Hz, 440.0);
    }
    {
        TSettings settings;
        // Two different failures: the pipe exists but is no regular file, and the name with .kbm
        // added does not exist at all.
        settings.SetTemperament(pipe);
        settings.SetKeyboardMap(pipe + ".kbm");
    }
    const TSettings settings;
    EXPECT_EQ(settings.Temperament(), "equal");
    EXPECT_EQ(settings.KeyboardMap(), "");
    EXPECT_TRUE(settings.Reading(CardSource).tuning.IsEqualConcert());
    // One line for each stored name that fails, the temperament before the map, each ending with
    // what is used instead.
    EXPECT_EQ(settings.StoredTuningTroubles(),
              (std::vector<std::string>{
                  "The stored temperament cannot be used (" + pipe + ": not a regular file); equal temperament instead",
                  "The stored keyboard map cannot be used (" + pipe +
                      ".kbm: cannot be read (No such file or directory)); none instead"}));
    // Both unusable names are replaced here, so neither is needed and there is nothing to tell.
    tonwick::TTuningChoice chosen;
    chosen.temperament = "just";
    chosen.keyboardMap = "";
    EXPECT_TRUE(settings.StoredTuningTroubles(chosen).empty());
    ::unlink(pipe.c_str());

    // A map that reads but lays nothing: its reference key plays no degree.
    std::ofstream(map) << "12\n0\n127\n60\n61\n440\n12\n0\nx\n";
    {
        TSettings stored;
        // Replaces the pipe stored above, so that the map's line is the only one expected.
        stored.SetTemperament("equal");
        stored.SetKeyboardMap(map);
    }
    // The map starts at middle key 60 with the entries 0 and x: key 60 plays degree 0, and key 61,
    // the reference, falls on x, which plays nothing. The 440 Hz therefore has no degree to be
    // attached to.
    EXPECT_EQ(TSettings().StoredTuningTroubles(),
              std::vector<std::string>{"The stored keyboard map cannot be used (key 61 (the reference) plays no "
                                       "degree of the scale); none instead"});
    // The rejected map's 440 Hz must not leak through: the given 442.0 stands.
    EXPECT_DOUBLE_EQ(TSettings().Reading(CardSource, 442.0).a4Hz, 442.0);
}

}  // namespace
