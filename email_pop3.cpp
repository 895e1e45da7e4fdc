#include "email_internal.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/ascii.hpp"
#include "platform/base/logger.hpp"
#include "platform/base/scope_exit.hpp"
#include "platform/mail/message.hpp"
#include "platform/pop3/client.hpp"

namespace velkin {

namespace {

// The most messages read when Limit selects no bound.
constexpr std::int64_t defaultPOP3Limit = 1000;

// How long the closing RSET waits for its reply, so that a server which stops answering
// cannot hold the end of the run.
constexpr std::chrono::seconds resetTimeout{2};

// The most RETRs sent ahead of their replies when the server allows it: at most a few
// kilobytes of commands, less than the socket buffers take, so sending them never waits for
// a server that has stopped reading until we read its replies.
constexpr std::size_t retrievalWindow = 256;

// The most octets of messages, by the sizes LIST announced, that RETRs sent ahead may ask
// for at once: enough to keep a fast link busy over a long round trip, and a bound on what
// a failure wastes, since the replies already asked for are read and dropped before RSET.
// One RETR always goes out, whatever the size of its message.
constexpr std::uint64_t retrievalBudget = 1 << 20;

// The RETRs of the messages to retrieve, in order, and how many of them may go out ahead of
// the replies still due.
class RetrievalPlan {
public:
    RetrievalPlan(std::vector<pop3::Listing> wanted, bool pipelining)
        : wanted(std::move(wanted)), pipelining(pipelining) {}

    std::size_t Size() const { return wanted.size(); }
    std::int64_t Number(std::size_t i) const { return wanted[i].Number; }
    // The size that LIST announced for message `i`, as the server gave it.
    std::int64_t Announced(std::size_t i) const { return wanted[i].Size; }

    // Before the reply of message `read` is read: sends the RETRs that may go out now, with
    // RSET after the last of all when pipelining. Those sent ahead go out in batches: once the
    // replies still due have fallen to half the window and half the budget, as many as fill
    // both again, so that a long run of small messages costs few writes, not one each.
    void Send(pop3::Client& c, std::size_t read) {
        if (sent > read && (sent - read > retrievalWindow / 2 || ahead > retrievalBudget / 2)) return;
        std::vector<std::int64_t> numbers;
        while (sent < wanted.size() && mayGoOut(read)) {
            ahead += announced(sent);
            numbers.push_back(wanted[sent++].Number);
        }
        if (!numbers.empty()) c.SendRetrieves(numbers, pipelining && sent == wanted.size());
    }

    // After the reply of message `read` has been read.
    void Read(std::size_t read) { ahead -= announced(read); }

private:
    bool mayGoOut(std::size_t read) const {
        if (sent == read) return true;
        return pipelining && sent - read < retrievalWindow && ahead + announced(sent) <= retrievalBudget;
    }
    // A size as the budget counts it: one that no server can mean is held within bounds.
    std::uint64_t announced(std::size_t i) const {
        return static_cast<std::uint64_t>(std::clamp<std::int64_t>(wanted[i].Size, 0, retrievalBudget));
    }

    std::vector<pop3::Listing> wanted;
    bool pipelining;
    std::size_t sent = 0;
    std::uint64_t ahead = 0;  // the announced sizes of the RETRs sent and not yet read
};

// Whether the CAPA reply names PIPELINING. Capability names are not case-sensitive; a
// refused or failed CAPA names nothing.
bool allowsPipelining(const base::Result<std::vector<std::string>>& caps) {
    if (!caps) return false;
    return std::any_of(caps->begin(), caps->end(), [](std::string_view line) {
        return base::EqualsIgnoreCase(line.substr(0, line.find(' ')), "PIPELINING");
    });
}

// The numbers as a list in its plain form: "[1 2 3]", or "[]".
std::string formatNumbers(const std::vector<pop3::Listing>& listing) {
    std::string out = "[";
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out.append(std::to_string(listing[i].Number));
    }
    out.push_back(']');
    return out;
}

// The reader's conversation; `open` logs what it does and gives the client that has read the
// greeting.
template <class Open>
base::Result<std::unique_ptr<MessageQueue>> readPOP3(const Emailer& e, Open&& open) {
    const std::int64_t k = e.Limit > 0 ? e.Limit : defaultPOP3Limit;

    // A line break in either value would end USER or PASS early and send the rest as
    // commands of its own, so such values never reach the server, not even by connecting.
    // Each failure is marked with the step it ended, for the advice the command gives.
    using base::Step;
    RETURN_IF_ERROR(base::AtStep(Step::Login, pop3::CheckLoginValues(e.From, e.Password)));

    ASSIGN_OR_RETURN(pop3::Client c, base::AtStep(Step::Connect, open()));
    // RSET undoes nothing here, since nothing is ever marked deleted, but it ends the
    // transaction as a well-behaved client does. Its outcome does not matter. Replies of
    // RETRs sent ahead and not read, after a failure, are read and dropped first. The client is
    // destroyed after this, closing the connection without QUIT, so the mailbox is left as
    // it was.
    base::ScopeExit reset([&] {
        c.SetIoTimeout(resetTimeout);
        (void)c.Reset();
    });

    // Part of opening the connection, so it has no log line of its own. Whatever the
    // answer, the conversation goes on as it would without it.
    const bool pipelining = allowsPipelining(c.Capabilities());

    logging::Line("c.Auth(" + e.From + ", xyz)");
    RETURN_IF_ERROR(base::AtStep(Step::Login, c.Login(e.From, e.Password)));

    logging::Line("c.ListAll()");
    ASSIGN_OR_RETURN(const std::vector<pop3::Listing> listing, base::AtStep(Step::List, c.List()));
    logging::Line("/c.ListAll() = " + formatNumbers(listing));

    // Newest first, and no more than the limit: a message past it would only cost its
    // transfer and could fail the read although nobody asked for it.
    std::vector<pop3::Listing> wanted;
    for (auto it = listing.rbegin(); it != listing.rend() && std::ssize(wanted) < k; ++it) wanted.push_back(*it);

    // With pipelining the RETRs go out ahead of their replies, within the window and the
    // budget, and RSET with the last; freed room is filled just before the next reply is
    // read. Without it each RETR goes out only when its message is due.
    RetrievalPlan plan(std::move(wanted), pipelining);
    std::deque<mail::Message> retrieved;
    for (std::size_t i = 0; i < plan.Size(); ++i) {
        logging::Line("c.Retr(" + std::to_string(plan.Number(i)) + ")");
        plan.Send(c, i);
        // Every message is held until the reader returns, each as the one text it was read
        // into: sized by what LIST announced, without room to spare, and parsed in place.
        ASSIGN_OR_RETURN(std::string text, base::AtStep(Step::Retrieve, c.ReadRetrieved(plan.Announced(i))));
        plan.Read(i);
        // Every message is retrieved before the reader returns, and what it returns is all of
        // them or an error: a message that does not parse fails the whole read. The IMAP
        // reader, which has returned by the time it meets such a message, can only log it.
        ASSIGN_OR_RETURN(mail::Message msg, base::AtStep(Step::Parse, mail::ReadMessage(std::move(text))));
        retrieved.push_back(std::move(msg));
    }
    // No source is left behind: the queue is closed from the start.
    return std::make_unique<MessageQueue>(std::move(retrieved));
}

}  // namespace

base::Result<std::unique_ptr<MessageQueue>> ReadPOP3With(const Emailer& e, net::Timeouts timeouts) {
    return readPOP3(e, [&] {
        logging::Line("pop3.DialTLS(" + e.POP3 + ")");
        return pop3::Client::Connect(e.POP3, timeouts, e.OnConnected);
    });
}

base::Result<std::unique_ptr<MessageQueue>> ReadPOP3Over(const Emailer& e, std::unique_ptr<net::Conn> conn) {
    return readPOP3(e, [&] { return pop3::Client::Open(std::move(conn)); });
}

base::Result<std::unique_ptr<MessageQueue>> Emailer::ReadPOP3() const { return ReadPOP3With(*this, net::Timeouts{}); }

}  // namespace velkin
