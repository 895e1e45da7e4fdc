#include "platform/base/byte_stream.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// The bytes before the start are never read, in small reads as in one; a start past the
// end is the end.
TEST(ByteStream, StringStreamReadsFromItsStart) {
    struct Case {
        std::string data;
        std::size_t start;
        std::string want;
    };
    // clang-format off
    const Case cases[] = {
        {"head\n\nbody text", 6, "body text"},
        {"abc", 0, "abc"},
        {"abc", 2, "c"},
        {"abc", 3, ""},
        {"abc", 10, ""},
        {std::string(40, 'h') + "tail", 40, "tail"},
    };
    // clang-format on
    for (const Case& c : cases) {
        base::StringStream whole(c.data, c.start);
        EXPECT_EQ(whole.Rest(), c.want) << c.data << " from " << c.start;
        EXPECT_EQ(base::ReadAll(whole).Data, c.want) << c.data << " from " << c.start;
        // Moved first, as a message's body is, then read a byte at a time.
        base::StringStream moved(base::StringStream(c.data, c.start));
        std::string got;
        std::array<char, 1> one{};
        for (std::size_t i = 0; i <= c.data.size(); ++i) {
            auto [n, err] = moved.Read(one);
            got.append(one.data(), n);
            if (err) break;
        }
        EXPECT_EQ(got, c.want) << c.data << " from " << c.start;
    }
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

}  // namespace
