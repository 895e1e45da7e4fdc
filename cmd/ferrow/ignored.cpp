#include "cmd/ferrow/ignored.hpp"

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
    for (std::size_t i = 0; i < read.size(); ++i) {
        std::string_view word = read[i];
        bareBoolean = false;
        if (word == "--") break;
        word.remove_prefix(word.starts_with("--") ? 2 : 1);
        if (word.find('=') != std::string_view::npos) continue;
        if (isBoolean(word))
            bareBoolean = true;
        else
            ++i;  // the flag's value
    }
    return bareBoolean;
}

}  // namespace

std::optional<std::string> IgnoredArguments(std::span<const std::string> arguments, std::size_t unread,
                                            const std::function<bool(std::string_view)>& isBoolean) {
    if (unread == 0 || unread > arguments.size()) return std::nullopt;
    const std::span<const std::string> left = arguments.last(unread);
    std::string line = "ferrow: ignored arguments after the flags:";
    for (const std::string& word : left) line += " " + Shown(word);
    if (strconv::ParseBool(left.front()) && endsWithBareBoolean(arguments.first(arguments.size() - unread), isBoolean))
        line += "; a boolean flag takes its value after =, as in -json=false";
    return line;
}

}  // namespace ferrow
