/*
 * Drives ArgSet from declaration through Parse to the getters, checking which source supplies the
 * final value, what text a failure carries and what state it leaves behind. The shared fixture
 * clears the variables the cases rely on, provides a temporary directory for config files and
 * gathers the flag parser's output in one string. The table tests follow one path: write files,
 * set variables, build a set, append arguments, call Parse, compare. Files, variables and flags
 * have to be in place before Parse, because a second call reads nothing, and an argument appended
 * after it is not filled.
 */
#include "args/argset.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/strconv/strconv.hpp"
#include "platform/time/duration.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace args {
namespace {

using namespace std::chrono_literals;
using support::ScopedEnv;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The readers' own failures, which come out of Parse unchanged.
std::string boolError(std::string_view text) { return strconv::ParseBool(text).error().Text(); }
// Takes the error without checking the result first, so it may be given only text that the reader
// refuses, such as "abc" or the empty string.
std::string intError(std::string_view text) { return strconv::Atoi(text).error().Text(); }
std::string durationError(std::string_view text) { return times::ParseDuration(text).error().Text(); }

// GoogleTest builds a new fixture object for each test, so the collected output and the directory
// are not shared between tests. Rows inside one test do share them, which is why several loops
// clean up after each row.
class ArgSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An argument also reads the variable named after its key in capitals, so a stray N or T
        // in the shell that runs the tests would change results. The lower-case n and the
        // hyphenated DRY-RUN are cleared as well, because some rows set them to show that they are
        // ignored.
        for (const char* name : {"N", "U", "JSON", "IMAP", "T", "F", "P", "D", "A", "B", "DRY_RUN", "DRY-RUN", "n"})
            env.Unset(name);
        // Puts the local zone one hour ahead of UTC, so a date read in local time would differ
        // from the UTC midnight that the time rows expect.
        env.Set("TZ", "CET-1");
        // A fatal failure in SetUp keeps the test body from running. Otherwise an empty name would
        // turn dir + "/gone.yaml" into a path at the root, and the clean-up calls would work on
        // the wrong place.
        ASSERT_FALSE(dir.empty());
    }

    std::string Write(const std::string& name, const std::string& content) { return tmp.Write(name, content); }

    // A set that reads `files` and sees `flags` on the command line of ./ferrow.
    std::unique_ptr<ArgSet> Make(std::vector<std::string> files = {}, std::vector<std::string> flags = {}) {
        auto set = std::make_unique<ArgSet>(std::move(files));
        // The first word of a command line is the program name, not a flag. It comes back in the
        // usage text as "Usage of ./ferrow:".
        flags.insert(flags.begin(), "./ferrow");
        set->SetCommandLine(std::move(flags));
        // The callback holds a pointer to the fixture, so the set must not write after the fixture
        // is gone. Text is appended, so output from several sets in one test runs together.
        set->SetOutput([this](std::string_view text) { output += text; });
        return set;
    }

    // Members are destroyed in reverse order of declaration, so the environment object outlives
    // the directory below it.
    ScopedEnv env;
    support::TempDir tmp;
    // Initialised from tmp, so it has to stay declared after it.
    const std::string dir = tmp.Path();
    std::string output;  // what the command-line parser wrote
};

// The rows add one source at a time. With both files n becomes 2 and then 3, N=4 replaces that,
// and -n 5 replaces the 4. Swapping the two files gives 2, so the list order decides. The second
// file has no u, which is why "from json" survives it.
TEST_F(ArgSetTest, LaterSourcesOverrideEarlierOnes) {
    const std::string first = Write("first.json", R"({"n": 2, "u": "from json"})");
    const std::string second = Write("second.yaml", "n: 3\n");
    struct Case {
        std::vector<std::string> files;
        std::optional<std::string> variable;
        std::vector<std::string> flags;
        std::int64_t n;
        std::string u;
    };
    // clang-format off
    const Case cases[] = {
        {{}, {}, {}, 1, "default"},
        {{first}, {}, {}, 2, "from json"},
        {{first, second}, {}, {}, 3, "from json"},
        {{second, first}, {}, {}, 2, "from json"},
        {{first, second}, "4", {}, 4, "from json"},
        {{first, second}, "4", {"-n", "5"}, 5, "from json"},
        {{first, second}, {}, {"-u", "from flag", "-n=6"}, 6, "from flag"},
        {{}, "4", {"-n", "5"}, 5, "default"},
    };
    // clang-format on
    for (const Case& c : cases) {
        ScopedEnv local;
        // Without a value N stays unset. That is not the same as setting it to empty text, which
        // counts as given and fails to convert to an integer.
        if (c.variable) local.Set("N", *c.variable);
        auto set = Make(c.files, c.flags);
        set->Append(INT, "n", "how many", Value(1));
        set->Append(STRING, "u", "user", Value("default"));
        auto r = set->Parse();
        // A fatal assertion leaves the whole test function, so the rows after a failing one are
        // not run.
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(set->GetInt("n"), c.n) << "files " << c.files.size() << ", flags " << c.flags.size();
        EXPECT_EQ(set->GetString("u"), c.u);
    }
}

// Files are applied one after another, and a failure keeps what was set before it. In the third
// row u becomes "fine", then n: 2.5 is refused, so n stays at its default 1, and b.yaml, N=4 and
// -n 5 are not applied.
TEST_F(ArgSetTest, FailingFileStopsParseBeforeEnvironmentAndFlags) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;  // name and content
        std::string error;
        // The values of n and u as the failing file leaves them.
        std::int64_t n;
        std::string u;
    };
    // clang-format off
    const Case cases[] = {
        {"empty json", {{"a.json", R"({"n": 2})"}, {"bad.json", ""}, {"b.yaml", "n: 3\n"}}, "json: parse error", 2,
         "x"},
        {"refused value",
         {{"a.json", R"({"n": 2})"}, {"u.yaml", "u: 123\n"}, {"b.yaml", "n: 3\n"}},
         "incompatible set of type int for arg $U/-u type string", 2, "x"},
        {"refused after an accepted key",
         {{"a.yaml", "u: fine\nn: 2.5\n"}, {"b.yaml", "n: 3\n"}},
         "incompatible set of type float64 for arg $N/-n type int", 1, "fine"},
        {"missing file", {{"a.json", R"({"n": 2})"}}, "open ", 2, "x"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The variables and the flag carry values found in none of the files, so reading on past
        // the failure would show up as 4, 5 or "env".
        env.Set("N", "4");
        env.Set("U", "env");
        std::vector<std::string> paths;
        for (const auto& [name, content] : c.files) paths.push_back(Write(name, content));
        // This row is recognised by its name because its second path must not exist, and the loop
        // above creates each file that it lists.
        if (c.name == "missing file") paths.push_back(dir + "/gone.yaml");
        auto set = Make(paths, {"-n", "5"});
        set->Append(STRING, "u", "", Value("x"));
        set->Append(INT, "n", "", Value(1));
        auto r = set->Parse();
        ASSERT_FALSE(r) << c.name;
        EXPECT_THAT(r.error().Text(), HasSubstr(c.error)) << c.name;
        EXPECT_EQ(set->GetInt("n"), c.n) << c.name;
        EXPECT_EQ(set->GetString("u"), c.u) << c.name;
        // Nothing written means that the flag parser did not complain or print usage.
        EXPECT_EQ(output, "") << c.name;
        // Rows reuse names such as a.json and b.yaml, so the directory is emptied between them. It
        // is created again under the same path because dir stays fixed for the whole test.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
    }
}

// What a file value is decoded to decides whether the argument accepts it. A JSON 10 arrives as a
// float64 and still fits an INT, while the same number is refused for a STRING. YAML 123 arrives
// as an int and is refused for a STRING too, but '123' is text and passes. Keys must match
// exactly: "N" in a file leaves the argument n at 1 without a failure. The suffix must match
// exactly as well, so c.JSON and c.yml are refused, yet a file named just .json is read.
TEST_F(ArgSetTest, ConfigFileKindsReachSet) {
    struct Case {
        std::string file;
        std::string content;
        Type type;
        std::string key;
        Value def;
        // Left without a value in rows that expect a failure, where it is not compared.
        Value want;         // the value afterwards when Parse succeeds
        std::string error;  // the whole failure text, PATH standing for the file's path
    };
    // clang-format off
    const Case cases[] = {
        {"c.json", R"({"n": 10})", INT, "n", Value(1), Value(10), ""},
        {"c.json", R"({"u": 10})", STRING, "u", Value("x"), {},
         "incompatible set of type float64 for arg $U/-u type string"},
        {"c.json", R"({"N": 10})", INT, "n", Value(1), Value(1), ""},
        {"c.json", R"({"n": null})", INT, "n", Value(1), {}, "incompatible set of type <nil> for arg $N/-n type int"},
        {"c.json", R"({"json": "yes"})", BOOL, "json", Value(false), {}, boolError("yes")},
        {"c.json", "null", INT, "n", Value(1), Value(1), ""},
        {"c.yaml", "u: 123\n", STRING, "u", Value("x"), {}, "incompatible set of type int for arg $U/-u type string"},
        {"c.yaml", "u: '123'\n", STRING, "u", Value("x"), Value("123"), ""},
        {"c.yaml", "json: yes\n", BOOL, "json", Value(false), Value(true), ""},
        {"c.yaml", "json: 'yes'\n", BOOL, "json", Value(false), {}, boolError("yes")},
        {"c.yaml", "n: 0x10\n", INT, "n", Value(1), Value(16), ""},
        {"c.yaml", "n: 9223372036854775808\n", INT, "n", Value(1), {},
         "incompatible set of type uint64 for arg $N/-n type int"},
        {"c.yaml", "n: [1]\n", INT, "n", Value(1), {}, "incompatible set of type list for arg $N/-n type int"},
        {"c.yaml", "n: {a: 1}\n", INT, "n", Value(1), {}, "incompatible set of type map for arg $N/-n type int"},
        {"c.yaml", "n: ~\n", INT, "n", Value(1), {}, "incompatible set of type <nil> for arg $N/-n type int"},
        {"c.yaml", "n: 3\nn: 4\n", INT, "n", Value(1), Value(4), ""},
        {"c.yaml", "d: 90m\n", DURATION, "d", Value("1s"), Value(times::Duration(90min)), ""},
        {"c.yaml", "f: 0.1\n", FLOAT, "f", Value(1.0f), Value(0.1f), ""},
        {"c.yaml", "t: 2007-12-05\n", TIME, "t", Value("0"),
         Value(times::Time::Date(2007, 12, 5, 0, 0, 0, 0, times::Zone::UTC())), ""},
        {"c.yaml", "", INT, "n", Value(1), Value(1), ""},
        {"c.json", "", INT, "n", Value(1), {},
         "json: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected "
         "'[', '{', or a literal"},
        {"c.yml", "n: 3\n", INT, "n", Value(1), {}, "unknown config file suffix: PATH"},
        {"c.JSON", R"({"n": 3})", INT, "n", Value(1), {}, "unknown config file suffix: PATH"},
        {"c.Yaml", "n: 3\n", INT, "n", Value(1), {}, "unknown config file suffix: PATH"},
        {"c.json.bak", R"({"n": 3})", INT, "n", Value(1), {}, "unknown config file suffix: PATH"},
        {".json", R"({"n": 3})", INT, "n", Value(1), Value(3), ""},
        {"yaml", "n: 3\n", INT, "n", Value(1), {}, "unknown config file suffix: PATH"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string path = Write(c.file, c.content);
        const std::string label = c.file + " holding " + c.content;
        auto set = Make({path});
        set->Append(c.type, c.key, "", c.def);
        auto r = set->Parse();
        if (!c.error.empty()) {
            std::string want = c.error;
            // The temporary path is known only at run time, so it is put in for the four letters
            // of the marker. Rows without the marker are compared as they stand.
            if (const auto at = want.find("PATH"); at != std::string::npos) want.replace(at, 4, path);
            ASSERT_FALSE(r) << label;
            EXPECT_EQ(r.error().Text(), want) << label;
            // The continue below skips the removal at the end of the loop, so this branch needs
            // its own.
            std::filesystem::remove(path);
            continue;
        }
        ASSERT_TRUE(r) << label << ": " << r.error().Text();
        // Get finds arguments only once Parse has run, so this dereference relies on the assertion
        // above.
        EXPECT_EQ(set->Get(c.key)->Value, c.want) << label << " gave " << set->Get(c.key)->String();
        std::filesystem::remove(path);
    }
}

// The missing file fails with the error from opening it and not with the one about its suffix, so
// reading comes before the suffix check. The second path is not reached, since the first failure
// ends Parse.
TEST_F(ArgSetTest, YmlIsReadBeforeItsSuffixIsRefused) {
    const std::string missing = dir + "/absent.yml";
    ArgSet set = NewArgSet(missing, std::string_view("never read.json"));
    // This set does not come from Make, so it has to be given its command line here.
    set.SetCommandLine({"./ferrow"});
    set.Append(INT, "n", "", Value(1));
    auto r = set.Parse();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "open " + missing + ": No such file or directory");
}

// The variable name is the key in capitals with hyphens turned into underscores. With DRY_RUN=5
// and DRY-RUN=6 the argument dry-run becomes 5, and with DRY-RUN alone it keeps its default 1. A
// variable that is set but empty counts as given: it makes a STRING empty and an INT fail.
TEST_F(ArgSetTest, EnvironmentVariables) {
    struct Case {
        Type type;
        std::string key;
        Value def;
        std::vector<std::pair<std::string, std::string>> variables;
        Value want;
        std::string error;
    };
    // clang-format off
    const Case cases[] = {
        {INT, "n", Value(1), {{"N", "7"}}, Value(7), ""},
        {INT, "n", Value(1), {}, Value(1), ""},
        {INT, "n", Value(1), {{"n", "7"}}, Value(1), ""},
        {INT, "n", Value(1), {{"N", ""}}, {}, intError("")},
        {STRING, "u", Value("x"), {{"U", ""}}, Value(""), ""},
        {BOOL, "json", Value(false), {{"JSON", "t"}}, Value(true), ""},
        {BOOL, "json", Value(false), {{"JSON", "yes"}}, {}, boolError("yes")},
        {INT, "dry-run", Value(1), {{"DRY_RUN", "5"}, {"DRY-RUN", "6"}}, Value(5), ""},
        {INT, "dry-run", Value(1), {{"DRY-RUN", "6"}}, Value(1), ""},
        {DURATION, "d", Value("1s"), {{"D", "10"}}, {}, durationError("10")},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Each row needs an environment of its own. The second row expects the default 1, which
        // N=7 from the first would spoil.
        ScopedEnv local;
        std::string label = c.key;
        for (const auto& [name, text] : c.variables) {
            local.Set(name, text);
            label += " " + name + "=" + text;
        }
        auto set = Make();
        set->Append(c.type, c.key, "", c.def);
        auto r = set->Parse();
        if (!c.error.empty()) {
            ASSERT_FALSE(r) << label;
            // The text is exactly the reader's and does not mention the variable. Where the value
            // came from is carried beside the text, as BadValueTellsItsSourceAndType checks.
            EXPECT_EQ(r.error().Text(), c.error) << label;
            continue;
        }
        ASSERT_TRUE(r) << label << ": " << r.error().Text();
        EXPECT_EQ(set->Get(c.key)->Value, c.want) << label;
    }
}

// Follows one set through its life: lookups before Parse, after it, after further appends and
// after a move. Once parsed, an argument answers to its key and to its variable name. "Imap" is
// neither, so it finds nothing.
TEST_F(ArgSetTest, GetFindsNothingBeforeParseThenEnvBeforeFlag) {
    auto set = Make();
    // The reference is kept so that later checks can compare addresses, which shows that Get hands
    // out the argument itself and not a copy.
    Arg& imap = set->Append(STRING, "imap", "", Value("imap.example.org:993"));
    set->Append(INT, "n", "", Value(10));
    set->Append(BOOL, "json", "", Value(true));

    // The arguments are already appended here, yet lookup gives null until Parse has run.
    for (const char* key : {"imap", "IMAP", "n", "N", "json"}) EXPECT_EQ(set->Get(key), nullptr) << key;
    EXPECT_EQ(set->GetString("imap"), "");
    EXPECT_EQ(set->GetInt("n"), -1);
    // The declared default is true, so this false comes from finding nothing and not from the
    // argument.
    EXPECT_FALSE(set->GetBool("json"));

    ASSERT_TRUE(set->Parse());
    EXPECT_EQ(set->Get("imap"), &imap);
    EXPECT_EQ(set->Get("IMAP"), &imap);
    EXPECT_EQ(set->Get("Imap"), nullptr);
    EXPECT_EQ(set->GetString("IMAP"), "imap.example.org:993");
    EXPECT_EQ(set->GetInt("N"), 10);
    EXPECT_TRUE(set->GetBool("JSON"));

    // The getters answer for the argument found, whatever its type, and have fixed answers
    // when nothing is found.
    EXPECT_EQ(set->GetInt("imap"), -1);
    // The argument exists but holds an integer. A mismatch gives the same answer as a missing key,
    // so callers cannot tell the two apart.
    EXPECT_EQ(set->GetString("n"), "");
    EXPECT_FALSE(set->GetBool("n"));
    EXPECT_EQ(set->GetString("absent"), "");
    EXPECT_EQ(set->GetInt("absent"), -1);
    EXPECT_FALSE(set->GetBool("absent"));

    // An argument appended after Parse is found but never filled; earlier references stay.
    for (int i = 0; i < 100; ++i) set->Append(INT, "late" + std::to_string(i), "", Value("7"));
    // A hundred more elements would normally make a plain vector move its contents. The unchanged
    // address shows that references from Append survive growth.
    EXPECT_EQ(set->Get("imap"), &imap);
    ASSERT_NE(set->Get("late5"), nullptr);
    EXPECT_EQ(set->Get("late5")->Value, Value("7"));
    // The default is still the text "7", because Parse is what converts defaults, so there is no
    // integer to return.
    EXPECT_EQ(set->GetInt("late5"), -1);

    // Moving the set must not move the arguments either: the reference taken at the start still
    // has to name the same object in the new set.
    ArgSet moved = std::move(*set);
    EXPECT_EQ(moved.Get("imap"), &imap);
}

// Both n and N lead to the first declaration with its value 1. The second declaration, with 2,
// cannot be reached by either name.
TEST_F(ArgSetTest, FirstOfTwoArgumentsWithTheSameKeyWins) {
    auto set = Make();
    set->Append(INT, "n", "", Value(1));
    set->Append(INT, "N", "", Value(2));
    // The command line refuses the second declaration of -n; the set is parsed either way.
    (void)set->Parse();
    ASSERT_NE(set->Get("n"), nullptr);
    EXPECT_EQ(set->Get("n")->Value, Value(1));
    EXPECT_EQ(set->Get("N"), set->Get("n"));
}

// Only the first call to Parse does any work, whether it succeeds or fails.
TEST_F(ArgSetTest, SecondParseDoesNothing) {
    auto set = Make();
    set->Append(INT, "n", "", Value(1));
    ASSERT_TRUE(set->Parse());
    // Would replace the default 1 if the sources were read again.
    env.Set("N", "9");
    EXPECT_TRUE(set->Parse());
    EXPECT_EQ(set->GetInt("n"), 1);

    auto failed = Make();
    // With no default there is nothing to convert, so Parse fails on this argument before it comes
    // to b.
    failed->Append(INT, "a", "", Value());
    failed->Append(INT, "b", "", Value("7"));
    auto r = failed->Parse();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "incompatible set of type <nil> for arg $A/-a type int");
    // After a failed Parse the set counts as parsed; the argument after the failing one keeps
    // its declared default, unconverted.
    ASSERT_NE(failed->Get("b"), nullptr);
    EXPECT_EQ(failed->Get("b")->Value, Value("7"));
    // The second call reports success even though the first one failed, so a caller has to act on
    // the result of the first.
    EXPECT_TRUE(failed->Parse());
    EXPECT_EQ(failed->Get("b")->Value, Value("7"));
}

// The words that end the flags and all after them are ignored, and kept as Unread.
TEST_F(ArgSetTest, FlagsSyntaxReachesTheArguments) {
    // A boolean flag takes its value only in the form -json=VALUE. So "-json false -n 7" sets json
    // to true, stops at "false", leaves n at 10 and keeps three words as unread. The "--" that
    // ends the flags is dropped, and so "-- --" leaves one "--", while a lone "-" or a plain word
    // stays in the unread list. Of a flag given twice the last value counts.
    struct Case {
        std::vector<std::string> flags;
        std::int64_t n;
        bool json;
        std::string imap;
        std::vector<std::string> unread;
    };
    // clang-format off
    const Case cases[] = {
        {{},                                   10, false, "imap.example.org:993", {}},
        {{"-n=7"},                             7,  false, "imap.example.org:993", {}},
        {{"--n", "7"},                         7,  false, "imap.example.org:993", {}},
        {{"-n", "0x10"},                       16, false, "imap.example.org:993", {}},
        {{"-n", "-5"},                         -5, false, "imap.example.org:993", {}},
        {{"-json"},                            10, true,  "imap.example.org:993", {}},
        {{"-json", "false", "-n", "7"},        10, true,  "imap.example.org:993", {"false", "-n", "7"}},
        {{"-imap", "", "--", "-n", "7"},       10, false, "",                     {"-n", "7"}},
        {{"-n", "5", "-n", "7"},               7,  false, "imap.example.org:993", {}},
        {{"-n", "5", "--"},                    5,  false, "imap.example.org:993", {}},
        {{"inbox", "-n", "5"},                 10, false, "imap.example.org:993", {"inbox", "-n", "5"}},
        {{"-n", "5", "-", "-json"},            5,  false, "imap.example.org:993", {"-", "-json"}},
        {{"--", "--"},                         10, false, "imap.example.org:993", {"--"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto set = Make({}, c.flags);
        set->Append(STRING, "imap", "", Value("imap.example.org:993"));
        set->Append(INT, "n", "", Value(10));
        set->Append(BOOL, "json", "", Value(false));
        auto r = set->Parse();
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(set->GetInt("n"), c.n);
        EXPECT_EQ(set->GetBool("json"), c.json);
        EXPECT_EQ(set->GetString("imap"), c.imap);
        EXPECT_EQ(set->Unread(), c.unread) << testing::PrintToString(c.flags);
    }
}

// A time is held for the flag parser as a date only, such as "2007-12-05". Copying back a flag
// that was not given would cut 10:30:15 MST down to midnight UTC, so values change only for the
// flags that appear.
TEST_F(ArgSetTest, OnlyGivenFlagsAreCopiedBack) {
    // The offset is in seconds: -7 * 3600 is -25200, seven hours behind UTC. It is the same point
    // in time as the text put into T below.
    const times::Time mst = times::Time::Date(2007, 12, 5, 10, 30, 15, 0, times::Zone::Fixed(-7 * 3600, "MST"));
    struct Case {
        std::vector<std::string> flags;
        // In the last row 1e39 fits the 64-bit number used for the flag but lies above the largest
        // 32-bit float, about 3.4e38. The argument then becomes infinity, and Parse does not fail.
        Value n, t, f;
    };
    // clang-format off
    const Case cases[] = {
        // Not given: the values stay exactly, the point in time with its clock and zone.
        {{}, Value(1), Value(mst), Value(0.1f)},
        {{"-n", "7"}, Value(7), Value(mst), Value(0.1f)},
        {{"-t", "12-05-07", "-f", "2.5"}, Value(1),
         Value(times::Time::Date(2007, 12, 5, 0, 0, 0, 0, times::Zone::UTC())),
         Value(2.5f)},
        {{"-f", "1e39"}, Value(1), Value(mst), Value(std::numeric_limits<float>::infinity())},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The value comes from the variable and not from the default "0", so the row with -t also
        // shows the flag winning over the variable.
        env.Set("T", "2007-12-05 10:30:15 -0700 MST");
        auto set = Make({}, c.flags);
        set->Append(INT, "n", "", Value(1));
        set->Append(TIME, "t", "", Value("0"));
        set->Append(FLOAT, "f", "", Value(0.1f));
        auto r = set->Parse();
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(set->Get("n")->Value, c.n);
        EXPECT_EQ(set->Get("t")->Value, c.t) << set->Get("t")->String();
        EXPECT_EQ(set->Get("f")->Value, c.f) << set->Get("f")->String();
    }
}

// Parse replaces each Default with a shared cell that the flag parser writes into. The cell of n
// therefore ends at 7, while those whose flags are absent hold the converted default.
TEST_F(ArgSetTest, DefaultsBecomeTheFlagCells) {
    auto set = Make({}, {"-n", "7"});
    set->Append(INT, "n", "", Value(1));
    // 23:30 at seven hours behind UTC is already 06:30 on 6 December in UTC, so a date taken in
    // UTC would come out a day late.
    set->Append(TIME, "t", "",
                Value(times::Time::Date(2007, 12, 5, 23, 30, 0, 0, times::Zone::Fixed(-7 * 3600, "MST"))));
    // The 32-bit float nearest to 0.1 is about 0.10000000149. The cell has to hold that number and
    // not the 64-bit 0.1.
    set->Append(FLOAT, "f", "", Value(0.1f));
    set->Append(DURATION, "d", "", Value(times::Duration(90min)));
    ASSERT_TRUE(set->Parse());
    struct Case {
        std::string key;
        flag::Cell want;
    };
    // clang-format off
    const Case cases[] = {
        {"n", {std::int64_t{7}}},
        // The date is written in the point's own zone.
        {"t", {std::string("2007-12-05")}},
        // The 32-bit float widened exactly.
        {"f", {static_cast<double>(0.1f)}},
        {"d", {times::Duration(90min)}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // If gives a null pointer when Default holds something else, and the shared pointer it
        // finds could itself be null, so both are checked before the cell is read.
        const auto* cell = set->Get(c.key)->Default.If<std::shared_ptr<flag::Cell>>();
        ASSERT_NE(cell, nullptr) << c.key;
        ASSERT_NE(*cell, nullptr) << c.key;
        EXPECT_EQ((*cell)->Value, c.want.Value) << c.key;
    }
}

TEST_F(ArgSetTest, EveryGivenFlagIsCopiedAndTheFirstFailureReturned) {
    auto set = Make({}, {"-t", "bogus", "-f", "0.1", "-n", "7"});
    set->Append(TIME, "t", "", Value("2007-12-05"));
    set->Append(FLOAT, "f", "", Value(1.0f));
    set->Append(INT, "n", "", Value(1));
    auto r = set->Parse();
    ASSERT_FALSE(r);
    // A separate argument with the same type and key produces the expected message, so the wording
    // of the time reader is not repeated here.
    Arg probe = NewArg(TIME, "t", "", Value());
    EXPECT_EQ(r.error().Text(), probe.Set(Value("bogus")).error().Text());
    EXPECT_EQ(set->Get("t")->Value, Value("bogus"));  // the raw text stays
    EXPECT_EQ(set->Get("f")->Value, Value(0.1f));
    EXPECT_EQ(set->Get("n")->Value, Value(7));
}

// Flag names are case-sensitive: the key n gives -n, and -N is unknown even though N is its
// variable. The 4 from the variable stays, because variables are applied before the command line
// is read.
TEST_F(ArgSetTest, FlagFailuresComeOutUnchanged) {
    env.Set("N", "4");
    auto set = Make({}, {"-N", "5"});
    set->Append(INT, "n", "how many", Value(1));
    auto r = set->Parse();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "flag provided but not defined: -N");
    EXPECT_THAT(output, StartsWith("flag provided but not defined: -N\nUsage of ./ferrow:\n"));
    EXPECT_EQ(set->GetInt("n"), 4);
    // The cells are set up before the flags are parsed, so they are there even when parsing fails.
    EXPECT_TRUE(set->Get("n")->Default.Holds<std::shared_ptr<flag::Cell>>());
    // What follows a failing argument was not read, but it was not left by the flags either.
    auto stopped = Make({}, {"-n", "x", "more"});
    stopped->Append(INT, "n", "how many", Value(1));
    ASSERT_FALSE(stopped->Parse());
    EXPECT_TRUE(stopped->Unread().empty());
}

// A value that does not convert names where it came from and the type it must have, and its
// text stays what the conversion said; other failures carry no such facts.
TEST_F(ArgSetTest, BadValueTellsItsSourceAndType) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;  // name and content
        // The row that sets N to "abc" also passes -n 3 and still fails. A good value from a later
        // source does not make up for a bad one from an earlier source.
        std::vector<std::pair<std::string, std::string>> vars;
        std::vector<std::string> flags;
        // Differs by row because the first one needs a default that does not convert, the text
        // "ten" for an INT.
        Value nDefault;
        // Left empty for the missing file, whose message contains a run-time path. The comparison
        // is then skipped.
        std::string text;
        base::Cause cause;
        base::Source from;
        // A default or a file value gives the key, a variable its name in capitals, and a flag its
        // name without the hyphen. It stays empty when the failure is not about a value.
        std::string source;  // the flag, variable or key
        std::string file;    // the file's name for a value from a file
        std::string type;
    };
    // clang-format off
    const Case cases[] = {
        {"default", {}, {}, {}, Value("ten"), intError("ten"), base::Cause::BadValue, base::Source::Default, "n", "",
         "int"},
        {"file", {{"a.yaml", "n: 2.5\n"}}, {}, {}, Value(1),
         "incompatible set of type float64 for arg $N/-n type int", base::Cause::BadValue, base::Source::File, "n",
         "a.yaml", "int"},
        {"second file", {{"a.json", R"({"n": 2})"}, {"b.json", R"({"json": "maybe"})"}}, {}, {}, Value(1),
         boolError("maybe"), base::Cause::BadValue, base::Source::File, "json", "b.json", "bool"},
        {"variable", {}, {{"N", "abc"}}, {"-n", "3"}, Value(1), intError("abc"), base::Cause::BadValue,
         base::Source::Variable, "N", "", "int"},
        {"flag", {}, {}, {"-n", "abc"}, Value(1), "invalid value \"abc\" for flag -n: parse error",
         base::Cause::BadValue, base::Source::Flag, "n", "", "int"},
        {"boolean flag", {}, {}, {"-json=maybe"}, Value(1), "invalid boolean value \"maybe\" for -json: parse error",
         base::Cause::BadValue, base::Source::Flag, "json", "", "bool"},
        {"time flag", {}, {}, {"-t", "bogus"}, Value(1),
         NewArg(TIME, "t", "", Value()).Set(Value("bogus")).error().Text(),
         base::Cause::BadValue, base::Source::Flag, "t", "", "time"},
        {"unknown flag", {}, {}, {"-x"}, Value(1), "flag provided but not defined: -x", base::Cause::Usage,
         base::Source::None, "", "", ""},
        {"help", {}, {}, {"-h"}, Value(1), "flag: help requested", base::Cause::Help, base::Source::None, "", "", ""},
        {"missing file", {}, {}, {}, Value(1), "", base::Cause::None, base::Source::None, "", "", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        ScopedEnv local;
        for (const auto& [name, value] : c.vars) local.Set(name, value);
        std::vector<std::string> paths;
        for (const auto& [name, content] : c.files) paths.push_back(Write(name, content));
        if (c.name == "missing file") paths.push_back(dir + "/gone.yaml");
        auto set = Make(paths, c.flags);
        set->Append(INT, "n", "", c.nDefault);
        set->Append(BOOL, "json", "", Value(false));
        set->Append(TIME, "t", "", Value("2007-12-05"));
        auto r = set->Parse();
        ASSERT_FALSE(r) << c.name;
        if (!c.text.empty()) {
            EXPECT_EQ(r.error().Text(), c.text) << c.name;
        }
        EXPECT_EQ(r.error().Cause(), c.cause) << c.name;
        const base::Facts& f = r.error().Facts();
        EXPECT_EQ(f.From, c.from) << c.name;
        EXPECT_EQ(f.Name, c.source) << c.name;
        // The error carries the full path, while the row holds only the name inside the temporary
        // directory.
        EXPECT_EQ(f.Path, c.file.empty() ? "" : dir + "/" + c.file) << c.name;
        EXPECT_EQ(f.Type, c.type) << c.name;
        output.clear();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
    }
}

// Asking for help makes Parse fail after the listing has been written, so the test reads the
// listing from the captured output.
TEST_F(ArgSetTest, HiddenDefaultStaysOutOfTheUsageListing) {
    auto set = Make({}, {"-help"});
    set->Append(STRING, "imap", "IMAP endpoint", Value("imap.example.org:993"));
    // Set through the reference that Append returns, and before Parse, because the listing is
    // written during Parse.
    set->Append(STRING, "p", "password", Value("s3cr3t")).HideDefault = true;
    set->Append(INT, "n", "how many", Value(10));
    auto r = set->Parse();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "flag: help requested");
    EXPECT_THAT(output, StartsWith("Usage of ./ferrow:\n"));
    EXPECT_THAT(output, HasSubstr("(default \"imap.example.org:993\")"));
    EXPECT_THAT(output, HasSubstr("(default 10)"));
    // The line break directly after "password" shows that no default note follows the description.
    EXPECT_THAT(output, HasSubstr("  -p string\n    \tpassword\n"));
    EXPECT_THAT(output, Not(HasSubstr("s3cr3t")));
}

// With no words at all on the command line, not even a program name, Parse still succeeds and the
// default stands.
TEST_F(ArgSetTest, NoProgramNameReadsNoFlags) {
    ArgSet set = NewArgSet();
    set.SetCommandLine({});
    set.Append(INT, "n", "", Value(1));
    ASSERT_TRUE(set.Parse());
    EXPECT_EQ(set.GetInt("n"), 1);
}

}  // namespace
}  // namespace args
