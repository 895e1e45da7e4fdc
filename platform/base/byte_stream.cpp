#include "platform/base/byte_stream.hpp"

#include <algorithm>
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

ReadAllResult ReadAll(ByteStream& stream) {
    ReadAllResult out;
    // The stream reads straight into the free room of the text, which grows geometrically:
    // no buffer of its own in between, and no filling of room that is read into anyway.
    constexpr std::size_t leastRoom = 16384;
    for (;;) {
        const std::size_t size = out.Data.size();
        if (out.Data.capacity() - size < leastRoom)
            out.Data.reserve(std::max(2 * out.Data.capacity(), size + leastRoom));
        ReadResult r;
        out.Data.resize_and_overwrite(out.Data.capacity(), [&](char* data, std::size_t room) {
            r = stream.Read(std::span<char>(data + size, room - size));
            return size + r.N;
        });
        if (!r.Err) continue;
        if (!r.Err->Is(Error::Kind::Eof)) out.Err = std::move(r.Err);
        return out;
    }
}

}  // namespace base
