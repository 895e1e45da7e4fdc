#pragma once

#include <string>
#include <string_view>

namespace logging {

// Writes one diagnostic line to standard error: "YYYY/MM/DD HH:MM:SS text" in the local
// zone, ended by a line break. The line goes out in one write, so lines of several threads
// stay whole. Safe to call from any thread at any time, also while the process ends.
void Line(std::string_view text);

// The line exactly as Line writes it, for a given Unix time in seconds.
std::string FormatLine(long long unixSeconds, std::string_view text);

}  // namespace logging
