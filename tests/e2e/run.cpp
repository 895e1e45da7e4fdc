#include "tests/e2e/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/scope_exit.hpp"

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Output beyond this is read and dropped, so a runaway program cannot exhaust memory.
constexpr std::size_t maxCapture = 256u << 20;

std::string errnoText(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is there from `fd` into `out`; closes `fd` at the end of the stream (for a
// terminal, EIO once the program has closed its side).
// Reads what `fd` holds into `out` until it would block or ends; with `once`, one read
// only, so that a reader that means to go after so many lines stops close to them.
void drain(int& fd, std::string& out, bool once = false) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            const std::size_t room = maxCapture - std::min(maxCapture, out.size());
            out.append(buf, std::min(room, static_cast<std::size_t>(n)));
            if (once) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        closeFd(fd);
        return;
    }
}

// A pseudo-terminal in raw mode, so that no LF becomes CR LF and the bytes arrive as the
// program wrote them: ends[0] is the side read here, ends[1] the program's.
base::Result<> openTerminal(int (&ends)[2]) {
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&ends[0], &ends[1], nullptr, &raw, nullptr) != 0) return base::Fail(errnoText("run: openpty", errno));
    for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return {};
}

// The descriptors through which Run captures or feeds the standard streams: [0] is Run's
// end, [1] the program's; -1 where a stream is not captured. Every one still open is
// closed on destruction.
struct StreamEnds {
    int OutPipe[2] = {-1, -1};
    int ErrPipe[2] = {-1, -1};
    // The standard input is a socket so that writing to a program that has ended gives an
    // error instead of SIGPIPE.
    int InPair[2] = {-1, -1};

    StreamEnds() = default;
    StreamEnds(const StreamEnds&) = delete;
    StreamEnds& operator=(const StreamEnds&) = delete;
    ~StreamEnds() {
        for (int* fd : {&OutPipe[0], &OutPipe[1], &ErrPipe[0], &ErrPipe[1], &InPair[0], &InPair[1]}) closeFd(*fd);
    }
};

// Opens the pipes, the terminal and the socket that the command's streams ask for.
base::Result<> openStreams(const Command& command, StreamEnds& ends) {
    if (command.Out == Stream::Usual && ::pipe2(ends.OutPipe, O_CLOEXEC) != 0)
        return base::Fail(errnoText("run: pipe", errno));
    if (command.Err == Stream::Usual && ::pipe2(ends.ErrPipe, O_CLOEXEC) != 0)
        return base::Fail(errnoText("run: pipe", errno));
    if (command.Out == Stream::Terminal) RETURN_IF_ERROR(openTerminal(ends.OutPipe));
    if (command.Err == Stream::Terminal) RETURN_IF_ERROR(openTerminal(ends.ErrPipe));
    if (command.Stdin && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.InPair) != 0)
        return base::Fail(errnoText("run: socketpair", errno));
    return {};
}

// Gives the program its standard descriptors: the program's ends of `ends`, or what the
// command's streams name.
void addStreamActions(posix_spawn_file_actions_t& actions, const Command& command, const StreamEnds& ends) {
    // Each descriptor: its own end of a pipe, socket or terminal, or what `s` names.
    const auto setUp = [&](int target, Stream s, int ownEnd) {
        switch (s) {
        case Stream::Usual:
        case Stream::Terminal: posix_spawn_file_actions_adddup2(&actions, ownEnd, target); break;
        case Stream::Closed: posix_spawn_file_actions_addclose(&actions, target); break;
        case Stream::DevNull:
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
            break;
        case Stream::DevFull: posix_spawn_file_actions_addopen(&actions, target, "/dev/full", O_WRONLY, 0); break;
        }
    };
    if (command.In == Stream::Usual && !command.Stdin)
        setUp(STDIN_FILENO, Stream::DevNull, -1);
    else
        setUp(STDIN_FILENO, command.In, ends.InPair[1]);
    setUp(STDOUT_FILENO, command.Out, ends.OutPipe[1]);
    setUp(STDERR_FILENO, command.Err, ends.ErrPipe[1]);
}

// Starts the program with its streams set up from `ends`, in a process group of its own.
base::Result<pid_t> spawn(const Command& command, const StreamEnds& ends) {
    std::vector<std::string> envEntries = command.Env.Entries();
    std::vector<char*> argv;
    for (const std::string& a : command.Argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envEntries) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    base::ScopeExit destroyActions([&] { posix_spawn_file_actions_destroy(&actions); });
    addStreamActions(actions, command, ends);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    base::ScopeExit destroyAttr([&] { posix_spawnattr_destroy(&attr); });
    // A group of its own lets the time-out kill the program with everything it started;
    // the signal mask and dispositions of the test process are not passed on.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int spawned = command.Argv[0].find('/') == std::string::npos
                            ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                            : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    if (spawned != 0) return base::Fail(errnoText("run: cannot start " + command.Argv[0], spawned));
    return pid;
}

// A started program while Run waits for it: feeds its standard input, reads its outputs,
// reaps it, and kills its process group once the time-out passes.
class Watch {
public:
    Watch(const Command& command, StreamEnds& ends, pid_t pid, Clock::time_point start)
        : command(command), ends(ends), pid(pid), start(start), deadline(start + command.Timeout) {
        if (command.Stdin) input = *command.Stdin;
        if (ends.InPair[0] >= 0 && input.empty()) closeFd(ends.InPair[0]);
    }

    // Waits until the program has ended and its outputs have ended, or the bound after the
    // kill has passed.
    base::Result<RunResult> Wait() {
        while (ends.OutPipe[0] >= 0 || ends.ErrPipe[0] >= 0 || !reaped) {
            reap();
            const auto now = Clock::now();
            if (!killed && now >= deadline) {
                ::kill(-pid, SIGKILL);
                killed = true;
                result.TimedOut = true;
                drainDeadline = now + std::chrono::seconds(5);
            }
            if (now >= drainDeadline) break;
            if (command.CloseOutAfterLines > 0 && ends.OutPipe[0] >= 0 &&
                static_cast<std::size_t>(std::count(result.Out.begin(), result.Out.end(), '\n')) >=
                    command.CloseOutAfterLines)
                closeFd(ends.OutPipe[0]);
            RETURN_IF_ERROR(serveOnce(now));
        }
        if (!reaped) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
        return std::move(result);
    }

private:
    // Notes the exit of the program once it has ended, without waiting for it.
    void reap() {
        if (reaped) return;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            result.Took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        }
    }

    // Waits a little for the open streams, then reads and writes what they are ready for.
    base::Result<> serveOnce(Clock::time_point now) {
        pollfd fds[3];
        nfds_t n = 0;
        if (ends.OutPipe[0] >= 0) fds[n++] = {ends.OutPipe[0], POLLIN, 0};
        if (ends.ErrPipe[0] >= 0) fds[n++] = {ends.ErrPipe[0], POLLIN, 0};
        if (ends.InPair[0] >= 0) fds[n++] = {ends.InPair[0], POLLOUT, 0};
        // Without open outputs only the exit is awaited, which poll cannot see: look again soon.
        const auto limit =
            std::min(killed ? drainDeadline : deadline, now + std::chrono::milliseconds(n == 0 ? 5 : 50));
        const int timeoutMs = static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count()));
        const int r = ::poll(fds, n, timeoutMs);
        if (r < 0 && errno != EINTR) return base::Fail(errnoText("run: poll", errno));
        for (nfds_t i = 0; r > 0 && i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == ends.OutPipe[0])
                drain(ends.OutPipe[0], result.Out, command.CloseOutAfterLines > 0);
            else if (fds[i].fd == ends.ErrPipe[0])
                drain(ends.ErrPipe[0], result.Err);
            else if (fds[i].fd == ends.InPair[0])
                feedInput();
        }
        return {};
    }

    // Writes what the socket of the standard input takes; closes it once all is written or
    // the program no longer reads.
    void feedInput() {
        const ssize_t w = ::send(ends.InPair[0], input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) input.remove_prefix(static_cast<std::size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || input.empty())
            closeFd(ends.InPair[0]);
    }

    const Command& command;
    StreamEnds& ends;
    const pid_t pid;
    const Clock::time_point start;
    const Clock::time_point deadline;
    std::string_view input;
    RunResult result;
    bool killed = false;
    int status = 0;
    bool reaped = false;
    // After the kill the outputs are still read until they end, within a bound, in case
    // something outside the group holds them open.
    Clock::time_point drainDeadline = Clock::time_point::max();
};

}  // namespace

Environment Environment::Inherited() {
    Environment env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env.vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return env;
}

Environment& Environment::Set(std::string key, std::string value) {
    vars.insert_or_assign(std::move(key), std::move(value));
    return *this;
}

Environment& Environment::Unset(std::string_view key) {
    if (auto it = vars.find(key); it != vars.end()) vars.erase(it);
    return *this;
}

std::optional<std::string> Environment::Get(std::string_view key) const {
    auto it = vars.find(key);
    if (it == vars.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> Environment::Entries() const {
    std::vector<std::string> entries;
    entries.reserve(vars.size());
    for (const auto& [k, v] : vars) entries.push_back(k + "=" + v);
    return entries;
}

std::string RunResult::Describe() const {
    std::string text;
    if (TimedOut)
        text = "timed out";
    else if (Signal != 0)
        text = "killed by signal " + std::to_string(Signal);
    else
        text = "exit status " + std::to_string(ExitCode);
    if (!Err.empty()) text += ", standard error:\n" + Err;
    return text;
}

base::Result<RunResult> Run(const Command& command) {
    if (command.Argv.empty()) return base::Fail("run: empty argument vector");

    StreamEnds ends;
    RETURN_IF_ERROR(openStreams(command, ends));
    const auto start = Clock::now();
    ASSIGN_OR_RETURN(const pid_t pid, spawn(command, ends));
    if (command.Started) command.Started(pid);
    closeFd(ends.OutPipe[1]);
    closeFd(ends.ErrPipe[1]);
    closeFd(ends.InPair[1]);
    for (int fd : {ends.OutPipe[0], ends.ErrPipe[0], ends.InPair[0]})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return Watch(command, ends, pid, start).Wait();
}

::testing::AssertionResult CanaryAbsent(const RunResult& result, std::string_view canary) {
    if (canary.empty()) return ::testing::AssertionFailure() << "empty canary";
    if (auto at = result.Out.find(canary); at != std::string::npos)
        return ::testing::AssertionFailure() << "the password appears in standard output at byte " << at;
    if (auto at = result.Err.find(canary); at != std::string::npos)
        return ::testing::AssertionFailure() << "the password appears in standard error at byte " << at;
    return ::testing::AssertionSuccess();
}

}  // namespace e2e
