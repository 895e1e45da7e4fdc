// The built command against hostile and broken servers: what it prints, how it ends, and
// what it sent. Every run is bounded by the time-out of the run itself; the waits that only
// the readers' own time-outs can end are driven through the readers with short ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "email_internal.hpp"
#include "platform/base/error.hpp"
#include "platform/strconv/strconv.hpp"
#include "tests/e2e/run.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/faults/support.hpp"
#include "tests/support/stderr_capture.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;
using fakes::Close;
using fakes::CloseAbruptly;
using fakes::Expect;
using fakes::ExpectNothingMore;
using fakes::Send;
using fakes::Stall;
using fakes::Step;

// Longer than the bound of one line (8 MiB) of both clients.
const std::string overLongLine(9u << 20, 'x');

std::string message(int n) {
    return "Date: Mon, 1 Jan 2024 10:0" + std::to_string(n) + ":00 +0000\r\nFrom: a@example.org\r\nSubject: m" +
           std::to_string(n) + "\r\n\r\nbody of m" + std::to_string(n) + "\r\n";
}

// What the command prints for message(n) in text mode.
std::string block(int n) {
    return "@24-01-01T10:0" + std::to_string(n) + "Z @a@example.org: \n\tm" + std::to_string(n) + ": \n\tbody of m" +
           std::to_string(n) + "\n\n";
}

std::string fetch(int seq, int n) {
    const std::string m = message(n);
    return "* " + std::to_string(seq) + " FETCH (BODY[] {" + std::to_string(m.size()) + "}\r\n" + m + ")\r\n";
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string imapGreeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n";

std::string loginLine(const Account& a) { return "A1 LOGIN \"" + a.User + "\" \"" + a.Password + "\""; }

// Greeting, LOGIN and EXAMINE of an INBOX whose EXISTS response gives `exists`.
std::vector<Step> imapSelected(const Account& a, const std::string& exists) {
    return {Send(imapGreeting), Expect(loginLine(a)), Send("A1 OK logged in\r\n"), Expect("A2 EXAMINE INBOX"),
            Send("* " + exists + " EXISTS\r\nA2 OK [READ-ONLY] done\r\n")};
}

std::string imapSent(const Account& a, const std::string& fetchSet = "") {
    std::string out = loginLine(a) + "\r\nA2 EXAMINE INBOX\r\n";
    if (!fetchSet.empty()) out += "A3 FETCH " + fetchSet + " (ENVELOPE BODY[])\r\n";
    return out;
}

const std::vector<Step> logout = {Expect("A4 LOGOUT"), Send("* BYE\r\nA4 OK done\r\n"), ExpectNothingMore()};

// The greeting and the answer to CAPA of a server that knows no CAPA, so the conversation
// goes one command at a time.
const std::vector<Step> pop3Greeted = {Send("+OK ready\r\n"), Expect("CAPA"), Send("-ERR unknown command\r\n")};

std::vector<Step> pop3LoggedIn(const Account& a) {
    return pop3Greeted + std::vector<Step>{Expect("USER " + a.User), Send("+OK\r\n"), Expect("PASS " + a.Password),
                                           Send("+OK logged in\r\n")};
}

std::string pop3Sent(const Account& a) { return "CAPA\r\nUSER " + a.User + "\r\nPASS " + a.Password + "\r\n"; }

const std::vector<Step> reset = {Expect("RSET"), Send("+OK\r\n"), ExpectNothingMore()};

// Whether some log line of `err` holds `text` after its time stamp; a `text` ending in "*"
// matches by its start.
bool hasLogLine(std::string_view err, std::string_view text) {
    const bool prefix = text.ends_with('*');
    if (prefix) text.remove_suffix(1);
    while (!err.empty()) {
        const std::size_t nl = err.find('\n');
        const std::string_view stamped = err.substr(0, nl);
        err.remove_prefix(nl == std::string_view::npos ? err.size() : nl + 1);
        const std::string_view line = support::WithoutStamp(stamped);
        if (line == stamped) continue;
        if (prefix ? line.starts_with(text) : line == text) return true;
    }
    return false;
}

// The bound of the command's resident set in these runs: the over-long lines are bounded at
// 8 MiB by the readers, the messages are tiny. The sanitizers' own memory comes on top.
long rssBoundKiB() { return Sanitized() ? 512 * 1024 : 64 * 1024; }

struct Case {
    std::string name;
    Protocol via;
    std::vector<Step> steps;
    std::vector<std::string> flags;
    int exit;
    std::string out;
    // For exit status 2 the last line of standard error; for 0 a line it must hold ("" for none).
    std::string err;
    // What the client must have sent, exactly; any of these (a write that a closed
    // connection may or may not let through).
    std::vector<std::string> sent;
    // Whether the script must have run to its end.
    bool finished = true;
    bool stalls = false;
};

void runCases(const std::vector<Case>& cases, const Account& account) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions opts = Via(c.via, c.flags);
        opts.Timeout = 20s;
        // Announced sizes must not turn into reservations.
        opts.AddressSpaceMiB = 1024;
        opts.MeasureRss = true;
        if (c.stalls) opts.DoneWait = 0ms;
        auto o = RunAgainst(c.steps, account, opts);
        ASSERT_TRUE(o) << o.error().Text();
        const e2e::RunResult& r = o->Result;
        ASSERT_FALSE(r.TimedOut) << "did not end within 20s";
        EXPECT_EQ(r.ExitCode, c.exit) << r.Describe();
        EXPECT_EQ(r.Out, c.out);
        if (c.exit == 2) {
            EXPECT_EQ(ErrorLine(r.Err), c.err) << r.Err;
        } else if (!c.err.empty()) {
            EXPECT_TRUE(hasLogLine(r.Err, c.err)) << r.Err;
        } else {
            EXPECT_EQ(r.Err, "");
        }
        const bool sentAsWanted = std::ranges::find(c.sent, o->Received) != c.sent.end();
        EXPECT_TRUE(sentAsWanted) << "sent:\n" << o->Received << "\nwanted:\n" << testing::PrintToString(c.sent);
        if (c.finished) {
            EXPECT_TRUE(o->Finished) << o->Problems;
        }
        EXPECT_TRUE(e2e::CanaryAbsent(r, account.Password));
        EXPECT_TRUE(OnlyLogLines(r.Err, r.ExitCode)) << r.Err;
        // Memory follows what arrived, never what a peer announced.
        EXPECT_GT(o->RssKiB, 0);
        EXPECT_LT(o->RssKiB, rssBoundKiB()) << "KiB";
        std::printf("%-60s exit %d in %lld ms, largest resident set %ld KiB\n", c.name.c_str(), r.ExitCode,
                    static_cast<long long>(o->Took.count()), o->RssKiB);
    }
}

TEST(HostileImap, BeforeTheQueueTheRunFailsWithTheReadersText) {
    const Account a = NewAccount();
    // clang-format off
    const std::vector<Case> cases = {
        {"endless greeting line", Protocol::IMAP, {Send(overLongLine)}, {}, 2, "",
         "imap: response line longer than 8388608 bytes", {""}, false},
        {"malformed literal before the mailbox opens", Protocol::IMAP,
         {Send(imapGreeting), Expect(loginLine(a)), Send("A1 OK logged in\r\n"), Expect("A2 EXAMINE INBOX"),
          Send("* LIST () \"/\" {12a}\r\n"), ExpectNothingMore()},
         {}, 2, "", "imap: invalid literal size", {imapSent(a)}},
        // A status text holds no literal: the refusal ends the run at once, instead of the
        // next bytes being awaited as one.
        {"refusal whose text ends like a literal", Protocol::IMAP,
         {Send(imapGreeting), Expect(loginLine(a)), Send("A1 NO [ALERT] over quota {5}\r\n"), ExpectNothingMore()}, {},
         2, "", "over quota {5}", {loginLine(a) + "\r\n"}},
        {"greeting cut in its line", Protocol::IMAP, {Send("* OK rea"), Close()}, {}, 2, "", "imap: connection closed",
         {""}},
        {"EXISTS beyond 32 bits", Protocol::IMAP,
         imapSelected(a, "4294967296") + std::vector<Step>{ExpectNothingMore()},
         {}, 2, "", "imap: message number out of range", {imapSent(a)}},
        {"EXISTS far beyond 64 bits", Protocol::IMAP,
         imapSelected(a, "99999999999999999999999") + std::vector<Step>{ExpectNothingMore()}, {}, 2, "",
         "imap: message number out of range", {imapSent(a)}},
    };
    // clang-format on
    runCases(cases, a);
}

TEST(HostileImap, AfterTheQueueTheRunEndsWithWhatArrived) {
    const Account a = NewAccount();
    // clang-format off
    std::vector<Case> cases = {
        {"EXISTS of the largest 32-bit number", Protocol::IMAP,
         imapSelected(a, "4294967295") +
             std::vector<Step>{Expect("A3 FETCH 4294967286:4294967295 (ENVELOPE BODY[])"), Send("A3 OK done\r\n")} +
             logout,
         {}, 0, "", "", {imapSent(a, "4294967286:4294967295") + "A4 LOGOUT\r\n"}},
        {"endless line in a FETCH response", Protocol::IMAP,
         imapSelected(a, "1") + std::vector<Step>{Expect("A3 FETCH 1 (ENVELOPE BODY[])"),
                                                  Send("* 1 FETCH (FLAGS (" + overLongLine)},
         {}, 0, "", "error fetching: imap: response line longer than 8388608 bytes", {imapSent(a, "1")}, false},
        {"clean TLS close in the middle of a literal", Protocol::IMAP,
         imapSelected(a, "2") + std::vector<Step>{Expect("A3 FETCH 1:2 (ENVELOPE BODY[])"),
                                                  Send(fetch(1, 1) + fetch(2, 2).substr(0, 40)), Close()},
         {}, 0, block(1), "error fetching: imap: connection closed", {imapSent(a, "1:2")}},
        {"connection reset in the middle of a literal", Protocol::IMAP,
         imapSelected(a, "2") + std::vector<Step>{Expect("A3 FETCH 1:2 (ENVELOPE BODY[])"),
                                                  Send(fetch(1, 1) + fetch(2, 2).substr(0, 40)), CloseAbruptly()},
         {}, 0, block(1), "error fetching: *", {imapSent(a, "1:2")}, false},
        {"FETCH responses for other numbers", Protocol::IMAP,
         imapSelected(a, "3") + std::vector<Step>{Expect("A3 FETCH 2:3 (ENVELOPE BODY[])"),
                                                  Send(fetch(1, 1) + fetch(2, 2) + fetch(9, 9) + fetch(0, 4) +
                                                       fetch(3, 3) + "A3 OK done\r\n")} +
             logout,
         {"-n", "2"}, 0, block(2) + block(3), "", {imapSent(a, "2:3") + "A4 LOGOUT\r\n"}},
        {"BYE in the middle of a fetch, then the close", Protocol::IMAP,
         imapSelected(a, "2") + std::vector<Step>{Expect("A3 FETCH 1:2 (ENVELOPE BODY[])"),
                                                  Send(fetch(1, 1) + "* BYE shutting down\r\n"), Close()},
         {}, 0, block(1), "error fetching: imap: connection closed", {imapSent(a, "1:2")}},
        {"BYE in the middle of a fetch that still completes", Protocol::IMAP,
         imapSelected(a, "2") + std::vector<Step>{Expect("A3 FETCH 1:2 (ENVELOPE BODY[])"),
                                                  Send(fetch(1, 1) + "* BYE shutting down\r\n" + fetch(2, 2) +
                                                       "A3 OK done\r\n"),
                                                  ExpectNothingMore()},
         {}, 0, block(1) + block(2), "", {imapSent(a, "1:2")}},
        {"untagged status texts that end like literals", Protocol::IMAP,
         std::vector<Step>{Send("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready {5}\r\n"), Expect(loginLine(a)),
          Send("* OK [ALERT] mind the quota {5}\r\nA1 OK logged in\r\n"), Expect("A2 EXAMINE INBOX"),
          Send("* 2 EXISTS\r\n* NO [ALERT] almost full {12}\r\nA2 OK [READ-ONLY] done\r\n"),
          Expect("A3 FETCH 1:2 (ENVELOPE BODY[])"),
          Send(fetch(1, 1) + "* BAD odd {3}\r\n" + fetch(2, 2) + "A3 OK done\r\n")} +
             logout,
         {}, 0, block(1) + block(2), "", {imapSent(a, "1:2") + "A4 LOGOUT\r\n"}},
        {"LOGOUT never answered", Protocol::IMAP,
         imapSelected(a, "2") + std::vector<Step>{Expect("A3 FETCH 1:2 (ENVELOPE BODY[])"),
                                                  Send(fetch(1, 1) + fetch(2, 2) + "A3 OK done\r\n"),
                                                  Expect("A4 LOGOUT"), Stall()},
         {}, 0, block(1) + block(2), "", {imapSent(a, "1:2") + "A4 LOGOUT\r\n"}, true, true},
    };
    // clang-format on
    for (const char* literal : {"{-5}", "{}", "{12a}", "{+}"}) {
        // clang-format off
        cases.push_back({std::string("malformed literal ") + literal, Protocol::IMAP,
                         imapSelected(a, "2") + std::vector<Step>{Expect("A3 FETCH 1:2 (ENVELOPE BODY[])"),
                                                                  Send(fetch(1, 1) + "* 2 FETCH (BODY[] " + literal +
                                                                       "\r\nabc)\r\nA3 OK done\r\n")},
                         {}, 0, block(1), "error fetching: imap: invalid literal size", {imapSent(a, "1:2")}, false});
        // clang-format on
    }
    // Sizes that fit are taken as announced and waited for; the few bytes that follow are
    // all that is ever held. Larger ones are refused at once.
    // clang-format off
    const struct {
        const char* size;
        const char* error;
    } sizes[] = {
        {"2147483648", "imap: connection closed"},
        {"4294967296", "imap: connection closed"},
        {"9223372036854775807", "imap: connection closed"},
        {"9223372036854775808", "imap: literal size out of range"},
        {"18446744073709551615", "imap: literal size out of range"},
        {"18446744073709551616", "imap: literal size out of range"},
        {"340282366920938463463374607431768211456", "imap: literal size out of range"},
    };
    // clang-format on
    for (const auto& s : sizes) {
        // clang-format off
        cases.push_back({std::string("literal of ") + s.size + " bytes, then a few and the close", Protocol::IMAP,
                         imapSelected(a, "2") + std::vector<Step>{Expect("A3 FETCH 1:2 (ENVELOPE BODY[])"),
                                                                  Send(fetch(1, 1) + "* 2 FETCH (BODY[] {" + s.size +
                                                                       "}\r\nFrom: a@example.org\r\n"),
                                                                  Close()},
                         {}, 0, block(1), std::string("error fetching: ") + s.error, {imapSent(a, "1:2")}, false});
        // clang-format on
    }
    runCases(cases, a);
}

TEST(HostilePop3, EveryBrokenReplyFailsTheRun) {
    const Account a = NewAccount();
    std::vector<Case> cases;
    // Greetings of 0 to 4 bytes before the line end, and without any.
    // clang-format off
    const struct {
        std::string greeting;
        std::string error;
    } greetings[] = {
        {"", "pop3: connection closed"},
        {"\r\n", "pop3: short reply \"\""},
        {"+\r\n", "pop3: short reply \"+\""},
        {"+O\r\n", "pop3: short reply \"+O\""},
        {"-ER\r\n", "pop3: short reply \"-ER\""},
        {"-ERR\r\n", "pop3: session refused: -ERR"},
        {"+OK", "pop3: connection closed"},
        {"-ERR", "pop3: connection closed"},
        {overLongLine, "net: line longer than 8388608 bytes"},
    };
    // clang-format on
    for (const auto& g : greetings) {
        const std::string name = "greeting " + strconv::Quote(g.greeting.substr(0, 8));
        std::vector<Step> steps;
        if (!g.greeting.empty()) steps.push_back(Send(g.greeting));
        steps.push_back(Close());
        cases.push_back({name, Protocol::POP3, steps, {}, 2, "", g.error, {""}, false});
    }
    // Replies to PASS of 0 to 4 bytes: the login fails and RSET follows, when the closed
    // connection still takes it.
    // clang-format off
    const struct {
        std::string reply;
        std::string error;
        bool closes;
    } replies[] = {
        {"", "pop3: connection closed", true},
        {"\n", "pop3: short reply \"\"", false},
        {"-\r\n", "pop3: short reply \"-\"", false},
        {"-E\r\n", "pop3: short reply \"-E\"", false},
        {"-ER\r\n", "pop3: short reply \"-ER\"", false},
        {"-ERR\n", "pop3: PASS refused: -ERR", false},
        {"-ERR", "pop3: connection closed", true},
    };
    // clang-format on
    for (const auto& r : replies) {
        std::vector<Step> steps =
            pop3Greeted + std::vector<Step>{Expect("USER " + a.User), Send("+OK\r\n"), Expect("PASS " + a.Password)};
        if (!r.reply.empty()) steps.push_back(Send(r.reply));
        if (r.closes) steps.push_back(Close());
        steps = steps + (r.closes ? std::vector<Step>{} : reset);
        // clang-format off
        cases.push_back({"PASS answered " + strconv::Quote(r.reply), Protocol::POP3, steps, {}, 2, "", r.error,
                         {pop3Sent(a) + "RSET\r\n", pop3Sent(a)}, !r.closes});
        // clang-format on
    }
    const std::string listed = pop3Sent(a) + "LIST\r\n";
    // clang-format off
    cases.push_back({"LIST without its terminating line", Protocol::POP3,
                     pop3LoggedIn(a) + std::vector<Step>{Expect("LIST"), Send("+OK\r\n1 120\r\n2 200\r\n"), Close()},
                     {}, 2, "", "pop3: connection closed", {listed + "RSET\r\n", listed}, false});
    cases.push_back({"LIST number not a number", Protocol::POP3,
                     pop3LoggedIn(a) +
                         std::vector<Step>{Expect("LIST"), Send("+OK\r\n1 120\r\nx 200\r\n.\r\n")} + reset,
                     {}, 2, "", strconv::Atoi("x").error().Text(), {listed + "RSET\r\n"}});
    cases.push_back({"LIST size not a number", Protocol::POP3,
                     pop3LoggedIn(a) + std::vector<Step>{Expect("LIST"), Send("+OK\r\n1 12k\r\n.\r\n")} + reset, {}, 2,
                     "", strconv::Atoi("12k").error().Text(), {listed + "RSET\r\n"}});
    cases.push_back({"LIST number beyond 64 bits", Protocol::POP3,
                     pop3LoggedIn(a) +
                         std::vector<Step>{Expect("LIST"), Send("+OK\r\n9223372036854775808 120\r\n.\r\n")} + reset,
                     {}, 2, "", strconv::Atoi("9223372036854775808").error().Text(), {listed + "RSET\r\n"}});
    cases.push_back({"LIST line with the number alone", Protocol::POP3,
                     pop3LoggedIn(a) + std::vector<Step>{Expect("LIST"), Send("+OK\r\n1\r\n.\r\n")} + reset, {}, 2, "",
                     "pop3: listing line without number and size \"1\"", {listed + "RSET\r\n"}});
    // A negative number is a decimal integer; the server is asked for it and refuses.
    cases.push_back({"LIST number negative", Protocol::POP3,
                     pop3LoggedIn(a) + std::vector<Step>{Expect("LIST"), Send("+OK\r\n-3 120\r\n.\r\n"),
                                                        Expect("RETR -3"), Send("-ERR no such message\r\n")} +
                         reset,
                     {}, 2, "", "no such message", {listed + "RETR -3\r\nRSET\r\n"}});
    // clang-format on
    runCases(cases, a);
}

// A message line is content: a body of one 40 MiB line is retrieved whole and shown cut to
// the body limit. Status lines keep their bound: a RETR status line beyond it is the clear
// failure, and so is a CAPA line beyond it, met when USER reads its reply.
TEST(HostilePop3, MessageLinesHaveNoBoundStatusLinesDo) {
    const Account a = NewAccount();
    // Words, so that the body is shown and not replaced by "...", but no line break.
    std::string body;
    while (body.size() < (40u << 20)) body += "word" + std::to_string(body.size() % 997) + " ";
    const std::string wire =
        "Date: Mon, 1 Jan 2024 10:01:00 +0000\r\nFrom: a@example.org\r\nSubject: m1\r\n\r\n" + body + "\r\n";
    const std::vector<Step> listed =
        pop3LoggedIn(a) + std::vector<Step>{Expect("LIST"),
                                            Send("+OK\r\n1 " + std::to_string(wire.size()) + "\r\n.\r\n"),
                                            Expect("RETR 1")};
    {
        RunOptions opts = Via(Protocol::POP3);
        // A bound against a hang only; the sanitizers make the transfer many times slower.
        opts.Timeout = Sanitized() ? 300s : 60s;
        opts.MeasureRss = true;
        auto o = RunAgainst(listed + std::vector<Step>{Send("+OK\r\n" + wire + ".\r\n")} + reset, a, opts);
        ASSERT_TRUE(o) << o.error().Text();
        const e2e::RunResult& r = o->Result;
        EXPECT_EQ(r.ExitCode, 0) << r.Describe();
        EXPECT_EQ(r.Out, "@24-01-01T10:01Z @a@example.org: \n\tm1: \n\t" + body.substr(0, 4096) + "\n");
        EXPECT_TRUE(OnlyLogLines(r.Err, r.ExitCode)) << r.Err;
        EXPECT_TRUE(o->Finished) << o->Transcript.substr(0, 4096);
        std::printf("one 40 MiB line over POP3: largest resident set %ld KiB\n", o->RssKiB);
    }
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::string sent;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"RETR status line", listed + std::vector<Step>{Send("+OK " + overLongLine + "\r\n"), Close()},
         pop3Sent(a) + "LIST\r\nRETR 1\r\n"},
        {"CAPA line",
         {Send("+OK ready\r\n"), Expect("CAPA"), Send("+OK\r\n" + overLongLine + "\r\n.\r\n"), Close()},
         "CAPA\r\nUSER " + a.User + "\r\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = RunAgainst(c.steps, a, Via(Protocol::POP3));
        ASSERT_TRUE(o) << o.error().Text();
        EXPECT_EQ(o->Result.ExitCode, 2) << o->Result.Describe();
        EXPECT_EQ(o->Result.Out, "");
        EXPECT_EQ(ErrorLine(o->Result.Err), "net: line longer than 8388608 bytes");
        EXPECT_TRUE(OnlyLogLines(o->Result.Err, 2)) << o->Result.Err;
        // RSET is sent when the connection still takes it.
        EXPECT_TRUE(o->Received == c.sent || o->Received == c.sent + "RSET\r\n") << o->Received;
        EXPECT_TRUE(e2e::CanaryAbsent(o->Result, a.Password));
    }
}

// The waits that only the readers' own time-outs end, with short ones: a handshake bounded by
// the dial time-out of 200ms, every other wait by the I/O time-out of 200ms. The time each
// took is printed for the record, never asserted. A stalled server reads nothing more, so
// what it received ends with the line it stalled after.
TEST(StalledServers, EveryWaitEndsAtItsTimeOut) {
    const Account a = NewAccount();
    struct StallCase {
        std::string name;
        Protocol via;
        std::vector<Step> steps;
        fakes::ServerMode mode;
        // "dial" or "read": which bound ends the wait.
        std::string bound;
        // What the server read before it stalled.
        std::string sent;
        bool afterTheQueue = false;  // IMAP only: the failure is logged, the queue ends
    };
    // clang-format off
    const std::vector<StallCase> cases = {
        {"IMAP handshake never progresses", Protocol::IMAP, {}, fakes::ServerMode::SilentHandshake, "dial", ""},
        {"IMAP greeting never comes", Protocol::IMAP, {Stall()}, fakes::ServerMode::Tls, "read", ""},
        {"IMAP greeting stops inside its line", Protocol::IMAP, {Send("* OK rea"), Stall()}, fakes::ServerMode::Tls,
         "read", ""},
        {"IMAP LOGIN never answered", Protocol::IMAP, {Send(imapGreeting), Expect(loginLine(a)), Stall()},
         fakes::ServerMode::Tls, "read", loginLine(a) + "\r\n"},
        {"IMAP server stops inside a literal", Protocol::IMAP,
         imapSelected(a, "2") + std::vector<Step>{Expect("A3 FETCH 1:2 (ENVELOPE BODY[])"),
                                                  Send(fetch(1, 1) + fetch(2, 2).substr(0, 40)), Stall()},
         fakes::ServerMode::Tls, "read", imapSent(a, "1:2"), true},
        {"POP3 handshake never progresses", Protocol::POP3, {}, fakes::ServerMode::SilentHandshake, "dial", ""},
        {"POP3 greeting never comes", Protocol::POP3, {Stall()}, fakes::ServerMode::Tls, "read", ""},
        {"POP3 PASS never answered", Protocol::POP3,
         pop3Greeted +
             std::vector<Step>{Expect("USER " + a.User), Send("+OK\r\n"), Expect("PASS " + a.Password), Stall()},
         fakes::ServerMode::Tls, "read", pop3Sent(a)},
        {"POP3 LIST stops before its terminating line", Protocol::POP3,
         pop3LoggedIn(a) + std::vector<Step>{Expect("LIST"), Send("+OK\r\n1 120\r\n"), Stall()}, fakes::ServerMode::Tls,
         "read", pop3Sent(a) + "LIST\r\n"},
        {"POP3 server stops inside a message sent ahead of another", Protocol::POP3,
         {Send("+OK ready\r\n"), Expect("CAPA"), Send("+OK\r\nPIPELINING\r\n.\r\n"), Expect("USER " + a.User),
          Send("+OK\r\n"), Expect("PASS " + a.Password), Send("+OK logged in\r\n"), Expect("LIST"),
          Send("+OK\r\n1 120\r\n2 120\r\n.\r\n"), Expect("RETR 2"), Expect("RETR 1"), Expect("RSET"),
          Send("+OK\r\nSubject: m2\r\n"), Stall()},
         fakes::ServerMode::Tls, "read", pop3Sent(a) + "LIST\r\nRETR 2\r\nRETR 1\r\nRSET\r\n"},
        {"POP3 server stops inside a message", Protocol::POP3,
         pop3LoggedIn(a) + std::vector<Step>{Expect("LIST"), Send("+OK\r\n1 120\r\n.\r\n"), Expect("RETR 1"),
                                             Send("+OK\r\nSubject: m1\r\n"), Stall()},
         fakes::ServerMode::Tls, "read", pop3Sent(a) + "LIST\r\nRETR 1\r\n"},
    };
    // clang-format on
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeServerOptions serverOpts;
        serverOpts.Mode = c.mode;
        fakes::FakeServer server(c.steps, serverOpts);
        fakes::TrustOnly trust(fakes::TestCa::Shared().CaFile());
        velkin::Emailer e;
        e.From = a.User;
        e.Password = a.Password;
        e.Limit = 10;
        (c.via == Protocol::IMAP ? e.IMAP : e.POP3) = server.Endpoint();
        const std::string endpoint = server.Endpoint();
        const bool dial = c.bound == "dial";
        const net::Timeouts shortWaits{dial ? 200ms : 5000ms, dial ? 5000ms : 200ms};
        const std::string want = dial ? "tls: handshake with " + endpoint + " timed out after 200ms"
                                      : "net: read from " + endpoint + " timed out after 200ms";
        StderrCapture capture;
        const auto start = std::chrono::steady_clock::now();
        std::string got;
        bool timeoutKind = false;
        if (c.via == Protocol::IMAP) {
            auto q = velkin::ReadIMAPWith(e, shortWaits);
            if (!q) {
                got = q.error().Text();
                timeoutKind = q.error().Is(base::Error::Kind::Timeout);
            } else {
                while (auto m = (*q)->Take()) {
                }
                EXPECT_TRUE((*q)->WaitForTasks(20s));
            }
        } else {
            auto q = velkin::ReadPOP3With(e, shortWaits);
            ASSERT_FALSE(q);
            got = q.error().Text();
            timeoutKind = q.error().Is(base::Error::Kind::Timeout);
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const std::string err = capture.Stop();
        if (c.afterTheQueue) {
            EXPECT_TRUE(hasLogLine(err, "error fetching: " + want)) << err;
        } else {
            EXPECT_EQ(got, want);
            EXPECT_TRUE(timeoutKind);
        }
        EXPECT_EQ(server.Received(), c.sent);
        // What the command would print: the log on standard error, then the error's text.
        e2e::RunResult printed;
        printed.Err = err + got;
        EXPECT_TRUE(e2e::CanaryAbsent(printed, a.Password));
        std::printf("%-60s bound 200ms (%s), took %lld ms\n", c.name.c_str(), dial ? "dial" : "I/O",
                    static_cast<long long>(took.count()));
    }
}

}  // namespace
}  // namespace faults
