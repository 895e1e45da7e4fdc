#include "platform/confine/confine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/keyctl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace {

// What must stand in the way of a probe for it to fail as expected.
enum class Layer {
    Landlock,  // Landlock, of any ABI
    Filter,    // the system-call filter
    Network,   // the filter, or Landlock's network rights where the filter is missing
    None,      // nothing: the probe must work
};

// Tracing another process: the filter refuses it, except in a build that keeps the leak
// checker working, where Landlock does.
constexpr Layer tracing = confine::LeakCheckerBuild ? Layer::Landlock : Layer::Filter;

// 0 when `rc` is a success, otherwise errno.
int outcome(long rc) { return rc < 0 ? errno : 0; }

// Closes `fd` when the probe made one, for a probe that should not have.
int closing(int fd) {
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// A loopback socket that listens, made before confinement, and its address.
struct Peer {
    int Fd = -1;
    sockaddr_in Addr{};

    Peer() {
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Addr.sin_family = AF_INET;
        Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof Addr;
        if (::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), len) != 0 || ::listen(Fd, 1) != 0 ||
            ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Addr), &len) != 0)
            ADD_FAILURE() << "cannot listen on loopback: " << std::strerror(errno);
    }
    ~Peer() { ::close(Fd); }

    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&Addr); }
    static socklen_t Size() { return sizeof(sockaddr_in); }
};

// Everything the probes use, made before the child confines itself.
struct Before {
    std::string Existing;  // a file that can be read and written
    std::string Fresh;     // a path in a directory that can be written, not yet a file
    int Pipe[2] = {-1, -1};
    int Unconnected = -1;  // TCP sockets for the connect and the bind
    int Unbound = -1;
    const Peer* Listening = nullptr;
};

char trueProgram[] = "/bin/true";
char* const trueArgv[] = {trueProgram, nullptr};

// A new process that does nothing: ends at once in the child, is reaped in the parent.
int forked(pid_t pid) {
    if (pid == 0) ::_exit(0);
    if (pid < 0) return errno;
    ::waitpid(pid, nullptr, 0);
    return 0;
}

// posix_spawn of a program that does nothing, reaped when it started.
int spawned() {
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, trueArgv[0], nullptr, nullptr, trueArgv, environ);
    if (rc == 0) ::waitpid(pid, nullptr, 0);
    return rc;
}

// clone3 as a plain fork.
int cloned3() {
    std::array<std::uint64_t, 11> args{};  // struct clone_args
    args[4] = SIGCHLD;                     // its exit_signal
    return forked(static_cast<pid_t>(::syscall(SYS_clone3, args.data(), sizeof args)));
}

// An io_uring of one entry, closed when it was made.
int ringSetUp() {
    std::array<std::uint32_t, 30> params{};  // struct io_uring_params
    return closing(static_cast<int>(::syscall(SYS_io_uring_setup, 1, params.data())));
}

// What `body` gives on a new thread, or the error of starting one.
int onThread(const std::function<int()>& body) {
    int result = -1;
    try {
        std::thread([&] { result = body(); }).join();
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return result;
}

// One thing a confined process tries, and how it must end.
struct Probe {
    const char* What;
    Layer By;
    int Errno;  // 0: it works
    std::function<int(const Before&)> Try;
};

std::vector<Probe> probes() {
    // clang-format off
    return {
        {"open a file for reading",         Layer::Landlock, EACCES,
         [](const Before& b) { return closing(::open(b.Existing.c_str(), O_RDONLY | O_CLOEXEC)); }},
        {"open a file for writing",         Layer::Landlock, EACCES,
         [](const Before& b) { return closing(::open(b.Existing.c_str(), O_WRONLY | O_CLOEXEC)); }},
        {"create a file",                   Layer::Landlock, EACCES,
         [](const Before& b) { return closing(::open(b.Fresh.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); }},
        {"read a directory",                Layer::Landlock, EACCES,
         [](const Before&) { return closing(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }},
        {"remove a file",                   Layer::Landlock, EACCES,
         [](const Before& b) { return outcome(::unlink(b.Existing.c_str())); }},
        {"execute a program",               Layer::Filter,   EPERM,
         [](const Before&) { return outcome(::execve(trueArgv[0], trueArgv, environ)); }},
        {"fork",                            Layer::Filter,   EPERM,
         [](const Before&) { return forked(::fork()); }},
        {"start a program as libraries do", Layer::Filter,   EPERM,
         [](const Before&) { return spawned(); }},
        {"clone3, so threads use clone",    Layer::Filter,   ENOSYS,
         [](const Before&) { return cloned3(); }},
        {"create a socket",                 Layer::Filter,   EPERM,
         [](const Before&) { return closing(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }},
        {"connect a socket made before",    Layer::Network,  EPERM,
         [](const Before& b) { return outcome(::connect(b.Unconnected, b.Listening->Address(), Peer::Size())); }},
        {"bind a socket made before",       Layer::Network,  EPERM,
         [](const Before& b) { return outcome(::bind(b.Unbound, b.Listening->Address(), Peer::Size())); }},
        {"accept on a socket made before",  Layer::Filter,   EPERM,
         [](const Before& b) { return closing(::accept4(b.Listening->Fd, nullptr, nullptr, SOCK_NONBLOCK)); }},
        {"trace the parent",                tracing,         EPERM,
         [](const Before&) { return outcome(::ptrace(PTRACE_ATTACH, ::getppid(), nullptr, nullptr)); }},
        {"set up io_uring",                 Layer::Filter,   EPERM,
         [](const Before&) { return ringSetUp(); }},
        {"mount",                           Layer::Filter,   EPERM,
         [](const Before&) { return outcome(::mount("none", "/nonexistent/ferrow", "tmpfs", 0, nullptr)); }},
        {"change the root",                 Layer::Filter,   EPERM,
         [](const Before&) { return outcome(::chroot("/nonexistent/ferrow")); }},
        {"leave a namespace",               Layer::Filter,   EPERM,
         [](const Before&) { return outcome(::unshare(0)); }},
        {"ask for a keyring",               Layer::Filter,   EPERM,
         [](const Before&) { return outcome(::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING)); }},
        {"ask for the personality",         Layer::Filter,   EPERM,
         [](const Before&) { return outcome(::personality(0xffffffff)); }},
        {"write to a pipe opened before",   Layer::None,     0,
         [](const Before& b) { return outcome(::write(b.Pipe[1], "x", 1)); }},
        {"start a thread",                  Layer::None,     0,
         [](const Before&) { return onThread([] { return 0; }); }},
        {"open a file on a later thread",   Layer::Landlock, EACCES,
         [](const Before& b) { return onThread([&] { return closing(::open(b.Existing.c_str(), O_RDONLY)); }); }},
    };
    // clang-format on
}

// The outcome of a probe that the child did not try.
constexpr int notTried = -2;

// A confined child's report: what Confine put in place, what the thread that ran across the
// confinement met when it opened a file, and one outcome per probe.
struct Report {
    confine::Confinement Applied;
    int EarlierThread = 0;
    std::vector<int> Outcomes;
};

bool readAll(int fd, void* out, std::size_t size) {
    auto* p = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(3);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The lines of every task's status of process `pid` that begin with `field`.
std::vector<std::string> taskField(pid_t pid, const std::string& field) {
    std::vector<std::string> lines;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with(field + ":")) lines.push_back(line);
    }
    return lines;
}

// Whether the layer that must refuse `p` is in place.
bool covered(const Probe& p, const confine::Confinement& applied) {
    switch (p.By) {
    case Layer::Landlock: return applied.LandlockAbi > 0;
    case Layer::Filter: return applied.Seccomp;
    case Layer::Network: return applied.Seccomp || applied.LandlockAbi >= 4;
    case Layer::None: return true;
    }
    return false;
}

// The body of the child: a thread that runs across the confinement, the confinement, a
// pause while the parent looks at its tasks, then every probe. Never returns.
[[noreturn]] void confinedChild(const Before& before, int report, int ready, int go) {
    int earlierThread = -1;
    int release[2];
    if (::pipe2(release, O_CLOEXEC) != 0) ::_exit(3);
    std::thread earlier([&] {
        char c;
        (void)::read(release[0], &c, 1);
        earlierThread = closing(::open(before.Existing.c_str(), O_RDONLY | O_CLOEXEC));
    });
    const confine::Confinement applied = confine::Confine();
    writeAll(ready, "r", 1);
    char c;
    if (::read(go, &c, 1) != 1) ::_exit(3);
    (void)::write(release[1], "g", 1);
    earlier.join();
    writeAll(report, &applied, sizeof applied);
    writeAll(report, &earlierThread, sizeof earlierThread);
    // A probe that nothing in place would stop is not tried: it might succeed.
    for (const Probe& p : probes()) {
        const int err = covered(p, applied) ? p.Try(before) : notTried;
        writeAll(report, &err, sizeof err);
    }
    ::_exit(0);
}

TEST(Confine, ChildGivesUpFilesProcessesAndSocketsButKeepsItsDescriptorsAndThreads) {
    const confine::Support support = confine::Probe();
    if (support.LandlockAbi == 0 && !support.Seccomp) GTEST_SKIP() << "this kernel offers neither Landlock nor seccomp";

    support::TempDir dir;
    Before before;
    before.Existing = dir.Write("existing", "text");
    before.Fresh = dir.Path() + "/fresh";
    ASSERT_EQ(::pipe2(before.Pipe, O_CLOEXEC), 0);
    const Peer peer;
    before.Listening = &peer;
    before.Unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    before.Unbound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(before.Unconnected, 0);
    ASSERT_GE(before.Unbound, 0);

    int report[2], ready[2], go[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) confinedChild(before, report[1], ready[1], go[0]);
    for (int fd : {report[1], ready[1], go[0]}) ::close(fd);

    // While the child waits, its every task, the thread started before included, shows the
    // confinement.
    char c;
    const bool confined = readAll(ready[0], &c, 1);
    std::vector<std::string> noNewPrivs, filtered;
    if (confined) {
        noNewPrivs = taskField(child, "NoNewPrivs");
        filtered = taskField(child, "Seccomp");
    }
    (void)::write(go[1], "g", 1);
    Report r;
    const bool reported = confined && readAll(report[0], &r.Applied, sizeof r.Applied) &&
                          readAll(report[0], &r.EarlierThread, sizeof r.EarlierThread);
    const std::vector<Probe> all = probes();
    r.Outcomes.resize(all.size(), -1);
    const bool complete = reported && readAll(report[0], r.Outcomes.data(), r.Outcomes.size() * sizeof(int));
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {report[0], ready[0], go[1], before.Pipe[0], before.Pipe[1], before.Unconnected, before.Unbound})
        ::close(fd);
    ASSERT_TRUE(complete) << "the child ended before its report, status " << status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    // What the kernel offers is what was put in place.
    EXPECT_EQ(r.Applied.LandlockAbi, support.LandlockAbi);
    EXPECT_EQ(r.Applied.Seccomp, support.Seccomp);
    // The filter goes to every thread, and no_new_privs with it.
    if (r.Applied.Seccomp) {
        EXPECT_GE(filtered.size(), 2u);
        for (const std::string& line : noNewPrivs) EXPECT_EQ(line, "NoNewPrivs:\t1");
        for (const std::string& line : filtered) EXPECT_EQ(line, "Seccomp:\t2");
    }
    if (r.Applied.LandlockEveryThread) {
        EXPECT_EQ(r.EarlierThread, EACCES) << "the thread started before";
    }

    for (std::size_t i = 0; i < all.size(); ++i) {
        const Probe& p = all[i];
        if (!covered(p, r.Applied)) continue;
        EXPECT_EQ(r.Outcomes[i], p.Errno)
            << p.What << ": " << (r.Outcomes[i] == 0 ? "worked" : std::strerror(r.Outcomes[i]));
    }
}

}  // namespace
