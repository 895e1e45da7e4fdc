#include "email.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/base/ascii.hpp"
#include "platform/imap/client.hpp"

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

std::vector<std::string> PasswordForms(std::string_view password) {
    if (password.size() < 4) return {};
    std::vector<std::string> forms{std::string(password)};
    if (auto quoted = imap::Quoted(password); quoted && quoted->size() != password.size() + 2)
        forms.push_back(quoted->substr(1, quoted->size() - 2));
    return forms;
}

}  // namespace velkin
