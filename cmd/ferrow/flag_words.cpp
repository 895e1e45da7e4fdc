#include "cmd/ferrow/flag_words.hpp"

namespace ferrow {

std::optional<FlagWord> SplitFlagWord(std::string_view word) {
    if (word.size() < 2 || word[0] != '-' || word == "--") return std::nullopt;
    const std::size_t dashes = word[1] == '-' ? 2 : 1;
    const std::string_view text = word.substr(dashes);
    if (text.empty() || text[0] == '-' || text[0] == '=') return std::nullopt;
    const std::size_t eq = text.find('=', 1);
    if (eq == std::string_view::npos) return FlagWord{text, std::nullopt};
    return FlagWord{text.substr(0, eq), dashes + eq + 1};
}

void WalkReadFlags(std::span<const std::string> read, const std::function<bool(std::string_view)>& isBoolean,
                   const std::function<void(std::size_t, const FlagWord&, std::optional<std::size_t>)>& visit) {
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (read[i] == "--") return;
        const std::optional<FlagWord> flag = SplitFlagWord(read[i]);
        // The flags stop at the first word that is not one, so none is among the read words;
        // should one be, it ends the walk as it would have ended the flags.
        if (!flag) return;
        if (flag->ValueAt || isBoolean(flag->Name)) {
            visit(i, *flag, std::nullopt);
            continue;
        }
        visit(i, *flag, i + 1 < read.size() ? std::optional(i + 1) : std::nullopt);
        ++i;  // the flag's value
    }
}

}  // namespace ferrow
