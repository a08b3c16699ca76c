// The formatting routine over std::to_chars, which yields the correctly
// rounded decimal digits of a double without looking at the C locale.
#include "platform/Format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <langinfo.h>
#include <locale.h>

namespace platform {

namespace {

constexpr int MaxWidth = 500;
constexpr int MaxRealPrecision = 100;
constexpr int DefaultRealPrecision = 2;

// Room for the integer digits of the largest double (309), the point, the
// decimals of the largest precision plus one, and a margin.
constexpr std::size_t DigitBufferSize = 309 + 1 + MaxRealPrecision + 1 + 16;

// Characters of a UTF-8 text: bytes that do not continue a sequence.
std::size_t CodePoints(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// True when |v| lies exactly halfway between two multiples of 10^-prec.
// Write |v| = M * 2^e with M odd. Then 2 * |v| * 10^prec = M * 5^prec *
// 2^(e + 1 + prec), and M * 5^prec is odd, so that is an odd integer (a tie)
// exactly when e + 1 + prec == 0.
bool IsExactTie(double v, int prec) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    int exponent;
    if (biased == 0) {
        if (mantissa == 0) return false;
        exponent = -1074;
    } else {
        mantissa |= uint64_t{1} << 52;
        exponent = biased - 1075;
    }
    exponent += std::countr_zero(mantissa);
    return exponent == -(prec + 1);
}

// Adds one unit in the last place to the digits [first, last) (with at most
// one '.'), carrying as far as needed; "9.9" becomes "10.0". Returns the new
// first character: first - 1 when the carry runs out of digits.
char* IncrementDecimal(char* first, char* last) {
    for (char* p = last; p-- != first;) {
        if (*p == '.') continue;
        if (*p != '9') {
            ++*p;
            return first;
        }
        *p = '0';
    }
    *--first = '1';
    return first;
}

void AppendPadded(std::string& out, std::string_view body, int width) {
    const std::size_t chars = CodePoints(body);
    if (width > 0 && chars < static_cast<std::size_t>(width)) out.append(static_cast<std::size_t>(width) - chars, ' ');
    out.append(body);
}

// Digits of |v| in fixed point with `prec` decimals, rounded half away from
// zero, with '.' as the point. v is finite.
std::string_view FixedDigits(char (&buf)[DigitBufferSize], double v, int prec) {
    const double mag = std::fabs(v);
    char* const first = buf + 1;  // buf[0] takes a carry out of the top digit
    if (IsExactTie(mag, prec)) {
        // A tie has exactly prec + 1 decimals, the last one a 5: print those
        // exactly, drop the 5 and round the magnitude up.
        const auto r = std::to_chars(first, buf + DigitBufferSize, mag, std::chars_format::fixed, prec + 1);
        char* last = r.ptr - 1;
        if (prec == 0) --last;  // the point goes too
        char* const top = IncrementDecimal(first, last);
        return std::string_view(top, static_cast<std::size_t>(last - top));
    }
    // Not a tie: nearest rounding, which to_chars does on the exact value.
    const auto r = std::to_chars(first, buf + DigitBufferSize, mag, std::chars_format::fixed, prec);
    return std::string_view(first, static_cast<std::size_t>(r.ptr - first));
}

void AppendReal(std::string& out, double v, int width, int prec, bool group) {
    if (std::isnan(v)) {
        AppendPadded(out, "NAN", width);
        return;
    }
    if (std::isinf(v)) {
        AppendPadded(out, v < 0 ? "-INF" : "INF", width);
        return;
    }
    char buf[DigitBufferSize];
    const std::string_view digits = FixedDigits(buf, v, prec);

    const bool anyNonZero = digits.find_first_of("123456789") != std::string_view::npos;
    const bool negative = std::signbit(v) && anyNonZero;
    const std::size_t point = std::min(digits.find('.'), digits.size());

    const TNumericSettings& settings = NumericSettings();
    // Assemble the body at the end of `out`, then move it right if it needs
    // padding: this keeps the whole conversion free of further buffers.
    const std::size_t start = out.size();
    if (negative) out.push_back('-');
    if (group && !settings.ThousandSeparator.empty()) {
        for (std::size_t i = 0; i < point; ++i) {
            if (i > 0 && (point - i) % 3 == 0) out.append(settings.ThousandSeparator);
            out.push_back(digits[i]);
        }
    } else {
        out.append(digits.substr(0, point));
    }
    if (point < digits.size()) {
        out.append(settings.DecimalSeparator);
        out.append(digits.substr(point + 1));
    }
    const std::size_t chars = CodePoints(std::string_view(out).substr(start));
    if (width > 0 && chars < static_cast<std::size_t>(width))
        out.insert(start, static_cast<std::size_t>(width) - chars, ' ');
}

void AppendInteger(std::string& out, int64_t v, int width, int minDigits) {
    char buf[24];
    const uint64_t mag = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const auto r = std::to_chars(buf, buf + sizeof buf, mag);
    const std::size_t len = static_cast<std::size_t>(r.ptr - buf);
    const std::size_t zeros =
        minDigits > 0 && len < static_cast<std::size_t>(minDigits) ? static_cast<std::size_t>(minDigits) - len : 0;
    const std::size_t body = (v < 0) + zeros + len;
    if (width > 0 && body < static_cast<std::size_t>(width)) out.append(static_cast<std::size_t>(width) - body, ' ');
    if (v < 0) out.push_back('-');
    out.append(zeros, '0');
    out.append(buf, len);
}

// Reads a run of decimal digits at fmt[i], capped at MaxWidth.
int ReadNumber(std::string_view fmt, std::size_t& i) {
    int n = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        n = std::min(n * 10 + (fmt[i] - '0'), MaxWidth);
        ++i;
    }
    return n;
}

}  // namespace

TNumericSettings& NumericSettings() {
    static TNumericSettings settings = NumericSettingsFromLocale();
    return settings;
}

TNumericSettings NumericSettingsFor(const TLocaleNumeric& Locale) {
    TNumericSettings result;
    const std::string_view name = Locale.Name;
    if (name == "C" || name == "POSIX" || name.starts_with("C.")) return result;
    if (!Locale.DecimalPoint.empty()) result.DecimalSeparator = Locale.DecimalPoint;
    // The first group size as a signed byte: the C library ends grouping
    // with CHAR_MAX, which compiled locales store as -1.
    const int firstGroup = Locale.Grouping.empty() ? 0 : static_cast<signed char>(Locale.Grouping[0]);
    const bool grouped = !Locale.ThousandsSep.empty() && firstGroup > 0 && firstGroup < SCHAR_MAX;
    result.ThousandSeparator = grouped ? std::string(Locale.ThousandsSep) : std::string();
    return result;
}

TNumericSettings NumericSettingsFromLocale() {
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return TNumericSettings();  // not installed: the defaults
    const auto item = [loc](nl_item what) -> std::string_view {
        const char* text = nl_langinfo_l(what, loc);
        return text != nullptr ? text : "";
    };
    TNumericSettings result =
        NumericSettingsFor({item(_NL_LOCALE_NAME(LC_NUMERIC)), item(RADIXCHAR), item(THOUSEP), item(GROUPING)});
    freelocale(loc);
    return result;
}

void LoadNumericSettingsFromLocale() { NumericSettings() = NumericSettingsFromLocale(); }

void FormatTo(std::string& Out, std::string_view Fmt, std::span<const TFormatArg> Args) {
    Out.clear();
    std::size_t next = 0;  // next argument
    std::size_t i = 0;
    while (i < Fmt.size()) {
        const std::size_t percent = Fmt.find('%', i);
        if (percent == std::string_view::npos) {
            Out.append(Fmt.substr(i));
            break;
        }
        Out.append(Fmt.substr(i, percent - i));
        std::size_t j = percent + 1;
        if (j < Fmt.size() && Fmt[j] == '%') {
            Out.push_back('%');
            i = j + 1;
            continue;
        }
        const int width = ReadNumber(Fmt, j);
        int prec = -1;
        if (j < Fmt.size() && Fmt[j] == '.') {
            ++j;
            prec = ReadNumber(Fmt, j);
        }
        const char conv = j < Fmt.size() ? Fmt[j] : '\0';
        const bool known = conv == 'd' || conv == 'f' || conv == 'F' || conv == 'n';
        if (!known || next >= Args.size()) {
            // Copied as written: the '%' now, the rest as ordinary text.
            Out.push_back('%');
            i = percent + 1;
            continue;
        }
        const TFormatArg& arg = Args[next++];
        const std::string_view written = Fmt.substr(percent, j + 1 - percent);
        i = j + 1;
        if (conv == 'd') {
            if (arg.IsReal())
                Out.append(written);
            else
                AppendInteger(Out, arg.Integer(), width, prec);
        } else {
            const int p = prec < 0 ? DefaultRealPrecision : std::min(prec, MaxRealPrecision);
            AppendReal(Out, arg.Real(), width, p, conv == 'n');
        }
    }
}

std::string FixedPoint(double Value, int Decimals) {
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
    char buf[DigitBufferSize];
    const std::string_view digits = FixedDigits(buf, Value, std::clamp(Decimals, 0, MaxRealPrecision));
    const bool negative = std::signbit(Value) && digits.find_first_of("123456789") != std::string_view::npos;
    return (negative ? "-" : "") + std::string(digits);
}

}  // namespace platform
