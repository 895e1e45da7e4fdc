#include "email_internal.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/logger.hpp"
#include "platform/base/task_group.hpp"
#include "platform/imap/client.hpp"
#include "platform/mail/message.hpp"

// How the IMAP reader's work is shared out. After the return, the FETCH is read on the
// caller's own thread, inside MessageQueue::Take: when no message is ready, Take reads once
// from the connection, frames every server response that read completes, parses each
// message among them and queues them all, and the caller's following takes are served from
// that batch without reading. Only the logout runs as a task of its own, so that the caller
// never waits for it.
//
// What a fetch task, a parse task and hand-overs of capacity 0 between them would give is
// kept: messages come in the server's order, each one as soon as the read that completes
// it is done; the server's answer is read no faster than the caller takes messages; and
// what is held between the socket and the caller is one read's batch, bounded by the read
// buffer, besides the one message being completed. What is not kept is their cost: a
// hand-over between threads wakes a sleeping thread, which costs more than framing and
// parsing a message, once or twice per message and even per flag-only response.

namespace velkin {

namespace {

// The newest `limit` messages of `count`, or all of them when `limit` is below 1 or not
// smaller than the count.
imap::SequenceSet fetchRange(std::uint32_t count, std::int64_t limit) {
    std::uint32_t from = 1;
    if (limit > 0 && static_cast<std::uint64_t>(limit) < count) from = count - static_cast<std::uint32_t>(limit) + 1;
    return imap::SequenceSet(from, count);
}

// Sends LOGOUT and closes, as a task when one can be started, so that the caller need not
// wait for the write; otherwise at once. Its outcome changes nothing.
void logOut(base::TaskGroup& tasks, std::shared_ptr<imap::Client> client) {
    auto started = tasks.Start([client] { (void)client->SendLogout(); });
    if (!started) (void)client->SendLogout();
}

// The reader's FETCH, read as the caller takes messages.
class FetchSource final : public MessageSource {
public:
    // `begun` is how sending the FETCH went; a failure there ends the fetch at once.
    FetchSource(std::shared_ptr<imap::Client> client, base::TaskGroup tasks, base::Result<> begun)
        : client(std::move(client)), tasks(std::move(tasks)), begun(std::move(begun)) {}

    bool Fill(std::deque<mail::Message>& out) override {
        if (!begun) return end(begun.error());
        results.clear();
        auto step = client->FetchSome(results);
        for (imap::FetchResult& r : results) deliver(r, out);
        if (!step) return end(step.error());
        if (*step) return end(std::nullopt);
        return true;
    }

    // The connection is closed without LOGOUT: that would wait behind the rest of a FETCH
    // that may be very long.
    void Stop() override {
        if (client) client->Close();
        client.reset();
    }

private:
    // Every body section of `r` parsed into a message; one that has no content or does not
    // parse is logged and skipped. A result without body sections (one that carries only
    // flags) yields nothing.
    static void deliver(imap::FetchResult& r, std::deque<mail::Message>& out) {
        for (auto& [section, content] : r.Sections) {
            if (!content) {
                logging::Line("imap: message " + std::to_string(r.SeqNum) + " has no body");
                continue;
            }
            auto parsed = mail::ReadMessage(std::move(*content));
            if (!parsed) {
                logging::Line(parsed.error().Text());
                continue;
            }
            out.push_back(std::move(*parsed));
        }
    }

    // The fetch is over: its failure, if any, is logged, and the client logs out.
    bool end(const std::optional<base::Error>& failure) {
        if (failure) logging::Line("error fetching: " + failure->Text());
        logOut(tasks, std::move(client));
        return false;
    }

    std::shared_ptr<imap::Client> client;
    base::TaskGroup tasks;
    base::Result<> begun;
    std::vector<imap::FetchResult> results;
};

// The reader over the client that `open` connects. Until the fetch begins, the client closes
// its connection on every failure here. Each failure is marked with the step it ended, for
// the advice the command gives.
base::Result<std::shared_ptr<MessageQueue>> readIMAP(const Emailer& e,
                                                     const std::function<base::Result<imap::Client>()>& open) {
    using base::Step;
    ASSIGN_OR_RETURN(imap::Client connected, base::AtStep(Step::Connect, open()));
    RETURN_IF_ERROR(base::AtStep(Step::Login, connected.Login(e.From, e.Password)));
    ASSIGN_OR_RETURN(const imap::MailboxStatus inbox, base::AtStep(Step::Mailbox, connected.Select("INBOX", true)));

    base::TaskGroup tasks;
    auto client = std::make_shared<imap::Client>(std::move(connected));
    const std::uint32_t count = inbox.Messages;
    if (count == 0) {
        // An empty mailbox needs no FETCH.
        auto msgs = std::make_shared<MessageQueue>(0, tasks);
        QueueWriter(*msgs).Close();
        logOut(tasks, std::move(client));
        return msgs;
    }
    // The server starts on its answer while the caller gets ready to take it. Whether the
    // command went out is for the first take to tell: a failure from here on is logged.
    auto begun = client->BeginFetch(fetchRange(count, e.Limit), "(ENVELOPE BODY[])");
    return std::make_shared<MessageQueue>(std::make_unique<FetchSource>(client, tasks, std::move(begun)), tasks);
}

}  // namespace

base::Result<std::shared_ptr<MessageQueue>> ReadIMAPWith(const Emailer& e, net::Timeouts timeouts) {
    return readIMAP(e, [&]() -> base::Result<imap::Client> {
        ASSIGN_OR_RETURN(std::unique_ptr<net::Conn> conn, DialTLSFor(e, e.IMAP, timeouts));
        return imap::Client::Open(std::move(conn));
    });
}

base::Result<std::shared_ptr<MessageQueue>> ReadIMAPOver(const Emailer& e, std::unique_ptr<net::Conn> conn) {
    return readIMAP(e, [&] { return imap::Client::Open(std::move(conn)); });
}

base::Result<std::shared_ptr<MessageQueue>> Emailer::ReadIMAP() const { return ReadIMAPWith(*this, net::Timeouts{}); }

}  // namespace velkin
