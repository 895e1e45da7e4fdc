#include "cmd/ferrow/multipart_reader_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/base/byte_stream.hpp"
#include "platform/mail/multipart.hpp"

namespace {

// A multipart body with boundary "b" and one part per content, each with its own headers.
std::string body(const std::vector<std::pair<std::string, std::string>>& parts) {
    // Text before the first and after the last boundary must not reach the output, so a leak would
    // show in the comparisons. Headers bring their own line break; empty ones leave just the blank
    // line that ends a header block.
    std::string out = "preamble\r\n";
    for (const auto& [headers, content] : parts) out += "--b\r\n" + headers + "\r\n" + content + "\r\n";
    return out + "--b--\r\nepilogue\r\n";
}

struct Call {
    std::size_t n;
    bool ended;  // the end signal came with this call
    std::string bytes;
};

// Reads the flattener with buffers of `size` until it signals anything.
std::vector<Call> readAll(const std::string& raw, const std::string& boundary, std::size_t size) {
    base::StringStream stream(raw);
    mail::MultipartReader parts(stream, boundary);
    ferrow::MultipartReaderReader flat(parts);
    std::vector<Call> calls;
    std::vector<char> buf(size);
    // The cap ends the test if no signal ever comes; the smallest buffer used, one byte, needs 314
    // calls for its 313 bytes of content.
    for (int i = 0; i < 10000; ++i) {
        auto [n, err] = flat.Read(buf);
        calls.push_back({n, err.has_value(), std::string(buf.data(), n)});
        if (err) break;
    }
    return calls;
}

std::string joined(const std::vector<Call>& calls) {
    std::string out;
    for (const Call& c : calls) out += c.bytes;
    return out;
}

TEST(MultipartReaderReader, EmptyBufferTakesNoPart) {
    base::StringStream stream(body({{"", "abc"}}));
    mail::MultipartReader parts(stream, "b");
    ferrow::MultipartReaderReader flat(parts);
    // The size is zero, so the loop that takes parts is not entered, and nothing is copied to the
    // null pointer.
    auto [n, err] = flat.Read(std::span<char>());
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(err);
    std::array<char, 16> buf{};
    auto next = flat.Read(buf);
    EXPECT_EQ(std::string(buf.data(), next.N), "abc") << "the part was taken by the empty read";
}

TEST(MultipartReaderReader, OneCallFillsFromSeveralPartsInOrder) {
    const std::string raw = body({{"", "aaaaa"}, {"", "bbbbbbb"}, {"", "ccccccccccc"}});
    const auto calls = readAll(raw, "b", 512);
    // 5 + 7 + 11 = 23 bytes leave room in the buffer, so the same call asks for a fourth part and
    // brings back the end.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].n, 23u);
    EXPECT_TRUE(calls[0].ended);
    EXPECT_EQ(calls[0].bytes, "aaaaabbbbbbbccccccccccc");
}

TEST(MultipartReaderReader, LargePartIsSplitAcrossCalls) {
    const std::string big(1000, 'x');
    const auto calls = readAll(body({{"", big}, {"", "tail"}}), "b", 512);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].n, 512u);
    // A full buffer stops the call before another part is asked for, so no end can come yet; the
    // other 1000 - 512 = 488 bytes stay pending and lead the next call.
    EXPECT_FALSE(calls[0].ended);
    EXPECT_EQ(calls[1].bytes, std::string(488, 'x') + "tail");
    EXPECT_EQ(joined(calls), big + "tail");
}

TEST(MultipartReaderReader, ContentsByPartKind) {
    struct Case {
        const char* name;
        std::string raw;
        std::string want;
    };
    const std::string nested = "--inner\r\nContent-Type: text/plain\r\n\r\nhello\r\n--inner--";
    // clang-format off
    const Case cases[] = {
        {"empty part", body({{"", "one"}, {"", ""}, {"", "two"}}), "onetwo"},
        {"quoted-printable decoded",
         body({{"Content-Transfer-Encoding: Quoted-Printable\r\n", "caf=C3=A9 =3D so=\r\nft"}}), "caf\xc3\xa9 = soft"},
        {"base64 left as it is", body({{"Content-Transfer-Encoding: base64\r\n", "aGVsbG8="}}), "aGVsbG8="},
        {"nested multipart raw",
         body({{"Content-Type: multipart/alternative; boundary=inner\r\n", nested}}), nested},
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto calls = readAll(c.raw, "b", 512);
        EXPECT_EQ(joined(calls), c.want) << c.name;
        EXPECT_TRUE(calls.back().ended) << c.name;
    }
}

TEST(MultipartReaderReader, OutputDoesNotDependOnTheBufferSize) {
    const std::string raw = body({{"", "first part"},
                                  {"Content-Transfer-Encoding: quoted-printable\r\n", "a=3Db"},
                                  {"", std::string(300, 'z')}});
    const std::string want = "first parta=b" + std::string(300, 'z');
    for (std::size_t size : {1u, 2u, 3u, 7u, 64u, 4096u}) EXPECT_EQ(joined(readAll(raw, "b", size)), want) << size;
}

TEST(MultipartReaderReader, FailuresComeWithTheBytesPlacedBefore) {
    struct Case {
        const char* name;
        std::string raw, boundary;
        std::string wantBytes;
    };
    // clang-format off
    const Case cases[] = {
        {"boundary never occurs", "just text\r\n", "b", ""},
        {"empty boundary", body({{"", "x"}}), "", ""},
        {"body ends inside the second part", "--b\r\n\r\nfirst\r\n--b\r\n\r\nbroken part", "b", "first"},
    };
    // clang-format on
    for (const Case& c : cases) {
        base::StringStream stream(c.raw);
        mail::MultipartReader parts(stream, c.boundary);
        ferrow::MultipartReaderReader flat(parts);
        std::array<char, 512> buf{};
        auto [n, err] = flat.Read(buf);
        EXPECT_EQ(std::string(buf.data(), n), c.wantBytes) << c.name;
        ASSERT_TRUE(err) << c.name;
        EXPECT_FALSE(err->Is(base::Error::Kind::Eof)) << c.name << ": a broken body must not look like its end";
    }
}

}  // namespace
