#pragma once

#include <memory>
#include <string>

#include "platform/base/byte_stream.hpp"
#include "platform/base/error.hpp"

namespace mail {

// Reads the top-level parts of a multipart body one after the other. A part's content
// excludes its header lines and the line break before the next boundary line; the preamble
// and the epilogue belong to no part. Quoted-printable parts are decoded while read; every
// other transfer encoding is delivered unchanged; a nested multipart is delivered raw.
class MultipartReader {
public:
    MultipartReader(base::ByteStream& body, std::string boundary);
    ~MultipartReader();
    MultipartReader(const MultipartReader&) = delete;
    MultipartReader& operator=(const MultipartReader&) = delete;

    // The next part as a stream of its content, valid until the next call or the reader's
    // end. After the closing boundary: the end signal (kind Eof). An empty boundary, a
    // boundary that never occurs and malformed input: a failure. Taking the next part
    // skips what is left of the current one.
    [[nodiscard]] base::Result<base::ByteStream*> NextPart();

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace mail
