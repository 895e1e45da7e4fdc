#pragma once

#include <string_view>

#include "platform/base/error.hpp"

namespace base {

// Writes all of `text` to the descriptor `fd`, in as many writes as it takes. A write cut
// short by a signal (EINTR) is tried again, and on a descriptor set to non-blocking mode
// it waits until the descriptor takes more (EAGAIN). Any other failure stops the writing
// with the system's reason as the text ("Broken pipe", "No space left on device"); its
// kind is Closed when the reader has gone (EPIPE), so callers can tell a reader that
// stopped listening from output that could not be written. Safe from any thread; the
// writes of concurrent callers may interleave when `text` needs more than one write.
[[nodiscard]] Result<> WriteAll(int fd, std::string_view text);

}  // namespace base
