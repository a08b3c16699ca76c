// How texts that come from outside the program (the recorder's messages,
// file names, command-line words) are shown: as one line, and safely in a
// terminal. TForm1 turns every recorder text into one line before the memo
// lists it; the console's plain log and board, standard error and the CSV
// stream's message lines show texts escaped (JSON Lines escapes them its
// own way, app/ReadingStream.cpp). The console's board measures and cuts
// its rows in display columns here.
//
// Any thread; no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tonwick {

// `text` as one line: every run of blanks that holds a carriage return, a
// line feed or a tab becomes one blank ("recording: \r The server" ->
// "recording: The server"). Blanks elsewhere stay as they are.
std::string OneLine(std::string_view text);

// `text` as a terminal may be given it: every control character (C0, DEL,
// and C1 written as UTF-8) and every byte that is not part of a valid UTF-8
// sequence becomes \xHH, two lowercase hex digits per byte
// ("a\x1b[31mb" -> "a\\x1b[31mb"). Everything else, backslashes included,
// stays as it is, so that an ordinary text comes out unchanged.
std::string Escaped(std::string_view text);

// The columns a terminal gives `text` (UTF-8, escaped): one for most
// characters ("\u00b1" included), two for wide ones (CJK, most emoji), none
// for combining marks; a byte that is not part of valid UTF-8 counts one.
int DisplayWidth(std::string_view text);
// The longest start of `text` that fits in `columns` columns, cut between
// characters, never inside one.
std::string_view CutToWidth(std::string_view text, int columns);
// `text` in rows of at most `columns` columns (at least 1): broken after the
// last blank that fits, else between characters; the blank at a break is
// dropped. A text that fits, or an empty one, is one row.
std::vector<std::string> WrapToWidth(std::string_view text, int columns);

// The most of a user's text (an option's value, a scale file's line, a
// stored name) that a line of its own quotes, in bytes before escaping.
inline constexpr std::size_t ClipBytes = 200;

// `text` escaped as Escaped does, and, when it is longer than `maxBytes`,
// clipped in the middle: its first and last bytes (about two thirds and one
// third of `maxBytes`, not cutting a UTF-8 sequence) around
// "[... 1048376 bytes ...]", so that a line stays short and still says where
// the text begins and how it ends.
std::string Clipped(std::string_view text, std::size_t maxBytes = ClipBytes);

}  // namespace tonwick
