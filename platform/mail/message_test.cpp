/*
 * Parses message texts with ReadMessage and checks what comes back: the fields through Fields,
 * Find and Get, the body by reading its stream, and the error text when the header block is
 * malformed. Other tests move messages about before reading them and turn the Date field into
 * seconds. The header is only a view of text that the body stream owns, so the tests keep the
 * message alive for as long as they use its header.
 */
#include "platform/mail/message.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using namespace std::string_literals;

// Reads the body stream to its end, which is why the message is not const and the tests call this
// once per message. Reaching the end is not a failure here: ReadAll is expected to report no
// error, although a single Read signals the end with Eof.
std::string bodyOf(mail::Message& m) {
    auto all = base::ReadAll(m.Body);
    EXPECT_FALSE(all.Err.has_value());
    return all.Data;
}

// Unfolding drops only the line break, so "a" with two spaces, a break and two spaces before "b"
// gives four spaces between them. Trimming comes after unfolding, which is why a field whose first
// line is empty still gives "a@b". Only the first empty line belongs to the header block; further
// ones are body bytes.
TEST(ReadMessage, SplitsHeaderAndBody) {
    struct Case {
        std::string name;
        // Texts that hold NUL are written with the s suffix, since a plain literal turned into a
        // string would end at the first NUL.
        std::string text;
        // The order counts. Names within one case must differ, because each is also looked up with
        // Find, which gives only the first value.
        Fields fields;
        std::string body;
    };
    // clang-format off
    const Case cases[] = {
        {"crlf", "From: a@b\r\nSubject: Hi\r\n\r\nline 1\r\nline 2\r\n",
         {{"From", "a@b"}, {"Subject", "Hi"}}, "line 1\r\nline 2\r\n"},
        {"lf only", "From: a@b\nSubject: Hi\n\nline 1\nline 2\n", {{"From", "a@b"}, {"Subject", "Hi"}},
         "line 1\nline 2\n"},
        {"mixed line ends", "A: 1\r\nB: 2\n\r\nbody", {{"A", "1"}, {"B", "2"}}, "body"},
        {"folded with space and tab", "Subject: one\r\n two\r\n\tthree\r\nX: y\r\n\r\n",
         {{"Subject", "one two\tthree"}, {"X", "y"}}, ""},
        {"folding keeps inner white space", "Subject: a  \r\n  b\r\n\r\n", {{"Subject", "a    b"}}, ""},
        {"folded lf only", "Subject: one\n two\n\nb", {{"Subject", "one two"}}, "b"},
        {"value trimmed", "Subject: \t padded \t \r\n\r\n", {{"Subject", "padded"}}, ""},
        {"empty value", "Subject:\r\nX:   \r\n\r\n", {{"Subject", ""}, {"X", ""}}, ""},
        {"folded empty first line", "To:\r\n a@b\r\n\r\n", {{"To", "a@b"}}, ""},
        {"no space after colon", "To:a@b\r\n\r\n", {{"To", "a@b"}}, ""},
        {"colon inside value", "Date: Tue, 14 Mar 2023 09:26:53 -0500\r\n\r\n",
         {{"Date", "Tue, 14 Mar 2023 09:26:53 -0500"}}, ""},
        {"white space before colon", "Subject \t: old form\r\n\r\n", {{"Subject", "old form"}}, ""},
        {"starts with empty line", "\r\nFrom: not a header\r\n", {}, "From: not a header\r\n"},
        {"starts with empty lf line", "\nbody", {}, "body"},
        {"empty text", "", {}, ""},
        {"no empty line", "From: a@b\r\nSubject: Hi\r\n", {{"From", "a@b"}, {"Subject", "Hi"}}, ""},
        {"no line end at all", "Subject: Hi", {{"Subject", "Hi"}}, ""},
        {"folded at end of text", "Subject: a\r\n b", {{"Subject", "a b"}}, ""},
        {"body keeps empty lines", "A: 1\r\n\r\n\r\n\r\nx\r\n", {{"A", "1"}}, "\r\n\r\nx\r\n"},
        {"nul and 8-bit bytes", "Subject: a\0b\xff\xc3\xa9\r\n\r\n\0body\x80"s,
         {{"Subject", "a\0b\xff\xc3\xa9"s}}, "\0body\x80"s},
        {"encoded word kept", "Subject: =?UTF-8?B?w6k=?=\r\n\r\n", {{"Subject", "=?UTF-8?B?w6k=?="}}, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto m = mail::ReadMessage(c.text);
        ASSERT_TRUE(m) << c.name << ": " << m.error().Text();
        EXPECT_EQ(m->Header.Fields(), c.fields) << c.name;
        // Looking a field up by name gives the value that the walk over all of them gives.
        for (const auto& [name, value] : c.fields) EXPECT_EQ(m->Header.Find(name), value) << c.name << ": " << name;
        EXPECT_EQ(bodyOf(*m), c.body) << c.name;
    }
}

// "From" must pass over "Fromage", where the name is not followed by a colon, and still match the
// later line with white space before its colon. "Re:: y" splits at its first colon, so "Re" has
// the value ": y", while a lookup of "Re:" finds nothing because no field name holds a colon. The
// Date line lies in the body, outside the header's view.
TEST(Header, LooksUpFirstValueWithoutRegardToCase) {
    // A continuation line and the body can look like fields, and one name can begin another.
    auto m = mail::ReadMessage(
        "subject: first\r\n To: folded\r\nSUBJECT: second\r\nX-Empty:\r\nFromage: x\r\nFrom \t: a@b\r\n"
        "Re:: y\r\nX-Folded: one\r\n\ttwo\r\n\r\nDate: in the body\r\n");
    ASSERT_TRUE(m) << m.error().Text();
    struct Case {
        std::string_view name;
        std::string value;
        // Tells a field that is present but empty, such as X-Empty, from an absent one; Get gives
        // empty text for both.
        bool has;
    };
    // clang-format off
    const Case cases[] = {
        {"Subject", "first To: folded", true}, {"subject", "first To: folded", true},
        {"sUbJeCt", "first To: folded", true}, {"FROM", "a@b", true},
        {"x-empty", "", true},                 {"Date", "", false},
        {"Subjec", "", false},                 {"Subjects", "", false},
        {"", "", false},                       {"To", "", false},
        {" To", "", false},                    {"Fromage", "x", true},
        {"Re", ": y", true},                   {"Re:", "", false},
        {"x-folded", "one\ttwo", true},        {"from ", "", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(m->Header.Get(c.name), c.value) << c.name;
        EXPECT_EQ(m->Header.Find(c.name).has_value(), c.has) << c.name;
        EXPECT_EQ(m->Header.Find(c.name), c.has ? std::optional(c.value) : std::nullopt) << c.name;
    }
}

// Reading stops at the first malformed line, and the error quotes that line without its line end.
// Leading white space is refused only where no field comes before it, as later such lines are
// taken as continuations. Control and 8-bit bytes appear as \x escapes, and the line of 100 bytes
// is cut to 64, with the dots after the closing quote.
TEST(ReadMessage, RefusesMalformedHeaderBlocks) {
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    // clang-format off
    const Case cases[] = {
        {"line without colon", "From: a@b\r\nnot a field\r\nX: y\r\n\r\n",
         "mail: malformed header line \"not a field\""},
        {"first line continues", " Subject: x\r\n\r\n", "mail: malformed header line \" Subject: x\""},
        {"first line continues with tab", "\tx: y\n\n", "mail: malformed header line \"\\tx: y\""},
        {"empty field name", ": value\r\n\r\n", "mail: malformed header line \": value\""},
        {"space inside name", "Sub ject: x\r\n\r\n", "mail: malformed header line \"Sub ject: x\""},
        {"control byte in name", "Sub\x01ject: x\r\n\r\n", "mail: malformed header line \"Sub\\x01ject: x\""},
        {"nul in name", "A\0B: x\r\n\r\n"s, "mail: malformed header line \"A\\x00B: x\""},
        {"8-bit byte in name", "Sub\xe9: x\r\n\r\n", "mail: malformed header line \"Sub\\xe9: x\""},
        {"quote in line", "say \"hi\"\r\n\r\n", "mail: malformed header line \"say \\\"hi\\\"\""},
        {"long line cut", std::string(100, 'x') + "\r\n\r\n",
         "mail: malformed header line \"" + std::string(64, 'x') + "\"..."},
        {"line without colon lf only", "From: a\nbroken\n\n", "mail: malformed header line \"broken\""},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto m = mail::ReadMessage(c.text);
        // The error may be read only from a failed result, so a text that parses ends the test
        // here.
        ASSERT_FALSE(m) << c.name;
        EXPECT_EQ(m.error().Text(), c.error) << c.name;
    }
}

// The buffer takes 3 bytes, so the 11 bytes of the body need several reads, the last of them only
// partly filled.
TEST(ReadMessage, BodyStreamDeliversInSmallReads) {
    auto m = mail::ReadMessage("A: 1\r\n\r\nhello world");
    ASSERT_TRUE(m);
    mail::Message moved = std::move(*m);
    std::string got;
    char one[3];
    for (;;) {
        auto [n, err] = moved.Body.Read(one);
        // Appended before the error is looked at, so bytes that arrive together with the end of
        // the stream would still count.
        got.append(one, n);
        if (err) {
            EXPECT_TRUE(err->Is(base::Error::Kind::Eof));
            break;
        }
    }
    EXPECT_EQ(got, "hello world");
}

// The header reads the text that the body stream holds: moving messages about, short ones
// included, and dropping where they were must leave both whole.
TEST(ReadMessage, HeaderAndBodySurviveMoves) {
    // The first two texts have 8 and 18 bytes. Common string implementations keep short text
    // inside the string object, so moving such a string changes the address of its bytes, while
    // the long one stays in its heap block. The header's view has to hold in both situations.
    const std::vector<std::string> texts = {"A: 1\n\nhi", "Subject: x\r\n b\r\n\r\n",
                                            "From: a@b\r\nSubject: " + std::string(300, 's') + "\r\n\r\nbody"};
    // No space is reserved, so growing the vector can relocate messages stored earlier too.
    std::vector<mail::Message> kept;
    for (const std::string& text : texts) {
        auto m = mail::ReadMessage(text);
        ASSERT_TRUE(m) << m.error().Text();
        kept.push_back(std::move(*m));
    }
    // clang-format off
    const struct {
        // The rows go by index with the texts above, so both lists must keep the same order and
        // length.
        std::string name, value, body;
    } want[] = {
        {"A", "1", "hi"},
        {"Subject", "x b", ""},
        {"Subject", std::string(300, 's'), "body"},
    };
    // clang-format on
    std::vector<mail::Message> moved;
    for (mail::Message& m : kept) moved.push_back(std::move(m));
    // Ends the lifetime of the objects moved from, so a header still pointing into them would now
    // read dead storage.
    kept.clear();
    for (std::size_t i = 0; i < moved.size(); ++i) {
        EXPECT_EQ(moved[i].Header.Get(want[i].name), want[i].value) << texts[i];
        EXPECT_EQ(bodyOf(moved[i]), want[i].body) << texts[i];
    }
}

// 09:26:53 at -0500 is 14:26:53 UTC, which gives 1678804013. The second Date in that text stands
// for 0, so taking the wrong field would show. An absent field and one that does not parse both
// fail.
TEST(MessageDate, ReadsTheFirstDateField) {
    struct Case {
        std::string text;
        bool ok;
        // Compared only when ok is true.
        std::int64_t want;
    };
    // clang-format off
    const Case cases[] = {
        {"Date: Tue, 14 Mar 2023 09:26:53 -0500\r\nDate: Thu, 1 Jan 1970 00:00:00 +0000\r\n\r\n", true, 1678804013},
        {"date: Thu, 1 Jan 1970 00:00:01 +0000\r\n\r\n", true, 1},
        {"Subject: x\r\n\r\n", false, 0},
        {"Date: yesterday\r\n\r\n", false, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto m = mail::ReadMessage(c.text);
        // The header blocks are all well formed, so an expected failure must come from
        // MessageDate.
        ASSERT_TRUE(m) << c.text;
        auto d = mail::MessageDate(m->Header);
        ASSERT_EQ(d.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*d, c.want) << c.text;
        }
    }
}

}  // namespace
