#pragma once

#include <string>
#include <string_view>

namespace ferrow {

// A value from outside (an endpoint, a user name, a path, a command-line word) as it goes
// into a line of advice: as it is when it is a plain word of printable ASCII, quoted and
// escaped otherwise, so that it cannot break or hide the line.
std::string Shown(std::string_view s);

}  // namespace ferrow
