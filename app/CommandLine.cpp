// The command line over QCommandLineParser. See CommandLine.h.
//
// A new option is one row of OptionTable (and its field in TOptions): the
// row says what kind of value it takes, its range and default, where the
// value goes and its help; the parser, the complaints, --help and the
// manual page follow from it.
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "app/Calibration.h"
#include "app/ErrorLine.h"
#include "app/Settings.h"
#include "app/ShownText.h"
#include "meter/Meter.h"
#include "meter/Polyphony.h"
#include "meter/SlidingReader.h"
#include "meter/Tuning.h"
#include "platform/TonePlayer.h"

namespace tonwick {
namespace {

// What an option takes after its name.
enum class TKind {
    Switch,  // nothing
    Text,    // any word but an empty one (file and input names, kept as bytes)
    Number,  // a finite number within [Low, High], blanks around it allowed (a whole one with Whole)
    Choice,  // one of Choices, in any case, blanks around it allowed
    Size,    // WxH within [MinSize, MaxSize]
};

struct TSize {
    int Width = 0;
    int Height = 0;
};

// An option's value as its row's kind reads it.
struct TValue {
    std::string Text;        // Text: the word's bytes
    double Number = 0.0;     // Number
    std::size_t Choice = 0;  // Choice: the index into the row's Choices
    TSize Size;              // Size
};

constexpr double Unbounded = std::numeric_limits<double>::infinity();

// One option. In Needs and Help, {low}, {high}, {default} and {choices}
// stand for the row's range, default and choices ("linear or log").
struct TOptionRow {
    const char* Name;
    const char* ValueName = "";  // the argument in the help ("FILE"); "" for a switch
    TKind Kind = TKind::Switch;
    const char* Needs = "";  // "--input needs <Needs>": what a missing or bad value is called
    const char* Help = "";
    double Low = -Unbounded, High = Unbounded;           // Number: the range, both ends included
    double Default = 0.0;                                // Number: the default that Help shows
    bool Whole = false;                                  // Number: whole numbers only
    std::span<const char* const> Choices = {};           // Choice: the accepted words
    std::size_t DefaultChoice = 0;                       // Choice: the default that Help shows
    TSize MinSize = {}, MaxSize = {}, DefaultSize = {};  // Size
    // Text: whether the word is acceptable beyond not being empty.
    bool (*Accepts)(const QString& word) = nullptr;
    // Where the value goes; a switch's row may leave it to the rules below.
    void (*Store)(TOptions& options, const TValue& value) = nullptr;
    const char* Short = nullptr;     // a one-letter name beside the long one
    const char* Requires = nullptr;  // "--realtime needs --input"
    const char* Implies = nullptr;   // the option counts as given with this one
};

constexpr const char* FormatChoices[] = {"log", "board", "jsonl", "csv"};
constexpr TConsoleFormat FormatValues[] = {TConsoleFormat::Log, TConsoleFormat::Board, TConsoleFormat::Jsonl,
                                           TConsoleFormat::Csv};
constexpr const char* AxisChoices[] = {"linear", "log"};
constexpr const char* StringsChoices[] = {"one", "all"};

// A picture's name: a .png or .svg file with a name before the extension.
bool IsPictureName(const QString& word) {
    const bool known = word.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ||
                       word.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive);
    return known && word.section(u'/', -1).size() > 4;
}

bool IsToneTarget(const QString& word);

constexpr TOptionRow OptionTable[] = {
    {.Name = "console",
     .Help = "run in the terminal instead of a window",
     .Store = [](TOptions& o, const TValue&) { o.Console = true; }},
    {.Name = "input",
     .ValueName = "FILE",
     .Kind = TKind::Text,
     .Needs = "a file name",
     .Help = "use a sound file (WAV, FLAC, Ogg, ...) as the recording input; FILE may be a named pipe, and '-' "
             "reads the file from standard input",
     .Store = [](TOptions& o, const TValue& v) { o.InputFile = v.Text; }},
    {.Name = "realtime",
     .Help = "with --input: deliver the file no faster than a live input",
     .Store = [](TOptions& o, const TValue&) { o.Realtime = true; },
     .Requires = "input"},
    {.Name = "input-device",
     .ValueName = "NAME",
     .Kind = TKind::Text,
     .Needs = "an input name from --list-inputs",
     .Help = "record from the sound server's input NAME instead of its default input; the window takes it for "
             "this run instead of its remembered choice",
     .Store = [](TOptions& o, const TValue& v) { o.InputDevice = v.Text; }},
    {.Name = "list-inputs",
     .Help = "list the sound server's inputs (the NAME for --input-device, then a description) and exit",
     .Store = [](TOptions& o, const TValue&) { o.ListInputs = true; }},
    {.Name = "give-up-after",
     .ValueName = "SECONDS",
     .Kind = TKind::Number,
     .Needs = "a number of seconds",
     .Help = "with --console, live: when the sound server goes away, try once a second to record again, for at "
             "most SECONDS (default {default}), then end with status 1; a server that hangs is waited for as long",
     .Low = 0.0,
     .Default = DefaultGiveUpAfterSeconds,
     .Store = [](TOptions& o, const TValue& v) { o.GiveUpAfterSeconds = v.Number; }},
    {.Name = "a4",
     .ValueName = "HZ",
     .Kind = TKind::Number,
     .Needs = "a frequency in Hz",
     .Help = "reference of the note names, {low} to {high} (default: the stored one, else {default})",
     .Low = meter::MinA4Hz,
     .High = meter::MaxA4Hz,
     .Default = meter::DefaultA4Hz,
     .Store = [](TOptions& o, const TValue& v) { o.A4Hz = v.Number; }},
    {.Name = "ppm",
     .ValueName = "PPM",
     .Kind = TKind::Number,
     .Needs = "a clock correction in ppm",
     .Help = "clock correction of the input for this run instead of the stored one: the card's true rate is "
             "nominal*(1+PPM/1e6)",
     .Low = -MaxClockPpm,
     .High = MaxClockPpm,
     .Store = [](TOptions& o, const TValue& v) { o.ClockPpm = v.Number; }},
    {.Name = "temperament",
     .ValueName = "NAME",
     .Kind = TKind::Text,
     .Needs = "a temperament ({temperaments}) or a Scala file FILE.scl",
     .Help = "the notes' tuning instead of the stored one: {temperaments} (default equal), or a scale in the "
             "Scala format, FILE.scl (a regular file of at most 1 MB); the reference A4 keeps its frequency in "
             "every tuning, on the degree nearest to A in a scale of other than 12 notes",
     .Store = [](TOptions& o, const TValue& v) { o.Tuning.temperament = v.Text; }},
    {.Name = "keyboard-map",
     .ValueName = "FILE",
     .Kind = TKind::Text,
     .Needs = "a Scala keyboard map FILE.kbm, or none",
     .Help = "lay the tuning on the keys as the Scala keyboard map FILE.kbm says, instead of the stored one "
             "(none: no map, the default): its middle key becomes the key, the degree that key 69 plays holds "
             "A4, and the reference key sounds at the map's frequency, which replaces --a4",
     .Store = [](TOptions& o, const TValue& v) { o.Tuning.keyboardMap = v.Text == "none" ? "" : v.Text; }},
    {.Name = "key",
     .ValueName = "NOTE",
     .Kind = TKind::Text,
     .Needs = "a note name such as C, F# or Bb",
     .Help = "the key that the temperament is laid on, instead of the stored one (default C; with a keyboard "
             "map, the map's middle key)",
     .Store = [](TOptions& o, const TValue& v) { o.Tuning.key = v.Text; }},
    {.Name = "transposition",
     .ValueName = "KEY",
     .Kind = TKind::Text,
     .Needs = "{transpositions}",
     .Help = "name the notes as an instrument in KEY writes them, {transpositions} (default C, concert pitch; "
             "with Bb a concert C4 reads D4)",
     .Store = [](TOptions& o, const TValue& v) { o.Tuning.transposition = v.Text; }},
    {.Name = "instrument",
     .ValueName = "NAME",
     .Kind = TKind::Text,
     .Needs = "{instruments}",
     .Help = "also show the nearest open string of the instrument NAME and the deviation from it: {instruments} "
             "(default: the stored one, else none)",
     .Store = [](TOptions& o, const TValue& v) { o.Tuning.instrument = v.Text; }},
    {.Name = "no-stored-settings",
     .Help = "with --console, --plot or --play: take none of the stored settings (the reference A4, the input's clock "
             "correction, the temperament, key, transposition and instrument chosen in the window) but their "
             "defaults and the options given, so that a script's output does not change with what was chosen "
             "before",
     .Store = [](TOptions& o, const TValue&) { o.StoredSettings = false; }},
    // The calibration is a console run.
    {.Name = "calibrate",
     .ValueName = "HZ",
     .Kind = TKind::Number,
     .Needs = "a reference frequency in Hz",
     .Help = "listen in the terminal for a steady reference tone of HZ ({low} to {high}), print the input's clock "
             "correction, store it for the input and exit; with --input the correction is printed, not stored; "
             "the result alone goes to standard output, the run's plain log to standard error",
     .Low = MinReferenceHz,
     .High = MaxReferenceHz,
     .Store = [](TOptions& o, const TValue& v) { o.CalibrateHz = v.Number; },
     .Implies = "console"},
    {.Name = "format",
     .ValueName = "FORMAT",
     .Kind = TKind::Choice,
     .Needs = "{choices}",
     .Help = "console: what to write: log (the plain log; the default when standard output is not a terminal), "
             "board (the live board; the default on a terminal), jsonl (one JSON object per buffer and per "
             "message) or csv (a header row, then one row per buffer; messages on standard error)",
     .Choices = FormatChoices,
     .Store = [](TOptions& o, const TValue& v) { o.Format = FormatValues[v.Choice]; },
     .Requires = "console"},
    {.Name = "readings-per-second",
     .ValueName = "N",
     .Kind = TKind::Number,
     .Needs = "a whole number of readings a second",
     .Help = "console: read the input N times a second ({low} to {high}) from a capture of its own at the "
             "input's rate; jsonl and csv then write one line, the board one redraw, per reading (without it: "
             "one per buffer)",
     .Low = meter::MinReadingsPerSecond,
     .High = meter::MaxReadingsPerSecond,
     .Whole = true,
     .Store = [](TOptions& o, const TValue& v) { o.ReadingsPerSecond = v.Number; },
     .Requires = "console"},
    {.Name = "strings",
     .ValueName = "WHICH",
     .Kind = TKind::Choice,
     .Needs = "{choices}",
     .Help = "with an instrument (--instrument, else the stored one): one (the default: the nearest string of the "
             "one note read) or all (strum mode: every open string read at once from one strum, each with its "
             "frequency, note and cents from its target, one that is not sounding shown as such and one that "
             "has decayed held until the next strum); read per reading (at 10 a second unless "
             "--readings-per-second says otherwise); the console's board lists the strings under the reading, "
             "jsonl and csv gain them",
     .Choices = StringsChoices,
     .Store =
         [](TOptions& o, const TValue& v) {
             o.Polyphony =
                 meter::TPolyphonySettings{v.Choice == 1 ? meter::TPolyphonyMode::Strings : meter::TPolyphonyMode::Off};
         }},
    {.Name = "tones",
     .ValueName = "N",
     .Kind = TKind::Number,
     .Needs = "a whole number of tones",
     .Help = "tones mode: list up to N tones present at once ({low} to {high}), strongest first, each with its "
             "frequency, level and note; two closer than a quarter tone (a unison, a reed pair, two oscillators) "
             "are listed as two with their difference in cents and their beat once the signal parts them; read "
             "per reading as --strings all is (and instead of it where both are given); the console's board "
             "lists the tones under the reading, jsonl and csv gain them",
     .Low = 1,
     .High = meter::MaxTones,
     .Whole = true,
     .Store =
         [](TOptions& o, const TValue& v) {
             o.Polyphony =
                 meter::TPolyphonySettings{meter::TPolyphonyMode::Tones, static_cast<int32_t>(std::lround(v.Number))};
         }},
    {.Name = "output",
     .ValueName = "FILE",
     .Kind = TKind::Text,
     .Needs = "a file name",
     .Help = "console: write to FILE (created or truncated) instead of standard output",
     .Store = [](TOptions& o, const TValue& v) { o.OutputFile = v.Text; },
     .Requires = "console"},
    {.Name = "plot",
     .ValueName = "OUT",
     .Kind = TKind::Text,
     .Needs = "a file name ending in .png or .svg",
     .Help = "with --input: write a picture of the file (the spectrum of its strongest-tone buffer and the "
             "history of its readings) to OUT, a .png or .svg file, and exit; no display needed",
     .Accepts = IsPictureName,
     .Store = [](TOptions& o, const TValue& v) { o.PlotFile = v.Text; },
     .Requires = "input"},
    {.Name = "plot-size",
     .ValueName = "WxH",
     .Kind = TKind::Size,
     .Needs = "a size such as {default} ({low} to {high})",
     .Help = "with --plot: the picture's width and height in pixels (default {default})",
     .MinSize = {320, 240},
     .MaxSize = {8000, 8000},
     .DefaultSize = {DefaultPlotWidth, DefaultPlotHeight},
     .Store =
         [](TOptions& o, const TValue& v) {
             o.PlotWidth = v.Size.Width;
             o.PlotHeight = v.Size.Height;
         },
     .Requires = "plot"},
    {.Name = "plot-axis",
     .ValueName = "AXIS",
     .Kind = TKind::Choice,
     .Needs = "{choices}",
     .Help = "with --plot: the spectrum's frequency axis, {choices} (default {default})",
     .Choices = AxisChoices,
     .Store = [](TOptions& o, const TValue& v) { o.PlotLogAxis = v.Choice == 1; },
     .Requires = "plot"},
    {.Name = "play",
     .ValueName = "TARGET",
     .Kind = TKind::Text,
     .Needs = "a note name such as A4, E2 or Bb3, or a frequency in Hz (20 to 20000)",
     .Help = "play a reference tone on the sound server's default output and exit when it ends (after "
             "--play-seconds, or on Ctrl-C): TARGET is a note (A4, E2, Bb3: as --transposition writes it, in the "
             "tuning of --temperament, --key and --a4) or a frequency in Hz; in mixers the stream is Tonwick's "
             "\"Reference tone\"",
     .Accepts = IsToneTarget,
     .Store = [](TOptions& o, const TValue& v) { o.PlayTarget = v.Text; }},
    {.Name = "play-level",
     .ValueName = "DBFS",
     .Kind = TKind::Number,
     .Needs = "a level in dBFS",
     .Help = "with --play: the tone's peak level, {low} to {high} dBFS (default: the stored one, else {default})",
     .Low = platform::MinToneLevelDbfs,
     .High = 0.0,
     .Default = DefaultToneLevelDbfs,
     .Store = [](TOptions& o, const TValue& v) { o.PlayLevelDbfs = v.Number; },
     .Requires = "play"},
    {.Name = "play-seconds",
     .ValueName = "SECONDS",
     .Kind = TKind::Number,
     .Needs = "a number of seconds",
     .Help = "with --play: how long the tone plays, {low} to {high} s (default: the stored time, else {default})",
     .Low = platform::MinToneSeconds,
     .High = platform::MaxToneSeconds,
     .Default = DefaultToneSeconds,
     .Store = [](TOptions& o, const TValue& v) { o.PlaySeconds = v.Number; },
     .Requires = "play"},
    {.Name = "speak",
     .Help = "window: speak the note when it changes and when it comes in tune (within 5 cents), at most once a "
             "second, through speech-dispatcher and to a screen reader on the tuning view; Ctrl+K in the window "
             "turns it on and off for later runs too (default: the stored choice, else off)",
     .Store = [](TOptions& o, const TValue&) { o.Speak = true; }},
    {.Name = "help",
     .Help = "show this help and exit",
     .Store = [](TOptions& o, const TValue&) { o.Help = true; },
     .Short = "h"},
    {.Name = "version",
     .Help = "show the version and exit",
     .Store = [](TOptions& o, const TValue&) { o.Version = true; }},
};

constexpr std::size_t RowCount = std::size(OptionTable);

// Qt's own options, as every Qt program accepts them (QGuiApplication's and
// QApplication's), with one dash or two; those that take a value take the
// next word or the one after "=".
struct TQtOption {
    const char* Name;
    bool TakesValue;
};
constexpr TQtOption QtOptionTable[] = {
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true},
    {"reverse", false},      {"session", true},
    {"display", true},       {"geometry", true},
    {"style", true},         {"stylesheet", true},
    {"widgetcount", false},  {"nograb", false},
    {"dograb", false},       {"sync", false},
};

// The longest complaint about the command line, in bytes: room for a few
// clipped quotes and the lists of names around them.
constexpr std::size_t LongestUsageError = 16 * ClipBytes;

constexpr const char* UsageLine = "Usage: tonwick [OPTION]...";
constexpr const char* Description = "Shows the frequency of a steady tone at the computer's recording input.";

// ------------------------------------------------------------ the rows' texts

// A number as the help writes it: as short as it is exact ("440", "0.5").
std::string NumberText(double value) {
    char text[32];
    const auto end = std::to_chars(std::begin(text), std::end(text), value, std::chars_format::fixed).ptr;
    return std::string(text, end);
}

std::string SizeText(TSize size) { return std::to_string(size.Width) + "x" + std::to_string(size.Height); }

// "linear or log", "log, board, jsonl or csv".
std::string ChoicesText(std::span<const char* const> choices) {
    std::string text;
    for (std::size_t i = 0; i < choices.size(); ++i)
        text += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + std::string(choices[i]);
    return text;
}

std::string ChoicesText(const std::vector<std::string_view>& names) {
    std::vector<std::string> words(names.begin(), names.end());
    std::vector<const char*> choices;
    choices.reserve(words.size());
    for (const std::string& word : words) choices.push_back(word.c_str());
    return ChoicesText(choices);
}

void Replace(std::string& text, std::string_view placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

// `pattern` with the row's range, default and choices filled in.
std::string Filled(const TOptionRow& row, const char* pattern) {
    std::string text = pattern;
    Replace(text, "{temperaments}", ChoicesText(meter::TemperamentNames()));
    Replace(text, "{transpositions}", ChoicesText(meter::TranspositionNames()));
    Replace(text, "{instruments}", ChoicesText(meter::StringPresetNames()));
    if (row.Kind == TKind::Number) {
        Replace(text, "{low}", NumberText(row.Low));
        Replace(text, "{high}", NumberText(row.High));
        Replace(text, "{default}", NumberText(row.Default));
    } else if (row.Kind == TKind::Size) {
        Replace(text, "{low}", SizeText(row.MinSize));
        Replace(text, "{high}", SizeText(row.MaxSize));
        Replace(text, "{default}", SizeText(row.DefaultSize));
    } else if (row.Kind == TKind::Choice) {
        Replace(text, "{choices}", ChoicesText(row.Choices));
        Replace(text, "{default}", row.Choices[row.DefaultChoice]);
    }
    return text;
}

std::string NeedsText(const TOptionRow& row) {
    return std::string("--") + row.Name + " needs " + Filled(row, row.Needs);
}

// ------------------------------------------------------------ the words

const TOptionRow* FindOption(const QString& name) {
    for (const TOptionRow& row : OptionTable)
        if (name == QLatin1String(row.Name) || (row.Short && name == QLatin1String(row.Short))) return &row;
    return nullptr;
}

const TOptionRow& Row(const char* name) { return *FindOption(QLatin1String(name)); }
std::size_t RowIndex(const TOptionRow& row) { return static_cast<std::size_t>(&row - OptionTable); }

// The words of the command line are taken as the bytes they are: each byte
// becomes the character of that code (Latin-1), which the parser matches
// against the option names like any other, and a value goes back to its
// bytes unchanged, so that a file name that is not UTF-8 still opens.
QString Word(const char* bytes) { return QString::fromLatin1(bytes); }
std::string Bytes(const QString& word) { return word.toLatin1().toStdString(); }
// A word quoted in a complaint, safe for the terminal and clipped.
std::string Quoted(const QString& word) { return "'" + Clipped(Bytes(word)) + "'"; }

// The name in an option word: "--input=F", "-input" -> "input"; "" when
// the word is no option.
QString OptionName(const QString& word) {
    if (!word.startsWith(u'-') || word.size() < 2 || word == QLatin1String("--")) return {};
    return word.mid(word.startsWith(QLatin1String("--")) ? 2 : 1).section(u'=', 0, 0);
}

// The option row that `word` names ("--input", "-input", "--input=F";
// "-h" is --help), or null when it names none.
const TOptionRow* NamedOption(const QString& word) {
    if (word == QLatin1String("-h")) return FindOption(QStringLiteral("help"));
    const QString name = OptionName(word);
    return name.isEmpty() ? nullptr : FindOption(name);
}

const TQtOption* NamedQtOption(const QString& word) {
    const QString name = OptionName(word);
    for (const TQtOption& option : QtOptionTable)
        if (!name.isEmpty() && name == QLatin1String(option.Name)) return &option;
    return nullptr;
}

// Takes Qt's options (with their values) out of `words` into *qt, and
// checks that every option of ours that takes a value, written without
// "=", has one: it takes the next word as its value whatever it is, but
// when that word is missing or is itself an option ("--input --console"),
// the value is missing: a complaint that names the option. Negative numbers
// and "-" (standard input) are values. Returns ExitDone, or ExitUsage after
// the complaint.
int SeparateQtOptions(QStringList& words, std::vector<std::string>* qt) {
    const auto isOption = [&](qsizetype i) {
        return NamedOption(words[i]) || NamedQtOption(words[i]) || words[i] == QLatin1String("--");
    };
    QStringList ours = words.mid(0, 1);  // the program
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        if (word == QLatin1String("--")) {  // the rest are not options
            ours << words.mid(i);
            break;
        }
        const bool valueFollows = !word.contains(u'=') && i + 1 < words.size();
        if (const TQtOption* option = NamedQtOption(word)) {
            qt->push_back(Bytes(word));
            if (option->TakesValue && valueFollows) qt->push_back(Bytes(words[++i]));
            continue;
        }
        ours << word;
        const TOptionRow* row = NamedOption(word);
        if (!row || row->Kind == TKind::Switch || word.contains(u'=')) continue;
        if (!valueFollows || isOption(i + 1)) return UsageError(NeedsText(*row));
        ours << words[++i];  // the value
    }
    words = ours;
    return ExitDone;
}

// ------------------------------------------------------------ the values

// A finite number from `text`, else nothing. Every numeric option reads its
// value here, blanks around it allowed ("5", " 5", "5 ").
std::optional<double> Number(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// --play's word: a note name, or a frequency that the player takes.
bool IsToneTarget(const QString& word) {
    if (const std::optional<double> hz = Number(word)) return *hz >= platform::MinToneHz && *hz <= platform::MaxToneHz;
    return meter::ParseNoteName(Bytes(word.trimmed())).has_value();
}

std::optional<TSize> Size(const TOptionRow& row, const QString& text) {
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("^\\s*(\\d{1,5})\\s*[xX]\\s*(\\d{1,5})\\s*$")).match(text);
    if (!size.hasMatch()) return std::nullopt;
    const TSize found{size.captured(1).toInt(), size.captured(2).toInt()};
    if (found.Width < row.MinSize.Width || found.Height < row.MinSize.Height || found.Width > row.MaxSize.Width ||
        found.Height > row.MaxSize.Height)
        return std::nullopt;
    return found;
}

// The value of `row` read from `word` into *value by the row's kind, or a
// usage error that names the option (and, for a number, its range).
int ReadValue(const TOptionRow& row, const QString& word, TValue* value) {
    switch (row.Kind) {
    case TKind::Switch: return ExitDone;
    case TKind::Text:
        value->Text = Bytes(word);
        if (value->Text.empty() || (row.Accepts && !row.Accepts(word))) return UsageError(NeedsText(row));
        return ExitDone;
    case TKind::Number: {
        const std::optional<double> number = Number(word);
        if (number && *number >= row.Low && *number <= row.High && (!row.Whole || *number == std::trunc(*number))) {
            value->Number = *number;
            return ExitDone;
        }
        // An open range says where it starts and quotes the word.
        if (row.High == Unbounded)
            return UsageError(NeedsText(row) + ", " + NumberText(row.Low) + " or more, not " + Quoted(word));
        return UsageError(NeedsText(row) + " (" + NumberText(row.Low) + " to " + NumberText(row.High) + ")");
    }
    case TKind::Choice: {
        const QString name = word.trimmed().toLower();
        const auto found = std::find_if(row.Choices.begin(), row.Choices.end(),
                                        [&](const char* choice) { return name == QLatin1String(choice); });
        if (found == row.Choices.end()) return UsageError(NeedsText(row));
        value->Choice = static_cast<std::size_t>(found - row.Choices.begin());
        return ExitDone;
    }
    case TKind::Size: {
        const std::optional<TSize> size = Size(row, word);
        if (!size) return UsageError(NeedsText(row));
        value->Size = *size;
        return ExitDone;
    }
    }
    return ExitDone;
}

// The parser's complaint in ours: an unknown option, a missing value, a
// value after a switch, a stray word.
int ParserComplaint(const QCommandLineParser& parser) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString& name = unknown.front();
        return UsageError("unknown option '" + std::string(name.size() == 1 ? "-" : "--") + Clipped(Bytes(name)) + "'");
    }
    // "Missing value after '--input'." or "Unexpected value after '--console'."
    const QRegularExpressionMatch missing = QRegularExpression(QStringLiteral("'-*([^']+)'")).match(parser.errorText());
    if (missing.hasMatch())
        if (const TOptionRow* row = FindOption(missing.captured(1)))
            return UsageError(row->Kind != TKind::Switch ? NeedsText(*row)
                                                         : std::string("--") + row->Name + " takes no value");
    return UsageError(Clipped(Bytes(parser.errorText()), 2 * ClipBytes));
}

// Which rows the command line gave, those that others imply included.
using TGiven = std::array<bool, RowCount>;

bool Given(const TGiven& given, const char* name) { return given[RowIndex(Row(name))]; }

// The rules between options that no single row states.
int CheckCombinations(const TGiven& given, const TGiven& explicitlyGiven, const TOptions& options) {
    // The wait is for a live console run that the user asked for as such.
    if (Given(explicitlyGiven, "give-up-after") && (!Given(explicitlyGiven, "console") || Given(given, "input")))
        return UsageError("--give-up-after needs --console without --input");
    if (Given(given, "input-device") && Given(given, "input"))
        return UsageError("--input-device and --input cannot be used together");
    for (const TOptionRow& row : OptionTable)
        if (row.Requires && given[RowIndex(row)] && !Given(given, row.Requires))
            return UsageError(std::string("--") + row.Name + " needs --" + row.Requires);
    if (options.Format == TConsoleFormat::Board && !options.OutputFile.empty())
        return UsageError("--output needs --format log, jsonl or csv (the board is for a terminal)");
    if (Given(given, "plot") && Given(given, "console")) return UsageError("--plot and --console exclude each other");
    if (Given(given, "play") && (Given(given, "console") || Given(given, "plot") || Given(given, "input")))
        return UsageError("--play runs alone: not with --console, --plot or --input");
    if (Given(given, "no-stored-settings") && !Given(given, "console") && !Given(given, "plot") &&
        !Given(given, "play"))
        return UsageError("--no-stored-settings needs --console, --plot or --play");
    // A calibration's purpose is the stored correction.
    if (Given(given, "no-stored-settings") && Given(given, "calibrate"))
        return UsageError("--no-stored-settings and --calibrate exclude each other");
    return ExitDone;
}

QCommandLineParser& ConfiguredParser(QCommandLineParser& parser) {
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const TOptionRow& row : OptionTable) {
        QStringList names{QString::fromLatin1(row.Name)};
        if (row.Short) names << QString::fromLatin1(row.Short);
        const QString help = QString::fromUtf8(Filled(row, row.Help));
        parser.addOption(row.Kind != TKind::Switch ? QCommandLineOption(names, help, QString::fromLatin1(row.ValueName))
                                                   : QCommandLineOption(names, help));
    }
    return parser;
}

}  // namespace

int UsageError(const std::string& what, const std::string& tryOption) {
    // The parts taken from the user are escaped and clipped where they are
    // quoted; this keeps any other on one short line.
    ErrorLine(Clipped(what, LongestUsageError) + " (try 'tonwick " + tryOption + "')");
    return ExitUsage;
}

std::string QtOptionValue(const std::vector<std::string>& qtArguments, const std::string& name) {
    std::string value;
    for (std::size_t i = 0; i < qtArguments.size(); ++i) {
        const QString word = Word(qtArguments[i].c_str());
        if (OptionName(word) != QLatin1String(name.c_str())) continue;
        if (word.contains(u'='))
            value = Bytes(word.section(u'=', 1));
        else if (i + 1 < qtArguments.size())
            value = qtArguments[++i];
    }
    return value;
}

std::string DescriptionText() { return Description; }

std::vector<TExitStatusEntry> ExitStatusEntries() {
    return {
        {ExitDone, "done",
         "also when the reader of a pipe went away, as with | head, and when a file ended before the length its "
         "header announces"},
        {ExitInput, "bad input",
         "missing, unreadable or too short file, a sample rate outside 44 to 2822400 Hz, no sound server, a server "
         "that did not come back in time, a recording that failed for good, no display for the window, no sound "
         "server for --list-inputs, no steady tone for --calibrate, an output that cannot be written"},
        {ExitUsage, "bad use",
         "an unknown option, a missing or bad value, options that exclude each other, a temperament, key, "
         "instrument or scale file that does not resolve, or an input name the sound server does not have"},
    };
}

std::string ExitStatusSentence() {
    std::string sentence = "Exit status:";
    for (const TExitStatusEntry& entry : ExitStatusEntries())
        sentence += " " + std::to_string(entry.Status) + " " + entry.Meaning + " (" + entry.Cases + "),";
    sentence.back() = '.';
    return sentence;
}

std::vector<THelpEntry> HelpEntries() {
    std::vector<THelpEntry> entries;
    for (const TOptionRow& row : OptionTable) {
        std::string option = std::string("--") + row.Name;
        if (row.Kind != TKind::Switch) option += std::string(" ") + row.ValueName;
        entries.push_back({option, Filled(row, row.Help)});
    }
    return entries;
}

namespace {

// `text` wrapped at word boundaries to fit 79 columns, every line but the
// first indented to `column`; the first starts with `left`, padded to the
// column (or on a line of its own when it is too long).
std::string WrappedLines(std::string left, const std::string& text, std::size_t column) {
    left += left.size() + 2 <= column ? std::string(column - left.size(), ' ') : "\n" + std::string(column, ' ');
    std::string lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t to = text.size();
        if (to - from > 79 - column) {
            to = text.rfind(' ', from + (79 - column));
            if (to == std::string::npos || to <= from) to = text.find(' ', from);
            if (to == std::string::npos) to = text.size();
        }
        lines += left + text.substr(from, to - from) + "\n";
        left = std::string(column, ' ');
        from = to < text.size() ? to + 1 : to;
    }
    return lines;
}

}  // namespace

std::string HelpText() {
    std::string text = std::string(UsageLine) + "\n" + Description + "\n\n";
    for (const THelpEntry& entry : HelpEntries()) text += WrappedLines("  " + entry.Option, entry.Help, 26);
    text += "\nExit status:\n";
    for (const TExitStatusEntry& entry : ExitStatusEntries())
        text += WrappedLines("  " + std::to_string(entry.Status), entry.Meaning + ": " + entry.Cases, 6);
    return text;
}

int ParseCommandLine(int argc, char** argv, TOptions* options) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << Word(argv[i]);
    if (int status = SeparateQtOptions(arguments, &options->QtArguments); status != ExitDone) return status;

    QCommandLineParser parser;
    if (!ConfiguredParser(parser).parse(arguments)) return ParserComplaint(parser);
    if (!parser.positionalArguments().isEmpty())
        return UsageError("unexpected argument " + Quoted(parser.positionalArguments().front()));

    TGiven given{};
    for (const TOptionRow& row : OptionTable) {
        const QString name = QString::fromLatin1(row.Name);
        if (!parser.isSet(name)) continue;
        given[RowIndex(row)] = true;
        TValue value;
        if (int status = ReadValue(row, row.Kind == TKind::Switch ? QString() : parser.value(name), &value);
            status != ExitDone)
            return status;
        if (row.Store) row.Store(*options, value);
    }
    // A tuning by names that do not resolve (an unknown name, a scale file
    // that cannot be read or is malformed) is a usage error naming the option.
    meter::TMeterSettings tuned;
    if (std::string error; !ApplyTuningChoice(options->Tuning, &tuned, &error)) return UsageError(error);
    const TGiven explicitlyGiven = given;
    for (const TOptionRow& row : OptionTable) {
        if (!row.Implies || !explicitlyGiven[RowIndex(row)]) continue;
        given[RowIndex(Row(row.Implies))] = true;
        if (const TOptionRow& implied = Row(row.Implies); implied.Store) implied.Store(*options, TValue{});
    }
    return CheckCombinations(given, explicitlyGiven, *options);
}

}  // namespace tonwick
