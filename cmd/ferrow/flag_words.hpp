#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ferrow {

// A command-line word that the flag syntax takes for a flag: its name, and where the value
// written after "=" in the same word starts, if there is one.
struct FlagWord {
    std::string_view Name;
    std::optional<std::size_t> ValueAt;
};

// Splits `word` as the flags split it: after one dash, or two, comes the name, which has at
// least one character and ends at the first "=" after it. Nothing for a word the syntax does
// not take for a flag: one without a leading dash, "-" and "--" alone, and a name that is
// empty or starts with "-" or "=" ("---p", "-=p").
std::optional<FlagWord> SplitFlagWord(std::string_view word);

// Walks `read`, the words that the flags read without failing, as flags and their values, so
// that a value that looks like a flag ("-u -json") is not taken for one: `visit` is called
// with the index of each flag word, its split, and the index of the word that holds its value
// when that is the next word. A boolean flag (as `isBoolean` tells by name) takes no separate
// value. The walk ends at "--", which ends the flags.
void WalkReadFlags(std::span<const std::string> read, const std::function<bool(std::string_view)>& isBoolean,
                   const std::function<void(std::size_t, const FlagWord&, std::optional<std::size_t>)>& visit);

}  // namespace ferrow
