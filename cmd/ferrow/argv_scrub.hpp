#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

// Where a value of -p lies among the command-line words: the word at `Word` from byte
// `Offset` to its end (0 for a word of its own, past the "=" for -p=X).
struct PasswordValue {
    std::size_t Word = 0;
    std::size_t Offset = 0;

    bool operator==(const PasswordValue&) const = default;
};

// Every value of -p on a command line that the flags read without failing, in order:
// `arguments` are the words after the program name, the last `unread` of them left unread,
// and `isBoolean` tells whether a flag name is a boolean flag (which takes no separate
// value). The read words are walked as flags and their values, so a value that looks like a
// flag ("-u -p") is not taken for one. Among the unread words nothing was parsed: there the
// word after each "-p" or "--p" and the value of each "-p=" or "--p=" count, even where the
// "-p" might itself be a value, since showing a password is worse than hiding a word.
std::vector<PasswordValue> PasswordValues(std::span<const std::string> arguments, std::size_t unread,
                                          const std::function<bool(std::string_view)>& isBoolean);

// The values of -p among `unread`, words that the flags left unread, with `Word` an index
// into `unread`: the part of PasswordValues that looks at those words alone.
std::vector<PasswordValue> UnreadPasswordValues(std::span<const std::string> unread);

// Overwrites, in place, each of `values` in the process's argument vector (`argv[0]` the
// program, `argv[1 + Word]` the words) with as many '*' as it has bytes, so that the process
// listing (ps, /proc/PID/cmdline) no longer shows it. The bytes before each value and every
// other word stay as they are, and each word keeps its length and its ending NUL: the kernel
// shows the vector's memory as it stands, and a value made of NULs would show as empty words
// that were never given. Values outside the vector are passed over.
void ScrubPasswords(int argc, char** argv, const std::vector<PasswordValue>& values);

}  // namespace ferrow
