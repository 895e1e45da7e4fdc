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
        // A value of -p among them is hidden, in every form; a value read by the flags is not
        // among them.
        {{"-json", "false", "-p", "hunter2"},  3, prefix + "false -p ***" + boolean},
        {{"x", "-p=hunter2", "--p=two words", "--p", "a b"}, 5, prefix + "x -p=*** --p=*** --p ***"},
        {{"x", "-p", "-p", "hunter2"},         4, prefix + "x -p *** ***"},
        {{"x", "-p", "-p=hunter2"},            3, prefix + "x -p ***"},
        {{"x", "-p"},                          2, prefix + "x -p"},
        {{"x", "-p="},                         2, prefix + "x -p=***"},
        {{"-p", "hunter2", "x", "-px", "---p=y"}, 3, prefix + "x -px ---p=y"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(IgnoredArguments(c.arguments, c.unread, isBoolean), c.line)
            << testing::PrintToString(c.arguments) << ", " << c.unread << " unread";
}

TEST(IgnoredEndpoint, EndsTheRunWhenAnUnreadWordNamesAnEndpointFlag) {
    const std::string imap =
        "ferrow: the endpoint given with -imap is among the ignored arguments and was not read, so nothing was sent";
    const std::string pop3 =
        "ferrow: the endpoint given with -pop3 is among the ignored arguments and was not read, so nothing was sent";
    struct Case {
        std::vector<std::string> unread;
        std::optional<std::string> line;
    };
    // clang-format off
    const Case cases[] = {
        {{},                                    std::nullopt},
        {{"false", "-p", "S", "-u", "me"},      std::nullopt},
        {{"false", "-imap", "127.0.0.1:1"},     imap},
        {{"--imap", "127.0.0.1:1"},             imap},
        {{"x", "-imap=127.0.0.1:1"},            imap},
        {{"x", "--imap="},                      imap},
        {{"-imap"},                             imap},
        {{"x", "-pop3", "h:995"},               pop3},
        {{"x", "--pop3=h:995", "-imap", "e"},   pop3},
        // Not the flag in any form the flag syntax reads.
        {{"---imap", "-imapx", "imap", "-IMAP", "-=imap", "-pop", "x-pop3"}, std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(IgnoredEndpoint(c.unread), c.line) << testing::PrintToString(c.unread);
}

}  // namespace
}  // namespace ferrow
