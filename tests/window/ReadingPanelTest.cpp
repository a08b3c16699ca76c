// The precise reading in the program's window: the reading panel built by
// the window's extras beside the five designed controls, fed by the
// reading source while the window records from the simulated device; its
// settings dialog with the calibration; and the cents gauge's drawing.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ReadingSource.h"
#include "app/Settings.h"
#include "app/U_Tonwick.h"
#include "app/window/MainWindow.h"
#include "app/window/PlotViews.h"
#include "app/window/ReadingPanel.h"
#include "app/window/WindowExtras.h"
#include "app/window/WindowLayout.h"
#include "platform/SimulatedWaveIn.h"
#include "platform/qt/QtWindow.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/window/WindowFixture.h"

namespace {

using window_tests::WaitFor;

// A tone on bin 327 (440.0848 Hz), where every estimator is exact to far
// below 0.001 Hz: the checks are about what reaches the views.
constexpr double BinToneHz = 327.0 * 11025.0 / 8192.0;
// Around the midpoint 128 this swings from 28 to 228, well inside 0 .. 255, so the default tone
// does not clip.
constexpr double ToneAmplitude = 100.0;  // of the 8-bit range's 128
// Far smaller than the corrections under test: 1000 ppm moves the tone by 0.44 Hz.
constexpr double ToleranceHz = 0.005;
// At 440 Hz this is about 0.013 Hz, and it leaves room for the label's rounding to two decimals.
constexpr double ToleranceCents = 0.05;

// Positive when `hz` lies above the reference, 1200 to the octave: 440.0848 Hz against 440 Hz
// gives +0.33.
double CentsBetween(double hz, double referenceHz) { return 1200.0 * std::log2(hz / referenceHz); }

// The number at the start of a label's text ("440.0848 Hz ± ...", "+0.33 cents").
double Number(const QLabel* label) { return label->text().section(QLatin1Char(' '), 0, 0).toDouble(); }

class ReadingWindow : public ::testing::Test {
protected:
    // The simulated device is installed before a window exists, so the window assembled later
    // finds it in place. A failed assertion here makes GoogleTest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(config.IsValid());
        device = platform::TSimulatedWaveIn::Install();
    }

    // The window as the program assembles it (TMainWindow), from the stored
    // settings as they stand now; then the window is shown.
    void Open(bool fromFile = false) {
        tonwick::TOptions options;
        if (fromFile) options.InputFile = "tone.wav";
        assembled.emplace(tonwick::MakeRunRequest(options));
        source = &assembled->Source();
        extras = assembled->Extras();
        Window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window(), 10000));
    }

    // After Open.
    vcl::TQtWindow& Window() { return assembled->Window(); }
    TForm1& Form() { return assembled->Form(); }

    tonwick::TReadingPanel& Panel() { return extras->Reading(); }

    // Records `count` contiguous buffers of a tone (silence for amplitude
    // 0), each handled before the next; samples beyond the 8-bit range clip.
    void Record(int count, double hz = BinToneHz, double amplitude = ToneAmplitude) {
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t> bytes(CaptureBufferSize);
            for (int t = 0; t < CaptureBufferSize; ++t) {
                // The phase counts from the first sample ever recorded, not from the start of the
                // buffer, so consecutive buffers join without a jump in the wave.
                const double x = 128.0 + amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(recorded + t) /
                                                              CaptureSampleRate);
                // Clamping must come before the cast: a sample of 268 becomes 255, as in a
                // clipping converter, whereas the bare cast would wrap it to 12.
                bytes[static_cast<std::size_t>(t)] = static_cast<uint8_t>(std::clamp(std::lround(x), 0L, 255L));
            }
            recorded += CaptureBufferSize;
            // Taken before the buffer is handed over, so the wait below cannot miss a buffer that
            // is handled at once.
            const int target = Form().GetBufferCount() + 1;
            ASSERT_EQ(device->Record(bytes.data(), bytes.size()), bytes.size());
            ASSERT_TRUE(WaitFor([&] { return Form().GetBufferCount() >= target; }));
        }
    }

    // The click returns while the dialog stays open, so a test can go on recording and watch the
    // dialog react.
    tonwick::TReadingSettingsDialog& OpenDialog() {
        Panel().SettingsButton()->click();
        EXPECT_NE(Panel().SettingsDialog(), nullptr);
        return *Panel().SettingsDialog();
    }

    // Goes through the real OK button, so the values take the same route as a user's.
    void PressOk(tonwick::TReadingSettingsDialog& dialog) {
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }

    const tonwick::test::TPrivateSettings config;
    std::shared_ptr<platform::TSimulatedWaveIn> device;
    std::optional<tonwick::TMainWindow> assembled;
    tonwick::TReadingSource* source = nullptr;
    tonwick::TWindowExtras* extras = nullptr;
    // Samples sent so far in this test; it carries the phase of the tone from one buffer to the
    // next.
    int64_t recorded = 0;
};

TEST_F(ReadingWindow, ShowsEachBuffersReadingAndNoToneInSilence) {
    Open();
    Window().StartBtnWidget()->click();
    Record(3);
    tonwick::TReadingPanel& panel = Panel();
    ASSERT_TRUE(source->LastReading() && source->LastReading()->tone);
    EXPECT_EQ(panel.PreciseLabel()->text().toStdString(), tonwick::FormatPreciseHz(*source->LastReading()));
    EXPECT_NEAR(Number(panel.PreciseLabel()), BinToneHz, ToleranceHz) << panel.PreciseLabel()->text().toStdString();
    EXPECT_TRUE(panel.PreciseLabel()->text().contains(QStringLiteral(" Hz \u00b1 ")));
    EXPECT_EQ(panel.NoteLabel()->text(), QStringLiteral("A4"));
    EXPECT_NEAR(Number(panel.CentsLabel()), CentsBetween(BinToneHz, 440.0), ToleranceCents);
    EXPECT_TRUE(panel.CentsLabel()->text().endsWith(QStringLiteral(" cents")));
    ASSERT_TRUE(panel.Gauge()->Cents());
    EXPECT_NEAR(*panel.Gauge()->Cents(), CentsBetween(BinToneHz, 440.0), ToleranceCents);
    const double levelDbfs = 20.0 * std::log10(ToneAmplitude / 128.0 / std::sqrt(2.0));  // -5.15
    EXPECT_NEAR(Number(panel.LevelLabel()), levelDbfs, 0.15);
    EXPECT_TRUE(panel.LevelLabel()->text().endsWith(QStringLiteral(" dBFS")));
    EXPECT_NEAR(panel.LevelMeter()->LevelDbfs(), levelDbfs, 0.15);
    EXPECT_FALSE(panel.ClipLight()->Lit());
    // The designed read-out goes on as before.
    EXPECT_EQ(Window().FreqDisplaytextWidget()->text(), QStringLiteral("440 Hz"));

    Record(1, BinToneHz, 0.0);
    EXPECT_EQ(panel.PreciseLabel()->text(), QStringLiteral("no tone"));
    EXPECT_EQ(panel.NoteLabel()->text(), QString());
    EXPECT_EQ(panel.CentsLabel()->text(), QString());
    EXPECT_FALSE(panel.Gauge()->Cents());
    EXPECT_EQ(panel.LevelLabel()->text(), QStringLiteral("-inf dBFS"));
}

// The uncertainty to two significant digits and the value to the same
// decimals, in the panel and in the spectrum's label, however small it is.
TEST_F(ReadingWindow, TheUncertaintyShowsTwoSignificantDigits) {
    Open();
    struct TCase {
        double hz, uncertaintyHz;
        const char* text;
    };
    for (const TCase c : {TCase{441.78267912, 1e-7, "441.782679 Hz \u00b1 1.0e-07"},
                          TCase{441.78267912, 7.3e-8, "441.782679 Hz \u00b1 7.3e-08"},
                          TCase{440.0021349, 0.0015, "440.0021 Hz \u00b1 0.0015"},
                          TCase{440.0021349, 0.000012, "440.002135 Hz \u00b1 0.000012"}}) {
        meter::TReading reading;
        reading.tone = true;
        reading.hz = c.hz;
        reading.uncertaintyHz = c.uncertaintyHz;
        reading.note = {"A4", 1.0};
        Panel().ShowReading(reading);
        EXPECT_EQ(Panel().PreciseLabel()->text(), QString::fromUtf8(c.text));
        EXPECT_FALSE(Panel().PreciseLabel()->text().contains(QStringLiteral("0.000000")));
    }
}

TEST_F(ReadingWindow, ClipLightStaysLitUntilClicked) {
    Open();
    Window().StartBtnWidget()->click();
    Record(1);
    EXPECT_FALSE(Panel().ClipLight()->Lit());
    // The wave would run from -12 to 268, so both its peaks and its troughs are cut off.
    Record(1, BinToneHz, 140.0);  // beyond 0 .. 255
    EXPECT_TRUE(Panel().ClipLight()->Lit());
    // The light latches: later buffers without clipping must not put it out, only the click does.
    Record(2);
    EXPECT_TRUE(Panel().ClipLight()->Lit()) << "clean buffers leave it lit";
    QTest::mouseClick(Panel().ClipLight(), Qt::LeftButton);
    EXPECT_FALSE(Panel().ClipLight()->Lit());
    Record(1);
    EXPECT_FALSE(Panel().ClipLight()->Lit());
}

TEST_F(ReadingWindow, LeavesTheDesignedControlsWhereTheyWereAndKeepsToTheFreeArea) {
    Open();
    // The plots widen the window (PlotViews.h); the designed controls stay.
    EXPECT_EQ(Window().size(), tonwick::PlotWindowClientSize);
    EXPECT_EQ(Window().Memo1Widget()->geometry(), QRect(32, 24, 537, 497));
    EXPECT_EQ(Window().StartBtnWidget()->geometry(), QRect(624, 32, 75, 25));
    EXPECT_EQ(Window().StopBtnWidget()->geometry(), QRect(744, 32, 75, 25));
    // The bottom line follows the widened window: full width, the last 20 pixels.
    EXPECT_EQ(Window().StaticText1Widget()->geometry(),
              QRect(0, tonwick::PlotWindowClientSize.height() - 20, tonwick::PlotWindowClientSize.width(), 20));
    EXPECT_EQ(Window().FreqDisplaytextWidget()->pos(), QPoint(664, 160));

    // Geometry is relative to the parent widget, so the panel can be compared directly with the
    // controls beside it.
    const QRect panel = Panel().geometry();
    EXPECT_TRUE(Panel().isVisible());
    EXPECT_TRUE(QRect(QPoint(0, 0), Window().size()).contains(panel));
    EXPECT_GT(panel.left(), Window().Memo1Widget()->geometry().right());
    // Under the read-out at its widest caption, above the log's controls
    // (from y 470), clear of the input selector (y 70 .. 100).
    Window().FreqDisplaytext().SetCaption("5511 Hz");
    // The caption set above changes the read-out's size, so its geometry is fetched again here.
    EXPECT_FALSE(panel.intersects(Window().FreqDisplaytextWidget()->geometry()))
        << "read-out bottom " << Window().FreqDisplaytextWidget()->geometry().bottom();
    EXPECT_LT(panel.bottom(), 470);
    for (QWidget* designed :
         {static_cast<QWidget*>(Window().Memo1Widget()), static_cast<QWidget*>(Window().StartBtnWidget()),
          static_cast<QWidget*>(Window().StopBtnWidget()), static_cast<QWidget*>(Window().StaticText1Widget())})
        EXPECT_FALSE(panel.intersects(designed->geometry()));
    // Everything of the panel lies inside it.
    for (const QWidget* child : Panel().findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(Panel().rect().contains(child->geometry())) << child->metaObject()->className();
}

// A label beside the read-out says what its figure is; the read-out's
// caption, place and font stay as designed, its text as the board writes it.
TEST_F(ReadingWindow, TheReadoutIsLabelledTheStrongestComponentAndStaysAsDesigned) {
    Open();
    QLabel* note = extras->ReadoutNote();
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text().simplified(), QStringLiteral("strongest component"));
    Window().StartBtnWidget()->click();
    Record(2);
    EXPECT_EQ(Window().FreqDisplaytextWidget()->pos(), QPoint(664, 160));
    EXPECT_EQ(Window().FreqDisplaytextWidget()->text(), QStringLiteral("440 Hz"));
    // Beside it, level with its digits, clear of it at its widest and of the panel.
    for (const char* caption : {"0 Hz", "5511 Hz"}) {
        Window().FreqDisplaytext().SetCaption(caption);
        const QRect readout = Window().FreqDisplaytextWidget()->geometry();
        EXPECT_FALSE(note->geometry().intersects(readout)) << caption;
        EXPECT_LT(note->geometry().right(), readout.left()) << caption;
        EXPECT_GT(note->geometry().center().y(), readout.top()) << caption;
        EXPECT_LT(note->geometry().center().y(), readout.bottom()) << caption;
    }
    EXPECT_FALSE(note->geometry().intersects(Panel().geometry()));
    const QRect lines = note->fontMetrics().boundingRect(note->contentsRect(), Qt::TextWordWrap, note->text());
    EXPECT_TRUE(note->contentsRect().contains(lines)) << "the label's two lines fit";
}

TEST_F(ReadingWindow, StoredSettingsAreReadAtStart) {
    {
        // The inner block ends this settings object before the window is built and reads the
        // stored values.
        tonwick::TSettings stored;
        stored.SetA4Hz(432.0);
        stored.SetClockPpm(tonwick::DefaultInputName, 1000.0);
    }
    Open();
    EXPECT_EQ(Panel().SettingsLabel()->text(), QStringLiteral("A4 432 Hz, clock +1000.0 ppm"));
    Window().StartBtnWidget()->click();
    Record(2);
    // A correction of +1000 ppm multiplies the measured frequency by 1.001: 440.0848 Hz is shown
    // as 440.5249 Hz.
    EXPECT_NEAR(Number(Panel().PreciseLabel()), BinToneHz * 1.001, ToleranceHz);
    // Both settings enter here: 440.5249 Hz lies about 33.83 cents above an A4 of 432 Hz.
    EXPECT_NEAR(Number(Panel().CentsLabel()), CentsBetween(BinToneHz * 1.001, 432.0), ToleranceCents);
}

TEST_F(ReadingWindow, SettingsDialogAppliesAtOnceAndStores) {
    Open();
    Window().StartBtnWidget()->click();
    Record(2);
    tonwick::TReadingSettingsDialog& dialog = OpenDialog();
    EXPECT_EQ(dialog.A4Box()->value(), 440.0);
    EXPECT_EQ(dialog.PpmBox()->value(), 0.0);
    EXPECT_EQ(dialog.RateBox()->value(), 10.0);
    dialog.A4Box()->setValue(442.0);
    dialog.PpmBox()->setValue(1000.0);
    dialog.RateBox()->setValue(20.0);
    PressOk(dialog);
    EXPECT_EQ(source->ReadingsPerSecond(), 20.0);  // from the next Start

    EXPECT_EQ(source->Settings().a4Hz, 442.0);
    EXPECT_EQ(source->Settings().clockPpm, 1000.0);
    // The last reading follows without waiting for a buffer.
    EXPECT_NEAR(Number(Panel().PreciseLabel()), BinToneHz * 1.001, ToleranceHz);
    EXPECT_NEAR(Number(Panel().CentsLabel()), CentsBetween(BinToneHz * 1.001, 442.0), ToleranceCents);
    EXPECT_EQ(Panel().SettingsLabel()->text(), QStringLiteral("A4 442 Hz, clock +1000.0 ppm"));
    const tonwick::TSettings stored;
    EXPECT_EQ(stored.A4Hz(), 442.0);
    EXPECT_EQ(stored.ClockPpm(tonwick::DefaultInputName), 1000.0);
    EXPECT_EQ(stored.ReadingsPerSecond(), 20.0);
}

// The tuning chosen in the dialog renames the last reading at once (A4
// keeps its frequency in every temperament; a Bb instrument writes it B4),
// shows the nearest string and is stored by name.
TEST_F(ReadingWindow, TheTuningChosenInTheDialogNamesTheNoteAndTheString) {
    Open();
    EXPECT_EQ(Panel().TuningLabel()->text(), QString());
    Window().StartBtnWidget()->click();
    Record(2);
    tonwick::TReadingSettingsDialog& dialog = OpenDialog();
    EXPECT_EQ(dialog.TemperamentBox()->currentText(), QStringLiteral("equal"));
    EXPECT_EQ(dialog.InstrumentBox()->currentText(), QStringLiteral("none"));
    dialog.TemperamentBox()->setCurrentText(QStringLiteral("meantone"));
    dialog.KeyBox()->setCurrentText(QStringLiteral("D"));
    dialog.TranspositionBox()->setCurrentText(QStringLiteral("Bb"));
    // The instruments by their names and strings.
    EXPECT_GE(dialog.InstrumentBox()->findText(QStringLiteral("Guitar, standard: E2 A2 D3 G3 B3 E4")), 1);
    EXPECT_GE(dialog.InstrumentBox()->findText(QStringLiteral("Bass, 5 strings: B0 E1 A1 D2 G2")), 1);
    dialog.InstrumentBox()->setCurrentText(QStringLiteral("Violin: G3 D4 A4 E5"));
    EXPECT_EQ(dialog.InstrumentBox()->currentData().toString(), QStringLiteral("violin"));
    PressOk(dialog);

    EXPECT_EQ(source->Settings().tuning.name, "meantone");
    EXPECT_EQ(source->Settings().tuning.keyPitchClass, 2);
    EXPECT_EQ(Panel().NoteLabel()->text(), QStringLiteral("B4"));
    EXPECT_NEAR(Number(Panel().CentsLabel()), CentsBetween(BinToneHz, 440.0), ToleranceCents);
    EXPECT_EQ(Panel().TuningLabel()->text().section(QStringLiteral("   "), 0, 0), QStringLiteral("meantone on D, Bb"));
    EXPECT_TRUE(Panel().TuningLabel()->text().contains(QStringLiteral("string B4 +0.33 cents")))
        << Panel().TuningLabel()->text().toStdString();
    const tonwick::TSettings stored;
    EXPECT_EQ(stored.Temperament(), "meantone");
    EXPECT_EQ(stored.TuningKey(), "D");
    EXPECT_EQ(stored.Transposition(), "Bb");
    EXPECT_EQ(stored.Instrument(), "violin");
}

// A keyboard map chosen in the dialog sets A4 and the key (their boxes disabled meanwhile)
// and is stored; without it A4 is the stored one again.
TEST_F(ReadingWindow, AKeyboardMapChosenInTheDialogSetsA4) {
    const std::string map = config.Folder() + "/a441.kbm";
    std::ofstream(map) << "! a441.kbm\n0\n0\n127\n60\n69\n441.0\n0\n";
    Open();
    Window().StartBtnWidget()->click();
    Record(2);
    tonwick::TReadingSettingsDialog& dialog = OpenDialog();
    EXPECT_EQ(dialog.KeyboardMapBox()->currentText(), QStringLiteral("none"));
    EXPECT_TRUE(dialog.A4Box()->isEnabled());
    ASSERT_TRUE(dialog.ChooseKeyboardMap(QString::fromStdString(map)));
    EXPECT_FALSE(dialog.A4Box()->isEnabled());
    EXPECT_FALSE(dialog.KeyBox()->isEnabled());
    PressOk(dialog);

    EXPECT_DOUBLE_EQ(source->Settings().a4Hz, 441.0);
    EXPECT_EQ(Panel().NoteLabel()->text(), QStringLiteral("A4"));
    EXPECT_NEAR(Number(Panel().CentsLabel()), CentsBetween(BinToneHz, 441.0), ToleranceCents);
    {
        const tonwick::TSettings stored;
        EXPECT_EQ(stored.KeyboardMap(), map);
        EXPECT_EQ(stored.A4Hz(), 440.0);  // the map's A4 is not stored as A4
    }

    tonwick::TReadingSettingsDialog& again = OpenDialog();
    EXPECT_EQ(again.KeyboardMapBox()->currentText(), QStringLiteral("a441.kbm"));
    again.KeyboardMapBox()->setCurrentIndex(0);
    EXPECT_TRUE(again.A4Box()->isEnabled());
    EXPECT_EQ(again.A4Box()->value(), 440.0);
    PressOk(again);
    EXPECT_DOUBLE_EQ(source->Settings().a4Hz, 440.0);
    EXPECT_EQ(tonwick::TSettings().KeyboardMap(), "");
}

// A stored scale that is a named pipe (it once kept the window from
// appearing) gives equal temperament and a memo line, before Start and after.
TEST_F(ReadingWindow, AStoredScaleThatCannotBeReadIsSaidInTheMemo) {
    const std::string pipe = config.Folder() + "/pipe.scl";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    tonwick::TSettings().SetTemperament(pipe);
    const std::string line =
        "The stored temperament cannot be used (" + pipe + ": not a regular file); equal temperament instead";
    const auto listed = [&] {
        int count = 0;
        for (int i = 0; i < Form().Memo1->Count(); ++i) count += Form().Memo1->Line(i) == line ? 1 : 0;
        return count;
    };
    Open();
    EXPECT_EQ(listed(), 1);
    EXPECT_TRUE(source->Settings().tuning.IsEqualConcert());
    Window().StartBtnWidget()->click();
    Record(1);
    EXPECT_EQ(listed(), 1);
    Window().StopBtnWidget()->click();
    Window().StartBtnWidget()->click();
    EXPECT_EQ(listed(), 0);  // said at the first Start only
    ::unlink(pipe.c_str());
}

TEST_F(ReadingWindow, CalibrationAgainstATypedReferenceSetsTheCorrection) {
    // A correction already in force must not enter the measurement.
    tonwick::TSettings().SetClockPpm(tonwick::DefaultInputName, 500.0);
    Open();
    Window().StartBtnWidget()->click();
    Record(1);
    tonwick::TReadingSettingsDialog& dialog = OpenDialog();
    // The card runs 200 ppm fast: the reference tone reads BinToneHz.
    dialog.ReferenceBox()->setValue(BinToneHz * (1.0 + 200e-6));
    const double referenceHz = dialog.ReferenceBox()->value();  // as the box rounded it
    // About 200 ppm. If the 500 ppm already in force entered the measurement, the tone would count
    // as 440.3049 Hz and the result would be near -300 ppm.
    const double expectedPpm = meter::CalibrationPpm(referenceHz, BinToneHz);
    // Calibration needs a running input, hence the Start and the first buffer before it. The
    // button stays disabled while the dialog listens.
    dialog.CalibrateButton()->click();
    EXPECT_TRUE(dialog.Calibrating());
    EXPECT_FALSE(dialog.CalibrateButton()->isEnabled());
    EXPECT_TRUE(dialog.CalibrationStatus()->text().startsWith(QStringLiteral("Listening")))
        << dialog.CalibrationStatus()->text().toStdString();
    // Exactly as many steady buffers as the calibration asks for, after which it must end by
    // itself.
    Record(tonwick::CalibrationBuffers);
    EXPECT_FALSE(dialog.Calibrating());
    EXPECT_TRUE(dialog.CalibrationStatus()->text().startsWith(QStringLiteral("Steady: +")))
        << dialog.CalibrationStatus()->text().toStdString();
    // The result goes into the box first; it is stored and used when OK is pressed.
    EXPECT_NEAR(dialog.PpmBox()->value(), expectedPpm, 1.0);
    PressOk(dialog);
    // The dialog may disappear only once the event loop has run, so this waits for the panel's
    // pointer to become null.
    EXPECT_TRUE(WaitFor([&] { return Panel().SettingsDialog() == nullptr; })) << "OK closes the dialog";

    EXPECT_NEAR(tonwick::TSettings().ClockPpm(tonwick::DefaultInputName), expectedPpm, 1.0);
    Record(1);
    // With the new correction the same tone reads as the reference, which is the point of
    // calibrating.
    EXPECT_NEAR(Number(Panel().PreciseLabel()), referenceHz, ToleranceHz);
}

TEST_F(ReadingWindow, CalibrationSaysWhyThereIsNoResult) {
    Open();
    tonwick::TReadingSettingsDialog& dialog = OpenDialog();
    dialog.ReferenceBox()->setValue(440.0);
    // Not started yet: the dialog must refuse at once with a reason, and not begin listening to
    // nothing.
    dialog.CalibrateButton()->click();
    EXPECT_FALSE(dialog.Calibrating());
    EXPECT_EQ(dialog.CalibrationStatus()->text(),
              QStringLiteral("Press Start first: the calibration listens to the running input."));

    // The dialog stays open across Start, so the second attempt uses the same reference value.
    Window().StartBtnWidget()->click();
    dialog.CalibrateButton()->click();
    // 15 s of input are 21 buffers.
    Record(21, 2.0 * BinToneHz);
    // A buffer lasts 8192 / 11025 = 0.743 s, so 20 buffers are 14.86 s, just short of the limit,
    // and the 21st brings 15.60 s.
    EXPECT_FALSE(dialog.Calibrating());
    EXPECT_TRUE(dialog.CalibrateButton()->isEnabled());
    const QString status = dialog.CalibrationStatus()->text();
    // The tone is steady but an octave too high, 2 * 440.0848 = 880.17 Hz, so the message names
    // what was heard instead of taking it for the reference.
    EXPECT_TRUE(status.startsWith(QStringLiteral("No steady tone near 440 Hz within 15 s (a steady 880.")))
        << status.toStdString();
    // A failed calibration leaves the correction as it was.
    EXPECT_EQ(dialog.PpmBox()->value(), 0.0);
}

TEST_F(ReadingWindow, TheCorrectionBelongsToTheInput) {
    constexpr const char* Source = "alsa_input.usb-Tonwick_Test-00.analog-mono";
    tonwick::TSettings().SetClockPpm(Source, 50.0);
    Open();
    EXPECT_EQ(Panel().InputName(), std::string(tonwick::DefaultInputName));
    EXPECT_EQ(source->Settings().clockPpm, 0.0);
    Panel().SetInputName(Source);
    EXPECT_EQ(source->Settings().clockPpm, 50.0);
    EXPECT_EQ(Panel().SettingsLabel()->text(), QStringLiteral("A4 440 Hz, clock +50.0 ppm"));
    tonwick::TReadingSettingsDialog& dialog = OpenDialog();
    EXPECT_EQ(dialog.PpmBox()->value(), 50.0);
    dialog.PpmBox()->setValue(60.0);
    PressOk(dialog);
    const tonwick::TSettings stored;
    EXPECT_EQ(stored.ClockPpm(Source), 60.0);
    EXPECT_EQ(stored.ClockPpm(tonwick::DefaultInputName), 0.0);
}

TEST_F(ReadingWindow, ASoundFilesCorrectionIsForTheRunOnly) {
    tonwick::TSettings().SetClockPpm(tonwick::DefaultInputName, 1000.0);
    Open(true);
    EXPECT_EQ(Panel().InputName(), std::string(tonwick::SoundFileInputName));
    EXPECT_EQ(source->Settings().clockPpm, 0.0) << "a file's rate is exact";
    tonwick::TReadingSettingsDialog& dialog = OpenDialog();
    dialog.PpmBox()->setValue(25.0);
    PressOk(dialog);
    EXPECT_EQ(source->Settings().clockPpm, 25.0);
    EXPECT_EQ(tonwick::TSettings().ClockPpm(tonwick::DefaultInputName), 1000.0);
}

// The gauge's needle, drawn in the palette's highlight colour, stands where
// its cents put it on the scale from -50 to +50.
class CentsGauge : public ::testing::TestWithParam<double> {};

TEST_P(CentsGauge, DrawsTheNeedleAtItsCents) {
    tonwick::TCentsGauge gauge(nullptr);
    // A fixed width makes the needle's place computable in pixels.
    gauge.resize(320, 46);
    gauge.SetCents(GetParam());
    // grab() renders the widget into a pixmap without showing it on screen.
    const QImage image = gauge.grab().toImage();
    const QRgb needle = gauge.palette().color(QPalette::Highlight).rgb();
    int sum = 0, count = 0;
    // Scans the row at half height and averages the columns in the needle's colour, which gives
    // the needle's centre whatever its thickness.
    for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, image.height() / 2) == needle) {
            sum += x;
            ++count;
        }
    // Without a hit there is no needle, and the average below would divide by zero.
    ASSERT_GT(count, 0);
    // The scale runs from 14 px to the width less 14 px (frame and margins).
    const double expectedX = 14.0 + (GetParam() + 50.0) / 100.0 * (320.0 - 28.0);
    // The scale is 320 - 28 = 292 px wide, so -50 falls at 14, 0 at 160 and 49.9 at about 305.7.
    EXPECT_NEAR(static_cast<double>(sum) / count, expectedX, 2.0);

    // Without a value the gauge must drop the needle, not leave it where it was or park it at 0.
    gauge.SetCents(std::nullopt);
    const QImage empty = gauge.grab().toImage();
    for (int x = 0; x < empty.width(); ++x) EXPECT_NE(empty.pixel(x, empty.height() / 2), needle) << x;
}

// Takes the left end, the middle, nearly the right end and two places between, so both a shift and
// a wrong scale factor would show.
INSTANTIATE_TEST_SUITE_P(Cents, CentsGauge, ::testing::Values(-50.0, -17.5, 0.0, 3.0, 49.9));

}  // namespace
