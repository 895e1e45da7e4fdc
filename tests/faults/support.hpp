#pragma once

// Running the built command against the fake servers, for the fault tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "tests/e2e/run.hpp"
#include "tests/fakes/fake_server.hpp"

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
};

struct RunOptions {
    Protocol Via = Protocol::IMAP;
    // Flags after the program name ("-json", "-n", "5").
    std::vector<std::string> Flags;
    fakes::FakeServerOptions Server;
    // Trust this CA file instead of the test CA.
    std::string CaFile;
    // The host written in the endpoint ("127.0.0.1", "localhost").
    std::string Host = "127.0.0.1";
    std::chrono::milliseconds Timeout{30000};
    // How long to wait after the run for the server to be done with the connection; a
    // script that stalls is never done while the server lives.
    std::chrono::milliseconds DoneWait{5000};
};

// Options for a run over `via` with `flags`, everything else as the defaults.
RunOptions Via(Protocol via, std::vector<std::string> flags = {});

// Runs the built command with an exact environment (TZ=UTC, the test CA as the only trusted
// root, U and P from `account`, IMAP or POP3 pointing at a fresh fake server playing
// `steps`), waits for it to end, then for the server to be done with the connection.
// Fails only when the command cannot be started.
[[nodiscard]] base::Result<Outcome> RunAgainst(std::vector<fakes::Step> steps, const Account& account,
                                               const RunOptions& options);

// The environment that RunAgainst gives the command, without an endpoint.
e2e::Environment BaseEnvironment(const Account& account, const std::string& caFile = "");

// Calls `work(i)` for every i below `count` on a few threads at once.
void ForEachParallel(std::size_t count, const std::function<void(std::size_t)>& work);

// The largest resident set of any child process waited for so far, in KiB.
long LargestChildRssKiB();

// A listening socket on an ephemeral loopback port that never accepts, to show that a run
// made no connection at all.
class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // "127.0.0.1:PORT".
    std::string Endpoint() const;
    // Whether any client connected since the listener was made (even one that has gone).
    bool Connected() const;

private:
    int fd = -1;
    std::uint16_t port = 0;
};

}  // namespace faults
