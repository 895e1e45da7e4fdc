#include "args/yaml_scalar.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/ascii.hpp"
#include "platform/strconv/strconv.hpp"

namespace args {

namespace {

constexpr std::array trueWords{"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
constexpr std::array falseWords{"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
constexpr std::array nullWords{"", "~", "null", "Null", "NULL"};
constexpr std::array infinityWords{".inf", ".Inf", ".INF"};
constexpr std::array nanWords{".nan", ".NaN", ".NAN"};

template <std::size_t N>
bool isOneOf(std::string_view text, const std::array<const char*, N>& words) {
    for (const char* w : words)
        if (text == w) return true;
    return false;
}

// Digits of `base` as a text the float reader takes: decimal as they are, other bases as
// a hexadecimal float, their bits regrouped by four.
std::string floatText(std::string_view digits, int base) {
    if (base == 10) return std::string(digits);
    if (base == 16) return "0x" + std::string(digits) + "p0";
    const int bitsPerDigit = base == 8 ? 3 : 1;
    std::string bits;
    for (char c : digits)
        for (int i = bitsPerDigit - 1; i >= 0; --i) bits += ((base::HexValue(c) >> i) & 1) ? '1' : '0';
    bits.insert(0, (4 - bits.size() % 4) % 4, '0');
    std::string hex = "0x";
    for (std::size_t i = 0; i < bits.size(); i += 4) {
        int nibble = 0;
        for (std::size_t j = i; j < i + 4; ++j) nibble = nibble * 2 + (bits[j] - '0');
        hex += "0123456789abcdef"[nibble];
    }
    return hex + "p0";
}

// An integer of YAML 1.1: an optional sign, then "0b" and base-2 digits, "0x" and
// hexadecimal digits, "0o" or a leading "0" and octal digits, or decimal digits not starting
// with 0 (or 0 alone), with underscores ignored after the first digit or the prefix.
std::optional<Value> readInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    int base = 10;
    if (text.starts_with("0b")) {
        base = 2;
        text.remove_prefix(2);
    } else if (text.starts_with("0x")) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.starts_with("0o")) {
        base = 8;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    // After a prefix at least one digit or underscore must follow; a decimal number starts
    // with a digit.
    if (text.empty() || (base == 10 && text[0] == '_')) return std::nullopt;

    std::string digits;  // without underscores
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : text) {
        if (c == '_') continue;
        const int d = base::HexValue(c);
        if (d < 0 || d >= base) return std::nullopt;
        digits += c;
        const auto b = static_cast<std::uint64_t>(base);
        const auto u = static_cast<std::uint64_t>(d);
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - u) / b) overflow = true;
        magnitude = magnitude * b + u;
    }
    constexpr std::uint64_t signedMax = std::numeric_limits<std::int64_t>::max();
    if (!overflow && !negative && magnitude <= signedMax) return Value(static_cast<std::int64_t>(magnitude));
    if (!overflow && !negative) return Value(magnitude);
    if (!overflow && magnitude <= signedMax + 1) return Value(static_cast<std::int64_t>(0 - magnitude));
    // Beyond 64 bits: the nearest 64-bit float, read by the float reader so it is rounded once.
    auto number = strconv::ParseFloat(floatText(digits, base), 64);
    if (!number) return std::nullopt;
    return Value(negative ? -*number : *number);
}

// A float of YAML 1.1: an optional sign, digits with an optional fraction and an optional
// exponent, at least one digit and a fraction point or an exponent; underscores ignored
// after the first digit. Also the infinity and not-a-number words.
std::optional<Value> readFloat(std::string_view text) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    if (isOneOf(text, nanWords)) return Value(std::numeric_limits<double>::quiet_NaN());
    std::string_view body = text;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        body.remove_prefix(1);
    }
    if (isOneOf(body, infinityWords)) return Value(negative ? -infinity : infinity);

    std::string plain;  // without underscores, for the number reader
    std::size_t i = 0;
    bool digits = false;
    bool point = false;
    bool exponent = false;
    for (; i < body.size(); ++i) {
        const char c = body[i];
        if (base::IsDigit(c)) {
            digits = true;
            plain += c;
        } else if (c == '_' && digits) {
            continue;
        } else if (c == '.' && !point) {
            point = true;
            plain += c;
        } else {
            break;
        }
    }
    if (!digits) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        exponent = true;
        plain += 'e';
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) plain += body[i++];
        const std::size_t start = i;
        while (i < body.size() && base::IsDigit(body[i])) plain += body[i++];
        if (i == start) return std::nullopt;
    }
    if (i != body.size() || (!point && !exponent)) return std::nullopt;
    // ".5" and "5." are numbers here; the number reader gets them as "0.5" and "5.0".
    if (plain.front() == '.') plain.insert(0, "0");
    const std::size_t dot = plain.find('.');
    if (dot != std::string::npos && (dot + 1 == plain.size() || plain[dot + 1] == 'e')) plain.insert(dot + 1, "0");

    auto number = strconv::ParseFloat(plain, 64);
    if (!number) {
        // Only a magnitude beyond the range of 64-bit floats gets here; its nearest value is
        // an infinity.
        if (!number.error().Is(base::Error::Kind::Range)) return std::nullopt;
        return Value(negative ? -infinity : infinity);
    }
    return Value(negative ? -*number : *number);
}

}  // namespace

Value ResolvePlainScalar(std::string_view text) {
    if (isOneOf(text, nullWords)) return Value();
    if (isOneOf(text, trueWords)) return Value(true);
    if (isOneOf(text, falseWords)) return Value(false);
    if (auto i = readInteger(text)) return std::move(*i);
    if (auto f = readFloat(text)) return std::move(*f);
    return Value(text);
}

}  // namespace args
