#pragma once

#include <optional>
#include <string_view>

#include "platform/base/error.hpp"

namespace ferrow {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is not open (0 for reading, 1
// and 2 for writing). Called before anything opens a file or a socket: otherwise the first
// one opened would take the free number, and the messages or log lines meant for a closed
// stream would go into it, into the mail connection for one. Fails with the system's
// reason when /dev/null cannot be opened.
[[nodiscard]] base::Result<> OpenMissingStandardStreams();

// Standard output of one run. It keeps the first write that fails and writes nothing after
// it, so the run can stop at once: a reader that has gone (kind Closed) or output that
// cannot be written (any other kind).
class StandardOutput {
public:
    // `terminal`: text blocks go to a terminal and are made safe for it.
    StandardOutput(int fd, bool terminal) : fd(fd), terminal(terminal) {}

    // A text block, on a terminal with its control characters shown instead of obeyed.
    void Block(std::string_view text);
    // Text written exactly as it is (the JSON array, which is escaped already).
    void Raw(std::string_view text);

    bool Failed() const { return failure.has_value(); }
    // The first failed write, if any.
    const std::optional<base::Error>& Failure() const { return failure; }

private:
    int fd;
    bool terminal;
    std::optional<base::Error> failure;
};

}  // namespace ferrow
