// Choosing the input, live on a private PulseAudio daemon whose two null
// sinks play different tones: `tonwick --list-inputs` and `--input-device`
// as scripts meet them, and the window's input selector (the Qt window with
// its logic, as the program wires it) listing the sources, remembering the
// choice in a temporary configuration folder, falling back when the
// remembered input is missing, following sources that come and go.
#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ReadingSource.h"
#include "app/Settings.h"
#include "app/U_Tonwick.h"
#include "app/window/InputSelector.h"
#include "app/window/MainWindow.h"
#include "app/window/WindowExtras.h"
#include "platform/qt/QtWindow.h"
#include "platform/wavein/WaveInBackends.h"
#include "tests/live/LiveSupport.h"
#include "tests/support/PulseSandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using namespace live_test;
using tonwick::test::TPulseSandbox;
namespace fs = std::filesystem;

constexpr int FirstToneHz = 440;
constexpr int SecondToneHz = 1000;
const std::string FirstLabel = std::string("Monitor of ") + TPulseSandbox::SinkDescription;
const std::string SecondLabel = std::string("Monitor of ") + TPulseSandbox::SecondSinkDescription;
constexpr const char* LostPrefix = "Recording device lost, recording stopped: ";

::testing::AssertionResult StartWithTwoTones(TPulseSandbox& pulse) {
    std::string error;
    if (!pulse.Start(&error) || !pulse.PlayTone(FirstToneHz, 0.5, &error) ||
        !pulse.PlaySecondTone(SecondToneHz, 0.5, &error))
        return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// ------------------------------------------------------------ command line

class InputCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        TONWICK_SKIP_WITHOUT_PULSEAUDIO();
        ASSERT_TRUE(StartWithTwoTones(pulse));
    }

    // Runs the program to its end; its exit status, -1 if it did not end.
    int Run(const std::vector<std::string>& args) {
        std::string error;
        std::vector<std::string> argv{TONWICK_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!program.Start(argv, ::testing::TempDir() + "tonwick-inputs-" + TestName() + ".err", &error)) {
            ADD_FAILURE() << error;
            return -1;
        }
        while (program.NextLine(10s)) {
        }
        const std::optional<int> status = program.Wait(10s);
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    TPulseSandbox pulse;
    TChild program;
};

TEST_F(InputCommandLine, ListInputsShowsBothMonitorsByNameAndDescription) {
    ASSERT_EQ(Run({"--list-inputs"}), 0) << program.Transcript();
    ASSERT_EQ(program.Seen().size(), 2u) << program.Transcript();
    // The name, blanks to a common column, the description.
    const std::vector<std::pair<std::string, std::string>> expected = {{TPulseSandbox::SourceName, FirstLabel},
                                                                       {TPulseSandbox::SecondSourceName, SecondLabel}};
    const std::size_t column = program.Seen()[0].find(FirstLabel);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string& line = program.Seen()[i];
        EXPECT_EQ(line.rfind(expected[i].first + "  ", 0), 0u) << line;
        EXPECT_EQ(line.find(expected[i].second), column) << line;
        EXPECT_EQ(line.substr(column), expected[i].second) << line;
    }
    EXPECT_EQ(program.Stderr(), "");
}

TEST_F(InputCommandLine, UnknownInputDeviceIsAUsageErrorThatListsNothingElse) {
    EXPECT_EQ(Run({"--console", "--input-device", "tonwick_nosuch.monitor"}), 2);
    EXPECT_TRUE(program.Seen().empty()) << program.Transcript();
    const std::string err = program.Stderr();
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_NE(err.find("--input-device"), std::string::npos) << err;
    EXPECT_NE(err.find("tonwick_nosuch.monitor"), std::string::npos) << err;
    EXPECT_NE(err.find("(try 'tonwick --list-inputs')"), std::string::npos) << "points to the list: " << err;
    EXPECT_EQ(err.find(TPulseSandbox::SourceName), std::string::npos) << "the inputs were listed: " << err;
}

struct TDeviceCase {
    const char* name;
    const char* source;
    int hz;
};

class InputDeviceConsole : public InputCommandLine, public ::testing::WithParamInterface<TDeviceCase> {};

// The console records from the named source, and the mixer shows the
// stream as Tonwick's, on that source.
TEST_P(InputDeviceConsole, ReadsTheToneOfTheNamedSource) {
    const TDeviceCase& c = GetParam();
    std::string error;
    ASSERT_TRUE(program.Start({TONWICK_PROGRAM, "--console", "--input-device", c.source},
                              ::testing::TempDir() + "tonwick-inputs-" + c.name + ".err", &error))
        << error;
    int buffers = 0;
    std::string previous;
    while (buffers < 4) {
        const std::optional<TLine> line = program.NextLine(10s);
        ASSERT_TRUE(line.has_value()) << program.Transcript();
        if (previous.rfind("Avg. buffer process time: ", 0) == 0) {
            ++buffers;
            const std::optional<int> hz = ReadoutHz(line->Text);
            ASSERT_TRUE(hz.has_value()) << line->Text;
            // The first buffer may begin before the stream settled.
            if (buffers > 1) {
                EXPECT_NEAR(*hz, c.hz, 1) << "buffer " << buffers;
            }
        }
        previous = line->Text;
    }
    std::string outputs;
    ASSERT_EQ(pulse.Pactl("list source-outputs", &outputs), 0) << outputs;
    EXPECT_NE(outputs.find("application.name = \"Tonwick\""), std::string::npos) << outputs;
    // `list short`: index, then (for an output) its source's index or (for
    // a source) its name, tab-separated.
    auto rows = [&](const std::string& what) {
        std::string text;
        EXPECT_EQ(pulse.Pactl("list short " + what, &text), 0) << text;
        std::vector<std::vector<std::string>> table;
        std::stringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::stringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
            if (fields.size() >= 2) table.push_back(fields);
        }
        return table;
    };
    std::string sourceIndex;
    for (const auto& row : rows("sources"))
        if (row[1] == c.source) sourceIndex = row[0];
    ASSERT_FALSE(sourceIndex.empty());
    const auto streams = rows("source-outputs");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0][1], sourceIndex) << "the stream is not on " << c.source;

    ASSERT_TRUE(program.Signal(SIGTERM));
    while (program.NextLine(10s)) {
    }
    const std::optional<int> status = program.Wait(10s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << program.Transcript();
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, InputDeviceConsole,
                         ::testing::Values(TDeviceCase{"First", TPulseSandbox::SourceName, FirstToneHz},
                                           TDeviceCase{"Second", TPulseSandbox::SecondSourceName, SecondToneHz}),
                         [](const auto& item) { return std::string(item.param.name); });

// ----------------------------------------------------------------- window

// The window as the program builds it, on the settings in the test's own
// configuration folder.
struct TProgramWindow {
    explicit TProgramWindow(const std::string& inputDevice = "")
        : assembled(Request(inputDevice)),
          window(assembled.Window()),
          form(assembled.Form()),
          extras(*assembled.Extras()) {
        window.show();
    }
    ~TProgramWindow() { window.close(); }

    // As the program's entry builds it for --input-device `inputDevice`.
    static tonwick::TRunRequest Request(const std::string& inputDevice) {
        tonwick::TOptions options;
        options.InputDevice = inputDevice;
        return tonwick::MakeRunRequest(options);
    }

    tonwick::TInputSelector& Selector() { return extras.InputSelector(); }
    QComboBox& Box() { return *Selector().Box(); }
    std::vector<std::string> Items() {
        std::vector<std::string> items;
        items.reserve(static_cast<std::size_t>(Box().count()));
        for (int i = 0; i < Box().count(); ++i) items.push_back(Box().itemText(i).toStdString());
        return items;
    }
    // As the user picks the item showing `text`; false when there is none.
    bool Pick(const std::string& text) {
        const int index = Box().findText(QString::fromStdString(text));
        if (index < 0) return false;
        Box().setCurrentIndex(index);
        emit Box().activated(index);
        return true;
    }
    std::string Memo() const { return window.Memo1Widget()->toPlainText().toStdString(); }
    std::vector<std::string> MemoLines() {
        std::vector<std::string> lines;
        lines.reserve(static_cast<std::size_t>(window.Memo1().Count()));
        for (int i = 0; i < window.Memo1().Count(); ++i) lines.push_back(window.Memo1().Line(i));
        return lines;
    }
    // Waits until the read-out shows `hz` (within 1 Hz).
    bool Shows(int hz, int timeoutMs = 8000) {
        return QTest::qWaitFor(
            [&] {
                const std::optional<int> shown = ReadoutHz(window.FreqDisplaytextWidget()->text().toStdString());
                return shown && *shown >= hz - 1 && *shown <= hz + 1;
            },
            timeoutMs);
    }
    std::string Readout() const { return window.FreqDisplaytextWidget()->text().toStdString(); }

    tonwick::TMainWindow assembled;
    vcl::TQtWindow& window;
    TForm1& form;
    tonwick::TWindowExtras& extras;
};

class InputWindow : public ::testing::Test {
protected:
    void SetUp() override {
        TONWICK_SKIP_WITHOUT_PULSEAUDIO();
        ASSERT_TRUE(StartWithTwoTones(pulse));
        platform::UsePulseAudioWaveIn();
        // One configuration folder per test process: Qt settles where the
        // settings live at their first use.
        privateSettings.emplace(::testing::TempDir() + "tonwick-inputs-config-" + std::to_string(::getpid()));
        ASSERT_TRUE(privateSettings->IsValid());
        config = privateSettings->Folder();
        fs::create_directories(config / "tonwick");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        app.reset();
        privateSettings.reset();
    }

    std::string Stored() const { return tonwick::TSettings().InputDevice(); }

    TPulseSandbox pulse;
    std::optional<tonwick::test::TPrivateSettings> privateSettings;
    fs::path config;
    int argc = 1;
    char name[11] = "live_tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
};

TEST_F(InputWindow, ListsTheSourcesAndTheChoiceSurvivesARestart) {
    {
        TProgramWindow w;
        EXPECT_EQ(w.Items(), (std::vector<std::string>{"Default (system)", FirstLabel, SecondLabel}));
        EXPECT_EQ(w.Box().currentIndex(), 0);
        EXPECT_EQ(w.Selector().InputName(), "");
        EXPECT_EQ(w.Box().itemData(2, Qt::ToolTipRole).toString().toStdString(), TPulseSandbox::SecondSourceName);
        std::vector<std::string> changes;
        w.Selector().OnInputChanged = [&](const std::string& input) { changes.push_back(input); };
        ASSERT_TRUE(w.Pick(SecondLabel));
        EXPECT_EQ(changes, std::vector<std::string>{TPulseSandbox::SecondSourceName});
        EXPECT_EQ(w.Selector().InputName(), TPulseSandbox::SecondSourceName);
        w.window.StartBtnWidget()->click();
        EXPECT_TRUE(w.Shows(SecondToneHz)) << w.Readout() << "\n" << w.Memo();
    }
    EXPECT_EQ(Stored(), TPulseSandbox::SecondSourceName);
    // The program again: the second source is chosen and heard.
    TProgramWindow w;
    EXPECT_EQ(w.Box().currentText().toStdString(), SecondLabel);
    EXPECT_EQ(w.Selector().InputName(), TPulseSandbox::SecondSourceName);
    EXPECT_EQ(w.Memo().find("not available"), std::string::npos) << w.Memo();
    w.window.StartBtnWidget()->click();
    EXPECT_TRUE(w.Shows(SecondToneHz)) << w.Readout() << "\n" << w.Memo();
}

// A choice during a run restarts it on the new input, as Stop and Start do.
TEST_F(InputWindow, ChoosingDuringARunRestartsItOnTheNewInput) {
    TProgramWindow w;
    w.window.StartBtnWidget()->click();
    ASSERT_TRUE(w.Shows(FirstToneHz)) << w.Readout() << "\n" << w.Memo();
    ASSERT_GE(w.form.GetBufferCount(), 1);
    ASSERT_TRUE(w.Pick(SecondLabel));
    EXPECT_TRUE(w.form.IsRecording()) << w.Memo();
    EXPECT_EQ(w.form.GetBufferCount(), 0) << "the run was not started again";
    const std::vector<std::string> head = w.MemoLines();
    ASSERT_GE(head.size(), 3u) << w.Memo();
    EXPECT_EQ(head[0], "Messages");
    EXPECT_EQ(head[2], "Running") << w.Memo();
    EXPECT_TRUE(w.Shows(SecondToneHz)) << w.Readout() << "\n" << w.Memo();
}

// A remembered input the server does not have: the default is used, one
// memo line says so, and the remembered choice stays for when it is back.
TEST_F(InputWindow, MissingRememberedInputFallsBackToTheDefaultWithOneMemoLine) {
    {
        tonwick::TSettings settings;
        settings.SetInputDevice("tonwick_gone.monitor");
    }
    TProgramWindow w;
    const std::string line = "Input \"tonwick_gone.monitor\" is not available; recording from the default input";
    const std::vector<std::string> lines = w.MemoLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), line);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);
    EXPECT_EQ(w.Box().currentIndex(), 0);
    EXPECT_EQ(w.Items().size(), 3u) << "the missing input is still listed";
    EXPECT_EQ(w.Selector().InputName(), "");
    EXPECT_EQ(Stored(), "tonwick_gone.monitor");
    w.window.StartBtnWidget()->click();
    EXPECT_TRUE(w.Shows(FirstToneHz)) << w.Readout() << "\n" << w.Memo();
}

// A remembered input that is missing and whose name is two megabytes with an
// escape sequence, and "Listen at start": the window comes up and records
// at once, the first Start lists the memo line again (Start clears the
// memo) with the name escaped and clipped, and the readings name the
// default source the server records from, as the log file writes them.
TEST_F(InputWindow, ListenAtStartKeepsTheMissingInputLineClipped) {
    const std::string stored = "\x1b[31m" + std::string(2'000'000, 'x');
    {
        tonwick::TSettings settings;
        settings.SetInputDevice(stored);
        settings.SetListenAtStart(true);
    }
    const auto started = std::chrono::steady_clock::now();
    TProgramWindow w;
    std::vector<std::string> inputs;
    w.assembled.Source().Subscribe([&](const tonwick::TBufferReading& reading) { inputs.emplace_back(reading.input); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.form.IsRecording(); }, 10000)) << w.Memo().substr(0, 2000);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 5.0);
    ASSERT_TRUE(w.Shows(FirstToneHz)) << w.Readout();
    const std::vector<std::string> lines = w.MemoLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Messages");
    std::vector<std::string> fallbacks;
    for (const std::string& line : lines)
        if (line.rfind("Input \"", 0) == 0) fallbacks.push_back(line);
    ASSERT_EQ(fallbacks.size(), 1u) << w.Memo().substr(0, 2000);
    EXPECT_LT(fallbacks[0].size(), 400u);
    EXPECT_EQ(fallbacks[0].rfind("Input \"\\x1b[31mxxx", 0), 0u) << fallbacks[0];
    EXPECT_NE(fallbacks[0].find("xxx[... "), std::string::npos) << fallbacks[0];
    EXPECT_NE(fallbacks[0].find("xxx\" is not available; recording from the default input"), std::string::npos)
        << fallbacks[0];
    ASSERT_FALSE(inputs.empty());
    for (const std::string& input : inputs) EXPECT_EQ(input, TPulseSandbox::SourceName);
}

// --input-device: this run's input, while the remembered one stays.
TEST_F(InputWindow, InputDeviceOptionChoosesForThisRunOnly) {
    {
        tonwick::TSettings settings;
        settings.SetInputDevice(TPulseSandbox::SourceName);
    }
    TProgramWindow w(TPulseSandbox::SecondSourceName);
    EXPECT_EQ(w.Box().currentText().toStdString(), SecondLabel);
    w.window.StartBtnWidget()->click();
    EXPECT_TRUE(w.Shows(SecondToneHz)) << w.Readout() << "\n" << w.Memo();
    EXPECT_EQ(Stored(), TPulseSandbox::SourceName);
}

struct TBadFile {
    const char* name;
    void (*make)(const fs::path& file);
};

void PrintTo(const TBadFile& c, std::ostream* os) { *os << c.name; }

class InputWindowBadSettings : public InputWindow, public ::testing::WithParamInterface<TBadFile> {};

// Settings that cannot be read give the defaults: the window opens on the
// default input, says nothing about it, and records.
TEST_P(InputWindowBadSettings, GiveTheDefaultInput) {
    GetParam().make(config / "tonwick" / "tonwick.conf");
    TProgramWindow w;
    EXPECT_EQ(w.Box().currentIndex(), 0);
    EXPECT_EQ(w.Selector().InputName(), "");
    EXPECT_EQ(w.Memo().find("not available"), std::string::npos) << w.Memo();
    w.window.StartBtnWidget()->click();
    EXPECT_TRUE(w.Shows(FirstToneHz)) << w.Readout() << "\n" << w.Memo();
}

INSTANTIATE_TEST_SUITE_P(
    Files, InputWindowBadSettings,
    ::testing::Values(TBadFile{"Garbage",
                               [](const fs::path& file) {
                                   static const char garbage[] = "\0\xff\xfe[input\ndevice=\x80\x81\0\0=";
                                   std::ofstream(file, std::ios::binary).write(garbage, sizeof garbage - 1);
                               }},
                      TBadFile{"Directory", [](const fs::path& file) { fs::create_directories(file / "x"); }},
                      TBadFile{"NoReadPermission",
                               [](const fs::path& file) {
                                   std::ofstream(file) << "[input]\ndevice=tonwick_second.monitor\n";
                                   ::chmod(file.c_str(), 0);
                                   // Root reads it anyway: then it holds a
                                   // name that the server does not have.
                                   if (::geteuid() == 0) std::ofstream(file) << "[input]\ndevice=\n";
                               }}),
    [](const auto& item) { return std::string(item.param.name); });

// A source that comes while the program runs is listed; when the chosen one
// goes away mid-run the run reports the device's loss, the box keeps it as
// not available, and a Start on another input records.
TEST_F(InputWindow, SourcesThatComeAndGoAreFollowed) {
    TProgramWindow w;
    std::string module;
    ASSERT_EQ(pulse.Pactl("load-module module-null-sink sink_name=tonwick_extra "
                          "sink_properties=device.description=Tonwick_extra_sink",
                          &module),
              0)
        << module;
    const std::string extraLabel = "Monitor of Tonwick_extra_sink";
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Box().findText(QString::fromStdString(extraLabel)) >= 0; }, 10000))
        << ::testing::PrintToString(w.Items());
    ASSERT_TRUE(w.Pick(extraLabel));
    w.window.StartBtnWidget()->click();
    ASSERT_TRUE(w.form.IsRecording()) << w.Memo();

    std::string out;
    ASSERT_EQ(pulse.Pactl("unload-module " + module, &out), 0) << out;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.form.IsRecording(); }, 10000)) << w.Memo();
    EXPECT_NE(w.Memo().find(LostPrefix), std::string::npos) << w.Memo();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.Box().currentText().toStdString() == extraLabel + " (not available)"; }, 10000))
        << ::testing::PrintToString(w.Items());
    EXPECT_EQ(w.Items().size(), 4u) << ::testing::PrintToString(w.Items());

    ASSERT_TRUE(w.Pick(SecondLabel));
    EXPECT_EQ(w.Items().size(), 3u) << ::testing::PrintToString(w.Items());
    w.window.StartBtnWidget()->click();
    EXPECT_TRUE(w.Shows(SecondToneHz)) << w.Readout() << "\n" << w.Memo();
}

}  // namespace
