#include "email.hpp"

#include <functional>
#include <string>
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

// Turns every body section of every raw result into a parsed message and hands it over,
// waiting for the caller each time; closes the message queue on every way out.
void parseTask(RawQueue& raw, MessageQueue& msgs) {
    base::ScopeExit closeQueue([&] { msgs.Close(); });
    while (auto result = raw.Take()) {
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
void fetchTask(imap::Client& client, const imap::SequenceSet& range, bool empty, RawQueue& raw) {
    base::ScopeExit logout([&] { (void)client.Logout(); });
    if (empty) {
        raw.Close();
        return;
    }
    auto fetched = client.Fetch(range, "(ENVELOPE BODY[])", raw);
    if (!fetched) logging::Line("error fetching: " + fetched.error().Text());
}

}  // namespace

base::Result<std::shared_ptr<MessageQueue>> ReadIMAPWith(const Emailer& e, net::Timeouts timeouts) {
    // Until the fetch task owns it, the client closes its connection on every failure here.
    ASSIGN_OR_RETURN(imap::Client connected, imap::Client::Connect(e.IMAP, timeouts));
    RETURN_IF_ERROR(connected.Login(e.From, e.Password));
    ASSIGN_OR_RETURN(const imap::MailboxStatus inbox, connected.Select("INBOX", true));

    const std::uint32_t count = inbox.Messages;
    const imap::SequenceSet range = fetchRange(count, e.Limit);
    auto client = std::make_shared<imap::Client>(std::move(connected));
    auto raw = std::make_shared<RawQueue>(0);
    base::TaskGroup tasks;
    auto msgs = std::make_shared<MessageQueue>(0, tasks);

    // The parse task first: if the fetch task cannot start, closing the raw queue ends it.
    RETURN_IF_ERROR(startTask(tasks, [raw, msgs] { parseTask(*raw, *msgs); }));
    auto started = startTask(tasks, [client, range, count, raw] { fetchTask(*client, range, count == 0, *raw); });
    if (!started) {
        raw->Close();
        return base::Fail(started.error());
    }
    return msgs;
}

base::Result<std::shared_ptr<MessageQueue>> Emailer::ReadIMAP() const { return ReadIMAPWith(*this, net::Timeouts{}); }

}  // namespace velkin
