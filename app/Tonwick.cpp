// Tonwick's entry: reads the command line, picks the recording device behind
// the wave mapper, and runs either the window or the console front-end.
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <optional>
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
    "Usage: tonwick [--console] [--input FILE [--realtime]]\n"
    "Shows the frequency of a steady tone at the computer's recording input.\n"
    "\n"
    "  --console      run in the terminal instead of a window\n"
    "  --input FILE   use a sound file (WAV, FLAC, Ogg, ...) as the recording input;\n"
    "                 FILE may be a named pipe, and - reads the file from standard input\n"
    "  --realtime     with --input: deliver the file no faster than a live input\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n";

struct TOptions {
    bool Console = false;
    bool Realtime = false;
    bool Help = false;
    bool Version = false;
    std::string InputFile;
};

int UsageError(const std::string& what) {
    std::fprintf(stderr, "tonwick: %s (try 'tonwick --help')\n", what.c_str());
    return ExitUsage;
}

// Returns 0, or the exit status of a usage error already reported.
int ParseOptions(int argc, char** argv, TOptions& options) {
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
        } else if (arg == "--input" || arg.starts_with("--input=")) {
            if (arg == "--input") {
                if (i + 1 >= argc) return UsageError("--input needs a file name");
                options.InputFile = argv[++i];
            } else {
                options.InputFile = std::string(arg.substr(std::strlen("--input=")));
            }
            if (options.InputFile.empty()) return UsageError("--input needs a file name");
        } else {
            return UsageError("unknown option '" + std::string(arg) + "'");
        }
    }
    if (options.Realtime && options.InputFile.empty()) return UsageError("--realtime needs --input");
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
    if (options.Help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (options.Version) {
        std::printf("tonwick %s\n", TONWICK_VERSION);
        return 0;
    }

    platform::LoadNumericSettingsFromLocale();

    tonwick::TConsoleOptions console;
    if (!options.InputFile.empty()) {
        // The window shows the file as a live input would; the console
        // delivers it as fast as it is processed unless asked otherwise.
        const bool realtime = options.Realtime || !options.Console;
        platform::TSoundFileInfo info;
        std::string error;
        // Opened once, here, and read through that handle: a pipe works.
        if (!platform::UseSoundFileWaveIn(options.InputFile, realtime, &error, &info) ||
            !platform::CheckSoundFileRate(info, CaptureSampleRate, &error)) {
            std::fprintf(stderr, "tonwick: %s\n", error.c_str());
            return ExitInput;
        }
        // A length that the header gives must hold one full buffer; a file
        // of unknown length is judged by what it delivers (Console.h).
        const std::optional<int64_t> frames = platform::SoundFileFrames(info, CaptureSampleRate);
        if (frames && *frames / CaptureBufferSize < 1) {
            std::fprintf(stderr, "tonwick: %s\n", tonwick::TooShortText(info.name).c_str());
            return ExitInput;
        }
        console.FileName = info.name;
    }

    if (options.Console) return tonwick::RunConsole(argc, argv, console);
    return RunWindow(argc, argv);
}
