#include "platform/net/line_reader.hpp"

#include <cstring>
#include <span>
#include <utility>

namespace net {
namespace {

// Reads into the buffer are this large, so a long line costs few calls.
constexpr std::size_t readChunk = 64 * 1024;

}  // namespace

base::Result<std::string> LineReader::ReadLine(std::size_t maxLen) {
    ASSIGN_OR_RETURN(const std::string_view line, NextLine(maxLen));
    return std::string(line);
}

base::Result<std::string_view> LineReader::NextLine(std::size_t maxLen) {
    std::size_t scanned = 0;  // bytes after `begin` known to hold no LF
    for (;;) {
        const char* from = buf.data() + begin + scanned;
        if (const void* lf = std::memchr(from, '\n', end - begin - scanned)) {
            const std::size_t len = static_cast<const char*>(lf) - (buf.data() + begin);
            if (len > maxLen) return base::Fail("net: line longer than " + std::to_string(maxLen) + " bytes");
            const std::string_view line(buf.data() + begin, len);
            begin += len + 1;
            return line;
        }
        scanned = end - begin;
        if (scanned > maxLen) return base::Fail("net: line longer than " + std::to_string(maxLen) + " bytes");
        RETURN_IF_ERROR(fill());
    }
}

// Reads once from the connection into the free end of the buffer, first moving unread bytes
// to the front when that frees room, and growing the buffer only to hold a long line.
base::Result<> LineReader::fill() {
    if (pendingErr) {
        base::Error err = std::move(*pendingErr);
        pendingErr.reset();
        return base::Fail(std::move(err));
    }
    if (begin == end) {
        begin = 0;
        end = 0;
    } else if (begin > 0 && buf.size() - end < readChunk) {
        std::memmove(buf.data(), buf.data() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    if (buf.size() - end < readChunk) buf.resize(end + readChunk);
    auto [n, err] = conn.ReadSome(std::span<char>(buf.data() + end, buf.size() - end));
    end += n;
    if (!err) return {};
    if (n > 0) {
        pendingErr = std::move(err);
        return {};
    }
    return base::Fail(std::move(*err));
}

}  // namespace net
