#include "email.hpp"

#include <cstdlib>
#include <memory>
#include <string_view>

#include "email_internal.hpp"
#include "platform/base/ascii.hpp"

namespace velkin {

namespace {

// The built-in account address used when FROM is absent.
constexpr std::string_view defaultFrom = "";

}  // namespace

MessageQueue::MessageQueue(std::unique_ptr<MessageSource> source, base::TaskGroup tasks)
    : base::Queue<mail::Message>(0), source(std::move(source)), sourced(true), tasks(std::move(tasks)) {}

std::optional<mail::Message> MessageQueue::Take() {
    if (!sourced) return base::Queue<mail::Message>::Take();
    while (made.empty() && source && !Stopped()) {
        if (source->Fill(made)) continue;
        source.reset();
        Close();
    }
    if (made.empty() || Stopped()) return std::nullopt;
    mail::Message m = std::move(made.front());
    made.pop_front();
    return m;
}

bool MessageQueue::Ready() const {
    if (!sourced) return Size() > 0 || Closed();
    return !made.empty() || !source || Stopped();
}

void MessageQueue::Stop() {
    // Set before the queue closes, so that a task woken by the close already sees it.
    stopped = true;
    Close();
    made.clear();
    if (source) {
        source->Stop();
        source.reset();
    }
    // Taking what is queued releases a task that waits for its message to be taken.
    while (base::Queue<mail::Message>::Take()) {
    }
}

base::Result<std::shared_ptr<MessageQueue>> Emailer::Read() const {
    if (!POP3.empty()) return ReadPOP3();
    return ReadIMAP();
}

base::Result<std::unique_ptr<net::Conn>> DialTLSFor(const Emailer& e, std::string_view endpoint,
                                                    const net::Timeouts& timeouts) {
    ASSIGN_OR_RETURN(std::unique_ptr<net::Conn> conn, net::Conn::DialTLS(endpoint, timeouts));
    if (e.OnConnected) e.OnConnected();
    return conn;
}

Emailer NewEmailer() {
    // The value of the variable named by `key` upper-cased; `fallback` only when it is absent.
    auto envOr = [](std::string_view key, std::string_view fallback) {
        const char* value = std::getenv(base::ToUpper(key).c_str());
        return std::string(value != nullptr ? std::string_view(value) : fallback);
    };
    Emailer e;
    e.From = envOr("FROM", defaultFrom);
    e.Password = envOr("PASSWORD", "");
    return e;
}

}  // namespace velkin
