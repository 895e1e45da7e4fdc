#include "email.hpp"

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace velkin {

namespace {

// The built-in account address used when FROM is absent.
constexpr std::string_view defaultFrom = "";

}  // namespace

bool MessageQueue::WaitForTasks(std::chrono::milliseconds timeout) {
    std::unique_lock lock(taskMu);
    return taskDone.wait_for(lock, timeout, [&] { return running == 0; });
}

void MessageQueue::TaskStarted() {
    std::lock_guard lock(taskMu);
    ++running;
}

void MessageQueue::TaskEnded() {
    std::lock_guard lock(taskMu);
    --running;
    taskDone.notify_all();
}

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
    auto envOr = [](std::string key, std::string_view fallback) {
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const char* value = std::getenv(key.c_str());
        return std::string(value != nullptr ? std::string_view(value) : fallback);
    };
    Emailer e;
    e.From = envOr("FROM", defaultFrom);
    e.Password = envOr("PASSWORD", "");
    return e;
}

}  // namespace velkin
