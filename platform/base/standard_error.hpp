#pragma once

#include <string_view>

namespace base {

// Writes `text` to standard error, in as many writes as it takes. When standard error is a
// terminal the text goes through TerminalSafe first, so that text from outside (a server's
// refusal, a log line that quotes one) is shown there instead of obeyed; a pipe or a file
// gets the exact bytes. Whether it is a terminal is decided once, at the first call, and
// holds for the rest of the run. A standard error that cannot be written loses the text:
// there is nowhere else to say so. Safe from any thread.
void WriteStderr(std::string_view text);

}  // namespace base
