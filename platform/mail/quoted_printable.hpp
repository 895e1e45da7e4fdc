#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/base/byte_stream.hpp"
#include "platform/base/error.hpp"

namespace mail {

// Decodes quoted-printable text while it is read from another stream. Soft line breaks
// ("=" before a line end or the end of the text, white space between them allowed) are
// removed, "=XX" in either case
// gives the byte, and an "=" that starts neither is kept as it is. White space at the end of
// a line or of the text is dropped, as transport may have added it. Line ends and all other
// bytes pass unchanged. A failure of the source is passed on once the bytes read before it
// are delivered.
class QuotedPrintableReader final : public base::ByteStream {
public:
    explicit QuotedPrintableReader(base::ByteStream& source) : source(source) {}
    base::ReadResult Read(std::span<char> buf) override;

private:
    std::size_t decode(std::span<char> out);
    // The steps of decode, each at `pos`; a step that returns false cannot decide before
    // more bytes arrive.
    // Copies white space already known to stay.
    std::size_t copyKeptSpace(std::span<char> out);
    // Decodes an "=": a soft line break, an escaped byte, or an "=" kept as it is.
    bool decodeEscape(std::span<char> out, std::size_t& o, bool final);
    // Drops a run of white space at the end of a line or of the text, or keeps it.
    bool decideSpace(bool final);
    // Copies bytes that need no decision, up to the next "=" or white space.
    std::size_t copyPlain(std::span<char> out);
    void pull();

    base::ByteStream& source;
    std::string in;
    std::size_t pos = 0;
    // Bytes at `pos` known to be white space inside a line, delivered as they are.
    std::size_t keepSpace = 0;
    // Where the white space run being decided was last seen to end, so that a long run
    // waiting for its line end is not scanned again on every pull.
    std::size_t spaceEnd = 0;
    bool sourceDone = false;
    std::optional<base::Error> sourceErr;
};

}  // namespace mail
