#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/mail/message.hpp"

// Pieces shared by the message parser and the multipart reader; not part of the library's
// public interface.
namespace mail::detail {

struct HeaderBlock {
    mail::Header Header;
    // Offset of the first body byte: just after the empty line that ends the header block,
    // or the end of the text when there is no empty line.
    std::size_t BodyStart = 0;
};

// Reads the header block at the start of `text`: field lines ended by CR LF or LF, folded
// lines unfolded, until an empty line or the end of the text. The header reads its fields
// from `text`, which must outlive it.
[[nodiscard]] base::Result<HeaderBlock> ParseHeaderBlock(std::string_view text);

// `text` in double quotes for an error message: quote, backslash and bytes outside printable
// ASCII escaped, cut after `limit` bytes with "..." after the closing quote.
std::string QuoteForError(std::string_view text, std::size_t limit = 64);

inline bool IsWsp(char c) { return c == ' ' || c == '\t'; }

}  // namespace mail::detail
