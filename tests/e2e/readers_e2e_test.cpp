// The two mailbox readers against the private server: what arrives, in which order, and
// that the mailbox is the same afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "email.hpp"
#include "email_internal.hpp"
#include "platform/net/conn.hpp"
#include "platform/pop3/client.hpp"
#include "tests/e2e/dovecot.hpp"
#include "tests/fakes/test_ca.hpp"
#include "tests/support/stderr_capture.hpp"

namespace {

using support::StderrCapture;

// Takes messages until the queue yields no more and keeps their order of arrival. This empties the
// queue, so a test can call it once per read.
std::vector<std::string> subjects(velkin::MessageQueue& q) {
    std::vector<std::string> out;
    while (auto m = q.Take()) out.push_back(m->Header.Get("Subject"));
    return out;
}

class Readers : public e2e::DovecotTest {};

TEST_F(Readers, IMAPDeliversTheNewestOldestFirstAndLeavesTheMailboxUnchanged) {
    auto user = Server().NewUser("readers-imap");
    ASSERT_TRUE(user) << user.error().Text();
    // The hundred messages share one Date, so the expected order can come only from their place in
    // the mailbox, not from their dates.
    std::vector<std::string> messages;
    for (int i = 1; i <= 100; ++i)
        messages.push_back("From: sender" + std::to_string(i) + "@example.org\r\nSubject: message " +
                           std::to_string(i) + "\r\nDate: Tue, 14 Mar 2023 09:26:53 -0500\r\n\r\nbody of " +
                           std::to_string(i) + "\r\n");
    ASSERT_TRUE(Server().Seed(*user, messages));
    auto before = Server().Flags(*user);
    ASSERT_TRUE(before);

    // Set before Read() dials and kept to the end of the test, so the reader works under it
    // throughout.
    fakes::TrustOnly trust(Server().CaFile());
    velkin::Emailer e;
    e.IMAP = Server().ImapsEndpoint();
    e.From = user->Name;
    e.Password = user->Password;
    e.Limit = 10;
    // Capture starts before Read() and stops only after the wait for the logout task, so anything
    // that task logs is caught as well.
    StderrCapture err;
    auto q = e.Read();
    ASSERT_TRUE(q) << q.error().Text();
    std::vector<std::string> want;
    // With 100 messages and a limit of 10, numbers 91 to 100 are the newest, and IMAP delivers
    // them oldest first.
    for (int i = 91; i <= 100; ++i) want.push_back("message " + std::to_string(i));
    EXPECT_EQ(subjects(**q), want);
    // The logout runs as a task of the queue. Waiting for it means the second flag listing is
    // taken after the session has ended.
    EXPECT_TRUE((*q)->WaitForTasks(std::chrono::seconds(10))) << "the reader did not log out";
    const std::string log = err.Stop();
    EXPECT_EQ(log.find(user->Password), std::string::npos);
    EXPECT_EQ(log, "") << "nothing went wrong, so nothing is logged";

    auto after = Server().Flags(*user);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before) << "before:\n" << before->Text() << "after:\n" << after->Text();
    // Equal listings alone would not show this, because they would also match if seeding had
    // already marked the messages \Seen.
    for (const auto& m : after->Messages) EXPECT_EQ(m.Flags.find("\\Seen"), std::string::npos) << m.Uid;
}

TEST_F(Readers, POP3DeliversTheNewestNewestFirstAndLeavesTheMailboxUnchanged) {
    auto user = Server().NewUser("readers-pop3");
    ASSERT_TRUE(user) << user.error().Text();
    const auto messages = e2e::Assortment(12);
    ASSERT_TRUE(Server().Seed(*user, messages));
    auto before = Server().Flags(*user);
    ASSERT_TRUE(before);

    fakes::TrustOnly trust(Server().CaFile());
    velkin::Emailer e;
    e.POP3 = Server().Pop3sEndpoint();
    // Names under .invalid never resolve, so a successful read shows that the POP3 setting was the
    // one used.
    e.IMAP = "not-used.invalid:993";
    e.From = user->Name;
    e.Password = user->Password;
    e.Limit = 5;
    StderrCapture err;
    auto q = e.Read();
    ASSERT_TRUE(q) << q.error().Text();
    std::vector<std::string> want;
    // The vector counts from 0 and the messages from 1, so indexes 11 down to 7 are messages 12
    // down to 8: the newest five, newest first.
    for (int i = 11; i >= 7; --i) want.push_back(messages[i].Subject);
    EXPECT_EQ(subjects(**q), want);
    const std::string log = err.Stop();
    EXPECT_EQ(log.find(user->Password), std::string::npos);
    // The log names the user but shows "xyz" in the password's place.
    EXPECT_NE(log.find("c.Auth(" + user->Name + ", xyz)"), std::string::npos) << log;
    // The full listing is expected even though the limit is 5; the limit narrows what is
    // delivered, not what is listed.
    EXPECT_NE(log.find("/c.ListAll() = [1 2 3 4 5 6 7 8 9 10 11 12]"), std::string::npos) << log;

    auto after = Server().Flags(*user);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before) << "before:\n" << before->Text() << "after:\n" << after->Text();
}

// The server offers pipelining, so the whole mailbox comes through RETRs sent ahead of
// their replies, more of them than are ever outstanding at once, in order, and the mailbox
// is left as it was.
TEST_F(Readers, POP3PipelinedThroughTheWholeMailbox) {
    auto user = Server().NewUser("readers-pop3-all");
    ASSERT_TRUE(user) << user.error().Text();
    const auto messages = e2e::Assortment(100);
    ASSERT_TRUE(Server().Seed(*user, messages));
    auto before = Server().Flags(*user);
    ASSERT_TRUE(before);

    fakes::TrustOnly trust(Server().CaFile());
    {
        // A connection of its own, used just to ask for the capabilities. It never logs in, and
        // the block ends its life before the reader connects.
        auto c = pop3::Client::Connect(Server().Pop3sEndpoint());
        ASSERT_TRUE(c) << c.error().Text();
        auto caps = c->Capabilities();
        ASSERT_TRUE(caps) << caps.error().Text();
        // Without this check the test could pass against a server that takes one command at a time
        // and would say nothing about pipelining.
        EXPECT_NE(std::find(caps->begin(), caps->end(), "PIPELINING"), caps->end()) << "the run would be lock-step";
    }
    velkin::Emailer e;
    e.POP3 = Server().Pop3sEndpoint();
    e.From = user->Name;
    e.Password = user->Password;
    // No limit: all 100 messages are expected below.
    e.Limit = 0;
    StderrCapture err;
    auto q = e.Read();
    ASSERT_TRUE(q) << q.error().Text();
    std::vector<std::string> want;
    for (int i = 99; i >= 0; --i) want.push_back(messages[i].Subject);
    EXPECT_EQ(subjects(**q), want);
    const std::string log = err.Stop();
    EXPECT_EQ(log.find(user->Password), std::string::npos);
    // One line before each retrieval, newest first, as without pipelining.
    std::string retrs;
    for (int n = 100; n >= 1; --n) retrs += "c.Retr(" + std::to_string(n) + ")\n";
    std::string got;
    // Picks out the retrieval lines in the order they were logged, each with its newline, and
    // ignores whatever stands between them. Comparing the joined text checks number and order
    // together.
    for (std::size_t at = 0; (at = log.find("c.Retr(", at)) != std::string::npos;) {
        const std::size_t nl = log.find('\n', at);
        got += log.substr(at, nl - at + 1);
        at = nl;
    }
    EXPECT_EQ(got, retrs);

    auto after = Server().Flags(*user);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before) << "before:\n" << before->Text() << "after:\n" << after->Text();
}

// Both sides of a conversation as they went over a connection. Shared, so that the test
// still reads it once the reader's logout task has had the connection.
struct Conversation {
    // Guards both strings, since the reader's logout task may still be using the connection while
    // the test holds the record.
    std::mutex Mu;
    std::string Client;
    std::string Server;
};

// The reader's connection to the real server, recording what each side sent.
class Recorder final : public net::Conn {
public:
    // Takes sole ownership of the real connection but only a share of the record, which outlives
    // the Recorder through the test's own pointer.
    Recorder(std::unique_ptr<net::Conn> conn, std::shared_ptr<Conversation> talk)
        : conn(std::move(conn)), talk(std::move(talk)) {}

    base::Result<> Write(std::string_view bytes) override {
        {
            // The bytes are recorded before they are sent, so the record includes a command whose
            // write fails. The lock is released before the write so that a blocked connection does
            // not hold up whoever reads the record.
            std::lock_guard lock(talk->Mu);
            talk->Client.append(bytes);
        }
        return conn->Write(bytes);
    }
    base::ReadResult ReadSome(std::span<char> buf) override {
        // The read may wait for the server, so it happens outside the lock. Only the N bytes it
        // delivered are recorded, and the result goes back unchanged.
        base::ReadResult r = conn->ReadSome(buf);
        std::lock_guard lock(talk->Mu);
        talk->Server.append(buf.data(), r.N);
        return r;
    }
    void SetIoTimeout(std::chrono::milliseconds timeout) override { conn->SetIoTimeout(timeout); }
    void Close() override { conn->Close(); }

private:
    std::unique_ptr<net::Conn> conn;
    std::shared_ptr<Conversation> talk;
};

// The command name of each line the client sent ("A2 EXAMINE INBOX" gives "EXAMINE").
std::vector<std::string> commandNames(std::string_view sent) {
    std::vector<std::string> out;
    while (!sent.empty()) {
        // min turns the npos of a last line without CR LF into the length of the text, and the
        // removal below is capped in the same way, so the loop always ends.
        const std::size_t end = std::min(sent.find("\r\n"), sent.size());
        const std::string_view line = sent.substr(0, end);
        sent.remove_prefix(std::min(end + 2, sent.size()));
        // Skips the tag. A command without arguments has no second space, and substr then runs to
        // the end of the line: "A4 LOGOUT" gives "LOGOUT". A line with no space at all is returned
        // whole.
        const std::size_t from = line.find(' ') + 1;
        out.emplace_back(line.substr(from, line.find(' ', from) - from));
    }
    return out;
}

// The server advertises ID and opens INBOX at once, so the reader's conversation is the
// plain one: it never names itself.
TEST_F(Readers, IMAPSendsNoIdToAServerThatOpensInbox) {
    auto user = Server().NewUser("readers-id");
    ASSERT_TRUE(user) << user.error().Text();
    ASSERT_TRUE(Server().Seed(*user, e2e::Assortment(3)));
    fakes::TrustOnly trust(Server().CaFile());
    velkin::Emailer e;
    e.IMAP = Server().ImapsEndpoint();
    e.From = user->Name;
    e.Password = user->Password;
    auto conn = net::Conn::DialTLS(e.IMAP, net::Timeouts{});
    ASSERT_TRUE(conn) << conn.error().Text();
    // The test keeps its own pointer because the Recorder is handed over to the reader below.
    const auto talk = std::make_shared<Conversation>();
    StderrCapture err;
    auto q = velkin::ReadIMAPOver(e, std::make_unique<Recorder>(std::move(*conn), talk));
    ASSERT_TRUE(q) << q.error().Text();
    EXPECT_EQ(subjects(**q).size(), 3u);
    // LOGOUT is sent by a task after the messages have been delivered, so the record is complete
    // only once this wait succeeds.
    EXPECT_TRUE((*q)->WaitForTasks(std::chrono::seconds(10))) << "the reader did not log out";
    EXPECT_EQ(err.Stop(), "");

    std::lock_guard lock(talk->Mu);
    // Otherwise the check below would show nothing.
    EXPECT_NE(talk->Server.find("[CAPABILITY IMAP4rev1 "), std::string::npos) << talk->Server;
    EXPECT_NE(talk->Server.find(" ID "), std::string::npos) << talk->Server;
    // The exact sequence is compared, so an ID command, or any other extra one, fails the test.
    const std::vector<std::string> want = {"LOGIN", "EXAMINE", "FETCH", "LOGOUT"};
    EXPECT_EQ(commandNames(talk->Client), want);
}

TEST_F(Readers, RefusedLoginReturnsTheServerText) {
    auto user = Server().NewUser("readers-refused");
    ASSERT_TRUE(user) << user.error().Text();
    fakes::TrustOnly trust(Server().CaFile());
    for (bool pop3 : {false, true}) {
        // A new Emailer for each pass leaves the other protocol's address at its default, so just
        // one of the two is configured.
        velkin::Emailer e;
        (pop3 ? e.POP3 : e.IMAP) = pop3 ? Server().Pop3sEndpoint() : Server().ImapsEndpoint();
        e.From = user->Name;
        // The wrong password contains the real one, so the last check also catches an error text
        // that echoes the password that was tried.
        e.Password = "wrong-" + user->Password;
        auto q = e.Read();
        ASSERT_FALSE(q) << (pop3 ? "pop3" : "imap");
        // The first letter is left off so that either case of it matches.
        EXPECT_NE(q.error().Text().find("uthentication failed"), std::string::npos) << q.error().Text();
        EXPECT_EQ(q.error().Text().find(user->Password), std::string::npos);
    }
}

}  // namespace
