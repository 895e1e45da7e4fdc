#include "email.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/base/ascii.hpp"

namespace velkin {

namespace {

// The built-in account address used when FROM is absent.
constexpr std::string_view defaultFrom = "";

}  // namespace

void MessageQueue::Stop() {
    // Set before the queue closes, so that a task woken by the close already sees it.
    stopped = true;
    Close();
    // Taking what is queued releases a task that waits for its message to be taken.
    while (Take()) {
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

}  // namespace velkin
