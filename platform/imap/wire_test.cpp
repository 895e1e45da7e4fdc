/*
 * Exercises the two stages of reading IMAP responses: framing wire bytes into lines and literals,
 * then parsing a frame into a value or a typed response. The helpers chain the stages: wire text
 * goes through a fresh framer, must give exactly one frame, and the parser works on a copy of it.
 * Framing tests feed the same bytes whole and in pieces, since the point where a read ends must
 * not show in the result. Parser tests compare values or exact error texts, so a reworded message
 * fails here. Memory limits are checked by resetting an allocation probe before the measured work
 * and reading it before the framer or parser is used again.
 */
#include "platform/imap/wire.hpp"

#include <gtest/gtest.h>

#include "tests/alloc_probe/alloc_probe.hpp"

namespace imap {
namespace {

using namespace std::literals;
using Frames = std::vector<Frame>;

// Whether `framer` holds part of a response: a whole response fed after it then does not
// come out as a frame of its own. It changes the framer, so it is asked last.
bool holdsPart(Framer& framer) {
    // A vector of its own keeps the probe's output out of the caller's frames, which can still be
    // checked afterwards.
    Frames frames;
    if (!framer.Feed("A9 OK\r\n", frames)) return true;
    // One frame is not proof enough, since held state can complete one too. After "{5}" with no
    // bytes yet, "A9 OK" fills the literal and the CR LF ends an empty closing line: one frame,
    // but with other lines and a literal.
    return frames.size() != 1 || frames[0].Lines != std::vector<std::string>{"A9 OK"} || !frames[0].Literals.empty();
}

// Frames `wire` in one feed and expects it to stop exactly at the end of a response. The checks
// are non-fatal because gtest's fatal ones need a function returning void, so callers that index
// the result must check its size first.
Frames feedAll(std::string_view wire) {
    Framer framer;
    Frames frames;
    auto fed = framer.Feed(wire, frames);
    EXPECT_TRUE(fed) << fed.error().Text();
    EXPECT_FALSE(holdsPart(framer));
    return frames;
}

// The one response that `wire` holds, parsed.
Response parse(std::string_view wire) {
    const Frames frames = feedAll(wire);
    if (frames.size() != 1) {
        // ADD_FAILURE records the failure and still lets the function return something. The
        // unnamed response returned next then fails the caller's own check of type or name instead
        // of a missing frame being read.
        ADD_FAILURE() << "expected one frame in " << wire;
        return OtherUntagged{};
    }
    // ParseResponse takes its frame by value and moves literals out of it; an element of a const
    // vector is copied, so `frames` stays intact.
    auto r = ParseResponse(frames[0]);
    if (!r) {
        ADD_FAILURE() << r.error().Text() << " in " << wire;
        return OtherUntagged{};
    }
    return *r;
}

// Does for a single value what `parse` does for a response. After a failure it returns NIL, which
// could equal what a case expects, so it is the recorded failure that makes the test fail.
Value parseValue(std::string_view wire) {
    const Frames frames = feedAll(wire);
    if (frames.size() != 1) {
        ADD_FAILURE() << "expected one frame in " << wire;
        return Value::Nil();
    }
    auto v = ParseValue(frames[0]);
    if (!v) {
        ADD_FAILURE() << v.error().Text() << " in " << wire;
        return Value::Nil();
    }
    return *v;
}

// Compares member by member because Frame declares no equality. The size test comes first so that
// b[i] is in range.
bool sameFrames(const Frames& a, const Frames& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].Lines != b[i].Lines || a[i].Literals != b[i].Literals) return false;
    return true;
}

// Two responses and a completion; the first literal holds CR LF and a line that looks like
// the completion, so neither a line splitter nor a search for the tag frames it right.
constexpr std::string_view groundWire = "* 3 FETCH (BODY[] {16}\r\nHi\r\nA1 OK done\r\n)\r\n"
                                        "* 4 FETCH (ENVELOPE (NIL \"s\") BODY[HEADER] {0}\r\n BODY[] {3+}\r\n{2})\r\n"
                                        "A1 OK done\r\n";

// The result of the whole wire is pinned by explicit expectations first, because it is then the
// reference for each cut. The 16 bytes announced in the first response are "Hi" and CR LF (4), "A1
// OK done" (10) and CR LF (2).
TEST(Framer, SameFramesAtEverySplit) {
    const Frames whole = feedAll(groundWire);
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(whole[0].Literals, std::vector<std::string>{"Hi\r\nA1 OK done\r\n"});
    EXPECT_EQ(whole[0].Lines, (std::vector<std::string>{"* 3 FETCH (BODY[] {16}", ")"}));
    // The empty literal lets the line text go on at once. The second literal looks like an
    // announcement itself, but literal bytes are only counted, not examined.
    EXPECT_EQ(whole[1].Literals, (std::vector<std::string>{"", "{2}"}));
    EXPECT_EQ(whole[2].Lines, std::vector<std::string>{"A1 OK done"});

    // Both parts are non-empty at each cut. Some cuts fall inside an announcement, between CR and
    // LF or inside a literal, so the framer has to carry its partial line and its count of
    // outstanding literal bytes from one Feed to the next.
    for (std::size_t cut = 1; cut < groundWire.size(); ++cut) {
        Framer framer;
        Frames frames;
        ASSERT_TRUE(framer.Feed(groundWire.substr(0, cut), frames)) << "cut " << cut;
        ASSERT_TRUE(framer.Feed(groundWire.substr(cut), frames)) << "cut " << cut;
        EXPECT_TRUE(sameFrames(frames, whole)) << "cut " << cut;
        EXPECT_FALSE(holdsPart(framer)) << "cut " << cut;
    }
}

// With single bytes a CR arrives apart from its LF: it waits at the end of the partial line and is
// removed only when the LF ends that line.
TEST(Framer, OneByteFeedsGiveTheSameFrames) {
    Framer framer;
    Frames frames;
    for (char c : groundWire) {
        ASSERT_TRUE(framer.Feed(std::string_view(&c, 1), frames));
    }
    EXPECT_TRUE(sameFrames(frames, feedAll(groundWire)));
}

// A response is pending until its last line ends, not until its literal is full: after "{5}" and
// "abcde" the closing line is still due. "{0}" awaits no bytes, so the framer reads the next line
// directly.
TEST(Framer, HoldsPartUntilTheResponseEnds) {
    struct Case {
        std::string_view wire;
        bool pending;
    };
    // clang-format off
    const Case cases[] = {
        {"", false},
        {"* OK", true},
        {"* OK\r\n", false},
        {"* 1 FETCH (BODY[] {5}\r\n", true},
        {"* 1 FETCH (BODY[] {5}\r\nabcd", true},
        {"* 1 FETCH (BODY[] {5}\r\nabcde", true},
        {"* 1 FETCH (BODY[] {5}\r\nabcde)\r\n", false},
        {"* 1 FETCH (BODY[] {0}\r\n)\r\n", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        Framer framer;
        Frames frames;
        ASSERT_TRUE(framer.Feed(c.wire, frames)) << c.wire;
        // The empty wire is the one case that is not pending and yet gives no frame. The count
        // comes before holdsPart, which feeds the framer more bytes.
        EXPECT_EQ(frames.size(), c.pending ? 0u : (c.wire.empty() ? 0u : 1u)) << c.wire;
        EXPECT_EQ(holdsPart(framer), c.pending) << c.wire;
    }
}

TEST(Framer, HugeAnnouncedLiteralIsNeverReserved) {
    // The largest literal size accepted, and one that a hostile server might send before
    // closing the connection: the framer keeps only what arrived.
    for (std::string_view size : {"99999999999", "9223372036854775807"}) {
        Framer framer;
        Frames frames;
        // Reset for each size, so that one round's largest allocation cannot count in the next.
        support::ResetLargestAllocation();
        const std::string wire = "* 1 FETCH (BODY[] {" + std::string(size) + "}\r\nFrom: a\r\n";
        ASSERT_TRUE(framer.Feed(wire, frames)) << size;
        EXPECT_TRUE(frames.empty()) << size;
        // The framer reserves at most 256 KiB for a literal before its bytes arrive. The limit of
        // 1 MiB leaves slack above that and is still far below either announced size.
        EXPECT_LT(support::LargestAllocation(), std::size_t{1} << 20) << size;
        EXPECT_TRUE(holdsPart(framer)) << size;
    }
}

// Bad form and excess size have separate messages. "{+}" counts as empty because its plus is
// removed before the digits are read. The range is tested before multiplying: at the last digit of
// 2^63, 922337203685477580 exceeds (2^63 - 1 - 8) / 10 = 922337203685477579. The same test stops
// 2^64, which would wrap to 0 in plain 64-bit arithmetic.
TEST(Framer, MalformedLiteralSizesFail) {
    struct Case {
        std::string_view line;
        std::string_view error;
    };
    // clang-format off
    const Case cases[] = {
        {"* 1 FETCH (BODY[] {-5}", "imap: invalid literal size"},
        {"* 1 FETCH (BODY[] {}", "imap: invalid literal size"},
        {"* 1 FETCH (BODY[] {12a}", "imap: invalid literal size"},
        {"* 1 FETCH (BODY[] {+}", "imap: invalid literal size"},
        {"* 1 FETCH (BODY[] {1 2}", "imap: invalid literal size"},
        {"* 1 FETCH (BODY[] {18446744073709551616}", "imap: literal size out of range"},
        {"* 1 FETCH (BODY[] {9223372036854775808}", "imap: literal size out of range"},
    };
    // clang-format on
    for (const Case& c : cases) {
        Framer framer;
        Frames frames;
        support::ResetLargestAllocation();
        // Feed returns at the bad announcement, so the line "rest" is not framed and `frames`
        // stays empty.
        auto fed = framer.Feed(std::string(c.line) + "\r\nrest\r\n", frames);
        ASSERT_FALSE(fed) << c.line;
        EXPECT_EQ(fed.error().Text(), c.error) << c.line;
        EXPECT_TRUE(frames.empty()) << c.line;
        EXPECT_LT(support::LargestAllocation(), std::size_t{1} << 20) << c.line;
        // A failed framer stays failed.
        EXPECT_FALSE(framer.Feed("A1 OK\r\n", frames)) << c.line;
    }
}

// A status response or a continuation request holds no literal, whatever its text ends
// with; a line after a literal is never taken for one.
TEST(Framer, StatusTextEndingInBracesIsNoLiteral) {
    // The first line alone decides the kind of response. "OK{5}" is a status because the word ends
    // at its last letter, while "OKAY" matches no status word, so its {2} takes "ab" and an empty
    // closing line remains. "A1 OK {2}" after a literal is a later line of the FETCH, so its size
    // does count and "xy" becomes a second literal.
    struct Case {
        std::string name;
        std::string wire;
        // Each frame's lines, then the literals of the first frame.
        std::vector<std::vector<std::string>> lines;
        std::vector<std::string> literals = {};
    };
    // clang-format off
    const Case cases[] = {
        {"braces of a note", "* OK [ALERT] see {note}\r\nA1 OK\r\n", {{"* OK [ALERT] see {note}"}, {"A1 OK"}}},
        {"tagged NO ending in a size", "A2 NO [ALERT] mailbox over quota {5}\r\n* 1 EXISTS\r\nA3 OK done\r\n",
         {{"A2 NO [ALERT] mailbox over quota {5}"}, {"* 1 EXISTS"}, {"A3 OK done"}}},
        {"tagged BAD, lower case", "a2 bad what {5+}\r\n* 1 EXISTS\r\n", {{"a2 bad what {5+}"}, {"* 1 EXISTS"}}},
        {"untagged OK", "* OK [ALERT] hello {5}\r\n* 2 EXISTS\r\n", {{"* OK [ALERT] hello {5}"}, {"* 2 EXISTS"}}},
        {"untagged NO, BAD, BYE", "* NO x {1}\r\n* BAD y {2}\r\n* BYE z {3}\r\n",
         {{"* NO x {1}"}, {"* BAD y {2}"}, {"* BYE z {3}"}}},
        {"PREAUTH greeting", "* PREAUTH hi {0}\r\n* 1 EXISTS\r\n", {{"* PREAUTH hi {0}"}, {"* 1 EXISTS"}}},
        {"status word alone", "A1 OK{5}\r\n* OK {5}\r\n", {{"A1 OK{5}"}, {"* OK {5}"}}},
        {"two spaces after the tag", "A1  NO full {5}\r\nA2 OK\r\n", {{"A1  NO full {5}"}, {"A2 OK"}}},
        {"continuation request", "+ {5}\r\n+ send it {3}\r\nA1 OK\r\n", {{"+ {5}"}, {"+ send it {3}"}, {"A1 OK"}}},
        {"malformed size in a status text", "* OK see {-5}\r\nA1 OK\r\n", {{"* OK see {-5}"}, {"A1 OK"}}},
        // Not status responses: the size still announces a literal.
        {"data response", "* 1 FETCH (BODY[] {5}\r\nab\r\nc)\r\n", {{"* 1 FETCH (BODY[] {5}", ")"}}, {"ab\r\nc"}},
        {"word that starts like a status", "* OKAY {2}\r\nab\r\n", {{"* OKAY {2}", ""}}, {"ab"}},
        {"status-like line after a literal", "* 1 FETCH (X {3}\r\nabcA1 OK {2}\r\nxy)\r\n",
         {{"* 1 FETCH (X {3}", "A1 OK {2}", ")"}}, {"abc", "xy"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Whole and one byte at a time.
        for (std::size_t piece : {c.wire.size(), std::size_t{1}}) {
            Framer framer;
            Frames frames;
            for (std::size_t i = 0; i < c.wire.size(); i += piece)
                ASSERT_TRUE(framer.Feed(std::string_view(c.wire).substr(i, piece), frames)) << c.name;
            EXPECT_FALSE(holdsPart(framer)) << c.name;
            // Fatal, because the loop below indexes c.lines by frame and the check after it reads
            // frames[0].
            ASSERT_EQ(frames.size(), c.lines.size()) << c.name << ", pieces of " << piece;
            for (std::size_t f = 0; f < frames.size(); ++f)
                EXPECT_EQ(frames[f].Lines, c.lines[f]) << c.name << ", frame " << f;
            EXPECT_EQ(frames[0].Literals, c.literals) << c.name;
        }
    }
}

TEST(Framer, LineTextIsBoundedButLiteralsAreNot) {
    struct Case {
        std::string name;
        std::string wire;
        bool fails;
    };
    // With 128 as the bound, "* OK " (5 bytes) plus 123 more just fits, and 124 is one too many.
    // The unended line fails without a line end because Feed checks the length before appending.
    // The 200 literal bytes are not counted: only the 23 bytes of the announcing line, 64 for
    // bookkeeping and the closing line are.
    const std::size_t maxLine = 128;
    // clang-format off
    const Case cases[] = {
        {"line at the bound", "* OK " + std::string(maxLine - 5, 'x') + "\r\n", false},
        {"line beyond the bound", "* OK " + std::string(maxLine - 4, 'x') + "\r\n", true},
        {"line beyond the bound, unended", "* OK " + std::string(maxLine, 'x'), true},
        {"literal beyond the bound", "* 1 FETCH (BODY[] {200}\r\n" + std::string(200, 'x') + ")\r\n", false},
        {"endless empty literals", [] {
             // Each announcement costs its line text plus 64. The first line has 16 bytes, which
             // makes 80; the second adds 3 + 64 and reaches 147, over 128, so the framer fails
             // there, before the third is read.
             std::string w = "* 1 FETCH (X ";
             for (int i = 0; i < 3; ++i) w += "{0}\r\n";
             return w;
         }(),
         true},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (std::size_t piece : {c.wire.size(), std::size_t{1}}) {
            Framer framer(maxLine);
            Frames frames;
            bool ok = true;
            std::string text;
            // Feeding ends at the first failure, and `text` keeps its message.
            for (std::size_t i = 0; i < c.wire.size() && ok; i += piece) {
                auto fed = framer.Feed(std::string_view(c.wire).substr(i, piece), frames);
                ok = fed.has_value();
                if (!ok) text = fed.error().Text();
            }
            EXPECT_EQ(!ok, c.fails) << c.name << ", pieces of " << piece;
            if (c.fails) {
                EXPECT_EQ(text, "imap: response line longer than 128 bytes") << c.name;
            }
        }
    }
}

TEST(Framer, DefaultBoundStopsAnEndlessLine) {
    Framer framer;
    Frames frames;
    const std::string chunk(1 << 20, 'x');
    base::Result<> fed;
    int chunks = 0;
    // Eight chunks of 1 MiB make exactly the default bound of 8388608 bytes, which is still
    // accepted; the ninth goes over it. The count is raised once more after the failing feed,
    // hence 9. The limit of 16 ends the loop should no failure come.
    for (; chunks < 16 && fed; ++chunks) fed = framer.Feed(chunk, frames);
    ASSERT_FALSE(fed);
    EXPECT_EQ(chunks, 9);
    EXPECT_EQ(fed.error().Text(), "imap: response line longer than 8388608 bytes");
}

// A quoted "NIL" stays a string because quotes are recognised before an atom is compared with NIL.
// In the nested list, the ")" sent as a one-byte literal is content and does not close the list.
TEST(ParseValue, ValuesOfEveryKind) {
    using V = Value;
    // The case with a zero byte needs its `sv` suffix, since a view made from a plain character
    // pointer would end at that byte. Its expected string is given its length of 2 for the same
    // reason.
    struct Case {
        std::string_view wire;
        Value want;
    };
    // clang-format off
    const Case cases[] = {
        {"atom\r\n", V::Atom("atom")},
        {"\\Seen\r\n", V::Atom("\\Seen")},
        {"NIL\r\n", V::Nil()},
        {"nil\r\n", V::Nil()},
        {"\"NIL\"\r\n", V::String("NIL")},
        {"\"\"\r\n", V::String("")},
        {"\"a \\\"b\\\" \\\\c\"\r\n", V::String("a \"b\" \\c")},
        {"{5}\r\na\r\n\"b\r\n", V::String("a\r\n\"b")},
        {"~{2}\r\n\x00\xff\r\n"sv, V::String(std::string("\x00\xff", 2))},
        {"()\r\n", V::List({})},
        {"(a (b \"c\" (NIL)) {1}\r\n) d)\r\n",
         V::List({V::Atom("a"), V::List({V::Atom("b"), V::String("c"), V::List({V::Nil()})}), V::String(")"),
                  V::Atom("d")})},
        {"BODY[HEADER.FIELDS (FROM TO)]<0>\r\n", V::Atom("BODY[HEADER.FIELDS (FROM TO)]<0>")},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(parseValue(c.wire), c.want) << c.wire;
}

// These lines all frame without error; the value parser is what rejects them. "{3}x" does not end
// with a brace, so the framer sees a plain line, while the parser sees a literal start with no
// literal behind it. "a b" gives the atom "a" and then fails on the text left over.
TEST(ParseValue, MalformedValuesFail) {
    struct Case {
        std::string_view wire;
        std::string_view error;
    };
    // clang-format off
    const Case cases[] = {
        {"\"open\r\n", "imap: unterminated quoted string in response"},
        {"\"open\\\r\n", "imap: unterminated quoted string in response"},
        {"(a (b)\r\n", "imap: unterminated list in response"},
        {")\r\n", "imap: unexpected character in response"},
        {"a b\r\n", "imap: unexpected text after value"},
        {"{3}x\r\n", "imap: misplaced literal in response"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Frames frames = feedAll(c.wire);
        ASSERT_EQ(frames.size(), 1u) << c.wire;
        auto v = ParseValue(frames[0]);
        ASSERT_FALSE(v) << c.wire;
        EXPECT_EQ(v.error().Text(), c.error) << c.wire;
    }
}

TEST(ParseValue, DeepNestingFailsInsteadOfExhaustingTheStack) {
    // The 200000 parentheses are well below the framer's default line bound, so they reach the
    // parser as one frame. readList refuses at depth 500, the 501st opening parenthesis, so the
    // recursion goes no deeper.
    const std::string deep = std::string(100000, '(') + std::string(100000, ')') + "\r\n";
    const Frames frames = feedAll(deep);
    ASSERT_EQ(frames.size(), 1u);
    auto v = ParseValue(frames[0]);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Text(), "imap: lists nested too deeply");
}

TEST(ParseResponse, StatusResponses) {
    // `tag` is compared for tagged cases only. A "[" without its "]" is no response code, so
    // "[UNCLOSED text" stays in the text whole. The code's name is upper-cased, but its arguments
    // keep their case, as in "IMAP4rev1 LITERAL+".
    struct Case {
        std::string_view wire;
        bool tagged;
        std::string tag;
        StatusText want;
    };
    // clang-format off
    const Case cases[] = {
        {"A1 OK done\r\n", true, "A1", {Status::Ok, "", "", "done"}},
        {"A2 no [AUTHENTICATIONFAILED] bad password\r\n", true, "A2",
         {Status::No, "AUTHENTICATIONFAILED", "", "bad password"}},
        {"A3 BAD\r\n", true, "A3", {Status::Bad, "", "", ""}},
        {"A4 OK [READ-ONLY] EXAMINE completed\r\n", true, "A4", {Status::Ok, "READ-ONLY", "", "EXAMINE completed"}},
        {"* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n", false, "",
         {Status::Ok, "CAPABILITY", "IMAP4rev1 LITERAL+", "ready"}},
        {"* PREAUTH welcome back\r\n", false, "", {Status::Preauth, "", "", "welcome back"}},
        {"* BYE [ALERT] going down\r\n", false, "", {Status::Bye, "ALERT", "", "going down"}},
        {"* OK [UIDVALIDITY 3857529045] UIDs valid\r\n", false, "",
         {Status::Ok, "UIDVALIDITY", "3857529045", "UIDs valid"}},
        {"* NO [UNCLOSED text\r\n", false, "", {Status::No, "", "", "[UNCLOSED text"}},
        // The status word ends where its letters do, as the framer reads it, so a response
        // framed as a status response is parsed as one.
        {"* OK[ALERT] x {5}\r\n", false, "", {Status::Ok, "ALERT", "", "x {5}"}},
        {"A5 OK[READ-ONLY] done\r\n", true, "A5", {Status::Ok, "READ-ONLY", "", "done"}},
        {"A6 OK{5}\r\n", true, "A6", {Status::Ok, "", "", "{5}"}},
        {"A7  NO full {5}\r\n", true, "A7", {Status::No, "", "", "full {5}"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Held in a variable because `got` points into it until the end of the iteration.
        const Response r = parse(c.wire);
        const StatusText* got = nullptr;
        if (c.tagged) {
            const auto* done = std::get_if<Completion>(&r);
            ASSERT_NE(done, nullptr) << c.wire;
            EXPECT_EQ(done->Tag, c.tag) << c.wire;
            got = &done->Reply;
        } else {
            const auto* u = std::get_if<UntaggedStatus>(&r);
            ASSERT_NE(u, nullptr) << c.wire;
            got = &u->Reply;
        }
        EXPECT_EQ(got->Status, c.want.Status) << c.wire;
        EXPECT_EQ(got->Code, c.want.Code) << c.wire;
        EXPECT_EQ(got->CodeArgs, c.want.CodeArgs) << c.wire;
        EXPECT_EQ(got->Text, c.want.Text) << c.wire;
    }
}

TEST(ParseResponse, UntaggedData) {
    // The double space must not produce an empty name, and names come back in upper case however
    // they were sent.
    const Response caps = parse("* CAPABILITY IMAP4rev1 literal-  LOGINDISABLED\r\n");
    ASSERT_TRUE(std::holds_alternative<Capabilities>(caps));
    EXPECT_EQ(std::get<Capabilities>(caps).Names, (std::vector<std::string>{"IMAP4REV1", "LITERAL-", "LOGINDISABLED"}));

    // 2^32 - 1 is the largest number accepted: at its last digit, 429496729 is not above
    // (4294967295 - 5) / 10 = 429496729. One more, 4294967296, is among the malformed responses
    // below.
    const Response exists = parse("* 4294967295 EXISTS\r\n");
    ASSERT_TRUE(std::holds_alternative<Exists>(exists));
    EXPECT_EQ(std::get<Exists>(exists).Count, 4294967295u);

    const Response cont = parse("+ go ahead\r\n");
    ASSERT_TRUE(std::holds_alternative<Continuation>(cont));
    EXPECT_EQ(std::get<Continuation>(cont).Text, "go ahead");
    // Both the space and the text after "+" may be absent.
    EXPECT_TRUE(std::holds_alternative<Continuation>(parse("+\r\n")));

    // Responses the client does not use are named and not parsed further.
    struct Other {
        // The LIST line has a quoted string that never closes and still passes, because parsing
        // stops at the name. The literals of ID and OKAY must be framed all the same, or their
        // bytes would be read as the start of another response.
        std::string_view wire;
        std::string_view name;
    };
    // clang-format off
    const Other others[] = {
        {"* FLAGS (\\Answered \\Seen)\r\n", "FLAGS"},
        {"* 3 RECENT\r\n", "RECENT"},
        {"* 2 EXPUNGE\r\n", "EXPUNGE"},
        {"* LIST (\\Noselect) \"/\" \"unbalanced (\r\n", "LIST"},
        {"* ID (\"name\" {3}\r\nabc)\r\n", "ID"},
        {"* OKAY {2}\r\nab\r\n", "OKAY"},  // no status word: its literal is framed and it is named
    };
    // clang-format on
    for (const Other& o : others) {
        const Response r = parse(o.wire);
        ASSERT_TRUE(std::holds_alternative<OtherUntagged>(r)) << o.wire;
        EXPECT_EQ(std::get<OtherUntagged>(r).Name, o.name) << o.wire;
    }
}

TEST(ParseResponse, FetchKeepsBodySectionsAndTheEnvelopeText) {
    // Only a name with a bracket right after BODY becomes a section, so the plain BODY item is
    // dropped along with UID and FLAGS. "body[]" and "Body[TEXT]<0>" come out with BODY in
    // capitals. The 11 literal bytes are "From: x" (7) and two CR LF pairs (4).
    const Response r = parse("* 12 FETCH (UID 7 envelope (\"date\" \"s\\\"j\" ((NIL NIL \"a\" \"b.example\")) NIL) "
                             "body[] {11}\r\nFrom: x\r\n\r\n BODY[HEADER.FIELDS (FROM)] NIL BODY (\"TEXT\" \"PLAIN\") "
                             "FLAGS (\\Seen) Body[TEXT]<0> \"hi\")\r\n");
    const auto* f = std::get_if<FetchData>(&r);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->SeqNum, 12u);
    // The envelope is raw wire text, so the backslash before the inner quote is still there; a
    // parsed string would have lost it.
    EXPECT_EQ(f->Envelope, "(\"date\" \"s\\\"j\" ((NIL NIL \"a\" \"b.example\")) NIL)");
    // clang-format off
    const std::vector<std::pair<std::string, Value>> want = {
        {"BODY[]", Value::String("From: x\r\n\r\n")},
        {"BODY[HEADER.FIELDS (FROM)]", Value::Nil()},
        {"BODY[TEXT]<0>", Value::String("hi")},
    };
    // clang-format on
    EXPECT_EQ(f->Sections, want);

    // An envelope that holds literals keeps them as they came, announcement and all.
    const Response lit = parse("* 1 FETCH (ENVELOPE (\"d\" {3}\r\na)b ~{1}\r\nx NIL) BODY[] NIL)\r\n");
    const auto* g = std::get_if<FetchData>(&lit);
    ASSERT_NE(g, nullptr);
    // This text spans three lines of the frame and is joined from them, the two literals and a CR
    // LF after each announcement. That relies on skipping a value without moving its literals out
    // of the frame; otherwise they would be missing here. The ")" in "a)b" is literal content and
    // closes nothing.
    EXPECT_EQ(g->Envelope, "(\"d\" {3}\r\na)b ~{1}\r\nx NIL)");
    ASSERT_EQ(g->Sections.size(), 1u);
    EXPECT_EQ(g->Sections[0].second, Value::Nil());

    const Response none = parse("* 2 FETCH (FLAGS () UID 9)\r\n");
    ASSERT_TRUE(std::holds_alternative<FetchData>(none));
    EXPECT_FALSE(std::get<FetchData>(none).Envelope);
    EXPECT_TRUE(std::get<FetchData>(none).Sections.empty());
}

// An item the caller does not keep is only checked, not built, yet it must pass or fail
// exactly as a body section holding the same value, which is parsed in full.
TEST(ParseResponse, DroppedItemsFailLikeParsedOnes) {
    // 500 nested lists are the most that either path accepts. Building counts its recursion depth
    // from 0 and skipping counts the lists open, and both refuse the 501st parenthesis.
    const std::string deepest = std::string(500, '(') + std::string(500, ')');
    const std::string tooDeep = std::string(501, '(') + std::string(501, ')');
    // clang-format off
    const std::string values[] = {
        "NIL",
        "atom",
        "\"q \\\" \\\\ (\"",
        "()",
        "(a (b \"c\" (NIL)) {1}\r\n) d)",
        "(\"x\" ~{2}\r\n\x01\xff)",
        "(a  b )",
        deepest,
        tooDeep,
        "\"open",
        "\"open\\",
        "(a (b)",
        "(a \"b)",
        "(]",
        "(a {3}x)",
        "{3}x",
        "(a {2}\r\nab",
        ")",
        "(a ] b)",
    };
    // clang-format on
    for (const std::string& v : values) {
        // BODY without a bracket is skipped like the other names here, whereas "BODY[]" takes the
        // path that builds the value.
        for (std::string_view name : {"ENVELOPE", "FLAGS", "UID", "X-GM-LABELS", "BODY"}) {
            // Gives the outcome as text, so one comparison covers both success and the exact error
            // message.
            const auto run = [&](std::string_view item) -> std::string {
                const Frames frames = feedAll("* 1 FETCH (" + std::string(item) + " " + v + ")\r\n");
                if (frames.size() != 1) return "no single frame";
                auto r = ParseResponse(frames[0]);
                return r ? "ok" : r.error().Text();
            };
            EXPECT_EQ(run(name), run("BODY[]")) << name << " " << v;
        }
    }
    // Both sides of the depth bound are met, not just the same outcome on both paths.
    EXPECT_TRUE(std::holds_alternative<FetchData>(parse("* 1 FETCH (FLAGS " + deepest + ")\r\n")));
    // Calls ParseResponse directly, since `parse` would record the expected error as a test
    // failure.
    const Frames frames = feedAll("* 1 FETCH (FLAGS " + tooDeep + ")\r\n");
    ASSERT_EQ(frames.size(), 1u);
    auto r = ParseResponse(frames[0]);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "imap: lists nested too deeply");
}

TEST(ParseResponse, DroppedItemsBuildNothing) {
    // An envelope of a thousand addresses: skipping it asks for nothing near its size.
    std::string addresses;
    // Each address takes 33 bytes, 33000 in all. They are sent as FLAGS because the text of an
    // ENVELOPE item is copied whole into the result.
    for (int i = 0; i < 1000; ++i) addresses += "(\"Name\" NIL \"user\" \"example.org\")";
    const std::string wire = "* 1 FETCH (FLAGS (" + addresses + ") BODY[] NIL)\r\n";
    const Frames frames = feedAll(wire);
    ASSERT_EQ(frames.size(), 1u);
    // Copied before the probe is reset and then moved into the parser, so the copy of the long
    // line does not count in the measurement.
    Frame frame = frames[0];
    support::ResetLargestAllocation();
    auto r = ParseResponse(std::move(frame));
    ASSERT_TRUE(r) << r.error().Text();
    // 1 KiB leaves room for the one small section that is kept, while a copy of the list's text or
    // a vector of its thousand values would exceed it.
    EXPECT_LT(support::LargestAllocation(), std::size_t{1} << 10);
}

TEST(ParseResponse, MalformedResponsesFail) {
    // Framing succeeds for each of these, and the error comes from ParseResponse. "A1 BYE" begins
    // with a status word, but a tagged reply may only be OK, NO or BAD. "(BODY[]" at a line end
    // fails because a space must follow the item name. In the case ending in a backslash and a
    // quote, that quote is escaped text, so the string is never closed.
    struct Case {
        std::string_view wire;
        std::string_view error;
    };
    // clang-format off
    const Case cases[] = {
        {"\r\n", "imap: malformed response"},
        {"hello\r\n", "imap: malformed response"},
        {"A1 MAYBE done\r\n", "imap: malformed tagged response"},
        {"A1 BYE done\r\n", "imap: malformed tagged response"},
        {"*\r\n", "imap: malformed untagged response"},
        {"* 4294967296 EXISTS\r\n", "imap: message number out of range"},
        {"* 99999999999999999999999 FETCH (BODY[] NIL)\r\n", "imap: message number out of range"},
        {"* 1 FETCH BODY[] NIL\r\n", "imap: malformed FETCH response"},
        {"* 1 FETCH (BODY[] NIL\r\n", "imap: unterminated FETCH response"},
        {"* 1 FETCH (BODY[]\r\n", "imap: malformed FETCH response"},
        {"* 1 FETCH (BODY[] \"x)\r\n", "imap: unterminated quoted string in response"},
        {"* 1 FETCH (FLAGS \"x\\\r\n", "imap: unterminated quoted string in response"},
        {"* 1 FETCH (ENVELOPE (NIL \"x\\\"\r\n", "imap: unterminated quoted string in response"},
        {"* 1 FETCH (ENVELOPE (NIL\r\n", "imap: unterminated list in response"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Frames frames = feedAll(c.wire);
        ASSERT_EQ(frames.size(), 1u) << c.wire;
        auto r = ParseResponse(frames[0]);
        ASSERT_FALSE(r) << c.wire;
        EXPECT_EQ(r.error().Text(), c.error) << c.wire;
    }
}

}  // namespace
}  // namespace imap
