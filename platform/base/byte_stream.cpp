/*
 * Copies held bytes into the caller's buffer, or passes a read on to another stream under a limit.
 * ReadAll repeats such reads until one returns an error, and drops that error if it is the end
 * signal.
 */
#include "platform/base/byte_stream.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace base {

namespace {

ReadResult readFromView(std::string_view rest, std::span<char> buf, std::size_t& pos) {
    // Checked before the end, so an empty buffer gets no end signal even from a drained stream.
    if (buf.empty()) return {};
    if (rest.empty()) return {0, EofError()};
    const std::size_t n = std::min(buf.size(), rest.size());
    std::memcpy(buf.data(), rest.data(), n);
    pos += n;
    return {n, std::nullopt};
}

}  // namespace

ReadResult StringStream::Read(std::span<char> buf) { return readFromView(Rest(), buf, pos); }

ReadResult ViewStream::Read(std::span<char> buf) {
    std::size_t used = 0;
    ReadResult r = readFromView(data, buf, used);
    data.remove_prefix(used);
    return r;
}

ReadResult LimitedStream::Read(std::span<char> buf) {
    if (buf.empty()) return {};
    if (left == 0) return {0, EofError()};
    ReadResult r = inner.Read(buf.first(std::min(buf.size(), left)));
    // Charges what arrived, not what was asked: with 5 left, a read of 3 leaves 2.
    left -= r.N;
    return r;
}

ReadAllResult ReadAll(ByteStream& stream) {
    ReadAllResult out;
    std::array<char, 16384> chunk;
    for (;;) {
        auto [n, err] = stream.Read(chunk);
        // Appended before the error is looked at, because one read may return both.
        out.Data.append(chunk.data(), n);
        if (!err) continue;
        if (!err->Is(Error::Kind::Eof)) out.Err = std::move(err);
        return out;
    }
}

}  // namespace base
