#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ferrow {

// The line, without its line end, that names the command-line words the flags left unread
// and the command therefore ignores: "ferrow: ignored arguments after the flags: " and the
// words, each shown as the lines of advice show values from outside. When the first of them
// is a boolean value and the word before it a boolean flag without "=", as in "-json false",
// the line adds how such a flag takes its value. A value of -p among them (the word after
// "-p" or "--p", what follows "-p=" or "--p=") is shown as "***". Nothing when no word was
// left.
//
// `arguments` are the words after the program name, of a command line that the flags read
// without failing; the last `unread` of them are those left. `isBoolean` tells whether a
// flag name is a boolean flag.
std::optional<std::string> IgnoredArguments(std::span<const std::string> arguments, std::size_t unread,
                                            const std::function<bool(std::string_view)>& isBoolean);

// The line, without its line end, that ends the run before any connection when one of the
// unread words names the -imap or -pop3 flag in a form the flag syntax accepts (-imap,
// --imap, -imap=X, --imap=X): the endpoint the user gave was not read, and going on would
// log in with the password at an endpoint the user did not choose. Nothing when no unread
// word names either.
std::optional<std::string> IgnoredEndpoint(std::span<const std::string> unread);

}  // namespace ferrow
