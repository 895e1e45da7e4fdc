#include "platform/base/errno_text.hpp"

#include <cstring>

namespace base {

std::string ErrnoText(int err) {
    char buf[256];
    // The GNU form returns the text, which may or may not be in `buf`.
    return ::strerror_r(err, buf, sizeof buf);
}

}  // namespace base
