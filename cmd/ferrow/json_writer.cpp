#include "cmd/ferrow/json_writer.hpp"

#include <array>
#include <cstdint>

#include "platform/base/utf8.hpp"

namespace ferrow {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// The bytes written as they are: from the space up to 0x7F, less the quotation mark, the
// backslash and the three characters of markup; for a terminal DEL is escaped as well.
constexpr std::array<bool, 256> plainBytes(JSONEscapes escapes) {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = true;
    for (const char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
    if (escapes == JSONEscapes::Terminal) t[0x7f] = false;
    return t;
}

constexpr std::array<bool, 256> standardPlain = plainBytes(JSONEscapes::Standard);
constexpr std::array<bool, 256> terminalPlain = plainBytes(JSONEscapes::Terminal);

// Whether a valid character outside ASCII is written as a \u escape.
bool escapedRune(char32_t rune, JSONEscapes escapes) {
    if (rune == 0x2028 || rune == 0x2029) return true;
    return escapes == JSONEscapes::Terminal && rune >= 0x80 && rune <= 0x9f;
}

void appendUnicodeEscape(std::string& out, std::uint32_t code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(code >> shift) & 0xF];
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, JSONEscapes escapes) {
    const std::array<bool, 256>& plainByte = escapes == JSONEscapes::Terminal ? terminalPlain : standardPlain;
    out += '"';
    // Bytes that need no escape are appended in runs, not one by one.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (plainByte[c]) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            // U+2028 and U+2029 (and for a terminal the C1 controls) are escaped; every other
            // valid sequence stays in the run. A byte that starts no valid sequence is written
            // as U+FFFD, the rune it decodes to.
            const base::DecodedRune d = base::DecodeRune(s.substr(i));
            if (d.Valid && !escapedRune(d.Rune, escapes)) {
                i += d.Width;
                continue;
            }
            out.append(s.data() + run, i - run);
            appendUnicodeEscape(out, d.Rune);
            i += d.Width;
            run = i;
            continue;
        }
        out.append(s.data() + run, i - run);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: appendUnicodeEscape(out, c);
        }
        run = ++i;
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void RecordsJSONWriter::Add(std::string& out, const Record& r) {
    // The line break after a record's closing brace waits for what follows it: a comma
    // when another record comes, nothing at the end.
    out += any ? ",\n" : "[\n";
    any = true;
    const auto field = [&](std::string_view key, std::string_view value, bool last) {
        out += "      ";
        AppendJSONString(out, key);
        out += ": ";
        AppendJSONString(out, value, escapes);
        out += last ? "\n" : ",\n";
    };
    out += "   {\n";
    field("body", r.Body, false);
    field("from", r.From, false);
    field("subject", r.Subject, false);
    field("t", r.T, true);
    out += "   }";
}

void RecordsJSONWriter::End(std::string& out) const { out += any ? "\n]\n" : "[]\n"; }

}  // namespace ferrow
