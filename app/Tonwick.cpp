// Tonwick's entry: reads the command line, picks the recording device behind
// the wave mapper, and runs either the window or the console front-end.
#include <QApplication>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "Console.h"
#include "Display.h"
#include "Format.h"
#include "FormBinding.h"
#include "QtWindow.h"
#include "U_Tonwick.h"
#include "WaveInBackends.h"
#include "WindowTexts.h"

namespace {

constexpr int ExitInput = 1;
constexpr int ExitUsage = 2;

constexpr const char* Usage =
    "Usage: tonwick [--console [--give-up-after SECONDS]] [--input FILE [--realtime]]\n"
    "Shows the frequency of a steady tone at the computer's recording input.\n"
    "\n"
    "  --console      run in the terminal instead of a window\n"
    "  --give-up-after SECONDS\n"
    "                 with --console, live: when the sound server goes away, try\n"
    "                 once a second to record again, for at most SECONDS (default\n"
    "                 30), then end with status 1\n"
    "  --input FILE   use a sound file (WAV, FLAC, Ogg, ...) as the recording input\n"
    "  --realtime     with --input: deliver the file no faster than a live input\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n";

struct TOptions {
    bool Console = false;
    bool Realtime = false;
    bool Help = false;
    bool Version = false;
    std::string InputFile;
    bool GiveUpAfterGiven = false;
    double GiveUpAfterSeconds = tonwick::DefaultGiveUpAfterSeconds;
};

int UsageError(const std::string& what) {
    std::fprintf(stderr, "tonwick: %s (try 'tonwick --help')\n", what.c_str());
    return ExitUsage;
}

// An option that takes a value, as "--name VALUE" or "--name=VALUE": true
// when argv[i] is that option, with its value in *value ("" when there is
// none); i then points at the last word used.
bool TakeValue(std::string_view name, int argc, char** argv, int& i, std::string* value) {
    const std::string_view arg = argv[i];
    if (arg == name) {
        *value = i + 1 < argc ? argv[++i] : "";
        return true;
    }
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        *value = std::string(arg.substr(name.size() + 1));
        return true;
    }
    return false;
}

// A number of seconds, 0 or more, in the C notation whatever the locale:
// digits with an optional fraction ("30", "2.5").
bool ParseSeconds(const std::string& text, double* seconds) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return false;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return false;
    *seconds = value;
    return true;
}

// Returns 0, or the exit status of a usage error already reported.
int ParseOptions(int argc, char** argv, TOptions& options) {
    std::string value;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--console") {
            options.Console = true;
        } else if (arg == "--realtime") {
            options.Realtime = true;
        } else if (arg == "--help" || arg == "-h") {
            options.Help = true;
        } else if (arg == "--version") {
            options.Version = true;
        } else if (TakeValue("--input", argc, argv, i, &options.InputFile)) {
            if (options.InputFile.empty()) return UsageError("--input needs a file name");
        } else if (TakeValue("--give-up-after", argc, argv, i, &value)) {
            if (!ParseSeconds(value, &options.GiveUpAfterSeconds))
                return UsageError("--give-up-after needs a number of seconds, 0 or more, not '" + value + "'");
            options.GiveUpAfterGiven = true;
        } else {
            return UsageError("unknown option '" + std::string(arg) + "'");
        }
    }
    if (options.Realtime && options.InputFile.empty()) return UsageError("--realtime needs --input");
    if (options.GiveUpAfterGiven && (!options.Console || !options.InputFile.empty()))
        return UsageError("--give-up-after needs --console without --input");
    return 0;
}

// The window front-end: the main window and its message loop.
int RunWindow(int argc, char** argv) {
    std::string why;
    if (!platform::CanOpenDisplay(&why)) {
        std::fprintf(stderr, "tonwick: cannot open a window: %s; use 'tonwick --console' to run in the terminal\n",
                     why.c_str());
        return 1;
    }
    vcl::SetApplicationIdentity();
    QApplication app(argc, argv);
    vcl::TQtWindow Form1Window;
    TForm1 Form1(Form1Window);
    tonwick::BindForm(Form1Window, Form1);
    Form1Window.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (int status = ParseOptions(argc, argv, options); status != 0) return status;
    if (options.Help) return tonwick::PrintToStandardOutput(Usage);
    if (options.Version) return tonwick::PrintToStandardOutput("tonwick " TONWICK_VERSION "\n");

    platform::LoadNumericSettingsFromLocale();

    tonwick::TConsoleOptions console;
    console.GiveUpAfterSeconds = options.GiveUpAfterSeconds;
    if (!options.InputFile.empty()) {
        platform::TSoundFileInfo info;
        std::string error;
        if (!platform::InspectSoundFile(options.InputFile, &info, &error)) {
            std::fprintf(stderr, "tonwick: %s\n", error.c_str());
            return ExitInput;
        }
        console.FileBuffers = platform::SoundFileFrames(info, CaptureSampleRate) / CaptureBufferSize;
        if (console.FileBuffers < 1) {
            std::fprintf(stderr, "tonwick: %s: too short: not one full buffer of %d samples at %d Hz\n",
                         options.InputFile.c_str(), CaptureBufferSize, CaptureSampleRate);
            return ExitInput;
        }
        // The window shows the file as a live input would; the console
        // delivers it as fast as it is processed unless asked otherwise.
        const bool realtime = options.Realtime || !options.Console;
        if (!platform::UseSoundFileWaveIn(options.InputFile, realtime, &error)) {
            std::fprintf(stderr, "tonwick: %s\n", error.c_str());
            return ExitInput;
        }
    }

    if (options.Console) return tonwick::RunConsole(argc, argv, console);
    return RunWindow(argc, argv);
}
