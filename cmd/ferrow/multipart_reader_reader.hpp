#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/base/byte_stream.hpp"
#include "platform/mail/multipart.hpp"

namespace ferrow {

// Flattens a multipart body into one byte stream: the contents of its top-level parts one
// after the other, in body order, with nothing between them. Each part is read whole when
// it is taken, so the largest part is held at once; parts are held one at a time.
class MultipartReaderReader final : public base::ByteStream {
public:
    explicit MultipartReaderReader(mail::MultipartReader& r) : r(r) {}

    // Fills `b` from as many parts as it takes. The end of the parts and every failure
    // come with the count of bytes placed during this call; a part whose reading fails
    // contributes none of its bytes.
    base::ReadResult Read(std::span<char> b) override;

private:
    // Moves up to `room` pending bytes of `buff` to `out`; returns their count.
    std::size_t takeBuffered(char* out, std::size_t room);

    // Bytes of the current part not delivered yet: buff[buffPos...].
    std::string buff;
    std::size_t buffPos = 0;
    mail::MultipartReader& r;
};

}  // namespace ferrow
