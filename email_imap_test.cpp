#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "email_internal.hpp"
#include "platform/mail/message.hpp"
#include "platform/net/conn.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/fakes/memory_conn.hpp"
#include "tests/fakes/test_ca.hpp"
#include "tests/support/closed_port.hpp"
#include "tests/support/stderr_capture.hpp"

namespace velkin {
namespace {

using namespace std::chrono_literals;
using fakes::Close;
using fakes::Expect;
using fakes::ExpectNothingMore;
using fakes::FakeServer;
using fakes::Send;
using fakes::Step;
using support::StderrCapture;

// The second bound is the one that ends the wait for a silent server; the stall case below
// shortens just that one.
const net::Timeouts testTimeouts{5s, 5s};

// Holds a quote and a backslash, the two characters that a quoted IMAP string must escape.
constexpr std::string_view password = "pw-\"7f3a\\";
// On the wire each quote and backslash inside the password has a backslash before it, so the
// password ends in two backslashes and the closing quote.
const std::string loginLine = "A1 LOGIN \"u\" \"pw-\\\"7f3a\\\\\"";
// The capabilities come with the greeting, and the scripts expect LOGIN as the first command,
// tagged A1.
const std::string greeting = "* OK [CAPABILITY IMAP4rev1] ready\r\n";

// The number in the subject identifies the message when the delivered order is compared.
std::string message(std::uint32_t seq) {
    return "Subject: m" + std::to_string(seq) + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody " +
           std::to_string(seq) + "\r\n";
}

// The number in braces is the exact byte count of the literal after it; a wrong one would make the
// client misread everything that follows. The envelope says just "m" for each message, so a
// subject such as "m3" can only come from the parsed body section.
std::string fetchResponse(std::uint32_t seq, std::string_view body) {
    return "* " + std::to_string(seq) + " FETCH (ENVELOPE (NIL \"m\" NIL NIL NIL NIL NIL NIL NIL NIL) BODY[] {" +
           std::to_string(body.size()) + "}\r\n" + std::string(body) + ")\r\n";
}

std::string fetchResponses(std::uint32_t from, std::uint32_t to) {
    std::string out;
    for (std::uint32_t i = from; i <= to; ++i) out += fetchResponse(i, message(i));
    return out;
}

// LOGIN, EXAMINE and FETCH have used A1 to A3. A session without FETCH logs out as A3 and so needs
// its own steps.
const std::vector<Step> logout = {Expect("A4 LOGOUT"), Send("* BYE bye\r\nA4 OK done\r\n"), ExpectNothingMore()};

// The session up to a selected INBOX of `count` messages, then `rest`.
std::vector<Step> session(std::uint32_t count, std::vector<Step> rest) {
    // EXAMINE is the read-only way to open a mailbox, and the EXISTS count is what the reader
    // computes its FETCH range from.
    std::vector<Step> steps{Send(greeting), Expect(loginLine), Send("A1 OK logged in\r\n"), Expect("A2 EXAMINE INBOX"),
                            Send("* " + std::to_string(count) + " EXISTS\r\nA2 OK [READ-ONLY] done\r\n")};
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

// Joins two pieces of a script. A bare brace list cannot be an operand of +, which is why the
// cases write out std::vector<Step> on the left.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ReadIMAPTest : public ::testing::Test {
protected:
    Emailer account(std::string_view endpoint, std::int64_t limit) const {
        Emailer e;
        e.IMAP = std::string(endpoint);
        e.From = "u";
        e.Password = std::string(password);
        e.Limit = limit;
        return e;
    }

    // What one run delivered: the subjects in order, and the log lines.
    struct Outcome {
        std::vector<std::string> Subjects;
        std::vector<std::string> Logs;
        std::string Stderr;
    };

    // Reads every message, then waits for the reader's tasks.
    Outcome run(const Emailer& e, net::Timeouts timeouts = testTimeouts) {
        Outcome out;
        // Capturing starts before the reader does, so that lines logged by its tasks are caught
        // from the first one on.
        StderrCapture capture;
        auto queue = ReadIMAPWith(e, timeouts);
        if (!queue) {
            // The empty outcome returned here lets the caller go on to its own comparisons, which
            // then add the name of the case.
            ADD_FAILURE() << queue.error().Text();
            return out;
        }
        while (auto m = (*queue)->Take()) out.Subjects.push_back(m->Header.Get("Subject"));
        EXPECT_TRUE((*queue)->Closed());
        // The queue can end before the fetch task has logged why the fetch failed, so the log
        // lines are complete only after this wait.
        EXPECT_TRUE((*queue)->WaitForTasks(20s));
        out.Logs = capture.Lines();
        out.Stderr = capture.Stop();
        return out;
    }

    void TearDown() override { EXPECT_EQ(seen.find(password), std::string::npos) << "the password appeared in output"; }

    fakes::TrustOnly trust{fakes::TestCa::Shared().CaFile()};
    std::string seen;  // every log line and error text of the test
};

// The subjects that `message` gives the numbers `from` to `to`, both included.
std::vector<std::string> subjects(std::uint32_t from, std::uint32_t to) {
    std::vector<std::string> out;
    for (std::uint32_t i = from; i <= to; ++i) out.push_back("m" + std::to_string(i));
    return out;
}

TEST_F(ReadIMAPTest, FetchesTheNewestLimitMessagesOldestFirst) {
    struct Case {
        std::uint32_t count;
        std::int64_t limit;
        std::string range;
        std::uint32_t from;
    };
    // clang-format off
    const Case cases[] = {
        {100, 10, "91:100", 91}, {5, 10, "1:5", 1}, {10, 10, "1:10", 1}, {100, 1, "100", 100},
        {7, 0, "1:7", 1},        {7, -1, "1:7", 1}, {1, 5, "1", 1},      {1, 0, "1", 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.count) + " messages, limit " + std::to_string(c.limit);
        FakeServer server(session(c.count, {Expect("A3 FETCH " + c.range + " (ENVELOPE BODY[])"),
                                            Send(fetchResponses(c.from, c.count) + "A3 OK done\r\n")}) +
                          logout);
        const Outcome got = run(account(server.Endpoint(), c.limit));
        seen += got.Stderr;
        EXPECT_EQ(got.Subjects, subjects(c.from, c.count)) << name;
        EXPECT_TRUE(got.Logs.empty()) << name << ": " << got.Stderr;
        EXPECT_TRUE(server.Finished()) << name << "\n" << server.Problems();
    }
}

TEST_F(ReadIMAPTest, FailuresAfterTheReturnAreLoggedAndEndTheQueue) {
    const std::string unparsable = "no colon here\r\n\r\nbody\r\n";
    const auto parseError = mail::ReadMessage(unparsable);
    ASSERT_FALSE(parseError) << "the fixture must not parse";

    struct Case {
        std::string name;
        std::uint32_t count;
        std::vector<Step> steps;
        std::vector<std::string> subjects;
        std::vector<std::string> logs;  // a log ending in "*" matches by prefix
        net::Timeouts timeouts = testTimeouts;
    };
    const std::string fetch = "A3 FETCH 1:3 (ENVELOPE BODY[])";
    // clang-format off
    const Case cases[] = {
        {"FETCH answered NO after two messages", 3,
         std::vector<Step>{Expect(fetch), Send(fetchResponses(1, 2) + "A3 NO [SERVERBUG] broke\r\n")} + logout,
         subjects(1, 2), {"error fetching: broke"}},
        {"an unparsable message is skipped", 3,
         std::vector<Step>{Expect(fetch), Send(fetchResponse(1, message(1)) + fetchResponse(2, unparsable) +
                                               fetchResponse(3, message(3)) + "A3 OK done\r\n")} +
             logout,
         {"m1", "m3"}, {parseError.error().Text()}},
        {"a NIL section is logged and skipped", 3,
         std::vector<Step>{Expect(fetch),
                           Send(fetchResponse(1, message(1)) + "* 2 FETCH (ENVELOPE NIL BODY[] NIL)\r\n" +
                                fetchResponse(3, message(3)) + "A3 OK done\r\n")} +
             logout,
         {"m1", "m3"}, {"imap: message 2 has no body"}},
        {"responses outside the range are not delivered", 3,
         std::vector<Step>{Expect(fetch), Send(fetchResponse(7, message(7)) + fetchResponses(1, 3) +
                                               "* 4 FETCH (FLAGS (\\Seen))\r\n" + "A3 OK done\r\n")} +
             logout,
         subjects(1, 3), {}},
        {"a response with flags only yields nothing", 3,
         std::vector<Step>{Expect(fetch),
                           Send("* 2 FETCH (FLAGS (\\Seen))\r\n" + fetchResponses(1, 3) + "A3 OK done\r\n")} +
             logout,
         subjects(1, 3), {}},
        {"an empty INBOX sends no FETCH but LOGOUT", 0,
         {Expect("A3 LOGOUT"), Send("* BYE bye\r\nA3 OK done\r\n"), ExpectNothingMore()}, {}, {}},
        {"the connection is cut after the return", 3, {Expect(fetch), Send(fetchResponse(1, message(1))), Close()},
         {"m1"}, {"error fetching: imap: connection closed"}},
        {"the server falls silent after the return", 3, {Expect(fetch), fakes::Stall()}, {}, {"error fetching: *"},
         net::Timeouts{5s, 300ms}},
    };
    // clang-format on
    for (const Case& c : cases) {
        FakeServer server(session(c.count, c.steps));
        const Outcome got = run(account(server.Endpoint(), 0), c.timeouts);
        seen += got.Stderr;
        EXPECT_EQ(got.Subjects, c.subjects) << c.name;
        ASSERT_EQ(got.Logs.size(), c.logs.size()) << c.name << ": " << got.Stderr;
        for (std::size_t i = 0; i < c.logs.size(); ++i) {
            if (c.logs[i].ends_with("*")) {
                EXPECT_TRUE(got.Logs[i].starts_with(c.logs[i].substr(0, c.logs[i].size() - 1)))
                    << c.name << ": " << got.Logs[i];
                EXPECT_GT(got.Logs[i].size(), c.logs[i].size()) << c.name << ": " << got.Logs[i];
            } else {
                EXPECT_EQ(got.Logs[i], c.logs[i]) << c.name;
            }
        }
        EXPECT_TRUE(server.Finished()) << c.name << "\n" << server.Problems();
    }
}

// After the last message the reader writes LOGOUT and closes the connection without waiting
// for the answer: a server that reads LOGOUT and never answers sees the client close, while
// the wait for a reply could last the whole hour the time-outs allow. With no messages at
// all the ending is the same.
TEST_F(ReadIMAPTest, LogoutIsNotWaitedFor) {
    const net::Timeouts patient{5s, std::chrono::hours(1)};
    struct Case {
        std::string name;
        std::uint32_t count;
        std::vector<Step> steps;
        std::vector<std::string> subjects;
    };
    // clang-format off
    const Case cases[] = {
        {"after the messages", 2,
         {Expect("A3 FETCH 1:2 (ENVELOPE BODY[])"), Send(fetchResponses(1, 2) + "A3 OK done\r\n"), Expect("A4 LOGOUT"),
          ExpectNothingMore()},
         subjects(1, 2)},
        {"an empty INBOX", 0, {Expect("A3 LOGOUT"), ExpectNothingMore()}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        FakeServer server(session(c.count, c.steps));
        const Outcome got = run(account(server.Endpoint(), 0), patient);
        seen += got.Stderr;
        EXPECT_EQ(got.Subjects, c.subjects) << c.name;
        EXPECT_TRUE(got.Logs.empty()) << c.name << ": " << got.Stderr;
        EXPECT_TRUE(server.Finished()) << c.name << "\n" << server.Transcript();
        EXPECT_TRUE(server.Received().ends_with(c.count == 0 ? "A3 LOGOUT\r\n" : "A4 LOGOUT\r\n")) << c.name;
    }
}

TEST_F(ReadIMAPTest, FailuresBeforeTheReturnCloseTheConnection) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::string error;
    };
    // clang-format off
    const Case cases[] = {
        {"LOGIN refused",
         {Send(greeting), Expect(loginLine), Send("A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"),
          ExpectNothingMore()},
         "Authentication failed."},
        {"LOGIN answered BAD", {Send(greeting), Expect(loginLine), Send("A1 BAD bad syntax\r\n"), ExpectNothingMore()},
         "bad syntax"},
        {"EXAMINE refused",
         {Send(greeting), Expect(loginLine), Send("A1 OK\r\n"), Expect("A2 EXAMINE INBOX"),
          Send("A2 NO [NONEXISTENT] Mailbox doesn't exist: INBOX\r\n"), ExpectNothingMore()},
         "Mailbox doesn't exist: INBOX"},
        {"cut after LOGIN", {Send(greeting), Expect(loginLine), Close()}, "imap: connection closed"},
        {"cut during EXAMINE",
         {Send(greeting), Expect(loginLine), Send("A1 OK\r\n"), Expect("A2 EXAMINE INBOX"), Send("* 3 EXI"), Close()},
         "imap: connection closed"},
        {"BYE greeting", {Send("* BYE server shutting down\r\n"), ExpectNothingMore()}, "imap: connection closed"},
        {"PREAUTH greeting", {Send("* PREAUTH [CAPABILITY IMAP4rev1] hi\r\n"), ExpectNothingMore()},
         "Already logged in"},
        {"LOGINDISABLED", {Send("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hi\r\n"), ExpectNothingMore()},
         "Login is disabled in current state"},
        {"greeting NO", {Send("* NO not now\r\n"), ExpectNothingMore()}, "invalid greeting received from server: NO"},
        {"greeting not a status", {Send("* 1 EXISTS\r\n"), ExpectNothingMore()},
         "invalid greeting received from server: not a status response"},
    };
    // clang-format on
    for (const Case& c : cases) {
        FakeServer server(c.steps);
        StderrCapture capture;
        Emailer e = account(server.Endpoint(), 10);
        auto queue = ReadIMAPWith(e, testTimeouts);
        ASSERT_FALSE(queue) << c.name;
        EXPECT_EQ(queue.error().Text(), c.error) << c.name;
        seen += queue.error().Text();
        // ExpectNothingMore and Close end only when the client closes its side.
        EXPECT_TRUE(server.Finished()) << c.name << "\n" << server.Problems();
        EXPECT_TRUE(capture.Lines().empty()) << c.name << ": " << capture.Stop();
        seen += capture.Stop();
    }
}

TEST_F(ReadIMAPTest, UnreachableServerGivesTheNetworkText) {
    const support::ClosedPort closed;
    Emailer e;
    e.IMAP = closed.Endpoint();
    e.Password = std::string(password);
    auto queue = ReadIMAPWith(e, testTimeouts);
    ASSERT_FALSE(queue);
    EXPECT_FALSE(queue.error().Text().empty());
    seen += queue.error().Text();
}

// The reader's connection, counting the reads the reader makes: the count is shared, so the
// test still sees it once the reader owns the connection.
class CountedReads final : public net::Conn {
public:
    CountedReads(std::unique_ptr<net::Conn> conn, std::shared_ptr<std::atomic<int>> reads)
        : conn(std::move(conn)), reads(std::move(reads)) {}

    base::Result<> Write(std::string_view bytes) override { return conn->Write(bytes); }
    base::ReadResult ReadSome(std::span<char> buf) override {
        ++*reads;
        return conn->ReadSome(buf);
    }
    void SetIoTimeout(std::chrono::milliseconds timeout) override { conn->SetIoTimeout(timeout); }
    void Close() override { conn->Close(); }

private:
    std::unique_ptr<net::Conn> conn;
    std::shared_ptr<std::atomic<int>> reads;
};

// A take gives each message as soon as the read that completes it is done, and the
// messages that arrived together are ready together; once none is ready, the next take
// reads again. The connection hands out one scripted piece per read, what the server sent
// in one write; a piece left after the takes stands for what the server sends after it has
// fallen silent, and no take of a message that came before may wait for it.
TEST_F(ReadIMAPTest, MessagesAreReadyAsTheyArrive) {
    struct Case {
        std::string name;
        std::deque<std::string> pieces;  // after the selection
        std::vector<int> readsAt;        // the reads since the selection when each message is taken
        std::vector<bool> readyAfter;    // Ready() after each take of a message
        bool ends;                       // the fetch ended: the take after the last gives the end
    };
    const std::string afterSilence = "A3 OK done\r\n";
    const std::string first = fetchResponse(1, message(1));
    // clang-format off
    const Case cases[] = {
        {"one message, then silence", {first, afterSilence}, {1}, {false}, false},
        {"one message over two reads, then silence", {first.substr(0, 40), first.substr(40), afterSilence}, {2},
         {false}, false},
        {"three messages in one write, then silence", {fetchResponses(1, 3), afterSilence}, {1, 1, 1},
         {true, true, false}, false},
        {"two messages and the completion in one write", {fetchResponses(1, 2) + "A3 OK done\r\n"}, {1, 1},
         {true, true}, true},
        {"a message and a continuation request in one write, then silence", {first + "+ x\r\n", afterSilence},
         {1}, {false}, false},
        {"a message and another command's completion in one write, then silence",
         {first + "A0 OK x\r\n", afterSilence}, {1}, {false}, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::deque<std::string> pieces = {greeting, "A1 OK logged in\r\n", "* 3 EXISTS\r\nA2 OK [READ-ONLY] done\r\n"};
        pieces.insert(pieces.end(), c.pieces.begin(), c.pieces.end());
        std::string written;
        const auto reads = std::make_shared<std::atomic<int>>(0);
        StderrCapture capture;
        auto queue =
            ReadIMAPOver(account("", 0),
                         std::make_unique<CountedReads>(std::make_unique<fakes::MemoryConn>(pieces, written), reads));
        ASSERT_TRUE(queue) << c.name << ": " << queue.error().Text();
        const int selected = reads->load();
        for (std::size_t i = 0; i < c.readyAfter.size(); ++i) {
            auto m = (*queue)->Take();
            ASSERT_TRUE(m) << c.name << ", message " << i + 1;
            EXPECT_EQ(m->Header.Get("Subject"), "m" + std::to_string(i + 1)) << c.name;
            EXPECT_EQ(reads->load() - selected, c.readsAt[i]) << c.name << ", reads by the take of message " << i + 1;
            EXPECT_EQ((*queue)->Ready(), c.readyAfter[i]) << c.name << ", after message " << i + 1;
        }
        if (c.ends) {
            EXPECT_FALSE((*queue)->Take()) << c.name;
            EXPECT_TRUE((*queue)->Closed()) << c.name;
        } else {
            EXPECT_FALSE((*queue)->Closed()) << c.name;
            (*queue)->Stop();
        }
        EXPECT_TRUE((*queue)->Ready()) << c.name << ": the end is known";
        EXPECT_TRUE((*queue)->WaitForTasks(20s)) << c.name;
        EXPECT_EQ(written.find("LOGOUT") != std::string::npos, c.ends) << c.name;
        EXPECT_TRUE(capture.Lines().empty()) << c.name << ": " << capture.Stop();
        seen += capture.Stop();
    }
}

TEST_F(ReadIMAPTest, StopEndsTheTasksWithoutReadingTheRestOfTheFetch) {
    // Far more than one read of the reader gets, so that the FETCH is far from its end when
    // the stop comes.
    constexpr std::uint32_t count = 400;
    const std::string padding(4096, 'x');
    const auto large = [&](std::uint32_t seq) {
        return "Subject: m" + std::to_string(seq) + "\r\n\r\nbody " + padding + "\r\n";
    };
    for (int taken : {0, 1, 5}) {
        const std::string name = "stopped after " + std::to_string(taken) + " messages";
        std::vector<Step> steps = {Expect("A3 FETCH 1:" + std::to_string(count) + " (ENVELOPE BODY[])")};
        for (std::uint32_t i = 1; i <= count; ++i) steps.push_back(Send(fetchResponse(i, large(i))));
        FakeServer server(session(count, steps + std::vector<Step>{Send("A3 OK done\r\n")} + logout));
        StderrCapture capture;
        auto conn = net::Conn::DialTLS(server.Endpoint(), testTimeouts);
        ASSERT_TRUE(conn) << conn.error().Text();
        const auto reads = std::make_shared<std::atomic<int>>(0);
        auto queue =
            ReadIMAPOver(account(server.Endpoint(), 0), std::make_unique<CountedReads>(std::move(*conn), reads));
        ASSERT_TRUE(queue) << queue.error().Text();
        for (int i = 0; i < taken; ++i) EXPECT_TRUE((*queue)->Take()) << name;
        const int readsBeforeTheStop = reads->load();
        (*queue)->Stop();
        EXPECT_TRUE((*queue)->Closed());
        EXPECT_FALSE((*queue)->Take()) << name << ": a message after the stop";
        EXPECT_TRUE((*queue)->WaitForTasks(20s)) << name;
        // What the server got out before the connection closed depends on the socket buffers;
        // what the reader guarantees is that from the stop on it reads nothing more.
        EXPECT_EQ(reads->load(), readsBeforeTheStop) << name << ": reads after the stop";
        EXPECT_TRUE(server.WaitEnded()) << name;
        // The connection was closed at once: no LOGOUT waiting behind the rest of the FETCH.
        EXPECT_EQ(server.Received().find("LOGOUT"), std::string::npos) << name;
        // A fetch ended by the stop is not a failure to log.
        EXPECT_TRUE(capture.Lines().empty()) << name << ": " << capture.Stop();
        seen += capture.Stop();
    }
}

}  // namespace
}  // namespace velkin
