#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>

#include "platform/base/error.hpp"

namespace e2e {

// The exact environment of a process started by Run: nothing of the test's own
// environment reaches the process unless it is put here.
class Environment {
public:
    // No variables at all.
    static Environment Empty() { return {}; }
    // A copy of the calling process's environment.
    static Environment Inherited();

    Environment& Set(std::string key, std::string value);
    Environment& Unset(std::string_view key);
    std::optional<std::string> Get(std::string_view key) const;

    // "KEY=VALUE" entries, sorted by key.
    std::vector<std::string> Entries() const;

private:
    std::map<std::string, std::string, std::less<>> vars;
};

// What a standard descriptor of the process is instead of the usual one (the standard
// input fed from Command::Stdin or /dev/null, the outputs captured through pipes).
enum class Stream {
    Usual,
    Closed,    // not open at all
    DevNull,   // /dev/null, for reading (0) or writing (1, 2)
    DevFull,   // standard output only: /dev/full, where every write fails with ENOSPC
    Terminal,  // standard output or standard error: a pseudo-terminal of its own without
               // output processing, whose other side is captured, so the bytes arrive as
               // they were written
};

struct Command {
    // Argv[0] is the program: a path, or a name looked up in the PATH of the test process.
    std::vector<std::string> Argv;
    Environment Env;
    // Written to the standard input, which is then closed; without it the standard input
    // is /dev/null.
    std::optional<std::string> Stdin;
    // After this the process and everything in its process group are killed.
    std::chrono::milliseconds Timeout{60000};
    Stream In = Stream::Usual;
    Stream Out = Stream::Usual;
    Stream Err = Stream::Usual;
    // When not 0, the captured standard output is closed as soon as this many lines have
    // arrived, as `| head -n N` does; what came with the last of them is kept.
    std::size_t CloseOutAfterLines = 0;
    // Called once with the process ID as soon as the process has started, on the thread that
    // runs it and before Run waits for it, so that a test can look at the running process
    // from another thread. Run reaps it only once it has ended, so the ID stays its own.
    std::function<void(pid_t)> Started = nullptr;
};

struct RunResult {
    std::string Out;
    std::string Err;
    // The exit status when the process exited; -1 otherwise.
    int ExitCode = -1;
    // The signal that ended the process, 0 when it exited.
    int Signal = 0;
    // The process did not end within the time-out and was killed.
    bool TimedOut = false;
    // From the start until the process had ended, for reports and no-hang bounds.
    std::chrono::milliseconds Took{0};

    // "exit status 1", "killed by signal 11" or "timed out", then the standard error, for
    // failure messages.
    std::string Describe() const;
};

// Starts the command in a process group of its own, captures its standard output and
// standard error, and waits for it to end, killing its process group once the time-out
// passes. Fails only when the process cannot be started; every way it ends is a result.
// Any thread may call it.
[[nodiscard]] base::Result<RunResult> Run(const Command& command);

// Succeeds when `canary` (a password) appears in neither output of `result`. The failure
// message says where it was found without repeating the surrounding output.
::testing::AssertionResult CanaryAbsent(const RunResult& result, std::string_view canary);

}  // namespace e2e
