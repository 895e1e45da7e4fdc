#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Writes `text` to standard error, in as many writes as it takes. Every text registered with
// HideOnStandardError is replaced by "***" first. When standard error is a terminal the text
// then goes through TerminalSafe, so that text from outside (a server's refusal, a log line
// that quotes one) is shown there instead of obeyed; a pipe or a file gets the exact bytes.
// Whether it is a terminal is decided once, at the first call, and holds for the rest of the
// run. A standard error that cannot be written loses the text: there is nowhere else to say
// so. Safe from any thread.
void WriteStderr(std::string_view text);

// From now on every write through WriteStderr shows each of `secrets` (the forms in which a
// password may come back from a server) as "***"; empty texts among them are left out. Each
// call replaces the texts of the one before, and an empty list hides nothing again. Safe
// from any thread; a write already under way keeps the texts it started with.
void HideOnStandardError(std::vector<std::string> secrets);

// `text` with every one of `secrets` replaced by "***", scanning from the left and taking the
// longest text that matches at each place. Texts that are empty are never matched.
std::string Hidden(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace base
