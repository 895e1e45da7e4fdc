#pragma once

// Running the built command against the fake servers, for the fault tests.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"
#include "tests/e2e/run.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/support/listener.hpp"
#include "tests/support/stderr_capture.hpp"

namespace faults {

enum class Protocol { IMAP, POP3 };

// The account a run logs in with. The password is a canary unique to the test that made
// it: it must never show in anything the command prints.
struct Account {
    std::string User = "user@example.org";
    std::string Password;
};

// An account with a fresh canary password "canary-<random hex>".
Account NewAccount();

// What one run of the command did, and what the fake server saw.
struct Outcome {
    e2e::RunResult Result;
    // What the client sent after the TLS layer, and the server's mismatches and errors.
    std::string Received;
    std::string Problems;
    std::string Transcript;
    // Whether every step of the script ran and matched.
    bool Finished = false;
    // Wall-clock time of the run, for reports only.
    std::chrono::milliseconds Took{0};
    // The command's largest resident set in KiB when measured, else -1.
    long RssKiB = -1;
};

struct RunOptions {
    Protocol Via = Protocol::IMAP;
    // Flags after the program name ("-json", "-n", "5").
    std::vector<std::string> Flags;
    // Variables set on top of the base environment.
    std::vector<std::pair<std::string, std::string>> Env;
    fakes::FakeServerOptions Server;
    // Trust this CA file instead of the test CA.
    std::string CaFile;
    // The host written in the endpoint ("127.0.0.1", "localhost").
    std::string Host = "127.0.0.1";
    std::chrono::milliseconds Timeout{30000};
    // How long to wait after the run for the server to be done with the connection; a
    // script that stalls is never done while the server lives.
    std::chrono::milliseconds DoneWait{5000};
    // When not 0, the command runs with its address space limited to this many MiB, so
    // that reserving memory for a size a peer or an option announced makes it fail. Not
    // applied under the sanitizers, which reserve vast address ranges of their own.
    std::size_t AddressSpaceMiB = 0;
    // Measure the largest resident set of the command (through /usr/bin/time).
    bool MeasureRss = false;
    // A program and its arguments that run the command, given it and its flags after them.
    std::vector<std::string> Wrapper = {};
};

// Options for a run over `via` with `flags`, everything else as the defaults.
RunOptions Via(Protocol via, std::vector<std::string> flags = {});

// Runs the built command with an exact environment (TZ=UTC, the test CA as the only trusted
// root, U and P from `account`, IMAP or POP3 pointing at a fresh fake server playing
// `steps`), waits for it to end, then for the server to be done with the connection.
// Fails only when the command cannot be started.
[[nodiscard]] base::Result<Outcome> RunAgainst(std::vector<fakes::Step> steps, const Account& account,
                                               const RunOptions& options);

// Runs the built command with `env` and the options' flags, time-out and address-space limit,
// and no server. Fails only when the command cannot be started.
// With MeasureRss, `rssKiB` receives the command's largest resident set.
[[nodiscard]] base::Result<e2e::RunResult> RunCommand(e2e::Environment env, const RunOptions& options,
                                                      long* rssKiB = nullptr);

// Whether this build runs under a sanitizer.
bool Sanitized();

// `err` without the time stamps that begin its log lines, to compare two runs.
std::string WithoutStamps(std::string_view err);

// The last line of `err`, without its line end.
std::string LastLine(std::string_view err);

// What a run that ended with a fatal error wrote last to standard error, without line ends:
// the error's text, then the line of advice after it.
struct FatalLines {
    std::string Error;
    std::string Hint;
};
FatalLines Fatal(std::string_view err);

// The error's text of a fatal error: the line before the line of advice.
std::string ErrorLine(std::string_view err);

// Whether `err`, what a run that ended with `exitCode` wrote to standard error, holds only
// the readers' time-stamped log lines and, after a fatal error (2), the error's text and a
// line of advice beginning "ferrow: " as its last two lines: nothing from a sanitizer, a
// crash handler or a stray write.
bool OnlyLogLines(std::string_view err, int exitCode);

// The environment that RunAgainst gives the command, without an endpoint.
e2e::Environment BaseEnvironment(const Account& account, const std::string& caFile = "");

// What /proc shows of a running process: its argument vector as NUL-ended words, the owner
// of its files (the directory itself always belongs to the process's user), and the status
// text of each of its threads.
struct Seen {
    std::string CommandLine;
    uid_t Uid = static_cast<uid_t>(-1);
    gid_t Gid = static_cast<gid_t>(-1);
    std::vector<std::string> TaskStatus;
};
Seen Look(pid_t pid);

// A run of the command looked at while it waits for the server: its process ID (-1 when it
// never started), what /proc showed then, whether the server had played its whole script by
// then, and how the run ended.
struct Watched {
    pid_t Pid = -1;
    Seen Proc;
    bool Waiting = false;
    base::Result<e2e::RunResult> Run = base::Fail("not run");
};

// Runs `cmd` on another thread; once `server` has played its script, so that the command
// waits for it, looks at the running process through /proc and kills it.
Watched WhileWaiting(e2e::Command cmd, const fakes::FakeServer& server);

// Calls `work(i)` for every i below `count` on a few threads at once.
void ForEachParallel(std::size_t count, const std::function<void(std::size_t)>& work);

// Standard error captured for tests that call the readers in this process, and a listener
// that accepts nothing, to show that a run made no connection at all.
using support::Listener;
using support::StderrCapture;

}  // namespace faults
