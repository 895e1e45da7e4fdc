#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/byte_stream.hpp"
#include "platform/base/error.hpp"

namespace mail {

// The header fields of a message in their order, looked up by name without regard to case.
// Values are given as they arrived (unfolded, surrounding white space removed, encoded
// words left as they are). The fields are read from the header block when asked: nothing
// of them is copied when the header is made, so the block's text must outlive the header
// (a Message holds both).
class Header {
public:
    Header() = default;
    // Over a header block that has been read without failure (see ReadMessage).
    explicit Header(std::string_view block) : block(block) {}

    // The first value of `name`, or empty text when the name is absent.
    std::string Get(std::string_view name) const;

    // The first value of `name`, or nothing when the name is absent.
    std::optional<std::string> Find(std::string_view name) const;

    // Every field in order, with its value as Get gives it.
    std::vector<std::pair<std::string, std::string>> Fields() const;

private:
    std::string_view block;
};

// A message in Internet Message Format: its header and a stream over its body, positioned
// after the empty line that ends the header block. It owns its text, once, and may be
// moved: the header reads the text where the body stream keeps it.
struct Message {
    mail::Header Header;
    base::StringStream Body{std::string()};
};

// Parses a whole message text. Line ends may be CR LF or LF alone; bytes are kept as they
// are (NUL and 8-bit included). A text that starts with an empty line has no header fields.
// A header block that is not well formed fails with a clear text.
[[nodiscard]] base::Result<Message> ReadMessage(std::string text);

// Reads a date and time as Internet Message Format writes it, the obsolete forms included,
// and returns the instant as seconds since 1970-01-01 00:00:00 UTC.
[[nodiscard]] base::Result<std::int64_t> ParseDate(std::string_view text);

// The instant of the message's first Date field (see ParseDate); fails when the field is
// absent or does not parse.
[[nodiscard]] base::Result<std::int64_t> MessageDate(const Header& header);

}  // namespace mail
