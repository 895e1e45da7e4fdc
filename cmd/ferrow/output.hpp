#pragma once

#include <cstddef>
#include <optional>
#include <string>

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
// cannot be written (any other kind). Text is gathered in its buffer first and written
// with one call, so that the blocks of messages that arrived together cost one write.
class StandardOutput {
public:
    // `terminal`: the output goes to a terminal, and what is shown there must be made safe
    // for it.
    StandardOutput(int fd, bool terminal) : fd(fd), terminal(terminal) {}

    bool Terminal() const { return terminal; }

    // The text gathered to be written by the next Flush; output is appended to it in place.
    std::string& Buffer() { return gathered; }
    // Writes what was gathered, unless a write has failed before.
    void Flush();
    // How many bytes are gathered and not yet written.
    std::size_t Gathered() const { return gathered.size(); }

    bool Failed() const { return failure.has_value(); }
    // The first failed write, if any.
    const std::optional<base::Error>& Failure() const { return failure; }

private:
    int fd;
    bool terminal;
    std::string gathered;
    std::optional<base::Error> failure;
};

}  // namespace ferrow
