/*
 * Follows a message from its raw text to the printed block: one helper parses and renders it to a
 * record, another appends that record's block, and the wanted strings spell the result out byte
 * for byte. NormalizeBody and DateText are also called directly for their edge cases. Tests that
 * render a date set the time zone first, because DateText works in local time and the wanted text
 * would otherwise depend on the machine.
 */
#include "cmd/ferrow/render.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/mail/message.hpp"
#include "platform/time/time.hpp"
#include "tests/support/scoped_zone.hpp"

namespace {

using support::ScopedZone;

// The record of one message text with the body limit `b`.
ferrow::Record render(const std::string& raw, std::int64_t b) {
    auto message = mail::ReadMessage(raw);
    // A text that does not parse fails the test here, and the empty record lets the caller's
    // comparison run without touching a missing message. ASSERT_TRUE cannot stand here, since it
    // needs a function that returns void.
    EXPECT_TRUE(message) << message.error().Text();
    if (!message) return {};
    return ferrow::RenderMessage(*message, b);
}

std::string block(const ferrow::Record& r, bool terminal = false) {
    std::string out;
    ferrow::AppendBlock(out, r, terminal);
    return out;
}

// 09:26:53 at -0500 is 14:26 UTC, the time the blocks show. The blank line that ends a header is
// left out, so that a case can add more fields before it.
const std::string header = "Date: Tue, 14 Mar 2023 09:26:53 -0500\r\nFrom: Ann <ann@example.org>\r\nSubject: Hello\r\n";

TEST(Render, TextBlocks) {
    ScopedZone utc("UTC");
    struct Case {
        const char* name;
        std::string raw;
        // The limit cuts the raw bytes before the line ends are normalised. With 8, "see
        // you\r\nlater" becomes "see you\r"; its CR turns into LF and the block adds another. With
        // 20, the 6 bytes of "--xx\r\n" and the 14 of "Content-Type: " are left.
        std::int64_t b;
        std::string want;
    };
    // The capitals check that the media type is matched whatever its case. The second part has no
    // header fields, only the blank line. The line break before a boundary belongs to the
    // boundary, so the flattened parts meet without one: "first partsecond part".
    const std::string multipart =
        "Content-Type: Multipart/Alternative; boundary=xx\r\n\r\n"
        "--xx\r\nContent-Type: text/plain\r\n\r\nfirst part\r\n--xx\r\n\r\nsecond part\r\n--xx--\r\n";
    // clang-format off
    const Case cases[] = {
        {"body shown", header + "\r\nhello world\r\n", 4096,
         "@23-03-14T14:26Z @Ann <ann@example.org>: \n\tHello: \n\thello world\n\n"},
        {"b of 0 shows no body", header + "\r\nhello world", 0,
         "@23-03-14T14:26Z @Ann <ann@example.org>: \n\tHello: \n\t...\n"},
        {"cut between CR and LF", header + "\r\nsee you\r\nlater", 8,
         "@23-03-14T14:26Z @Ann <ann@example.org>: \n\tHello: \n\tsee you\n\n"},
        {"CR CR and CRLF CRLF", header + "\r\na \r\rb a \r\n\r\nb", -1,
         "@23-03-14T14:26Z @Ann <ann@example.org>: \n\tHello: \n\ta \n\nb a \n\nb\n"},
        {"two words on two lines", header + "\r\ntwo\nwords", 4096,
         "@23-03-14T14:26Z @Ann <ann@example.org>: \n\tHello: \n\t...\n"},
        {"a single space is kept", header + "\r\n ", 4096,
         "@23-03-14T14:26Z @Ann <ann@example.org>: \n\tHello: \n\t \n"},
        {"no date, no subject", "From: x\r\n\r\na b", 4096, "@01-01-01T00:00Z @x: \n\t: \n\ta b\n"},
        {"multipart flattened with b below 0", header + multipart, -1,
         "@23-03-14T14:26Z @Ann <ann@example.org>: \n\tHello: \n\tfirst partsecond part\n"},
        {"multipart raw with b at or above 0", header + multipart, 20,
         "@23-03-14T14:26Z @Ann <ann@example.org>: \n\tHello: \n\t--xx\nContent-Type: \n"},
        {"multipart without boundary is empty", header + "Content-Type: multipart/mixed\r\n\r\n--a\r\n\r\nx y\r\n--a--",
         -1,
         "@23-03-14T14:26Z @Ann <ann@example.org>: \n\tHello: \n\t...\n"},
        {"text/plain is the raw body", header + "Content-Type: text/plain\r\n\r\n--xx\r\nq=3D p", -1,
         "@23-03-14T14:26Z @Ann <ann@example.org>: \n\tHello: \n\t--xx\nq=3D p\n"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(block(render(c.raw, c.b)), c.want) << c.name;
}

// The body starts with "a " because NormalizeBody would replace a text without a space by "...",
// and nothing would be left to measure.
TEST(Render, LongBodyIsCutAtTheLimitEvenInsideACharacter) {
    ScopedZone utc("UTC");
    // 4095 bytes, then a two-byte character whose second byte falls beyond the limit.
    const std::string body = "a " + std::string(4093, 'x') + "\xc3\xa9tail";
    const ferrow::Record r = render(header + "\r\n" + body, 4096);
    EXPECT_EQ(r.Body, body.substr(0, 4096));
    EXPECT_EQ(block(r), "@23-03-14T14:26Z @Ann <ann@example.org>: \n\tHello: \n\t" + body.substr(0, 4096) + "\n");
    std::string json;
    ferrow::AppendJSONString(json, r.Body);
    EXPECT_TRUE(json.ends_with("x\\ufffd\"")) << json.substr(json.size() - 20);
}

// Looks at the record's fields before any output form adds its own text, so a failure here points
// to the rendering and not to AppendBlock.
TEST(Render, JSONRecord) {
    ScopedZone utc("UTC");
    const ferrow::Record r = render(header + "\r\nhi there", 4096);
    EXPECT_EQ(r.T, "23-03-14T14:26Z");
    EXPECT_EQ(r.From, "Ann <ann@example.org>");
    EXPECT_EQ(r.Subject, "Hello");
    EXPECT_EQ(r.Body, "hi there");
}

// On a terminal every value of the block has its controls shown instead of obeyed; the
// block is appended after what the output holds already, which stays as it was.
TEST(Render, BlocksAreMadeSafeOnlyForATerminal) {
    // Built by hand, since RenderMessage would turn the CR in the body into LF. Each field holds a
    // different kind of control, so a value appended without conversion shows up.
    const ferrow::Record r = {"d\x1b[2J", "@\x1b]0;x\x07", "\xc2\x9b", "body\r\x7f"};
    // clang-format off
    const struct {
        bool terminal;
        // For a terminal, ESC becomes ^[, BEL ^G, CR ^M and DEL ^?, while the C1 control \xc2\x9b
        // becomes U+FFFD, the bytes \xef\xbf\xbd.
        std::string want;
    } cases[] = {
        {false, "before\x1b\n@d\x1b[2J @@\x1b]0;x\x07: \n\t\xc2\x9b: \n\tbody\r\x7f\n"},
        {true, "before\x1b\n@d^[[2J @@^[]0;x^G: \n\t\xef\xbf\xbd: \n\tbody^M^?\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The ESC here would turn into ^[ if the whole output were converted instead of the new
        // values alone.
        std::string out = "before\x1b\n";
        ferrow::AppendBlock(out, r, c.terminal);
        EXPECT_EQ(out, c.want) << "terminal " << c.terminal;
    }
}

// The line ends are rewritten in place, so CRs at either end, next to each other and next
// to the LF they swallow all matter.
TEST(NormalizeBody, LineEnds) {
    // An LF before a CR is no pair: "a\n\rb c" keeps two line ends. In "a\r\r\nb c" the first CR
    // gives one LF and the CR LF another. The 5000 z's move down by one byte, a move whose source
    // and target overlap. "\r\n\r\n" shrinks to two LFs and, having no space, ends as "...".
    struct Case {
        std::string in, want;
    };
    // clang-format off
    const Case cases[] = {
        {"a b", "a b"},
        {"\ra b", "\na b"},
        {"a b\r", "a b\n"},
        {"a b\r\n", "a b\n"},
        {"\r\na b\r\n\r\n", "\na b\n\n"},
        {"a\r\r\nb c", "a\n\nb c"},
        {"a\n\rb c\r\r", "a\n\nb c\n\n"},
        {"x y\r\n" + std::string(5000, 'z') + "\r\rend", "x y\n" + std::string(5000, 'z') + "\n\nend"},
        {"\r", "..."},
        {"\r\n\r\n", "..."},
        {"", "..."},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(ferrow::NormalizeBody(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(DateText, LocalZones) {
    struct Case {
        // POSIX zone text counts hours west of UTC, so "EET-2" lies two hours east and "EST5" five
        // hours west. "IST-5:30" moves 14:26 to 19:56, but the suffix keeps whole hours only:
        // 19800 / 3600 gives +05.
        const char* tz;
        const char* date;
        const char* want;
    };
    // clang-format off
    const Case cases[] = {
        {"UTC", "Tue, 14 Mar 2023 09:26:53 -0500", "23-03-14T14:26Z"},
        {"EET-2", "Tue, 14 Mar 2023 09:26:53 -0500", "23-03-14T16:26+02"},
        {"IST-5:30", "Tue, 14 Mar 2023 09:26:53 -0500", "23-03-14T19:56+05"},
        // Late in the evening west of UTC falls on the next day further east.
        {"EET-2", "Tue, 14 Mar 2023 23:30:00 -0500", "23-03-15T06:30+02"},
        {"EST5", "Wed, 15 Mar 2023 02:00:00 +0000", "23-03-14T21:00-05"},
        {"UTC", "Sat, 1 Jan 2005 00:00:00 +0000", "05-01-01T00:00Z"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Must be in place before DateText runs; the instant itself depends only on the offset
        // written in the date.
        ScopedZone zone(c.tz);
        auto instant = mail::ParseDate(c.date);
        ASSERT_TRUE(instant) << c.date;
        EXPECT_EQ(ferrow::DateText(*instant), c.want) << c.tz << " " << c.date;
    }
    ScopedZone utc("UTC");
    // The zero time lies in year 1, so tm_year is -1899 and (-1899 + 1900) % 100 gives 01.
    EXPECT_EQ(ferrow::DateText(times::Time{}.UnixSeconds()), "01-01-01T00:00Z");
}

}  // namespace
