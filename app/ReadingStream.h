// Readings for scripts and spreadsheets: each reading (one per analysed
// buffer, or per sliding reading with readings per second) as one line of
// JSON Lines or CSV, written whole and at once, with the memo's messages in
// order among them. The fields and their meanings: app/StreamFields.h.
//
// The console's --format jsonl / csv and the window's "Save log…" write
// through these streams; TReadingSource (app/ReadingSource.h) feeds them.
// Numbers are always in C notation ('.' as the point, no grouping) whatever
// the locale, with as many decimals as their uncertainty supports, or as
// many as the board shows for the board's own values.
//
// User-interface thread (or the console's main thread) only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/BufferReading.h"
#include "app/StreamFields.h"

namespace tonwick {

// True for the texts that Start writes to head the memo and lay out the
// board ("Messages" .. "Performance statistics"): the memo's frame, not
// messages. Every other text appended to the memo is a message.
bool IsBoardFrameText(std::string_view text);

// A file descriptor written in whole lines. A failed write ends the output:
// the error is kept, every later line is dropped, and a regular file is cut
// back to its last whole line, so that no partial line stands as a whole.
class TLineOutput {
public:
    // Writes to `fd`, which stays the caller's; `name` is what complaints
    // call it ("standard output", a path).
    TLineOutput(int fd, std::string name);
    // Creates or truncates the file at `path` and owns it. Null, with
    // *error = "PATH: reason", when it cannot be opened for writing.
    static std::unique_ptr<TLineOutput> Create(const std::string& path, std::string* error);
    ~TLineOutput();
    TLineOutput(const TLineOutput&) = delete;
    TLineOutput& operator=(const TLineOutput&) = delete;

    // Writes `line` and a line feed; false once any write has failed.
    bool WriteLine(std::string_view line);

    bool Failed() const { return failed_; }
    // The failure was a reader that went away (a closed pipe): the end of
    // the output rather than an error.
    bool ReaderGone() const { return readerGone_; }
    // "NAME: reason" of the failure; empty while nothing failed.
    const std::string& Error() const { return error_; }

private:
    int fd_;
    bool owned_ = false;
    std::string name_;
    bool failed_ = false;
    bool readerGone_ = false;
    std::string error_;
    std::string line_;  // the line being written, with its line feed
};

// Makes `path` (created or truncated) the process's standard output. False,
// with *error = "PATH: reason", when it cannot be opened for writing.
bool RedirectStandardOutput(const std::string& path, std::string* error);

// A stream of readings and messages.
class TReadingStream {
public:
    // `settings`: the reading's settings when the stream starts, which
    // decide its tuning's fields and their values.
    // `polyphony`: strum or tones mode, whose fields the stream then has.
    explicit TReadingStream(const meter::TMeterSettings& settings, const meter::TPolyphonySettings& polyphony = {});
    virtual ~TReadingStream() = default;
    // Takes the reading's settings as they are now for the readings that
    // follow, whose tuning fields then carry the new tuning. False, changing
    // nothing, when the new settings need other fields than the stream began
    // with (a tuning that becomes or stops being equal at concert pitch, an
    // instrument chosen or dropped): the fields are fixed by the first line.
    bool Retune(const meter::TMeterSettings& settings);
    // One reading.
    virtual void Reading(const TBufferReading& reading) = 0;
    // A text the memo lists, stamped with the t of the last reading so far
    // (0 before the first).
    virtual void Message(std::string_view text) = 0;

protected:
    // The names and the cells of a reading's fields after ReadingFieldNames.
    struct TExtraCell {
        bool text = false;  // else a number
        bool null = false;
        std::string value;
    };
    std::vector<std::string_view> ExtraNames() const;
    std::vector<TExtraCell> ExtraCells(const TBufferReading& reading) const;
    // Strum or tones mode's CSV columns and cells, and its JSON field
    // (", \"strings\": [...]"); none outside those modes.
    std::vector<std::string> PolyphonyColumns() const;
    std::vector<std::string> PolyphonyCsvCells(const TBufferReading& reading) const;
    std::string PolyphonyJsonField(const TBufferReading& reading) const;

    double lastTSeconds_ = 0.0;

private:
    bool tuningFields_ = false;
    bool stringFields_ = false;
    std::string temperament_;
    std::string key_;
    std::string transposition_;
    meter::TPolyphonyMode polyphony_ = meter::TPolyphonyMode::Off;
    int32_t polyphonyColumns_ = 0;  // strings of the instrument, or N tones
};

// JSON Lines: {"t": 0.743, "buffer": 1, ...} per reading, in the order of
// ReadingFieldNames, and {"t": ..., "message": "..."} per message.
class TJsonLinesStream final : public TReadingStream {
public:
    explicit TJsonLinesStream(TLineOutput& out, const meter::TMeterSettings& settings = {},
                              const meter::TPolyphonySettings& polyphony = {})
        : TReadingStream(settings, polyphony), out_(out) {}
    void Reading(const TBufferReading& reading) override;
    void Message(std::string_view text) override;

private:
    TLineOutput& out_;
};

// CSV (RFC 4180 quoting, line feeds between rows): the header row of
// ReadingFieldNames at once, then one row per reading. Messages go to
// `messages` as plain lines with their control characters escaped
// (app/ShownText.h), or nowhere when it is null.
class TCsvStream final : public TReadingStream {
public:
    TCsvStream(TLineOutput& rows, TLineOutput* messages, const meter::TMeterSettings& settings = {},
               const meter::TPolyphonySettings& polyphony = {});
    void Reading(const TBufferReading& reading) override;
    void Message(std::string_view text) override;

private:
    TLineOutput& rows_;
    TLineOutput* messages_;
};

// RFC 4180: `text` as it stands, or in double quotes with each quote doubled
// when it holds a comma, a quote, a carriage return or a line feed.
std::string CsvField(std::string_view text);

}  // namespace tonwick
