#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

// Readers and writers of numbers, booleans and quoted text. Reading failures name the
// operation, quote the text and give the reason, for example
//   strconv.Atoi: parsing "4.0": invalid syntax
// with kind Syntax or Range, so callers can tell the two reasons apart without the text.
namespace strconv {

// An optional sign and one or more decimal digits, within the signed 64-bit range.
[[nodiscard]] base::Result<std::int64_t> Atoi(std::string_view s);

// Integers as command-line flags write them: an optional sign, then decimal digits, "0x"
// hexadecimal, "0o" or leading-zero octal, or "0b" base-2 digits, with single underscores
// between digits or after the prefix. Operation name "ParseInt".
[[nodiscard]] base::Result<std::int64_t> ParseIntAnyBase(std::string_view s);

// Exactly one of 1 t T TRUE true True / 0 f F FALSE false False. Operation "ParseBool".
[[nodiscard]] base::Result<bool> ParseBool(std::string_view s);

// A floating-point number rounded to the nearest value of `bitSize` (32 or 64) bits:
// decimal with optional fraction and exponent, hexadecimal with a "p" exponent, the words
// inf, infinity and nan in any case, an optional sign, single underscores between digits.
// A magnitude beyond the range fails with kind Range. Operation "ParseFloat".
[[nodiscard]] base::Result<double> ParseFloat(std::string_view s, int bitSize);

// The fewest digits that read back as the same value of `bitSize` bits, in exponent form
// (1e+06, 1e-05) when the decimal exponent is below -4 or 6 or more; +Inf, -Inf, NaN.
std::string FormatFloat(double v, int bitSize);

// The text in double quotes with special characters escaped, as %q writes it: \a \b \f \n
// \r \t \v \\ and \" by name, other control bytes and bytes that are not valid UTF-8 as \xhh,
// other code points that are not printable as \uhhhh or \Uhhhhhhhh; printable text is kept.
std::string Quote(std::string_view s);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

}  // namespace strconv
