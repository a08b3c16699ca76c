// The reading streams: JSON Lines and CSV over whole-line writes. See
// ReadingStream.h.
#include "app/ReadingStream.h"

#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <span>

#include "app/ShownText.h"
#include "app/U_Tonwick.h"
#include "meter/Meter.h"
#include "platform/Format.h"

namespace tonwick {
namespace {

// Decimals of the board's own values, as its component lines show them
// (FormatLargestComponent, FormatSecondComponent: "%.1F" Hz, "%.1F"
// amplitude, "%.0f" per cent).
constexpr int BoardHzDecimals = 1;
constexpr int BoardAmplitudeDecimals = 1;
constexpr int BoardShareDecimals = 0;
// Levels to a tenth of a decibel: finer than any change a listener hears,
// coarse enough not to pretend more.
constexpr int LevelDecimals = 1;
// A vibrato's depth to a tenth of a cent and its rate to a hundredth of a
// hertz: what one buffer's course resolves.
constexpr int VibratoCentsDecimals = 1;
constexpr int VibratoHzDecimals = 2;

// Cents per unit of relative frequency change near a frequency: d(cents) =
// 1200 / ln 2 * d(hz) / hz.
constexpr double CentsPerRelativeChange = 1200.0 / 0.69314718055994530942;

// Sizes the array that Cells fills by position, so a name added to or moved in ReadingFieldNames
// needs the same change in Cells.
constexpr std::size_t FieldCount = std::size(ReadingFieldNames);

// One field's value, before it is written as JSON or CSV.
struct TCell {
    // A default cell is Null with an empty Value. JSON writes it as null by its Kind, and CSV
    // writes the empty Value as an empty field.
    enum TKind { Null, Number, Text, Boolean } Kind = Null;
    std::string Value;  // the number's digits, the text itself, "true" / "false"
};

// The digits go into the output unquoted, so they have to form a valid JSON number as they stand.
TCell NumberCell(std::string digits) { return {TCell::Number, std::move(digits)}; }

// Fixed point with `decimals` decimals; null when not finite.
TCell Fixed(double value, int decimals) {
    // JSON has no number for NaN or infinity, so such a value becomes a null cell.
    if (!std::isfinite(value)) return {};
    return NumberCell(platform::FixedPoint(value, decimals));
}

// A level in dBFS; null at the meter's floor (digital silence).
TCell Level(double dbfs) { return dbfs <= meter::FloorDbfs ? TCell{} : Fixed(dbfs, LevelDecimals); }

// The shortest fixed-point digits that read back as exactly `value`.
TCell Exact(double value) {
    if (!std::isfinite(value)) return {};
    // Fixed notation of a double can be long: about 309 digits for the largest, and some 330
    // characters for the smallest with their leading zeros. 400 holds any finite value, so the
    // result's error code needs no check.
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    return NumberCell(std::string(text, end));
}

// An uncertainty with the decimals of its reading; one significant digit in
// exponent notation when those decimals would round it to zero.
TCell Uncertainty(double value, int decimals) {
    TCell cell = Fixed(value, decimals);
    // Looks for a nonzero digit in the rounded text. With 3 decimals, 0.00004 gives "0.000", which
    // would claim an exact reading; it is rewritten as "4e-05", still a valid JSON number. A value
    // that really is zero keeps its zeros.
    if (cell.Kind == TCell::Number && value > 0.0 && cell.Value.find_first_of("123456789") == std::string::npos) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 0).ptr;
        cell.Value.assign(text, end);
    }
    return cell;
}

// "2026-12-22T10:15:03.512Z": UTC to the millisecond.
std::string UtcText(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Rounded down, never to nearest, and the whole seconds are taken from the same milliseconds.
    // So 3.9996 s gives second 3 and ".999", and the fraction stays within 000 to 999, also for
    // times before 1970.
    const auto ms = floor<milliseconds>(when);
    const auto whole = floor<seconds>(ms);
    const std::time_t since = system_clock::to_time_t(whole);
    std::tm utc{};
    gmtime_r(&since, &utc);
    char text[48];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>((ms - whole).count()));
    return std::string(text, n) + fraction;
}

// The fields of one reading, in the order of ReadingFieldNames.
std::array<TCell, FieldCount> Cells(const TBufferReading& r) {
    const meter::TReading& reading = r.reading;
    const TBufferAnalysis& board = r.analysis;
    // All cells start as null, and i walks the positions of ReadingFieldNames. Each branch below
    // must move i by the same amount whether or not it has values, or every later value lands
    // under the wrong name. The steps add up to 20 on every path.
    std::array<TCell, FieldCount> cells;
    std::size_t i = 0;
    cells[i++] = Exact(r.tSeconds);
    cells[i++] = NumberCell(std::to_string(r.buffer));
    // Here i moves on outside the condition, so a reading without a wall-clock time leaves its
    // null cell in place.
    if (r.utc) cells[i] = {TCell::Text, UtcText(*r.utc)};
    ++i;
    if (reading.tone) {
        // The frequency and its uncertainty share these decimals, so no digit of the frequency is
        // shown that the uncertainty does not support.
        const int decimals = meter::DecimalsForUncertainty(reading.uncertaintyHz);
        cells[i++] = Fixed(reading.hz, decimals);
        cells[i++] = Uncertainty(reading.uncertaintyHz, decimals);
        cells[i++] = {TCell::Text, reading.note.name};
        // The uncertainty carried over from hertz to cents: 0.01 Hz at 440 Hz is 1731.23 * 0.01 /
        // 440, about 0.039 cents. It only chooses the decimals of the cents field. The test keeps
        // a frequency of zero out of the division.
        const double centsUncertainty =
            reading.hz > 0.0 ? CentsPerRelativeChange * reading.uncertaintyHz / reading.hz : 0.0;
        cells[i++] = Fixed(reading.note.cents, meter::DecimalsForUncertainty(centsUncertainty));
    } else {
        i += 4;  // hz, uncertainty_hz, note, cents: null
    }
    // Digital silence has no level in dBFS: null, not the meter's floor.
    cells[i++] = Level(reading.levelDbfs);
    cells[i++] = Level(reading.peakDbfs);
    cells[i++] = {TCell::Boolean, reading.clipped ? "true" : "false"};
    // Sliding readings can come before the window has completed a buffer. The buffer field then
    // shows its number as it is, while the board's seven fields stay null rather than showing
    // zeros as measurements.
    if (r.buffer > 0) {
        cells[i++] = {TCell::Text, std::string(board.Readout)};
        cells[i++] = Fixed(board.LargestHz, BoardHzDecimals);
        cells[i++] = Fixed(board.LargestAmplitude, BoardAmplitudeDecimals);
        cells[i++] = Fixed(board.LargestShare, BoardShareDecimals);
        cells[i++] = Fixed(board.SecondHz, BoardHzDecimals);
        cells[i++] = Fixed(board.SecondAmplitude, BoardAmplitudeDecimals);
        cells[i++] = Fixed(board.SecondShare, BoardShareDecimals);
    } else {
        i += 7;  // no buffer yet: the board's read-out and components null
    }
    // Depth and rate go together: a depth of zero means no vibrato was found, and then both are
    // null.
    if (reading.tone && reading.vibratoCents > 0.0) {
        cells[i++] = Fixed(reading.vibratoCents, VibratoCentsDecimals);
        cells[i++] = Fixed(reading.vibratoHz, VibratoHzDecimals);
    } else {
        i += 2;  // vibrato_cents, vibrato_hz: null
    }
    if (!r.input.empty()) cells[i] = {TCell::Text, std::string(r.input)};
    ++i;
    return cells;
}

// A JSON string: valid UTF-8 (a malformed sequence becomes U+FFFD), with
// quotes, backslashes and control characters escaped.
void AppendJsonString(std::string& out, std::string_view text) {
    // The trip through QString replaces malformed bytes, so that one bad file name cannot make the
    // whole line invalid JSON.
    const QByteArray utf8 = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void AppendJsonKey(std::string& out, std::string_view name) {
    AppendJsonString(out, name);
    out += ": ";
}

// Opens `path` for writing, created or truncated; -1 with *error = "PATH:
// reason" when it cannot.
int OpenForWriting(const std::string& path, std::string* error) {
    // An existing file is emptied at once, before anything is written to it. The mode 0666 is
    // narrowed by the process's umask, and O_CLOEXEC keeps the descriptor out of programs started
    // later.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) *error = path + ": " + std::strerror(errno);
    return fd;
}

}  // namespace

// True only when the whole text equals one of the board's fixed texts; a text that merely contains
// or begins with one does not count.
bool IsBoardFrameText(std::string_view text) {
    for (const std::string_view frame : {TextMessages, TextDashes, TextRunning, TextBufferNumber, TextLargestComponent,
                                         TextSecondComponent, TextPerformance})
        if (text == frame) return true;
    return false;
}

// ---- Whole-line output ----

TLineOutput::TLineOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

// Returns null with *error set when the file cannot be opened, so `error` must point to a string.
std::unique_ptr<TLineOutput> TLineOutput::Create(const std::string& path, std::string* error) {
    const int fd = OpenForWriting(path, error);
    if (fd < 0) return nullptr;
    auto out = std::make_unique<TLineOutput>(fd, path);
    // Set only here: an output constructed directly on a descriptor leaves it open for whoever
    // passed it in, while one made here closes its own file.
    out->owned_ = true;
    return out;
}

TLineOutput::~TLineOutput() {
    if (owned_) ::close(fd_);
}

// Blocks until the whole line is taken or a real error comes. The first error is final: it is kept
// in error_, and later calls return false without writing, so nothing follows a line that was cut
// short.
bool TLineOutput::WriteLine(std::string_view line) {
    if (failed_) return false;
    // The line feed joins the text in one buffer so that both go out in the same write. The buffer
    // is a member, which lets its memory serve again for the next line.
    line_.assign(line);
    line_ += '\n';
    std::size_t done = 0;
    // A write may take only part of the line. If it takes 60 of 100 bytes, the next one starts at
    // byte 60 with the 40 that are left.
    while (done < line_.size()) {
        const ssize_t n = ::write(fd_, line_.data() + done, line_.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A write that returns 0 sets no errno, so EIO stands for it; otherwise an old errno value
        // could be reported or, if it were EINTR, repeat the loop. The copy also keeps the value
        // through the calls below.
        const int error = n == 0 ? EIO : errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // A non-blocking descriptor (shared with whoever made it so):
            // wait until the reader has taken some.
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, -1);
            // What poll returned is not looked at: the next write either makes progress or reports
            // the error itself.
            continue;
        }
        failed_ = true;
        // A pipe whose reader has closed it is told apart from other failures. EPIPE gets this far
        // only when SIGPIPE does not end the process first.
        readerGone_ = error == EPIPE;
        error_ = name_ + ": " + std::strerror(error);
        // Cut a regular file back to its last whole line.
        struct stat info {};
        // With nothing of the line written there is nothing to cut, and a pipe or terminal cannot
        // take back what it was given.
        if (done > 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
            // The offset now stands after the partial line. With 500 bytes of whole lines and 60
            // of a new one it is 560, and the file is cut to 500. A failed lseek gives -1, which
            // the comparison rejects. The offset is then moved back too, since ftruncate leaves it
            // at 560 and a later write there would leave a gap of zero bytes.
            const off_t end = ::lseek(fd_, 0, SEEK_CUR);
            if (end >= static_cast<off_t>(done) && ::ftruncate(fd_, end - static_cast<off_t>(done)) == 0)
                ::lseek(fd_, end - static_cast<off_t>(done), SEEK_SET);
        }
        return false;
    }
    return true;
}

bool RedirectStandardOutput(const std::string& path, std::string* error) {
    const int fd = OpenForWriting(path, error);
    if (fd < 0) return false;
    // open gives the lowest free descriptor, so if standard output was closed beforehand, the file
    // may already be on its number. Then there is nothing to duplicate, and the close below must
    // be skipped, as it would close the new output.
    const bool moved = fd == STDOUT_FILENO || ::dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
    // Done before the close, which may change errno.
    if (!moved) *error = path + ": " + std::strerror(errno);
    if (fd != STDOUT_FILENO) ::close(fd);
    return moved;
}

// ---- The tuning's fields ----

TReadingStream::TReadingStream(const meter::TMeterSettings& settings, const meter::TPolyphonySettings& polyphony)
    : tuningFields_(!settings.tuning.IsEqualConcert()),
      stringFields_(!settings.strings.strings.empty()),
      temperament_(settings.tuning.name),
      key_(meter::PitchClassName(settings.tuning.keyPitchClass)),
      transposition_(meter::TranspositionName(settings.tuning.transpositionSemitones)),
      polyphony_(polyphony.mode) {
    // The number of column groups is settled here for the stream's life, because a CSV header is
    // written once and every row must match it.
    if (polyphony_ == meter::TPolyphonyMode::Strings)
        polyphonyColumns_ = static_cast<int32_t>(settings.strings.strings.size());
    if (polyphony_ == meter::TPolyphonyMode::Tones)
        polyphonyColumns_ = std::clamp(polyphony.maxTones, 1, meter::MaxTones);
}

// Takes over new names for the tuning while the set of fields stays the same. The check comes
// before any assignment, so a refusal leaves the stream as it was.
bool TReadingStream::Retune(const meter::TMeterSettings& settings) {
    // Compares whether the fields are present, not what they hold. Going from equal concert tuning
    // to another adds fields and is refused; going from one such other tuning to another only
    // changes the values.
    if (tuningFields_ != !settings.tuning.IsEqualConcert() || stringFields_ != !settings.strings.strings.empty())
        return false;
    temperament_ = settings.tuning.name;
    key_ = meter::PitchClassName(settings.tuning.keyPitchClass);
    transposition_ = meter::TranspositionName(settings.tuning.transpositionSemitones);
    return true;
}

// The order, tuning before string, has to match ExtraCells entry for entry: the JSON stream pairs
// the two lists by index.
std::vector<std::string_view> TReadingStream::ExtraNames() const {
    std::vector<std::string_view> names;
    if (tuningFields_) names.insert(names.end(), std::begin(TuningFieldNames), std::end(TuningFieldNames));
    if (stringFields_) names.insert(names.end(), std::begin(StringFieldNames), std::end(StringFieldNames));
    return names;
}

std::vector<TReadingStream::TExtraCell> TReadingStream::ExtraCells(const TBufferReading& r) const {
    std::vector<TExtraCell> cells;
    if (tuningFields_)
        for (const std::string* text : {&temperament_, &key_, &transposition_}) cells.push_back({true, false, *text});
    if (stringFields_) {
        const meter::TReading& reading = r.reading;
        // A tone that was matched to no string has an empty string name; both string fields are
        // then null, though the reading itself has a frequency.
        const bool tone = reading.tone && !reading.string.name.empty();
        cells.push_back({true, !tone, tone ? reading.string.name : std::string()});
        // To the decimals of the cents field: the same uncertainty.
        const double centsUncertainty =
            reading.hz > 0.0 ? CentsPerRelativeChange * reading.uncertaintyHz / reading.hz : 0.0;
        const TCell cents =
            tone ? Fixed(reading.string.cents, meter::DecimalsForUncertainty(centsUncertainty)) : TCell{};
        cells.push_back({false, cents.Kind == TCell::Null, cents.Value});
    }
    return cells;
}

// ---- Strum and tones mode's fields ----

namespace {

// One string's or tone's values in the order of StringColumnNames /
// ToneColumnNames (the tone's beat_cents last, for JSON only).
std::vector<TCell> StringCells(const meter::TStringReading& string) {
    // The cells start as null. A string without a frequency keeps its first four that way, but
    // still says below whether it sounds.
    std::vector<TCell> cells(5);
    if (string.hz > 0.0) {
        const int decimals = meter::DecimalsForUncertainty(string.uncertaintyHz);
        cells[0] = Fixed(string.hz, decimals);
        cells[1] = Uncertainty(string.uncertaintyHz, decimals);
        cells[2] = {TCell::Text, string.note.name};
        cells[3] = Fixed(string.cents,
                         meter::DecimalsForUncertainty(CentsPerRelativeChange * string.uncertaintyHz / string.hz));
    }
    cells[4] = {TCell::Boolean, string.sounding ? "true" : "false"};
    return cells;
}

std::vector<TCell> ToneCells(const meter::TPolyTone& tone) {
    // Seven cells, one more than CSV has columns for: the CSV code stops at its own column count,
    // while JSON writes them all.
    std::vector<TCell> cells(7);
    const int decimals = meter::DecimalsForUncertainty(tone.uncertaintyHz);
    cells[0] = Fixed(tone.hz, decimals);
    cells[1] = Uncertainty(tone.uncertaintyHz, decimals);
    cells[2] = Fixed(tone.levelDbfs, LevelDecimals);
    cells[3] = {TCell::Text, tone.note.name};
    const int centsDecimals = meter::DecimalsForUncertainty(CentsPerRelativeChange * tone.uncertaintyHz / tone.hz);
    cells[4] = Fixed(tone.note.cents, centsDecimals);
    // Without a beat both of its cells stay null. With one, the beat takes the decimals of the
    // tone's frequency and cents.
    if (tone.beatHz > 0.0) {
        cells[5] = Fixed(tone.beatHz, decimals);
        cells[6] = Fixed(tone.beatCents, centsDecimals);
    }
    return cells;
}

void AppendJsonCell(std::string& out, const TCell& cell) {
    switch (cell.Kind) {
    case TCell::Null: out += "null"; break;
    case TCell::Text: AppendJsonString(out, cell.Value); break;
    case TCell::Number:
    case TCell::Boolean: out += cell.Value; break;
    }
}

}  // namespace

std::vector<std::string> TReadingStream::PolyphonyColumns() const {
    std::vector<std::string> names;
    const bool strings = polyphony_ == meter::TPolyphonyMode::Strings;
    // Numbered from 1 for the reader, so "string1_" names the entry at index 0. All columns of one
    // string or tone come before those of the next, the order in which PolyphonyCsvCells fills
    // them.
    for (int32_t k = 1; k <= polyphonyColumns_; ++k)
        for (const std::string_view column : strings ? std::span<const std::string_view>(StringColumnNames)
                                                     : std::span<const std::string_view>(ToneColumnNames))
            names.push_back((strings ? "string" : "tone") + std::to_string(k) + "_" + std::string(column));
    return names;
}

std::vector<std::string> TReadingStream::PolyphonyCsvCells(const TBufferReading& reading) const {
    std::vector<std::string> out;
    if (polyphony_ == meter::TPolyphonyMode::Off) return out;
    const bool strings = polyphony_ == meter::TPolyphonyMode::Strings;
    const size_t width = strings ? std::size(StringColumnNames) : std::size(ToneColumnNames);
    for (int32_t k = 0; k < polyphonyColumns_; ++k) {
        // Starts as a full group of nulls, so a row has every field that the header names. With
        // four tone columns and two tones found, the last two groups are empty fields; entries
        // beyond the columns are left out.
        std::vector<TCell> cells(width);
        const auto index = static_cast<size_t>(k);
        if (reading.polyphony != nullptr && strings && index < reading.polyphony->strings.size())
            cells = StringCells(reading.polyphony->strings[index]);
        if (reading.polyphony != nullptr && !strings && index < reading.polyphony->tones.size())
            cells = ToneCells(reading.polyphony->tones[index]);
        for (size_t c = 0; c < width; ++c)
            out.push_back(cells[c].Kind == TCell::Text ? CsvField(cells[c].Value) : cells[c].Value);
    }
    return out;
}

// The result begins with a comma because it is appended to an object that already has fields. A
// reading that carries no polyphony gives null, whereas one in which nothing was found gives an
// empty list.
std::string TReadingStream::PolyphonyJsonField(const TBufferReading& reading) const {
    if (polyphony_ == meter::TPolyphonyMode::Off) return {};
    const bool strings = polyphony_ == meter::TPolyphonyMode::Strings;
    std::string out = ", ";
    AppendJsonKey(out, strings ? StrumFields[0].name : ToneFields[0].name);
    if (reading.polyphony == nullptr) return out + "null";
    out += "[";
    if (strings) {
        for (const meter::TStringReading& string : reading.polyphony->strings) {
            // Each finished entry ends in a brace, so the text ends in "[" only before the first
            // one, which takes no comma.
            if (out.back() != '[') out += ", ";
            const std::vector<TCell> cells = StringCells(string);
            out += "{";
            AppendJsonKey(out, "string");
            AppendJsonString(out, string.string);
            for (size_t c = 0; c < cells.size(); ++c) {
                out += ", ";
                AppendJsonKey(out, StringColumnNames[c]);
                AppendJsonCell(out, cells[c]);
            }
            out += ", ";
            AppendJsonKey(out, "held");
            out += string.held ? "true" : "false";
            out += "}";
        }
    } else {
        // Lists every tone of the reading; the column count limits only CSV.
        for (const meter::TPolyTone& tone : reading.polyphony->tones) {
            if (out.back() != '[') out += ", ";
            const std::vector<TCell> cells = ToneCells(tone);
            out += "{";
            for (size_t c = 0; c < cells.size(); ++c) {
                if (c > 0) out += ", ";
                AppendJsonKey(out,
                              c < std::size(ToneColumnNames) ? ToneColumnNames[c] : std::string_view("beat_cents"));
                AppendJsonCell(out, cells[c]);
            }
            out += "}";
        }
    }
    return out + "]";
}

// ---- JSON Lines ----

void TJsonLinesStream::Reading(const TBufferReading& reading) {
    // Kept for Message, which has no time of its own and is stamped with that of the last reading.
    lastTSeconds_ = reading.tSeconds;
    const std::array<TCell, FieldCount> cells = Cells(reading);
    std::string line = "{";
    // Every field is written, null or not, so that all lines of a stream have the same keys in the
    // same order.
    for (std::size_t i = 0; i < FieldCount; ++i) {
        if (i > 0) line += ", ";
        AppendJsonKey(line, ReadingFieldNames[i]);
        const TCell& cell = cells[i];
        switch (cell.Kind) {
        case TCell::Null: line += "null"; break;
        case TCell::Text: AppendJsonString(line, cell.Value); break;
        case TCell::Number:
        case TCell::Boolean: line += cell.Value; break;
        }
    }
    const std::vector<std::string_view> names = ExtraNames();
    const std::vector<TExtraCell> extra = ExtraCells(reading);
    for (std::size_t i = 0; i < names.size(); ++i) {
        line += ", ";
        AppendJsonKey(line, names[i]);
        if (extra[i].null)
            line += "null";
        else if (extra[i].text)
            AppendJsonString(line, extra[i].value);
        else
            line += extra[i].value;
    }
    line += PolyphonyJsonField(reading);
    line += "}";
    // The result is not needed here: the output remembers a failure and refuses the lines that
    // follow.
    out_.WriteLine(line);
}

void TJsonLinesStream::Message(std::string_view text) {
    std::string line = "{";
    AppendJsonKey(line, "t");
    line += Exact(lastTSeconds_).Value;
    line += ", ";
    AppendJsonKey(line, "message");
    AppendJsonString(line, text);
    line += "}";
    out_.WriteLine(line);
}

// ---- CSV ----

std::string CsvField(std::string_view text) {
    // Quotes only where a comma, quote or line break would upset the row. The text a "b", c
    // becomes "a ""b"", c": enclosed in quotes, with each inner quote doubled.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

TCsvStream::TCsvStream(TLineOutput& rows, TLineOutput* messages, const meter::TMeterSettings& settings,
                       const meter::TPolyphonySettings& polyphony)
    : TReadingStream(settings, polyphony), rows_(rows), messages_(messages) {
    std::string header;
    std::vector<std::string_view> names(std::begin(ReadingFieldNames), std::end(ReadingFieldNames));
    const std::vector<std::string_view> extra = ExtraNames();
    names.insert(names.end(), extra.begin(), extra.end());
    for (const std::string_view name : names) {
        if (!header.empty()) header += ',';
        header += name;
    }
    for (const std::string& name : PolyphonyColumns()) header += ',' + name;
    // Written during construction, so the header comes before any row of this stream.
    rows_.WriteLine(header);
}

void TCsvStream::Reading(const TBufferReading& reading) {
    lastTSeconds_ = reading.tSeconds;
    const std::array<TCell, FieldCount> cells = Cells(reading);
    std::string row;
    for (std::size_t i = 0; i < FieldCount; ++i) {
        if (i > 0) row += ',';
        row += cells[i].Kind == TCell::Text ? CsvField(cells[i].Value) : cells[i].Value;
    }
    // The extra fields and then the polyphony groups follow the fixed ones, the same order as in
    // the header.
    for (const TExtraCell& cell : ExtraCells(reading)) row += "," + (cell.text ? CsvField(cell.value) : cell.value);
    for (const std::string& cell : PolyphonyCsvCells(reading)) row += ',' + cell;
    rows_.WriteLine(row);
}

// A message has no column in the table, so it goes to an output of its own and is dropped when
// there is none.
void TCsvStream::Message(std::string_view text) {
    // Plain lines, mostly read on a terminal: shown escaped as the plain
    // log shows them.
    if (messages_) messages_->WriteLine(Escaped(text));
}

}  // namespace tonwick
