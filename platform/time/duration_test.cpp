/*
 * Checks that text and times::Duration convert into each other exactly, down to the nanosecond and
 * out to both ends of the range. The tests walk tables of rows: accepted texts are compared by
 * nanosecond count, refused texts by their whole error message. The formatting test also feeds its
 * output back to ParseDuration, so a change to the written form must stay readable by the parser.
 */
#include "platform/time/duration.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

using namespace std::chrono_literals;
using times::Duration;

// These are 9223372036854775807ns and -9223372036854775808ns. The negative side reaches one
// further, so a parser that read the magnitude as a positive Duration and then negated it would
// fail on the minDuration rows.
constexpr Duration maxDuration = Duration::max();
constexpr Duration minDuration = Duration::min();

TEST(ParseDuration, AcceptsUnitsFractionsAndSigns) {
    struct Case {
        std::string_view text;
        Duration want;
    };
    // clang-format off
    const Case cases[] = {
        {"90m", 90min},
        {"1h30m", 90min},
        {"-2.5s", -2500ms},
        {"+5ns", 5ns},
        {"1.5us", 1500ns},
        {"1.5\u00b5s", 1500ns},  // micro sign
        {"1.5\u03bcs", 1500ns},  // Greek mu
        {"500ms", 500ms},
        {"0", 0ns},
        {"-0", 0ns},
        {"+0", 0ns},
        {"0s", 0ns},
        {".5s", 500ms},
        {"1.s", 1s},
        {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
        {"1s1s", 2s},
        {"0.000000001s", 1ns},
        {"0.0000000009s", 0ns},  // below a nanosecond is cut
        {"1.00000000000000000000001h", 1h},
        {"0.1h", 6min},
        {"2562047h47m16.854775807s", maxDuration},
        {"-2562047h47m16.854775808s", minDuration},
        {"9223372036854775807ns", maxDuration},
        {"-9223372036854775808ns", minDuration},
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto got = times::ParseDuration(c.text);
        // A failed ASSERT leaves the test at once, which keeps the next line from dereferencing an
        // empty result; the rows after it are then not run.
        ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
        EXPECT_EQ(got->count(), c.want.count()) << c.text;
    }
}

// A unit runs up to the next digit or point, so the space in "1h 30m" belongs to the unknown unit
// "h ". The sum is limited as well as each part: 2000000h fits alone, but two of them exceed the
// limit of about 2562047h.
TEST(ParseDuration, RefusalsSayWhy) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // clang-format off
    const Case cases[] = {
        {"10", R"(time: missing unit in duration "10")"},
        {"1h30", R"(time: missing unit in duration "1h30")"},
        {"1.5.5s", R"(time: missing unit in duration "1.5.5s")"},
        {"5x", R"(time: unknown unit "x" in duration "5x")"},
        {"1h 30m", R"(time: unknown unit "h " in duration "1h 30m")"},
        {"1e3s", R"(time: unknown unit "e" in duration "1e3s")"},
        {"1S", R"(time: unknown unit "S" in duration "1S")"},
        {"", R"(time: invalid duration "")"},
        {"-", R"(time: invalid duration "-")"},
        {"h", R"(time: invalid duration "h")"},
        {".s", R"(time: invalid duration ".s")"},
        {" 1s", R"(time: invalid duration " 1s")"},
        {"--1s", R"(time: invalid duration "--1s")"},
        {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
        {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
        {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
        {"3000000h", R"(time: invalid duration "3000000h")"},
        {"99999999999999999999ns", R"(time: invalid duration "99999999999999999999ns")"},
        {"2000000h2000000h", R"(time: invalid duration "2000000h2000000h")"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto got = times::ParseDuration(c.text);
        ASSERT_FALSE(got) << c.text << " read as " << got->count();
        EXPECT_EQ(got.error().Text(), c.error);
    }
}

// From one second up, the lower units are written even when zero (2min gives "2m0s"); below one
// second a single unit carries the fraction.
TEST(FormatDuration, HoursMinutesSecondsOrOneSmallUnit) {
    struct Case {
        Duration d;
        std::string_view text;
    };
    // clang-format off
    const Case cases[] = {
        {0ns, "0s"},
        {90min, "1h30m0s"},
        {2min, "2m0s"},
        {1h, "1h0m0s"},
        {1500ms, "1.5s"},
        {-2500ms, "-2.5s"},
        {1s, "1s"},
        {59s + 999999999ns, "59.999999999s"},
        {61s + 1ns, "1m1.000000001s"},
        {500ms, "500ms"},
        {1ms + 1ns, "1.000001ms"},
        {1500ns, "1.5\u00b5s"},
        {1us, "1\u00b5s"},
        {3ns, "3ns"},
        {-3ns, "-3ns"},
        {999ns, "999ns"},
        {maxDuration, "2562047h47m16.854775807s"},
        {minDuration, "-2562047h47m16.854775808s"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(times::FormatDuration(c.d), c.text) << c.d.count() << "ns";
        // The round trip proves that no digit is lost, even at minDuration, and that the parser
        // accepts the micro sign the formatter writes.
        const auto back = times::ParseDuration(times::FormatDuration(c.d));
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(back->count(), c.d.count()) << c.text;
    }
}

}  // namespace
