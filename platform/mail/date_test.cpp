/*
 * Checks mail::ParseDate through three tests: a table of texts with the instant each must give, a
 * list of texts that must be refused, and the exact wording of both kinds of error. Expected
 * instants come from the C library through utc, so the parser's own calendar arithmetic does not
 * judge itself, and rfc3339 turns instants back into readable times for failure messages. A new
 * case needs only a new row in one of the two tables.
 */
#include <ctime>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/mail/message.hpp"

namespace {

// The instant of a UTC calendar time, by the C library, as an independent reference.
std::int64_t utc(int year, int month, int day, int hour, int minute, int second) {
    // Zeroing also clears tm_isdst, so no daylight saving time is claimed.
    std::tm t{};
    // std::tm counts years from 1900 and months from 0: 14 Mar 2023 is stored as 123, 2, 14.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm reads the fields as UTC; mktime would apply the machine's own time zone and make the
    // expected values depend on it.
    return static_cast<std::int64_t>(timegm(&t));
}

// Seconds in an hour, for the named zones: midnight EST is 5 * hours = 18000 seconds after
// midnight UTC.
constexpr std::int64_t hours = 3600;

// An instant in the RFC 3339 form of UTC ("1997-11-21T15:55:06Z"), by the C library.
std::string rfc3339(std::int64_t instant) {
    const auto t = static_cast<std::time_t>(instant);
    std::tm tm{};
    // gmtime_r gives null when the year does not fit its field; showing the raw number keeps the
    // failure message useful even for a wildly wrong result.
    if (gmtime_r(&t, &tm) == nullptr) return std::to_string(instant) + " s after the epoch";
    // Six 32-bit ints of at most 11 characters, six separators and the closing NUL need 73 bytes.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Two rows by hand: 23:32:54 at -0330 is three and a half hours later in UTC, 03:02:54 on the next
// day, and midnight at +1400 is 10:00 on the day before. The rows from EST to PDT expect a shifted
// instant, because a name dropped from the parser's table would still be read, but as UTC.
TEST(ParseDate, ReadsCurrentAndObsoleteForms) {
    struct Case {
        std::string text;
        // Seconds since 1970-01-01T00:00:00Z, negative before it.
        std::int64_t want;
    };
    // clang-format off
    const Case cases[] = {
        // Current syntax.
        {"Fri, 21 Nov 1997 09:55:06 -0600", utc(1997, 11, 21, 15, 55, 6)},
        {"Tue, 1 Jul 2003 10:52:37 +0200", utc(2003, 7, 1, 8, 52, 37)},
        {"Thu, 13 Feb 1969 23:32:54 -0330", utc(1969, 2, 14, 3, 2, 54)},
        {"Tue, 14 Mar 2023 09:26:53 -0500", utc(2023, 3, 14, 14, 26, 53)},
        {"Thu, 1 Jan 1970 00:00:00 +0000", 0},
        {"Thu, 1 Jan 1970 00:00:00 -0000", 0},
        {"14 Mar 2023 09:26:53 +0000", utc(2023, 3, 14, 9, 26, 53)},
        {"14 Mar 2023 09:26 +0000", utc(2023, 3, 14, 9, 26, 0)},
        {"Sat, 31 Dec 2016 23:59:60 +0000", utc(2017, 1, 1, 0, 0, 0)},
        {"Mon, 1 Jan 0001 00:00:00 +0000", utc(1, 1, 1, 0, 0, 0)},
        {"Fri, 31 Dec 9999 23:59:59 +0000", utc(9999, 12, 31, 23, 59, 59)},
        {"29 Feb 2000 12:00:00 +0000", utc(2000, 2, 29, 12, 0, 0)},
        // Leap days and month ends near the start of the calendar and at century years.
        {"28 Feb 0001 00:00:00 +0000", utc(1, 2, 28, 0, 0, 0)},
        {"1 Mar 0001 00:00:00 +0000", utc(1, 3, 1, 0, 0, 0)},
        {"29 Feb 0004 00:00:00 +0000", utc(4, 2, 29, 0, 0, 0)},
        {"29 Feb 1600 00:00:00 +0000", utc(1600, 2, 29, 0, 0, 0)},
        {"1 Mar 1900 00:00:00 +0000", utc(1900, 3, 1, 0, 0, 0)},
        {"1 Jan 2000 00:00:00 +1400", utc(1999, 12, 31, 10, 0, 0)},
        // Case of names, white space and folding.
        {"tue, 14 MAR 2023 09:26:53 +0000", utc(2023, 3, 14, 9, 26, 53)},
        {"  Tue ,  14   Mar\t2023  09 : 26 : 53   +0000  ", utc(2023, 3, 14, 9, 26, 53)},
        {"Tue, 14 Mar 2023\r\n 09:26:53 +0000", utc(2023, 3, 14, 9, 26, 53)},
        {"Tue, 14 Mar 2023 09:26:53+0000", utc(2023, 3, 14, 9, 26, 53)},
        {"Tue, 14 Mar 2023 9:26:53 +0000", utc(2023, 3, 14, 9, 26, 53)},
        // Two- and three-digit years.
        {"Tue, 14 Mar 23 09:26:53 +0000", utc(2023, 3, 14, 9, 26, 53)},
        {"1 Jan 49 00:00:00 +0000", utc(2049, 1, 1, 0, 0, 0)},
        {"1 Jan 50 00:00:00 +0000", utc(1950, 1, 1, 0, 0, 0)},
        {"1 Jan 99 00:00:00 +0000", utc(1999, 1, 1, 0, 0, 0)},
        {"1 Jan 00 00:00:00 +0000", utc(2000, 1, 1, 0, 0, 0)},
        {"1 Jan 103 00:00:00 +0000", utc(2003, 1, 1, 0, 0, 0)},
        // Named zones.
        {"1 Jan 2000 00:00:00 UT", utc(2000, 1, 1, 0, 0, 0)},
        {"1 Jan 2000 00:00:00 GMT", utc(2000, 1, 1, 0, 0, 0)},
        {"1 Jan 2000 00:00:00 gmt", utc(2000, 1, 1, 0, 0, 0)},
        {"1 Jan 2000 00:00:00 EST", utc(2000, 1, 1, 0, 0, 0) + 5 * hours},
        {"1 Jan 2000 00:00:00 EDT", utc(2000, 1, 1, 0, 0, 0) + 4 * hours},
        {"1 Jan 2000 00:00:00 CST", utc(2000, 1, 1, 0, 0, 0) + 6 * hours},
        {"1 Jan 2000 00:00:00 CDT", utc(2000, 1, 1, 0, 0, 0) + 5 * hours},
        {"1 Jan 2000 00:00:00 MST", utc(2000, 1, 1, 0, 0, 0) + 7 * hours},
        {"1 Jan 2000 00:00:00 MDT", utc(2000, 1, 1, 0, 0, 0) + 6 * hours},
        {"1 Jan 2000 00:00:00 PST", utc(2000, 1, 1, 0, 0, 0) + 8 * hours},
        {"1 Jan 2000 00:00:00 PDT", utc(2000, 1, 1, 0, 0, 0) + 7 * hours},
        // Military letters and unknown alphabetic zones count as UTC.
        {"1 Jan 2000 00:00:00 Z", utc(2000, 1, 1, 0, 0, 0)},
        {"1 Jan 2000 00:00:00 A", utc(2000, 1, 1, 0, 0, 0)},
        {"1 Jan 2000 00:00:00 m", utc(2000, 1, 1, 0, 0, 0)},
        {"1 Jan 2000 00:00:00 Y", utc(2000, 1, 1, 0, 0, 0)},
        {"1 Jan 2000 00:00:00 CEST", utc(2000, 1, 1, 0, 0, 0)},
        // Comments, nested and with quoted pairs, anywhere white space may stand.
        {"Tue, 14 Mar 2023 09:26:53 +0000 (UTC)", utc(2023, 3, 14, 9, 26, 53)},
        {"Tue, 14 Mar 2023 09:26:53 -0500 (Eastern (Standard) Time)", utc(2023, 3, 14, 14, 26, 53)},
        {"(day) Tue(x), 14 (y)Mar(z) 2023 09:(m)26:53 +0000", utc(2023, 3, 14, 9, 26, 53)},
        {"Tue, 14 Mar 2023 09:26:53 +0000 (a \\) b)", utc(2023, 3, 14, 9, 26, 53)},
        {"Thu,\r\n 13\r\n   Feb\r\n     1969\r\n 23:32\r\n  -0330 (Newfoundland Time)", utc(1969, 2, 14, 3, 2, 0)},
        // The day of the week is not checked against the date.
        {"Mon, 14 Mar 2023 09:26:53 +0000", utc(2023, 3, 14, 9, 26, 53)},
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto got = mail::ParseDate(c.text);
        // ADD_FAILURE records the problem and goes on, so one run reports every wrong row.
        // PrintToString shows line breaks as escapes, which keeps folded texts legible.
        if (!got)
            ADD_FAILURE() << testing::PrintToString(c.text) << " does not read: " << got.error().Text();
        else if (*got != c.want)
            ADD_FAILURE() << testing::PrintToString(c.text) << " reads as " << rfc3339(*got) << ", not "
                          << rfc3339(c.want);
    }
}

// Asks only for a refusal, not for which of the two errors. 29 Feb 1900 belongs here while 29 Feb
// 2000 reads, since a century year is a leap year only when 400 divides it. The last row passes
// its length, 25 visible characters plus a NUL, because a string built from the literal alone
// would stop at the NUL and be a valid date.
TEST(ParseDate, RefusesInvalidDates) {
    // clang-format off
    const std::string cases[] = {
        "",
        "   ",
        "yesterday",
        "Tue 14 Mar 2023 09:26:53 +0000",     // day of week without comma
        "Tuesday, 14 Mar 2023 09:26:53 +0000",
        "Tue, 14 March 2023 09:26:53 +0000",
        "Tue, 14 Foo 2023 09:26:53 +0000",
        "Tue, 114 Mar 2023 09:26:53 +0000",
        "Tue, Mar 14 2023 09:26:53 +0000",
        "Tue, 14 Mar 3 09:26:53 +0000",
        "Tue, 14 Mar 2023 09:26:53",          // no zone
        "Tue, 14 Mar 2023 09:26:53 +000",
        "Tue, 14 Mar 2023 09:26:53 +00000",
        "Tue, 14 Mar 2023 09:26:53 +0060",    // zone minutes
        "Tue, 14 Mar 2023 09:26:53 J",        // not a military zone
        "Tue, 14 Mar 2023 09:26:53 XY",
        "Tue, 14 Mar 2023 09:26:53 ABCDEF",
        "Tue, 14 Mar 2023 09:26:53 +0000 garbage",
        "Tue, 14 Mar 2023 09:26:53 +0000 (open comment",
        "Tue, 14 Mar 2023 09:26:5 +0000",
        "Tue, 14 Mar 2023 09:6:53 +0000",
        "Tue, 14 Mar 2023 0926 +0000",
        "Tue, 14 Mar 2023 09:26:53.5 +0000",
        "30 Feb 2000 00:00:00 +0000",         // day not in month
        "29 Feb 1900 00:00:00 +0000",
        "29 Feb 2023 00:00:00 +0000",
        "31 Apr 2023 00:00:00 +0000",
        "0 Jan 2023 00:00:00 +0000",
        "1 Jan 2023 24:00:00 +0000",
        "1 Jan 2023 23:60:00 +0000",
        "1 Jan 2023 23:59:61 +0000",
        "1 Jan 0000 00:00:00 +0000",
        "1 Jan 10000 00:00:00 +0000",
        std::string("1 Jan 2023 00:00:00 +0000\0", 26),
    };
    // clang-format on
    for (const std::string& c : cases) EXPECT_FALSE(mail::ParseDate(c)) << c;
}

TEST(ParseDate, ErrorTextQuotesTheValue) {
    // 32 has two digits, so it is read as a day and fails only against the length of January; a
    // day of three digits would be malformed instead.
    auto got = mail::ParseDate("32 Jan 2023 00:00:00 +0000");
    // Ends the test on an unexpected success, as the next line reads the error.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "mail: date out of range \"32 Jan 2023 00:00:00 +0000\"");
    // Letters at the start must be a day name, and "soon" is none, so reading ends at the first
    // word.
    got = mail::ParseDate("soon");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "mail: malformed date \"soon\"");
}

}  // namespace
