#include "cmd/ferrow/multipart_reader_reader.hpp"

#include <algorithm>
#include <cstring>

#include "platform/base/scope_exit.hpp"

namespace ferrow {

std::size_t MultipartReaderReader::takeBuffered(char* out, std::size_t room) {
    const std::size_t n = std::min(buff.size() - buffPos, room);
    if (n == 0) return 0;  // `out` may be null for an empty buffer
    std::memcpy(out, buff.data() + buffPos, n);
    buffPos += n;
    if (buffPos == buff.size()) {
        buff.clear();
        buffPos = 0;
    }
    return n;
}

base::ReadResult MultipartReaderReader::Read(std::span<char> b) {
    std::size_t n = takeBuffered(b.data(), b.size());

    // Every part taken during this call is read on to its end on the way out. A part is
    // valid only until the next one is taken, and taking the next one skips the rest of
    // the current one, so only the part taken last can still hold unread bytes.
    base::ByteStream* lastTaken = nullptr;
    base::ScopeExit drain([&] {
        if (lastTaken != nullptr) base::ReadAll(*lastTaken);
    });

    while (n < b.size()) {
        auto part = r.NextPart();
        if (!part) return {n, std::move(part).error()};
        lastTaken = *part;

        base::ReadAllResult content = base::ReadAll(**part);
        buff = std::move(content.Data);
        buffPos = 0;
        if (content.Err) return {n, std::move(content.Err)};

        n += takeBuffered(b.data() + n, b.size() - n);
    }
    return {n, std::nullopt};
}

}  // namespace ferrow
