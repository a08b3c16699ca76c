// The fields of the reading streams (JSON Lines and CSV, app/ReadingStream.h):
// each one's name and meaning, in their fixed order, and the fields that
// only a mode adds. The one table from which the streams take their names,
// the manual page its list (tools/manpage) and the README its copy (held by
// a test in tests/app/CommandLineTest.cpp).
//
// Plain data, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tonwick {

// A field's name as the streams write it and what it holds, in plain text
// (no markup), as the README and the manual page show it.
struct TStreamField {
    std::string_view name;
    std::string_view meaning;
};

// The fields of every reading line; new fields go only at the end. In JSON
// a missing value is null, in CSV an empty cell.
inline constexpr TStreamField ReadingFields[] = {
    {"t",
     "seconds from the start of the run to the end of the buffer, counted in samples (buffer k ends at "
     "k × 8192 / 11025 s); with --readings-per-second, to the end of the reading's span (k × hop / rate at the "
     "input's own rate, the hop rate / N rounded); the shortest decimal that reads back. Sound the input did not "
     "deliver (a move, a lost or hung server) is not counted: utc tells the wall clock"},
    {"buffer",
     "the buffer's number since Start; with --readings-per-second the last completed buffer's, 0 before the first"},
    {"utc", "the wall-clock time of the buffer's end for live input (\"2026-12-22T10:15:03.512Z\"), null for a file"},
    {"hz", "the precise frequency of the tone, null when there is no tone (as are the next three)"},
    {"uncertainty_hz", "the frequency's uncertainty"},
    {"note", "the nearest note (\"A4\"), in the run's tuning"},
    {"cents", "the deviation from that note"},
    {"level_dbfs", "the RMS level, null for digital silence (which has no level in dBFS)"},
    {"peak_dbfs", "the peak level, null for digital silence"},
    {"clipped", "true when a sample reached the format's extreme value"},
    {"readout",
     "the read-out's caption (\"440 Hz\"); this and the board's values that follow are the last completed "
     "buffer's, null before the first"},
    {"largest_hz", "the board's largest component: its frequency, rounded as the board shows it"},
    {"largest_amplitude", "its amplitude"},
    {"largest_share", "its share of the power in per cent"},
    {"second_hz", "the board's second component: its frequency"},
    {"second_amplitude", "its amplitude"},
    {"second_share", "its share of the power in per cent"},
    {"vibrato_cents",
     "the depth of the tone's vibrato (its peak deviation from the mean pitch) in cents, null when the tone has none"},
    {"vibrato_hz", "the vibrato's rate"},
    {"input",
     "the input's name: the sound server's source (for the default input the source the server records from, "
     "which a move to another source changes), or the file as the program's texts name it; null when not known"},
};

// The fields of the notes' tuning, after ReadingFields, in a stream whose
// tuning was not equal temperament at concert pitch when it started (a
// default run's lines stay as they were).
inline constexpr TStreamField TuningFields[] = {
    {"temperament", "the temperament's name or the scale file's path"},
    {"key", "the key it is laid on (\"C\", \"F#\")"},
    {"transposition", "the transposition of the names (\"C\", \"Bb\", \"Eb\", \"F\", \"G\")"},
};

// The fields of an instrument's strings, after those, in a stream that
// started with an instrument chosen.
inline constexpr TStreamField StringFields[] = {
    {"string",
     "the string the tone tunes (\"A2\", written in the transposition), null without a tone and when no string "
     "lies within 150 cents of it"},
    {"string_cents", "the deviation from that string, null when string is"},
};

// The field of strum or tones mode (TReadingSource::SetPolyphony), last of
// all, in a stream that began in that mode; null (CSV: empty) before the
// mode's first reading. In JSON an array of objects; in CSV its columns,
// named from StringColumnNames and ToneColumnNames.
inline constexpr TStreamField StrumFields[] = {
    {"strings",
     "an array with an object per string of the instrument in its order: string (its note as the preset writes "
     "it), hz, uncertainty_hz, note (what it plays), cents (from the string's target), sounding and held (not "
     "sounding, its values the last it read since the last strum); hz to cents are null for a string neither "
     "sounding nor held. In CSV the columns stringK_hz, stringK_uncertainty_hz, stringK_note, stringK_cents and "
     "stringK_sounding for each string K from 1"},
};
inline constexpr TStreamField ToneFields[] = {
    {"tones",
     "up to N objects, strongest first: hz, uncertainty_hz, level_dbfs, note, cents, and beat_hz and beat_cents "
     "to the nearest tone closer than a quarter tone (null for none). In CSV the columns toneK_hz, "
     "toneK_uncertainty_hz, toneK_level_dbfs, toneK_note, toneK_cents and toneK_beat_hz for K = 1 .. N"},
};
// The CSV columns of one string and of one tone, each name after
// "stringK_" or "toneK_" (JSON's tone objects add beat_cents last).
inline constexpr std::string_view StringColumnNames[] = {"hz", "uncertainty_hz", "note", "cents", "sounding"};
inline constexpr std::string_view ToneColumnNames[] = {"hz",   "uncertainty_hz", "level_dbfs",
                                                       "note", "cents",          "beat_hz"};

// The fields in the order a line holds them, each group with when it is
// there ("" for every line).
struct TStreamFieldGroup {
    std::string_view when;
    std::span<const TStreamField> fields;
};
inline constexpr TStreamFieldGroup StreamFieldGroups[] = {
    {"", ReadingFields},
    {"When the run's tuning is not equal temperament at concert pitch, note and cents are the tuning's, and "
     "these follow:",
     TuningFields},
    {"With --instrument, these follow:", StringFields},
    {"With --strings all, the line ends in:", StrumFields},
    {"With --tones N, the line ends in:", ToneFields},
};

namespace detail {
template <std::size_t N>
constexpr std::array<std::string_view, N> FieldNames(const TStreamField (&fields)[N]) {
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i) names[i] = fields[i].name;
    return names;
}
}  // namespace detail

// The names alone, in the same order.
inline constexpr auto ReadingFieldNames = detail::FieldNames(ReadingFields);
inline constexpr auto TuningFieldNames = detail::FieldNames(TuningFields);
inline constexpr auto StringFieldNames = detail::FieldNames(StringFields);

}  // namespace tonwick
