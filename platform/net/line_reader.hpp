#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/net/conn.hpp"

namespace net {

// Buffered reading of lines over a connection. Reads ahead in large chunks, so a long line
// or message costs few calls. The POP3 client reads its replies as views (NextLine); a copy
// of each line (ReadLine) serves callers that keep the lines, as the tests' clients do.
class LineReader {
public:
    explicit LineReader(Conn& conn) : conn(conn) {}

    // The next line up to and including its LF, returned without the LF (a CR before it is
    // kept; callers strip it). Fails with the read error, with the end signal when the
    // connection ends before a whole line (kind Eof, also after partial bytes), and with a
    // clear text when the line grows beyond `maxLen` bytes.
    [[nodiscard]] base::Result<std::string> ReadLine(std::size_t maxLen);

    // The same line as a view into the reader's buffer, valid until the reader is used
    // again: a caller that takes the line apart or appends it elsewhere needs no copy.
    [[nodiscard]] base::Result<std::string_view> NextLine(std::size_t maxLen);

private:
    [[nodiscard]] base::Result<> fill();

    Conn& conn;
    std::string buf;
    std::size_t begin = 0;
    std::size_t end = 0;
    // A failure that came together with bytes; reported by the next fill.
    std::optional<base::Error> pendingErr;
};

}  // namespace net
