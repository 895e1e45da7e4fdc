#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/byte_stream.hpp"
#include "platform/base/error.hpp"

namespace mail {

// The header fields of a message in their order, looked up by name without regard to case.
// Values are stored as they arrived (unfolded, encoded words left as they are).
class Header {
public:
    void Add(std::string name, std::string value) { fields.emplace_back(std::move(name), std::move(value)); }

    // The first value of `name`, or empty text when the name is absent.
    std::string Get(std::string_view name) const;

    // Whether any field has this name.
    bool Has(std::string_view name) const;

    const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields; }

private:
    std::vector<std::pair<std::string, std::string>> fields;
};

// A message in Internet Message Format: its header and a stream over its body, positioned
// after the empty line that ends the header block. It owns its bytes and may be moved.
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
