/*
 * Loops over write, dropping from the view what each call took, so a retry resumes at the first
 * unwritten byte.
 */
#include "platform/base/write_all.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/errno_text.hpp"

namespace base {

Result<> WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // The text is not empty here, so retrying on a zero count could loop forever.
        if (n == 0) return Fail("write made no progress");
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // A descriptor that another process set to non-blocking mode: wait for room.
            pollfd p{fd, POLLOUT, 0};
            // Poll also returns on a hang-up or error; revents goes unread because the next write
            // reports the reason.
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return Fail(ErrnoText(errno));
            continue;
        }
        return Fail(ErrnoText(err), err == EPIPE ? Error::Kind::Closed : Error::Kind::Generic);
    }
    return {};
}

}  // namespace base
