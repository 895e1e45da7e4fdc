/*
 * Hands out a mailbox's messages one at a time and sets up the account they are read for. Read
 * picks the protocol, and the queue it returns serves what it holds before asking its source for
 * more. A null source means that no more will come, so dropping the source is what closes the
 * queue.
 */
#include "email.hpp"

#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/base/ascii.hpp"
#include "platform/imap/client.hpp"

namespace velkin {

namespace {

// The built-in account address used when FROM is absent.
constexpr std::string_view defaultFrom = "";

}  // namespace

MessageQueue::MessageQueue(std::deque<mail::Message> ready, std::unique_ptr<MessageSource> source,
                           base::TaskGroup tasks)
    : made(std::move(ready)), source(std::move(source)), tasks(std::move(tasks)) {}

std::optional<mail::Message> MessageQueue::Take() {
    // One fill may complete no message, so this repeats until one is there or the source ends.
    while (made.empty() && source) {
        // The last fill may append messages and still give false; they are handed out after the
        // source is gone.
        if (!source->Fill(made)) source.reset();
    }
    if (made.empty()) return std::nullopt;
    mail::Message m = std::move(made.front());
    made.pop_front();
    return m;
}

void MessageQueue::Stop() {
    made.clear();
    if (!source) return;
    source->Stop();
    source.reset();
}

base::Result<std::unique_ptr<MessageQueue>> Emailer::Read() const {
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
    // Quoting adds two marks, so any further growth means escapes: ab"cd has 5 bytes and its
    // quoted form 8, not 7, and the inner 6 bytes become a second form.
    if (auto quoted = imap::Quoted(password); quoted && quoted->size() != password.size() + 2)
        forms.push_back(quoted->substr(1, quoted->size() - 2));
    return forms;
}

}  // namespace velkin
