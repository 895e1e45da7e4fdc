// The command's numeric options at their extremes: the largest values reserve nothing and
// behave as any limit beyond the mailbox does; values that do not convert, from the
// environment or the command line, end the run with their exact error before any connection.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/strconv/strconv.hpp"
#include "tests/e2e/run.hpp"
#include "tests/faults/sessions.hpp"
#include "tests/faults/support.hpp"

namespace faults {
namespace {

// The two ends of a signed 64-bit integer, kept as text because they go to the command as
// arguments and variables. One step past each, 9223372036854775808 and -9223372036854775809, is
// among the failing values of BadOptions.
const std::string maxInt = "9223372036854775807";
const std::string minInt = "-9223372036854775808";

// Runs the command with `env` and `flags` and no server, and checks that it ended with exit
// status 2 and wrote nothing to standard output; nothing when it could not be started.
std::optional<e2e::RunResult> endedWithStatus2(e2e::Environment env, const std::vector<std::string>& flags) {
    RunOptions opts;
    opts.Flags = flags;
    opts.Timeout = std::chrono::seconds(20);
    auto r = RunCommand(std::move(env), opts);
    if (!r) {
        ADD_FAILURE() << r.error().Text();
        return std::nullopt;
    }
    EXPECT_EQ(r->ExitCode, 2) << r->Describe();
    EXPECT_EQ(r->Out, "");
    return std::move(*r);
}

// Takes the flags by value, so the case they come from stays unchanged and can run again for the
// next protocol and format.
std::vector<std::string> with(std::vector<std::string> flags, bool json) {
    if (json) flags.push_back("-json");
    return flags;
}

TEST(HugeOptions, ReserveNothingAndReadTheWholeSmallMailbox) {
    struct Case {
        std::string name;
        std::vector<std::string> flags;
        std::vector<std::pair<std::string, std::string>> env;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"-n and -b of the largest value", {"-n", maxInt, "-b", maxInt}, {}},
        {"N and B of the largest value", {}, {{"N", maxInt}, {"B", maxInt}}},
        {"-n of the smallest value", {"-n", minInt}, {}},
        {"-b of the smallest value", {"-b", minInt}, {}},
    };
    // clang-format on
    for (Protocol via : {Protocol::IMAP, Protocol::POP3}) {
        for (bool json : {false, true}) {
            const Account a = NewAccount();
            const Recording rec = via == Protocol::IMAP ? ImapSession(a) : Pop3Session(a);
            // What the default options print for the same session of three small messages.
            auto plain = RunAgainst(Whole(rec), a, Via(via, with({}, json)));
            ASSERT_TRUE(plain) << plain.error().Text();
            ASSERT_EQ(plain->Result.ExitCode, 0) << plain->Result.Describe();
            if (!json) {
                ASSERT_EQ(plain->Result.Out, rec.Text());
            }
            for (const Case& c : cases) {
                const std::string name =
                    std::string(via == Protocol::IMAP ? "IMAP, " : "POP3, ") + (json ? "JSON, " : "text, ") + c.name;
                SCOPED_TRACE(name);
                RunOptions opts = Via(via, with(c.flags, json));
                opts.Env = c.env;
                // A reservation sized by any of these values could not fit.
                opts.AddressSpaceMiB = 1024;
                opts.MeasureRss = true;
                auto o = RunAgainst(Whole(rec), a, opts);
                ASSERT_TRUE(o) << o.error().Text();
                EXPECT_EQ(o->Result.ExitCode, 0) << o->Result.Describe();
                EXPECT_EQ(o->Result.Out, plain->Result.Out);
                EXPECT_TRUE(o->Finished) << o->Problems;
                EXPECT_TRUE(e2e::CanaryAbsent(o->Result, a.Password));
                EXPECT_TRUE(OnlyLogLines(o->Result.Err, o->Result.ExitCode)) << o->Result.Err;
                EXPECT_GT(o->RssKiB, 0);
                EXPECT_LT(o->RssKiB, Sanitized() ? 512 * 1024 : 64 * 1024) << "KiB";
                std::printf("%-50s largest resident set %ld KiB\n", name.c_str(), o->RssKiB);
            }
        }
    }
}

TEST(BadOptions, FailWithTheirExactTextBeforeAnyConnection) {
    struct Case {
        std::vector<std::string> flags;
        std::vector<std::pair<std::string, std::string>> env;
        std::string error;
    };
    std::vector<Case> cases;
    // clang-format off
    const std::vector<std::string> bad = {"abc", "", "1.5", " 5", "5 ", "0x10", "1_000", "9223372036854775808",
                                          "-9223372036854775809", "99999999999999999999999"};
    // clang-format on
    for (const std::string key : {"n", "b"}) {
        const std::string var = key == "n" ? "N" : "B";
        for (const std::string& v : bad) {
            // The environment is read as a plain decimal integer.
            cases.push_back({{}, {{var, v}}, strconv::Atoi(v).error().Text()});
        }
        for (const std::string& v : {std::string("abc"), std::string(""), std::string("1.5"), std::string(" 5"),
                                     std::string("0x1g"), std::string("9223372036854775808"),
                                     std::string("-9223372036854775809"), std::string("0x8000000000000000")}) {
            const bool range = v.find_first_not_of("-0123456789x") == std::string::npos && v.size() > 10;
            const std::string error = "invalid value " + strconv::Quote(v) + " for flag -" + key + ": " +
                                      (range ? "value out of range" : "parse error");
            cases.push_back({{"-" + key, v}, {}, error});
            cases.push_back({{"-" + key + "=" + v}, {}, error});
            cases.push_back({{"--" + key + "=" + v, "-json"}, {}, error});
        }
        cases.push_back({{"-" + key}, {}, "flag needs an argument: -" + key});
        // A bad variable is not rescued by a good flag: the environment is read first.
        cases.push_back({{"-" + key, "5"}, {{var, "abc"}}, strconv::Atoi("abc").error().Text()});
    }
    cases.push_back({{}, {{"JSON", "yes"}}, strconv::ParseBool("yes").error().Text()});
    cases.push_back({{"-json=yes"}, {}, "invalid boolean value \"yes\" for -json: parse error"});

    for (const Case& c : cases) {
        std::string name;
        for (const auto& [k, v] : c.env) name += k + "=" + strconv::Quote(v) + " ";
        for (const std::string& f : c.flags) name += strconv::Quote(f) + " ";
        SCOPED_TRACE(name);
        const Account a = NewAccount();
        const Listener imap;
        const Listener pop3;
        e2e::Environment env = BaseEnvironment(a);
        env.Set("IMAP", imap.Endpoint());
        env.Set("POP3", pop3.Endpoint());
        for (const auto& [k, v] : c.env) env.Set(k, v);
        const auto r = endedWithStatus2(env, c.flags);
        ASSERT_TRUE(r);
        EXPECT_EQ(ErrorLine(r->Err), c.error) << r->Err;
        EXPECT_FALSE(imap.Connected());
        EXPECT_FALSE(pop3.Connected());
        EXPECT_TRUE(e2e::CanaryAbsent(*r, a.Password));
    }
}

// Words that the flags leave unread are ignored as before, and named in one line that comes
// before anything else on standard error. Exit status, conversation and output are those
// of the same run without them; a failing flag, or "--" at the end, adds no such line. A
// value of -p among them is named as "***" and shows on neither stream.
TEST(IgnoredArguments, AreNamedFirstAndChangeNothing) {
    const std::string prefix = "ferrow: ignored arguments after the flags: ";
    const std::string boolean = "; a boolean flag takes its value after =, as in -json=false";
    struct Case {
        Protocol via;
        std::vector<std::string> flags;
        // The options that take effect, for the run without the ignored words.
        std::vector<std::string> effective;
        std::string line;  // empty: no such line
    };
    const Account a = NewAccount();
    const std::string ignoredPassword = NewAccount().Password;
    const std::string& s = ignoredPassword;
    // clang-format off
    const std::vector<Case> cases = {
        {Protocol::IMAP, {"-u", a.User, "inbox", "-n", "1", "-json"}, {"-u", a.User}, prefix + "inbox -n 1 -json"},
        {Protocol::IMAP, {"-n", "5", "extra", "-p", s},   {"-n", "5"},    prefix + "extra -p ***"},
        {Protocol::POP3, {"-json", "false", "--p=" + s},  {"-json"},      prefix + "false --p=***" + boolean},
        {Protocol::IMAP, {"-json", "false", "-n", "1"},   {"-json"},      prefix + "false -n 1" + boolean},
        {Protocol::POP3, {"--json", "0"},                 {"-json"},      prefix + "0" + boolean},
        {Protocol::IMAP, {"-n", "5", "--", "-b", "0"},    {"-n", "5"},    prefix + "-b 0"},
        {Protocol::POP3, {"-", "two words", ""},          {},             prefix + "- \"two words\" \"\""},
        {Protocol::IMAP, {"-json", "--"},                 {"-json"},      ""},
        {Protocol::POP3, {"-json=false", "--"},           {},             ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string name = c.via == Protocol::IMAP ? "IMAP:" : "POP3:";
        for (const std::string& f : c.flags) name += " " + strconv::Quote(f);
        SCOPED_TRACE(name);
        const Recording rec = c.via == Protocol::IMAP ? ImapSession(a) : Pop3Session(a);
        auto plain = RunAgainst(Whole(rec), a, Via(c.via, c.effective));
        ASSERT_TRUE(plain) << plain.error().Text();
        ASSERT_EQ(plain->Result.ExitCode, 0) << plain->Result.Describe();
        auto o = RunAgainst(Whole(rec), a, Via(c.via, c.flags));
        ASSERT_TRUE(o) << o.error().Text();
        EXPECT_EQ(o->Result.ExitCode, 0) << o->Result.Describe();
        EXPECT_EQ(o->Result.Out, plain->Result.Out);
        EXPECT_EQ(o->Received, plain->Received);
        EXPECT_TRUE(o->Finished) << o->Problems;
        std::string_view err = o->Result.Err;
        if (!c.line.empty()) {
            ASSERT_TRUE(err.starts_with(c.line + "\n")) << err;
            err.remove_prefix(c.line.size() + 1);
        }
        EXPECT_TRUE(OnlyLogLines(err, 0)) << o->Result.Err;
        EXPECT_TRUE(e2e::CanaryAbsent(o->Result, a.Password));
        EXPECT_TRUE(e2e::CanaryAbsent(o->Result, ignoredPassword));
    }

    // A flag that fails leaves the words after it unread too, but the run ends there with the
    // flag's own message first.
    const Listener imap;
    e2e::Environment env = BaseEnvironment(a);
    env.Set("IMAP", imap.Endpoint());
    RunOptions opts;
    opts.Flags = {"-n", "x", "inbox"};
    auto r = RunCommand(env, opts);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->ExitCode, 2) << r->Describe();
    EXPECT_TRUE(r->Err.starts_with("invalid value \"x\" for flag -n: parse error\nUsage of ")) << r->Err;
    EXPECT_EQ(r->Err.find("ignored arguments"), std::string::npos) << r->Err;
    EXPECT_FALSE(imap.Connected());
}

// An endpoint among the ignored words, in any form of -imap or -pop3, ends the run before any
// connection: the one the user gave was not read, and the password must not go to the one
// of the variable or the built-in default instead. Standard error says so after the line that
// names the ignored words, and shows no password.
TEST(IgnoredArguments, AnEndpointAmongThemEndsTheRunBeforeAnyConnection) {
    const std::string prefix = "ferrow: ignored arguments after the flags: ";
    const std::string boolean = "; a boolean flag takes its value after =, as in -json=false";
    const std::string notRead = " is among the ignored arguments and was not read, so nothing was sent";
    const Account a = NewAccount();
    const std::string s = NewAccount().Password;
    const Listener given;
    const std::string e = given.Endpoint();
    struct Case {
        // The variable that names the endpoint a run that went on would dial instead.
        Protocol variable;
        std::vector<std::string> flags;
        // The ignored words as the first line names them.
        std::string words;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {Protocol::IMAP, {"-json", "false", "-p", s, "-imap", e}, "false -p *** -imap " + e + boolean},
        {Protocol::IMAP, {"-json", "false", "-imap=" + e},        "false -imap=" + e + boolean},
        {Protocol::IMAP, {"-p", s, "x", "--imap", e},             "x --imap " + e},
        {Protocol::POP3, {"x", "--pop3=" + e, "-p=" + s},         "x --pop3=" + e + " -p=***"},
        {Protocol::POP3, {"-n", "1", "--", "-pop3", e},           "-pop3 " + e},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& f : c.flags) name += strconv::Quote(f) + " ";
        SCOPED_TRACE(name);
        const Listener variable;
        e2e::Environment env = BaseEnvironment(a);
        env.Set(c.variable == Protocol::IMAP ? "IMAP" : "POP3", variable.Endpoint());
        const auto r = endedWithStatus2(env, c.flags);
        ASSERT_TRUE(r);
        const std::string flag = c.variable == Protocol::IMAP ? "-imap" : "-pop3";
        EXPECT_EQ(r->Err, prefix + c.words + "\nferrow: the endpoint given with " + flag + notRead + "\n");
        EXPECT_FALSE(given.Connected());
        EXPECT_FALSE(variable.Connected());
        EXPECT_TRUE(e2e::CanaryAbsent(*r, a.Password));
        EXPECT_TRUE(e2e::CanaryAbsent(*r, s));
    }
}

}  // namespace
}  // namespace faults
