#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "platform/base/byte_stream.hpp"

namespace support {

// A stream over a text that gives at most `step` bytes per read, then the end signal or,
// when `failure` is set, that failure. It lets tests reach every split of the input.
class ChunkedStream final : public base::ByteStream {
public:
    ChunkedStream(std::string data, std::size_t step, std::optional<base::Error> failure = std::nullopt)
        : data(std::move(data)), step(step), failure(std::move(failure)) {}

    base::ReadResult Read(std::span<char> buf) override {
        if (buf.empty()) return {};
        if (pos == data.size()) return {0, failure ? *failure : base::EofError()};
        const std::size_t n = std::min({buf.size(), step, data.size() - pos});
        std::memcpy(buf.data(), data.data() + pos, n);
        pos += n;
        return {n, std::nullopt};
    }

private:
    std::string data;
    std::size_t step;
    std::size_t pos = 0;
    std::optional<base::Error> failure;
};

// Reads `stream` to its end through a buffer of `size` bytes. `Err` holds the failure, or
// is empty after the end signal.
inline base::ReadAllResult ReadAllBy(base::ByteStream& stream, std::size_t size) {
    base::ReadAllResult out;
    std::string buf(size, '\0');
    for (int guard = 0; guard < 10'000'000; ++guard) {
        auto [n, err] = stream.Read(buf);
        out.Data.append(buf.data(), n);
        if (!err) continue;
        if (!err->Is(base::Error::Kind::Eof)) out.Err = std::move(err);
        return out;
    }
    out.Err = base::Error("test: stream never ended");
    return out;
}

}  // namespace support
