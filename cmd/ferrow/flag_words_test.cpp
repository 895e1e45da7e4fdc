#include "cmd/ferrow/flag_words.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {
namespace {

// A word splits into the name and the start of its value as the flags read it.
TEST(SplitFlagWord, SplitsAsTheFlagSyntaxReads) {
    struct Case {
        std::string_view word;
        std::optional<std::string_view> name;
        std::optional<std::size_t> valueAt;
    };
    // clang-format off
    const Case cases[] = {
        {"-p",       "p",    std::nullopt},
        {"--p",      "p",    std::nullopt},
        {"-p=x",     "p",    3},
        {"--p=x",    "p",    4},
        {"-p=",      "p",    3},
        {"-p=a=b",   "p",    3},
        {"-imapx",   "imapx", std::nullopt},
        {"-a=",      "a",    3},
        {"p",        std::nullopt, std::nullopt},
        {"",         std::nullopt, std::nullopt},
        {"-",        std::nullopt, std::nullopt},
        {"--",       std::nullopt, std::nullopt},
        {"---p",     std::nullopt, std::nullopt},
        {"-=p",      std::nullopt, std::nullopt},
        {"--=p",     std::nullopt, std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::optional<FlagWord> got = SplitFlagWord(c.word);
        ASSERT_EQ(got.has_value(), c.name.has_value()) << c.word;
        if (!got) continue;
        EXPECT_EQ(got->Name, *c.name) << c.word;
        EXPECT_EQ(got->ValueAt, c.valueAt) << c.word;
    }
}

// The walk steps over a flag's value and passes over booleans, and stops at "--".
TEST(WalkReadFlags, VisitsEachFlagWithWhereItsValueLies) {
    const auto isBoolean = [](std::string_view name) { return name == "json"; };
    const std::vector<std::string> read{"-u", "-json", "-json", "-n=1", "--p", "x", "--", "-p", "y"};
    struct Visit {
        std::size_t word;
        std::string name;
        std::optional<std::size_t> valueWord;
        bool operator==(const Visit&) const = default;
    };
    std::vector<Visit> visits;
    WalkReadFlags(read, isBoolean, [&](std::size_t word, const FlagWord& flag, std::optional<std::size_t> value) {
        visits.push_back({word, std::string(flag.Name), value});
    });
    const std::vector<Visit> want{{0, "u", 1}, {2, "json", std::nullopt}, {3, "n", std::nullopt}, {4, "p", 5}};
    EXPECT_EQ(visits, want);
}

}  // namespace
}  // namespace ferrow
