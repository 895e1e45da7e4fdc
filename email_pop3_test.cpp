#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "email_internal.hpp"
#include "platform/mail/message.hpp"
#include "platform/strconv/strconv.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/fakes/memory_conn.hpp"
#include "tests/support/stderr_capture.hpp"

namespace {

using fakes::Close;
using fakes::Expect;
using fakes::ExpectNothingMore;
using fakes::Send;
using fakes::Stall;
using fakes::Step;
using support::StderrCapture;

// The second value bounds the wait for a reply; the stalled RSET test stretches that one to an
// hour and keeps the first.
const net::Timeouts testTimeouts{std::chrono::seconds(10), std::chrono::seconds(10)};
// Several tests spell this address out inside their expected log lines, so a new value has to be
// changed there too.
const std::string user = "me@example.org";
// expectNoPassword searches for this as a plain substring, so it must be a text that no log line
// or error message could contain by chance.
const std::string password = "pw-Zq81!";

// Ties a reply to the result expected from it: retrReply puts this subject into message n, and the
// tests compare it with what drain returns.
std::string subject(std::int64_t n) { return "m" + std::to_string(n); }

// A tiny message as a CRLF server sends it inside a RETR reply, with a dot-stuffed line.
std::string retrReply(std::int64_t n) {
    // The doubled dot must arrive as a single one and the lone dot ends the reply, so message 1 is
    // parsed to the body "body 1\n.end", without a final line break.
    return "+OK\r\nSubject: " + subject(n) + "\r\n\r\nbody " + std::to_string(n) + "\r\n..end\r\n.\r\n";
}

// CAPA replies: of a server without the command, of one without pipelining, and of one
// that allows it.
const std::string capaRefused = "-ERR Unknown command\r\n";
const std::string capaLockStep = "+OK Capability list follows\r\nTOP\r\nUSER\r\nUIDL\r\n.\r\n";
// PIPELINING stands between other names here, so the reader has to search the whole list to find
// it.
const std::string capaPipelining = "+OK\r\nTOP\r\nUSER\r\nPIPELINING\r\nUIDL\r\n.\r\n";

// The greeting and the CAPA exchange that every session begins with.
std::vector<Step> greeting(const std::string& capa = capaRefused) {
    // CAPA comes before USER because the reader asks for it as soon as it is connected. The
    // default is the refusal, so a test that names no CAPA reply gets a reader that sends one
    // command at a time.
    return {Send("+OK ready\r\n"), Expect("CAPA"), Send(capa)};
}

// The left side is taken by value, so a constant such as a shared login script can be extended
// again and again without being changed.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Message numbers run upwards from 1 and all share one size. The size need not match the text sent
// later, since the reader uses it only for its budget; that lets a test announce huge or negative
// sizes for tiny messages. With listed 0 the reply is the status line and the closing dot, which
// is an empty mailbox.
std::string listingReply(std::int64_t listed, std::int64_t size = 40) {
    std::string s = "+OK " + std::to_string(listed) + " messages\r\n";
    for (std::int64_t n = 1; n <= listed; ++n) s += std::to_string(n) + " " + std::to_string(size) + "\r\n";
    return s + ".\r\n";
}

// The conversation of a successful read: CAPA answered by `capa`, login, LIST of
// 1..listed, RETR of `retrieved` in that order, RSET, and nothing after it. Each reply
// follows its command, which a client sending commands ahead meets as well.
std::vector<Step> conversation(std::int64_t listed, const std::vector<std::int64_t>& retrieved,
                               const std::string& capa = capaRefused) {
    std::vector<Step> steps =
        greeting(capa) + std::vector<Step>{Expect("USER " + user), Send("+OK\r\n"), Expect("PASS " + password),
                                           Send("+OK in\r\n"),     Expect("LIST"),  Send(listingReply(listed))};
    for (std::int64_t n : retrieved) {
        steps.push_back(Expect("RETR " + std::to_string(n)));
        steps.push_back(Send(retrReply(n)));
    }
    // With an empty `retrieved` this RSET comes from the reader's clean-up alone. With pipelining
    // it has already gone out behind the last RETR.
    steps.push_back(Expect("RSET"));
    steps.push_back(Send("+OK\r\n"));
    // Catches a QUIT at the end, and also a second RSET from the clean-up when one was already
    // sent with the last RETR.
    steps.push_back(ExpectNothingMore());
    return steps;
}

// Both ends are included, so countDown(1500, 501) holds 1000 numbers; a `from` below `to` gives an
// empty list.
std::vector<std::int64_t> countDown(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> v;
    for (std::int64_t n = from; n >= to; --n) v.push_back(n);
    return v;
}

std::vector<std::string> logOf(const std::string& endpoint, std::int64_t listed,
                               const std::vector<std::int64_t>& retrieved) {
    std::string numbers = "[";
    for (std::int64_t n = 1; n <= listed; ++n) numbers += (n > 1 ? " " : "") + std::to_string(n);
    numbers += "]";
    std::vector<std::string> log{"pop3.DialTLS(" + endpoint + ")", "c.Auth(" + user + ", xyz)", "c.ListAll()",
                                 "/c.ListAll() = " + numbers};
    for (std::int64_t n : retrieved) log.push_back("c.Retr(" + std::to_string(n) + ")");
    return log;
}

// No command that ends the session or changes or asks for the mailbox's state ever goes out.
void expectOnlyReadingCommands(const std::string& received) {
    std::size_t start = 0;
    while (start < received.size()) {
        std::size_t end = received.find('\n', start);
        // A last command without its line end is still checked.
        if (end == std::string::npos) end = received.size();
        // Only the first four characters are compared, so a word added to the banned list must
        // have exactly four letters or it would never match. The minimum keeps a shorter line from
        // reaching into the next one.
        std::string word = received.substr(start, std::min<std::size_t>(4, end - start));
        // Upper case catches a command sent in small letters. The cast to unsigned char is needed
        // because toupper is undefined for negative values other than EOF.
        for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (const char* banned : {"QUIT", "DELE", "STAT", "UIDL"}) EXPECT_NE(word, banned) << received;
        start = end + 1;
    }
}

// `text` is the error's text, or empty when the read succeeded and there is none to check.
void expectNoPassword(const std::vector<std::string>& log, const std::string& text) {
    for (const std::string& line : log) EXPECT_EQ(line.find(password), std::string::npos) << line;
    EXPECT_EQ(text.find(password), std::string::npos) << text;
}

// Members are built in the order declared, so `trust` exists before the server and is destroyed
// after it. A Session has to live until the read against its server has ended.
struct Session {
    explicit Session(std::vector<Step> script) : server(std::move(script)) {}
    fakes::TrustOnly trust{fakes::TestCa::Shared().CaFile()};
    fakes::FakeServer server;

    // The address comes from the server itself, and logOf is given the same Endpoint() value, so
    // no port is fixed in the tests. A limit of 0 or less selects the reader's default of 1000.
    velkin::Emailer Account(std::int64_t limit) const {
        velkin::Emailer e;
        e.From = user;
        e.Password = password;
        e.POP3 = server.Endpoint();
        e.Limit = limit;
        return e;
    }
};

// Stops when Take yields nothing. It is meant for the queue of a finished read, which the reader
// has closed before returning, and it empties that queue, so a second call would find no messages.
std::vector<std::string> drain(velkin::MessageQueue& q) {
    std::vector<std::string> subjects;
    while (auto m = q.Take()) subjects.push_back(m->Header.Get("Subject"));
    return subjects;
}

TEST(ReadPOP3, RetrievesTheNewestNewestFirst) {
    struct Case {
        std::string name;
        std::int64_t listed, limit;
        std::vector<std::int64_t> retrieved;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"fewer than the limit", 3, 10, {3, 2, 1}},
        {"more than the limit", 20, 5, {20, 19, 18, 17, 16}},
        {"limit 0 bounds at 1000", 1500, 0, countDown(1500, 501)},
        {"negative limit bounds at 1000", 1001, -1, countDown(1001, 2)},
        {"empty mailbox", 0, 10, {}},
        {"limit 1", 4, 1, {4}},
        {"limit beyond every count reserves nothing", 2, std::int64_t{1} << 62, {2, 1}},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const std::string& capa : {capaRefused, capaLockStep, capaPipelining}) {
            SCOPED_TRACE(c.name + ", CAPA answered " + strconv::Quote(capa));
            Session s(conversation(c.listed, c.retrieved, capa));
            StderrCapture capture;
            auto got = velkin::ReadPOP3With(s.Account(c.limit), testTimeouts);
            const std::vector<std::string> log = capture.Lines();
            ASSERT_TRUE(got) << got.error().Text();
            EXPECT_TRUE(s.server.Finished()) << s.server.Transcript();
            EXPECT_EQ(log, logOf(s.server.Endpoint(), c.listed, c.retrieved));
            expectOnlyReadingCommands(s.server.Received());
            expectNoPassword(log, "");

            velkin::MessageQueue& q = **got;
            EXPECT_TRUE(q.Closed());
            std::vector<std::string> want;
            for (std::int64_t n : c.retrieved) want.push_back(subject(n));
            EXPECT_EQ(drain(q), want);
        }
    }
}

TEST(ReadPOP3, FirstLogLinesAreExact) {
    Session s(conversation(3, {3, 2, 1}));
    StderrCapture capture;
    auto got = velkin::ReadPOP3With(s.Account(10), testTimeouts);
    const std::vector<std::string> log = capture.Lines();
    ASSERT_TRUE(got) << got.error().Text();
    // Written out by hand instead of through logOf, so that a mistake in that helper cannot hide a
    // changed log format.
    const std::vector<std::string> want = {"pop3.DialTLS(" + s.server.Endpoint() + ")",
                                           "c.Auth(me@example.org, xyz)",
                                           "c.ListAll()",
                                           "/c.ListAll() = [1 2 3]",
                                           "c.Retr(3)",
                                           "c.Retr(2)",
                                           "c.Retr(1)"};
    EXPECT_EQ(log, want);
}

TEST(ReadPOP3, RetrievedTextIsParsed) {
    Session s(conversation(1, {1}));
    auto got = velkin::ReadPOP3With(s.Account(0), testTimeouts);
    ASSERT_TRUE(got) << got.error().Text();
    auto m = (*got)->Take();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Header.Get("Subject"), "m1");
    EXPECT_EQ(base::ReadAll(m->Body).Data, "body 1\n.end");
}

TEST(ReadPOP3, EveryFailureEndsTheRead) {
    // On the wire with CR LF; the reader parses it as retrieved, its lines joined by LF.
    const std::string badMessage = "this header line has no colon\r\n\r\nbody\r\n";
    const auto badParse = mail::ReadMessage("this header line has no colon\n\nbody");
    ASSERT_FALSE(badParse) << "the fixture must not parse";
    const std::vector<Step> loggedIn = greeting() + std::vector<Step>{Expect("USER " + user), Send("+OK\r\n"),
                                                                      Expect("PASS " + password), Send("+OK\r\n")};
    auto after = [](std::vector<Step> head, std::vector<Step> tail) {
        for (Step& st : tail) head.push_back(std::move(st));
        return head;
    };
    const std::vector<Step> reset{Expect("RSET"), Send("+OK\r\n"), ExpectNothingMore()};
    const std::vector<std::string> connected{"pop3.DialTLS", "c.Auth(me@example.org, xyz)"};
    const std::vector<std::string> listed{"pop3.DialTLS", "c.Auth(me@example.org, xyz)", "c.ListAll()",
                                          "/c.ListAll() = [1 2]", "c.Retr(2)"};

    struct Case {
        std::string name;
        std::vector<Step> script;
        std::string wantErr;
        std::vector<std::string> wantLog;  // the first line only by its start
        bool complete = true;              // whether the script runs to its end
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"greeting without +OK, no RSET",
         {Send("-ERR busy, try later\r\n"), ExpectNothingMore()},
         "busy, try later",
         {"pop3.DialTLS"}},
        {"USER refused", after(greeting() + std::vector<Step>{Expect("USER " + user), Send("-ERR who?\r\n")}, reset),
         "who?", connected},
        {"PASS refused, RSET still sent",
         after(greeting() + std::vector<Step>{Expect("USER " + user), Send("+OK\r\n"), Expect("PASS " + password),
                                              Send("-ERR [AUTH] Authentication failed.\r\n")},
               reset),
         "[AUTH] Authentication failed.", connected},
        // CAPA that fails leaves today's conversation: its failure shows where USER meets it.
        {"closed instead of answering CAPA",
         {Send("+OK ready\r\n"), Expect("CAPA"), Close()},
         "pop3: connection closed", connected, false},
        {"closed inside the CAPA list",
         {Send("+OK ready\r\n"), Expect("CAPA"), Send("+OK\r\nTOP\r\nPIPELINING\r\n"), Close()},
         "pop3: connection closed", connected, false},
        {"LIST refused",
         after(after(loggedIn, {Expect("LIST"), Send("-ERR locked\r\n")}), reset),
         "locked",
         {"pop3.DialTLS", "c.Auth(me@example.org, xyz)", "c.ListAll()"}},
        {"listing field not a number",
         after(after(loggedIn, {Expect("LIST"), Send("+OK\r\n1 40\r\ntwo 40\r\n.\r\n")}), reset),
         strconv::Atoi("two").error().Text(),
         {"pop3.DialTLS", "c.Auth(me@example.org, xyz)", "c.ListAll()"}},
        {"RETR refused",
         after(after(loggedIn, {Expect("LIST"), Send(listingReply(2)), Expect("RETR 2"), Send("-ERR gone\r\n")}),
               reset),
         "gone", listed},
        {"retrieved text does not parse",
         after(after(loggedIn,
                     {Expect("LIST"), Send(listingReply(2)), Expect("RETR 2"), Send("+OK\r\n" + badMessage + ".\r\n")}),
               reset),
         badParse.error().Text(), listed},
        {"later message does not parse, earlier ones are lost",
         after(after(loggedIn, {Expect("LIST"), Send(listingReply(2)), Expect("RETR 2"), Send(retrReply(2)),
                                Expect("RETR 1"), Send("+OK\r\n" + badMessage + ".\r\n")}),
               reset),
         badParse.error().Text(),
         {"pop3.DialTLS", "c.Auth(me@example.org, xyz)", "c.ListAll()", "/c.ListAll() = [1 2]", "c.Retr(2)",
          "c.Retr(1)"}},
        {"connection cut inside RETR",
         after(loggedIn,
               {Expect("LIST"), Send(listingReply(2)), Expect("RETR 2"), Send("+OK\r\nSubject: a\r\n"), Close()}),
         "", listed, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.script);
        StderrCapture capture;
        auto got = velkin::ReadPOP3With(s.Account(10), testTimeouts);
        std::vector<std::string> log = capture.Lines();
        ASSERT_FALSE(got) << "succeeded, a failure was wanted";
        if (c.complete) {
            EXPECT_EQ(got.error().Text(), c.wantErr);
            EXPECT_TRUE(s.server.Finished()) << s.server.Transcript();
        } else {
            EXPECT_TRUE(got.error().Is(base::Error::Kind::Eof)) << got.error().Text();
        }
        ASSERT_EQ(log.size(), c.wantLog.size()) << ::testing::PrintToString(log);
        EXPECT_TRUE(log[0].starts_with("pop3.DialTLS(")) << log[0];
        for (std::size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i], c.wantLog[i]);
        expectOnlyReadingCommands(s.server.Received());
        expectNoPassword(log, got.error().Text());
    }
}

// Without PIPELINING each RETR waits for the reply before it, and RSET for the last reply:
// the server answers each command only after a quiet moment in which nothing more came.
TEST(ReadPOP3, WithoutPipeliningEachCommandWaitsForTheReplyBefore) {
    const auto quiet = fakes::ExpectQuiet(std::chrono::milliseconds(150));
    // The last reply names a capability that merely begins with PIPELINING. The reader compares
    // the whole word up to the first space, so it must not send ahead here either.
    for (const std::string& capa : {capaRefused, capaLockStep, std::string("+OK\r\nPIPELINING-NOT\r\n.\r\n")}) {
        SCOPED_TRACE(strconv::Quote(capa));
        std::vector<Step> script =
            greeting(capa) + std::vector<Step>{Expect("USER " + user), Send("+OK\r\n"), Expect("PASS " + password),
                                               Send("+OK\r\n"),        Expect("LIST"),  Send(listingReply(3))};
        // Holding back the reply after each RETR gives an early command time to arrive. If the
        // reader sent RETR 2 before reading message 3, the quiet step would see it.
        for (std::int64_t n : {3, 2, 1})
            script = script + std::vector<Step>{Expect("RETR " + std::to_string(n)), quiet, Send(retrReply(n))};
        script = script + std::vector<Step>{Expect("RSET"), quiet, Send("+OK\r\n"), ExpectNothingMore()};
        Session s(script);
        StderrCapture capture;
        auto got = velkin::ReadPOP3With(s.Account(10), testTimeouts);
        const std::vector<std::string> log = capture.Lines();
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_TRUE(s.server.Finished()) << s.server.Transcript();
        EXPECT_EQ(log, logOf(s.server.Endpoint(), 3, {3, 2, 1}));
        EXPECT_EQ(drain(**got), (std::vector<std::string>{"m3", "m2", "m1"}));
    }
}

// With PIPELINING the RETRs go out ahead, never more than 256 awaiting their replies nor
// more than 1 MiB of messages by the sizes LIST announced (but always one): the server takes
// that many, sees nothing more for a while, and each reply lets exactly one more in. RSET
// goes with the last RETR. The log is the lock-step one, line for line.
TEST(ReadPOP3, PipelinedRetrievalsKeepWithinTheWindow) {
    const auto quiet = fakes::ExpectQuiet(std::chrono::milliseconds(300));
    struct Case {
        std::string name;
        std::int64_t listed, size;
        std::int64_t window;  // how many RETRs the server must see ahead of their replies
        std::string capa = capaPipelining;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"small messages: the count bounds", 300, 40, 256},
        {"the capability in lower case", 40, 40, 40, "+OK\r\nSASL PLAIN\r\npipelining\r\n.\r\n"},
        {"large messages: their sizes bound", 6, 400000, 2},
        {"each larger than the budget: one at a time", 3, 2000000, 1},
        {"sizes beyond reason count as the budget", 3, std::int64_t{1} << 62, 1},
        {"negative sizes count as none", 300, -5, 256},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> script =
            greeting(c.capa) +
            std::vector<Step>{Expect("USER " + user), Send("+OK\r\n"), Expect("PASS " + password),
                              Send("+OK\r\n"),        Expect("LIST"),  Send(listingReply(c.listed, c.size))};
        // With 300 listed and a window of 256 this is 44: RETR 300 to 45 go out at once. When it
        // is 0, the first flight holds all the messages and RSET follows directly.
        const std::int64_t firstUnsent = c.listed - c.window;  // the newest number not in the first flight
        for (std::int64_t n = c.listed; n > firstUnsent; --n) script.push_back(Expect("RETR " + std::to_string(n)));
        if (firstUnsent == 0) script.push_back(Expect("RSET"));
        script.push_back(quiet);
        for (std::int64_t n = c.listed; n >= 1; --n) {
            script.push_back(Send(retrReply(n)));
            // The reply to message n makes room for number n minus the window: with 300 listed,
            // reply 300 lets RETR 44 out and reply 257 lets out RETR 1, with RSET behind it. Later
            // replies release nothing.
            const std::int64_t next = n - c.window;
            if (next < 1) continue;
            script.push_back(Expect("RETR " + std::to_string(next)));
            if (next == 1) script.push_back(Expect("RSET"));
            // Once after the first refill and once at the last: nothing beyond the window.
            if (n == c.listed || next == 1) script.push_back(quiet);
        }
        // This +OK answers the RSET that was expected further up, since RSET arrives before the
        // last replies are sent.
        script = script + std::vector<Step>{Send("+OK\r\n"), ExpectNothingMore()};
        Session s(script);
        StderrCapture capture;
        auto got = velkin::ReadPOP3With(s.Account(0), testTimeouts);
        const std::vector<std::string> log = capture.Lines();
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_TRUE(s.server.Finished()) << s.server.Transcript();
        EXPECT_EQ(log, logOf(s.server.Endpoint(), c.listed, countDown(c.listed, 1)));
        std::vector<std::string> want;
        for (std::int64_t n = c.listed; n >= 1; --n) want.push_back(subject(n));
        EXPECT_EQ(drain(**got), want);
        expectOnlyReadingCommands(s.server.Received());
    }
}

// A failure inside the window ends the read with its error and the lock-step log; the
// replies of the RETRs already sent are read and dropped, and RSET follows them once.
TEST(ReadPOP3, FailureInsideTheWindowEndsTheRead) {
    // Unlike the text of the same name in EveryFailureEndsTheRead, this one is a complete reply,
    // with its status line and closing dot, so it can be joined to others in one Send.
    const std::string badMessage = "+OK\r\nthis header line has no colon\r\n\r\nbody\r\n.\r\n";
    const auto badParse = mail::ReadMessage("this header line has no colon\n\nbody");
    ASSERT_FALSE(badParse) << "the fixture must not parse";
    auto loggedIn = [](std::int64_t listed) {
        return greeting(capaPipelining) +
               std::vector<Step>{Expect("USER " + user), Send("+OK\r\n"), Expect("PASS " + password),
                                 Send("+OK\r\n"),        Expect("LIST"),  Send(listingReply(listed))};
    };
    auto expectRetrs = [](std::int64_t from, std::int64_t to) {
        std::vector<Step> steps;
        for (std::int64_t n = from; n >= to; --n) steps.push_back(Expect("RETR " + std::to_string(n)));
        return steps;
    };
    // The replies are joined into one string and sent together, so the client has to find where
    // each ends, also while it drops those that are no longer wanted.
    auto replies = [](std::int64_t from, std::int64_t to) {
        std::string all;
        for (std::int64_t n = from; n >= to; --n) all += retrReply(n);
        return all;
    };
    const std::vector<Step> end{Send("+OK\r\n"), ExpectNothingMore()};
    struct Case {
        std::string name;
        std::int64_t listed;
        std::vector<Step> script;
        std::string wantErr;
        std::int64_t lastLogged;  // the last c.Retr(N) in the log
        bool complete = true;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"RETR refused, RSET already sent", 5,
         loggedIn(5) + expectRetrs(5, 1) +
             std::vector<Step>{Expect("RSET"), Send(retrReply(5) + "-ERR gone\r\n" + replies(3, 1))} + end,
         "gone", 4},
        {"message does not parse", 5,
         loggedIn(5) + expectRetrs(5, 1) +
             std::vector<Step>{Expect("RSET"), Send(retrReply(5) + retrReply(4) + badMessage + replies(2, 1))} + end,
         badParse.error().Text(), 3},
        {"RETR refused before the last went out: the rest dropped, then RSET", 300,
         loggedIn(300) + expectRetrs(300, 45) +
             std::vector<Step>{Send(retrReply(300)), Expect("RETR 44"), Send("-ERR gone\r\n" + replies(298, 44)),
                               Expect("RSET")} +
             end,
         "gone", 299},
        {"the server closes inside the window", 5,
         loggedIn(5) + expectRetrs(5, 1) +
             std::vector<Step>{Expect("RSET"), Send(retrReply(5) + retrReply(4) + "+OK\r\nSubject: m3\r\n"), Close()},
         "pop3: connection closed", 3, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.script);
        StderrCapture capture;
        auto got = velkin::ReadPOP3With(s.Account(0), testTimeouts);
        const std::vector<std::string> log = capture.Lines();
        ASSERT_FALSE(got) << "succeeded, a failure was wanted";
        EXPECT_EQ(got.error().Text(), c.wantErr);
        if (c.complete) {
            EXPECT_TRUE(s.server.Finished()) << s.server.Transcript();
        } else {
            EXPECT_TRUE(s.server.WaitDone()) << s.server.Transcript();
            EXPECT_EQ(s.server.Problems(), "");
        }
        EXPECT_EQ(log, logOf(s.server.Endpoint(), c.listed, countDown(c.listed, c.lastLogged)));
        // Every RETR went out once, RSET once after them; nothing else.
        const std::string received = s.server.Received();
        // Equal positions mean at most one RSET; the check below rules out that there was none.
        EXPECT_EQ(received.find("RSET"), received.rfind("RSET")) << received;
        EXPECT_TRUE(received.ends_with("RSET\r\n")) << received;
        expectOnlyReadingCommands(received);
        expectNoPassword(log, got.error().Text());
    }
}

TEST(ReadPOP3, LineBreakInUserOrPasswordSendsNothing) {
    struct Case {
        std::string from, password, wantErr;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"me@example.org\r\nDELE 1", password, "pop3: user name contains a line break"},
        {"me\r", password, "pop3: user name contains a line break"},
        {user, password + "\nDELE 1", "pop3: password contains a line break"},
        {user, "\r" + password, "pop3: password contains a line break"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(strconv::Quote(c.from));
        Session s({Send("+OK ready\r\n"), ExpectNothingMore()});
        velkin::Emailer e = s.Account(10);
        e.From = c.from;
        e.Password = c.password;
        StderrCapture capture;
        auto got = velkin::ReadPOP3With(e, testTimeouts);
        const std::vector<std::string> log = capture.Lines();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), c.wantErr);
        EXPECT_EQ(s.server.Received(), "");
        // The values are checked before the connection is opened, and the dial line is written as
        // part of opening it, so even that line must be missing.
        EXPECT_EQ(log, std::vector<std::string>{});
        expectNoPassword(log, got.error().Text());
    }
}

TEST(ReadPOP3, StalledResetDoesNotHoldTheEnd) {
    // The wait for replies is far longer than any test runs: only the reset's own bound can
    // end it.
    const net::Timeouts patient{std::chrono::seconds(10), std::chrono::hours(1)};
    std::vector<Step> script =
        greeting() +
        std::vector<Step>{
            Expect("USER " + user), Send("+OK\r\n"),  Expect("PASS " + password), Send("+OK\r\n"), Expect("LIST"),
            Send(listingReply(1)),  Expect("RETR 1"), Send(retrReply(1)),         Expect("RSET"),  Stall()};
    // Held by pointer so that the server can be destroyed while the read is still waiting. The
    // future from std::async blocks in its destructor until the read returns, so a hung read would
    // otherwise hang the test as well.
    auto s = std::make_unique<Session>(std::move(script));
    // Copied out of the session first, because the session may be gone while the read still uses
    // the account. It is declared before the future and so outlives it.
    const velkin::Emailer e = s->Account(10);
    auto read = std::async(std::launch::async, [&] { return velkin::ReadPOP3With(e, patient); });
    // A bounded RSET gives up after two seconds, so a minute leaves ample room for a slow machine
    // while staying far below the hour allowed for replies.
    const bool ended = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) s.reset();  // closing the connection lets the read end
    ASSERT_TRUE(ended) << "the reset waited without bound";
    auto got = read.get();
    // A RSET that gets no answer does not fail the read: the message had already been queued.
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(drain(**got), std::vector<std::string>{"m1"});
    EXPECT_TRUE(s->server.Finished()) << s->server.Transcript();
}

// The replies of a successful read of two messages over a memory connection: greeting, CAPA
// answered by `capa`, USER, PASS, LIST, the two RETRs, RSET.
std::deque<std::string> memoryReplies(const std::string& capa) {
    return {"+OK ready\r\n", capa, "+OK\r\n", "+OK in\r\n", listingReply(2), retrReply(2), retrReply(1), "+OK\r\n"};
}

// Runs ReadPOP3 over a memory connection whose I/O call `failAt` breaks it (none when -1).
base::Result<std::unique_ptr<velkin::MessageQueue>> readOverMemory(const std::string& capa, std::string& written,
                                                                   int& calls, int failAt) {
    auto conn = std::make_unique<fakes::MemoryConn>(memoryReplies(capa), written);
    conn->FailAt(failAt).CountCalls(calls);
    velkin::Emailer e;
    e.From = user;
    e.Password = password;
    StderrCapture capture;
    auto queue = velkin::ReadPOP3Over(e, std::move(conn));
    expectNoPassword(capture.Lines(), queue ? "" : queue.error().Text());
    return queue;
}

TEST(ReadPOP3, EveryFailedIoCallEndsCleanly) {
    struct Case {
        std::string name;
        std::string capa;
    };
    const Case cases[] = {{"without PIPELINING", capaLockStep}, {"with PIPELINING", capaPipelining}};
    for (const Case& c : cases) {
        std::string written;
        int total = 0;
        {
            // This run breaks nothing and counts the I/O calls; the loop below then repeats the
            // read once for each of them, with that call failing, from 0 to total - 1.
            auto queue = readOverMemory(c.capa, written, total, -1);
            ASSERT_TRUE(queue) << c.name << ": " << queue.error().Text();
            EXPECT_TRUE((*queue)->Closed()) << c.name;
            EXPECT_EQ(drain(**queue), (std::vector<std::string>{subject(2), subject(1)})) << c.name;
            // Pipelining changes how commands are grouped and when they are sent, but not their
            // order, so the bytes written are the same for both CAPA answers.
            EXPECT_EQ(written,
                      "CAPA\r\nUSER " + user + "\r\nPASS " + password + "\r\nLIST\r\nRETR 2\r\nRETR 1\r\nRSET\r\n")
                << c.name;
        }
        for (int n = 0; n < total; ++n) {
            // Emptied before each run, or a RETR 1 left from the run before could satisfy the last
            // check.
            written.clear();
            int calls = 0;
            auto queue = readOverMemory(c.capa, written, calls, n);
            if (!queue) {
                // No queue is handed out, and the failure is the connection's.
                EXPECT_EQ(queue.error().Text(), fakes::MemoryConn::InjectedFailure) << c.name << ", I/O call " << n;
                continue;
            }
            // Only the closing RSET may fail without failing the read: its outcome does not
            // matter, and every message has arrived by then.
            EXPECT_TRUE((*queue)->Closed()) << c.name << ", I/O call " << n;
            EXPECT_EQ(drain(**queue), (std::vector<std::string>{subject(2), subject(1)}))
                << c.name << ", I/O call " << n;
            EXPECT_NE(written.find("RETR 1\r\n"), std::string::npos) << c.name << ", I/O call " << n;
        }
    }
}

TEST(Read, ChoosesPOP3WheneverItIsSet) {
    Session s(conversation(2, {2, 1}));
    velkin::Emailer e = s.Account(0);
    // A host that cannot be reached, so a Read that turned to IMAP although POP3 is set would
    // fail.
    e.IMAP = "no such host:::imap";
    auto got = e.Read();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(drain(**got), (std::vector<std::string>{"m2", "m1"}));
    EXPECT_TRUE(s.server.Finished()) << s.server.Transcript();
}

// With neither server named the read has to fail. The error's wording is left open; the test asks
// only that the password is not in it.
TEST(Read, WithoutPOP3ReturnsTheIMAPReadersError) {
    velkin::Emailer e;
    e.From = user;
    e.Password = password;
    auto got = e.Read();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text().find(password), std::string::npos);
}

}  // namespace
