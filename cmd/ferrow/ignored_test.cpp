#include "cmd/ferrow/ignored.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {
namespace {

// The flags of the command: json is the only boolean one.
bool isBoolean(std::string_view name) { return name == "json"; }

TEST(IgnoredArguments, NamesTheWordsLeftAfterTheFlags) {
    const std::string prefix = "ferrow: ignored arguments after the flags: ";
    const std::string boolean = "; a boolean flag takes its value after =, as in -json=false";
    struct Case {
        std::vector<std::string> arguments;
        std::size_t unread;
        std::optional<std::string> line;
    };
    // clang-format off
    const Case cases[] = {
        {{},                                   0, std::nullopt},
        {{"-n", "5", "-json"},                 0, std::nullopt},
        // "--" alone at the end leaves nothing.
        {{"-n", "5", "--"},                    0, std::nullopt},
        {{"-u", "me", "inbox", "-n", "1", "-json"}, 4, prefix + "inbox -n 1 -json"},
        {{"-", "-json"},                       2, prefix + "- -json"},
        {{"--", "-n", "3"},                    2, prefix + "-n 3"},
        {{"--", "--"},                         1, prefix + "--"},
        // Words that are not plain printable ASCII are quoted.
        {{"two words", "", "say \"hi\"", "tab\there", "caf\xc3\xa9"}, 5,
         prefix + "\"two words\" \"\" \"say \\\"hi\\\"\" \"tab\\there\" \"café\""},
        {{"a\nferrow: forged"},                1, prefix + "\"a\\nferrow: forged\""},
        // A boolean value after a boolean flag given alone.
        {{"-json", "false", "-n", "1"},        3, prefix + "false -n 1" + boolean},
        {{"--json", "0"},                      1, prefix + "0" + boolean},
        {{"-n", "2", "-json", "True"},         1, prefix + "True" + boolean},
        {{"-json", "F"},                       1, prefix + "F" + boolean},
        // Not a boolean value, or not after a boolean flag given alone.
        {{"-json", "no"},                      1, prefix + "no"},
        {{"-json", "FaLsE"},                   1, prefix + "FaLsE"},
        {{"-json=true", "false"},              1, prefix + "false"},
        {{"-n", "1", "false"},                 1, prefix + "false"},
        {{"-u", "-json", "false"},             1, prefix + "false"},
        {{"-json", "--", "false"},             1, prefix + "false"},
        {{"false", "-json"},                   2, prefix + "false -json"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(IgnoredArguments(c.arguments, c.unread, isBoolean), c.line)
            << testing::PrintToString(c.arguments) << ", " << c.unread << " unread";
}

}  // namespace
}  // namespace ferrow
