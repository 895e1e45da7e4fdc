#pragma once

#include <cstdint>
#include <string>

#include "cmd/ferrow/json_writer.hpp"
#include "platform/mail/message.hpp"

namespace ferrow {

// The instant as the local date text: two-digit year, month and day, "T", hour and minute,
// then "Z" for a zero offset or the sign and whole hours of the local offset ("+02").
std::string DateText(std::int64_t unixSeconds);

// The body bytes to show: at most `bodyLimit` bytes of the raw body when it is 0 or more;
// below 0 the whole body, flattened from its parts when the media type is multipart.
// A read failure keeps what was read before it.
std::string ReadBody(mail::Message& message, std::int64_t bodyLimit);

// CR LF and lone CR become LF; a text without any space becomes "...".
std::string NormalizeBody(std::string text);

// The record that shows one message: its local date text, first From and Subject values,
// and the body chosen by `bodyLimit` (see ReadBody) with its line ends normalised. Never
// fails.
Record RenderMessage(mail::Message& message, std::int64_t bodyLimit);

// Appends the text block of `r` to `out`: "@", the date, " @", From, ": ", a line break,
// a tab, Subject, ": ", a line break, a tab, the body and a line break. With `terminal`
// the values are made safe for a terminal first (base::AppendTerminalSafe).
void AppendBlock(std::string& out, const Record& r, bool terminal);

}  // namespace ferrow
