#include "cmd/ferrow/ignored.hpp"

#include <algorithm>
#include <vector>

#include "cmd/ferrow/argv_scrub.hpp"
#include "cmd/ferrow/flag_words.hpp"
#include "cmd/ferrow/shown.hpp"
#include "platform/strconv/strconv.hpp"

namespace ferrow {

namespace {

// Whether the word just before the unread ones is a boolean flag given without a value. The
// read words are walked as flags and their values, so that a value that looks like a flag
// ("-u -json") is not taken for one; the walk can trust the syntax, since it was read
// without a failure.
bool endsWithBareBoolean(std::span<const std::string> read, const std::function<bool(std::string_view)>& isBoolean) {
    bool bareBoolean = false;
    WalkReadFlags(read, isBoolean, [&](std::size_t word, const FlagWord& flag, std::optional<std::size_t>) {
        bareBoolean = word + 1 == read.size() && !flag.ValueAt && isBoolean(flag.Name);
    });
    return bareBoolean;
}

}  // namespace

std::optional<std::string> IgnoredArguments(std::span<const std::string> arguments, std::size_t unread,
                                            const std::function<bool(std::string_view)>& isBoolean) {
    if (unread == 0 || unread > arguments.size()) return std::nullopt;
    const std::span<const std::string> left = arguments.last(unread);
    // Where a password starts in each unread word, if it holds one.
    std::vector<std::size_t> hideFrom(unread, std::string::npos);
    for (const PasswordValue& v : UnreadPasswordValues(left)) hideFrom[v.Word] = std::min(hideFrom[v.Word], v.Offset);
    std::string line = "ferrow: ignored arguments after the flags:";
    for (std::size_t i = 0; i < unread; ++i) {
        const std::string& word = left[i];
        line += " ";
        if (hideFrom[i] == std::string::npos)
            line += Shown(word);
        else if (hideFrom[i] == 0)
            line += "***";
        else
            line += Shown(word.substr(0, hideFrom[i])) + "***";
    }
    if (strconv::ParseBool(left.front()) && endsWithBareBoolean(arguments.first(arguments.size() - unread), isBoolean))
        line += "; a boolean flag takes its value after =, as in -json=false";
    return line;
}

std::optional<std::string> IgnoredEndpoint(std::span<const std::string> unread) {
    for (const std::string& word : unread) {
        const std::optional<FlagWord> flag = SplitFlagWord(word);
        if (flag && (flag->Name == "imap" || flag->Name == "pop3"))
            return "ferrow: the endpoint given with -" + std::string(flag->Name) +
                   " is among the ignored arguments and was not read, so nothing was sent";
    }
    return std::nullopt;
}

}  // namespace ferrow
