#include "cmd/ferrow/argv_scrub.hpp"

#include <cstring>
#include <optional>

#include "cmd/ferrow/flag_words.hpp"

namespace ferrow {

std::vector<PasswordValue> PasswordValues(std::span<const std::string> arguments, std::size_t unread,
                                          const std::function<bool(std::string_view)>& isBoolean) {
    if (unread > arguments.size()) unread = arguments.size();
    const std::size_t read = arguments.size() - unread;
    std::vector<PasswordValue> values;
    WalkReadFlags(arguments.first(read), isBoolean,
                  [&values](std::size_t word, const FlagWord& flag, std::optional<std::size_t> valueWord) {
                      if (flag.Name != "p") return;
                      if (flag.ValueAt)
                          values.push_back({word, *flag.ValueAt});
                      else if (valueWord)
                          values.push_back({*valueWord, 0});
                  });
    for (const PasswordValue& v : UnreadPasswordValues(arguments.last(unread)))
        values.push_back({read + v.Word, v.Offset});
    return values;
}

std::vector<PasswordValue> UnreadPasswordValues(std::span<const std::string> unread) {
    std::vector<PasswordValue> values;
    for (std::size_t i = 0; i < unread.size(); ++i) {
        const std::optional<FlagWord> flag = SplitFlagWord(unread[i]);
        if (!flag || flag->Name != "p") continue;
        if (flag->ValueAt)
            values.push_back({i, *flag->ValueAt});
        else if (i + 1 < unread.size())
            values.push_back({i + 1, 0});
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
