#include "platform/base/standard_error.hpp"

#include <unistd.h>

#include "platform/base/terminal.hpp"
#include "platform/base/write_all.hpp"

namespace base {

void WriteStderr(std::string_view text) {
    // A plain bool, so a thread still writing while the process ends uses no destroyed object.
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (terminal) {
        (void)WriteAll(STDERR_FILENO, TerminalSafe(text));
        return;
    }
    (void)WriteAll(STDERR_FILENO, text);
}

}  // namespace base
