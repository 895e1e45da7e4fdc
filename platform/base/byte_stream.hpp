#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.hpp"

namespace base {

// What one read of a byte stream gives: the count of bytes placed at the start of the
// caller's buffer, and no failure, a failure, or the end signal (an Error of kind Eof).
// The count is valid in every case; take it before acting on the failure.
struct ReadResult {
    std::size_t N = 0;
    std::optional<Error> Err;
};

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Places up to buf.size() bytes at the start of `buf`.
    virtual ReadResult Read(std::span<char> buf) = 0;
};

// A stream over bytes it owns, from `start` on: the bytes before it are held but never
// read, so that a stream over the end of a text needs neither a copy nor a move of it. The
// bytes stay where they are for the life of the stream, moves included, so views into
// them stay valid.
class StringStream final : public ByteStream {
public:
    explicit StringStream(std::string data, std::size_t start = 0)
        : data(std::make_unique<std::string>(std::move(data))), pos(std::min(start, this->data->size())) {}
    ReadResult Read(std::span<char> buf) override;

    // All the bytes held, those before the start included.
    std::string_view Bytes() const { return data ? std::string_view(*data) : std::string_view(); }
    // The bytes not read yet.
    std::string_view Rest() const { return data ? std::string_view(*data).substr(pos) : std::string_view(); }

private:
    std::unique_ptr<std::string> data;
    std::size_t pos = 0;
};

// A stream over a view whose bytes outlive it.
class ViewStream final : public ByteStream {
public:
    explicit ViewStream(std::string_view data) : data(data) {}
    ReadResult Read(std::span<char> buf) override;

private:
    std::string_view data;
};

// Reads `stream` to its end into one text. `Err` is empty when the stream ended with the
// end signal; otherwise it holds the failure, and `Data` what was read before it.
struct ReadAllResult {
    std::string Data;
    std::optional<Error> Err;
};
ReadAllResult ReadAll(ByteStream& stream);

}  // namespace base
