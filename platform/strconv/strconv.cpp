#include "platform/strconv/strconv.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "platform/base/ascii.hpp"
#include "platform/base/utf8.hpp"

namespace strconv {

namespace {

using base::Error;

constexpr std::uint64_t int64Limit = std::uint64_t{1} << 63;  // magnitude of the minimum

std::unexpected<Error> syntaxError(std::string_view fn, std::string_view s) {
    return base::Fail("strconv." + std::string(fn) + ": parsing " + Quote(s) + ": invalid syntax", Error::Kind::Syntax);
}

// Kept apart from a syntax error by its kind, so a caller can tell a well-formed number that does
// not fit from malformed text.
std::unexpected<Error> rangeError(std::string_view fn, std::string_view s) {
    return base::Fail("strconv." + std::string(fn) + ": parsing " + Quote(s) + ": value out of range",
                      Error::Kind::Range);
}

// The value of `c` as a digit of `radix`, or -1.
int digitValue(char c, int radix) {
    const int v = base::HexValue(c);
    // A hex digit too large for the radix is no digit at all: '8' gives -1 in radix 8, and 'a'
    // gives -1 in radix 10.
    return v < radix ? v : -1;
}

// Applies the sign to a magnitude already checked against the signed range.
std::int64_t signedValue(std::uint64_t magnitude, bool negative) {
    // The subtraction is done unsigned because it wraps there: for 2^63 it gives 2^63 again, which
    // converts to the minimum. Negating the signed value would overflow.
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

void appendHex(std::string& out, std::uint32_t v, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex[(v >> shift) & 0xf];
}

// The syntax of a floating-point text without its sign, checked as a whole before it is
// converted. The digits are kept without underscores.
struct FloatText {
    bool Hex = false;
    std::string Mantissa;       // digits with at most one '.', no prefix
    std::int64_t Exponent = 0;  // saturated far beyond any representable magnitude
    bool HasExponent = false;
    bool AllZero = true;
    // Counted in powers of ten for a decimal text and in powers of two for a hexadecimal one. It
    // only tells too large from too small when a conversion fails.
    std::int64_t Order = 0;  // position of the leading digit relative to the point
};

// Notes an underscore among a number's digits, where `saw` is what came last ('0' for a
// digit or the prefix); false when the underscore does not follow one of those.
bool takeUnderscore(char& saw) {
    // Turns down a leading underscore, a doubled one and one right after the point or the exponent
    // letter.
    if (saw != '0') return false;
    saw = '_';
    return true;
}

// The counts that place the leading digit of a mantissa relative to its point.
struct DigitCounts {
    std::size_t Digits = 0;
    std::int64_t IntDigits = 0;        // significant digits before the point
    std::int64_t ZerosAfterPoint = 0;  // zeros between the point and the first nonzero digit
};

// Reads the digits and the point of the mantissa from s[i] on, up to the first character
// that is neither, adding them to `out`; false when there is no digit or a point or an
// underscore is misplaced. `i` starts after the "0x" prefix of a hexadecimal float.
bool scanMantissa(std::string_view s, std::size_t& i, FloatText& out, DigitCounts& counts) {
    const int base = out.Hex ? 16 : 10;
    // What came last: '^' nothing yet, '0' a digit or the prefix, '_' an underscore, '!' other.
    char saw = out.Hex ? '0' : '^';
    bool point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            if (!takeUnderscore(saw)) return false;
            continue;
        }
        if (c == '.') {
            if (point || saw == '_') return false;
            point = true;
            out.Mantissa += '.';
            saw = '!';
            continue;
        }
        if (digitValue(c, base) < 0) break;
        saw = '0';
        ++counts.Digits;
        out.Mantissa += c;
        if (c != '0') out.AllZero = false;
        if (!point && !out.AllZero) ++counts.IntDigits;
        if (point && out.AllZero) ++counts.ZerosAfterPoint;
    }
    return counts.Digits > 0 && saw != '_';
}

// Reads `s`, the exponent after its letter: an optional sign and decimal digits, single
// underscores between them. False when malformed.
bool scanExponent(std::string_view s, FloatText& out) {
    std::size_t i = 0;
    char saw = '!';
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    std::size_t expDigits = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            if (!takeUnderscore(saw)) return false;
            continue;
        }
        if (!base::IsDigit(c)) return false;
        saw = '0';
        ++expDigits;
        if (out.Exponent < 1'000'000'000) out.Exponent = out.Exponent * 10 + (c - '0');
    }
    if (expDigits == 0 || saw == '_') return false;
    if (negative) out.Exponent = -out.Exponent;
    out.HasExponent = true;
    return true;
}

// Reads `s` (without sign) as a decimal or hexadecimal float; false when malformed. Single
// underscores may stand between digits and after the "0x" prefix.
bool scanFloat(std::string_view s, FloatText& out) {
    std::size_t i = 0;
    if (s.size() >= 2 && s[0] == '0' && base::ToLower(s[1]) == 'x') {
        out.Hex = true;
        i = 2;
    }
    DigitCounts counts;
    if (!scanMantissa(s, i, out, counts)) return false;
    if (i < s.size()) {
        if (base::ToLower(s[i]) != (out.Hex ? 'p' : 'e') || !scanExponent(s.substr(i + 1), out)) return false;
    } else if (out.Hex) {
        return false;  // a hexadecimal float needs its binary exponent
    }
    out.Order = counts.IntDigits > 0 ? counts.IntDigits - 1 : -(counts.ZerosAfterPoint + 1);
    if (out.Hex) out.Order *= 4;
    out.Order += out.Exponent;
    return true;
}

template <class F>
base::Result<double> convertFloat(std::string_view original, const FloatText& text, bool negative) {
    std::string buf = text.Mantissa;
    if (buf.front() == '.') buf.insert(0, 1, '0');
    if (buf.back() == '.') buf += '0';
    if (text.HasExponent) buf += (text.Hex ? 'p' : 'e') + std::to_string(text.Exponent);
    F value{};
    const auto format = text.Hex ? std::chars_format::hex : std::chars_format::general;
    const auto [ptr, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), value, format);
    if (ec == std::errc::result_out_of_range) {
        // Too small rounds to zero; too large is out of range.
        if (text.Order > 0) return rangeError("ParseFloat", original);
        return negative ? -0.0 : 0.0;
    }
    if (ec != std::errc() || ptr != buf.data() + buf.size()) return syntaxError("ParseFloat", original);
    if (std::isinf(value)) return rangeError("ParseFloat", original);
    const double widened = static_cast<double>(value);
    return negative ? -widened : widened;
}

}  // namespace

base::Result<std::int64_t> Atoi(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return syntaxError("Atoi", s);
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < s.size(); ++i) {
        if (!base::IsDigit(s[i])) return syntaxError("Atoi", s);
        const auto d = static_cast<std::uint64_t>(s[i] - '0');
        if (magnitude > (int64Limit - d) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + d;
    }
    if (overflow || magnitude > (negative ? int64Limit : int64Limit - 1)) return rangeError("Atoi", s);
    return signedValue(magnitude, negative);
}

base::Result<std::int64_t> ParseIntAnyBase(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        i = 1;
    }
    int base = 10;
    char saw = '^';  // as in scanFloat: '^' start, '0' digit or prefix, '_' underscore
    if (s.size() - i >= 2 && s[i] == '0') {
        switch (base::ToLower(s[i + 1])) {
        case 'x': base = 16, i += 2, saw = '0'; break;
        case 'o': base = 8, i += 2, saw = '0'; break;
        case 'b': base = 2, i += 2, saw = '0'; break;
        default: base = 8; break;  // the leading zero is itself an octal digit
        }
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    std::size_t digits = 0;
    for (; i < s.size(); ++i) {
        if (s[i] == '_') {
            if (!takeUnderscore(saw)) return syntaxError("ParseInt", s);
            continue;
        }
        const int d = digitValue(s[i], base);
        if (d < 0) return syntaxError("ParseInt", s);
        saw = '0';
        ++digits;
        const auto ud = static_cast<std::uint64_t>(d);
        const auto ubase = static_cast<std::uint64_t>(base);
        if (magnitude > (int64Limit - ud) / ubase)
            overflow = true;
        else
            magnitude = magnitude * ubase + ud;
    }
    if (digits == 0 || saw == '_') return syntaxError("ParseInt", s);
    if (overflow || magnitude > (negative ? int64Limit : int64Limit - 1)) return rangeError("ParseInt", s);
    return signedValue(magnitude, negative);
}

base::Result<bool> ParseBool(std::string_view s) {
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
    return syntaxError("ParseBool", s);
}

base::Result<double> ParseFloat(std::string_view s, int bitSize) {
    std::string_view rest = s;
    bool negative = false;
    bool hasSign = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        hasSign = true;
        rest.remove_prefix(1);
    }
    if (base::EqualsIgnoreCase(rest, "inf") || base::EqualsIgnoreCase(rest, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (!hasSign && base::EqualsIgnoreCase(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
    FloatText text;
    if (!scanFloat(rest, text)) return syntaxError("ParseFloat", s);
    if (bitSize == 32) return convertFloat<float>(s, text, negative);
    return convertFloat<double>(s, text, negative);
}

std::string FormatFloat(double v, int bitSize) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    char buf[64];
    constexpr auto sciFormat = std::chars_format::scientific;
    const auto res = bitSize == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), sciFormat)
                                   : std::to_chars(buf, buf + sizeof buf, v, sciFormat);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

    // Split "-d.ddde+xx" into sign, digits and decimal exponent.
    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') {
        out += '-';
        i = 1;
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t k = i; k < e; ++k)
        if (sci[k] != '.') digits += sci[k];
    int exp = 0;
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);

    if (exp < -4 || exp >= 6) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exp < 0 ? "e-" : "e+";
        const int a = exp < 0 ? -exp : exp;
        if (a < 10) out += '0';
        out += std::to_string(a);
        return out;
    }
    if (exp < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
        return out;
    }
    const auto intLen = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
        return out;
    }
    out.append(digits, 0, intLen);
    out += '.';
    out.append(digits, intLen);
    return out;
}

std::string Quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    while (!s.empty()) {
        const base::DecodedRune d = base::DecodeRune(s);
        if (!d.Valid) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(s[0]), 2);
            s.remove_prefix(1);
            continue;
        }
        const std::string_view bytes = s.substr(0, d.Width);
        s.remove_prefix(d.Width);
        const char32_t r = d.Rune;
        if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
            continue;
        }
        if (IsPrint(r)) {
            out += bytes;
            continue;
        }
        switch (r) {
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\v': out += "\\v"; continue;
        default: break;
        }
        if (r < 0x20 || r == 0x7f) {
            out += "\\x";
            appendHex(out, r, 2);
        } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
        } else {
            out += "\\U";
            appendHex(out, r, 8);
        }
    }
    out += '"';
    return out;
}

}  // namespace strconv
