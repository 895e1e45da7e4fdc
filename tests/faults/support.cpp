#include "tests/faults/support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <system_error>
#include <thread>

#include "tests/e2e/dovecot.hpp"
#include "tests/fakes/test_ca.hpp"
#include "tests/support/stderr_capture.hpp"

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
    // A sanitized command reports and halts as the test run asks.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(name)) env.Set(name, v);
    return env;
}

RunOptions Via(Protocol via, std::vector<std::string> flags) {
    RunOptions o;
    o.Via = via;
    o.Flags = std::move(flags);
    return o;
}

bool Sanitized() { return FERROW_SANITIZED != 0; }

std::string WithoutStamps(std::string_view err) {
    std::string out;
    while (!err.empty()) {
        const std::size_t nl = err.find('\n');
        const std::string_view line = err.substr(0, nl);
        err.remove_prefix(nl == std::string_view::npos ? err.size() : nl + 1);
        out.append(support::WithoutStamp(line));
        out.push_back('\n');
    }
    return out;
}

std::string LastLine(std::string_view err) {
    if (err.ends_with('\n')) err.remove_suffix(1);
    const std::size_t nl = err.rfind('\n');
    return std::string(nl == std::string_view::npos ? err : err.substr(nl + 1));
}

FatalLines Fatal(std::string_view err) {
    if (err.ends_with('\n')) err.remove_suffix(1);
    const std::size_t last = err.rfind('\n');
    if (last == std::string_view::npos) return {std::string(err), ""};
    FatalLines lines;
    lines.Hint = std::string(err.substr(last + 1));
    err = err.substr(0, last);
    const std::size_t before = err.rfind('\n');
    lines.Error = std::string(before == std::string_view::npos ? err : err.substr(before + 1));
    return lines;
}

std::string ErrorLine(std::string_view err) { return Fatal(err).Error; }

bool OnlyLogLines(std::string_view err, int exitCode) {
    if (exitCode == 2) {
        // The last two lines are the error's text and the line of advice.
        if (!err.ends_with('\n') || !Fatal(err).Hint.starts_with("ferrow: ")) return false;
        for (int line = 0; line < 2; ++line) {
            std::string_view rest = err.substr(0, err.size() - 1);
            const std::size_t nl = rest.rfind('\n');
            err = nl == std::string_view::npos ? std::string_view() : err.substr(0, nl + 1);
        }
    }
    while (!err.empty()) {
        const std::size_t nl = err.find('\n');
        if (nl == std::string_view::npos) return false;
        const std::string_view line = err.substr(0, nl);
        err.remove_prefix(nl + 1);
        if (support::WithoutStamp(line) == line) return false;
    }
    return true;
}

base::Result<e2e::RunResult> RunCommand(e2e::Environment env, const RunOptions& options, long* rssKiB) {
    ASSIGN_OR_RETURN(const std::string binary, e2e::FerrowBinary());
    e2e::Command cmd;
    // The measuring program forks the command from a small process of its own, so the
    // figure is the command's alone and not the test process's.
    std::string rssFile;
    if (options.MeasureRss) {
        std::string name = ::testing::TempDir() + "ferrow-faults-rss-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd >= 0) ::close(fd);
        rssFile = name;
        cmd.Argv = {"/usr/bin/time", "-f", "%M", "-o", rssFile};
    }
    if (options.AddressSpaceMiB > 0 && !Sanitized())
        cmd.Argv.insert(cmd.Argv.end(),
                        {"/bin/sh", "-c",
                         "ulimit -v " + std::to_string(options.AddressSpaceMiB * 1024) + " && exec \"$0\" \"$@\""});
    cmd.Argv.insert(cmd.Argv.end(), options.Wrapper.begin(), options.Wrapper.end());
    cmd.Argv.push_back(binary);
    cmd.Argv.insert(cmd.Argv.end(), options.Flags.begin(), options.Flags.end());
    cmd.Env = std::move(env);
    cmd.Timeout = options.Timeout;
    auto result = e2e::Run(cmd);
    if (!rssFile.empty()) {
        // The last line holds the figure; a line before it may say how the command exited.
        std::ifstream in(rssFile);
        std::string line;
        long kib = -1;
        while (std::getline(in, line))
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) kib = std::stol(line);
        if (rssKiB != nullptr) *rssKiB = kib;
        ::unlink(rssFile.c_str());
    }
    return result;
}

base::Result<Outcome> RunAgainst(std::vector<fakes::Step> steps, const Account& account, const RunOptions& options) {
    fakes::FakeServer server(std::move(steps), options.Server);
    e2e::Environment env = BaseEnvironment(account, options.CaFile);
    env.Set(options.Via == Protocol::IMAP ? "IMAP" : "POP3", server.Endpoint(options.Host));
    for (const auto& [key, value] : options.Env) env.Set(key, value);

    const auto start = std::chrono::steady_clock::now();
    long rss = -1;
    ASSIGN_OR_RETURN(e2e::RunResult result, RunCommand(std::move(env), options, &rss));
    Outcome out;
    out.RssKiB = rss;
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

Seen Look(pid_t pid) {
    Seen seen;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream in(dir + "/cmdline", std::ios::binary);
    seen.CommandLine.assign(std::istreambuf_iterator<char>(in), {});
    struct stat st {};
    if (::stat((dir + "/status").c_str(), &st) == 0) {
        seen.Uid = st.st_uid;
        seen.Gid = st.st_gid;
    }
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(dir + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        seen.TaskStatus.emplace_back(std::istreambuf_iterator<char>(status), std::istreambuf_iterator<char>());
    }
    return seen;
}

Watched WhileWaiting(e2e::Command cmd, const fakes::FakeServer& server) {
    // The process's ID, and a descriptor of it, so that the kill can only reach this process,
    // however it has ended by then; both -1 when it never started, the descriptor -1 too where
    // the kernel gives none. Started is called on the thread that runs the command, so
    // `called` needs no lock.
    std::promise<pid_t> started;
    std::promise<int> pidfd;
    auto pidFuture = started.get_future();
    auto fdFuture = pidfd.get_future();
    bool called = false;
    cmd.Started = [&](pid_t pid) {
        called = true;
        pidfd.set_value(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        started.set_value(pid);
    };
    auto run = std::async(std::launch::async, [&] {
        auto r = e2e::Run(cmd);
        if (!called) {
            pidfd.set_value(-1);
            started.set_value(-1);
        }
        return r;
    });
    Watched w;
    w.Pid = pidFuture.get();
    if (w.Pid < 0) {
        w.Run = run.get();
        return w;
    }
    const int fd = fdFuture.get();
    w.Waiting = server.Finished(std::chrono::seconds(60));
    w.Proc = Look(w.Pid);
    if (fd >= 0) {
        (void)::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        ::close(fd);
    } else if (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // Without a descriptor, the ID: it stays this process's until Run reaps it, and the
        // process waits on the server until it is killed, so a run that has not returned has
        // not reaped it.
        (void)::kill(w.Pid, SIGKILL);
    }
    w.Run = run.get();
    return w;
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

}  // namespace faults
