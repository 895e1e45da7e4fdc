/*
 * Reads a whole file in pieces of 64 KiB, turning a failed open or read into an error that names
 * the path.
 */
#include "args/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/errno_text.hpp"
#include "platform/base/scope_exit.hpp"

namespace args {

base::Result<std::string> ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::Fail("open " + path + ": " + base::ErrnoText(errno));
    // Closes the descriptor on each return below, failures included.
    base::ScopeExit closeFile([fd] { ::close(fd); });
    std::string content;
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal interrupted the read before data arrived, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::Fail("read " + path + ": " + base::ErrnoText(errno));
        if (n == 0) return content;
        content.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace args
