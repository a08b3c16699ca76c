// The formatting routine: builds a text from a format string and an ordered
// list of numbers, with the user's decimal and thousands separators.
//
// Used by the main window's logic (app/U_Tonwick) for every text that holds a
// number. Depends on the C library's locale data only.
//
// Conversions (everything else is copied as it stands):
//   %d        an integer in decimal digits; "%.3d" pads with zeros to 3 digits
//   %.1f %.1F a real in fixed point with that many decimals (F means f);
//             no precision means 2 decimals
//   %6.3f     as above, padded with blanks on the left to at least 6 characters
//   %6.0n     fixed point with digits grouped in threes by the thousands
//             separator (ungrouped where that is empty), width as above
//   %%        one percent sign
// Reals are rounded half away from zero on the exact binary value: 2756.25
// with "%.1f" gives "2756.3", 0.125 with "%.2f" gives "0.13", while 2.675
// (stored as 2.67499999...) gives "2.67". A result that rounds to zero never
// shows a minus sign ("-0.001" with "%.1f" gives "0.0"). NaN shows as "NAN",
// infinities as "INF" and "-INF".
//
// Leniency, so that a faulty format can never crash the program: an unknown
// or incomplete conversion, and a conversion with no argument left, are copied
// literally without using an argument; an integer given to f or n is taken
// as a real; a real given to d is copied literally and its argument is used
// up. Widths and precisions above 500 are taken as 500; precisions of f and n
// above 100 as 100. Width counts characters (UTF-8 code points), so a
// multibyte separator counts once.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The separators the formatting routine uses; either may be several bytes
// (some locales group thousands with a narrow no-break space). An empty
// thousands separator leaves the digits ungrouped.
struct TNumericSettings {
    std::string DecimalSeparator = ".";
    std::string ThousandSeparator = ",";
};

// The settings in force. Read from the user's locale (LC_NUMERIC) on first
// use; tests and the start-up code may overwrite them. User-interface thread.
TNumericSettings& NumericSettings();

// One locale's numeric data as the C library gives it (nl_langinfo or
// localeconv); the views need only last for the call.
struct TLocaleNumeric {
    std::string_view Name;          // "C", "POSIX", "C.UTF-8", "pt_PT.UTF-8", ...
    std::string_view DecimalPoint;  // RADIXCHAR, decimal_point
    std::string_view ThousandsSep;  // THOUSEP, thousands_sep
    std::string_view Grouping;      // GROUPING, grouping: one byte per group size
};

// The settings for one locale's data. The C and POSIX locales (C.UTF-8
// included) have no separator for thousands and keep "." and ",". Any other
// locale gives its own decimal point ("." when it names none) and groups
// digits only when it has a thousands separator and its grouping starts with
// a group size (not empty, not 0, CHAR_MAX or negative); otherwise its
// ThousandSeparator is empty. Groups are always of three digits.
TNumericSettings NumericSettingsFor(const TLocaleNumeric& Locale);

// NumericSettingsFor the user's LC_NUMERIC locale (from LC_ALL, LC_NUMERIC
// or LANG), read without changing the program's global locale. A locale
// that is not installed gives the defaults "." and ",".
TNumericSettings NumericSettingsFromLocale();
// NumericSettings() := NumericSettingsFromLocale().
void LoadNumericSettingsFromLocale();

// One argument of Format: an integer or a real.
class TFormatArg {
public:
    template <std::integral T>
    TFormatArg(T v) : isReal_(false), int_(static_cast<int64_t>(v)) {}
    template <std::floating_point T>
    TFormatArg(T v) : isReal_(true), real_(static_cast<double>(v)) {}

    bool IsReal() const { return isReal_; }
    int64_t Integer() const { return int_; }
    double Real() const { return isReal_ ? real_ : static_cast<double>(int_); }

private:
    bool isReal_;
    int64_t int_ = 0;
    double real_ = 0.0;
};

// Out := the text of `Fmt` with `Args` in place of its conversions. Reuses
// Out's storage, so a caller that keeps Out formats without allocating.
void FormatTo(std::string& Out, std::string_view Fmt, std::span<const TFormatArg> Args);

// Format("%.1F Hz", 440.25) == "440.3 Hz" (with "." as decimal separator).
template <class... A>
std::string Format(std::string_view Fmt, const A&... Args) {
    std::string out;
    if constexpr (sizeof...(A) == 0) {
        FormatTo(out, Fmt, {});
    } else {
        const TFormatArg list[] = {TFormatArg(Args)...};
        FormatTo(out, Fmt, list);
    }
    return out;
}

// `Value` in fixed point with `Decimals` decimals (0 .. 100), rounded as the
// conversions above round, but always with '.' and no grouping: the board's
// own digits for texts that programs read (JSON, CSV). NaN and infinities
// as in Format.
std::string FixedPoint(double Value, int Decimals);

}  // namespace platform
