#include "cmd/ferrow/json_writer.hpp"

#include <cstdint>

namespace ferrow {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when its first byte
// does not begin one (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut).
std::size_t validSequenceLength(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(0);
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    if (byte(1) < lo || byte(1) > hi) return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return len;
}

void appendUnicodeEscape(std::string& out, std::uint32_t code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(code >> shift) & 0xF];
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t len = validSequenceLength(s.substr(i));
            if (len == 0) {
                out += "\\ufffd";
                ++i;
                continue;
            }
            // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
            if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
                appendUnicodeEscape(out, 0x2028 | (static_cast<unsigned char>(s[i + 2]) & 1));
            } else {
                out.append(s.substr(i, len));
            }
            i += len;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '<':
            case '>':
            case '&': appendUnicodeEscape(out, c); break;
            default:
                if (c < 0x20)
                    appendUnicodeEscape(out, c);
                else
                    out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
}

std::string RecordsJSON(const std::vector<Record>& records) {
    if (records.empty()) return "[]\n";
    std::string out = "[\n";
    const auto field = [&](std::string_view key, std::string_view value, bool last) {
        out += "      ";
        AppendJSONString(out, key);
        out += ": ";
        AppendJSONString(out, value);
        out += last ? "\n" : ",\n";
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        out += "   {\n";
        field("body", r.Body, false);
        field("from", r.From, false);
        field("subject", r.Subject, false);
        field("t", r.T, true);
        out += i + 1 < records.size() ? "   },\n" : "   }\n";
    }
    out += "]\n";
    return out;
}

}  // namespace ferrow
