#include "platform/flag/flag.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/stderr_capture.hpp"

namespace {

using namespace std::chrono_literals;

using Args = std::vector<std::string>;

// The error text of a help request. Rows use it as their failure, and expectedOutput tests for it
// because this text is returned but not written.
const std::string helpRequested = "flag: help requested";

// An integer, a boolean and a text flag, as the command declares some of its options, with
// everything the parser writes captured.
struct Fixture {
    // Has to stay the first member: members are initialised in the order they are declared, and
    // the three cells below are made by calls on this set.
    flag::FlagSet set{"./ferrow"};
    std::shared_ptr<flag::Cell> n = set.Int("n", 10, "limit (<1 for inf)");
    std::shared_ptr<flag::Cell> json = set.Bool("json", false, "output as json");
    std::shared_ptr<flag::Cell> imap = set.String("imap", "imap.mail.example:993", "imap server:port");
    std::string written;
    // Counts calls of the output function, not lines or bytes.
    int writes = 0;

    Fixture() {
        // The function keeps `this`, so a Fixture must stay where it was built: the set in a copy
        // would still write into the original's members.
        set.SetOutput([this](std::string_view s) {
            written.append(s);
            ++writes;
        });
    }

    // std::get throws when the variant holds another type, so these readers also check that
    // parsing stored a value of the flag's own kind.
    std::int64_t N() const { return std::get<std::int64_t>(n->Value); }
    bool Json() const { return std::get<bool>(json->Value); }
    const std::string& Imap() const { return std::get<std::string>(imap->Value); }
};

const std::string fixtureUsage = "Usage of ./ferrow:\n"
                                 "  -imap string\n"
                                 "    \timap server:port (default \"imap.mail.example:993\")\n"
                                 "  -json\n"
                                 "    \toutput as json\n"
                                 "  -n int\n"
                                 "    \tlimit (<1 for inf) (default 10)\n";

// What the parser must write for a failure: nothing on success, only the listing for a help
// request, otherwise the message on a line of its own and then the listing.
std::string expectedOutput(const std::string& failure) {
    // An empty `failure` stands for success, so a successful parse that writes anything at all
    // fails the comparison.
    if (failure.empty()) return "";
    if (failure == helpRequested) return fixtureUsage;
    return failure + "\n" + fixtureUsage;
}

// Covers the grammar of one argument list: how a flag and its value are split, what stops the
// parsing, and what is left in the cells and in Rest() afterwards.
TEST(FlagParse, SyntaxValuesAndMessages) {
    struct Case {
        Args args;
        std::string failure;  // empty for success
        // The values from here on repeat the Fixture's defaults, so a row that leaves them out
        // still checks something: that those cells were not changed and that no arguments were
        // left.
        std::int64_t n = 10;
        bool json = false;
        std::string imap = "imap.mail.example:993";
        Args rest = {};
    };
    // clang-format off
    const Case cases[] = {
        // One or two dashes, the value after "=" or in the next argument.
        {{"-n=7"}, "", 7},
        {{"-n", "7"}, "", 7},
        {{"--n", "7"}, "", 7},
        {{"--n=7"}, "", 7},
        // Integers in every base, with underscores, and signs.
        {{"-n", "010"}, "", 8},
        {{"-n", "0x10"}, "", 16},
        {{"-n", "0o17"}, "", 15},
        {{"-n", "0b101"}, "", 5},
        {{"-n", "1_000"}, "", 1000},
        {{"-n", "-5"}, "", -5},
        {{"-n=-5"}, "", -5},
        {{"-n", "-9223372036854775808"}, "", std::numeric_limits<std::int64_t>::min()},
        // A boolean takes no separate value; a separate word ends the flags.
        {{"-json"}, "", 10, true},
        {{"-json=false"}, "", 10, false},
        {{"-json=T"}, "", 10, true},
        {{"-json=0", "-json=True"}, "", 10, true},
        {{"-json", "false", "-n", "3"}, "", 10, true, "imap.mail.example:993", {"false", "-n", "3"}},
        // The last of repeated flags wins.
        {{"-n", "5", "-n", "7"}, "", 7},
        {{"-imap", "a:1", "--imap=b:2"}, "", 10, false, "b:2"},
        // Text is taken unchanged, whatever it looks like, split only at the first "=".
        {{"-imap", "-n"}, "", 10, false, "-n"},
        {{"-imap", ""}, "", 10, false, ""},
        {{"-imap="}, "", 10, false, ""},
        {{"-imap=a=b"}, "", 10, false, "a=b"},
        // What ends the flags.
        {{}, ""},
        {{"-", "-n", "7"}, "", 10, false, "imap.mail.example:993", {"-", "-n", "7"}},
        {{"", "-n", "7"}, "", 10, false, "imap.mail.example:993", {"", "-n", "7"}},
        {{"mailbox", "-n", "7"}, "", 10, false, "imap.mail.example:993", {"mailbox", "-n", "7"}},
        {{"--", "-n", "7"}, "", 10, false, "imap.mail.example:993", {"-n", "7"}},
        {{"-n", "3", "--", "--"}, "", 3, false, "imap.mail.example:993", {"--"}},
        // Names are matched exactly, case included.
        {{"-N", "5"}, "flag provided but not defined: -N", 10, false, "imap.mail.example:993", {"5"}},
        {{"-Json"}, "flag provided but not defined: -Json"},
        {{"-nn=1"}, "flag provided but not defined: -nn"},
        // Help, with nothing after it read.
        {{"-h"}, helpRequested},
        {{"-help"}, helpRequested},
        {{"--help"}, helpRequested},
        {{"-h=1"}, helpRequested},
        {{"-n", "7", "-h", "-n", "8"}, helpRequested, 7, false, "imap.mail.example:993", {"-n", "8"}},
        // Values that are missing or do not convert; the cell keeps what it held.
        {{"-n"}, "flag needs an argument: -n"},
        {{"-json", "-n"}, "flag needs an argument: -n", 10, true},
        {{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error"},
        {{"-n", ""}, "invalid value \"\" for flag -n: parse error"},
        {{"-n", "1.5"}, "invalid value \"1.5\" for flag -n: parse error"},
        {{"-n", "a\"b\t"}, "invalid value \"a\\\"b\\t\" for flag -n: parse error"},
        {{"-n", "9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -n: value out of range"},
        {{"-n=-9223372036854775809"}, "invalid value \"-9223372036854775809\" for flag -n: value out of range"},
        {{"-n", "7", "-n", "x", "-n", "8"}, "invalid value \"x\" for flag -n: parse error", 7, false,
         "imap.mail.example:993", {"-n", "8"}},
        // Malformed flags.
        {{"---n"}, "bad flag syntax: ---n"},
        {{"-n", "3", "---n", "-n", "4"}, "bad flag syntax: ---n", 3, false, "imap.mail.example:993", {"-n", "4"}},
        {{"-=5"}, "bad flag syntax: -=5"},
        {{"--=5"}, "bad flag syntax: --=5"},
        {{"-json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
        {{"-json="}, "invalid boolean value \"\" for -json: parse error"},
        {{"-json=yes"}, "invalid boolean value \"yes\" for -json: parse error"},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string shown;
        // The brackets make empty arguments visible: "-n" followed by an empty value is shown as
        // "[-n] []".
        for (const auto& a : c.args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        // A new set for each row, because cells and the record of given flags carry over from one
        // Parse to the next.
        Fixture f;
        auto result = f.set.Parse(c.args);
        if (c.failure.empty()) {
            EXPECT_TRUE(result) << result.error().Text();
        } else {
            // Stops the whole test, not just this row, because the next line reads an error that a
            // successful result does not have.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().Text(), c.failure);
        }
        EXPECT_EQ(f.written, expectedOutput(c.failure));
        // Compared after failures too: flags read before the failing one keep their new values, so
        // "-n 3 ---n" leaves 3.
        EXPECT_EQ(f.N(), c.n);
        EXPECT_EQ(f.Json(), c.json);
        EXPECT_EQ(f.Imap(), c.imap);
        // Copied into a vector because std::span has no equality operator. Both calls view the
        // same stored vector, so the two iterators belong together.
        const Args rest(f.set.Rest().begin(), f.set.Rest().end());
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(FlagParse, FailureWritesMessageThenListingOncePerText) {
    Fixture f;
    auto result = f.set.Parse(Args{"-N", "5"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Text(), "flag provided but not defined: -N");
    EXPECT_EQ(f.written, "flag provided but not defined: -N\n" + fixtureUsage);
    EXPECT_EQ(f.writes, 2);
}

TEST(FlagParse, GivenNamesOnlyFlagsSetOnTheCommandLine) {
    struct Case {
        Args args;
        std::vector<std::string> given;
        std::vector<std::string> notGiven;
    };
    // clang-format off
    const Case cases[] = {
        {{}, {}, {"n", "json", "imap"}},
        {{"-n", "7", "-json=false"}, {"n", "json"}, {"imap"}},
        // A flag that failed to convert was not given; one before it was.
        {{"-json", "-n", "x"}, {"json"}, {"n", "imap"}},
        {{"--", "-imap", "x"}, {}, {"n", "json", "imap"}},
        {{"-h"}, {}, {"h", "help"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        Fixture f;
        (void)f.set.Parse(c.args);
        for (const auto& name : c.given) EXPECT_TRUE(f.set.Given(name)) << name;
        for (const auto& name : c.notGiven) EXPECT_FALSE(f.set.Given(name)) << name;
    }
}

TEST(FlagParse, DurationsAndFloats) {
    struct Case {
        Args args;
        std::string failure;
        times::Duration d = 0ns;
        double x = 0;
    };
    // clang-format off
    const Case cases[] = {
        {{"-d", "1h30m"}, "", 90min},
        {{"-d=1.5s"}, "", 1500ms},
        {{"-d", "-2m"}, "", -2min},
        {{"-d", "0"}, "", 0ns},
        {{"-d", "300ms", "-d", "1us"}, "", 1us},
        {{"-d", "5"}, "invalid value \"5\" for flag -d: parse error"},
        {{"-d", "1x"}, "invalid value \"1x\" for flag -d: parse error"},
        {{"-d", "9999999999h"}, "invalid value \"9999999999h\" for flag -d: parse error"},
        {{"-d"}, "flag needs an argument: -d"},
        {{"-x", "1e3"}, "", 0ns, 1000},
        {{"-x=-0.25"}, "", 0ns, -0.25},
        {{"-x", "0x1p-2"}, "", 0ns, 0.25},
        {{"-x", "1_000.5"}, "", 0ns, 1000.5},
        {{"-x", "-Inf"}, "", 0ns, -std::numeric_limits<double>::infinity()},
        {{"-x", "1e400"}, "invalid value \"1e400\" for flag -x: value out of range"},
        {{"-x", "abc"}, "invalid value \"abc\" for flag -x: parse error"},
        {{"-x", ""}, "invalid value \"\" for flag -x: parse error"},
    };
    // clang-format on
    const std::string usage = "Usage of t:\n"
                              "  -d duration\n"
                              "    \twait\n"
                              "  -x float\n"
                              "    \tratio\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
        flag::FlagSet set("t");
        std::string written;
        set.SetOutput([&](std::string_view s) { written.append(s); });
        auto d = set.Duration("d", 0ns, "wait");
        auto x = set.Float64("x", 0, "ratio");
        auto result = set.Parse(c.args);
        if (c.failure.empty()) {
            EXPECT_TRUE(result) << result.error().Text();
            EXPECT_EQ(written, "");
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().Text(), c.failure);
            EXPECT_EQ(written, c.failure + "\n" + usage);
        }
        EXPECT_EQ(std::get<times::Duration>(d->Value), c.d);
        EXPECT_EQ(std::get<double>(x->Value), c.x);
    }
}

// Kept out of the table above because NaN is unequal even to itself, so an equality check would
// fail. The default of 1 makes sure that the NaN came from parsing.
TEST(FlagParse, NanIsAccepted) {
    flag::FlagSet set("t");
    auto x = set.Float64("x", 1, "ratio");
    ASSERT_TRUE(set.Parse(Args{"-x", "NaN"}));
    EXPECT_TRUE(std::isnan(std::get<double>(x->Value)));
}

TEST(FlagParse, CellOutlivesTheParser) {
    std::shared_ptr<flag::Cell> n;
    {
        // The set's own share of the cell ends with this block, which leaves `n` as the only owner
        // when the value is read below.
        flag::FlagSet set("t");
        n = set.Int("n", 1, "");
        ASSERT_TRUE(set.Parse(Args{"-n", "2"}));
    }
    EXPECT_EQ(std::get<std::int64_t>(n->Value), 2);
}

TEST(FlagParse, RefusedDeclarationsFailParseBeforeReading) {
    struct Case {
        std::string second;
        std::string failure;
    };
    // clang-format off
    const Case cases[] = {
        {"n", "flag redefined: n"},
        {"-m", "flag \"-m\" begins with -"},
        {"a=b", "flag \"a=b\" contains ="},
    };
    // clang-format on
    for (const Case& c : cases) {
        flag::FlagSet set("t");
        std::string written;
        set.SetOutput([&](std::string_view s) { written.append(s); });
        auto n = set.Int("n", 1, "count");
        // Even for the repeated name this is a separate cell holding 2, not the first flag's cell.
        auto refused = set.Int(c.second, 2, "other");
        // These arguments would be valid for the first flag. The value staying at 1 below shows
        // that the refusal was returned before any of them was read.
        auto result = set.Parse(Args{"-n", "5"});
        ASSERT_FALSE(result) << c.second;
        EXPECT_EQ(result.error().Text(), c.failure);
        // The listing has only the first declaration, with its help "count"; the refused one
        // leaves no entry.
        EXPECT_EQ(written, c.failure + "\nUsage of t:\n  -n int\n    \tcount (default 1)\n");
        EXPECT_EQ(std::get<std::int64_t>(n->Value), 1);
        EXPECT_EQ(std::get<std::int64_t>(refused->Value), 2);
    }
}

// Builds a set by `declare` and returns its usage listing.
template <class Declare>
std::string usageOf(std::string name, Declare declare) {
    // No output function is needed, since Usage() only returns the listing and nothing is parsed
    // here.
    flag::FlagSet set(std::move(name));
    declare(set);
    return set.Usage();
}

TEST(FlagUsage, CommandOptions) {
    const std::string secret = "s3cr3t-pw";
    flag::FlagSet set("/usr/local/bin/ferrow");
    std::string written;
    set.SetOutput([&](std::string_view s) { written.append(s); });
    set.String("imap", "imap.mail.example:993", "imap server:port");
    set.String("pop3", "", "pop3 server:port");
    set.Int("n", 10, "limit (<1 for inf)");
    set.String("u", "someone@example.org", "username");
    set.String("p", secret, "password");
    set.HideDefault("p");
    set.Int("b", 4096, "dont read more than this many characters");
    set.Bool("json", false, "output as json");

    const std::string usage = "Usage of /usr/local/bin/ferrow:\n"
                              "  -b int\n"
                              "    \tdont read more than this many characters (default 4096)\n"
                              "  -imap string\n"
                              "    \timap server:port (default \"imap.mail.example:993\")\n"
                              "  -json\n"
                              "    \toutput as json\n"
                              "  -n int\n"
                              "    \tlimit (<1 for inf) (default 10)\n"
                              "  -p string\n"
                              "    \tpassword\n"
                              "  -pop3 string\n"
                              "    \tpop3 server:port\n"
                              "  -u string\n"
                              "    \tusername (default \"someone@example.org\")\n";
    EXPECT_EQ(set.Usage(), usage);

    // Neither help nor a failure shows the password.
    ASSERT_FALSE(set.Parse(Args{"-h"}));
    EXPECT_EQ(written, usage);
    ASSERT_FALSE(set.Parse(Args{"-p"}));
    EXPECT_EQ(written, usage + "flag needs an argument: -p\n" + usage);
    EXPECT_EQ(written.find(secret), std::string::npos);
}

TEST(FlagUsage, Entries) {
    struct Case {
        std::string what;
        std::function<void(flag::FlagSet&)> declare;
        std::string entries;  // the listing after the heading
    };
    // clang-format off
    const Case cases[] = {
        {"float widened from 32 bits", [](auto& s) { s.Float64("f", static_cast<double>(0.1f), "ratio"); },
         "  -f float\n    \tratio (default 0.10000000149011612)\n"},
        {"float in exponent form", [](auto& s) { s.Float64("f", 1e6, "ratio"); },
         "  -f float\n    \tratio (default 1e+06)\n"},
        {"zero float", [](auto& s) { s.Float64("f", 0, "ratio"); }, "  -f float\n    \tratio\n"},
        {"duration of 90 minutes", [](auto& s) { s.Duration("wait", 90min, "how long"); },
         "  -wait duration\n    \thow long (default 1h30m0s)\n"},
        {"zero duration", [](auto& s) { s.Duration("wait", 0ns, "how long"); },
         "  -wait duration\n    \thow long\n"},
        {"one-letter boolean", [](auto& s) { s.Bool("v", false, "verbose"); }, "  -v\tverbose\n"},
        {"one-letter boolean set", [](auto& s) { s.Bool("v", true, "verbose"); },
         "  -v\tverbose (default true)\n"},
        {"two-letter boolean", [](auto& s) { s.Bool("vv", false, "verbose"); }, "  -vv\n    \tverbose\n"},
        {"one-letter integer", [](auto& s) { s.Int("k", 0, "count"); }, "  -k int\n    \tcount\n"},
        {"negative integer", [](auto& s) { s.Int("k", -1, "count"); }, "  -k int\n    \tcount (default -1)\n"},
        {"back-quoted word", [](auto& s) { s.String("dir", "", "search `directory` for files"); },
         "  -dir directory\n    \tsearch directory for files\n"},
        {"only the first back-quoted pair", [](auto& s) { s.Int("k", 3, "use `count` of `size`"); },
         "  -k count\n    \tuse count of `size` (default 3)\n"},
        {"a lone back quote", [](auto& s) { s.Int("k", 3, "it`s"); }, "  -k int\n    \tit`s (default 3)\n"},
        {"back-quoted word on a boolean", [](auto& s) { s.Bool("q", false, "be `quiet`"); },
         "  -q quiet\n    \tbe quiet\n"},
        {"multi-line help", [](auto& s) { s.String("s", "x", "first\nsecond\n"); },
         "  -s string\n    \tfirst\n    \tsecond\n    \t (default \"x\")\n"},
        {"text default quoted", [](auto& s) { s.String("sep", "\t\"", "separator"); },
         "  -sep string\n    \tseparator (default \"\\t\\\"\")\n"},
        {"hidden default", [](auto& s) { s.Int("k", 5, "count"); s.HideDefault("k"); }, "  -k int\n    \tcount\n"},
        {"hidden before declared", [](auto& s) { s.HideDefault("t"); s.String("t", "x", "token"); },
         "  -t string\n    \ttoken\n"},
        {"sorted by unsigned bytes",
         [](auto& s) {
             s.Bool("\xc3\xa9", false, "e");
             s.Bool("b", false, "b");
             s.Bool("a", false, "a");
             s.Bool("B", false, "B");
         },
         "  -B\tB\n  -a\ta\n  -b\tb\n  -\xc3\xa9\n    \te\n"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(usageOf("cmd", c.declare), "Usage of cmd:\n" + c.entries) << c.what;
}

// An empty set name drops the "of" part of the heading. The listing keeps showing 1 after 9 was
// parsed, because the default's text is stored when the flag is declared and not read from the
// cell.
TEST(FlagUsage, EmptyNameAndDefaultTextFixedAtDeclaration) {
    flag::FlagSet set("");
    set.Int("n", 1, "count");
    ASSERT_TRUE(set.Parse(Args{"-n", "9"}));
    EXPECT_EQ(set.Usage(), "Usage:\n  -n int\n    \tcount (default 1)\n");
}

// Runs `body` with standard error captured and returns what it wrote there.
template <class Body>
std::string captureStderr(Body body) {
    // Must exist before `body` runs. The parser writes straight to the standard error descriptor,
    // so redirecting std::cerr alone would catch nothing.
    support::StderrCapture capture;
    body();
    return capture.Stop();
}

TEST(FlagOutput, StandardErrorByDefaultAndWhenReset) {
    const std::string expected =
        "invalid value \"x\" for flag -n: parse error\nUsage of prog:\n  -n int\n    \tcount\n";
    for (const bool reset : {false, true}) {
        const std::string out = captureStderr([reset] {
            flag::FlagSet set("prog");
            if (reset) {
                set.SetOutput([](std::string_view) {});
                set.SetOutput(nullptr);
            }
            set.Int("n", 0, "count");
            EXPECT_FALSE(set.Parse(Args{"-n", "x"}));
        });
        EXPECT_EQ(out, expected) << "reset " << reset;
    }
}

}  // namespace
