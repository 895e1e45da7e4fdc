// The built command confined once it is connected: every thread of a run waiting on its
// server shows the confinement, its process listing no password, and a run on a kernel that refuses it, or refuses part
// of it, shows exactly what a confined run shows, dates in every local zone included.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/confine/confine.hpp"
#include "tests/e2e/dovecot.hpp"
#include "tests/e2e/run.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/faults/sessions.hpp"
#include "tests/faults/support.hpp"
#include "tests/support/scoped_zone.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;
using fakes::Step;

// Far more than any of these runs needs; the bound only shows that nothing hangs.
constexpr auto noHang = 60s;

// Where the bytes of the reply to the first command that begins with `command` begin, and how
// many they are.
struct Span {
    std::size_t At = 0;
    std::size_t Size = 0;
};
Span replyTo(const Recording& r, std::string_view command) {
    Span s;
    for (const Exchange& e : r.Exchanges) {
        if (!e.Command.empty() && e.Command.starts_with(command)) {
            s.Size = e.Reply.size();
            return s;
        }
        s.At += e.Reply.size();
    }
    ADD_FAILURE() << "no command " << command << " in the session";
    return s;
}

// The session, with the server stopping halfway through the reply to `command` and then
// answering nothing more while the connection stays open.
std::vector<Step> stalledIn(const Recording& r, std::string_view command) {
    const Span reply = replyTo(r, command);
    std::vector<Step> steps = CutAfter(r, reply.At + reply.Size / 2);
    steps.back() = fakes::Stall();
    return steps;
}

// The session, with the server closing halfway through the reply to `command`.
std::vector<Step> cutIn(const Recording& r, std::string_view command) {
    const Span reply = replyTo(r, command);
    return CutAfter(r, reply.At + reply.Size / 2);
}

// The session up to the reply to `command`, which is `refusal` instead, then `after`; then the
// server waits for the client to close.
std::vector<Step> refusedAt(const Recording& r, std::string_view command, const std::string& refusal,
                            const std::vector<Step>& after = {}) {
    std::vector<Step> steps = CutAfter(r, replyTo(r, command).At);
    steps.back() = fakes::Send(refusal);
    steps.insert(steps.end(), after.begin(), after.end());
    steps.push_back(fakes::ExpectNothingMore());
    return steps;
}

// Every line of the status of every task that `seen` shows that begins with `field`.
std::vector<std::string> taskLines(const Seen& seen, const std::string& field) {
    std::vector<std::string> lines;
    for (const std::string& status : seen.TaskStatus) {
        std::istringstream in(status);
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with(field + ":")) lines.push_back(line);
    }
    return lines;
}

TEST(Confinement, EveryThreadOfARunWaitingOnItsServerIsConfined) {
    const confine::Support support = confine::Probe();
    if (!support.Seccomp) GTEST_SKIP() << "this kernel cannot filter system calls";
    auto binary = e2e::FerrowBinary();
    ASSERT_TRUE(binary) << binary.error().Text();
    const Account account = NewAccount();
    struct Case {
        std::string Name;
        Protocol Via;
        std::vector<Step> Steps;
        std::string Login;  // the line that carries the password
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"IMAP, in the middle of the FETCH", Protocol::IMAP, stalledIn(ImapSession(account), "A4 FETCH"),
         "A2 LOGIN \"" + account.User + "\" \"" + account.Password + "\"\r\n"},
        {"POP3, in the middle of a RETR",    Protocol::POP3, stalledIn(Pop3Session(account), "RETR"),
         "PASS " + account.Password + "\r\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fakes::FakeServer server(c.Steps);
        // The password comes with -p, so that the process listing is looked at too.
        e2e::Environment env = BaseEnvironment(account);
        env.Unset("P");
        env.Set(c.Via == Protocol::IMAP ? "IMAP" : "POP3", server.Endpoint());
        e2e::Command cmd;
        cmd.Argv = {*binary, "-p", account.Password};
        cmd.Env = env;
        cmd.Timeout = noHang;
        // Looked at once the server has reached its stall, then killed.
        const Watched w = WhileWaiting(cmd, server);

        ASSERT_TRUE(server.WaitEnded(noHang)) << "the server never reached its stall";
        ASSERT_TRUE(server.Finished(0ms)) << server.Transcript();
        ASSERT_GE(w.Pid, 0) << (w.Run ? w.Run->Describe() : w.Run.error().Text());
        const pid_t ferrow = w.Pid;
        const std::vector<std::string> noNewPrivs = taskLines(w.Proc, "NoNewPrivs");
        const std::vector<std::string> seccomp = taskLines(w.Proc, "Seccomp");
        const std::string& commandLine = w.Proc.CommandLine;
        EXPECT_NE(server.Received().find(c.Login), std::string::npos) << server.Transcript();

        EXPECT_NE(commandLine.find("-p"), std::string::npos) << "no process listing";
        EXPECT_EQ(commandLine.find(account.Password), std::string::npos) << "the password in /proc/PID/cmdline";
        ASSERT_FALSE(noNewPrivs.empty()) << "no task of process " << ferrow;
        EXPECT_EQ(seccomp.size(), noNewPrivs.size());
        for (const std::string& line : noNewPrivs) EXPECT_EQ(line, "NoNewPrivs:\t1");
        for (const std::string& line : seccomp) EXPECT_EQ(line, "Seccomp:\t2");
    }
}

// A program that runs the command under a filter answering ENOSYS to what it names.
std::vector<std::string> without(std::string_view what) { return {FERROW_WITHOUT_CONFINEMENT, std::string(what)}; }

// What a run showed, as two runs must agree on it.
struct Shown {
    int ExitCode = -1;
    std::string Out;
    std::string Err;  // without the time stamps of the log lines
};

Shown runOnce(const std::vector<Step>& steps, const Account& account, Protocol via,
              const std::vector<std::string>& flags, const std::optional<std::string>& tz,
              const std::vector<std::string>& wrapper) {
    fakes::FakeServer server(steps);
    e2e::Environment env = BaseEnvironment(account);
    env.Set(via == Protocol::IMAP ? "IMAP" : "POP3", server.Endpoint());
    if (tz)
        env.Set("TZ", *tz);
    else
        env.Unset("TZ");
    RunOptions options = Via(via, flags);
    options.Wrapper = wrapper;
    auto result = RunCommand(std::move(env), options);
    if (!result) {
        ADD_FAILURE() << result.error().Text();
        return {};
    }
    // Each run has a server of its own: its port is no difference between two runs.
    std::string err = WithoutStamps(result->Err);
    const std::string endpoint = server.Endpoint();
    for (std::size_t at = 0; (at = err.find(endpoint, at)) != std::string::npos;) err.replace(at, endpoint.size(), "E");
    return {result->ExitCode, result->Out, err};
}

void expectSame(const Shown& confined, const Shown& other, std::string_view how) {
    EXPECT_EQ(other.ExitCode, confined.ExitCode) << how;
    EXPECT_EQ(other.Out, confined.Out) << how;
    EXPECT_EQ(other.Err, confined.Err) << how;
}

// The ways a kernel may refuse confinement, for the helper.
const char* const refusals[] = {"landlock", "seccomp", "both"};

TEST(Confinement, WhereTheKernelRefusesItARunShowsTheSame) {
    if (!confine::Probe().Seccomp) GTEST_SKIP() << "this kernel cannot filter system calls";
    const Account account = NewAccount();
    const Recording imap = ImapSession(account);
    const Recording pop3 = Pop3Session(account);
    // The POP3 reader ends a failed session with RSET.
    const std::vector<Step> reset = {fakes::Expect("RSET"), fakes::Send("+OK\r\n")};
    struct Case {
        std::string Name;
        Protocol Via;
        std::vector<std::string> Flags;
        std::vector<Step> Steps;
        int ExitCode;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"IMAP, whole session",    Protocol::IMAP, {},        Whole(imap),                                         0},
        {"IMAP, whole as JSON",    Protocol::IMAP, {"-json"}, Whole(imap),                                         0},
        {"IMAP, login refused",    Protocol::IMAP, {},        refusedAt(imap, "A2 LOGIN", "A2 NO failed\r\n"),       2},
        {"IMAP, cut in the FETCH", Protocol::IMAP, {"-json"}, cutIn(imap, "A4 FETCH"),                             0},
        {"POP3, whole session",    Protocol::POP3, {},        Whole(pop3),                                         0},
        {"POP3, whole as JSON",    Protocol::POP3, {"-json"}, Whole(pop3),                                         0},
        {"POP3, PASS refused",     Protocol::POP3, {"-json"}, refusedAt(pop3, "PASS", "-ERR no\r\n", reset),        2},
        {"POP3, cut in a RETR",    Protocol::POP3, {},        cutIn(pop3, "RETR 2"),                               2},
    };
    // clang-format on
    ForEachParallel(std::size(cases), [&](std::size_t i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.Name);
        const Shown confined = runOnce(c.Steps, account, c.Via, c.Flags, "UTC", {});
        EXPECT_EQ(confined.ExitCode, c.ExitCode) << confined.Err;
        if (c.Name.ends_with("whole session")) {
            EXPECT_EQ(confined.Out, (c.Via == Protocol::IMAP ? imap : pop3).Text());
        }
        for (const char* refused : refusals)
            expectSame(confined, runOnce(c.Steps, account, c.Via, c.Flags, "UTC", without(refused)),
                       std::string("without ") + refused);
    });
}

// The zone is read before the confinement, however TZ names it: the dates of a confined run
// are those of a run that nothing confines.
TEST(Confinement, DatesComeOutInTheLocalZoneWhateverTZSays) {
    if (!confine::Probe().Seccomp) GTEST_SKIP() << "this kernel cannot filter system calls";
    const Account account = NewAccount();
    const Recording imap = ImapSession(account);
    const Recording pop3 = Pop3Session(account);
    struct Case {
        std::optional<std::string> TZ;
        // The date of the first message of the session, where the zone fixes it.
        std::string FirstDate;
        // The zone of the system's database that fixes the date, if any: where the database
        // lacks it, the date is not known, but the two runs must still agree.
        std::string Zone;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {std::nullopt,                          "",                    ""},
        {"",                                    "@23-03-14T14:26Z ",   ""},
        {"UTC",                                 "@23-03-14T14:26Z ",   ""},
        {"Europe/Berlin",                       "@23-03-14T15:26+01 ", "Europe/Berlin"},
        {":Europe/Berlin",                      "@23-03-14T15:26+01 ", "Europe/Berlin"},
        {"/usr/share/zoneinfo/Europe/Berlin",   "@23-03-14T15:26+01 ", "Europe/Berlin"},
        {"America/New_York",                    "@23-03-14T10:26-04 ", "America/New_York"},
        {support::eastRules,                    "@23-03-14T15:26+01 ", ""},
        {"CET-1CEST",                           "",                    ""},
        {"Nowhere/Atlantis",                    "",                    ""},
    };
    // clang-format on
    ForEachParallel(std::size(cases) * 2, [&](std::size_t i) {
        const Case& c = cases[i / 2];
        const bool overImap = i % 2 == 0;
        const Recording& r = overImap ? imap : pop3;
        SCOPED_TRACE((overImap ? "IMAP, TZ " : "POP3, TZ ") + c.TZ.value_or("unset"));
        const Protocol via = overImap ? Protocol::IMAP : Protocol::POP3;
        const Shown confined = runOnce(Whole(r), account, via, {}, c.TZ, {});
        EXPECT_EQ(confined.ExitCode, 0) << confined.Err;
        // The session's first message is the oldest; POP3 shows it last.
        if (!c.FirstDate.empty() && (c.Zone.empty() || support::HaveZoneData(c.Zone))) {
            EXPECT_NE(confined.Out.find(c.FirstDate), std::string::npos) << confined.Out;
        }
        expectSame(confined, runOnce(Whole(r), account, via, {}, c.TZ, without("both")), "unconfined");
    });
}

}  // namespace
}  // namespace faults
