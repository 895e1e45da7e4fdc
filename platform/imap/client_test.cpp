/*
 * Drives the IMAP client through scripted conversations and checks what it returns, which state it
 * ends in and which bytes it sends. The fixture tests dial a fake TLS server that plays a list of
 * steps, while the state, step and session tests open a client over an in-memory connection whose
 * reads give scripted pieces. Tags count up from A1, so a script matches only when the client
 * sends exactly the expected commands in order; the fetch helpers rely on LOGIN being A1, EXAMINE
 * A2 and FETCH A3. Most scripts start from a greeting that already lists capabilities, since
 * otherwise a CAPABILITY exchange would take the first tags.
 */
#include "platform/imap/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "tests/alloc_probe/alloc_probe.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/fakes/memory_conn.hpp"
#include "tests/fakes/test_ca.hpp"

namespace imap {
namespace {

using namespace std::chrono_literals;
using fakes::Close;
using fakes::Expect;
using fakes::ExpectNothingMore;
using fakes::FakeServer;
using fakes::Send;
using fakes::SendInPieces;
using fakes::Step;

// The second value is the I/O time-out, so a script that stops matching ends in a failure after a
// stalled read and does not hang the run.
const net::Timeouts testTimeouts{5s, 5s};

// The capability list inside makes greet() send nothing, which leaves A1 for the first command of
// a test. The in-memory session further down copies this string during static initialisation, so
// it has to stay defined before it.
const std::string greeting = "* OK [CAPABILITY IMAP4rev1] ready\r\n";

// Every test dials a fake server that presents a certificate of the throwaway CA.
class ImapClient : public ::testing::Test {
protected:
    // As a fixture member it lives from before a test's first dial until after the clients in the
    // test body are gone.
    fakes::TrustOnly trust{fakes::TestCa::Shared().CaFile()};
};

// By the time this returns, the greeting has been read and any CAPABILITY exchange it called for
// is over, so a script has to provide for both.
base::Result<Client> connect(const FakeServer& server) { return Client::Connect(server.Endpoint(), testTimeouts); }

// Plays one greeting per case and checks how greet() maps it: OK, PREAUTH and BYE give a client in
// the matching state, while another status word, a response of another kind or an early end fails
// the connect. The script allows no command after the greeting, which holds because the OK and
// PREAUTH lines bring their capabilities along and a BYE leaves the client logged out.
TEST_F(ImapClient, GreetingDecidesTheState) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::string error;  // empty: the connect succeeds
        // Compared only when the connect succeeds; a failed one gives no client to ask.
        State state = State::NotAuthenticated;
        // None leaves the cause unchecked, as for the tagged, data, capability, continuation and
        // cut-off cases.
        base::Cause cause = base::Cause::None;
    };
    // clang-format off
    const Case cases[] = {
        {"OK", {Send(greeting), ExpectNothingMore()}, "", State::NotAuthenticated},
        {"PREAUTH", {Send("* PREAUTH [CAPABILITY IMAP4rev1] welcome\r\n"), ExpectNothingMore()}, "",
         State::Authenticated},
        // Nothing is sent after BYE, not even CAPABILITY.
        {"BYE", {Send("* BYE too busy\r\n"), ExpectNothingMore()}, "", State::LoggedOut},
        {"NO", {Send("* NO go away\r\n"), ExpectNothingMore()}, "invalid greeting received from server: NO",
         State::NotAuthenticated, base::Cause::BadGreeting},
        {"BAD", {Send("* BAD [ALERT] nope\r\n"), ExpectNothingMore()}, "invalid greeting received from server: BAD",
         State::NotAuthenticated, base::Cause::BadGreeting},
        {"text", {Send("hello there\r\n"), ExpectNothingMore()},
         "invalid greeting received from server: not a status response", State::NotAuthenticated,
         base::Cause::BadGreeting},
        // A POP3 server's greeting: the same text, and the fact that the other protocol answered.
        {"POP3 greeting", {Send("+OK POP3 ready\r\n"), ExpectNothingMore()},
         "invalid greeting received from server: not a status response", State::NotAuthenticated,
         base::Cause::OtherProtocol},
        {"POP3 refusal", {Send("-ERR busy\r\n"), ExpectNothingMore()},
         "invalid greeting received from server: not a status response", State::NotAuthenticated,
         base::Cause::OtherProtocol},
        {"tagged", {Send("A1 OK hi\r\n"), ExpectNothingMore()},
         "invalid greeting received from server: not a status response"},
        {"data", {Send("* 3 EXISTS\r\n"), ExpectNothingMore()},
         "invalid greeting received from server: not a status response"},
        {"capability", {Send("* CAPABILITY IMAP4rev1\r\n"), ExpectNothingMore()},
         "invalid greeting received from server: not a status response"},
        {"continuation", {Send("+ go\r\n"), ExpectNothingMore()},
         "invalid greeting received from server: not a status response"},
        {"closed", {Close()}, "imap: connection closed"},
        {"cut mid-line", {Send("* OK rea"), Close()}, "imap: connection closed"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // One server for each case, since a script plays a single conversation.
        FakeServer server(c.steps);
        {
            // The inner block destroys the client before the server is asked whether it finished.
            // ExpectNothingMore needs the end of the connection, which for a successful connect
            // comes from the client's destructor.
            auto client = connect(server);
            if (c.error.empty()) {
                ASSERT_TRUE(client) << c.name << ": " << client.error().Text();
                // A BYE greeting also gets here: the connect succeeds, and the ended session shows
                // only in the state.
                EXPECT_EQ(client->State(), c.state) << c.name;
            } else {
                ASSERT_FALSE(client) << c.name;
                EXPECT_EQ(client.error().Text(), c.error) << c.name;
                if (c.cause != base::Cause::None) {
                    EXPECT_EQ(client.error().Cause(), c.cause) << c.name;
                }
            }
        }
        // A failed connect closes the connection, so the server sees the end.
        EXPECT_TRUE(server.Finished()) << c.name << "\n" << server.Transcript();
    }
}

// Starts from greetings without a capability list, so greet() asks for one itself. It stops as
// soon as a list has arrived, whether in an untagged CAPABILITY or in the code of the completion,
// and gives up after A2; ExpectNothingMore would catch a third attempt.
TEST_F(ImapClient, AsksForCapabilitiesAtMostTwice) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
        // True when either literal extension should be known at the end, LITERAL+ or LITERAL-.
        bool literalPlus;
    };
    // clang-format off
    const Case cases[] = {
        {"first answer has the list",
         {Send("* OK ready\r\n"), Expect("A1 CAPABILITY"),
          Send("* CAPABILITY IMAP4rev1 LITERAL+\r\nA1 OK done\r\n"), ExpectNothingMore()},
         true},
        {"second answer has the list",
         {Send("* OK ready\r\n"), Expect("A1 CAPABILITY"), Send("A1 OK done\r\n"), Expect("A2 CAPABILITY"),
          Send("* CAPABILITY IMAP4rev1 literal-\r\nA2 OK done\r\n"), ExpectNothingMore()},
         true},
        {"both refused",
         {Send("* OK ready\r\n"), Expect("A1 CAPABILITY"), Send("A1 BAD no\r\n"), Expect("A2 CAPABILITY"),
          Send("A2 NO no\r\n"), ExpectNothingMore()},
         false},
        {"list in a completion code",
         {Send("* OK ready\r\n"), Expect("A1 CAPABILITY"), Send("A1 OK [CAPABILITY IMAP4rev1 LITERAL+] done\r\n"),
          ExpectNothingMore()},
         true},
    };
    // clang-format on
    for (const Case& c : cases) {
        FakeServer server(c.steps);
        {
            auto client = connect(server);
            // This holds for two refusals as well, because greet() discards the result of each
            // CAPABILITY.
            ASSERT_TRUE(client) << c.name << ": " << client.error().Text();
            // The second case sends "literal-" in lower case and still has to match, since
            // capability names reach the set upper-cased.
            EXPECT_EQ(client->Caps().contains("LITERAL+") || client->Caps().contains("LITERAL-"), c.literalPlus)
                << c.name;
        }
        EXPECT_TRUE(server.Finished()) << c.name << "\n" << server.Transcript();
    }
}

// The server closes instead of answering the first CAPABILITY. That read failure logs the client
// out but is not reported by the connect; the next command meets it.
TEST_F(ImapClient, CapabilityCutOffDoesNotFailTheConnect) {
    FakeServer server({Send("* OK ready\r\n"), Expect("A1 CAPABILITY"), Close()});
    {
        auto client = connect(server);
        ASSERT_TRUE(client) << client.error().Text();
        // Login passes its own checks, as the state is neither authenticated nor selected and no
        // capability is known, and then fails in start() on the logged-out state.
        auto login = client->Login("u", "p");
        ASSERT_FALSE(login);
        EXPECT_EQ(login.error().Text(), "imap: connection closed");
    }
    EXPECT_TRUE(server.Finished()) << server.Transcript();
    // greet() does make its second attempt, but start() refuses it before a tag is taken or a byte
    // written, so the server has received a single CAPABILITY.
    EXPECT_EQ(server.Received(), "A1 CAPABILITY\r\n");
}

// Checks the exact LOGIN line for each kind of value. Printable ASCII is quoted, with a backslash
// before a quote or backslash; anything else becomes a literal, which waits for a continuation
// request unless a literal extension is known and the value is small enough. The count in braces
// is in bytes: "p\xc3\xa4ss" is {5}.
TEST_F(ImapClient, LoginWritesStringsQuotedOrAsLiterals) {
    // Bytes of 0xe9 cannot be quoted, and 5000 is above the 4096 limit for a literal sent without
    // waiting, so the client must write {5000} without a plus even when LITERAL+ is known.
    const std::string longPassword(5000, '\xe9');
    struct Case {
        std::string name;
        // Appended directly after IMAP4rev1 in the greeting, which is why a non-empty value starts
        // with a space.
        std::string caps;
        std::string user;
        std::string password;
        // The steps between the greeting and the completion. Text after a literal continues on the
        // literal's last line, so a two-byte user is followed there by the quoted password; a
        // literal that holds a line break, such as the four bytes of "a\r\nb", reaches the server
        // as two lines.
        std::vector<Step> exchange;
    };
    // clang-format off
    const Case cases[] = {
        {"plain", "", "u", "p", {Expect("A1 LOGIN \"u\" \"p\"")}},
        {"quote and backslash", "", "a\"b", "c\\d\"", {Expect("A1 LOGIN \"a\\\"b\" \"c\\\\d\\\"\"")}},
        {"empty", "", "", "", {Expect("A1 LOGIN \"\" \"\"")}},
        {"non-ASCII, synchronising", "", "u", "p\xc3\xa4ss",
         {Expect("A1 LOGIN \"u\" {5}"), Send("+ go ahead\r\n"), Expect("p\xc3\xa4ss")}},
        {"non-ASCII user, synchronising", "", "\xc3\xbc", "p",
         {Expect("A1 LOGIN {2}"), Send("+ go ahead\r\n"), Expect("\xc3\xbc \"p\"")}},
        {"non-ASCII with LITERAL+", " LITERAL+", "u", "p\xc3\xa4ss",
         {Expect("A1 LOGIN \"u\" {5+}"), Expect("p\xc3\xa4ss")}},
        {"non-ASCII with LITERAL-", " LITERAL-", "u", "p\xc3\xa4ss",
         {Expect("A1 LOGIN \"u\" {5+}"), Expect("p\xc3\xa4ss")}},
        {"over 4096 bytes waits even with LITERAL+", " LITERAL+", "u", longPassword,
         {Expect("A1 LOGIN \"u\" {5000}"), Send("+ go\r\n"), Expect(longPassword)}},
        {"line break", "", "u", "a\r\nb", {Expect("A1 LOGIN \"u\" {4}"), Send("+ go\r\n"), Expect("a"), Expect("b")}},
        {"NUL", "", "u", std::string("a\0b", 3),
         {Expect("A1 LOGIN \"u\" {3}"), Send("+ go\r\n"), Expect(std::string("a\0b", 3))}},
        {"untagged before the continuation", "", "u", "\x7f",
         {Expect("A1 LOGIN \"u\" {1}"), Send("* OK still here\r\n+ go\r\n"), Expect("\x7f")}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The case's capabilities have to be in the greeting, since the client chooses the form of
        // a literal while it writes the LOGIN.
        std::vector<Step> steps{Send("* OK [CAPABILITY IMAP4rev1" + c.caps + "] ready\r\n")};
        steps.insert(steps.end(), c.exchange.begin(), c.exchange.end());
        // The completion brings a capability list of its own, so the login also passes through the
        // code that replaces the known set.
        steps.push_back(Send("A1 OK [CAPABILITY IMAP4rev1] logged in\r\n"));
        steps.push_back(ExpectNothingMore());
        FakeServer server(steps);
        {
            auto client = connect(server);
            ASSERT_TRUE(client) << c.name << ": " << client.error().Text();
            auto login = client->Login(c.user, c.password);
            EXPECT_TRUE(login) << c.name << ": " << login.error().Text();
            // Login changes the state only after its completion, so this also shows that the
            // literal exchange before it ran to its end.
            EXPECT_EQ(client->State(), State::Authenticated) << c.name;
        }
        EXPECT_TRUE(server.Finished()) << c.name << "\n" << server.Problems();
    }
}

// Collects the ways a login fails: refused by the server, with or without text and also while a
// literal is pending; cut off by the end of the connection; or stopped by the client before
// anything is sent. An untagged NO or a completion with another tag must not end the command, so
// in that case the text comes from the A1 line.
TEST_F(ImapClient, LoginFailures) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
        // The server's text without its bracketed code; when no text is left, the command name and
        // the status word take its place.
        std::string error;
        bool refused = false;  // the server refused the command
        // Not printable ASCII, so it goes out as a literal that waits for the server.
        std::string user = "u";
    };
    // clang-format off
    const Case cases[] = {
        {"NO with a code",
         {Send(greeting), Expect("A1 LOGIN \"u\" \"p\""), Send("A1 NO [AUTHENTICATIONFAILED] bad password\r\n")},
         "bad password", true},
        {"BAD without a code", {Send(greeting), Expect("A1 LOGIN \"u\" \"p\""), Send("A1 BAD what?\r\n")}, "what?",
         true},
        // A refusal without text still says what was refused.
        {"NO alone", {Send(greeting), Expect("A1 LOGIN \"u\" \"p\""), Send("A1 NO\r\n")}, "imap: LOGIN refused: NO",
         true},
        {"BAD alone", {Send(greeting), Expect("A1 LOGIN \"u\" \"p\""), Send("A1 BAD\r\n")}, "imap: LOGIN refused: BAD",
         true},
        {"NO with a code only",
         {Send(greeting), Expect("A1 LOGIN \"u\" \"p\""), Send("A1 NO [AUTHENTICATIONFAILED]\r\n")},
         "imap: LOGIN refused: NO", true},
        {"untagged NO is not the completion",
         {Send(greeting), Expect("A1 LOGIN \"u\" \"p\""),
          Send("* NO [ALERT] careful\r\nA9 NO other\r\nA1 NO refused\r\n")},
         "refused", true},
        {"literal refused", {Send(greeting), Expect("A1 LOGIN {1}"), Send("A1 NO [CANNOT] no literals here\r\n")},
         "no literals here", true, "\xc3"},
        {"literal refused without text", {Send(greeting), Expect("A1 LOGIN {1}"), Send("A1 NO\r\n")},
         "imap: LOGIN refused: NO", true, "\xc3"},
        {"literal refused with a code only", {Send(greeting), Expect("A1 LOGIN {2}"), Send("A1 BAD [CANNOT]\r\n")},
         "imap: LOGIN refused: BAD", true, "\xc3\xa4"},
        {"closed before the completion", {Send(greeting), Expect("A1 LOGIN \"u\" \"p\""), Close()},
         "imap: connection closed"},
        {"BYE in the middle",
         {Send(greeting), Expect("A1 LOGIN \"u\" \"p\""), Send("* BYE shutting down\r\n"), Close()},
         "imap: connection closed"},
        {"cut in a completion", {Send(greeting), Expect("A1 LOGIN \"u\" \"p\""), Send("A1 OK lo"), Close()},
         "imap: connection closed"},
        {"PREAUTH", {Send("* PREAUTH [CAPABILITY IMAP4rev1] hi\r\n")}, "Already logged in"},
        {"LOGINDISABLED in the greeting", {Send("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready\r\n")},
         "Login is disabled in current state"},
        {"LOGINDISABLED from CAPABILITY",
         {Send("* OK ready\r\n"), Expect("A1 CAPABILITY"), Send("* CAPABILITY IMAP4rev1 LOGINDISABLED\r\nA1 OK\r\n")},
         "Login is disabled in current state"},
        {"BYE greeting", {Send("* BYE go away\r\n")}, "imap: connection closed"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Copied because the case is const and a closing step may have to be added.
        std::vector<Step> steps = c.steps;
        // A script that ends in Close has ended the connection itself; every other one must also
        // show that the client sends nothing further.
        if (steps.back().What != Step::Kind::Close) steps.push_back(ExpectNothingMore());
        FakeServer server(steps);
        {
            auto client = connect(server);
            // The connect succeeds in every case, even for the PREAUTH and BYE greetings, so the
            // failure under test can come only from Login.
            ASSERT_TRUE(client) << c.name << ": " << client.error().Text();
            // The password is always quotable, so where a literal is expected it is the user:
            // "\xc3" gives {1} and "\xc3\xa4" gives {2}.
            auto login = client->Login(c.user, "p");
            ASSERT_FALSE(login) << c.name;
            EXPECT_EQ(login.error().Text(), c.error) << c.name;
            // Checked in both directions: a NO or BAD carries the cause Refused, while an ended
            // connection and the client's own checks must not carry it.
            EXPECT_EQ(login.error().Cause() == base::Cause::Refused, c.refused) << c.name;
        }
        // Nothing else was sent: a refused login sends no literal, and the checks before
        // sending send nothing at all.
        EXPECT_TRUE(server.Finished()) << c.name << "\n" << server.Transcript();
    }
}

// Select takes the count from an EXISTS response and lets the other untagged responses pass. The
// largest 32-bit number, 4294967295, is accepted, and 4294967296, one more, fails the command.
TEST_F(ImapClient, ExamineGivesTheMessageCount) {
    struct Case {
        std::string name;
        std::string answer;
        std::string error;  // empty: succeeds
        // Zero is also the expected result when the server completes the command without an
        // EXISTS.
        std::uint32_t count = 0;
    };
    // clang-format off
    const Case cases[] = {
        {"count among other responses",
         "* FLAGS (\\Answered \\Seen)\r\n* OK [PERMANENTFLAGS ()] none\r\n* 17 EXISTS\r\n* 0 RECENT\r\n"
         "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n* LIST (\"odd\" {3}\r\n)x)\r\nA2 OK [READ-ONLY] done\r\n",
         "", 17},
        {"largest count", "* 4294967295 EXISTS\r\nA2 OK [READ-ONLY] done\r\n", "", 4294967295u},
        {"no EXISTS", "A2 OK [READ-ONLY] done\r\n", "", 0},
        {"count beyond 32 bits", "* 4294967296 EXISTS\r\nA2 OK done\r\n", "imap: message number out of range"},
        {"refused", "A2 NO [NONEXISTENT] no such mailbox\r\n", "no such mailbox"},
        {"refused without text", "A2 BAD\r\n", "imap: EXAMINE refused: BAD"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // INBOX is an atom and so goes out without quotes. No step here waits for the end of the
        // connection, so the client may still be open when the server is asked whether it
        // finished.
        FakeServer server({Send(greeting), Expect("A1 LOGIN \"u\" \"p\""), Send("A1 OK\r\n"),
                           Expect("A2 EXAMINE INBOX"), Send(c.answer)});
        auto client = connect(server);
        ASSERT_TRUE(client) << c.name << ": " << client.error().Text();
        ASSERT_TRUE(client->Login("u", "p")) << c.name;
        auto status = client->Select("INBOX", true);
        if (c.error.empty()) {
            ASSERT_TRUE(status) << c.name << ": " << status.error().Text();
            EXPECT_EQ(status->Messages, c.count) << c.name;
            // Select starts from the readOnly it was given, and the READ-ONLY code in each
            // successful answer agrees with it.
            EXPECT_TRUE(status->ReadOnly) << c.name;
            EXPECT_EQ(client->State(), State::Selected) << c.name;
        } else {
            ASSERT_FALSE(status) << c.name;
            EXPECT_EQ(status.error().Text(), c.error) << c.name;
            // Select enters the selected state as its last step, so a refusal or an unreadable
            // count leaves the client merely authenticated.
            EXPECT_NE(client->State(), State::Selected) << c.name;
        }
        EXPECT_TRUE(server.Finished()) << c.name << "\n" << server.Transcript();
    }
}

// Checks the ID line built from the fields, that the server's own ID response is skipped, and that
// LastStatus tells a NO from a BAD where the error text alone would not. The last two cases hold
// bytes that a quoted string cannot carry, and Id sends nothing for them.
TEST_F(ImapClient, IdSendsTheFieldsAndTellsNoFromBad) {
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string name;
        Fields fields;
        // When empty, neither this nor the answer becomes a step of the script.
        std::string line;  // empty: nothing may be sent
        std::string answer;
        std::string error;  // empty: succeeds
        // For fields rejected before sending this stays Ok, the status of the LOGIN completion,
        // because no later completion was read.
        Status last = Status::Ok;
    };
    const Fields named = {{"name", "ferrow"}, {"version", "1.0.0"}};
    // Names and values alternate in one parenthesised list, each quoted by itself and in the order
    // of the vector.
    const std::string namedLine = "A2 ID (\"name\" \"ferrow\" \"version\" \"1.0.0\")";
    // clang-format off
    const Case cases[] = {
        {"server's own ID skipped", named, namedLine,
         "* ID (\"name\" {4}\r\nsrv1 \"os\" NIL)\r\nA2 OK ID completed\r\n", ""},
        {"server's ID NIL", named, namedLine, "* ID NIL\r\nA2 OK done\r\n", ""},
        {"quote and backslash", {{"name", "a\"b\\c"}}, "A2 ID (\"name\" \"a\\\"b\\\\c\")", "A2 OK\r\n", ""},
        {"no fields", {}, "A2 ID NIL", "A2 OK\r\n", ""},
        {"NO", named, namedLine, "A2 NO not now\r\n", "not now", Status::No},
        {"BAD", named, namedLine, "A2 BAD [CLIENTBUG] unknown command\r\n", "unknown command", Status::Bad},
        {"line break in a value", {{"name", "a\r\nA9 LOGOUT"}}, "", "", "imap: ID field is not printable ASCII"},
        {"byte outside ASCII in a name", {{"n\xc3\xa4me", "x"}}, "", "", "imap: ID field is not printable ASCII"},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<Step> steps{Send(greeting), Expect("A1 LOGIN \"u\" \"p\""), Send("A1 OK\r\n")};
        // Without a line the script goes from the LOGIN completion straight to ExpectNothingMore,
        // so any ID command at all would fail the case.
        if (!c.line.empty()) {
            steps.push_back(Expect(c.line));
            steps.push_back(Send(c.answer));
        }
        steps.push_back(ExpectNothingMore());
        FakeServer server(steps);
        {
            auto client = connect(server);
            ASSERT_TRUE(client) << c.name << ": " << client.error().Text();
            ASSERT_TRUE(client->Login("u", "p")) << c.name;
            auto id = client->Id(c.fields);
            if (c.error.empty()) {
                EXPECT_TRUE(id) << c.name << ": " << id.error().Text();
            } else {
                ASSERT_FALSE(id) << c.name;
                EXPECT_EQ(id.error().Text(), c.error) << c.name;
            }
            EXPECT_EQ(client->LastStatus(), c.last) << c.name;
            // ID leaves the session as it was, even when the server answers NO or BAD.
            EXPECT_EQ(client->State(), State::Authenticated) << c.name;
        }
        EXPECT_TRUE(server.Finished()) << c.name << "\n" << server.Transcript();
    }
}

// A session up to a selected INBOX, for the fetch tests.
std::vector<Step> selected(std::vector<Step> more) {
    // These steps use up the tags A1 and A2, so the steps passed in must expect A3 for their first
    // command.
    std::vector<Step> steps{Send(greeting), Expect("A1 LOGIN \"u\" \"p\""), Send("A1 OK\r\n"),
                            Expect("A2 EXAMINE INBOX"), Send("* 100 EXISTS\r\nA2 OK [READ-ONLY] done\r\n")};
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// The client's side of the script from selected(): it must issue the same commands in the same
// order, or the tags stop matching. The first failure is returned in place of the client, and a
// finished client is moved out with its connection and selection.
base::Result<Client> selectedClient(const FakeServer& server) {
    ASSIGN_OR_RETURN(Client client, connect(server));
    RETURN_IF_ERROR(client.Login("u", "p"));
    RETURN_IF_ERROR(client.Select("INBOX", true));
    return base::Result<Client>(std::move(client));
}

// One FETCH response with an envelope and the body as a literal. The count is the body's size in
// bytes, so fetchLine(1, "a") ends in BODY[] {1}, a line break, then "a)" and a line break.
// Because the body is counted, it may hold line breaks or text that looks like a response.
std::string fetchLine(std::uint32_t seq, std::string_view body) {
    return "* " + std::to_string(seq) + " FETCH (ENVELOPE (\"d\" \"s\" NIL NIL NIL NIL NIL NIL NIL \"<id>\") BODY[] {" +
           std::to_string(body.size()) + "}\r\n" + std::string(body) + ")\r\n";
}

// A whole FETCH in steps, as the mail reader drives it: every result, and how it ended.
struct Fetched {
    // Each step appends here, so results from before a failure are kept beside it.
    std::vector<FetchResult> Results;
    // Success unless BeginFetch or one of the steps failed, in which case it holds that failure.
    base::Result<> End;
};

// Begins the FETCH and repeats FetchSome until it gives true or fails. A step may add nothing
// without being the last one, so the loop goes by the returned value and not by the number of
// results.
Fetched fetchAll(Client& client, const SequenceSet& set, std::string_view items) {
    Fetched out;
    // When this fails, the loop body is not entered and End keeps the failure.
    out.End = client.BeginFetch(set, items);
    // Each step reads or handles what an earlier read framed, so the loop ends with the input.
    for (bool done = !out.End; !done;) {
        auto step = client.FetchSome(out.Results);
        if (!step) out.End = base::Fail(step.error());
        // The value is looked at only when the step succeeded; a failed step ends the loop through
        // the first half of the condition.
        done = !step || *step;
    }
    return out;
}

// Asks for 91:100 and gets responses out of order and partly outside the set. Numbers 5 and 101
// are dropped by the set check and the EXPUNGE is no FETCH response, which leaves 92, 91, 93 and
// 100 in the order the server sent them.
TEST_F(ImapClient, FetchDeliversResultsInTheSetInServerOrder) {
    // The last line looks like the completion of A3. It must stay part of the body, as the framer
    // takes a literal by its byte count and not by its lines.
    const std::string body = "Subject: x\r\n\r\nA3 OK not the end\r\n";
    FakeServer server(selected({Expect("A3 FETCH 91:100 (ENVELOPE BODY[])"),
                                Send("* 92 FETCH (FLAGS (\\Seen))\r\n" + fetchLine(91, body) + fetchLine(5, "outside") +
                                     "* 93 FETCH (BODY[] NIL)\r\n* 101 FETCH (BODY[] \"outside\")\r\n* 3 EXPUNGE\r\n"),
                                SendInPieces(fetchLine(100, body) + "A3 OK done\r\n", 7)}));
    auto client = selectedClient(server);
    ASSERT_TRUE(client) << client.error().Text();

    const Fetched fetched = fetchAll(*client, SequenceSet(91, 100), "(ENVELOPE BODY[])");
    EXPECT_TRUE(fetched.End) << fetched.End.error().Text();
    const std::vector<FetchResult>& got = fetched.Results;
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].SeqNum, 92u);
    // A response with only FLAGS still gives a result, just without a section, so a number in the
    // results does not mean that a body came with it.
    EXPECT_TRUE(got[0].Sections.empty());
    EXPECT_EQ(got[1].SeqNum, 91u);
    // The key is the text between the brackets, which for BODY[] is empty.
    EXPECT_EQ(got[1].Sections.at(""), body);
    ASSERT_TRUE(got[1].Envelope);
    // The envelope is handed on as the text from the wire, parentheses included.
    EXPECT_EQ(*got[1].Envelope, "(\"d\" \"s\" NIL NIL NIL NIL NIL NIL NIL \"<id>\")");
    EXPECT_EQ(got[2].SeqNum, 93u);
    // A NIL body keeps its key and has no content, which differs from a section the server did not
    // send, as in the first result.
    ASSERT_TRUE(got[2].Sections.contains(""));
    EXPECT_FALSE(got[2].Sections.at(""));
    // This response and the completion were sent in small pieces, so it also shows a response put
    // together from several reads.
    EXPECT_EQ(got[3].SeqNum, 100u);
    EXPECT_EQ(got[3].Sections.at(""), body);
    EXPECT_TRUE(server.Finished()) << server.Transcript();
}

// Each case breaks the FETCH in another place: by a refusal, by a closed connection, by a body of
// the wrong type or by bytes the framer cannot split. In the last case one whole response precedes
// the broken size; fillFrames keeps the error back until that response is handed out, so one
// result is delivered and the following step fails.
TEST_F(ImapClient, FetchFailsWithTheResultsBeforeTheFailure) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::string error;
        // The number of whole, usable responses that came before the failure.
        std::size_t delivered;
    };
    // clang-format off
    const Case cases[] = {
        {"NO after two",
         {Expect("A3 FETCH 1:5 (BODY[])"), Send(fetchLine(1, "a") + fetchLine(2, "b") + "A3 NO [SERVERBUG] broke\r\n")},
         "broke", 2},
        {"BAD", {Expect("A3 FETCH 1:5 (BODY[])"), Send("A3 BAD [CLIENTBUG] no such message\r\n")}, "no such message",
         0},
        {"cut after one", {Expect("A3 FETCH 1:5 (BODY[])"), Send(fetchLine(1, "a")), Close()},
         "imap: connection closed", 1},
        {"cut inside a literal", {Expect("A3 FETCH 1:5 (BODY[])"), Send("* 1 FETCH (BODY[] {10}\r\nabc"), Close()},
         "imap: connection closed", 0},
        {"unreadable response", {Expect("A3 FETCH 1:5 (BODY[])"), Send("* 1 FETCH (BODY[] (\"list\"))\r\nA3 OK\r\n")},
         "imap: body section is not a string", 0},
        {"malformed literal size", {Expect("A3 FETCH 1:5 (BODY[])"), Send("* 1 FETCH (BODY[] {12a}\r\nA3 OK\r\n")},
         "imap: invalid literal size", 0},
        // Arriving in one read with the broken bytes, the whole response before them still counts.
        {"malformed literal size after a whole response",
         {Expect("A3 FETCH 1:5 (BODY[])"), Send(fetchLine(1, "a") + "* 2 FETCH (BODY[] {-5}\r\nA3 OK\r\n")},
         "imap: invalid literal size", 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        FakeServer server(selected(c.steps));
        auto client = selectedClient(server);
        ASSERT_TRUE(client) << c.name << ": " << client.error().Text();
        // Every script expects this set, written 1:5, so responses 1 and 2 are inside it and the
        // set check drops nothing.
        const Fetched fetched = fetchAll(*client, SequenceSet(1, 5), "(BODY[])");
        ASSERT_FALSE(fetched.End) << c.name;
        EXPECT_EQ(fetched.End.error().Text(), c.error) << c.name;
        EXPECT_EQ(fetched.Results.size(), c.delivered) << c.name;
    }
}

// The client is logged in but has no mailbox, so BeginFetch stops at its state check without
// taking a tag or writing anything, as the closing step of the script confirms.
TEST_F(ImapClient, FetchWithoutSelectionSendsNothing) {
    FakeServer server({Send(greeting), Expect("A1 LOGIN \"u\" \"p\""), Send("A1 OK\r\n"), ExpectNothingMore()});
    {
        auto client = connect(server);
        ASSERT_TRUE(client) << client.error().Text();
        ASSERT_TRUE(client->Login("u", "p"));
        auto begun = client->BeginFetch(SequenceSet(1, 1), "(BODY[])");
        ASSERT_FALSE(begun);
        EXPECT_EQ(begun.error().Text(), "No mailbox selected");
        // No FETCH is under way: a step reads nothing and gives the end.
        std::vector<FetchResult> results;
        auto step = client->FetchSome(results);
        ASSERT_TRUE(step);
        EXPECT_TRUE(*step);
        EXPECT_TRUE(results.empty());
    }
    EXPECT_TRUE(server.Finished()) << server.Transcript();
}

// The state changes only as commands complete, and logging out is final: a BYE, a failed
// write or read, or a logout end the session, also when the command under way still
// completes, and every later command fails without sending anything.
TEST(ImapClientState, ChangesAsCommandsCompleteAndEndsForGood) {
    // The calls a case can make on the client; the switch below maps each to one method with fixed
    // arguments.
    enum class Op { Login, Examine, Fetch, Logout };
    // Hides fakes::Step inside this test: a step here is one call on the client, not one action of
    // a server.
    struct Step {
        Op op;
        bool ok;
        // The state expected after the call, also when the call fails.
        State after;
    };
    // In the first case the refused second EXAMINE gives up the earlier selection, so the fetch
    // fails before a tag is taken and LOGOUT becomes A4. In the BYE case the login still succeeds,
    // yet the state stays logged out because enter() does not leave that state.
    struct Case {
        std::string name;
        std::deque<std::string> pieces;  // after the greeting, one per read
        // Calls count from 0. With 3, the greeting's read is 0, the LOGIN write 1, the read of its
        // completion 2, and the EXAMINE write is the one that fails.
        int failAt;                      // the I/O call that breaks the connection; -1 for none
        std::vector<Step> steps;
        // All the client may have written by the end. A command that fails before sending leaves
        // no trace here, and neither does the EXAMINE whose write fails.
        std::string written;
    };
    const std::string login = "A1 LOGIN \"u\" \"p\"\r\n";
    // clang-format off
    const Case cases[] = {
        {"a session", {"A1 OK\r\n", "* 2 EXISTS\r\nA2 OK\r\n", "A3 NO no such mailbox\r\n"}, -1,
         {{Op::Login, true, State::Authenticated}, {Op::Examine, true, State::Selected},
          {Op::Examine, false, State::Authenticated}, {Op::Fetch, false, State::Authenticated},
          {Op::Logout, true, State::LoggedOut}, {Op::Login, false, State::LoggedOut}},
         login + "A2 EXAMINE INBOX\r\nA3 EXAMINE INBOX\r\nA4 LOGOUT\r\n"},
        {"BYE before the completion", {"* BYE going away\r\nA1 OK\r\n"}, -1,
         {{Op::Login, true, State::LoggedOut}, {Op::Examine, false, State::LoggedOut},
          {Op::Logout, false, State::LoggedOut}},
         login},
        {"a failed write", {"A1 OK\r\n"}, 3,
         {{Op::Login, true, State::Authenticated}, {Op::Examine, false, State::LoggedOut},
          {Op::Fetch, false, State::LoggedOut}},
         login},
        {"the connection ends", {"A1 OK\r\n", "* 2 EXI"}, -1,
         {{Op::Login, true, State::Authenticated}, {Op::Examine, false, State::LoggedOut},
          {Op::Login, false, State::LoggedOut}},
         login + "A2 EXAMINE INBOX\r\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::deque<std::string> pieces = c.pieces;
        // Open reads the greeting first, so it has to come before the case's own pieces.
        pieces.push_front(greeting);
        std::string written;
        // The connection records the client's output in the string it is given, which is declared
        // before the client and so outlives it.
        auto conn = std::make_unique<fakes::MemoryConn>(std::move(pieces), written);
        conn->FailAt(c.failAt);
        auto client = Client::Open(std::move(conn));
        ASSERT_TRUE(client) << c.name;
        ASSERT_EQ(client->State(), State::NotAuthenticated) << c.name;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            // The failure's text, or nothing when the command succeeded.
            const auto failure = [](const auto& r) { return r ? std::nullopt : std::optional(r.error().Text()); };
            std::optional<std::string> failed;
            switch (step.op) {
            case Op::Login: failed = failure(client->Login("u", "p")); break;
            case Op::Examine: failed = failure(client->Select("INBOX", true)); break;
            // Only the start of a FETCH is tried, which is enough because BeginFetch is expected
            // to fail wherever a case uses it.
            case Op::Fetch: failed = failure(client->BeginFetch(SequenceSet(1, 2), "(BODY[])")); break;
            case Op::Logout: failed = failure(client->SendLogout()); break;
            }
            // An empty optional means success, hence the negation.
            EXPECT_EQ(!failed, step.ok) << c.name << ", step " << i;
            EXPECT_EQ(client->State(), step.after) << c.name << ", step " << i;
            // Once the session has ended, every command fails as on a closed connection.
            if (failed && i > 0 && c.steps[i - 1].after == State::LoggedOut) {
                EXPECT_EQ(*failed, "imap: connection closed") << c.name << ", step " << i;
            }
        }
        EXPECT_EQ(written, c.written) << c.name;
    }
}

// FETCH in steps over a connection whose every read gives one scripted piece: each step
// gives the responses that its read completes, a response split between two reads comes
// with the second, a step reads only once the responses read before are all handled, and
// once the FETCH has ended or failed a step gives nothing.
TEST(ImapFetchSteps, EachStepGivesWhatOneReadCompletes) {
    // Cut after 20 bytes in two of the cases, which leaves a response that no step may deliver
    // until the rest has arrived.
    const std::string third = fetchLine(3, "Subject: three\r\n\r\n");
    struct Case {
        std::string name;
        std::deque<std::string> pieces;
        // One entry for each FetchSome call. An empty entry is a step that reads something without
        // getting a result, for example a completion that arrives alone. In the first case {3, 3}
        // is response 3 completed by the second read plus a FLAGS response for the same number,
        // while 9 lies outside 1:3.
        std::vector<std::vector<std::uint32_t>> steps;  // the numbers each step gives
        std::string error;                              // of the last step that reads
    };
    // clang-format off
    const Case cases[] = {
        {"responses across reads",
         {fetchLine(1, "a") + fetchLine(2, "b") + third.substr(0, 20),
          third.substr(20) + "* 3 FETCH (FLAGS (\\Seen))\r\n* 9 FETCH (FLAGS ())\r\n",
          "A3 OK done\r\n"},
         {{1, 2}, {3, 3}, {}}, ""},
        {"completion in the read of the last response",
         {fetchLine(1, "a") + "A3 OK done\r\n"},
         {{1}}, ""},
        {"unreadable response after a whole one",
         {fetchLine(1, "a") + "* 2 FETCH (BODY[] (\"list\"))\r\n" + fetchLine(3, "c")},
         {{1}}, "imap: body section is not a string"},
        {"cut after a whole response", {fetchLine(1, "a"), third.substr(0, 20)},
         {{1}, {}}, "imap: connection closed"},
        // Passed over without a read of their own: the results before them are not held back.
        {"a continuation request after a response",
         {fetchLine(1, "a") + "+ x\r\n", fetchLine(2, "b") + "A3 OK done\r\n"},
         {{1}, {2}}, ""},
        {"another command's completion after a response, and one alone",
         {fetchLine(1, "a") + "A0 OK x\r\n", "A0 OK y\r\n", fetchLine(2, "b") + "A3 OK done\r\n"},
         {{1}, {}, {2}}, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        // One piece each for Open, Login and Select, whose reads use them up exactly; the first
        // FetchSome therefore starts with the first piece of the case.
        std::deque<std::string> pieces = {greeting, "A1 OK\r\n", "* 3 EXISTS\r\nA2 OK done\r\n"};
        pieces.insert(pieces.end(), c.pieces.begin(), c.pieces.end());
        std::string written;
        auto client = Client::Open(std::make_unique<fakes::MemoryConn>(std::move(pieces), written));
        ASSERT_TRUE(client) << c.name;
        ASSERT_TRUE(client->Login("u", "p")) << c.name;
        ASSERT_TRUE(client->Select("INBOX", true)) << c.name;
        // Writes the command and reads nothing, so the pieces of the case are left for the steps.
        ASSERT_TRUE(client->BeginFetch(SequenceSet(1, 3), "(BODY[])")) << c.name;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            std::vector<FetchResult> results;
            auto step = client->FetchSome(results);
            const bool last = i + 1 == c.steps.size();
            std::vector<std::uint32_t> got;
            for (const FetchResult& r : results) got.push_back(r.SeqNum);
            // Compared before the outcome is looked at, since a failing step may have appended
            // results too: an unreadable response 2 still leaves number 1 in the same step.
            EXPECT_EQ(got, c.steps[i]) << c.name << ", step " << i;
            if (last && !c.error.empty()) {
                ASSERT_FALSE(step) << c.name;
                EXPECT_EQ(step.error().Text(), c.error) << c.name;
            } else {
                ASSERT_TRUE(step) << c.name << ", step " << i << ": " << step.error().Text();
                // Every step before the last gives false, and the last gives true because its read
                // brought the completion.
                EXPECT_EQ(*step, last) << c.name << ", step " << i;
            }
        }
        std::vector<FetchResult> after;
        // Once ended, FetchSome returns before it looks at the buffer. In the unreadable case
        // response 3 is already framed by then and still must not appear.
        auto over = client->FetchSome(after);
        ASSERT_TRUE(over) << c.name;
        EXPECT_TRUE(*over) << c.name;
        EXPECT_TRUE(after.empty()) << c.name;
        // Responses that were passed over cause no further writes; the three commands are all that
        // went out.
        EXPECT_EQ(written, "A1 LOGIN \"u\" \"p\"\r\nA2 EXAMINE INBOX\r\nA3 FETCH 1:3 (BODY[])\r\n") << c.name;
    }
}

// The server announces a body of 99999999999 bytes, sends a few and closes. The command must end
// as a closed connection, without memory being set aside for the announced size.
TEST_F(ImapClient, HugeLiteralThenCloseFailsWithoutReservingIt) {
    FakeServer server(
        selected({Expect("A3 FETCH 1 (BODY[])"), Send("* 1 FETCH (BODY[] {99999999999}\r\nFrom: a\r\n"), Close()}));
    auto client = selectedClient(server);
    ASSERT_TRUE(client) << client.error().Text();
    // Reset after the connection and the selection are set up, so the allocations made for those
    // do not count towards the limit below.
    support::ResetLargestAllocation();
    const Fetched fetched = fetchAll(*client, SequenceSet(1, 1), "(BODY[])");
    ASSERT_FALSE(fetched.End);
    EXPECT_EQ(fetched.End.error().Text(), "imap: connection closed");
    // 16 shifted left by 20 is 16777216 bytes, 16 MiB: far below the announced size, with plenty
    // of room for the few bytes that did arrive.
    EXPECT_LT(support::LargestAllocation(), std::size_t{16} << 20);
}

// SendLogout writes LOGOUT and closes at once: the server that never answers sees the
// close. After a BYE greeting nothing is sent.
TEST_F(ImapClient, SendLogoutClosesWithoutTheAnswer) {
    struct Case {
        std::string name;
        std::vector<Step> script;
        // Whether LOGOUT goes out, which is also whether SendLogout succeeds.
        bool sent;
    };
    // clang-format off
    const Case cases[] = {
        {"never answered", {Send(greeting), Expect("A1 LOGOUT"), ExpectNothingMore()}, true},
        {"after a BYE greeting", {Send("* BYE going away\r\n"), ExpectNothingMore()}, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        FakeServer server(c.script);
        auto client = connect(server);
        ASSERT_TRUE(client) << c.name << ": " << client.error().Text();
        auto ended = client->SendLogout();
        EXPECT_EQ(ended.has_value(), c.sent) << c.name;
        // Holds on both paths, because SendLogout closes the connection as it leaves, whether or
        // not it wrote anything.
        EXPECT_EQ(client->State(), State::LoggedOut) << c.name;
        // The client still exists at this point, so the end that the server saw came from
        // SendLogout and not from the destructor.
        EXPECT_TRUE(server.Finished()) << c.name << "\n" << server.Transcript();
        // The connection object is gone by now; start() checks the state first and fails before
        // any write would need it.
        auto again = client->Login("u", "p");
        ASSERT_FALSE(again) << c.name;
        EXPECT_EQ(again.error().Text(), "imap: connection closed") << c.name;
    }
}

// The server takes the LOGIN and then stays silent, so the wait for the completion has to end by
// the I/O time-out.
TEST_F(ImapClient, SilentServerHitsTheIoTimeout) {
    FakeServer server({Send(greeting), Expect("A1 LOGIN \"u\" \"p\""), fakes::Stall()});
    // Dials directly and not through connect(), in order to shorten the second value to 200 ms and
    // keep the test quick.
    auto client = Client::Connect(server.Endpoint(), net::Timeouts{5s, 200ms});
    ASSERT_TRUE(client) << client.error().Text();
    auto login = client->Login("u", "p");
    ASSERT_FALSE(login);
    // The kind survives because fillFrames replaces only an end of stream with its own "connection
    // closed" error; other read errors are passed on as they are.
    EXPECT_TRUE(login.error().Is(base::Error::Kind::Timeout)) << login.error().Text();
}

// A whole session in memory, read in pieces of every size down to one byte. It ends with
// the LOGOUT, whose answer the client does not wait for.
const std::deque<std::string> session = {
    greeting,
    "A1 OK logged in\r\n",
    "* 2 EXISTS\r\nA2 OK [READ-ONLY] done\r\n",
    fetchLine(1, "Subject: one\r\n\r\n{5}\r\nA3 OK\r\n") + fetchLine(2, "Subject: two\r\n\r\n") + "A3 OK done\r\n",
};

// Runs the session over a memory connection; gives every failure text met on the way.
std::vector<std::string> runSession(std::deque<std::string> pieces, std::string& written, int& calls, int failAt,
                                    std::vector<FetchResult>& results) {
    std::vector<std::string> failures;
    auto conn = std::make_unique<fakes::MemoryConn>(std::move(pieces), written);
    // The counter belongs to the caller, which can read the number of I/O calls after the
    // connection is gone.
    conn->FailAt(failAt).CountCalls(calls);
    auto client = Client::Open(std::move(conn));
    // Without a client there is nothing more to run; the results are left as the caller passed
    // them in.
    if (!client) return {client.error().Text()};
    // A failure here does not end the run: the later commands are still issued, so their failures
    // show how a session behaves after its connection has broken.
    if (auto r = client->Login("u", "p"); !r) failures.push_back(r.error().Text());
    if (auto r = client->Select("INBOX", true); !r) failures.push_back(r.error().Text());
    Fetched fetched = fetchAll(*client, SequenceSet(1, 2), "(ENVELOPE BODY[])");
    if (!fetched.End) failures.push_back(fetched.End.error().Text());
    results = std::move(fetched.Results);
    if (auto r = client->SendLogout(); !r) failures.push_back(r.error().Text());
    return failures;
}

// Joins the whole session and cuts it again without regard to response borders, the last piece
// taking what is left. Answers can thus arrive before their command is written; the client keeps
// them framed until that command reads them.
std::deque<std::string> inPieces(std::size_t size) {
    std::string all;
    for (const std::string& s : session) all += s;
    std::deque<std::string> out;
    for (std::size_t i = 0; i < all.size(); i += size) out.push_back(all.substr(i, size));
    return out;
}

TEST(ImapSession, SameResultsWhateverTheReadSizes) {
    // At 1 every response is spread over many reads; 100000 is longer than the session, so all of
    // it, from the greeting to the last completion, arrives in the first read.
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{100000}}) {
        std::string written;
        int calls = 0;
        std::vector<FetchResult> results;
        EXPECT_TRUE(runSession(inPieces(size), written, calls, -1, results).empty()) << "pieces of " << size;
        EXPECT_EQ(written,
                  "A1 LOGIN \"u\" \"p\"\r\nA2 EXAMINE INBOX\r\nA3 FETCH 1:2 (ENVELOPE BODY[])\r\nA4 LOGOUT\r\n")
            << "pieces of " << size;
        ASSERT_EQ(results.size(), 2u) << "pieces of " << size;
        // The body holds what looks like a literal size and like the completion of A3; both must
        // come back as plain content at every read size.
        EXPECT_EQ(results[0].Sections.at(""), "Subject: one\r\n\r\n{5}\r\nA3 OK\r\n") << "pieces of " << size;
        EXPECT_EQ(results[1].Sections.at(""), "Subject: two\r\n\r\n") << "pieces of " << size;
    }
}

// Runs the session once undisturbed to count its I/O calls, then once for each call with that call
// failing, so every read and write of the session is broken in turn.
TEST(ImapSession, EveryFailedIoCallEndsCleanly) {
    std::string written;
    int total = 0;
    std::vector<FetchResult> results;
    ASSERT_TRUE(runSession(session, written, total, -1, results).empty());
    for (int n = 0; n < total; ++n) {
        int calls = 0;
        // runSession does not touch the results when Open fails, so what an earlier round left has
        // to be removed here.
        results.clear();
        const std::vector<std::string> failures = runSession(session, written, calls, n, results);
        // Each call belongs to a command or to the greeting, so no injected failure may pass
        // unnoticed.
        ASSERT_FALSE(failures.empty()) << "I/O call " << n;
        // The first failure is the injected one; later commands meet the ended connection
        // or the missing selection.
        EXPECT_EQ(failures.front(), "net: injected failure") << "I/O call " << n;
        // Starts behind the injected failure. When the LOGOUT write is the one that fails, there
        // is no later command and the loop does not run.
        for (std::size_t i = 1; i < failures.size(); ++i)
            EXPECT_TRUE(failures[i] == "imap: connection closed" || failures[i] == "No mailbox selected")
                << "I/O call " << n << ": " << failures[i];
    }
}

// Checks that the written form and the membership test agree on each kind of range. In 1:* the end
// of 0 counts as 4294967295, so that number is inside while 0 itself is not; 10:5 is written in
// the order given, yet Contains swaps the ends and takes 5 to 10.
TEST(SequenceSet, WireAndMembership) {
    struct Case {
        SequenceSet set;
        std::string wire;
        // Numbers that must lie inside the set and numbers that must not, chosen at the ends of
        // the range and just beyond them.
        std::vector<std::uint32_t> in, out;
    };
    // clang-format off
    const Case cases[] = {
        {SequenceSet(91, 100), "91:100", {91, 95, 100}, {90, 101, 0}},
        {SequenceSet(100, 100), "100", {100}, {99, 101}},
        {SequenceSet(1, 0), "1:*", {1, 4294967295u}, {0}},
        {SequenceSet(10, 5), "10:5", {5, 10}, {4, 11}},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(c.set.Wire(), c.wire);
        for (std::uint32_t n : c.in) EXPECT_TRUE(c.set.Contains(n)) << c.wire << " " << n;
        for (std::uint32_t n : c.out) EXPECT_FALSE(c.set.Contains(n)) << c.wire << " " << n;
    }
}

}  // namespace
}  // namespace imap
