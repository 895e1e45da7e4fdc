#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// A stream over bytes it owns.
class StringStream final : public ByteStream {
public:
    explicit StringStream(std::string data) : data(std::move(data)) {}
    ReadResult Read(std::span<char> buf) override;

    // The bytes not read yet.
    std::string_view Rest() const { return std::string_view(data).substr(pos); }

    // Gives back the spare room of the held bytes, for a stream that is kept a long time.
    void ShrinkToFit() { data.shrink_to_fit(); }

private:
    std::string data;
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

// At most `limit` bytes of another stream, then the end signal. Reads no byte of the
// underlying stream beyond the limit.
class LimitedStream final : public ByteStream {
public:
    LimitedStream(ByteStream& inner, std::size_t limit) : inner(inner), left(limit) {}
    ReadResult Read(std::span<char> buf) override;

private:
    ByteStream& inner;
    std::size_t left;
};

// Reads `stream` to its end into one text. `Err` is empty when the stream ended with the
// end signal; otherwise it holds the failure, and `Data` what was read before it.
struct ReadAllResult {
    std::string Data;
    std::optional<Error> Err;
};
ReadAllResult ReadAll(ByteStream& stream);

}  // namespace base
