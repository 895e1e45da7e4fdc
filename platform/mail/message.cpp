#include "platform/mail/message.hpp"

#include <cstring>
#include <optional>

#include "platform/base/ascii.hpp"
#include "platform/mail/header_block.hpp"

namespace mail {

namespace detail {

namespace {

// A field name is one or more printable ASCII characters other than the colon.
bool validFieldName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 33 || u > 126) return false;
    }
    return true;
}

// Surrounding white space of a value goes; a stray CR counts as white space here.
bool isValueSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimValue(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isValueSpace(s[b])) ++b;
    while (e > b && isValueSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

base::Error malformedLine(std::string_view line) {
    return base::Error("mail: malformed header line " + QuoteForError(line));
}

}  // namespace

std::string QuoteForError(std::string_view text, std::size_t limit) {
    static constexpr char hex[] = "0123456789abcdef";
    const bool cut = text.size() > limit;
    if (cut) text = text.substr(0, limit);
    std::string out;
    out.reserve(text.size() + 8);
    out.push_back('"');
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (u < 0x20 || u >= 0x7f) {
            out += "\\x";
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 0xf]);
            continue;
        }
        out.push_back(c);
    }
    out.push_back('"');
    if (cut) out += "...";
    return out;
}

namespace {

// Walks the field lines of the header block at the start of `text`, in order, and calls
// `onField(name, value)` for each, the value trimmed and, when folded, unfolded into
// `scratch`; stops as soon as onField returns true. Gives the offset of the first body byte
// (see HeaderBlock::BodyStart), or the failure of a malformed line. With `check` off the
// lines are taken as well formed: the block has been walked with it on before.
template <bool check, class F>
base::Result<std::size_t> walkFields(std::string_view text, std::string& scratch, F&& onField) {
    const char* data = text.data();
    const std::size_t size = text.size();

    // The line starting at `pos`: its content without the line end, and where the next
    // line starts.
    auto lineAt = [&](std::size_t pos, std::string_view& content) {
        const void* nl = std::memchr(data + pos, '\n', size - pos);
        std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : size;
        const std::size_t next = nl ? end + 1 : size;
        if (nl && end > pos && data[end - 1] == '\r') --end;
        content = std::string_view(data + pos, end - pos);
        return next;
    };

    std::size_t pos = 0;
    while (pos < size) {
        std::string_view line;
        std::size_t next = lineAt(pos, line);
        if (line.empty()) return next;
        // Continuation lines are taken with the field they continue, so one seen here
        // has no field before it.
        if (check && IsWsp(line[0])) return base::Fail(malformedLine(line));
        const void* colon = std::memchr(line.data(), ':', line.size());
        if (colon == nullptr) {
            if constexpr (check) return base::Fail(malformedLine(line));
            pos = next;
            continue;
        }
        const std::size_t colonAt = static_cast<std::size_t>(static_cast<const char*>(colon) - line.data());
        // White space between the name and the colon is an accepted obsolete form.
        std::string_view name = line.substr(0, colonAt);
        while (!name.empty() && IsWsp(name.back())) name.remove_suffix(1);
        if (check && !validFieldName(name)) return base::Fail(malformedLine(line));

        const std::string_view first = line.substr(colonAt + 1);
        if (next >= size || !IsWsp(data[next])) {
            if (onField(name, trimValue(first))) return next;
            pos = next;
            continue;
        }
        // Unfolding removes each line break before white space and keeps the rest as is.
        scratch.assign(first);
        while (next < size && IsWsp(data[next])) {
            std::string_view more;
            next = lineAt(next, more);
            scratch += more;
        }
        if (onField(name, trimValue(scratch))) return next;
        pos = next;
    }
    return size;
}

// Walks the fields of a block read without failure before.
template <class F>
void readFields(std::string_view block, F&& onField) {
    std::string scratch;
    (void)walkFields<false>(block, scratch, onField);
}

// The value of the first field called `name` in a block read without failure before, as
// walkFields gives it, or nothing. Only a line that begins with the name is taken apart:
// a continuation line begins with white space, which no name holds.
std::optional<std::string> findField(std::string_view block, std::string_view name) {
    // No field's name is empty or holds a colon or white space.
    if (name.empty() || name.find_first_of(": \t") != std::string_view::npos) return std::nullopt;
    std::size_t pos = 0;
    while (pos < block.size()) {
        const std::string_view rest = block.substr(pos);
        const std::size_t nl = rest.find('\n');
        const std::size_t next = nl == std::string_view::npos ? block.size() : pos + nl + 1;
        if (rest.size() > name.size() && base::EqualsIgnoreCase(rest.substr(0, name.size()), name)) {
            std::size_t at = name.size();
            while (at < rest.size() && IsWsp(rest[at])) ++at;
            if (at < rest.size() && rest[at] == ':') {
                std::optional<std::string> value;
                readFields(rest, [&](std::string_view, std::string_view v) {
                    value.emplace(v);
                    return true;
                });
                return value;
            }
        }
        // The empty line that ends the block.
        if (rest[0] == '\n' || rest.starts_with("\r\n")) return std::nullopt;
        pos = next;
    }
    return std::nullopt;
}

}  // namespace

base::Result<HeaderBlock> ParseHeaderBlock(std::string_view text) {
    std::string scratch;
    ASSIGN_OR_RETURN(const std::size_t bodyStart,
                     walkFields<true>(text, scratch, [](std::string_view, std::string_view) { return false; }));
    return HeaderBlock{mail::Header(text.substr(0, bodyStart)), bodyStart};
}

}  // namespace detail

std::optional<std::string> Header::Find(std::string_view name) const { return detail::findField(block, name); }

std::string Header::Get(std::string_view name) const { return detail::findField(block, name).value_or(std::string()); }

std::vector<std::pair<std::string, std::string>> Header::Fields() const {
    std::vector<std::pair<std::string, std::string>> fields;
    detail::readFields(block, [&](std::string_view n, std::string_view v) {
        fields.emplace_back(n, v);
        return false;
    });
    return fields;
}

base::Result<Message> ReadMessage(std::string text) {
    ASSIGN_OR_RETURN(const detail::HeaderBlock block, detail::ParseHeaderBlock(text));
    // The body stream keeps the whole text where it is and starts after the header block;
    // the header reads its fields from the same text. Its bytes are neither copied nor moved.
    Message message{mail::Header(), base::StringStream(std::move(text), block.BodyStart)};
    message.Header = mail::Header(message.Body.Bytes().substr(0, block.BodyStart));
    return message;
}

base::Result<std::int64_t> MessageDate(const Header& header) {
    const std::optional<std::string> date = header.Find("Date");
    if (!date) return base::Fail("mail: no Date field");
    return ParseDate(*date);
}

}  // namespace mail
