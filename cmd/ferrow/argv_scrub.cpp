#include "cmd/ferrow/argv_scrub.hpp"

#include <cstring>

namespace ferrow {

namespace {

// The name of a flag word: "-p=X" and "--p" give "p". The name ends at the first "=" after
// its first character, as the flag syntax splits it.
std::string_view flagName(std::string_view word, std::size_t& valueAt) {
    const std::size_t dashes = word.starts_with("--") ? 2 : 1;
    const std::size_t eq = word.find('=', dashes + 1);
    valueAt = eq == std::string_view::npos ? 0 : eq + 1;
    return word.substr(dashes, eq == std::string_view::npos ? std::string_view::npos : eq - dashes);
}

}  // namespace

std::vector<PasswordValue> PasswordValues(std::span<const std::string> arguments, std::size_t unread,
                                          const std::function<bool(std::string_view)>& isBoolean) {
    std::vector<PasswordValue> values;
    if (unread > arguments.size()) unread = arguments.size();
    const std::size_t read = arguments.size() - unread;
    for (std::size_t i = 0; i < read; ++i) {
        const std::string_view word = arguments[i];
        if (word == "--") break;
        std::size_t valueAt = 0;
        const std::string_view name = flagName(word, valueAt);
        if (valueAt != 0) {
            if (name == "p") values.push_back({i, valueAt});
            continue;
        }
        if (isBoolean(name)) continue;
        // The flag's value is the next word.
        if (name == "p" && i + 1 < read) values.push_back({i + 1, 0});
        ++i;
    }
    for (std::size_t i = read; i < arguments.size(); ++i) {
        const std::string_view word = arguments[i];
        if ((word == "-p" || word == "--p") && i + 1 < arguments.size()) values.push_back({i + 1, 0});
        for (std::string_view prefix : {"-p=", "--p="})
            if (word.starts_with(prefix)) values.push_back({i, prefix.size()});
    }
    return values;
}

void ScrubPasswords(int argc, char** argv, const std::vector<PasswordValue>& values) {
    for (const PasswordValue& v : values) {
        if (argc < 1 || v.Word >= static_cast<std::size_t>(argc - 1)) continue;
        char* word = argv[1 + v.Word];
        const std::size_t size = std::strlen(word);
        if (v.Offset < size) std::memset(word + v.Offset, '*', size - v.Offset);
    }
}

}  // namespace ferrow
