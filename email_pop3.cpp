#include "email.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/logger.hpp"
#include "platform/base/scope_exit.hpp"
#include "platform/pop3/client.hpp"

namespace velkin {

namespace {

// The queue's capacity, and so the most messages read, when Limit selects no bound.
constexpr std::int64_t defaultPOP3Limit = 1000;

// How long the closing RSET waits for its reply, so that a server which stops answering
// cannot hold the end of the run.
constexpr std::chrono::seconds resetTimeout{2};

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

}  // namespace

base::Result<std::shared_ptr<MessageQueue>> ReadPOP3With(const Emailer& e, net::Timeouts timeouts) {
    const std::int64_t k = e.Limit > 0 ? e.Limit : defaultPOP3Limit;
    auto queue = std::make_shared<MessageQueue>(static_cast<std::uint64_t>(k));
    // The clean-up holds the queue itself: the return below moves the pointer out first.
    base::ScopeExit closeQueue([q = queue.get()] { q->Close(); });

    // A line break in either value would end USER or PASS early and send the rest as
    // commands of its own, so such values never reach the server, not even by connecting.
    // Each failure is marked with the step it ended, for the advice the command gives.
    using base::Step;
    RETURN_IF_ERROR(base::AtStep(Step::Login, pop3::CheckLoginValues(e.From, e.Password)));

    logging::Line("pop3.DialTLS(" + e.POP3 + ")");
    ASSIGN_OR_RETURN(pop3::Client c, base::AtStep(Step::Connect, pop3::Client::Connect(e.POP3, timeouts)));
    // RSET undoes nothing here, since nothing is ever marked deleted, but it ends the
    // transaction as a well-behaved client does. Its outcome does not matter. The client is
    // destroyed after this, closing the connection without QUIT, so the mailbox is left as
    // it was; the queue is closed last of all.
    base::ScopeExit reset([&] {
        c.SetIoTimeout(resetTimeout);
        (void)c.Command("RSET");
    });

    logging::Line("c.Auth(" + e.From + ", xyz)");
    RETURN_IF_ERROR(base::AtStep(Step::Login, c.Login(e.From, e.Password)));

    logging::Line("c.ListAll()");
    ASSIGN_OR_RETURN(const std::vector<pop3::Listing> listing, base::AtStep(Step::List, c.List()));
    logging::Line("/c.ListAll() = " + formatNumbers(listing));

    // Newest first, and no more than the queue holds: a message past the limit would only
    // cost its transfer and could fail the read although nobody asked for it.
    std::int64_t retrieved = 0;
    for (auto it = listing.rbegin(); it != listing.rend() && retrieved < k; ++it, ++retrieved) {
        logging::Line("c.Retr(" + std::to_string(it->Number) + ")");
        ASSIGN_OR_RETURN(std::string text, base::AtStep(Step::Retrieve, c.Retrieve(it->Number)));
        ASSIGN_OR_RETURN(mail::Message msg, base::AtStep(Step::Parse, mail::ReadMessage(std::move(text))));
        // Every message is held until the reader returns: keep the body without the room
        // that growing the text left, nor the header bytes that the parse has moved out.
        msg.Body.ShrinkToFit();
        if (!queue->Offer(std::move(msg))) break;
    }
    return queue;
}

base::Result<std::shared_ptr<MessageQueue>> Emailer::ReadPOP3() const { return ReadPOP3With(*this, net::Timeouts{}); }

}  // namespace velkin
