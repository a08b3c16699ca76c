// The command line over QCommandLineParser. See CommandLine.h.
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <functional>

namespace tonwick {
namespace {

// One option: its long name, the argument's name and what a missing or bad
// argument is called in a complaint (both empty for a switch), and its help.
struct TOptionSpec {
    const char* Name;
    const char* ValueName;
    const char* Needs;  // "--input needs <Needs>"
    const char* Help;
};

constexpr TOptionSpec Specs[] = {
    {"console", "", "", "run in the terminal instead of a window"},
    {"input", "FILE", "a file name",
     "use a sound file (WAV, FLAC, Ogg, ...) as the recording input; '-' reads it from standard input"},
    {"realtime", "", "", "with --input: deliver the file no faster than a live input"},
    {"give-up-after", "SECONDS", "a number of seconds",
     "console: end with status 1 when a lost sound server is not back within SECONDS (default 30)"},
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

const TOptionSpec* FindSpec(const QString& name) {
    for (const TOptionSpec& spec : Specs)
        if (name == QLatin1String(spec.Name)) return &spec;
    return nullptr;
}

int UsageError(const std::string& what) {
    std::fprintf(stderr, "tonwick: %s (try 'tonwick --help')\n", what.c_str());
    return ExitUsage;
}

std::string NeedsText(const TOptionSpec& spec) { return std::string("--") + spec.Name + " needs " + spec.Needs; }

// A finite number from `text`, else nothing.
std::optional<double> Number(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

constexpr int MinPlotWidth = 320, MinPlotHeight = 240, MaxPlotSide = 8000;

int ParsePlotOptions(const QCommandLineParser& parser, TOptions* options) {
    const bool plot = parser.isSet(QStringLiteral("plot"));
    if (plot) {
        options->PlotFile = parser.value(QStringLiteral("plot")).toStdString();
        const QString file = parser.value(QStringLiteral("plot"));
        const QString name = file.section(u'/', -1);
        const bool known = file.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ||
                           file.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive);
        if (!known || name.size() <= 4) return UsageError(NeedsText(*FindSpec(QStringLiteral("plot"))));
    }
    if (parser.isSet(QStringLiteral("plot-size"))) {
        const QRegularExpressionMatch size =
            QRegularExpression(QStringLiteral("^\\s*(\\d{1,5})\\s*[xX]\\s*(\\d{1,5})\\s*$"))
                .match(parser.value(QStringLiteral("plot-size")));
        const int width = size.hasMatch() ? size.captured(1).toInt() : 0;
        const int height = size.hasMatch() ? size.captured(2).toInt() : 0;
        if (width < MinPlotWidth || height < MinPlotHeight || width > MaxPlotSide || height > MaxPlotSide)
            return UsageError(NeedsText(*FindSpec(QStringLiteral("plot-size"))));
        options->PlotWidth = width;
        options->PlotHeight = height;
    }
    if (parser.isSet(QStringLiteral("plot-axis"))) {
        const QString axis = parser.value(QStringLiteral("plot-axis")).trimmed().toLower();
        if (axis != QLatin1String("linear") && axis != QLatin1String("log"))
            return UsageError(NeedsText(*FindSpec(QStringLiteral("plot-axis"))));
        options->PlotLogAxis = axis == QLatin1String("log");
    }
    for (const char* name : {"plot-size", "plot-axis"})
        if (parser.isSet(QLatin1String(name)) && !plot) return UsageError(std::string("--") + name + " needs --plot");
    if (plot && options->InputFile.empty()) return UsageError("--plot needs --input");
    if (plot && options->Console) return UsageError("--plot and --console exclude each other");
    return ExitDone;
}

}  // namespace

std::string HelpText() {
    std::string text = std::string(UsageLine) + "\n" + Description + "\n\n";
    for (const TOptionSpec& spec : Specs) {
        std::string left = std::string("  --") + spec.Name;
        if (*spec.ValueName) left += std::string(" ") + spec.ValueName;
        constexpr std::size_t Column = 26;
        left += left.size() + 2 <= Column ? std::string(Column - left.size(), ' ') : "\n" + std::string(Column, ' ');
        // The help wrapped at word boundaries to fit 79 columns.
        const std::string help = spec.Help;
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
    for (const TOptionSpec& spec : Specs) {
        QStringList names{QString::fromLatin1(spec.Name)};
        if (QLatin1String(spec.Name) == QLatin1String("help")) names << QStringLiteral("h");
        parser.addOption(*spec.ValueName ? QCommandLineOption(names, QString::fromUtf8(spec.Help),
                                                              QString::fromLatin1(spec.ValueName))
                                         : QCommandLineOption(names, QString::fromUtf8(spec.Help)));
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString& name = unknown.front();
            return UsageError("unknown option '" + std::string(name.size() == 1 ? "-" : "--") + name.toStdString() +
                              "'");
        }
        // "Missing value after '--input'." or "Unexpected value after '--console'."
        const QRegularExpressionMatch missing =
            QRegularExpression(QStringLiteral("'-*([^']+)'")).match(parser.errorText());
        if (missing.hasMatch())
            if (const TOptionSpec* spec = FindSpec(missing.captured(1)))
                return UsageError(*spec->ValueName ? NeedsText(*spec) : std::string("--") + spec->Name + " takes no value");
        return UsageError(parser.errorText().toStdString());
    }
    if (!parser.positionalArguments().isEmpty())
        return UsageError("unexpected argument '" + parser.positionalArguments().front().toStdString() + "'");

    options->Console = parser.isSet(QStringLiteral("console"));
    options->Realtime = parser.isSet(QStringLiteral("realtime"));
    options->Help = parser.isSet(QStringLiteral("help"));
    options->Version = parser.isSet(QStringLiteral("version"));
    if (parser.isSet(QStringLiteral("input"))) {
        options->InputFile = parser.value(QStringLiteral("input")).toStdString();
        if (options->InputFile.empty()) return UsageError(NeedsText(*FindSpec(QStringLiteral("input"))));
    }
    if (parser.isSet(QStringLiteral("give-up-after"))) {
        const std::optional<double> seconds = Number(parser.value(QStringLiteral("give-up-after")));
        if (!seconds || *seconds < 0.0)
            return UsageError(NeedsText(*FindSpec(QStringLiteral("give-up-after"))) + " (0 or more)");
        options->GiveUpAfterSeconds = *seconds;
    }
    if (options->Realtime && options->InputFile.empty()) return UsageError("--realtime needs --input");
    if (int status = ParsePlotOptions(parser, options); status != ExitDone) return status;
    return ExitDone;
}

}  // namespace tonwick
