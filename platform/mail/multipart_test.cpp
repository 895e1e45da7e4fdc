/*
 * Checks that a MultipartReader cuts a body into the right parts, and ends or fails in the right
 * way, however the body arrives and however its parts are read. One table of bodies is run twice,
 * first with each body handed over whole, then at many splits and read sizes; `readParts` drives
 * both runs and sums up each as an `Outcome`. Further tests take parts larger than the reader's
 * chunk, leave parts half read, and look at the text and kind of failures. The reader refers to
 * its stream without owning it and goes through it once, so each run declares a new stream first
 * and the reader after it.
 */
#include "platform/mail/multipart.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/chunked_stream.hpp"

namespace {

using namespace std::string_literals;
using support::ChunkedStream;
using support::ReadAllBy;

// How reading all parts ended: the end signal after the last part, a failure when asking
// for the next part, or a failure while reading a part.
enum class End { Eof, FailNext, FailRead };

// What one pass over a reader gave. `Err` is set for both kinds of failure and stays empty after
// the end signal.
struct Outcome {
    std::vector<std::string> Parts;  // parts read to their end
    End How = End::Eof;
    std::optional<base::Error> Err;
};

// Takes parts until `NextPart` gives no more, reading each to its end before asking for the next,
// as that call ends the life of the stream. A part that fails midway is left out of `Parts`: for a
// second part cut off after "two" the result is {"one"} with `FailRead`.
Outcome readParts(mail::MultipartReader& reader, std::size_t bufSize) {
    Outcome out;
    for (int guard = 0; guard < 1000; ++guard) {
        auto part = reader.NextPart();
        if (!part) {
            out.How = part.error().Is(base::Error::Kind::Eof) ? End::Eof : End::FailNext;
            if (out.How != End::Eof) out.Err = part.error();
            return out;
        }
        auto all = ReadAllBy(**part, bufSize);
        if (all.Err) {
            out.How = End::FailRead;
            out.Err = all.Err;
            return out;
        }
        out.Parts.push_back(std::move(all.Data));
    }
    // `How` still holds its default `End::Eof` here, so without this failure a reader that never
    // stops could pass for one that ended properly.
    ADD_FAILURE() << "reader never ended";
    return out;
}

struct Case {
    std::string name;
    std::string boundary;
    // A body with a NUL byte needs the `s` suffix on its literal, as a string made from a plain
    // literal stops at the first NUL.
    std::string body;
    // Compared in failing cases too: the parts read whole before the failure.
    std::vector<std::string> parts;
    // A body cut inside a part's header gives `FailNext`, as `NextPart` reads the header itself;
    // one cut inside the content gives `FailRead`.
    End how;
};

// clang-format off
const Case cases[] = {
    {"three parts in order", "b",
     "--b\r\nContent-Type: text/plain\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b\r\nX: y\r\n\r\nthree\r\n--b--\r\n",
     {"one", "two", "three"}, End::Eof},
    {"preamble and epilogue excluded", "b",
     "This is a preamble.\r\n--bx is not a boundary\r\n--b--x neither\r\n --b nor this\r\n"
     "--b\r\n\r\npart\r\n--b--\r\nepilogue\r\n--b\r\n\r\nafter the end\r\n",
     {"part"}, End::Eof},
    {"boundary-like lines inside a part", "b",
     "--b\r\n\r\nline\r\n--bb\r\n-- b\r\nx--b\r\n--b-\r\n--b--more\r\nend\r\n--b--",
     {"line\r\n--bb\r\n-- b\r\nx--b\r\n--b-\r\n--b--more\r\nend"}, End::Eof},
    {"empty parts", "b",
     "--b\r\n\r\n\r\n--b\r\n--b\r\nX: y\r\n--b\r\nX: y\r\n\r\n\r\n--b\r\n\r\nlast\r\n--b--",
     {"", "", "", "", "last"}, End::Eof},
    {"line breaks inside content kept", "b",
     "--b\r\n\r\n\r\nmiddle\r\n\r\n\r\n--b--\r\n", {"\r\nmiddle\r\n\r\n"}, End::Eof},
    {"lf line ends", "b", "pre\n--b\nX: y\n\none\ntwo\n--b\n\nthree\n--b--\n", {"one\ntwo", "three"}, End::Eof},
    {"transport padding after boundary lines", "b",
     "--b \t\r\n\r\none\r\n--b\t\r\n\r\ntwo\r\n--b--  \r\n", {"one", "two"}, End::Eof},
    {"close boundary without line end", "b", "--b\r\n\r\none\r\n--b--", {"one"}, End::Eof},
    {"boundary at the very start, none between", "b", "--b--\r\n", {}, End::Eof},
    {"boundary with special characters", "=_x.y+z(1)",
     "--=_x.y+z(1)\r\n\r\none\r\n--=_x.y+z(1)--\r\n", {"one"}, End::Eof},
    {"quoted-printable decoded, header case ignored", "b",
     "--b\r\ncontent-transfer-encoding: Quoted-Printable\r\n\r\ncaf=C3=A9 soft=\r\nbreak  \r\n=3D\r\n--b\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nY2Fmw6k=\r\n--b\r\n"
     "Content-Transfer-Encoding: 8bit\r\n\r\n=C3=A9\r\n--b--",
     {"caf\xc3\xa9 softbreak\r\n=", "Y2Fmw6k=", "=C3=A9"}, End::Eof},
    {"quoted-printable soft break before the boundary", "b",
     "--b\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nno line end=\r\n--b--", {"no line end"}, End::Eof},
    {"nested multipart delivered raw", "outer",
     "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
     "--inner\r\nContent-Type: text/plain\r\n\r\nplain\r\n--inner\r\n\r\nhtml\r\n--inner--\r\n"
     "--outer\r\n\r\nnext\r\n--outer--\r\n",
     {"--inner\r\nContent-Type: text/plain\r\n\r\nplain\r\n--inner\r\n\r\nhtml\r\n--inner--", "next"}, End::Eof},
    {"nested boundary that extends the outer one", "b",
     "--b\r\n\r\n--b1\r\n\r\ninner\r\n--b1--\r\n--b--", {"--b1\r\n\r\ninner\r\n--b1--"}, End::Eof},
    {"nul and 8-bit bytes kept", "b", "--b\r\n\r\n\0\xff\r\n\x80\r\n--b--"s, {"\0\xff\r\n\x80"s}, End::Eof},
    {"lone cr kept", "b", "--b\r\n\r\na\rb\r\r\n--b--", {"a\rb\r"}, End::Eof},
    {"boundary never occurs", "b", "no boundary here\r\n-- b\r\n--bb\r\n", {}, End::FailNext},
    {"empty body", "b", "", {}, End::FailNext},
    {"empty boundary", "", "--\r\n\r\none\r\n----\r\n", {}, End::FailNext},
    {"ends inside the second part", "b", "--b\r\n\r\none\r\n--b\r\n\r\ntwo, cut off", {"one"}, End::FailRead},
    {"ends inside the second part's content line end", "b", "--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n", {"one"},
     End::FailRead},
    {"ends inside a part header", "b", "--b\r\n\r\none\r\n--b\r\nContent-Type: te", {"one"}, End::FailNext},
    {"ends after a boundary line", "b", "--b\r\n\r\none\r\n--b\r\n", {"one"}, End::FailNext},
    {"ends inside a quoted-printable part", "b",
     "--b\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nab=3D", {}, End::FailRead},
    {"malformed part header", "b", "--b\r\n\r\none\r\n--b\r\nnot a header\r\n\r\nx\r\n--b--", {"one"}, End::FailNext},
    {"part header that continues nothing", "b", "--b\r\n continued\r\n\r\nx\r\n--b--", {}, End::FailNext},
};
// clang-format on

TEST(MultipartReader, YieldsParts) {
    for (const Case& c : cases) {
        ChunkedStream body(c.body, 1 << 20);
        mail::MultipartReader reader(body, c.boundary);
        Outcome got = readParts(reader, 4096);
        EXPECT_EQ(got.Parts, c.parts) << c.name;
        EXPECT_EQ(got.How, c.how) << c.name << (got.Err ? ": " + got.Err->Text() : "");
        // The reader's own failures are of kind Generic, which tells them from the end signal.
        if (c.how != End::Eof) {
            ASSERT_TRUE(got.Err) << c.name;
            EXPECT_TRUE(got.Err->Is(base::Error::Kind::Generic)) << c.name;
        }
    }
}

// The same parts whatever the split of the body and the size of the reader's buffer.
TEST(MultipartReader, SameBytesAtEverySplitAndBufferSize) {
    for (const Case& c : cases) {
        // Step 1 makes the reader decide with every possible prefix at hand: in "one\r\n--b" it
        // must hold back the CR, then the whole line break, until the boundary line is certain.
        // The `+ 1` lets the empty body run once.
        for (std::size_t step = 1; step <= c.body.size() + 1; ++step) {
            for (std::size_t bufSize : {1, 2, 3, 5, 64, 4096}) {
                ChunkedStream body(c.body, step);
                mail::MultipartReader reader(body, c.boundary);
                Outcome got = readParts(reader, bufSize);
                EXPECT_EQ(got.Parts, c.parts) << c.name << ", step " << step << ", buffer " << bufSize;
                EXPECT_EQ(got.How, c.how) << c.name << ", step " << step << ", buffer " << bufSize;
            }
        }
    }
}

TEST(MultipartReader, LargePartsAcrossChunks) {
    std::string big;
    // Over 200'000 bytes is more than six of the reader's 32 KiB chunks, so used bytes are dropped
    // from its buffer while a part is still being read. Every seventh line ends in a bare LF, the
    // others in CRLF, and both must come back unchanged.
    for (int i = 0; big.size() < 200'000; ++i) big += "line " + std::to_string(i) + (i % 7 == 0 ? "\n" : "\r\n");
    big += "last";
    const std::string body = "--b\r\n\r\n" + big + "\r\n--b\r\n\r\nsmall\r\n--b\r\n\r\n" + big + "\r\n--b--\r\n";
    for (std::size_t step : {1000, 4093, 32768, 1 << 20}) {
        // 65536 is more than one chunk brings, so reads come back short of the size asked for.
        for (std::size_t bufSize : {1, 1000, 65536}) {
            ChunkedStream stream(body, step);
            mail::MultipartReader reader(stream, "b");
            Outcome got = readParts(reader, bufSize);
            ASSERT_EQ(got.How, End::Eof) << "step " << step << ", buffer " << bufSize;
            ASSERT_EQ(got.Parts.size(), 3u);
            // Compared inside EXPECT_TRUE, so that a mismatch does not print both long strings.
            EXPECT_TRUE(got.Parts[0] == big) << "step " << step << ", buffer " << bufSize;
            EXPECT_EQ(got.Parts[1], "small");
            EXPECT_TRUE(got.Parts[2] == big) << "step " << step << ", buffer " << bufSize;
        }
    }
}

TEST(MultipartReader, NextPartSkipsTheRestOfTheCurrentOne) {
    const std::string body = "--b\r\n\r\nfirst part\r\n--b\r\n\r\nsecond\r\n--b\r\n\r\nthird\r\n--b--\r\n";
    ChunkedStream stream(body, 3);
    mail::MultipartReader reader(stream, "b");
    // The pointer is good only until the next `NextPart`; undecoded parts all share one stream
    // object inside the reader.
    auto first = reader.NextPart();
    ASSERT_TRUE(first);
    char two[2];
    // The count depends on the split of 3: the third piece holds the LF that ends the header and
    // "fi", so two bytes are waiting. A split of 4 would leave only "f" and give 1.
    EXPECT_EQ((*first)->Read(two).N, 2u);
    ASSERT_TRUE(reader.NextPart());  // the second, not read at all
    auto third = reader.NextPart();
    ASSERT_TRUE(third);
    EXPECT_EQ(ReadAllBy(**third, 64).Data, "third");
    // The second round shows that the end signal repeats once the closing boundary has been seen.
    for (int i = 0; i < 2; ++i) {
        auto end = reader.NextPart();
        ASSERT_FALSE(end);
        EXPECT_TRUE(end.error().Is(base::Error::Kind::Eof));
    }
}

TEST(MultipartReader, FailureTexts) {
    struct Case {
        std::string boundary;
        std::string body;
        std::string error;
    };
    // clang-format off
    const Case cases[] = {
        {"", "--\r\n\r\nx\r\n----", "mail: empty multipart boundary"},
        {"b", "nothing\r\n", "mail: multipart boundary \"b\" not found"},
        {"b", "--b\r\n\r\nx", "mail: unexpected EOF in multipart body"},
        {"b", "--b\r\nbad\r\n\r\nx\r\n--b--", "mail: malformed header line \"bad\""},
    };
    // clang-format on
    for (const Case& c : cases) {
        ChunkedStream stream(c.body, 100);
        mail::MultipartReader reader(stream, c.boundary);
        // The failure may come from either step: with "--b\r\n\r\nx" `NextPart` succeeds and only
        // reading past "x" fails.
        std::optional<base::Error> err;
        auto part = reader.NextPart();
        if (!part)
            err = part.error();
        else
            err = ReadAllBy(**part, 64).Err;
        ASSERT_TRUE(err) << c.body;
        EXPECT_EQ(err->Text(), c.error) << c.body;
        // The failure stays: asking again gives it once more rather than a later part.
        auto again = reader.NextPart();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().Text(), c.error);
    }
}

// A failure of the body stream must reach the caller with its own kind and text, not as a cut-off
// body. The second part's header is complete before the stream fails, hence `FailRead`.
TEST(MultipartReader, PassesOnBodyStreamFailure) {
    ChunkedStream stream("--b\r\n\r\none\r\n--b\r\n\r\ntw", 4,
                         base::Error("connection lost", base::Error::Kind::Closed));
    mail::MultipartReader reader(stream, "b");
    Outcome got = readParts(reader, 16);
    EXPECT_EQ(got.Parts, std::vector<std::string>{"one"});
    EXPECT_EQ(got.How, End::FailRead);
    ASSERT_TRUE(got.Err);
    EXPECT_TRUE(got.Err->Is(base::Error::Kind::Closed));
    EXPECT_EQ(got.Err->Text(), "connection lost");
}

}  // namespace
