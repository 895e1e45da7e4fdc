// The built command end to end: what it prints, how it ends and what it sends, against the
// private server over IMAPS and POP3S and, for faults a real server will not produce,
// against fake servers. Every run uses a canary password that must never show in its
// output, and every run against the private server must leave the mailbox as it was.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/dovecot.hpp"
#include "tests/e2e/messages.hpp"
#include "tests/e2e/run.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/fakes/test_ca.hpp"
#include "tests/support/closed_port.hpp"
#include "tests/support/listener.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::Expect;
using fakes::ExpectNothingMore;
using fakes::FakeServer;
using fakes::Send;
using fakes::Step;
using support::ClosedPort;
using support::Listener;

using Vars = std::vector<std::pair<std::string, std::string>>;

std::string randomHex(int bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device rd;
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        const unsigned v = rd() & 0xff;
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

// A password unique to one run of the tests, to look for in what the command printed.
std::string canary() { return "canary-" + randomHex(12); }

std::string twoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// A plain message whose rendering the tests spell out byte for byte: sent on day n of March
// 2023 at 10:15 in a zone one hour ahead of UTC.
std::string plainMessage(int n) {
    const std::string s = std::to_string(n);
    return "From: Sender " + s + " <sender-" + s + "@ferrow.test>\nTo: Reader <reader@ferrow.test>\nSubject: Message " +
           s + "\nDate: " + s + " Mar 2023 10:15:00 +0100\nMessage-ID: <command-" + s +
           "@ferrow.test>\n\nHello number " + s + ",\nthis is the whole body.\n";
}
std::string plainDate(int n) { return "23-03-" + twoDigits(n) + "T09:15Z"; }

// The POP3 reader joins the retrieved lines with line breaks and ends the last one with
// none, so over POP3 a body has no line break at its end.
std::string textBlock(int n, bool pop3) {
    const std::string s = std::to_string(n);
    return "@" + plainDate(n) + " @Sender " + s + " <sender-" + s + "@ferrow.test>: \n\tMessage " + s +
           ": \n\tHello number " + s + ",\nthis is the whole body." + (pop3 ? "" : "\n") + "\n";
}

std::string jsonRecord(int n, bool pop3) {
    const std::string s = std::to_string(n);
    return "   {\n      \"body\": \"Hello number " + s + ",\\nthis is the whole body." + (pop3 ? "" : "\\n") +
           "\",\n      \"from\": \"Sender " + s + " \\u003csender-" + s +
           "@ferrow.test\\u003e\",\n      \"subject\": \"Message " + s + "\",\n      \"t\": \"" + plainDate(n) +
           "\"\n   }";
}

// What the command prints for the plain messages `order`, in that order.
std::string expectedOutput(const std::vector<int>& order, bool json, bool pop3 = false) {
    std::string out;
    if (!json) {
        for (int n : order) out += textBlock(n, pop3);
        return out;
    }
    if (order.empty()) return "[]\n";
    out = "[\n";
    for (std::size_t i = 0; i < order.size(); ++i)
        out += jsonRecord(order[i], pop3) + (i + 1 < order.size() ? ",\n" : "\n");
    return out + "]\n";
}

// The numbers from `from` to `to`, counting down when `to` is the smaller.
std::vector<int> range(int from, int to) {
    const int step = from <= to ? 1 : -1;
    std::vector<int> out;
    for (int i = from; i != to + step; i += step) out.push_back(i);
    return out;
}

std::vector<std::string> plainMessages(int count) {
    std::vector<std::string> out;
    for (int n = 1; n <= count; ++n) out.push_back(plainMessage(n));
    return out;
}

// Whether every line of `err` is one of the readers' log lines: local date and time, then
// the text. A run that ends normally writes nothing else to standard error.
::testing::AssertionResult onlyLogLines(const std::string& err) {
    std::size_t start = 0;
    for (std::size_t nl; (nl = err.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = err.substr(start, nl - start);
        if (support::WithoutStamp(line) == line) return ::testing::AssertionFailure() << "not a log line: " << line;
    }
    if (start != err.size()) return ::testing::AssertionFailure() << "unfinished line: " << err.substr(start);
    return ::testing::AssertionSuccess();
}

// The usage listing with the given defaults of -imap and -u, as the command writes it when
// started as `argv0`.
std::string usage(const std::string& argv0, const std::string& imap, const std::string& user) {
    // clang-format off
    return "Usage of " + argv0 +
           ":\n"
           "  -b int\n"
           "    \tdont read more than this many characters (default 4096)\n"
           "  -imap string\n"
           "    \timap server:port (default \"" + imap + "\")\n"
           "  -json\n"
           "    \toutput as json\n"
           "  -n int\n"
           "    \tlimit (<1 for inf) (default 10)\n"
           "  -p string\n"
           "    \tpassword\n"
           "  -pop3 string\n"
           "    \tpop3 server:port\n"
           "  -u string\n"
           "    \tusername" + (user.empty() ? "" : " (default \"" + user + "\")") + "\n";
    // clang-format on
}

e2e::Environment with(e2e::Environment env, const Vars& vars) {
    for (const auto& [k, v] : vars) env.Set(k, v);
    return env;
}

// What a test case says for failure messages: its name and how the run ended.
std::string describe(const std::string& name, const e2e::RunResult& r) { return name + ": " + r.Describe(); }

class Command : public e2e::DovecotTest {
protected:
    void SetUp() override {
        e2e::DovecotTest::SetUp();
        auto bin = e2e::FerrowBinary();
        ASSERT_TRUE(bin) << bin.error().Text();
        binary = *bin;
    }

    e2e::User newUser(std::string_view prefix, std::span<const std::string> messages = {}) {
        auto user = Server().NewUser(prefix);
        EXPECT_TRUE(user) << user.error().Text();
        if (!user) return {};
        if (!messages.empty()) {
            auto seeded = Server().Seed(*user, messages);
            EXPECT_TRUE(seeded) << seeded.error().Text();
        }
        return *user;
    }

    // The command with `args`, in exactly `env`.
    e2e::RunResult run(const std::vector<std::string>& args, const e2e::Environment& env,
                       std::chrono::milliseconds timeout = 30s) const {
        e2e::Command cmd;
        cmd.Argv.push_back(binary);
        cmd.Argv.insert(cmd.Argv.end(), args.begin(), args.end());
        cmd.Env = env;
        cmd.Timeout = timeout;
        auto r = e2e::Run(cmd);
        EXPECT_TRUE(r) << r.error().Text();
        return r ? *r : e2e::RunResult{};
    }

    // A run against the private server as `user`, which must leave the user's mailbox as it
    // was and never show the user's password.
    e2e::RunResult runAs(const e2e::User& user, const std::vector<std::string>& args, const e2e::Environment& env,
                         const std::string& name) const {
        auto before = Server().Flags(user);
        EXPECT_TRUE(before) << name << ": " << before.error().Text();
        const e2e::RunResult r = run(args, env);
        EXPECT_TRUE(e2e::CanaryAbsent(r, user.Password)) << name;
        auto after = Server().Flags(user);
        EXPECT_TRUE(after) << name << ": " << after.error().Text();
        if (before && after) {
            EXPECT_EQ(*after, *before) << name << "\nbefore:\n" << before->Text() << "after:\n" << after->Text();
        }
        return r;
    }

    // The private server trusted, the user's name and password in U and P.
    e2e::Environment loginEnv(const e2e::User& user) const {
        return with(Server().ClientEnvironment(), {{"U", user.Name}, {"P", user.Password}});
    }

    // An environment that trusts only the fake servers' authority.
    static e2e::Environment fakeEnv() {
        e2e::Environment env;
        env.Set("PATH", "/usr/local/bin:/usr/bin:/bin")
            .Set("TZ", "UTC")
            .Set("SSL_CERT_FILE", fakes::TestCa::Shared().CaFile());
        return env;
    }

    std::string binary;
};

// Both readers on one mailbox of ten messages: the newest of them, in the reader's order,
// whatever the limit, in text and in JSON mode.
TEST_F(Command, DeliversTheNewestMessagesInTheReadersOrder) {
    const auto messages = plainMessages(10);
    const e2e::User user = newUser("command-order", messages);
    struct Case {
        std::string name;
        bool pop3;
        std::vector<std::string> args;
        Vars env;
        std::vector<int> order;
    };
    const std::string huge = "9223372036854775807";
    // clang-format off
    const std::vector<Case> cases = {
        {"imap -n 3", false, {"-n", "3"}, {}, range(8, 10)},
        {"pop3 -n 3", true, {"-n", "3"}, {}, range(10, 8)},
        {"imap N=3", false, {}, {{"N", "3"}}, range(8, 10)},
        {"imap N=3 -n 5", false, {"-n", "5"}, {{"N", "3"}}, range(6, 10)},
        {"imap -n 0", false, {"-n", "0"}, {}, range(1, 10)},
        {"imap -n -1", false, {"-n", "-1"}, {}, range(1, 10)},
        {"imap -n huge", false, {"-n", huge}, {}, range(1, 10)},
        {"pop3 -n 0", true, {"-n", "0"}, {}, range(10, 1)},
        {"pop3 -n -1", true, {"-n", "-1"}, {}, range(10, 1)},
        {"pop3 -n huge", true, {"-n", huge}, {}, range(10, 1)},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (bool json : {false, true}) {
            const std::string name = c.name + (json ? " -json" : "");
            std::vector<std::string> args = c.args;
            args.insert(args.end(),
                        {c.pop3 ? "-pop3" : "-imap", c.pop3 ? Server().Pop3sEndpoint() : Server().ImapsEndpoint()});
            if (json) args.push_back("-json");
            const e2e::RunResult r = runAs(user, args, with(loginEnv(user), c.env), name);
            EXPECT_EQ(r.ExitCode, 0) << describe(name, r);
            EXPECT_EQ(r.Out, expectedOutput(c.order, json, c.pop3)) << name;
            EXPECT_TRUE(onlyLogLines(r.Err)) << name;
        }
    }
}

TEST_F(Command, EmptyMailboxPrintsNothingOrAnEmptyArray) {
    const e2e::User user = newUser("command-empty");
    for (bool pop3 : {false, true}) {
        for (bool json : {false, true}) {
            const std::string name = std::string(pop3 ? "pop3" : "imap") + (json ? " -json" : "");
            std::vector<std::string> args{pop3 ? "-pop3" : "-imap",
                                          pop3 ? Server().Pop3sEndpoint() : Server().ImapsEndpoint()};
            if (json) args.push_back("-json");
            const e2e::RunResult r = runAs(user, args, loginEnv(user), name);
            EXPECT_EQ(r.ExitCode, 0) << describe(name, r);
            EXPECT_EQ(r.Out, json ? "[]\n" : "") << name;
            EXPECT_TRUE(onlyLogLines(r.Err)) << name;
        }
    }
}

// Messages of every kind pass through the real server unharmed: UTF-8 as it is, and with
// -b -1 the parts of a multipart body decoded and joined.
TEST_F(Command, RendersRealMessagesOfEveryKind) {
    const std::vector<e2e::TestMessage> messages = {e2e::Utf8Message(1), e2e::AlternativeMessage(2)};
    std::vector<std::string> texts;
    for (const auto& m : messages) texts.push_back(m.Text);
    const e2e::User user = newUser("command-kinds", texts);
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> wanted;  // in this order in the output
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"text, raw bodies",
         {},
         {"\t" + messages[0].Subject + ": \n\tGr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln!\n\xe6\x9d\xb1\xe4\xba\xac",
          "@23-11-15T00:00Z @" + messages[1].From + ": \n\t" + messages[1].Subject + ": \n\tThis is a multi-part",
          "Content-Transfer-Encoding: quoted-printable\n\nHello Reader,\n\nthe caf=C3=A9"}},
        {"text, -b -1",
         {"-b", "-1"},
         {"\tGr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln!\n",
          "\tHello Reader,\n\nthe caf\xc3\xa9 on the corner costs 3 \xe2\x82\xac now, and this line",
          // The HTML part keeps its base64 form, right after the decoded text part.
          "Bob\nPGh0bWw+PGJvZHk+"}},
        {"json, -b -1",
         {"-b", "-1", "-json"},
         {"\"body\": \"Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln!\\n",
          "\"subject\": \"" + messages[0].Subject + "\"",
          "\"body\": \"Hello Reader,\\n\\nthe caf\xc3\xa9 on the corner costs 3 \xe2\x82\xac now",
          "Bob\\nPGh0bWw+PGJvZHk+"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-imap", Server().ImapsEndpoint()});
        const e2e::RunResult r = runAs(user, args, loginEnv(user), c.name);
        EXPECT_EQ(r.ExitCode, 0) << describe(c.name, r);
        std::size_t at = 0;
        for (const std::string& w : c.wanted) {
            const std::size_t found = r.Out.find(w, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": missing after byte " << at << ": " << w << "\n"
                                                << r.Out;
            if (found != std::string::npos) at = found + w.size();
        }
    }
}

// A POP3 endpoint, given by flag or variable, wins over any IMAP endpoint; an empty one
// chooses IMAP. The endpoint not chosen is closed, so using it would fail the run.
TEST_F(Command, POP3EndpointChoosesTheReader) {
    const auto messages = plainMessages(2);
    const e2e::User user = newUser("command-choice", messages);
    const ClosedPort closedPort;
    const std::string& closed = closedPort.Endpoint();
    struct Case {
        std::string name;
        Vars env;
        std::vector<std::string> args;
        bool pop3;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"-pop3 with -imap", {}, {"-imap", closed, "-pop3", Server().Pop3sEndpoint()}, true},
        {"-pop3 before -imap", {}, {"-pop3", Server().Pop3sEndpoint(), "-imap", closed}, true},
        {"POP3 with IMAP", {{"IMAP", closed}, {"POP3", Server().Pop3sEndpoint()}}, {}, true},
        {"-pop3 over an empty POP3", {{"IMAP", closed}, {"POP3", ""}}, {"-pop3", Server().Pop3sEndpoint()}, true},
        {"empty POP3", {{"IMAP", Server().ImapsEndpoint()}, {"POP3", ""}}, {}, false},
        {"empty POP3 with -imap", {{"IMAP", closed}, {"POP3", ""}}, {"-imap", Server().ImapsEndpoint()}, false},
        {"empty -pop3 over POP3", {{"POP3", closed}}, {"-imap", Server().ImapsEndpoint(), "-pop3", ""}, false},
        {"-pop3= over POP3", {{"POP3", closed}}, {"-imap", Server().ImapsEndpoint(), "-pop3="}, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        const e2e::RunResult r = runAs(user, c.args, with(loginEnv(user), c.env), c.name);
        EXPECT_EQ(r.ExitCode, 0) << describe(c.name, r);
        EXPECT_EQ(r.Out, expectedOutput(c.pop3 ? range(2, 1) : range(1, 2), false, c.pop3)) << c.name;
        EXPECT_EQ(r.Err.find("pop3.DialTLS(" + Server().Pop3sEndpoint() + ")") != std::string::npos, c.pop3)
            << c.name << ": " << r.Err;
    }
}

// At the real server only the winning user name and password log in: for the user FROM,
// then U, then -u; for the password PASSWORD, then P, then -p.
TEST_F(Command, CredentialsOfHighestPrecedenceLogIn) {
    const e2e::User user = newUser("command-login", plainMessages(1));
    const std::string wrongName = "nobody-" + randomHex(4);
    const std::string wrongPassword = "wrong-" + user.Password;
    struct Case {
        std::string name;
        Vars env;
        std::vector<std::string> args;
        bool loggedIn;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"FROM, PASSWORD", {{"FROM", user.Name}, {"PASSWORD", user.Password}}, {}, true},
        {"U over FROM, P over PASSWORD",
         {{"FROM", wrongName}, {"U", user.Name}, {"PASSWORD", wrongPassword}, {"P", user.Password}}, {}, true},
        {"-u over U, -p over P",
         {{"FROM", wrongName}, {"U", wrongName}, {"PASSWORD", wrongPassword}, {"P", wrongPassword}},
         {"-u", user.Name, "-p", user.Password}, true},
        {"U over a right FROM", {{"FROM", user.Name}, {"U", wrongName}, {"PASSWORD", user.Password}}, {}, false},
        {"P over a right PASSWORD", {{"FROM", user.Name}, {"PASSWORD", user.Password}, {"P", wrongPassword}}, {},
         false},
        {"-p over a right P", {{"U", user.Name}, {"P", user.Password}}, {"-p", wrongPassword}, false},
    };
    // clang-format on
    for (bool pop3 : {false, true}) {
        for (const Case& c : cases) {
            const std::string name = std::string(pop3 ? "pop3 " : "imap ") + c.name;
            std::vector<std::string> args = c.args;
            args.insert(args.end(),
                        {pop3 ? "-pop3" : "-imap", pop3 ? Server().Pop3sEndpoint() : Server().ImapsEndpoint()});
            const e2e::RunResult r = runAs(user, args, with(Server().ClientEnvironment(), c.env), name);
            EXPECT_EQ(r.ExitCode, c.loggedIn ? 0 : 2) << describe(name, r);
            EXPECT_EQ(r.Out, c.loggedIn ? expectedOutput({1}, false, pop3) : "") << name;
        }
    }
}

// The exact LOGIN line a fake server receives shows which source won for each value.
TEST_F(Command, LoginUsesTheValueOfHighestPrecedence) {
    const std::string from = "from-" + randomHex(4), u = "u-" + randomHex(4), flagU = "flag-u-" + randomHex(4);
    const std::string password = canary(), p = canary(), flagP = canary();
    struct Case {
        std::string name;
        Vars env;
        std::vector<std::string> args;
        std::string user, password;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"nothing set", {}, {}, "", ""},
        {"FROM and PASSWORD", {{"FROM", from}, {"PASSWORD", password}}, {}, from, password},
        {"U and P", {{"U", u}, {"P", p}}, {}, u, p},
        {"U over FROM, P over PASSWORD", {{"FROM", from}, {"U", u}, {"PASSWORD", password}, {"P", p}}, {}, u, p},
        {"-u and -p over everything", {{"FROM", from}, {"U", u}, {"PASSWORD", password}, {"P", p}},
         {"-u", flagU, "-p", flagP}, flagU, flagP},
        {"-u and -p alone", {}, {"-u", flagU, "-p", flagP}, flagU, flagP},
        {"empty U over FROM, empty P over PASSWORD", {{"FROM", from}, {"U", ""}, {"PASSWORD", password}, {"P", ""}},
         {}, "", ""},
        {"empty FROM and PASSWORD", {{"FROM", ""}, {"PASSWORD", ""}}, {}, "", ""},
        {"FROM with -p", {{"FROM", from}, {"PASSWORD", password}}, {"-p", flagP}, from, flagP},
    };
    // clang-format on
    for (const Case& c : cases) {
        FakeServer server({Send("* OK [CAPABILITY IMAP4rev1] ready\r\n"),
                           Expect("A1 LOGIN \"" + c.user + "\" \"" + c.password + "\""), Send("A1 OK logged in\r\n"),
                           Expect("A2 EXAMINE INBOX"), Send("* 0 EXISTS\r\nA2 OK [READ-ONLY] done\r\n"),
                           Expect("A3 LOGOUT"), Send("* BYE bye\r\nA3 OK done\r\n"), ExpectNothingMore()});
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-imap", server.Endpoint()});
        const e2e::RunResult r = run(args, with(fakeEnv(), c.env));
        EXPECT_EQ(r.ExitCode, 0) << describe(c.name, r);
        EXPECT_EQ(r.Out, "") << c.name;
        EXPECT_TRUE(server.Finished()) << c.name << "\n" << server.Transcript();
        for (const std::string& secret : {password, p, flagP}) EXPECT_TRUE(e2e::CanaryAbsent(r, secret)) << c.name;
    }
}

// -h lists the options with their current values on standard error and ends with status 2
// before any connection; the password is never shown, whichever source set it.
TEST_F(Command, HelpListsTheOptionsWithoutConnecting) {
    Listener imap, pop3;
    const std::string password = canary(), p = canary();
    struct Case {
        std::string name;
        Vars env;
        std::vector<std::string> args;
        std::string user;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"-h", {}, {"-h"}, ""},
        {"-help", {}, {"-help"}, ""},
        {"--help after flags", {}, {"-n", "3", "-json", "--help"}, ""},
        {"-h with FROM and PASSWORD", {{"FROM", "me@ferrow.test"}, {"PASSWORD", password}}, {"-h"}, "me@ferrow.test"},
        {"-h with U and P over FROM and PASSWORD",
         {{"FROM", "me@ferrow.test"}, {"U", "you@ferrow.test"}, {"PASSWORD", password}, {"P", p}},
         {"-h"},
         "you@ferrow.test"},
        // The listing shows the values before the command line, not the flags read so far.
        {"-h after -u and -p", {{"U", "you@ferrow.test"}, {"P", p}}, {"-u", "flag@ferrow.test", "-p", password, "-h"},
         "you@ferrow.test"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const e2e::RunResult r = run(c.args, with(fakeEnv(), c.env).Set("IMAP", imap.Endpoint()));
        EXPECT_EQ(r.ExitCode, 2) << describe(c.name, r);
        EXPECT_EQ(r.Out, "") << c.name;
        EXPECT_EQ(r.Err, usage(binary, imap.Endpoint(), c.user) + "flag: help requested\n") << c.name;
        for (const std::string& secret : {password, p}) EXPECT_TRUE(e2e::CanaryAbsent(r, secret)) << c.name;
    }
    // The same with a POP3 endpoint, which would be the one dialled.
    const e2e::RunResult r = run({"-h"}, fakeEnv().Set("IMAP", imap.Endpoint()).Set("POP3", pop3.Endpoint()));
    EXPECT_EQ(r.ExitCode, 2) << r.Describe();
    EXPECT_TRUE(r.Err.ends_with("flag: help requested\n")) << r.Err;
    EXPECT_FALSE(imap.Connected());
    EXPECT_FALSE(pop3.Connected());
}

TEST_F(Command, UsageListingWithNoVariablesSet) {
    const e2e::RunResult r = run({"-h"}, e2e::Environment::Empty());
    EXPECT_EQ(r.ExitCode, 2) << r.Describe();
    EXPECT_EQ(r.Out, "");
    // The built-in IMAP endpoint as the default, and no default user.
    EXPECT_EQ(r.Err, usage(binary, "imap.fastmail.com:993", "") + "flag: help requested\n");
}

// A value that does not convert ends the run with its conversion error, and the line that
// names the variable and its type, before anything is dialled.
TEST_F(Command, UnreadableOptionValueEndsTheRunBeforeConnecting) {
    Listener imap, pop3;
    const std::string password = canary();
    struct Case {
        Vars env;
        std::vector<std::string> args;
        std::string err;
    };
    const std::string n = "ferrow: the variable N must hold a value of type int; correct it or unset it\n";
    // clang-format off
    const std::vector<Case> cases = {
        {{{"N", ""}}, {}, "strconv.Atoi: parsing \"\": invalid syntax\n" + n},
        {{{"N", "abc"}}, {}, "strconv.Atoi: parsing \"abc\": invalid syntax\n" + n},
        {{{"N", "abc"}, {"POP3", pop3.Endpoint()}}, {}, "strconv.Atoi: parsing \"abc\": invalid syntax\n" + n},
        {{{"N", "abc"}}, {"-n", "3"}, "strconv.Atoi: parsing \"abc\": invalid syntax\n" + n},
        {{{"N", "99999999999999999999"}}, {},
         "strconv.Atoi: parsing \"99999999999999999999\": value out of range\n" + n},
        {{{"B", "1.5"}}, {},
         "strconv.Atoi: parsing \"1.5\": invalid syntax\n"
         "ferrow: the variable B must hold a value of type int; correct it or unset it\n"},
        {{{"JSON", "yes"}}, {},
         "strconv.ParseBool: parsing \"yes\": invalid syntax\n"
         "ferrow: the variable JSON must hold a value of type bool; correct it or unset it\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string name = c.env.front().first + "=" + c.env.front().second;
        const e2e::RunResult r =
            run(c.args, with(fakeEnv(), c.env).Set("IMAP", imap.Endpoint()).Set("PASSWORD", password));
        EXPECT_EQ(r.ExitCode, 2) << describe(name, r);
        EXPECT_EQ(r.Out, "") << name;
        EXPECT_EQ(r.Err, c.err) << name;
        EXPECT_TRUE(e2e::CanaryAbsent(r, password)) << name;
    }
    EXPECT_FALSE(imap.Connected());
    EXPECT_FALSE(pop3.Connected());
}

// Failures before the reader returns end the run with status 2, the reason on standard
// error, then the line of advice, and nothing on standard output.
TEST_F(Command, FailureBeforeTheReaderReturnsIsFatal) {
    const e2e::User user = newUser("command-fatal", plainMessages(1));
    struct Case {
        std::string name;
        bool pop3;
        std::string endpoint;
        std::string password;
        std::string caFile;
        std::string reason;
        std::string hint;  // the last line
    };
    const ClosedPort closedPort;
    const std::string& closed = closedPort.Endpoint();
    const std::string imaps = Server().ImapsEndpoint();
    const std::string pop3s = Server().Pop3sEndpoint();
    const std::string login = " refused the login of \"" + user.Name +
                              "\"; check the user name (-u, U, FROM) and the password (-p, P, PASSWORD)";
    const std::string untrusted = " is not trusted for \"127.0.0.1\" by the roots in SSL_CERT_FILE (" +
                                  Server().OtherCaFile() +
                                  ") and the system's directory; to trust a private CA, set SSL_CERT_FILE to its "
                                  "certificate (PEM)";
    // clang-format off
    const std::vector<Case> cases = {
        {"imap closed port", false, closed, user.Password, Server().CaFile(), "Connection refused",
         "ferrow: connecting to the IMAP server at " + closed +
             " failed; check the host and port (-imap, IMAP) and that the server runs"},
        {"pop3 closed port", true, closed, user.Password, Server().CaFile(), "Connection refused",
         "ferrow: connecting to the POP3 server at " + closed +
             " failed; check the host and port (-pop3, POP3) and that the server runs"},
        {"imap refused login", false, imaps, "wrong-" + user.Password, Server().CaFile(), "Authentication failed",
         "ferrow: the IMAP server at " + imaps + login},
        {"pop3 refused login", true, pop3s, "wrong-" + user.Password, Server().CaFile(), "Authentication failed",
         "ferrow: the POP3 server at " + pop3s + login},
        {"imap untrusted certificate", false, imaps, user.Password, Server().OtherCaFile(), "",
         "ferrow: the certificate of the IMAP server at " + imaps + untrusted},
        {"pop3 untrusted certificate", true, pop3s, user.Password, Server().OtherCaFile(), "",
         "ferrow: the certificate of the POP3 server at " + pop3s + untrusted},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (bool json : {false, true}) {
            const std::string name = c.name + (json ? " -json" : "");
            std::vector<std::string> args{c.pop3 ? "-pop3" : "-imap", c.endpoint};
            if (json) args.push_back("-json");
            const e2e::Environment env =
                with(Server().ClientEnvironment(), {{"U", user.Name}, {"P", c.password}, {"SSL_CERT_FILE", c.caFile}});
            const e2e::RunResult r = runAs(user, args, env, name);
            EXPECT_EQ(r.ExitCode, 2) << describe(name, r);
            EXPECT_EQ(r.Out, "") << name;
            EXPECT_FALSE(r.Err.empty()) << name;
            EXPECT_TRUE(r.Err.ends_with("\n")) << name << ": " << r.Err;
            EXPECT_NE(r.Err.find(c.reason), std::string::npos) << name << ": " << r.Err;
            EXPECT_TRUE(r.Err.ends_with("\n" + c.hint + "\n")) << name << ": " << r.Err;
            EXPECT_TRUE(e2e::CanaryAbsent(r, user.Password)) << name;
        }
    }
}

// Makes `dir` a directory of trusted roots as OpenSSL looks them up: the certificate of
// `caFile` (one authority) under the hash of its subject name, "HHHHHHHH.0". Empty on
// failure.
std::string hashedRoots(const std::filesystem::path& dir, const std::string& caFile) {
    BIO* in = BIO_new_file(caFile.c_str(), "r");
    if (in == nullptr) return "";
    X509* ca = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (ca == nullptr) return "";
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca));
    X509_free(ca);
    std::error_code ec;
    std::filesystem::create_directory(dir, ec);
    if (!ec) std::filesystem::copy_file(caFile, dir / name, ec);
    return ec ? "" : dir.string();
}

// Each roots variable replaces one of two places, the file and the directory, and both are
// used: an authority found only in the hashed directory that SSL_CERT_DIR names is trusted,
// although SSL_CERT_FILE names another. Pointing SSL_CERT_DIR at an empty directory leaves
// the file alone, which is how to trust nothing but a private authority.
TEST_F(Command, RootsComeFromTheFileAndTheDirectoryBoth) {
    const e2e::User user = newUser("command-roots", plainMessages(1));
    const support::TempDir tmp;
    const std::string hashed = hashedRoots(std::filesystem::path(tmp.Path()) / "hashed", Server().CaFile());
    ASSERT_FALSE(hashed.empty()) << "cannot make the hashed directory of " << Server().CaFile();
    const std::string empty = (std::filesystem::path(tmp.Path()) / "empty").string();
    ASSERT_TRUE(std::filesystem::create_directory(empty));
    struct Case {
        std::string name;
        std::string caFile;
        std::string caDir;
        bool trusted;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"the authority only in the directory", Server().OtherCaFile(), hashed, true},
        {"the directory empty", Server().OtherCaFile(), empty, false},
        {"only the private authority", Server().CaFile(), empty, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (bool pop3 : {false, true}) {
            const std::string name = c.name + (pop3 ? ", pop3" : ", imap");
            const std::string endpoint = pop3 ? Server().Pop3sEndpoint() : Server().ImapsEndpoint();
            const e2e::Environment env = with(loginEnv(user), {{"SSL_CERT_FILE", c.caFile}, {"SSL_CERT_DIR", c.caDir}});
            const e2e::RunResult r = runAs(user, {pop3 ? "-pop3" : "-imap", endpoint}, env, name);
            if (c.trusted) {
                EXPECT_EQ(r.ExitCode, 0) << describe(name, r);
                EXPECT_EQ(r.Out, expectedOutput({1}, false, pop3)) << name;
                EXPECT_TRUE(onlyLogLines(r.Err)) << name << ": " << r.Err;
                continue;
            }
            const std::string hint = "ferrow: the certificate of the " + std::string(pop3 ? "POP3" : "IMAP") +
                                     " server at " + endpoint + " is not trusted for \"127.0.0.1\" by the roots in " +
                                     "SSL_CERT_FILE (" + c.caFile + ") and SSL_CERT_DIR (" + c.caDir + ")";
            EXPECT_EQ(r.ExitCode, 2) << describe(name, r);
            EXPECT_EQ(r.Out, "") << name;
            EXPECT_NE(r.Err.find("\n" + hint + ";"), std::string::npos) << name << ": " << r.Err;
        }
    }
}

// The IMAP fake sessions below: greeting, login, a selected INBOX of five messages and the
// FETCH of all of them, then `rest`.
const std::string fakeUser = "reader@ferrow.test";

std::string fetchResponse(int seq, const std::string& body) {
    return "* " + std::to_string(seq) + " FETCH (ENVELOPE (NIL \"m\" NIL NIL NIL NIL NIL NIL NIL NIL) BODY[] {" +
           std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
}

// Plain message n as the server sends it, with CR LF line ends.
std::string wireMessage(int n) {
    std::string out;
    for (char ch : plainMessage(n)) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

std::vector<Step> fetchSession(const std::string& password, std::vector<Step> rest) {
    std::vector<Step> steps{Send("* OK [CAPABILITY IMAP4rev1] ready\r\n"),
                            Expect("A1 LOGIN \"" + fakeUser + "\" \"" + password + "\""),
                            Send("A1 OK logged in\r\n"),
                            Expect("A2 EXAMINE INBOX"),
                            Send("* 5 EXISTS\r\nA2 OK [READ-ONLY] done\r\n"),
                            Expect("A3 FETCH 1:5 (ENVELOPE BODY[])")};
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

// A FETCH that breaks off after the reader has returned ends the run normally with what
// arrived: the reader logs the reason.
TEST_F(Command, FetchFailingAfterTheReturnKeepsWhatArrived) {
    const std::string password = canary();
    const std::vector<Step> logout = {Expect("A4 LOGOUT"), Send("* BYE bye\r\nA4 OK done\r\n"), ExpectNothingMore()};
    const std::string two = fetchResponse(1, wireMessage(1)) + fetchResponse(2, wireMessage(2));
    auto then = [](std::vector<Step> a, const std::vector<Step>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::vector<int> arrived;
        std::string log;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"BAD after two messages", then({Send(two + "A3 BAD [SERVERBUG] internal error\r\n")}, logout), {1, 2},
         "error fetching: internal error"},
        {"NO after two messages", then({Send(two + "A3 NO gone\r\n")}, logout), {1, 2}, "error fetching: gone"},
        {"cut after two messages", {Send(two), fakes::Close()}, {1, 2}, "error fetching: imap: connection closed"},
        {"reset after two messages", {Send(two), fakes::CloseAbruptly()}, {1, 2}, "error fetching: "},
        {"cut in the second message", {Send(two.substr(0, two.size() - 40)), fakes::Close()}, {1},
         "error fetching: imap: connection closed"},
        {"BAD at once", then({Send("A3 BAD no such messages\r\n")}, logout), {}, "error fetching: no such messages"},
        {"cut at once", {fakes::Close()}, {}, "error fetching: imap: connection closed"},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (bool json : {false, true}) {
            const std::string name = c.name + (json ? " -json" : "");
            FakeServer server(fetchSession(password, c.steps));
            std::vector<std::string> args{"-imap", server.Endpoint()};
            if (json) args.push_back("-json");
            const e2e::RunResult r = run(args, with(fakeEnv(), {{"U", fakeUser}, {"P", password}}));
            EXPECT_EQ(r.ExitCode, 0) << describe(name, r);
            EXPECT_EQ(r.Out, expectedOutput(c.arrived, json)) << name;
            EXPECT_TRUE(onlyLogLines(r.Err)) << name;
            EXPECT_NE(r.Err.find(c.log), std::string::npos) << name << ": " << r.Err;
            EXPECT_TRUE(e2e::CanaryAbsent(r, password)) << name;
            EXPECT_TRUE(server.Finished()) << name << "\n" << server.Transcript();
        }
    }
}

// A server that never answers LOGOUT cannot hold the end of the run: the command waits a
// moment for it, then ends with status 0.
TEST_F(Command, SilentLogoutDoesNotHoldTheEnd) {
    const std::string password = canary();
    for (bool json : {false, true}) {
        const std::string name = json ? "-json" : "text";
        std::string all;
        for (int n = 1; n <= 5; ++n) all += fetchResponse(n, wireMessage(n));
        FakeServer server(fetchSession(password, {Send(all + "A3 OK done\r\n"), Expect("A4 LOGOUT"), fakes::Stall()}));
        std::vector<std::string> args{"-imap", server.Endpoint()};
        if (json) args.push_back("-json");
        const e2e::RunResult r = run(args, with(fakeEnv(), {{"U", fakeUser}, {"P", password}}), 20s);
        EXPECT_FALSE(r.TimedOut) << name;
        EXPECT_EQ(r.ExitCode, 0) << describe(name, r);
        EXPECT_EQ(r.Out, expectedOutput(range(1, 5), json)) << name;
        EXPECT_EQ(r.Err, "") << name;
        EXPECT_TRUE(e2e::CanaryAbsent(r, password)) << name;
        EXPECT_TRUE(server.Finished()) << name << "\n" << server.Transcript();
    }
}

// The command writes LOGOUT and ends without its answer: the server, which reads on and never
// answers, sees LOGOUT and then the client's close. The time the run took is printed for the
// record (the bound of the end is 2s when the writing of LOGOUT itself cannot finish).
TEST_F(Command, LogoutIsWrittenAndNotWaitedFor) {
    const std::string password = canary();
    std::string all;
    for (int n = 1; n <= 3; ++n) all += fetchResponse(n, wireMessage(n));
    FakeServer server(fetchSession(password, {Send(all + "A3 OK done\r\n"), Expect("A4 LOGOUT"), ExpectNothingMore()}));
    const auto start = std::chrono::steady_clock::now();
    const e2e::RunResult r =
        run({"-imap", server.Endpoint()}, with(fakeEnv(), {{"U", fakeUser}, {"P", password}}), 20s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(r.ExitCode, 0) << describe("text", r);
    EXPECT_EQ(r.Out, expectedOutput(range(1, 3), false));
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(server.Finished()) << server.Transcript();
    EXPECT_TRUE(server.Received().ends_with("A4 LOGOUT\r\n")) << server.Received();
    std::printf("run with an unanswered LOGOUT took %lld ms\n", static_cast<long long>(took.count()));
}

// Each message is written as soon as it arrives: in text mode its block, in JSON mode the
// array's opening and its record, with nothing after it while the next is not known. The
// server sends one message and then falls silent, so the run is killed by the time-out,
// and what it wrote by then is what a reader of the pipe saw.
TEST_F(Command, TextBlocksAppearAsMessagesArrive) {
    const std::string password = canary();
    for (bool json : {false, true}) {
        const std::string name = json ? "-json" : "text";
        FakeServer server(fetchSession(password, {Send(fetchResponse(1, wireMessage(1))), fakes::Stall()}));
        std::vector<std::string> args{"-imap", server.Endpoint()};
        if (json) args.push_back("-json");
        const e2e::RunResult r = run(args, with(fakeEnv(), {{"U", fakeUser}, {"P", password}}), 5s);
        EXPECT_TRUE(r.TimedOut) << describe(name, r);
        EXPECT_EQ(r.Out, json ? "[\n" + jsonRecord(1, false) : textBlock(1, false)) << name;
        EXPECT_TRUE(e2e::CanaryAbsent(r, password)) << name;
    }
}

// A reader of the output that goes away early (ferrow | head -1) ends the run quietly:
// exit status 0 and no signal. The bodies are long enough that the pipe fills, so later
// writes do fail.
TEST_F(Command, ClosedOutputPipeEndsTheRunQuietly) {
    std::vector<std::string> texts;
    for (int n = 1; n <= 50; ++n) texts.push_back(e2e::LargeMessage(n, 8192).Text);
    const e2e::User user = newUser("command-pipe", texts);
    struct Case {
        std::string name;
        bool pop3;
        bool json;
        std::string firstLine;
    };
    // Large message n is dated n hours after 2023-11-14 22:00 UTC; over IMAP the oldest
    // comes first, over POP3 the newest.
    // clang-format off
    const std::vector<Case> cases = {
        {"imap", false, false, "@23-11-14T23:00Z @Archive <archive@ferrow.test>: \n"},
        {"pop3", true, false, "@23-11-17T00:00Z @Archive <archive@ferrow.test>: \n"},
        {"imap -json", false, true, "[\n"},
        {"pop3 -json", true, true, "[\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string endpoint = c.pop3 ? Server().Pop3sEndpoint() : Server().ImapsEndpoint();
        const std::string flags =
            std::string(c.pop3 ? "-pop3 " : "-imap ") + endpoint + " -n 0" + (c.json ? " -json" : "");
        e2e::Command cmd;
        cmd.Argv = {"bash", "-c",
                    "\"$0\" " + flags + " | head -n 1; s=(\"${PIPESTATUS[@]}\"); echo \"status ${s[0]} ${s[1]}\"",
                    binary};
        cmd.Env = loginEnv(user);
        cmd.Timeout = 60s;
        auto before = Server().Flags(user);
        ASSERT_TRUE(before) << before.error().Text();
        auto r = e2e::Run(cmd);
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(r->ExitCode, 0) << describe(c.name, *r);
        EXPECT_EQ(r->Out, c.firstLine + "status 0 0\n") << c.name << "\n" << r->Err;
        EXPECT_TRUE(onlyLogLines(r->Err)) << c.name;
        EXPECT_TRUE(e2e::CanaryAbsent(*r, user.Password)) << c.name;
        auto after = Server().Flags(user);
        ASSERT_TRUE(after) << after.error().Text();
        EXPECT_EQ(*after, *before) << c.name;
    }
}

}  // namespace
