// The command line over QCommandLineParser. See CommandLine.h.
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <utility>

#include "app/Calibration.h"
#include "app/Instrument.h"
#include "app/Settings.h"
#include "app/ShownText.h"
#include "meter/Meter.h"

namespace tonwick {
namespace {

// One option: its long name, the argument's name and what a missing or bad
// argument is called in a complaint (both empty for a switch), and its help.
struct TOptionRow {
    const char* Name;
    const char* ValueName;
    const char* Needs;  // "--input needs <Needs>"
    const char* Help;
};

constexpr TOptionRow OptionTable[] = {
    {"console", "", "", "run in the terminal instead of a window"},
    {"input", "FILE", "a file name",
     "use a sound file (WAV, FLAC, Ogg, ...) as the recording input; FILE may be a named pipe, and '-' reads the "
     "file from standard input"},
    {"realtime", "", "", "with --input: deliver the file no faster than a live input"},
    {"input-device", "NAME", "an input name from --list-inputs",
     "record from the sound server's input NAME instead of its default input; the window takes it for this run "
     "instead of its remembered choice"},
    {"list-inputs", "", "", "list the sound server's inputs (the NAME for --input-device, then a description) and exit"},
    {"give-up-after", "SECONDS", "a number of seconds",
     "with --console, live: when the sound server goes away, try once a second to record again, for at most "
     "SECONDS (default 30), then end with status 1; a server that hangs is waited for as long"},
    {"a4", "HZ", "a frequency in Hz", "reference of the note names, 400 to 480 (default: the stored one, else 440)"},
    {"ppm", "PPM", "a clock correction in ppm",
     "clock correction of the input for this run instead of the stored one: the card's true rate is "
     "nominal*(1+PPM/1e6)"},
    {"calibrate", "HZ", "a reference frequency in Hz",
     "listen in the terminal for a steady reference tone of HZ (20 to 5000), print the input's clock correction, "
     "store it for the input and exit; with --input the correction is printed, not stored"},
    {"format", "FORMAT", "log, board, jsonl or csv",
     "console: what to write: log (the plain log; the default when standard output is not a terminal), board "
     "(the live board; the default on a terminal), jsonl (one JSON object per buffer and per message) or csv "
     "(a header row, then one row per buffer; messages on standard error)"},
    {"output", "FILE", "a file name", "console: write to FILE (created or truncated) instead of standard output"},
    {"plot", "OUT", "a file name ending in .png or .svg",
     "with --input: write a picture of the file (the spectrum of its strongest-tone buffer and the history of "
     "its readings) to OUT, a .png or .svg file, and exit; no display needed"},
    {"plot-size", "WxH", "a size such as 1200x720 (320x240 to 8000x8000)",
     "with --plot: the picture's width and height in pixels (default 1200x720)"},
    {"plot-axis", "AXIS", "linear or log", "with --plot: the spectrum's frequency axis, linear or log (default linear)"},
    {"help", "", "", "show this help and exit"},
    {"version", "", "", "show the version and exit"},
};

constexpr const char* UsageLine = "Usage: tonwick [OPTION]...";
constexpr const char* Description = "Shows the frequency of a steady tone at the computer's recording input.";

const TOptionRow* FindOption(const QString& name) {
    for (const TOptionRow& row : OptionTable)
        if (name == QLatin1String(row.Name)) return &row;
    return nullptr;
}

std::string NeedsText(const TOptionRow& row) { return std::string("--") + row.Name + " needs " + row.Needs; }

// The words of the command line are taken as the bytes they are: each byte
// becomes the character of that code (Latin-1), which the parser matches
// against the option names like any other, and a value goes back to its
// bytes unchanged, so that a file name that is not UTF-8 still opens.
QString Word(const char* bytes) { return QString::fromLatin1(bytes); }
std::string Bytes(const QString& word) { return word.toLatin1().toStdString(); }
// A word quoted in a complaint, safe for the terminal.
std::string Quoted(const QString& word) { return "'" + Escaped(Bytes(word)) + "'"; }

// The option row that `word` names ("--input", "-input", "--input=F";
// "-h" is --help), or null when it names none.
const TOptionRow* NamedOption(const QString& word) {
    if (word == QLatin1String("-h")) return FindOption(QStringLiteral("help"));
    if (!word.startsWith(u'-') || word.size() < 2) return nullptr;
    const QString name = word.mid(word.startsWith(QLatin1String("--")) ? 2 : 1).section(u'=', 0, 0);
    return FindOption(name);
}

// An option that takes a value, written without "=", takes the next word
// as its value whatever it is; when that word is missing or is itself one
// of the options ("--input --console"), the value is missing: a complaint
// that names the option. Negative numbers and "-" (standard input) are
// values. Returns ExitDone, or ExitUsage after the complaint.
int CheckValuesPresent(const QStringList& words) {
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        if (word == QLatin1String("--")) return ExitDone;  // the rest are not options
        const TOptionRow* row = NamedOption(word);
        if (!row || !*row->ValueName || word.contains(u'=')) continue;
        if (i + 1 >= words.size() || NamedOption(words[i + 1]) || words[i + 1] == QLatin1String("--"))
            return UsageError(NeedsText(*row));
        ++i;  // the value
    }
    return ExitDone;
}

// A finite number from `text`, else nothing. Every numeric option reads its
// value here, blanks around it allowed ("5", " 5", "5 ").
std::optional<double> Number(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The value of the option `name` as a number from `low` to `high` into
// *value, or a usage error that names the option and the range.
int RangedNumber(const QCommandLineParser& parser, const char* name, double low, double high,
                 std::optional<double>* value) {
    const QString option = QString::fromLatin1(name);
    if (!parser.isSet(option)) return ExitDone;
    const std::optional<double> number = Number(parser.value(option));
    if (!number || *number < low || *number > high)
        return UsageError(NeedsText(*FindOption(option)) + " (" + FormatFixed(low, 0) + " to " + FormatFixed(high, 0) +
                          ")");
    *value = number;
    return ExitDone;
}

constexpr int MinPlotWidth = 320, MinPlotHeight = 240, MaxPlotSide = 8000;

int ParsePlotOptions(const QCommandLineParser& parser, TOptions* options) {
    const bool plot = parser.isSet(QStringLiteral("plot"));
    if (plot) {
        options->PlotFile = Bytes(parser.value(QStringLiteral("plot")));
        const QString file = parser.value(QStringLiteral("plot"));
        const QString name = file.section(u'/', -1);
        const bool known = file.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ||
                           file.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive);
        if (!known || name.size() <= 4) return UsageError(NeedsText(*FindOption(QStringLiteral("plot"))));
    }
    if (parser.isSet(QStringLiteral("plot-size"))) {
        const QRegularExpressionMatch size =
            QRegularExpression(QStringLiteral("^\\s*(\\d{1,5})\\s*[xX]\\s*(\\d{1,5})\\s*$"))
                .match(parser.value(QStringLiteral("plot-size")));
        const int width = size.hasMatch() ? size.captured(1).toInt() : 0;
        const int height = size.hasMatch() ? size.captured(2).toInt() : 0;
        if (width < MinPlotWidth || height < MinPlotHeight || width > MaxPlotSide || height > MaxPlotSide)
            return UsageError(NeedsText(*FindOption(QStringLiteral("plot-size"))));
        options->PlotWidth = width;
        options->PlotHeight = height;
    }
    if (parser.isSet(QStringLiteral("plot-axis"))) {
        const QString axis = parser.value(QStringLiteral("plot-axis")).trimmed().toLower();
        if (axis != QLatin1String("linear") && axis != QLatin1String("log"))
            return UsageError(NeedsText(*FindOption(QStringLiteral("plot-axis"))));
        options->PlotLogAxis = axis == QLatin1String("log");
    }
    for (const char* name : {"plot-size", "plot-axis"})
        if (parser.isSet(QLatin1String(name)) && !plot) return UsageError(std::string("--") + name + " needs --plot");
    if (plot && options->InputFile.empty()) return UsageError("--plot needs --input");
    if (plot && options->Console) return UsageError("--plot and --console exclude each other");
    return ExitDone;
}

}  // namespace

int UsageError(const std::string& what) {
    std::fprintf(stderr, "tonwick: %s (try 'tonwick --help')\n", what.c_str());
    return ExitUsage;
}

std::string UsageText() { return UsageLine; }
std::string DescriptionText() { return Description; }

std::vector<THelpEntry> HelpEntries() {
    std::vector<THelpEntry> entries;
    for (const TOptionRow& row : OptionTable) {
        std::string option = std::string("--") + row.Name;
        if (*row.ValueName) option += std::string(" ") + row.ValueName;
        entries.push_back({option, row.Help});
    }
    return entries;
}

std::string HelpText() {
    std::string text = std::string(UsageLine) + "\n" + Description + "\n\n";
    for (const THelpEntry& entry : HelpEntries()) {
        std::string left = "  " + entry.Option;
        constexpr std::size_t Column = 26;
        left += left.size() + 2 <= Column ? std::string(Column - left.size(), ' ') : "\n" + std::string(Column, ' ');
        // The help wrapped at word boundaries to fit 79 columns.
        const std::string& help = entry.Help;
        std::size_t from = 0;
        while (from < help.size()) {
            std::size_t to = help.size();
            if (to - from > 79 - Column) {
                to = help.rfind(' ', from + (79 - Column));
                if (to == std::string::npos || to <= from) to = help.find(' ', from);
                if (to == std::string::npos) to = help.size();
            }
            text += left + help.substr(from, to - from) + "\n";
            left = std::string(Column, ' ');
            from = to < help.size() ? to + 1 : to;
        }
    }
    return text;
}

int ParseCommandLine(int argc, char** argv, TOptions* options) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const TOptionRow& row : OptionTable) {
        QStringList names{QString::fromLatin1(row.Name)};
        if (QLatin1String(row.Name) == QLatin1String("help")) names << QStringLiteral("h");
        parser.addOption(*row.ValueName ? QCommandLineOption(names, QString::fromUtf8(row.Help),
                                                              QString::fromLatin1(row.ValueName))
                                         : QCommandLineOption(names, QString::fromUtf8(row.Help)));
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << Word(argv[i]);

    if (int status = CheckValuesPresent(arguments); status != ExitDone) return status;
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString& name = unknown.front();
            return UsageError("unknown option '" + std::string(name.size() == 1 ? "-" : "--") +
                              Escaped(Bytes(name)) + "'");
        }
        // "Missing value after '--input'." or "Unexpected value after '--console'."
        const QRegularExpressionMatch missing =
            QRegularExpression(QStringLiteral("'-*([^']+)'")).match(parser.errorText());
        if (missing.hasMatch())
            if (const TOptionRow* row = FindOption(missing.captured(1)))
                return UsageError(*row->ValueName ? NeedsText(*row) : std::string("--") + row->Name + " takes no value");
        return UsageError(Escaped(Bytes(parser.errorText())));
    }
    if (!parser.positionalArguments().isEmpty())
        return UsageError("unexpected argument " + Quoted(parser.positionalArguments().front()));

    options->Console = parser.isSet(QStringLiteral("console"));
    options->Realtime = parser.isSet(QStringLiteral("realtime"));
    options->Help = parser.isSet(QStringLiteral("help"));
    options->Version = parser.isSet(QStringLiteral("version"));
    options->ListInputs = parser.isSet(QStringLiteral("list-inputs"));
    if (parser.isSet(QStringLiteral("input"))) {
        options->InputFile = Bytes(parser.value(QStringLiteral("input")));
        if (options->InputFile.empty()) return UsageError(NeedsText(*FindOption(QStringLiteral("input"))));
    }
    if (parser.isSet(QStringLiteral("give-up-after"))) {
        const QString value = parser.value(QStringLiteral("give-up-after"));
        const std::optional<double> seconds = Number(value);
        if (!seconds || *seconds < 0.0)
            return UsageError(NeedsText(*FindOption(QStringLiteral("give-up-after"))) + ", 0 or more, not " +
                              Quoted(value));
        options->GiveUpAfterSeconds = *seconds;
        if (!options->Console || !options->InputFile.empty())
            return UsageError("--give-up-after needs --console without --input");
    }
    if (parser.isSet(QStringLiteral("format"))) {
        static constexpr std::pair<const char*, TConsoleFormat> Formats[] = {
            {"log", TConsoleFormat::Log}, {"board", TConsoleFormat::Board},
            {"jsonl", TConsoleFormat::Jsonl}, {"csv", TConsoleFormat::Csv}};
        const QString name = parser.value(QStringLiteral("format"));
        const auto* found = std::find_if(std::begin(Formats), std::end(Formats),
                                         [&](const auto& f) { return name == QLatin1String(f.first); });
        if (found == std::end(Formats)) return UsageError(NeedsText(*FindOption(QStringLiteral("format"))));
        options->Format = found->second;
    }
    if (parser.isSet(QStringLiteral("output"))) {
        options->OutputFile = Bytes(parser.value(QStringLiteral("output")));
        if (options->OutputFile.empty()) return UsageError(NeedsText(*FindOption(QStringLiteral("output"))));
    }
    if (parser.isSet(QStringLiteral("input-device"))) {
        options->InputDevice = Bytes(parser.value(QStringLiteral("input-device")));
        if (options->InputDevice.empty()) return UsageError(NeedsText(*FindOption(QStringLiteral("input-device"))));
    }
    if (RangedNumber(parser, "a4", meter::MinA4Hz, meter::MaxA4Hz, &options->A4Hz) != ExitDone ||
        RangedNumber(parser, "ppm", -MaxClockPpm, MaxClockPpm, &options->ClockPpm) != ExitDone ||
        RangedNumber(parser, "calibrate", MinReferenceHz, MaxReferenceHz, &options->CalibrateHz) != ExitDone)
        return ExitUsage;
    // The calibration is a console run.
    if (options->CalibrateHz) options->Console = true;
    if (!options->InputDevice.empty() && !options->InputFile.empty())
        return UsageError("--input-device and --input cannot be used together");
    if (options->Realtime && options->InputFile.empty()) return UsageError("--realtime needs --input");
    if (!options->Console && parser.isSet(QStringLiteral("format"))) return UsageError("--format needs --console");
    if (!options->Console && !options->OutputFile.empty()) return UsageError("--output needs --console");
    if (options->Format == TConsoleFormat::Board && !options->OutputFile.empty())
        return UsageError("--output needs --format log, jsonl or csv (the board is for a terminal)");
    if (int status = ParsePlotOptions(parser, options); status != ExitDone) return status;
    return ExitDone;
}

}  // namespace tonwick
