#include "platform/base/standard_error.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/base/terminal.hpp"
#include "platform/base/write_all.hpp"

namespace base {

namespace {

// The texts to hide. Each list is built once, published through the pointer and never
// freed: a thread may still be writing with a list when a later one replaces it or while the
// process ends, and the lists are few and small. A list keeps the one it replaced, so that
// every list stays reachable and none counts as leaked.
struct Secrets {
    std::vector<std::string> Texts;
    const Secrets* Replaced = nullptr;
};
std::atomic<const Secrets*> hiddenTexts{nullptr};

}  // namespace

std::string Hidden(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out;
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t matched = 0;
        for (const std::string& s : secrets)
            if (s.size() > matched && text.substr(at).starts_with(s)) matched = s.size();
        if (matched == 0) {
            ++at;
            continue;
        }
        out.append(text.substr(copied, at - copied));
        out.append("***");
        at += matched;
        copied = at;
    }
    out.append(text.substr(copied));
    return out;
}

void HideOnStandardError(std::vector<std::string> secrets) {
    std::erase_if(secrets, [](const std::string& s) { return s.empty(); });
    // One exchange publishes the list and gives the one it replaces. No reader looks at
    // Replaced, which only keeps that list reachable, so it is set after publication.
    auto* list = new Secrets{std::move(secrets)};
    list->Replaced = hiddenTexts.exchange(list, std::memory_order_acq_rel);
}

void WriteStderr(std::string_view text) {
    // A plain bool, so a thread still writing while the process ends uses no destroyed object.
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    std::string hidden;
    if (const Secrets* secrets = hiddenTexts.load(std::memory_order_acquire);
        secrets != nullptr && !secrets->Texts.empty()) {
        // The common case, a text that holds none of them, is one search per text and no copy.
        const bool any = std::any_of(secrets->Texts.begin(), secrets->Texts.end(),
                                     [&](const std::string& s) { return text.find(s) != std::string_view::npos; });
        if (any) {
            hidden = Hidden(text, secrets->Texts);
            text = hidden;
        }
    }
    if (terminal) {
        (void)WriteAll(STDERR_FILENO, TerminalSafe(text));
        return;
    }
    (void)WriteAll(STDERR_FILENO, text);
}

}  // namespace base
