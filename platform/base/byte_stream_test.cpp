/*
 * Checks limits, empty buffers and failures through the public stream calls. What Rest() still
 * shows on the inner stream tells how much was really consumed.
 */
#include "platform/base/byte_stream.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(ByteStream, LimitedStreamStopsAtTheLimitWithoutReadingBeyond) {
    base::StringStream inner("hello world");
    base::LimitedStream limited(inner, 5);
    // ReadAll offers a large buffer, but the limit cuts the first request to 5 bytes; the second
    // read finds nothing left and gives the end.
    auto all = base::ReadAll(limited);
    EXPECT_EQ(all.Data, "hello");
    EXPECT_FALSE(all.Err);
    EXPECT_EQ(inner.Rest(), " world");
}

TEST(ByteStream, EmptyBufferReadsNothingAndSignalsNothing) {
    base::StringStream s("abc");
    std::array<char, 1> none{};
    auto r = s.Read(std::span<char>(none.data(), 0));
    EXPECT_EQ(r.N, 0u);
    EXPECT_FALSE(r.Err);
    EXPECT_EQ(s.Rest(), "abc");
}

TEST(ByteStream, ReadAllKeepsBytesBeforeAFailure) {
    struct Failing : base::ByteStream {
        int calls = 0;
        base::ReadResult Read(std::span<char> buf) override {
            // The first call succeeds with two bytes, so ReadAll comes back and meets the failure
            // with "ab" already stored.
            if (calls++ > 0) return {0, base::Error("broken")};
            buf[0] = 'a';
            buf[1] = 'b';
            return {2, std::nullopt};
        }
    } failing;
    auto all = base::ReadAll(failing);
    EXPECT_EQ(all.Data, "ab");
    ASSERT_TRUE(all.Err);
    EXPECT_EQ(all.Err->Text(), "broken");
}

TEST(ByteStream, ZeroLimitGivesTheEndAtOnce) {
    base::StringStream inner("abc");
    // A zero limit answers before the inner stream is asked.
    base::LimitedStream limited(inner, 0);
    std::array<char, 8> buf{};
    auto r = limited.Read(buf);
    EXPECT_EQ(r.N, 0u);
    ASSERT_TRUE(r.Err);
    EXPECT_TRUE(r.Err->Is(base::Error::Kind::Eof));
    EXPECT_EQ(inner.Rest(), "abc");
}

}  // namespace
