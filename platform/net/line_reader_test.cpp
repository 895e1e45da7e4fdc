/*
 * Checks that lines come out of the reader the same however their bytes were cut up on the way,
 * and that the end, a failure or an overlong line is reported in place of a line. The first group
 * of tests feeds prepared pieces from an in-memory connection, which allows exact control over
 * each cut. The TLS group repeats the main cases over a real dial to a fake server, so records,
 * socket waits and closings take part too. A helper drains a connection into a list of strings
 * with the final error in angle brackets, so one comparison covers lines, their order and the
 * ending.
 */
#include "platform/net/line_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "platform/net/conn.hpp"
#include "tests/alloc_probe/alloc_probe.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/fakes/memory_conn.hpp"
#include "tests/fakes/test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::FakeServer;
using fakes::MemoryConn;
using fakes::TestCa;
using fakes::TrustOnly;

// Dial bounds lookup, connect and handshake together, while Io bounds each single wait for the
// socket, not a whole line.
const net::Timeouts testTimeouts{5s, 5s};

// Every line of the connection, then its end or failure in <>.
std::vector<std::string> consume(net::Conn& conn) {
    net::LineReader reader(conn);
    std::vector<std::string> got;
    for (;;) {
        // The limit of 64 is well above the longest line of the wires used here, so a length
        // failure would show up as an unexpected last entry.
        auto line = reader.ReadLine(64);
        if (!line) {
            got.push_back("<" + line.error().Text() + ">");
            return got;
        }
        got.push_back(*line);
    }
}

// Only LF ends a line: the lone CR in "A\rB" stays inside it, the empty line comes out as "\r",
// and leading dots are left as they are.
const std::string wire = "+OK hi\r\nSubject: x\r\n\r\nA\rB\nC\r\n..\r\nbare LF\n.\r\n";
const std::vector<std::string> expected = {"+OK hi\r", "Subject: x\r", "\r",  "A\rB", "C\r",
                                           "..\r",     "bare LF",      ".\r", "<EOF>"};

TEST(LineReader, SameResultAtEverySplit) {
    ASSERT_EQ(consume(*std::make_unique<MemoryConn>(std::deque<std::string>{wire})), expected);
    // Both pieces are non-empty at every cut. Cut 7, for example, leaves "+OK hi\r" in the first
    // piece and puts its LF at the start of the second.
    for (std::size_t cut = 1; cut < wire.size(); ++cut) {
        MemoryConn conn({wire.substr(0, cut), wire.substr(cut)});
        EXPECT_EQ(consume(conn), expected) << "cut " << cut;
    }
    std::deque<std::string> bytes;
    for (const char c : wire) bytes.emplace_back(1, c);
    MemoryConn oneByOne(bytes);
    EXPECT_EQ(consume(oneByOne), expected);
}

TEST(LineReader, BytesThatCameWithTheEndAreKept) {
    struct Case {
        std::string_view name;
        base::Error last;
        std::string_view lastText;
    };
    // clang-format off
    const Case cases[] = {
        {"end signal", base::EofError(), "<EOF>"},
        {"failure", base::Error("net: read from x failed: Connection reset by peer"),
         "<net: read from x failed: Connection reset by peer>"},
    };
    // clang-format on
    for (const Case& c : cases) {
        MemoryConn conn({"* OK hi\r\nA1 OK\r\n"});
        // The reader has to hand out both lines before it reports the failure it holds in
        // pendingErr.
        conn.EndWith(c.last, true);
        EXPECT_EQ(consume(conn), (std::vector<std::string>{"* OK hi\r", "A1 OK\r", std::string(c.lastText)})) << c.name;
    }
}

// The limit counts the bytes before the LF: "12345\n" fits in 5, but "12345\r\n" has 6 with its CR
// and fails.
TEST(LineReader, LineLengthLimit) {
    struct Case {
        std::string wire;
        std::size_t maxLen;
        std::string_view want;  // the line, or the failure text in <>
    };
    // clang-format off
    const Case cases[] = {
        {"12345\n", 5, "12345"},
        {"1234\r\n", 5, "1234\r"},  // the CR counts
        {"123456\n", 5, "<net: line longer than 5 bytes>"},
        {"12345\r\n", 5, "<net: line longer than 5 bytes>"},
        {"1234567890", 5, "<net: line longer than 5 bytes>"},  // no LF yet: fails without waiting for more
        {"123", 5, "<EOF>"},
        {"\n", 0, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        MemoryConn conn({c.wire});
        net::LineReader reader(conn);
        auto line = reader.ReadLine(c.maxLen);
        EXPECT_EQ(line ? *line : "<" + line.error().Text() + ">", c.want) << c.wire;
    }
}

TEST(LineReader, LongLineAcrossManyBufferFills) {
    // A line far longer than one read of the buffer, in pieces that do not align with it.
    const std::string longLine(300000, 'q');
    std::deque<std::string> pieces;
    const std::string all = longLine + "\r\nnext\r\n";
    // The 300008 bytes make seven pieces of 40000 and one of 20008. That last piece holds the end
    // of the long line and all of "next", so the second ReadLine depends on bytes kept from beyond
    // the first LF.
    for (std::size_t at = 0; at < all.size(); at += 40000) pieces.push_back(all.substr(at, 40000));
    MemoryConn conn(pieces);
    net::LineReader reader(conn);
    auto line = reader.ReadLine(400000);
    ASSERT_TRUE(line) << line.error().Text();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300000 characters.
    EXPECT_TRUE(*line == longLine + "\r");
    EXPECT_EQ(reader.ReadLine(100).value_or("?"), "next\r");
}

TEST(LineReader, UnboundedLineGrowsOnlyByWhatArrives) {
    // The lines of a message have no bound; the reader grows only by what arrives, so a
    // short stream that never ends its line ends with the end signal and a small buffer.
    MemoryConn conn({"0123456789"});
    net::LineReader reader(conn);
    support::ResetLargestAllocation();
    // With the largest size_t as limit, any sum such as maxLen + 1 would wrap to 0.
    auto line = reader.ReadLine(std::numeric_limits<std::size_t>::max());
    ASSERT_FALSE(line);
    EXPECT_TRUE(line.error().Is(base::Error::Kind::Eof));
    EXPECT_LT(support::LargestAllocation(), std::size_t(1) << 20);
}

TEST(LineReader, ReadsInLargeChunks) {
    MemoryConn conn({std::string(200000, 'z') + "\n"});
    net::LineReader reader(conn);
    ASSERT_TRUE(reader.ReadLine(300000));
    EXPECT_GE(conn.LargestRead(), std::size_t(64 * 1024));
}

TEST(LineReaderOverTls, ReadsLinesSplitIntoTinyRecords) {
    // Must come before the dial, because each new TLS session loads the trusted roots while it is
    // set up.
    TrustOnly trust(TestCa::Shared().CaFile());
    // A line holding NUL between others; sent one byte per TLS record.
    const std::string withNul("with\0NUL\r", 9);
    const std::string wire = "+OK 16 octets\r\nbody\r\n" + withNul + "\n.\r\n";
    // With 7 bytes a piece, the second piece ends after byte 14, between the CR and LF of the
    // first line.
    for (const std::size_t piece : {1u, 3u, 7u}) {
        FakeServer server({fakes::SendInPieces(wire, piece), fakes::Close()});
        auto conn = net::Conn::DialTLS(server.Endpoint(), testTimeouts);
        ASSERT_TRUE(conn) << conn.error().Text();
        net::LineReader reader(**conn);
        auto head = reader.ReadLine(100);
        ASSERT_TRUE(head) << head.error().Text();
        EXPECT_EQ(*head, "+OK 16 octets\r");
        EXPECT_EQ(reader.ReadLine(100).value_or("?"), "body\r") << "pieces of " << piece;
        EXPECT_EQ(reader.ReadLine(100).value_or("?"), withNul) << "pieces of " << piece;
        EXPECT_EQ(reader.ReadLine(100).value_or("?"), ".\r");
        auto end = reader.ReadLine(100);
        ASSERT_FALSE(end);
        EXPECT_TRUE(end.error().Is(base::Error::Kind::Eof)) << end.error().Text();
    }
}

TEST(LineReaderOverTls, LongLineArrivesWhole) {
    TrustOnly trust(TestCa::Shared().CaFile());
    std::string big;
    // Running numbers make a lost, repeated or swapped chunk visible, which a run of one letter
    // would hide.
    for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i) + ",";
    FakeServer server({fakes::SendInPieces(big + "\n", 4093), fakes::Close()});
    auto conn = net::Conn::DialTLS(server.Endpoint(), testTimeouts);
    ASSERT_TRUE(conn) << conn.error().Text();
    net::LineReader reader(**conn);
    // The limit equals the line's length exactly, as the LF does not count and no CR is sent.
    auto got = reader.ReadLine(big.size());
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_TRUE(*got == big);
}

TEST(LineReaderOverTls, OverlongLineFailsCleanly) {
    TrustOnly trust(TestCa::Shared().CaFile());
    // The third piece of 50 passes the limit of 100, while the LF comes only in the seventh.
    FakeServer server({fakes::SendInPieces(std::string(300, 'a') + "\r\n", 50), fakes::Stall()});
    auto conn = net::Conn::DialTLS(server.Endpoint(), testTimeouts);
    ASSERT_TRUE(conn) << conn.error().Text();
    net::LineReader reader(**conn);
    auto line = reader.ReadLine(100);
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().Text(), "net: line longer than 100 bytes");
}

TEST(LineReaderOverTls, ConnectionEndingInsideALineGivesTheEndSignal) {
    TrustOnly trust(TestCa::Shared().CaFile());
    // TlsConn turns both a TLS close and a bare end of the TCP stream into the end signal, so the
    // unfinished "12345" must give Eof for each closing.
    for (const fakes::Closing& c : fakes::OrderlyClosings()) {
        FakeServer server({fakes::Send("+OK\r\n12345"), c.Last});
        auto conn = net::Conn::DialTLS(server.Endpoint(), testTimeouts);
        ASSERT_TRUE(conn) << conn.error().Text();
        net::LineReader reader(**conn);
        ASSERT_TRUE(reader.ReadLine(100));
        auto read = reader.ReadLine(1000);
        ASSERT_FALSE(read) << c.Name;
        EXPECT_TRUE(read.error().Is(base::Error::Kind::Eof)) << c.Name << ": " << read.error().Text();
    }
}

}  // namespace
