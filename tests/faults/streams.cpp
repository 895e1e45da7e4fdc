/*
 * Starts a command with the chosen standard streams, collects what it writes and reports how it
 * ended. Pipes or a pseudo-terminal are opened first and put in place by spawn file actions; the
 * parent drops its copies of the command's ends right after the start. One loop then reads the
 * parent's ends, checks for the exit and enforces the time-out. It runs until both descriptors are
 * -1 and the process is reaped, or until a grace period after the kill is over.
 */
#include "tests/faults/streams.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/scope_exit.hpp"

namespace faults {

namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Setting `fd` to -1 makes a second call harmless, so a scope exit may go over descriptors that
// were closed earlier.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is there from `fd` into `out`; closes `fd` at its end. A terminal's master
// side ends with EIO once the command has closed the slave side.
void drain(int& fd, std::string& out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Nothing more for now: `fd` stays open for the next poll. This needs a non-blocking
        // descriptor; a blocking one would hold the read here and keep the time-out from being
        // checked.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        closeFd(fd);
        return;
    }
}

}  // namespace

std::string StreamsResult::Describe() const {
    // The time-out comes first because a run killed for it normally has a signal as well.
    std::string text = TimedOut ? "timed out"
                       : Signal != 0 ? "killed by signal " + std::to_string(Signal)
                                     : "exit status " + std::to_string(ExitCode);
    if (!Err.empty()) text += ", standard error:\n" + Err;
    return text;
}

base::Result<StreamsResult> RunWithStreams(const std::vector<std::string>& argv, const e2e::Environment& env,
                                           const Streams& streams, std::chrono::milliseconds timeout) {
    if (argv.empty()) return base::Fail("run: empty argument vector");
    // `envp` points into these strings, so they must stay alive and unchanged until the spawn.
    std::vector<std::string> envEntries = env.Entries();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envEntries) envp.push_back(e.data());
    envp.push_back(nullptr);

    // [0] is the test's end, [1] the command's.
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    base::ScopeExit closeAll([&] {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) closeFd(*fd);
    });
    // With close-on-exec the command keeps only the copies that dup2 makes on 1 and 2. If it
    // inherited the reading end too, closing ours would not break the pipe for it.
    if (streams.Out == Stream::Pipe && ::pipe2(out, O_CLOEXEC) != 0) return base::Fail(errnoText("run: pipe", errno));
    if (streams.Err == Stream::Pipe && ::pipe2(err, O_CLOEXEC) != 0) return base::Fail(errnoText("run: pipe", errno));
    if (streams.Out == Stream::Terminal) {
        // Raw mode: no LF to CR LF on output, so the test reads the bytes as written.
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&out[0], &out[1], nullptr, &raw, nullptr) != 0)
            return base::Fail(errnoText("run: openpty", errno));
        // openpty takes no close-on-exec flag, so it is set afterwards.
        for (int fd : out) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    base::ScopeExit destroyActions([&] { posix_spawn_file_actions_destroy(&actions); });
    const auto setUp = [&](int target, Stream s, int commandEnd) {
        switch (s) {
            case Stream::Closed: posix_spawn_file_actions_addclose(&actions, target); break;
            case Stream::DevNull:
                posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
                break;
            case Stream::DevFull: posix_spawn_file_actions_addopen(&actions, target, "/dev/full", O_WRONLY, 0); break;
            case Stream::Pipe:
            case Stream::Terminal: posix_spawn_file_actions_adddup2(&actions, commandEnd, target); break;
        }
    };
    setUp(STDIN_FILENO, streams.In, -1);
    setUp(STDOUT_FILENO, streams.Out, out[1]);
    setUp(STDERR_FILENO, streams.Err, err[1]);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    base::ScopeExit destroyAttr([&] { posix_spawnattr_destroy(&attr); });
    // A group of its own lets the time-out kill everything the command started; the signal
    // mask and dispositions of the test process are not passed on.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Group 0 means a new group whose number is the child's pid, which is what lets the time-out
    // signal `-pid`.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    // posix_spawn returns the error number itself, so `errno` is not used here.
    if (spawned != 0) return base::Fail(errnoText("run: cannot start " + argv[0], spawned));
    // A read reports the end only when no writing end is left open, the parent's own copy
    // included.
    closeFd(out[1]);
    closeFd(err[1]);
    for (int fd : {out[0], err[0]})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    StreamsResult result;
    const auto deadline = start + timeout;
    bool killed = false;
    bool reaped = false;
    int status = 0;
    auto drainDeadline = Clock::time_point::max();
    // The exit alone does not end the loop: a descendant that still holds a stream open keeps it
    // going until the time-out, which then sets TimedOut although the command itself has ended.
    while (out[0] >= 0 || err[0] >= 0 || !reaped) {
        if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            result.Took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        }
        const auto now = Clock::now();
        if (!killed && now >= deadline) {
            ::kill(-pid, SIGKILL);
            killed = true;
            result.TimedOut = true;
            drainDeadline = now + std::chrono::seconds(5);
        }
        if (now >= drainDeadline) break;
        // Lines are counted after a whole drain, so Out may hold more than the number asked for.
        // The command notices the closed pipe only at its next write.
        if (streams.CloseOutAfterLines > 0 && out[0] >= 0 &&
            static_cast<std::size_t>(std::count(result.Out.begin(), result.Out.end(), '\n')) >=
                streams.CloseOutAfterLines)
            closeFd(out[0]);

        pollfd fds[2];
        nfds_t n = 0;
        if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
        if (err[0] >= 0) fds[n++] = {err[0], POLLIN, 0};
        // The wait is short because poll does not report the exit. With no stream left it is just
        // a 5 ms sleep between checks; with one open and the deadline 30 ms away it is 30 ms, not
        // 50.
        const auto limit = std::min(killed ? drainDeadline : deadline, now + std::chrono::milliseconds(n == 0 ? 5 : 50));
        const int waitMs = static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count()));
        const int r = ::poll(fds, n, waitMs);
        if (r < 0 && errno != EINTR) return base::Fail(errnoText("run: poll", errno));
        for (nfds_t i = 0; r > 0 && i < n; ++i) {
            // Any event counts, not just POLLIN: a hang-up without data must reach drain, which
            // closes the descriptor and so lets the loop end.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == out[0])
                drain(out[0], result.Out);
            else
                drain(err[0], result.Err);
        }
    }
    // Reached unreaped only after the group was killed, so this blocking wait just collects the
    // status.
    if (!reaped && ::waitpid(pid, &status, 0) == pid) reaped = true;
    // Only one of the two fields is set: exit status 2 gives ExitCode 2 and Signal 0, a SIGKILL
    // leaves ExitCode at -1 and gives Signal 9.
    if (reaped && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
    if (reaped && WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
    return result;
}

}  // namespace faults
