#include "email.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/logger.hpp"
#include "platform/base/scope_exit.hpp"
#include "platform/base/task_group.hpp"
#include "platform/imap/client.hpp"
#include "platform/mail/message.hpp"

namespace velkin {

namespace {

using RawQueue = base::Queue<imap::FetchResult>;

// The newest `limit` messages of `count`, or all of them when `limit` is below 1 or not
// smaller than the count.
imap::SequenceSet fetchRange(std::uint32_t count, std::int64_t limit) {
    std::uint32_t from = 1;
    if (limit > 0 && static_cast<std::uint64_t>(limit) < count) from = count - static_cast<std::uint32_t>(limit) + 1;
    return imap::SequenceSet(from, count);
}

// Starts `body` as one of the reader's tasks, with the failure worded for this reader.
base::Result<> startTask(base::TaskGroup& tasks, std::function<void()> body) {
    auto started = tasks.Start(std::move(body));
    if (!started) return base::Fail("imap: " + started.error().Text());
    return {};
}

// The connection as the IMAP client sees it. Once the caller has stopped taking messages,
// every read ends at once instead of waiting for the rest of the server's answer: the
// fetch then fails, and the fetch task closes the connection without reading what is left
// of a FETCH that may be very long. Only the thread that uses the client calls it, so the
// connection itself is never used from two threads.
class StoppableConn final : public net::Conn {
public:
    StoppableConn(std::unique_ptr<net::Conn> conn, std::shared_ptr<const MessageQueue> msgs)
        : conn(std::move(conn)), msgs(std::move(msgs)) {}

    base::Result<> Write(std::string_view bytes) override { return conn->Write(bytes); }

    base::ReadResult ReadSome(std::span<char> buf) override {
        if (msgs->Stopped()) return {0, base::Error("imap: reading stopped", base::Error::Kind::Closed)};
        return conn->ReadSome(buf);
    }

    void SetIoTimeout(std::chrono::milliseconds timeout) override { conn->SetIoTimeout(timeout); }
    void Close() override { conn->Close(); }

private:
    std::unique_ptr<net::Conn> conn;
    std::shared_ptr<const MessageQueue> msgs;
};

// Turns every body section of every raw result into a parsed message and hands it over,
// waiting for the caller each time; closes the message queue on every way out.
void parseTask(RawQueue& raw, MessageQueue& msgs) {
    base::ScopeExit closeQueue([&] { msgs.Close(); });
    while (auto result = raw.Take()) {
        // After the caller has stopped, what still arrives is dropped unparsed, so that the
        // fetch gets to its next read, which ends it.
        if (msgs.Stopped()) continue;
        for (auto& [section, content] : result->Sections) {
            if (!content) {
                logging::Line("imap: message " + std::to_string(result->SeqNum) + " has no body");
                continue;
            }
            auto parsed = mail::ReadMessage(std::move(*content));
            if (!parsed) {
                logging::Line(parsed.error().Text());
                continue;
            }
            msgs.Put(std::move(*parsed));
        }
    }
}

// Fetches `range` into `raw` (an empty mailbox needs no FETCH) and logs out on every way out.
// A fetch cut short because the caller stopped taking messages is not logged. The task ends
// as soon as LOGOUT is written: the answer would change nothing.
void fetchTask(imap::Client& client, const imap::SequenceSet& range, bool empty, RawQueue& raw,
               const MessageQueue& msgs) {
    base::ScopeExit logout([&] { (void)client.SendLogout(); });
    if (empty) {
        raw.Close();
        return;
    }
    auto fetched = client.Fetch(range, "(ENVELOPE BODY[])", raw);
    if (!fetched && !msgs.Stopped()) logging::Line("error fetching: " + fetched.error().Text());
}

}  // namespace

base::Result<std::shared_ptr<MessageQueue>> ReadIMAPWith(const Emailer& e, net::Timeouts timeouts) {
    ASSIGN_OR_RETURN(std::unique_ptr<net::Conn> conn,
                     base::AtStep(base::Step::Connect, net::Conn::DialTLS(e.IMAP, timeouts)));
    return ReadIMAPOver(e, std::move(conn));
}

base::Result<std::shared_ptr<MessageQueue>> ReadIMAPOver(const Emailer& e, std::unique_ptr<net::Conn> conn) {
    base::TaskGroup tasks;
    auto msgs = std::make_shared<MessageQueue>(0, tasks);
    // Until the fetch task owns it, the client closes its connection on every failure here.
    // Each failure is marked with the step it ended, for the advice the command gives.
    using base::Step;
    ASSIGN_OR_RETURN(imap::Client connected,
                     base::AtStep(Step::Connect, imap::Client::Open(std::make_unique<StoppableConn>(std::move(conn), msgs))));
    RETURN_IF_ERROR(base::AtStep(Step::Login, connected.Login(e.From, e.Password)));
    ASSIGN_OR_RETURN(const imap::MailboxStatus inbox, base::AtStep(Step::Mailbox, connected.Select("INBOX", true)));

    const std::uint32_t count = inbox.Messages;
    const imap::SequenceSet range = fetchRange(count, e.Limit);
    auto client = std::make_shared<imap::Client>(std::move(connected));
    auto raw = std::make_shared<RawQueue>(0);

    // The parse task first: if the fetch task cannot start, closing the raw queue ends it.
    RETURN_IF_ERROR(startTask(tasks, [raw, msgs] { parseTask(*raw, *msgs); }));
    auto started = startTask(tasks, [client, range, count, raw, msgs] {
        fetchTask(*client, range, count == 0, *raw, *msgs);
    });
    if (!started) {
        raw->Close();
        return base::Fail(started.error());
    }
    return msgs;
}

base::Result<std::shared_ptr<MessageQueue>> Emailer::ReadIMAP() const { return ReadIMAPWith(*this, net::Timeouts{}); }

}  // namespace velkin
