/*
 * Checks the POP3 client by its replies, its errors and the exact bytes it sends. Most tests walk
 * a table of cases: each case gives a script of server steps and an Outcome, Session serves the
 * script and connects a client to it, and expectOutcome compares the result. Two further tests
 * leave out the server and hand pop3::Client::Open a MemoryConn, which lets them measure the
 * returned string and break a chosen I/O call; the status line parser is also called on its own.
 * Where a test asks the server whether its script finished, the client must already be destroyed,
 * because the script ends by waiting for it to close.
 */
#include "platform/pop3/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/strconv/strconv.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/fakes/memory_conn.hpp"
#include "tests/support/result_matchers.hpp"

namespace {

using fakes::Close;
using fakes::CloseAbruptly;
using fakes::Expect;
using fakes::ExpectNothingMore;
using fakes::ExpectQuiet;
using fakes::Send;
using fakes::SendInPieces;
using fakes::Step;
using support::FailsWith;
using support::FailsWithKind;
using support::Succeeds;
using ::testing::HasSubstr;
using Kind = base::Error::Kind;

// Generous bounds: a line of several MiB through TLS under ThreadSanitizer, on a machine busy
// with the other tests, can stall for seconds; a client that hangs still fails the test.
const net::Timeouts testTimeouts{std::chrono::seconds(30), std::chrono::seconds(60)};

// What an operation must give: success, or a failure whose text and kind are checked where
// they are set.
struct Outcome {
    // True by default, so that a value-initialised Outcome means success; succeeds() relies on
    // this.
    bool Ok = true;
    // The whole error text, compared exactly. It stays unset where the wording comes from the
    // transport and is not the client's to fix.
    std::optional<std::string> Text;
    std::optional<Kind> ErrKind;
    // A part the error text must contain. It is checked on every wanted failure, even beside Text,
    // and left empty it matches whatever the text is.
    std::string TextHolds;
};

Outcome succeeds() { return {}; }
Outcome failsWith(std::string text) { return {false, std::move(text), std::nullopt, ""}; }
// The connection ended before the reply was whole: the read error, the end signal.
Outcome endsEarly() { return {false, std::nullopt, Kind::Eof, ""}; }
// Any failure at all, as long as it is one.
Outcome failsSomehow() { return {false, std::nullopt, std::nullopt, ""}; }
// A line past the bound fails like a read error, with a text that says why.
Outcome tooLong() { return {false, std::nullopt, std::nullopt, "line longer than"}; }

// Compares a result of whatever value type with the wanted outcome; the value itself is left to
// the caller. The ASSERT inside returns from this function only, so the calling test goes on after
// a mismatch. That is why callers test both `got` and `want.Ok` before they read the value.
template <class T>
void expectOutcome(const base::Result<T>& got, const Outcome& want) {
    if (want.Ok) {
        EXPECT_THAT(got, Succeeds());
        return;
    }
    ASSERT_FALSE(got.has_value()) << "succeeded, a failure was wanted";
    if (want.Text) {
        EXPECT_THAT(got, FailsWith(*want.Text));
    }
    if (want.ErrKind) {
        EXPECT_THAT(got, FailsWithKind(*want.ErrKind));
    }
    EXPECT_THAT(got, FailsWith(HasSubstr(want.TextHolds)));
}

// The steps of a session that greets and then runs `steps`, after which the client must
// close without sending anything more (in particular no QUIT).
std::vector<Step> greeted(std::vector<Step> steps) {
    // The greeting has to come first because Connect reads it before a test can issue a command.
    std::vector<Step> all{Send("+OK ready\r\n")};
    for (Step& s : steps) all.push_back(std::move(s));
    all.push_back(ExpectNothingMore());
    return all;
}

// Trusts the throwaway CA for the life of the test, then serves `script`.
struct Session {
    // Members are built in the order they are declared, so the CA is in place before the server
    // starts, and they go in reverse, so the server is gone before the CA setting ends. Keep
    // `trust` above `server`.
    explicit Session(std::vector<Step> script) : server(std::move(script)) {}
    fakes::TrustOnly trust{fakes::TestCa::Shared().CaFile()};
    fakes::FakeServer server;

    base::Result<pop3::Client> Connect() { return pop3::Client::Connect(server.Endpoint(), testTimeouts); }
};

// One MiB past the bound on a line. The same string serves as a status or capability line, which
// must fail, and as a line of a message, which must be accepted.
const std::string longLine(pop3::MaxLineLength + 1024 * 1024, 'x');

// One message retrieved as the reader does without pipelining: its RETR alone, then its reply.
base::Result<std::string> retrieve(pop3::Client& client, std::int64_t number) {
    // SendRetrieves takes a sequence of numbers, so a single one goes in as an array of one. The
    // `false` keeps RSET from being sent along, which leaves it to a later Reset.
    const std::int64_t one[] = {number};
    client.SendRetrieves(one, false);
    return client.ReadRetrieved();
}

// The greeting is read inside Connect, so its failures show up as a failed Connect. A refusal with
// text gives that text alone; one without text gives a message of the client's own that says
// "session", as no command has been sent yet.
TEST(Pop3Client, Greeting) {
    struct Case {
        std::string name;
        std::vector<Step> script;
        Outcome want;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"ok", {Send("+OK POP3 ready\r\n")}, succeeds()},
        {"ok alone", {Send("+OK\r\n")}, succeeds()},
        {"LF only", {Send("+OK ready\n")}, succeeds()},
        {"split into single bytes", {SendInPieces("+OK ready\r\n", 1)}, succeeds()},
        {"refusal", {Send("-ERR maintenance until 6\r\n")}, failsWith("maintenance until 6")},
        {"another protocol", {Send("* OK IMAP4rev1 ready\r\n")}, failsWith("IMAP4rev1 ready")},
        {"refusal without text", {Send("-ERR \r\n")}, failsWith("pop3: session refused: -ERR")},
        {"refusal alone", {Send("-ERR\r\n")}, failsWith("pop3: session refused: -ERR")},
        {"empty line", {Send("\r\n")}, failsWith("pop3: short reply \"\"")},
        {"two bytes", {Send("+O\r\n")}, failsWith("pop3: short reply \"+O\"")},
        {"nothing, then closed", {Close()}, endsEarly()},
        {"no line end, then closed", {Send("+OK ready"), Close()}, endsEarly()},
        {"reset", {Send("+OK re"), CloseAbruptly()}, failsSomehow()},
        {"line beyond the bound", {Send(longLine + "\r\n")}, tooLong()},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const, so the script is copied before the closing step is added. greeted()
        // is of no use here, since it would put a good greeting in front of the one under test.
        std::vector<Step> script = c.script;
        script.push_back(ExpectNothingMore());
        Session s(std::move(script));
        {
            // The client lives in this inner block so that it is destroyed before the server is
            // asked about its script, whose last step needs the connection to end. The other
            // server tests that check Finished use the same block.
            auto client = s.Connect();
            expectOutcome(client, c.want);
        }
        // Only a success must see the script through. After a failure the client may leave while
        // the server still has bytes to send, as with the line beyond the bound.
        if (c.want.Ok) {
            EXPECT_TRUE(s.server.Finished()) << s.server.Transcript();
        }
        // Connecting only reads: whatever the greeting was, not one byte may have gone out.
        EXPECT_EQ(s.server.Received(), "");
    }
}

// Walks the reply to a command through the lengths around the status prefix, where reading past
// the end of a short line would be easiest. A refusal whose text is missing or only spaces names
// the command instead: "-ERR   " gives "pop3: RSET refused: -ERR", while "-ERR x" gives "x".
// Unprintable bytes are quoted, so 0x01 0xff appears as \x01\xff.
TEST(Pop3Client, StatusLinesOfEveryShortLength) {
    struct Case {
        std::string reply;
        Outcome want;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"\r\n", failsWith("pop3: short reply \"\"")},
        {"+\r\n", failsWith("pop3: short reply \"+\"")},
        {"-E\r\n", failsWith("pop3: short reply \"-E\"")},
        {"-ER\r\n", failsWith("pop3: short reply \"-ER\"")},
        {"-ERR\r\n", failsWith("pop3: RSET refused: -ERR")},
        {"\x01\xff\r\n", failsWith("pop3: short reply " + strconv::Quote("\x01\xff"))},
        {"+OK\r\n", succeeds()},
        {"+OK\n", succeeds()},
        {"-ERR \r\n", failsWith("pop3: RSET refused: -ERR")},
        {"-ERR   \r\n", failsWith("pop3: RSET refused: -ERR")},
        {"-ERR x\r\n", failsWith("x")},
        {"-ERR x\r\r\n", failsWith("x\r")},  // only the CR right before LF is a line end
        {"", endsEarly()},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Quoted so that the CR and LF that tell the cases apart can be read in the trace.
        SCOPED_TRACE(strconv::Quote(c.reply));
        std::vector<Step> steps{Expect("RSET")};
        // An empty reply stands for a server that closes the connection instead of answering.
        if (c.reply.empty())
            steps.push_back(Close());
        else
            steps.push_back(Send(c.reply));
        Session s(greeted(std::move(steps)));
        {
            auto client = s.Connect();
            // An ASSERT, because the lines below dereference the client. It ends the whole test,
            // including the cases still to come.
            ASSERT_TRUE(client) << client.error().Text();
            expectOutcome(client->Command("RSET"), c.want);
        }
        if (!c.reply.empty()) {
            EXPECT_TRUE(s.server.Finished()) << s.server.Transcript();
        }
    }
}

// What a failing status line tells beyond its text: a refusal, or a greeting of the other
// protocol or of none.
TEST(Pop3Status, FailuresCarryTheirCause) {
    // ParseStatus gets the line without its line end, so no connection is needed.
    struct Case {
        std::string line;
        // The command being answered, or empty for the greeting. It decides more than the wording:
        // the malformed "-E" as a greeting has the cause BadGreeting, while "XYZW" in answer to
        // LIST has None.
        std::string command;
        // Where a greeting's own text is kept, it is what follows the first five characters. "* OK
        // [CAPABILITY..." therefore loses its space, while "* BYE going away" gives " going away"
        // with the space left in front.
        std::string text;
        // Set apart from the text: "-ERRx" is reported as a short reply and still counts as
        // Refused.
        base::Cause cause;
    };
    // clang-format off
    const Case cases[] = {
        {"-ERR [AUTH] Authentication failed.", "PASS", "[AUTH] Authentication failed.", base::Cause::Refused},
        {"-ERR", "PASS", "pop3: PASS refused: -ERR", base::Cause::Refused},
        {"-ERR ", "USER", "pop3: USER refused: -ERR", base::Cause::Refused},
        {"-ERR", "", "pop3: session refused: -ERR", base::Cause::Refused},
        {"-ERR maintenance", "", "maintenance", base::Cause::Refused},
        {"* OK [CAPABILITY IMAP4rev1] ready", "", "[CAPABILITY IMAP4rev1] ready", base::Cause::OtherProtocol},
        {"* BYE going away", "", " going away", base::Cause::OtherProtocol},
        {"hello there", "", " there", base::Cause::BadGreeting},
        {"-E", "", "pop3: short reply \"-E\"", base::Cause::BadGreeting},
        {"XYZW", "LIST", "pop3: short reply \"XYZW\"", base::Cause::None},
        {"XYZWV", "LIST", "pop3: short reply \"XYZWV\"", base::Cause::None},
        {"-ERRx", "RETR", "pop3: short reply \"-ERRx\"", base::Cause::Refused},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto got = pop3::ParseStatus(c.line, c.command);
        ASSERT_FALSE(got) << c.line;
        EXPECT_EQ(got.error().Text(), c.text) << c.line;
        EXPECT_EQ(got.error().Cause(), c.cause) << c.line;
    }
}

// Login is two exchanges, and PASS goes out only after USER was accepted. A line break in either
// value would end the command line early and turn the rest, such as "DELE 1", into a command of
// its own. Those cases have no steps after the greeting, so the refusal must come before anything
// is written, even when only the password is at fault.
TEST(Pop3Client, Login) {
    struct Case {
        // Sent byte for byte after the command and one space, so the password " p w " makes "PASS
        // p w " with two spaces in front of the p.
        std::string name, user, password;
        std::vector<Step> steps;
        Outcome want;
        // Set where the script closes the connection itself. The bytes received are then compared
        // instead of asking whether the script finished.
        bool serverCloses = false;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"accepted", "me@example.org", "pw",
         {Expect("USER me@example.org"), Send("+OK\r\n"), Expect("PASS pw"), Send("+OK logged in\r\n")}, succeeds()},
        {"values as they are", "a b", " p w ",
         {Expect("USER a b"), Send("+OK\r\n"), Expect("PASS  p w "), Send("+OK\r\n")}, succeeds()},
        {"empty password", "me", "", {Expect("USER me"), Send("+OK\r\n"), Expect("PASS "), Send("+OK\r\n")},
         succeeds()},
        {"USER refused, no PASS", "me", "pw", {Expect("USER me"), Send("-ERR unknown user\r\n")},
         failsWith("unknown user")},
        {"PASS refused", "me", "pw",
         {Expect("USER me"), Send("+OK\r\n"), Expect("PASS pw"), Send("-ERR [AUTH] Authentication failed.\r\n")},
         failsWith("[AUTH] Authentication failed.")},
        {"USER refused without text", "me", "pw",
         {Expect("USER me"), Send("-ERR\r\n")}, failsWith("pop3: USER refused: -ERR")},
        {"PASS refused without text", "me", "pw",
         {Expect("USER me"), Send("+OK\r\n"), Expect("PASS pw"), Send("-ERR \r\n")},
         failsWith("pop3: PASS refused: -ERR")},
        {"closed after USER", "me", "pw", {Expect("USER me"), Close()}, endsEarly(), true},
        {"CR in the user name", "me\rRSET", "pw", {}, failsWith("pop3: user name contains a line break")},
        {"LF in the user name", "me\nDELE 1", "pw", {}, failsWith("pop3: user name contains a line break")},
        {"CR LF in the password", "me", "pw\r\nDELE 1", {}, failsWith("pop3: password contains a line break")},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(greeted(c.steps));
        {
            auto client = s.Connect();
            ASSERT_TRUE(client) << client.error().Text();
            auto got = client->Login(c.user, c.password);
            expectOutcome(got, c.want);
            // An error text may be shown or logged, so it must not contain the password. The empty
            // password is left out because find() locates an empty string at position 0 in
            // whatever text it searches.
            if (!got && !c.password.empty()) {
                EXPECT_EQ(got.error().Text().find(c.password), std::string::npos);
            }
        }
        if (c.serverCloses) {
            // USER alone: after the lost connection PASS must not be attempted.
            EXPECT_EQ(s.server.Received(), "USER me\r\n");
        } else {
            EXPECT_TRUE(s.server.Finished()) << s.server.Transcript();
        }
    }
}

// Each listing line is split at spaces and tabs; the first two fields are the number and the size,
// and further fields are ignored. One bad line fails the whole call instead of being skipped.
TEST(Pop3Client, List) {
    using L = std::vector<pop3::Listing>;
    struct Case {
        std::string name, reply;
        // Errors about numbers are taken from strconv::Atoi itself, so the client must pass them
        // on unchanged. For twenty nines, the value after eighteen digits already exceeds (2^63 -
        // 9) / 10, so the nineteenth marks an overflow and the result is a range error, not a
        // wrapped number.
        Outcome want;
        // In the order the server sent them: 7 before 3 stays so, and the client must not sort.
        L listing;
        // Closes the connection after a reply that lacks its terminating line; without that the
        // client would wait for more until its timeout.
        bool closeAfter = false;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"two", "+OK 2 messages (320 octets)\r\n1 120\r\n2 200\r\n.\r\n", succeeds(), {{1, 120}, {2, 200}}},
        {"empty", "+OK\r\n.\r\n", succeeds(), {}},
        {"LF only, tabs, runs of spaces, more fields", "+OK\n1\t120\n  2   200  x\n.\n", succeeds(),
         {{1, 120}, {2, 200}}},
        {"listed order kept", "+OK\r\n7 1\r\n3 2\r\n.\r\n", succeeds(), {{7, 1}, {3, 2}}},
        {"negative number is a decimal integer", "+OK\r\n-3 100\r\n.\r\n", succeeds(), {{-3, 100}}},
        {"number not decimal", "+OK\r\nx 120\r\n.\r\n", failsWith(strconv::Atoi("x").error().Text()), {}},
        {"size not decimal", "+OK\r\n1 12k\r\n.\r\n", failsWith(strconv::Atoi("12k").error().Text()), {}},
        {"number out of range", "+OK\r\n99999999999999999999 1\r\n.\r\n",
         failsWith(strconv::Atoi("99999999999999999999").error().Text()), {}},
        {"one field", "+OK\r\n1\r\n.\r\n", failsWith("pop3: listing line without number and size \"1\""), {}},
        {"empty line", "+OK\r\n\r\n.\r\n", failsWith("pop3: listing line without number and size \"\""), {}},
        {"blank line", "+OK\r\n \t \r\n.\r\n", failsWith("pop3: listing line without number and size \" \\t \""), {}},
        {"refused", "-ERR no mailbox\r\n", failsWith("no mailbox"), {}},
        {"short status", "+O\r\n", failsWith("pop3: short reply \"+O\""), {}},
        {"no terminating line, then closed", "+OK\r\n1 120\r\n2 200\r\n", endsEarly(), {}, true},
        {"cut inside a line", "+OK\r\n1 120\r\n2 2", endsEarly(), {}, true},
        {"cut after the status", "+OK\r\n", endsEarly(), {}, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> steps{Expect("LIST"), Send(c.reply)};
        if (c.closeAfter) steps.push_back(Close());
        Session s(greeted(std::move(steps)));
        {
            auto client = s.Connect();
            ASSERT_TRUE(client) << client.error().Text();
            auto got = client->List();
            expectOutcome(got, c.want);
            if (got && c.want.Ok) {
                // The sizes must agree before the loop, which indexes both lists with one counter.
                ASSERT_EQ(got->size(), c.listing.size());
                for (std::size_t i = 0; i < got->size(); ++i) {
                    EXPECT_EQ((*got)[i].Number, c.listing[i].Number) << "line " << i;
                    EXPECT_EQ((*got)[i].Size, c.listing[i].Size) << "line " << i;
                }
            }
        }
        if (!c.closeAfter) {
            EXPECT_TRUE(s.server.Finished()) << s.server.Transcript();
        }
    }
}

// A message ends at a line holding just a dot; a line that begins with a dot and has more loses
// that one dot. The lines "..", "...", ". " and ".x" thus become ".", "..", " " and "x".
TEST(Pop3Client, Retrieve) {
    struct Case {
        std::string name;
        std::vector<Step> reply;
        Outcome want;
        // The lines joined by LF with none after the last. "a" followed by an empty line gives
        // "a\n", and no lines at all give an empty text.
        std::string text;
    };
    const std::string crlf = "+OK 40 octets\r\nSubject: a\r\n\r\nline 1\r\n..dotted\r\n.\r\n";
    // 4000 lines of 1000 letters, a little over four million bytes on the wire, to show that the
    // bound on a line does not add up over a reply. The letter changes from line to line, so a
    // lost or swapped line shows in the comparison.
    const std::string big = [] {
        std::string s = "+OK\r\n";
        for (int i = 0; i < 4000; ++i) s += std::string(1000, 'a' + i % 26) + "\r\n";
        return s + ".\r\n";
    }();
    // The LF goes in front of each line but the first, which leaves none at the end: 4,000,000
    // letters and 3,999 line ends.
    const std::string bigText = [] {
        std::string s;
        for (int i = 0; i < 4000; ++i) s += (i > 0 ? "\n" : "") + std::string(1000, 'a' + i % 26);
        return s;
    }();
    // clang-format off
    const std::vector<Case> cases = {
        {"CRLF server", {Send(crlf)}, succeeds(), "Subject: a\n\nline 1\n.dotted"},
        {"LF server", {Send("+OK\nSubject: a\n\nline 1\n..dotted\n.\n")}, succeeds(), "Subject: a\n\nline 1\n.dotted"},
        {"mixed line ends", {Send("+OK\r\nA: 1\n\r\nb\r\n.\n")}, succeeds(), "A: 1\n\nb"},
        {"split into single bytes", {SendInPieces(crlf, 1)}, succeeds(), "Subject: a\n\nline 1\n.dotted"},
        {"empty message", {Send("+OK\r\n.\r\n")}, succeeds(), ""},
        {"last line empty", {Send("+OK\r\na\r\n\r\n.\r\n")}, succeeds(), "a\n"},
        {"lines of dots", {Send("+OK\r\n..\r\n...\r\n. \r\n.x\r\n.\r\n")}, succeeds(), ".\n..\n \nx"},
        {"CR not before LF is kept", {Send("+OK\r\na\rb\r\nc\r\r\n.\r\n")}, succeeds(), "a\rb\nc\r"},
        {"many lines, far beyond one line's bound in all", {Send(big)}, succeeds(), bigText},
        {"refused", {Send("-ERR no such message\r\n")}, failsWith("no such message"), ""},
        {"cut after a line", {Send("+OK\r\nSubject: a\r\n"), Close()}, endsEarly(), ""},
        {"cut inside a line", {Send("+OK\r\nSubj"), Close()}, endsEarly(), ""},
        {"cut before the status ends", {Send("+OK"), Close()}, endsEarly(), ""},
        {"reset", {Send("+OK\r\nSubject: a\r\n"), CloseAbruptly()}, failsSomehow(), ""},
        // A message line is content, held whole with the rest of the message: no bound.
        {"one line beyond the bound of a status line",
         {Send("+OK\r\n" + longLine + "\r\n.\r\n")},
         succeeds(),
         longLine},
        {"the same line cut before its end", {Send("+OK\r\n" + longLine), Close()}, endsEarly(), ""},
        {"status line beyond the bound", {Send("+OK " + longLine + "\r\n.\r\n")}, tooLong(), ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> steps{Expect("RETR 7")};
        for (const Step& st : c.reply) steps.push_back(st);
        Session s(greeted(std::move(steps)));
        {
            auto client = s.Connect();
            ASSERT_TRUE(client) << client.error().Text();
            auto got = retrieve(*client, 7);
            expectOutcome(got, c.want);
            if (got && c.want.Ok) {
                EXPECT_EQ(*got, c.text);
            }
        }
        // The failing cases end with the connection cut or with the client giving up early, so
        // their scripts need not run to the end.
        if (c.want.Ok) {
            EXPECT_TRUE(s.server.Finished()) << s.server.Transcript();
        }
    }
}

// The list is framed and unstuffed like a message, so "..X" arrives as ".X", but its lines keep
// the bound that message lines do not have.
TEST(Pop3Client, Capabilities) {
    struct Case {
        std::string name;
        std::vector<Step> reply;
        Outcome want;
        // One entry for each line, parameters included: "SASL PLAIN LOGIN" stays one string.
        std::vector<std::string> caps;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"listed",
         {Send("+OK Capability list follows\r\nTOP\r\nPIPELINING\r\nSASL PLAIN LOGIN\r\n.\r\n")},
         succeeds(),
         {"TOP", "PIPELINING", "SASL PLAIN LOGIN"}},
        {"none", {Send("+OK\r\n.\r\n")}, succeeds(), {}},
        {"LF only, dot-stuffed", {Send("+OK\nUSER\n..X\n.\n")}, succeeds(), {"USER", ".X"}},
        {"refused", {Send("-ERR unknown command\r\n")}, failsWith("unknown command"), {}},
        {"cut inside the list", {Send("+OK\r\nTOP\r\n"), Close()}, endsEarly(), {}},
        {"line beyond the bound", {Send("+OK\r\n" + longLine + "\r\n.\r\n")}, tooLong(), {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> steps{Expect("CAPA")};
        for (const Step& st : c.reply) steps.push_back(st);
        Session s(greeted(std::move(steps)));
        {
            auto client = s.Connect();
            ASSERT_TRUE(client) << client.error().Text();
            auto got = client->Capabilities();
            expectOutcome(got, c.want);
            if (got && c.want.Ok) {
                EXPECT_EQ(*got, c.caps);
            }
        }
        if (c.want.Ok) {
            EXPECT_TRUE(s.server.Finished()) << s.server.Transcript();
        }
    }
}

// RETRs sent ahead in one write, their replies read in order, and the end of the
// transaction: replies still unread are dropped before the RSET's is read, and an RSET
// sent ahead is not sent again.
TEST(Pop3Client, RetrievalsSentAhead) {
    // What the server sends for message n; `text` below is the same message once decoded, so "..x"
    // here answers to ".x" there. Change the two together.
    auto reply = [](int n) { return "+OK\r\nSubject: " + std::to_string(n) + "\r\n\r\n..x\r\n.\r\n"; };
    auto text = [](int n) { return "Subject: " + std::to_string(n) + "\n\n.x"; };
    struct Case {
        std::string name;
        // Passed to SendRetrieves: true puts RSET behind the RETRs at once. The script then
        // expects RSET before it sends the first reply.
        bool thenReset;
        std::vector<Step> steps;
        int read;  // replies read before the reset
        // One outcome for each reply read, so it needs at least `read` entries.
        std::vector<Outcome> want;
        Outcome wantReset;
        bool finished = true;
    };
    // All three RETRs are expected before a reply goes out, so a client that waited for each
    // answer before the next command would stall here. In the case that holds back the last reply,
    // the quiet spell checks that RSET is not sent while that reply is still due.
    const std::vector<Step> ahead{Expect("RETR 3"), Expect("RETR 2"), Expect("RETR 1")};
    // Both lists come by value, so `ahead` is copied and stays whole for the next case.
    auto after = [](std::vector<Step> a, std::vector<Step> b) {
        for (Step& st : b) a.push_back(std::move(st));
        return a;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"all read, RSET sent with them", true,
         after(ahead, {Expect("RSET"), Send(reply(3) + reply(2) + reply(1) + "+OK reset\r\n")}),
         3, {succeeds(), succeeds(), succeeds()}, succeeds()},
        {"all read, RSET after them", false,
         after(ahead, {Send(reply(3) + reply(2) + reply(1)), Expect("RSET"), Send("+OK reset\r\n")}),
         3, {succeeds(), succeeds(), succeeds()}, succeeds()},
        {"refused in the middle: the rest dropped, RSET read", true,
         after(ahead, {Expect("RSET"), Send(reply(3) + "-ERR gone\r\n" + reply(1) + "+OK reset\r\n")}),
         2, {succeeds(), failsWith("gone")}, succeeds()},
        {"refused first: the rest dropped before RSET goes out", false,
         after(ahead, {Send("-ERR gone\r\n" + reply(2)), ExpectQuiet(std::chrono::milliseconds(100)), Send(reply(1)),
                       Expect("RSET"), Send("+OK reset\r\n")}),
         1, {failsWith("gone")}, succeeds()},
        {"cut inside a reply: nothing more read or sent", true,
         after(ahead, {Expect("RSET"), Send(reply(3) + "+OK\r\nSubj"), Close()}),
         2, {succeeds(), endsEarly()}, endsEarly(), false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(greeted(c.steps));
        {
            auto client = s.Connect();
            ASSERT_TRUE(client) << client.error().Text();
            const std::int64_t numbers[] = {3, 2, 1};
            client->SendRetrieves(numbers, c.thenReset);
            // Counts the RETRs whose replies are due; an RSET sent with them is not included.
            EXPECT_EQ(client->Outstanding(), 3u);
            for (int i = 0; i < c.read; ++i) {
                auto got = client->ReadRetrieved();
                expectOutcome(got, c.want[i]);
                if (got && c.want[i].Ok) {
                    // Replies carry no message number and are matched by order alone: reads 0, 1
                    // and 2 belong to messages 3, 2 and 1.
                    EXPECT_EQ(*got, text(3 - i));
                }
            }
            // Reset first reads off the replies still due. With the refusal in the middle, two
            // replies were read and one is left, so the text of message 1 is thrown away and "+OK
            // reset" is taken as the answer to RSET. Without that step, the status line of message
            // 1 would pass for it.
            auto reset = client->Reset();
            expectOutcome(reset, c.wantReset);
            if (reset && c.wantReset.Ok) {
                EXPECT_EQ(*reset, "reset");
            }
            // Zero even after the cut connection, where the remaining reply will not come.
            EXPECT_EQ(client->Outstanding(), 0u);
        }
        if (c.finished) {
            EXPECT_TRUE(s.server.Finished()) << s.server.Transcript();
        }
        // RSET once, after the RETRs, whether it went with them or after their replies.
        EXPECT_EQ(s.server.Received(), "RETR 3\r\nRETR 2\r\nRETR 1\r\nRSET\r\n");
    }
}

TEST(Pop3Client, ReadRetrievedWithNothingSentFails) {
    // The script has no reply to give, so the call must fail by itself; a client that tried to
    // read would hang until its timeout.
    Session s(greeted({}));
    auto client = s.Connect();
    ASSERT_TRUE(client) << client.error().Text();
    expectOutcome(client->ReadRetrieved(), failsWith("pop3: no retrieval awaits its reply"));
}

// A retrieved message is held a long time, so its text keeps little spare room whatever
// LIST announced: a size too high, too low, absent or absurd, and a message too long for
// the reservation that LIST may ask for.
TEST(Pop3Client, RetrievedTextKeepsLittleSpareRoom) {
    // Gives the bytes on the wire and the text they decode to. A line of 72 letters takes 74 bytes
    // with CR LF, but only 73 in the text, where a single LF parts it from the next.
    const auto reply = [](std::size_t lines) {
        std::string wire = "+OK\r\n", text;
        for (std::size_t i = 0; i < lines; ++i) {
            const std::string line(72, static_cast<char>('a' + i % 26));
            wire += line + "\r\n";
            text += (i > 0 ? "\n" : "") + line;
        }
        return std::pair{wire + ".\r\n", text};
    };
    // Each line adds 73 characters to the text, so the 1000 extra lines take it past
    // MaxReservation by more than 70,000 characters, also after the division has rounded down.
    const std::size_t beyond = pop3::MaxReservation / 73 + 1000;
    struct Case {
        std::string name;
        std::size_t lines;
        // Only a hint for reserving memory: whatever it says, the text must come out the same.
        std::int64_t announced;
    };
    // clang-format off
    const Case cases[] = {
        {"as announced", 40, 40 * 74},
        {"announced far too high", 40, 1'000'000},
        {"announced too low", 4000, 100},
        {"nothing announced", 4000, 0},
        {"a negative size", 40, -5},
        {"the largest size", 40, std::numeric_limits<std::int64_t>::max()},
        {"longer than any reservation", beyond, std::numeric_limits<std::int64_t>::max()},
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto [wire, want] = reply(c.lines);
        // The connection writes into this string by reference and belongs to the client, so the
        // string is declared first and outlives both.
        std::string written;
        auto client = pop3::Client::Open(
            std::make_unique<fakes::MemoryConn>(std::deque<std::string>{"+OK ready\r\n", wire}, written));
        ASSERT_TRUE(client) << client.error().Text();
        const std::int64_t number[] = {1};
        client->SendRetrieves(number, false);
        auto text = client->ReadRetrieved(c.announced);
        ASSERT_TRUE(text) << c.name << ": " << text.error().Text();
        EXPECT_EQ(*text, want) << c.name;
        // At most an eighth may be spare. Forty lines make 2,919 characters, so up to 364 are
        // allowed; a buffer of the announced 2,960 leaves 41 and passes, while one of 1,000,000
        // has to be given back.
        EXPECT_LE(text->capacity() - text->size(), text->size() / 8) << c.name;
    }
}

// A whole session in memory: the greeting, CAPA (listing PIPELINING or not), USER and PASS,
// LIST of two messages, their RETRs newest first, and RSET.
std::deque<std::string> memorySession(bool pipelining) {
    // One piece for each reply, in the order in which runMemorySession issues its commands, with
    // message 2 before message 1. Change the order in both places or in neither.
    return {
        "+OK ready\r\n",
        std::string("+OK\r\nUSER\r\n") + (pipelining ? "PIPELINING\r\n" : "") + ".\r\n",
        "+OK\r\n",
        "+OK logged in\r\n",
        "+OK 2 messages\r\n1 30\r\n2 31\r\n.\r\n",
        "+OK\r\nSubject: two\r\n\r\n..body 2\r\n.\r\n",
        "+OK\r\nSubject: one\r\n\r\nbody 1\r\n.\r\n",
        "+OK reset\r\n",
    };
}

// The two messages of memorySession once decoded, in the order they are retrieved.
const std::vector<std::string> memoryMessages = {"Subject: two\n\n.body 2", "Subject: one\n\nbody 1"};

// Runs the session over a memory connection whose I/O call `failAt` breaks it (none when
// -1), as the readers do: RETRs sent ahead with RSET when CAPA lists PIPELINING, one by one
// otherwise. Gives every failure text met on the way; the messages retrieved go to
// `messages`.
std::vector<std::string> runMemorySession(std::deque<std::string> pieces, std::string& written, int& calls, int failAt,
                                          std::vector<std::string>& messages) {
    auto conn = std::make_unique<fakes::MemoryConn>(std::move(pieces), written);
    // Must come before Open takes the connection, since Open reads the greeting and that I/O is
    // counted and can be made to fail as well.
    conn->FailAt(failAt).CountCalls(calls);
    auto client = pop3::Client::Open(std::move(conn));
    // Without a client there is nothing to go on with, so this failure is the only one reported.
    if (!client) return {client.error().Text()};
    std::vector<std::string> failures;
    // Generic because the operations return results of different value types. It only records: the
    // session runs on after a failure, which shows how each later operation behaves on a broken
    // connection.
    const auto note = [&](const auto& r) {
        if (!r) failures.push_back(r.error().Text());
    };
    const auto caps = client->Capabilities();
    note(caps);
    // A failed CAPA counts as no PIPELINING, so the rest of the session takes the one-by-one path.
    const bool pipelining = caps && std::find(caps->begin(), caps->end(), "PIPELINING") != caps->end();
    note(client->Login("me", "pw"));
    note(client->List());
    const std::int64_t numbers[] = {2, 1};
    if (pipelining) client->SendRetrieves(numbers, true);
    for (const std::int64_t number : numbers) {
        auto text = pipelining ? client->ReadRetrieved() : retrieve(*client, number);
        note(text);
        if (text) messages.push_back(*text);
    }
    // Reads the answer to the RSET sent ahead, or sends RSET now if none went with the RETRs.
    note(client->Reset());
    return failures;
}

TEST(Pop3Session, EveryFailedIoCallEndsCleanly) {
    for (const bool pipelining : {false, true}) {
        const std::string with = pipelining ? "with PIPELINING" : "without PIPELINING";
        std::string written;
        int total = 0;
        std::vector<std::string> messages;
        // The run with no failure comes first: it counts the I/O calls that the loop below breaks
        // one at a time. Were it to fail, the count would be useless, hence the ASSERT.
        ASSERT_THAT(runMemorySession(memorySession(pipelining), written, total, -1, messages), ::testing::IsEmpty())
            << with;
        // Both ways put the same bytes on the wire in the same order; pipelining changes only when
        // they are sent.
        EXPECT_EQ(written, "CAPA\r\nUSER me\r\nPASS pw\r\nLIST\r\nRETR 2\r\nRETR 1\r\nRSET\r\n") << with;
        EXPECT_EQ(messages, memoryMessages) << with;
        // Each run repeats the clean one up to call n, so an n below the total is sure to be
        // reached.
        for (int n = 0; n < total; ++n) {
            written.clear();
            messages.clear();
            int calls = 0;
            const std::vector<std::string> failures =
                runMemorySession(memorySession(pipelining), written, calls, n, messages);
            // The connection stays broken, so every operation from the failed call on fails
            // with its error, and nothing else goes wrong.
            ASSERT_FALSE(failures.empty()) << with << ", I/O call " << n;
            for (const std::string& f : failures)
                EXPECT_EQ(f, fakes::MemoryConn::InjectedFailure) << with << ", I/O call " << n;
            // What was retrieved before the failure is whole and in order.
            ASSERT_LE(messages.size(), memoryMessages.size()) << with << ", I/O call " << n;
            // This form of std::equal reads as many elements of the second range as the first has,
            // so the size check above must come before it. An early failure leaves no messages,
            // which passes.
            EXPECT_TRUE(std::equal(messages.begin(), messages.end(), memoryMessages.begin()))
                << with << ", I/O call " << n;
        }
    }
}

}  // namespace
