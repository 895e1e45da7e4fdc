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
// caller's own thread, inside MessageQueue::Take: when no message is ready, Take reads
// from the connection until a read completes a server response, handles every response
// that read completed, parses each message among them and queues them all, and the
// caller's following takes are served from that batch without reading. Only the logout
// runs as a task of its own, so that the caller never waits for it.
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

// Sends LOGOUT and closes, as a task that owns the client, so that the caller need not wait
// for the write. When no task can be started, the client goes with the task that never
// runs: the connection is closed without LOGOUT, as when the run ends before its logout.
void logOut(base::TaskGroup& tasks, std::unique_ptr<imap::Client> client) {
    (void)tasks.Start([owned = std::move(client)] { (void)owned->SendLogout(); });
}

// The reader's FETCH, read as the caller takes messages.
class FetchSource final : public MessageSource {
public:
    // `begun` is how sending the FETCH went; a failure there ends the fetch at once.
    FetchSource(std::unique_ptr<imap::Client> client, base::TaskGroup tasks, base::Result<> begun)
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

    // Dropping the client closes the connection without LOGOUT: that would wait behind the
    // rest of a FETCH that may be very long.
    void Stop() override { client.reset(); }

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

    std::unique_ptr<imap::Client> client;
    base::TaskGroup tasks;
    base::Result<> begun;
    std::vector<imap::FetchResult> results;
};

// EXAMINE INBOX. Some servers (NetEase's among them) refuse the mailbox with NO until the
// client has named itself with ID, which they advertise. Only then, once, the client sends
// its name and version, nothing of the account, and asks again; the second answer decides.
// An ID that fails leaves the first refusal as the failure. `offersId` tells whether the
// greeting or the answer to CAPABILITY listed ID; the capabilities known now add those of
// the LOGIN reply.
base::Result<imap::MailboxStatus> examineInbox(imap::Client& client, bool offersId) {
    auto first = client.Select("INBOX", true);
    if (first || client.LastStatus() != imap::Status::No) return first;
    if (!offersId && !client.Caps().contains("ID")) return first;
    if (!client.Id({{"name", "ferrow"}, {"version", FERROW_VERSION}})) return first;
    return client.Select("INBOX", true);
}

// The reader over the client that `open` connects. Until the fetch begins, the client closes
// its connection on every failure here. Each failure is marked with the step it ended, for
// the advice the command gives.
base::Result<std::unique_ptr<MessageQueue>> readIMAP(const Emailer& e,
                                                     const std::function<base::Result<imap::Client>()>& open) {
    using base::Step;
    ASSIGN_OR_RETURN(imap::Client connected, base::AtStep(Step::Connect, open()));
    const bool offersId = connected.Caps().contains("ID");
    RETURN_IF_ERROR(base::AtStep(Step::Login, connected.Login(e.From, e.Password)));
    ASSIGN_OR_RETURN(const imap::MailboxStatus inbox, base::AtStep(Step::Mailbox, examineInbox(connected, offersId)));

    base::TaskGroup tasks;
    auto client = std::make_unique<imap::Client>(std::move(connected));
    const std::uint32_t count = inbox.Messages;
    if (count == 0) {
        // An empty mailbox needs no FETCH: the queue is closed and empty from the start.
        logOut(tasks, std::move(client));
        return std::make_unique<MessageQueue>(std::deque<mail::Message>{}, nullptr, tasks);
    }
    // The server starts on its answer while the caller gets ready to take it. Whether the
    // command went out is for the first take to tell: a failure from here on is logged.
    auto begun = client->BeginFetch(fetchRange(count, e.Limit), "(ENVELOPE BODY[])");
    auto source = std::make_unique<FetchSource>(std::move(client), tasks, std::move(begun));
    return std::make_unique<MessageQueue>(std::deque<mail::Message>{}, std::move(source), tasks);
}

}  // namespace

base::Result<std::unique_ptr<MessageQueue>> ReadIMAPWith(const Emailer& e, net::Timeouts timeouts) {
    return readIMAP(e, [&] { return imap::Client::Connect(e.IMAP, timeouts, e.OnConnected); });
}

base::Result<std::unique_ptr<MessageQueue>> ReadIMAPOver(const Emailer& e, std::unique_ptr<net::Conn> conn) {
    return readIMAP(e, [&] { return imap::Client::Open(std::move(conn)); });
}

base::Result<std::unique_ptr<MessageQueue>> Emailer::ReadIMAP() const { return ReadIMAPWith(*this, net::Timeouts{}); }

}  // namespace velkin
