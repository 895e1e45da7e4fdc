#include "platform/mail/media_type.hpp"

#include <cstring>

#include "platform/base/ascii.hpp"
#include "platform/mail/header_block.hpp"

namespace mail {

namespace {

using base::HexValue;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A token character: printable ASCII other than space and the special characters.
bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127) return false;
    return std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isTokenChar(c)) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

void skipSpace(std::string_view& s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
}

std::string_view takeToken(std::string_view& s) {
    std::size_t n = 0;
    while (n < s.size() && isTokenChar(s[n])) ++n;
    std::string_view t = s.substr(0, n);
    s.remove_prefix(n);
    return t;
}

// A token, or a quoted string with its quoted pairs undone. Fails on neither or on a quoted
// string that is not closed.
bool takeValue(std::string_view& s, std::string& out) {
    if (s.empty() || s.front() != '"') {
        std::string_view t = takeToken(s);
        out.assign(t);
        return !t.empty();
    }
    out.clear();
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out.push_back(s[i]);
    }
    return false;
}

// Undoes %XX escapes; a "%" that does not start one stays as it is.
std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = HexValue(s[i + 1]);
            const int lo = HexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// An extended value: charset'language'percent-encoded bytes. The bytes are returned as they
// are, whatever the charset; a value without the two apostrophes is taken as bytes only.
std::string decodeExtended(std::string_view v) {
    const std::size_t first = v.find('\'');
    if (first != std::string_view::npos) {
        const std::size_t second = v.find('\'', first + 1);
        if (second != std::string_view::npos) v.remove_prefix(second + 1);
    }
    return percentDecode(v);
}

// How a raw parameter name splits into a base name and a continuation section:
// "name", "name*", "name*3" or "name*3*".
struct NameParts {
    std::string_view Base;
    int Section = -1;       // -1 when the name is not a numbered section
    bool Extended = false;  // ends in "*": the value is percent-encoded
};

NameParts splitName(std::string_view name) {
    const std::size_t star = name.find('*');
    if (star == std::string_view::npos || star == 0) return {name};
    std::string_view base = name.substr(0, star);
    std::string_view rest = name.substr(star + 1);
    if (rest.empty()) return {base, -1, true};
    bool extended = false;
    if (rest.back() == '*') {
        extended = true;
        rest.remove_suffix(1);
    }
    // A section number is decimal without leading zeros; anything else keeps the whole
    // name as an ordinary one.
    if (rest.empty() || rest.size() > 4 || (rest.size() > 1 && rest[0] == '0')) return {name};
    int section = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return {name};
        section = section * 10 + (c - '0');
    }
    return {base, section, extended};
}

using RawParams = std::map<std::string, std::string>;

// Reads the parameters in `rest`, which starts at the first ";", into `raw` as written, by
// their lower-cased names. On a parameter that cannot be read it sets `out.Err` and returns
// false; a parameter given twice with different values also clears `out.Type`.
bool readParameters(std::string_view rest, RawParams& raw, MediaType& out) {
    std::string v;
    for (;;) {
        skipSpace(rest);
        if (rest.empty()) break;
        std::string_view at = rest;
        auto unreadable = [&] {
            out.Err = base::Error("mail: malformed media type parameter " + detail::QuoteForError(trim(at)));
            return false;
        };
        if (rest.front() != ';') return unreadable();
        rest.remove_prefix(1);
        skipSpace(rest);
        // Empty parameters, such as a trailing ";", are passed over.
        if (rest.empty() || rest.front() == ';') continue;
        at = rest;
        std::string name = base::ToLower(takeToken(rest));
        skipSpace(rest);
        if (name.empty() || rest.empty() || rest.front() != '=') return unreadable();
        rest.remove_prefix(1);
        skipSpace(rest);
        if (!takeValue(rest, v)) return unreadable();
        auto [it, added] = raw.try_emplace(name, v);
        if (!added && it->second != v) {
            out.Type.clear();
            out.Err = base::Error("mail: media type parameter " + detail::QuoteForError(name) + " given twice");
            return false;
        }
    }
    return true;
}

// The parameters as readers see them. Ordinary parameters first; a value sent in the
// extended or continued form replaces an ordinary one of the same name, as it is the one
// meant for readers that know the form.
std::map<std::string, std::string> joinParameters(const RawParams& raw) {
    std::map<std::string, std::string> params;
    std::map<std::string, std::map<int, std::pair<bool, std::string_view>>> sections;
    std::map<std::string, std::string> extended;
    for (const auto& [name, val] : raw) {
        NameParts parts = splitName(name);
        if (parts.Section >= 0) {
            sections[std::string(parts.Base)][parts.Section] = {parts.Extended, val};
            continue;
        }
        if (parts.Extended) {
            extended[std::string(parts.Base)] = decodeExtended(val);
            continue;
        }
        params[name] = val;
    }
    for (auto& [base, parts] : sections) {
        // Sections are joined from 0 while they follow each other without a gap.
        std::string joined;
        int next = 0;
        for (const auto& [section, part] : parts) {
            if (section != next) break;
            const auto& [isExtended, text] = part;
            if (!isExtended)
                joined += text;
            else
                joined += section == 0 ? decodeExtended(text) : percentDecode(text);
            ++next;
        }
        if (next > 0) params[base] = std::move(joined);
    }
    for (auto& [base, text] : extended) params[base] = std::move(text);
    return params;
}

}  // namespace

MediaType ParseMediaType(std::string_view value) {
    MediaType out;
    const std::size_t semi = value.find(';');
    std::string_view type = trim(value.substr(0, semi));
    if (type.empty()) {
        out.Err = base::Error("mail: empty media type");
        return out;
    }
    const std::size_t slash = type.find('/');
    if (slash == std::string_view::npos || !isToken(type.substr(0, slash)) || !isToken(type.substr(slash + 1))) {
        out.Err = base::Error("mail: malformed media type " + detail::QuoteForError(type));
        return out;
    }
    out.Type = base::ToLower(type);
    if (semi == std::string_view::npos) return out;

    RawParams raw;
    if (!readParameters(value.substr(semi), raw, out)) return out;
    out.Params = joinParameters(raw);
    return out;
}

}  // namespace mail
