#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/byte_stream.hpp"
#include "platform/base/error.hpp"
#include "platform/net/conn.hpp"

namespace fakes {

// A connection in memory for single-threaded tests and fuzz targets: each read hands out
// the rest of the current piece (as much of it as the reader's buffer holds), then the end
// signal once every byte is gone. What the client writes is appended to `written`, which
// must outlive the connection.
class MemoryConn final : public net::Conn {
public:
    // The scripted pieces, one after the other.
    MemoryConn(const std::deque<std::string>& pieces, std::string& written) : written(written) {
        for (const std::string& p : pieces) {
            data += p;
            ends.push_back(data.size());
        }
    }

    // `bytes` in pieces of `pieceSize` bytes (the last one shorter); one piece when
    // `pieceSize` is 0.
    MemoryConn(std::string bytes, std::size_t pieceSize, std::string& written)
        : data(std::move(bytes)), pieceSize(pieceSize == 0 ? std::max<std::size_t>(data.size(), 1) : pieceSize),
          written(written) {}

    base::Result<> Write(std::string_view bytes) override {
        if (closed) return base::Fail("net: write on a closed connection", base::Error::Kind::Closed);
        written.append(bytes);
        return {};
    }

    base::ReadResult ReadSome(std::span<char> buf) override {
        if (closed || pos == data.size()) return {0, base::EofError()};
        const std::size_t n = std::min(buf.size(), pieceEnd() - pos);
        std::copy_n(data.data() + pos, n, buf.data());
        pos += n;
        return {n, std::nullopt};
    }

    void SetIoTimeout(std::chrono::milliseconds) override {}
    void Close() override { closed = true; }

private:
    // Where the piece that holds the next byte ends.
    std::size_t pieceEnd() {
        if (pieceSize > 0) return std::min(data.size(), (pos / pieceSize + 1) * pieceSize);
        while (next < ends.size() && ends[next] <= pos) ++next;
        return next < ends.size() ? ends[next] : data.size();
    }

    std::string data;
    std::vector<std::size_t> ends;  // the end of every scripted piece
    std::size_t pieceSize = 0;
    std::size_t next = 0;  // the first piece that may end after `pos`
    std::size_t pos = 0;
    std::string& written;
    bool closed = false;
};

}  // namespace fakes
