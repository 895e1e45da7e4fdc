/*
 * Converts between text such as 1h30m and a signed nanosecond count. Reading takes number-and-unit
 * pairs off the front of the text, sums their magnitudes and applies the sign last. Writing picks
 * the unit by size and, from one second up, builds the text from the seconds leftwards. Both work
 * on unsigned magnitudes, because that of the minimum does not fit the signed type.
 */
#include "platform/time/duration.hpp"

#include <array>
#include <cstdint>

#include "platform/base/ascii.hpp"
#include "platform/strconv/strconv.hpp"

namespace times {

namespace {

using base::IsDigit;

constexpr std::uint64_t magnitudeLimit = std::uint64_t{1} << 63;  // of the minimum Duration

struct Unit {
    std::string_view Name;
    std::uint64_t Nanos;
};

// clang-format off
constexpr std::array<Unit, 8> units{{
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},  // Greek small letter mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};
// clang-format on

std::unexpected<base::Error> invalid(std::string_view original) {
    return base::Fail("time: invalid duration " + strconv::Quote(original));
}

// `v` in units of 10^-`precision`, as "int[.frac]" with the fraction's trailing zeros dropped.
std::string withFraction(std::uint64_t v, int precision) {
    std::uint64_t scale = 1;
    for (int i = 0; i < precision; ++i) scale *= 10;
    std::string out = std::to_string(v / scale);
    std::uint64_t frac = v % scale;
    if (frac == 0) return out;
    // Starting from zeros keeps the leading ones: 1050 at precision 3 leaves 50, stored as "050"
    // and trimmed to give 1.05.
    std::string digits(static_cast<std::size_t>(precision), '0');
    for (int i = precision - 1; i >= 0; --i) {
        digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    digits.erase(digits.find_last_not_of('0') + 1);
    return out + "." + digits;
}

}  // namespace

base::Result<Duration> ParseDuration(std::string_view s) {
    const std::string_view original = s;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "0") return Duration(0);
    // Catches empty text and a lone sign, which would otherwise skip the loop and read as zero.
    if (s.empty()) return invalid(original);

    std::uint64_t total = 0;  // magnitude, at most magnitudeLimit
    while (!s.empty()) {
        if (!IsDigit(s[0]) && s[0] != '.') return invalid(original);

        // Whole part, refused once it passes the largest magnitude.
        std::uint64_t whole = 0;
        std::size_t i = 0;
        for (; i < s.size() && IsDigit(s[i]); ++i) {
            const auto digit = static_cast<std::uint64_t>(s[i] - '0');
            // Tested before multiplying, so whole cannot wrap. After 922337203685477580 a digit 8
            // reaches the limit exactly and a 9 is refused.
            if (whole > (magnitudeLimit - digit) / 10) return invalid(original);
            whole = whole * 10 + digit;
        }
        const bool hasWhole = i > 0;

        // Fraction: up to 19 digits count; further digits are below any unit's precision.
        std::uint64_t frac = 0;
        std::uint64_t scale = 1;
        bool hasFrac = false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            for (; i < s.size() && IsDigit(s[i]); ++i) {
                hasFrac = true;
                // Stops at 10^19, the largest power of ten in 64 bits; later digits are still
                // consumed.
                if (scale < 10'000'000'000'000'000'000u) {
                    frac = frac * 10 + static_cast<std::uint64_t>(s[i] - '0');
                    scale *= 10;
                }
            }
        }
        if (!hasWhole && !hasFrac) return invalid(original);

        // The unit runs to the next digit or point, so "1h 5m" fails on the unit "h ".
        std::size_t u = i;
        while (u < s.size() && s[u] != '.' && !IsDigit(s[u])) ++u;
        const std::string_view unitName = s.substr(i, u - i);
        if (unitName.empty()) return base::Fail("time: missing unit in duration " + strconv::Quote(original));
        const Unit* unit = nullptr;
        for (const Unit& candidate : units)
            if (candidate.Name == unitName) unit = &candidate;
        if (unit == nullptr)
            return base::Fail("time: unknown unit " + strconv::Quote(unitName) + " in duration " +
                              strconv::Quote(original));
        s.remove_prefix(u);

        // The exact product, truncated to whole nanoseconds.
        __extension__ using Wide = unsigned __int128;
        // 128 bits hold any whole part times an hour. For 1.5h this is 3.6e12 + 5 * 3.6e12 / 10 =
        // 5.4e12.
        const Wide value = Wide{whole} * unit->Nanos + Wide{frac} * unit->Nanos / scale;
        // Comparing with the room left avoids overflow in the sum and proves that value fits 64
        // bits.
        if (value > magnitudeLimit - total) return invalid(original);
        total += static_cast<std::uint64_t>(value);
    }
    // Unsigned negation wraps, so a total of 2^63 becomes the minimum Duration.
    if (negative) return Duration(static_cast<std::int64_t>(0 - total));
    // Without a minus sign, 2^63 is one too many.
    if (total > magnitudeLimit - 1) return invalid(original);
    return Duration(static_cast<std::int64_t>(total));
}

std::string FormatDuration(Duration d) {
    const std::int64_t n = d.count();
    if (n == 0) return "0s";
    const bool negative = n < 0;
    // Negating n itself would overflow for the minimum.
    const std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::string out = negative ? "-" : "";
    if (u < 1'000) return out + std::to_string(u) + "ns";
    if (u < 1'000'000) return out + withFraction(u, 3) + "\u00b5s";
    if (u < 1'000'000'000) return out + withFraction(u, 6) + "ms";

    const std::uint64_t seconds = u / 1'000'000'000;
    // 90.5 seconds leaves 30 whole seconds plus the fraction here, giving "30.5s", and the minute
    // is put in front below.
    std::string text = withFraction(seconds % 60 * 1'000'000'000 + u % 1'000'000'000, 9) + "s";
    const std::uint64_t minutes = seconds / 60;
    if (minutes > 0) {
        // Written even when zero if hours follow, so 3600 seconds give 1h0m0s.
        text = std::to_string(minutes % 60) + "m" + text;
        const std::uint64_t hours = minutes / 60;
        if (hours > 0) text = std::to_string(hours) + "h" + text;
    }
    return out + text;
}

}  // namespace times
