#include "cmd/ferrow/argv_scrub.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ferrow {
namespace {

// The flags of the command: json is the only boolean one.
bool isBoolean(std::string_view name) { return name == "json"; }

// Each value of -p in every form the flag syntax reads, and among the words it leaves, turns
// into stars of its own length in the process's argument vector; every other byte stays.
TEST(ScrubPasswords, OverwritesEveryValueOfTheFlagInPlace) {
    struct Case {
        std::vector<std::string> words;  // after the program name
        std::size_t unread;
        std::vector<std::string> want;
    };
    // clang-format off
    const Case cases[] = {
        {{},                                    0, {}},
        {{"-n", "5", "-json"},                  0, {"-n", "5", "-json"}},
        {{"-p", "hunter2"},                     0, {"-p", "*******"}},
        {{"-p=hunter2"},                        0, {"-p=*******"}},
        {{"--p", "hunter2"},                    0, {"--p", "*******"}},
        {{"--p=hunter2"},                       0, {"--p=*******"}},
        {{"-p=a=b"},                            0, {"-p=***"}},
        {{"-p="},                               0, {"-p="}},
        {{"-p", ""},                            0, {"-p", ""}},
        // Given several times, every value goes, not only the one that takes effect.
        {{"-p", "first", "-u", "me", "--p=second", "-p", "third"}, 0,
         {"-p", "*****", "-u", "me", "--p=******", "-p", "*****"}},
        // A value that looks like a flag, and flags given as values of others.
        {{"-p", "-json"},                       0, {"-p", "*****"}},
        {{"-p", "-p", "-n", "1"},               0, {"-p", "**", "-n", "1"}},
        {{"-u", "-p", "-n", "1"},               0, {"-u", "-p", "-n", "1"}},
        {{"-u", "-p=x", "-json"},               0, {"-u", "-p=x", "-json"}},
        {{"-json", "-p", "x"},                  0, {"-json", "-p", "*"}},
        {{"-pop3", "h:995", "-p", "x"},         0, {"-pop3", "h:995", "-p", "*"}},
        {{"-json=true", "-p", "x"},             0, {"-json=true", "-p", "*"}},
        // Among the words left unread.
        {{"-n", "1", "extra", "-p", "secret"},  3, {"-n", "1", "extra", "-p", "******"}},
        {{"-json", "false", "-p=secret", "--p", "other"}, 4, {"-json", "false", "-p=******", "--p", "*****"}},
        {{"--", "-p", "secret"},                2, {"--", "-p", "******"}},
        {{"x", "-p", "-p", "secret"},           4, {"x", "-p", "**", "******"}},
        {{"x", "-u", "-p"},                     3, {"x", "-u", "-p"}},
        {{"x", "-px", "p", "---p=y"},           4, {"x", "-px", "p", "---p=y"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<std::string> storage{"ferrow"};
        storage.insert(storage.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        ScrubPasswords(static_cast<int>(storage.size()), argv.data(), PasswordValues(c.words, c.unread, isBoolean));
        std::vector<std::string> got;
        for (std::size_t i = 1; i < storage.size(); ++i) got.emplace_back(argv[i]);
        EXPECT_EQ(got, c.want) << testing::PrintToString(c.words) << ", " << c.unread << " unread";
        EXPECT_STREQ(argv[0], "ferrow");
        for (std::size_t i = 0; i < storage.size(); ++i)
            EXPECT_EQ(storage[i].size(), i == 0 ? 6 : c.want[i - 1].size()) << "the ending NUL of word " << i;
    }
}

// Values that lie outside the vector, as a wrong count would give, are passed over.
TEST(ScrubPasswords, PassesOverValuesOutsideTheVector) {
    std::string program = "ferrow";
    std::string flag = "-p";
    char* argv[] = {program.data(), flag.data(), nullptr};
    ScrubPasswords(2, argv, {{1, 0}, {0, 5}, {7, 0}});
    EXPECT_STREQ(argv[0], "ferrow");
    EXPECT_STREQ(argv[1], "-p");
    ScrubPasswords(0, argv, {{0, 0}});
    EXPECT_STREQ(argv[1], "-p");
}

}  // namespace
}  // namespace ferrow
