/*
 * Runs the decoder over one table of inputs and expected outputs, first with each input delivered
 * whole and then with it cut into pieces of every length and read through several buffer sizes.
 * The table is shared, so a row added to it is checked both ways. Separate tests cover a source
 * that fails part-way and a read into an empty buffer.
 */
#include "platform/mail/quoted_printable.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/chunked_stream.hpp"

namespace {

using namespace std::string_literals;
using support::ChunkedStream;
using support::ReadAllBy;

struct Case {
    std::string name;
    std::string in;
    std::string out;
};

// clang-format off
const Case cases[] = {
    {"plain text", "hello world", "hello world"},
    {"escapes in either case", "caf=C3=A9 caf=c3=a9 =3D", "caf\xc3\xa9 caf\xc3\xa9 ="},
    {"soft break crlf", "long li=\r\nne", "long line"},
    {"soft break lf", "long li=\nne", "long line"},
    {"soft break with padding", "long li=  \t\r\nne", "long line"},
    {"soft break at end", "end=", "end"},
    {"soft break with padding at end", "end= \t", "end"},
    {"hard line breaks kept", "a\r\nb\nc\r\n", "a\r\nb\nc\r\n"},
    {"trailing white space dropped", "a  \r\nb\t\nc ", "a\r\nb\nc"},
    {"inner white space kept", "a \t b", "a \t b"},
    {"white space before soft break kept", "a =\r\nb", "a b"},
    {"encoded trailing space kept", "a=20\r\n", "a \r\n"},
    {"bad escapes kept", "=G1 =4 =4x =\r= x", "=G1 =4 =4x =\r= x"},
    {"equals then cr at end", "a=\r", "a=\r"},
    {"lone equals", "=", ""},
    {"nul and 8-bit bytes", "\0\xff=00\x80"s, "\0\xff\0\x80"s},
    {"empty", "", ""},
    {"only white space", "   ", ""},
    {"white space then lone cr", "a  \rb", "a  \rb"},
    // Words and the white space between them, up to each line end and around escapes.
    {"words to each line end", "one two  three \r\nfour\tfive \n six  ", "one two  three\r\nfour\tfive\n six"},
    {"white space before an escape kept", "a =3D b \t=\r\nc", "a = b \tc"},
    {"white space before cr kept, before crlf dropped", "a \rb \r\nc", "a \rb\r\nc"},
};
// clang-format on

TEST(QuotedPrintableReader, DecodesLeniently) {
    for (const Case& c : cases) {
        // The step is larger than any input in the table, so splitting plays no part here and a
        // failure points at the decoding rules themselves.
        ChunkedStream src(c.in, 1 << 20);
        mail::QuotedPrintableReader qp(src);
        auto got = ReadAllBy(qp, 4096);
        EXPECT_FALSE(got.Err) << c.name;
        EXPECT_EQ(got.Data, c.out) << c.name;
    }
}

// Every split of the source and every size of the reader's buffer gives the same bytes.
TEST(QuotedPrintableReader, SameBytesAtEverySplit) {
    for (const Case& c : cases) {
        // Going one past the input's length also covers delivery in one piece, and gives the empty
        // input its single run, with step 1.
        for (std::size_t step = 1; step <= c.in.size() + 1; ++step) {
            for (std::size_t bufSize : {1, 2, 3, 7, 4096}) {
                ChunkedStream src(c.in, step);
                mail::QuotedPrintableReader qp(src);
                auto got = ReadAllBy(qp, bufSize);
                EXPECT_FALSE(got.Err) << c.name;
                EXPECT_EQ(got.Data, c.out) << c.name << ", step " << step << ", buffer " << bufSize;
            }
        }
    }
}

TEST(QuotedPrintableReader, PassesSourceFailureAfterItsBytes) {
    // Cut in twos, the source gives "ab", "=3" and "D=", so the escape spans two pieces. The last
    // "=" is still undecided when the failure arrives; it counts as a soft break at the end and
    // adds nothing to "ab=".
    ChunkedStream src("ab=3D=", 2, base::Error("cut", base::Error::Kind::Closed));
    mail::QuotedPrintableReader qp(src);
    auto got = ReadAllBy(qp, 1);
    ASSERT_TRUE(got.Err);
    EXPECT_TRUE(got.Err->Is(base::Error::Kind::Closed));
    EXPECT_EQ(got.Data, "ab=");
}

TEST(QuotedPrintableReader, ZeroLengthReadTakesNothing) {
    ChunkedStream src("abc", 8);
    mail::QuotedPrintableReader qp(src);
    auto r = qp.Read({});
    EXPECT_EQ(r.N, 0u);
    EXPECT_FALSE(r.Err);
    // The whole text must still come out, which shows that the empty read lost no byte.
    EXPECT_EQ(ReadAllBy(qp, 8).Data, "abc");
}

}  // namespace
