// The password through the built command: a server that echoes it in a refusal or a failure
// does not make ferrow show it, and once the flags are parsed the process listing no longer
// holds it, whatever form of -p gave it, while the server still receives it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/dovecot.hpp"
#include "tests/e2e/run.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/fakes/test_ca.hpp"
#include "tests/faults/support.hpp"
#include "tests/support/temp_dir.hpp"

namespace faults {
namespace {

using fakes::Expect;
using fakes::ExpectNothingMore;
using fakes::Send;
using fakes::Stall;
using fakes::Step;

const std::string imapGreeting = "* OK [CAPABILITY IMAP4rev1] ready\r\n";

// The password inside IMAP's quoted string, as the command sends it.
std::string escaped(const std::string& password) {
    std::string out;
    for (char c : password) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string imapLogin(const Account& a) { return "A1 LOGIN \"" + a.User + "\" \"" + escaped(a.Password) + "\""; }

std::vector<Step> pop3Login(const Account& a) {
    return {Send("+OK ready\r\n"),    Expect("CAPA"),  Send("-ERR no\r\n"),
            Expect("USER " + a.User), Send("+OK\r\n"), Expect("PASS " + a.Password)};
}

// Where a password shows in what a run wrote, in any of the forms it may take.
::testing::AssertionResult nowhere(const e2e::RunResult& r, const Account& a) {
    auto found = e2e::CanaryAbsent(r, a.Password);
    if (!found) return found;
    return e2e::CanaryAbsent(r, escaped(a.Password));
}

// A server that sends the password back, as it was sent or escaped, in a refusal of the login
// or in a failure after it: the refusal ends the run and the failure is logged, and in both
// the password is shown as "***". The password is given through the variable or the flag.
TEST(EchoedPassword, IsShownAsStars) {
    struct Case {
        std::string name;
        Protocol via;
        // The script after the greeting and the login line; "PW" stands for the password as
        // the server echoes it, "WIRE" for it inside a quoted string.
        std::vector<std::string> replies;
        bool byFlag;
        int exitCode;
        // The line of standard error that shows the echo, with "***" in its place.
        std::string shown;
    };
    const std::string bad = "A1 BAD Illegal syntax: Too many arguments for command: b'\"WIRE\"'\r\n";
    // clang-format off
    const std::vector<Case> cases = {
        {"IMAP BAD to LOGIN, quoted",     Protocol::IMAP, {bad},                                             false, 2,
         "Illegal syntax: Too many arguments for command: b'\"***\"'"},
        {"IMAP BAD to LOGIN, raw, by -p", Protocol::IMAP, {"A1 BAD no such password: PW\r\n"},               true,  2,
         "no such password: ***"},
        {"IMAP NO to FETCH, logged",      Protocol::IMAP, {"A1 OK in\r\n", "A2 EXAMINE INBOX",
                                                           "* 1 EXISTS\r\nA2 OK [READ-ONLY] done\r\n",
                                                           "A3 FETCH 1 (ENVELOPE BODY[])",
                                                           "A3 NO cannot fetch for \"WIRE\" or PW\r\n",
                                                           "A4 LOGOUT", "* BYE\r\nA4 OK bye\r\n"},       false, 0,
         "error fetching: cannot fetch for \"***\" or ***"},
        {"POP3 -ERR to PASS",             Protocol::POP3, {"-ERR [AUTH] PW is wrong\r\n", "RSET", "+OK\r\n"}, false, 2,
         "[AUTH] *** is wrong"},
        {"POP3 -ERR to PASS, by -p",      Protocol::POP3, {"-ERR [AUTH] PW is wrong\r\n", "RSET", "+OK\r\n"}, true,  2,
         "[AUTH] *** is wrong"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A plain password, and one that IMAP sends with escapes.
        for (const std::string& tail : {std::string(), std::string("\"q\\b")}) {
            SCOPED_TRACE(c.name + (tail.empty() ? "" : ", with a quote and a backslash"));
            Account a = NewAccount();
            a.Password += tail;
            std::vector<Step> steps;
            if (c.via == Protocol::IMAP)
                steps = {Send(imapGreeting), Expect(imapLogin(a))};
            else
                steps = pop3Login(a);
            for (std::size_t i = 0; i < c.replies.size(); ++i) {
                std::string text = c.replies[i];
                for (const auto& [mark, with] : {std::pair{"WIRE", escaped(a.Password)}, std::pair{"PW", a.Password}})
                    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                        text.replace(at, std::string_view(mark).size(), with);
                steps.push_back(i % 2 == 0 ? Send(text) : Expect(text));
            }
            steps.push_back(ExpectNothingMore());
            RunOptions opts = Via(c.via);
            if (c.byFlag) {
                opts.Flags = {"-p", a.Password};
                opts.Env = {{"P", "unused"}};
            }
            auto o = RunAgainst(steps, a, opts);
            ASSERT_TRUE(o) << o.error().Text();
            EXPECT_EQ(o->Result.ExitCode, c.exitCode) << o->Result.Describe() << o->Transcript;
            EXPECT_TRUE(o->Finished) << o->Problems;
            EXPECT_TRUE(nowhere(o->Result, a));
            EXPECT_NE(o->Result.Err.find(c.shown), std::string::npos) << o->Result.Err;
            EXPECT_TRUE(OnlyLogLines(o->Result.Err, o->Result.ExitCode)) << o->Result.Err;
        }
    }
}

// Once the flags are parsed, and while the command waits for the server after sending the
// login, /proc/PID/cmdline holds no value of -p in any form, only as many stars; every other
// word is as given. The server received the password that takes effect.
TEST(PasswordFlag, LeavesTheProcessListing) {
    struct Case {
        Protocol via;
        // "PW" stands for the password that takes effect, "OLD" for one given before it and
        // "IGN" for one among the ignored words.
        std::vector<std::string> flags;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {Protocol::IMAP, {"-p", "PW"}},
        {Protocol::IMAP, {"-p=PW", "-n", "3"}},
        {Protocol::IMAP, {"--p", "PW", "-json"}},
        {Protocol::IMAP, {"--p=PW"}},
        {Protocol::IMAP, {"-p", "OLD", "-u", "user@example.org", "--p=PW"}},
        {Protocol::IMAP, {"-p=OLD", "-p", "PW", "-n", "1", "extra", "-p", "IGN", "--p=IGN"}},
        {Protocol::POP3, {"-p", "PW"}},
        {Protocol::POP3, {"--p=OLD", "-p=PW", "--", "-p", "IGN"}},
    };
    // clang-format on
    auto binary = e2e::FerrowBinary();
    ASSERT_TRUE(binary) << binary.error().Text();
    for (const Case& c : cases) {
        std::string name = c.via == Protocol::IMAP ? "IMAP:" : "POP3:";
        for (const std::string& f : c.flags) name += " " + f;
        SCOPED_TRACE(name);
        const Account a = NewAccount();
        const std::string old = NewAccount().Password;
        const std::string ignored = NewAccount().Password;
        std::vector<std::string> flags;
        std::string listed = *binary + '\0';
        for (std::string f : c.flags) {
            std::string stars = f;
            for (const auto& [mark, with] :
                 {std::pair{"OLD", old}, std::pair{"IGN", ignored}, std::pair{"PW", a.Password}}) {
                if (const auto at = f.find(mark); at != std::string::npos) {
                    f.replace(at, std::string_view(mark).size(), with);
                    stars.replace(at, std::string_view(mark).size(), std::string(with.size(), '*'));
                }
            }
            flags.push_back(f);
            listed += stars + '\0';
        }
        std::vector<Step> steps;
        if (c.via == Protocol::IMAP)
            steps = {Send(imapGreeting), Expect(imapLogin(a))};
        else
            steps = pop3Login(a);
        steps.push_back(Stall());
        fakes::FakeServer server(steps);
        e2e::Environment env = BaseEnvironment(a);
        env.Set(c.via == Protocol::IMAP ? "IMAP" : "POP3", server.Endpoint());
        env.Set("P", "from-the-environment");

        e2e::Command cmd;
        cmd.Argv = {*binary};
        cmd.Argv.insert(cmd.Argv.end(), flags.begin(), flags.end());
        cmd.Env = env;
        const Watched w = WhileWaiting(cmd, server);
        ASSERT_TRUE(w.Run) << w.Run.error().Text();
        const e2e::RunResult& r = *w.Run;
        // The whole login went out and matched, so the command was waiting for the reply.
        ASSERT_TRUE(w.Waiting) << server.Transcript() << r.Describe();
        EXPECT_EQ(r.Signal, SIGKILL) << r.Describe();
        const Seen& seen = w.Proc;
        for (const std::string& pw : {a.Password, old, ignored})
            EXPECT_EQ(seen.CommandLine.find(pw), std::string::npos) << "a password in /proc/PID/cmdline";
        EXPECT_EQ(seen.CommandLine, listed);
        for (const std::string& pw : {a.Password, old, ignored}) EXPECT_TRUE(e2e::CanaryAbsent(r, pw));
    }
}

// The process is not dumpable from its start, so while it runs the kernel makes root the
// owner of its /proc files instead of the user it runs as. That tells only for a user other
// than root: run as root, the tests start the command as nobody, from a copy that user can
// read (a binary its user cannot read is made not dumpable by the kernel itself).
TEST(NotDumpable, ProcFilesBelongToRootWhileTheCommandRuns) {
    auto binary = e2e::FerrowBinary();
    ASSERT_TRUE(binary) << binary.error().Text();
    const support::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const Account a = NewAccount();
    std::vector<std::string> argv = {*binary};
    std::string caFile = fakes::TestCa::Shared().CaFile();
    uid_t runsAs = ::geteuid();
    if (runsAs == 0) {
        runsAs = 65534;
        const std::filesystem::path copy = std::filesystem::path(dir.Path()) / "ferrow";
        std::filesystem::copy_file(*binary, copy);
        caFile = dir.Path() + "/ca.pem";
        std::filesystem::copy_file(fakes::TestCa::Shared().CaFile(), caFile);
        std::filesystem::permissions(dir.Path(), std::filesystem::perms(0755));
        std::filesystem::permissions(copy, std::filesystem::perms(0755));
        std::filesystem::permissions(caFile, std::filesystem::perms(0644));
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy.string()};
    }
    // A server that takes the connection and never answers: the command waits in the TLS
    // handshake.
    fakes::FakeServerOptions silent;
    silent.Mode = fakes::ServerMode::SilentHandshake;
    const fakes::FakeServer server({}, silent);
    e2e::Command cmd;
    cmd.Argv = argv;
    cmd.Env = BaseEnvironment(a, caFile);
    cmd.Env.Set("IMAP", server.Endpoint());
    const Watched w = WhileWaiting(cmd, server);
    ASSERT_TRUE(w.Run) << w.Run.error().Text();
    ASSERT_TRUE(w.Waiting) << server.Transcript() << w.Run->Describe();
    EXPECT_EQ(w.Run->Signal, SIGKILL) << w.Run->Describe();
    ASSERT_NE(runsAs, 0u);
    EXPECT_EQ(w.Proc.Uid, 0u) << "the command, running as " << runsAs << ", is dumpable";
    EXPECT_EQ(w.Proc.Gid, 0u);
}

}  // namespace
}  // namespace faults
