#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace times {

// A signed 64-bit count of nanoseconds.
using Duration = std::chrono::nanoseconds;

// An optional sign, then one or more pairs of a decimal number (with optional fraction) and
// a unit: ns, us (also µs, μs), ms, s, m, h. The text "0" needs no unit. Fails with
//   time: invalid duration "x"
//   time: unknown unit "u" in duration "x"
//   time: missing unit in duration "x"
// also when the total does not fit 64 bits of nanoseconds.
[[nodiscard]] base::Result<Duration> ParseDuration(std::string_view s);

// Hours, minutes and seconds as 1h30m0s, 2m0s, 1.5s; below a second 500ms, 1.5µs, 3ns; 0s.
std::string FormatDuration(Duration d);

}  // namespace times
