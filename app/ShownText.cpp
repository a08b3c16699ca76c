// One-line and terminal-safe texts. See ShownText.h.
#include "app/ShownText.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstdint>

namespace tonwick {
namespace {

bool IsLineControl(char c) { return c == '\r' || c == '\n' || c == '\t'; }

// Bytes of the valid UTF-8 sequence that starts text[at], 0 when none does
// (a stray continuation byte, an overlong form, a surrogate, a code point
// beyond U+10FFFF, a sequence cut short). Sets *codePoint.
std::size_t Utf8Length(std::string_view text, std::size_t at, uint32_t* codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    std::size_t length = 0;
    uint32_t cp = 0, lowest = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3Fu);
    }
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *codePoint = cp;
    return length;
}

bool IsControl(uint32_t codePoint) { return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F); }

bool IsContinuation(char c) { return (static_cast<uint8_t>(c) & 0xC0u) == 0x80u; }

void AppendHex(std::string& out, uint8_t byte) {
    constexpr char Digits[] = "0123456789abcdef";
    out += "\\x";
    out += Digits[byte >> 4];
    out += Digits[byte & 0x0F];
}

// The columns of one character as the C library's tables for UTF-8 give
// them, whatever the process's locale (Qt sets it from the environment);
// one each where the library has no UTF-8 locale, or where it calls the
// character unprintable.
int CharacterWidth(uint32_t codePoint) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (codePoint < 0x80 || !utf8) return 1;
    const locale_t previous = uselocale(utf8);
    const int width = wcwidth(static_cast<wchar_t>(codePoint));
    uselocale(previous);
    return width < 0 ? 1 : width;
}

// Each character of `text` in turn: its bytes and columns, until `take`
// returns false.
template <typename Take>
void ForEachCharacter(std::string_view text, Take take) {
    std::size_t i = 0;
    while (i < text.size()) {
        uint32_t codePoint = 0;
        std::size_t length = Utf8Length(text, i, &codePoint);
        const int width = length == 0 ? 1 : CharacterWidth(codePoint);
        if (length == 0) length = 1;
        if (!take(i, length, width)) return;
        i += length;
    }
}

}  // namespace

std::string OneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != ' ' && !IsLineControl(text[i])) {
            line += text[i++];
            continue;
        }
        // A run of blanks and line controls: kept as it is unless it holds
        // a control, which makes it one blank.
        const std::size_t start = i;
        bool control = false;
        while (i < text.size() && (text[i] == ' ' || IsLineControl(text[i]))) control |= IsLineControl(text[i++]);
        if (control)
            line += ' ';
        else
            line.append(text.substr(start, i - start));
    }
    return line;
}

std::string Escaped(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        uint32_t codePoint = 0;
        const std::size_t length = Utf8Length(text, i, &codePoint);
        if (length == 0) {
            AppendHex(shown, static_cast<uint8_t>(text[i++]));
        } else if (IsControl(codePoint)) {
            for (std::size_t k = 0; k < length; ++k) AppendHex(shown, static_cast<uint8_t>(text[i + k]));
            i += length;
        } else {
            shown.append(text.substr(i, length));
            i += length;
        }
    }
    return shown;
}

int DisplayWidth(std::string_view text) {
    int columns = 0;
    ForEachCharacter(text, [&](std::size_t, std::size_t, int width) {
        columns += width;
        return true;
    });
    return columns;
}

std::string_view CutToWidth(std::string_view text, int columns) {
    std::size_t end = 0;
    int used = 0;
    ForEachCharacter(text, [&](std::size_t at, std::size_t length, int width) {
        if (used + width > columns) return false;
        used += width;
        end = at + length;
        return true;
    });
    return text.substr(0, end);
}

std::vector<std::string> WrapToWidth(std::string_view text, int columns) {
    columns = std::max(columns, 1);
    std::vector<std::string> rows;
    while (DisplayWidth(text) > columns) {
        std::string_view row = CutToWidth(text, columns);
        if (row.empty()) row = CutToWidth(text, 2);  // a wide character in one column: it goes whole
        std::size_t next = row.size();
        // Broken after the row's last blank, unless that would leave it empty.
        if (const std::size_t blank = text.substr(0, row.size() + 1).rfind(' ');
            blank != std::string_view::npos && blank > 0) {
            row = text.substr(0, blank);
            next = blank + 1;
        }
        rows.emplace_back(row);
        text.remove_prefix(next);
    }
    if (rows.empty() || !text.empty()) rows.emplace_back(text);
    return rows;
}

std::string Clipped(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return Escaped(text);
    // The cuts move to the start of a UTF-8 sequence (at most three bytes),
    // so that a character is kept whole or left out whole.
    std::size_t headEnd = maxBytes - maxBytes / 3;
    for (int k = 0; k < 3 && headEnd > 0 && IsContinuation(text[headEnd]); ++k) --headEnd;
    std::size_t tailStart = text.size() - maxBytes / 3;
    for (int k = 0; k < 3 && tailStart < text.size() && IsContinuation(text[tailStart]); ++k) ++tailStart;
    return Escaped(text.substr(0, headEnd)) + "[... " + std::to_string(tailStart - headEnd) + " bytes ...]" +
           Escaped(text.substr(tailStart));
}

}  // namespace tonwick
