#include "tests/faults/support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "tests/e2e/dovecot.hpp"
#include "tests/fakes/test_ca.hpp"

namespace faults {

Account NewAccount() {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device rd;
    std::string canary = "canary-";
    for (int i = 0; i < 16; ++i) canary.push_back(hex[rd() % 16]);
    return Account{"user@example.org", canary};
}

e2e::Environment BaseEnvironment(const Account& account, const std::string& caFile) {
    e2e::Environment env = e2e::Environment::Empty();
    env.Set("TZ", "UTC");
    env.Set("SSL_CERT_FILE", caFile.empty() ? fakes::TestCa::Shared().CaFile() : caFile);
    env.Set("U", account.User);
    // The password goes in the environment: a flag would show it in the process list.
    env.Set("P", account.Password);
    return env;
}

RunOptions Via(Protocol via, std::vector<std::string> flags) {
    RunOptions o;
    o.Via = via;
    o.Flags = std::move(flags);
    return o;
}

base::Result<Outcome> RunAgainst(std::vector<fakes::Step> steps, const Account& account, const RunOptions& options) {
    ASSIGN_OR_RETURN(const std::string binary, e2e::FerrowBinary());
    fakes::FakeServer server(std::move(steps), options.Server);
    e2e::Command cmd;
    cmd.Argv = {binary};
    cmd.Argv.insert(cmd.Argv.end(), options.Flags.begin(), options.Flags.end());
    cmd.Env = BaseEnvironment(account, options.CaFile);
    cmd.Env.Set(options.Via == Protocol::IMAP ? "IMAP" : "POP3", server.Endpoint(options.Host));
    cmd.Timeout = options.Timeout;

    const auto start = std::chrono::steady_clock::now();
    ASSIGN_OR_RETURN(e2e::RunResult result, e2e::Run(cmd));
    Outcome out;
    out.Took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    out.Result = std::move(result);
    // The command has ended, so its side of the connection is closed; what it sent is read
    // once the server is done. A script that stalls is done only when the server goes.
    (void)server.WaitDone(options.DoneWait);
    out.Finished = server.Finished(std::chrono::milliseconds(0));
    out.Received = server.Received();
    out.Problems = server.Problems();
    out.Transcript = server.Transcript();
    return out;
}

void ForEachParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < std::min(threads, count); ++t) {
        pool.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
        });
    }
    for (std::thread& t : pool) t.join();
}

long LargestChildRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

Listener::Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    port = ntohs(addr.sin_port);
}

Listener::~Listener() {
    if (fd >= 0) ::close(fd);
}

std::string Listener::Endpoint() const { return "127.0.0.1:" + std::to_string(port); }

bool Listener::Connected() const {
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return false;
    ::close(c);
    return true;
}

}  // namespace faults
