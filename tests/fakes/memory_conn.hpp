#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/byte_stream.hpp"
#include "platform/base/error.hpp"
#include "platform/net/conn.hpp"

namespace fakes {

// A connection in memory for single-threaded tests and fuzz targets. Each read hands out
// the rest of the current piece (as much of it as the reader's buffer holds); once every
// byte is gone, reads give the final result: the end signal, or the failure set with
// EndWith, which can also come together with the last bytes. What the client writes is
// appended to `written`. FailAt breaks the connection at one I/O call: that call and every
// later one fail with the same error, as a real connection does once broken, so that a test
// can break a conversation at each call in turn; CountCalls tells how many calls there
// were. After Close, reads give the end signal and writes fail.
class MemoryConn final : public net::Conn {
public:
    // The scripted pieces, one after the other; `written` must outlive the connection.
    MemoryConn(std::deque<std::string> pieces, std::string& written) : pieces(std::move(pieces)), written(&written) {}
    explicit MemoryConn(std::deque<std::string> pieces) : pieces(std::move(pieces)), written(&ownWritten) {}

    // `bytes` in pieces of `readSize` bytes (the last one shorter); one piece when
    // `readSize` is 0.
    MemoryConn(std::string_view bytes, std::size_t readSize, std::string& written)
        : pieces(split(bytes, readSize)), written(&written) {}

    // Without a string of its own, `written` points into the object itself: a copy would
    // write into the original.
    MemoryConn(const MemoryConn&) = delete;
    MemoryConn& operator=(const MemoryConn&) = delete;

    // I/O call number `call` (from 0, reads and writes counted together) and every later
    // one fail with InjectedFailure; -1 fails none.
    MemoryConn& FailAt(int call) {
        failAt = call;
        return *this;
    }

    // Counts every I/O call into `calls`, which must outlive the connection.
    MemoryConn& CountCalls(int& calls) {
        this->calls = &calls;
        return *this;
    }

    // The result of the reads after the last byte: `last` in place of the end signal, with
    // the last bytes themselves when `withLastBytes` holds.
    MemoryConn& EndWith(base::Error last, bool withLastBytes = false) {
        this->last = std::move(last);
        this->withLastBytes = withLastBytes;
        return *this;
    }

    base::Result<> Write(std::string_view bytes) override {
        if (nextCall()) return base::Fail(std::string(InjectedFailure));
        if (closed) return base::Fail("net: write on a closed connection", base::Error::Kind::Closed);
        written->append(bytes);
        return {};
    }

    base::ReadResult ReadSome(std::span<char> buf) override {
        largestRead = std::max(largestRead, buf.size());
        if (nextCall()) return {0, base::Error(std::string(InjectedFailure))};
        if (closed) return {0, base::EofError()};
        if (pieces.empty()) return {0, last};
        std::string& front = pieces.front();
        const std::size_t n = std::min(buf.size(), front.size());
        std::copy_n(front.data(), n, buf.data());
        front.erase(0, n);
        if (!front.empty()) return {n, std::nullopt};
        pieces.pop_front();
        if (pieces.empty() && withLastBytes) return {n, last};
        return {n, std::nullopt};
    }

    void SetIoTimeout(std::chrono::milliseconds) override {}
    void Close() override { closed = true; }

    // The largest buffer a read was given.
    std::size_t LargestRead() const { return largestRead; }
    // What was written, when no string was given for it.
    const std::string& Written() const { return *written; }

    static constexpr std::string_view InjectedFailure = "net: injected failure";

private:
    static std::deque<std::string> split(std::string_view bytes, std::size_t readSize) {
        std::deque<std::string> out;
        if (bytes.empty()) return out;
        if (readSize == 0) readSize = bytes.size();
        for (std::size_t i = 0; i < bytes.size(); i += readSize) out.emplace_back(bytes.substr(i, readSize));
        return out;
    }

    // Counts one I/O call and tells whether it fails: whether the connection is broken.
    bool nextCall() {
        const int call = count++;
        if (calls != nullptr) ++*calls;
        return failAt >= 0 && call >= failAt;
    }

    std::deque<std::string> pieces;
    std::string ownWritten;
    std::string* written;
    base::Error last = base::EofError();
    bool withLastBytes = false;
    int failAt = -1;
    int count = 0;
    int* calls = nullptr;
    std::size_t largestRead = 0;
    bool closed = false;
};

}  // namespace fakes
