#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/net/conn.hpp"

namespace {

// A connection that hands out prepared pieces, one per read, then a final result: the end
// signal by default, or a given failure, optionally together with the last bytes.
class PiecesConn final : public net::Conn {
public:
    explicit PiecesConn(std::vector<std::string> pieces, base::Error last = base::EofError(), bool lastWithBytes = false)
        : pieces(pieces.begin(), pieces.end()), last(std::move(last)), lastWithBytes(lastWithBytes) {}

    base::Result<> Write(std::string_view) override { return {}; }
    void SetIoTimeout(std::chrono::milliseconds) override {}
    void Close() override {}

    base::ReadResult ReadSome(std::span<char> buf) override {
        largestAsk = std::max(largestAsk, buf.size());
        if (pieces.empty())
            return {0, last};
        std::string& front = pieces.front();
        const std::size_t n = std::min(front.size(), buf.size());
        std::memcpy(buf.data(), front.data(), n);
        front.erase(0, n);
        if (!front.empty())
            return {n, std::nullopt};
        pieces.pop_front();
        if (pieces.empty() && lastWithBytes)
            return {n, last};
        return {n, std::nullopt};
    }

    std::size_t largestAsk = 0;

private:
    std::deque<std::string> pieces;
    base::Error last;
    bool lastWithBytes;
};

// What a protocol client does with the wire below: a line, a counted block, lines.
std::vector<std::string> consume(net::Conn& conn) {
    net::Reader reader(conn);
    std::vector<std::string> got;
    for (;;) {
        auto line = reader.ReadLine(64);
        if (!line) {
            got.push_back("<" + line.error().Text() + ">");
            return got;
        }
        got.push_back(*line);
        if (line->ends_with("}\r")) {
            const auto open = line->rfind('{');
            const std::size_t n = std::stoul(line->substr(open + 1));
            std::string block;
            if (auto r = reader.ReadExact(n, block); !r) {
                got.push_back("<" + r.error().Text() + ">");
                return got;
            }
            got.push_back("[" + block + "]");
        }
    }
}

const std::string wire = "* OK hi\r\n* 1 FETCH {8}\r\nA\r\nB\nC\r\n)\r\nbare LF\nA1 OK\r\n";
const std::vector<std::string> expected = {"* OK hi\r", "* 1 FETCH {8}\r", "[A\r\nB\nC\r\n]", ")\r",
                                           "bare LF",   "A1 OK\r",         "<EOF>"};

TEST(Reader, SameResultAtEverySplit) {
    ASSERT_EQ(consume(*std::make_unique<PiecesConn>(std::vector<std::string>{wire})), expected);
    for (std::size_t cut = 1; cut < wire.size(); ++cut) {
        PiecesConn conn({wire.substr(0, cut), wire.substr(cut)});
        EXPECT_EQ(consume(conn), expected) << "cut " << cut;
    }
    std::vector<std::string> bytes;
    for (const char c : wire)
        bytes.emplace_back(1, c);
    PiecesConn oneByOne(bytes);
    EXPECT_EQ(consume(oneByOne), expected);
}

TEST(Reader, BytesThatCameWithTheEndAreKept) {
    struct Case {
        std::string_view name;
        base::Error last;
        std::string_view lastText;
    };
    const Case cases[] = {
        {"end signal", base::EofError(), "<EOF>"},
        {"failure", base::Error("net: read from x failed: Connection reset by peer"),
         "<net: read from x failed: Connection reset by peer>"},
    };
    for (const Case& c : cases) {
        PiecesConn conn({"* OK hi\r\nA1 OK\r\n"}, c.last, true);
        EXPECT_EQ(consume(conn), (std::vector<std::string>{"* OK hi\r", "A1 OK\r", std::string(c.lastText)}))
            << c.name;
    }
}

TEST(Reader, LineLengthLimit) {
    struct Case {
        std::string wire;
        std::size_t maxLen;
        std::string_view want;  // the line, or the failure text in <>
    };
    const Case cases[] = {
        {"12345\n", 5, "12345"},
        {"1234\r\n", 5, "1234\r"},  // the CR counts
        {"123456\n", 5, "<net: line longer than 5 bytes>"},
        {"12345\r\n", 5, "<net: line longer than 5 bytes>"},
        {"1234567890", 5, "<net: line longer than 5 bytes>"},  // no LF yet: fails without waiting for more
        {"123", 5, "<EOF>"},
        {"\n", 0, ""},
    };
    for (const Case& c : cases) {
        PiecesConn conn({c.wire});
        net::Reader reader(conn);
        auto line = reader.ReadLine(c.maxLen);
        EXPECT_EQ(line ? *line : "<" + line.error().Text() + ">", c.want) << c.wire;
    }
}

TEST(Reader, LongLineAcrossManyBufferFills) {
    // A line far longer than one read of the buffer, in pieces that do not align with it.
    const std::string longLine(300000, 'q');
    std::vector<std::string> pieces;
    const std::string all = longLine + "\r\nnext\r\n";
    for (std::size_t at = 0; at < all.size(); at += 40000)
        pieces.push_back(all.substr(at, 40000));
    PiecesConn conn(pieces);
    net::Reader reader(conn);
    auto line = reader.ReadLine(400000);
    ASSERT_TRUE(line) << line.error().Text();
    EXPECT_TRUE(*line == longLine + "\r");
    EXPECT_EQ(reader.ReadLine(100).value_or("?"), "next\r");
}

TEST(Reader, AnnouncedCountIsNotReserved) {
    // A server may announce any size; the reader only grows by what arrives, so an absurd
    // count with a short stream ends with the end signal, not with an allocation failure.
    PiecesConn conn({"0123456789"});
    net::Reader reader(conn);
    std::string out;
    auto r = reader.ReadExact(std::size_t(1) << 60, out);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(base::Error::Kind::Eof));
    EXPECT_EQ(out, "0123456789");
    EXPECT_LT(out.capacity(), std::size_t(1) << 20);
}

TEST(Reader, ReadsInLargeChunks) {
    PiecesConn conn({std::string(200000, 'z')});
    net::Reader reader(conn);
    std::string out;
    ASSERT_TRUE(reader.ReadExact(200000, out));
    EXPECT_GE(conn.largestAsk, std::size_t(64 * 1024));
}

}  // namespace
