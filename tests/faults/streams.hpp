#pragma once

// Running the built command with its standard descriptors set up as a test needs them:
// closed, a pipe that the test stops reading, a terminal, a device that refuses writes.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "tests/e2e/run.hpp"

namespace faults {

// What one standard descriptor of the command is.
enum class Stream {
    Closed,    // not open at all
    DevNull,   // /dev/null (reading for 0, writing for 1 and 2)
    Pipe,      // 1 and 2: a pipe whose other end the test reads
    Terminal,  // 1: the slave side of a pseudo-terminal without output processing; the test
               // reads its master side
    DevFull,   // 1: /dev/full, where every write fails with ENOSPC
};

struct Streams {
    Stream In = Stream::DevNull;
    Stream Out = Stream::Pipe;
    Stream Err = Stream::Pipe;
    // With Out a pipe: when not 0, the test closes its end of it as soon as this many lines
    // have arrived, as `| head -n N` does.
    std::size_t CloseOutAfterLines = 0;
};

struct StreamsResult {
    // What the test read from standard output (a pipe or the terminal) and standard error.
    std::string Out;
    std::string Err;
    int ExitCode = -1;
    int Signal = 0;
    bool TimedOut = false;
    // From the start until the command had ended, for a generous no-hang bound.
    std::chrono::milliseconds Took{0};

    std::string Describe() const;
};

// Starts `argv` (argv[0] a path) with exactly `env` and the descriptors of `streams`, in a
// process group of its own, and waits for it to end, killing the group after `timeout`.
// Fails only when the command cannot be started.
[[nodiscard]] base::Result<StreamsResult> RunWithStreams(const std::vector<std::string>& argv,
                                                         const e2e::Environment& env, const Streams& streams,
                                                         std::chrono::milliseconds timeout);

}  // namespace faults
