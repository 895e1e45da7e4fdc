#include "args/config.hpp"

#include <yaml-cpp/yaml.h>

#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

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

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// Digits of `base` as a text the float reader takes: decimal as they are, other bases as
// a hexadecimal float.
std::string floatText(std::string_view digits, int base) {
    if (base == 10) return std::string(digits);
    if (base == 16) return "0x" + std::string(digits) + "p0";
    const int bitsPerDigit = base == 8 ? 3 : 1;
    std::string bits;
    for (char c : digits)
        for (int i = bitsPerDigit - 1; i >= 0; --i) bits += ((digitValue(c) >> i) & 1) ? '1' : '0';
    bits.insert(0, (4 - bits.size() % 4) % 4, '0');
    std::string hex = "0x";
    for (std::size_t i = 0; i < bits.size(); i += 4) hex += "0123456789abcdef"[std::stoi(bits.substr(i, 4), nullptr, 2)];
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
        const int d = digitValue(c);
        if (d >= base) return std::nullopt;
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
        if (c >= '0' && c <= '9') {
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
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') plain += body[i++];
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

class Decoder {
public:
    base::Result<Value> Convert(const YAML::Node& node, int depth) {
        if (depth > maxConfigDepth) return fail(node, "nesting deeper than " + std::to_string(maxConfigDepth) + " levels");
        // Aliases make a node reachable many times; every visit counts.
        if (++count > maxConfigValues)
            return fail(node, "more than " + std::to_string(maxConfigValues) + " values after expanding aliases");
        switch (node.Type()) {
        case YAML::NodeType::Undefined:
        case YAML::NodeType::Null: return Value();
        case YAML::NodeType::Scalar:
            // The reader tags a plain scalar "?" and a quoted or block scalar "!"; a scalar with an
            // explicit tag is left as text too.
            if (node.Tag() == "?") return ResolvePlainScalar(node.Scalar());
            return Value(node.Scalar());
        case YAML::NodeType::Sequence: {
            List items;
            for (const YAML::Node& item : node) {
                ASSIGN_OR_RETURN(Value v, Convert(item, depth + 1));
                items.push_back(std::move(v));
            }
            return Value(std::move(items));
        }
        case YAML::NodeType::Map: {
            Map entries;
            for (const auto& entry : node) {
                // A null, sequence or mapping key has no text and so matches no setting.
                if (!entry.first.IsScalar()) continue;
                ASSIGN_OR_RETURN(Value v, Convert(entry.second, depth + 1));
                // Later occurrences of a key replace earlier ones.
                entries.insert_or_assign(entry.first.Scalar(), std::move(v));
            }
            return Value(std::move(entries));
        }
        }
        return fail(node, "unknown node");
    }

private:
    static std::unexpected<base::Error> fail(const YAML::Node& node, const std::string& what) {
        const YAML::Mark mark = node.Mark();
        if (mark.is_null()) return base::Fail("yaml: " + what);
        return base::Fail("yaml: line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) +
                          ": " + what);
    }

    std::size_t count = 0;
};

}  // namespace

Value ResolvePlainScalar(std::string_view text) {
    if (isOneOf(text, nullWords)) return Value();
    if (isOneOf(text, trueWords)) return Value(true);
    if (isOneOf(text, falseWords)) return Value(false);
    if (auto i = readInteger(text)) return std::move(*i);
    if (auto f = readFloat(text)) return std::move(*f);
    return Value(text);
}

base::Result<Map> DecodeYAML(std::string_view text) {
    YAML::Node doc;
    try {
        doc = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        if (e.mark.is_null()) return base::Fail("yaml: " + e.msg);
        return base::Fail("yaml: line " + std::to_string(e.mark.line + 1) + ", column " +
                          std::to_string(e.mark.column + 1) + ": " + e.msg);
    } catch (const std::exception& e) {
        return base::Fail(std::string("yaml: ") + e.what());
    }
    if (!doc.IsDefined() || doc.IsNull()) return Map();
    if (!doc.IsMap()) return base::Fail("yaml: the top level is not a mapping");
    try {
        Decoder decoder;
        ASSIGN_OR_RETURN(Value top, decoder.Convert(doc, 1));
        return std::move(*top.If<Map>());
    } catch (const std::exception& e) {
        return base::Fail(std::string("yaml: ") + e.what());
    }
}

}  // namespace args
