#pragma once

#include <string>
#include <string_view>

namespace base {

// `text` made harmless for a terminal: text from outside (mail, a server's reply) can then
// be shown there, but not take the terminal over (retitle or clear it, move the cursor,
// overwrite a line, answer queries into its input). Each control character other than TAB
// and LF, and DEL, is written in caret notation ("^[" for ESC, "^M" for CR, "^@" for NUL,
// "^?" for DEL). Each C1 control (U+0080 to U+009F as a UTF-8 sequence, or a stray byte
// 0x80 to 0x9F that belongs to no valid sequence) becomes U+FFFD. Every other byte stays
// as it is, invalid UTF-8 included.
//
// The guarantee holds for a terminal that decodes its input as UTF-8. One set to an 8-bit
// character set reads a byte 0x80 to 0x9F inside a valid sequence as a C1 control: the
// second byte of "Û" (0xC3 0x9B) is then CSI, which this leaves as it is.
std::string TerminalSafe(std::string_view text);

// The same form appended to `out`, without a text of its own on the way.
void AppendTerminalSafe(std::string& out, std::string_view text);

}  // namespace base
