#include "cmd/ferrow/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/errno_text.hpp"
#include "platform/base/write_all.hpp"

namespace ferrow {

base::Result<> OpenMissingStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open by now, so this one is the lowest free number and
        // open() returns it; it is moved there should anything else have taken it.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) return base::Fail("cannot open /dev/null: " + base::ErrnoText(errno));
        if (opened == fd) continue;
        const bool moved = ::dup2(opened, fd) == fd;
        const int err = errno;
        ::close(opened);
        if (!moved) return base::Fail("cannot open /dev/null: " + base::ErrnoText(err));
    }
    return {};
}

void StandardOutput::Flush() {
    // After a failure nothing more is written, whatever is appended.
    if (!failure && !gathered.empty()) {
        if (auto written = base::WriteAll(fd, gathered); !written) failure = written.error();
    }
    // The buffer keeps its room for the next blocks.
    gathered.clear();
}

}  // namespace ferrow
