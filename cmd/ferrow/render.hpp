#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/ferrow/json_writer.hpp"
#include "platform/mail/message.hpp"

namespace args {
class ArgSet;
}

namespace ferrow {

// Where rendered text goes; the writer deals with its own failures.
using Output = std::function<void(std::string_view)>;

// The instant as the local date text: two-digit year, month and day, "T", hour and minute,
// then "Z" for a zero offset or the sign and whole hours of the local offset ("+02").
std::string DateText(std::int64_t unixSeconds);

// The body bytes to show: at most `bodyLimit` bytes of the raw body when it is 0 or more;
// below 0 the whole body, flattened from its parts when the media type is multipart.
// A read failure keeps what was read before it.
std::string ReadBody(mail::Message& message, std::int64_t bodyLimit);

// CR LF and lone CR become LF; a text without any space becomes "...".
std::string NormalizeBody(std::string text);

// Renders one message: in text mode its block goes to `out` at once; in JSON mode one
// record is appended to `emails`. Reads the options b and json anew. Never fails.
void RenderMessage(mail::Message& message, const args::ArgSet& as, std::vector<Record>& emails, const Output& out);

}  // namespace ferrow
