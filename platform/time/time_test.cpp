/*
 * Checks the conversion between calendar fields and instants, date and duration arithmetic, text
 * output and zone lookups. Expected values are written out in tables or counted forward a day at a
 * time, so they do not come from the conversion under test. The LocalZone tests keep a ScopedZone
 * alive around their lookups, because a local point stores no offset and asks for it again
 * whenever its fields are read.
 */
#include "platform/time/time.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/scoped_zone.hpp"

namespace {

using namespace std::chrono_literals;
using support::ScopedZone;
using times::Civil;
using times::Time;
using times::Zone;

// The ends of the range of seconds, where instants must stop instead of wrapping.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

std::string civilText(std::int64_t year, int month, int day, int hour, int minute, int second) {
    return std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day) + " " + std::to_string(hour) +
           ":" + std::to_string(minute) + ":" + std::to_string(second);
}

// Leaves out nanoseconds, weekday, day of the year and offset, so a comparison of two such texts
// does not cover them.
std::string civilText(const Civil& c) { return civilText(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second); }

TEST(Calendar, KnownInstantsAndWeekdays) {
    struct Case {
        std::int64_t year;
        int month, day;
        // Seconds at midnight UTC. For 2000-02-29, 951,782,400 / 86,400 is day 11,016; day 0 was a
        // Thursday (4), and (11,016 + 4) mod 7 gives weekday 2.
        std::int64_t unix;
        int weekday;
        int yearDay;
    };
    // clang-format off
    const Case cases[] = {
        {1970, 1, 1, 0, 4, 1},
        {2000, 1, 1, 946'684'800, 6, 1},
        {2000, 2, 29, 951'782'400, 2, 60},
        {2000, 12, 31, 978'220'800, 0, 366},
        {1969, 12, 31, -86'400, 3, 365},
        {1900, 3, 1, -2'203'891'200, 4, 60},  // 1900 is no leap year
        {1, 1, 1, -62'135'596'800, 1, 1},
        {0, 1, 1, -62'167'219'200, 6, 1},
        {0, 12, 31, -62'135'683'200, 0, 366},  // year 0 is a leap year
        {-1, 1, 1, -62'198'755'200, 5, 1},
        {9999, 12, 31, 253'402'214'400, 5, 365},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Time t = Time::Date(c.year, c.month, c.day, 0, 0, 0, 0, Zone::UTC());
        EXPECT_EQ(t.UnixSeconds(), c.unix) << c.year << "-" << c.month << "-" << c.day;
        // Starts from the table's seconds, not from t, so an error in Date cannot cancel out an
        // opposite one in Fields.
        const Civil f = Time::Unix(c.unix).Fields();
        EXPECT_EQ(f.Year, c.year) << c.unix;
        EXPECT_EQ(f.Month, c.month) << c.unix;
        EXPECT_EQ(f.Day, c.day) << c.unix;
        EXPECT_EQ(f.Weekday, c.weekday) << c.unix;
        EXPECT_EQ(f.YearDay, c.yearDay) << c.unix;
    }
}

TEST(Calendar, EveryDayOfFourCenturiesRoundTrips) {
    // 400 years repeat the Gregorian cycle; walk them a day at a time from 1600 on.
    Time t = Time::Date(1600, 1, 1, 12, 0, 0, 0, Zone::UTC());
    // The expected date is kept by hand and leans only on DaysIn for the month lengths.
    std::int64_t year = 1600;
    int month = 1, day = 1;
    // 400 years of 365 days are 146,000, and 97 of those years are leap: 100 multiples of 4, less
    // 4 centuries, plus 1 multiple of 400.
    for (int i = 0; i < 146'097; ++i) {
        const Civil c = t.Fields();
        // ASSERT stops at the first wrong day; EXPECT would go on and could report thousands that
        // follow from it.
        ASSERT_EQ(civilText(c), civilText(year, month, day, 12, 0, 0)) << "day " << i;
        ASSERT_EQ(Time::Date(year, month, day, 12, 0, 0, 0, Zone::UTC()), t) << "day " << i;
        t = t.Add(24h);
        if (++day > times::DaysIn(year, month)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    }
    // The loop compares before it steps, so the result of the last step is checked only here.
    EXPECT_EQ(t.DateText(), "2000-01-01");
}

TEST(Calendar, DaysFromCivilCountsEveryDayAcrossYearZero) {
    // Before year 1 the count must keep going down by one a day; division that rounds
    // towards zero instead of down breaks it at the start of every negative 400-year era.
    EXPECT_EQ(times::DaysFromCivil(1970, 1, 1), 0);
    // Fixes the absolute count for the walk below. January 1 of year 0 is day -719,528
    // (-62,167,219,200 / 86,400), and 31 + 29 days later is March 1.
    EXPECT_EQ(times::DaysFromCivil(0, 3, 1), -719'468);
    // Only this starting value is taken from the function; each later one is the previous plus
    // one. The range passes the years -800, -400, 0, 400 and 800.
    std::int64_t expected = times::DaysFromCivil(-801, 1, 1);
    for (std::int64_t year = -801; year <= 801; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= times::DaysIn(year, month); ++day) {
                ASSERT_EQ(times::DaysFromCivil(year, month, day), expected) << year << "-" << month << "-" << day;
                ++expected;
            }
        }
    }
    EXPECT_EQ(times::DaysFromCivil(-400, 1, 1) - times::DaysFromCivil(0, 1, 1), -146'097);
}

TEST(Calendar, ZeroValueIsYearOneInUtc) {
    const Time zero;
    EXPECT_TRUE(zero.IsZero());
    EXPECT_EQ(zero.String(), "0001-01-01 00:00:00 +0000 UTC");
    // One nanosecond later the seconds are unchanged, so IsZero has to look at the nanoseconds
    // too.
    EXPECT_FALSE(zero.Add(1ns).IsZero());
}

// Months carry into years before days are counted: month 0 of 2021 is December 2020, -12 is
// December 2019, and so -13 is November 2019. Nanoseconds carry upwards in the same way: 59 s plus
// 1,000,000,000 ns makes the next minute.
TEST(Date, NormalisesFieldsOutsideTheirRanges) {
    struct Case {
        std::int64_t year;
        int month, day, hour, minute, second, nanos;
        std::string_view want;
    };
    // clang-format off
    const Case cases[] = {
        {2021, 13, 1, 0, 0, 0, 0, "2022-01-01 00:00:00 +0000 UTC"},
        {2021, 0, 1, 0, 0, 0, 0, "2020-12-01 00:00:00 +0000 UTC"},
        {2021, -13, 1, 0, 0, 0, 0, "2019-11-01 00:00:00 +0000 UTC"},
        {2021, 3, 0, 0, 0, 0, 0, "2021-02-28 00:00:00 +0000 UTC"},
        {2020, 3, 0, 0, 0, 0, 0, "2020-02-29 00:00:00 +0000 UTC"},
        {2021, 2, 29, 0, 0, 0, 0, "2021-03-01 00:00:00 +0000 UTC"},
        {2021, 1, 32, 0, 0, 0, 0, "2021-02-01 00:00:00 +0000 UTC"},
        {2021, 1, 1, 24, 0, 0, 0, "2021-01-02 00:00:00 +0000 UTC"},
        {2021, 1, 1, 0, -1, 0, 0, "2020-12-31 23:59:00 +0000 UTC"},
        {2021, 1, 1, 0, 0, 59, 1'000'000'000, "2021-01-01 00:01:00 +0000 UTC"},
        {2021, 1, 1, 0, 0, 0, -1, "2020-12-31 23:59:59.999999999 +0000 UTC"},
        {1, 1, 0, 0, 0, 0, 0, "0000-12-31 00:00:00 +0000 UTC"},
        {0, 1, 0, 0, 0, 0, 0, "-0001-12-31 00:00:00 +0000 UTC"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Time t = Time::Date(c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanos, Zone::UTC());
        EXPECT_EQ(t.String(), c.want);
    }
}

// The day is carried over only after years and months are added: 2020-02-29 plus one year is first
// 2021-02-29, which does not exist and becomes March 1, while plus four years it stays February
// 29.
TEST(AddDate, NormalisesAndKeepsTheClockTime) {
    struct Case {
        std::int64_t year;
        int month, day;
        int addYears, addMonths, addDays;
        std::string_view want;
    };
    // clang-format off
    const Case cases[] = {
        {2021, 1, 31, 0, 1, 0, "2021-03-03"},
        {2020, 1, 31, 0, 1, 0, "2020-03-02"},
        {2020, 2, 29, 1, 0, 0, "2021-03-01"},
        {2020, 2, 29, 4, 0, 0, "2024-02-29"},
        {2021, 12, 31, 0, 0, 1, "2022-01-01"},
        {2000, 3, 1, 0, 0, -1, "2000-02-29"},
        {1900, 3, 1, 0, 0, -1, "1900-02-28"},
        {0, 3, 1, 0, 0, -1, "0000-02-29"},
        {1, 1, 1, 0, 0, -1, "0000-12-31"},
        {2021, 1, 15, 0, -1, 0, "2020-12-15"},
        {2021, 1, 15, 0, 24, 0, "2023-01-15"},
        {2021, 5, 15, -2021, 0, 0, "0000-05-15"},
        {0, 1, 1, 2024, 5, 9, "2024-06-10"},
        {2021, 1, 1, 0, 0, 365, "2022-01-01"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A zone away from UTC shows that the date moves in the point's own zone, and the half
        // second that the fraction is kept.
        const Time t = Time::Date(c.year, c.month, c.day, 10, 30, 15, 500'000'000, Zone::Fixed(3600, "XST"));
        const Time moved = t.AddDate(c.addYears, c.addMonths, c.addDays);
        EXPECT_EQ(moved.String(), std::string(c.want) + " 10:30:15.5 +0100 XST")
            << t.String() << " + " << c.addYears << "y " << c.addMonths << "m " << c.addDays << "d";
    }
}

TEST(AddDate, HugeCountsSaturateInsteadOfWrapping) {
    const Time t = Time::Date(2021, 1, 1, 0, 0, 0, 0, Zone::UTC());
    // Month 1 or day 1 plus this count no longer fits in an int, so the sum needs a wider type.
    // Negating it is fine, as int reaches one further below zero.
    const int big = std::numeric_limits<int>::max();
    EXPECT_TRUE(t.AddDate(big, big, big).After(t));
    EXPECT_TRUE(t.AddDate(-big, -big, -big).Before(t));
    // That many days are about 5.9 million years: the instant still fits in 64-bit seconds, but
    // the span does not fit in Duration.
    EXPECT_EQ(t.AddDate(0, 0, big).Sub(t), times::Duration::max());
}

TEST(Add, SaturatesAtTheEndsOfTime) {
    // With the nanoseconds at their highest too, one more would carry into seconds that have no
    // room, so both parts must stay as they are.
    const Time last = Time::Unix(int64Max, 999'999'999);
    const Time first = Time::Unix(int64Min, 0);
    EXPECT_EQ(last.Add(1ns), last);
    EXPECT_EQ(last.Add(times::Duration::max()), last);
    EXPECT_EQ(first.Add(-1ns), first);
    EXPECT_EQ(first.Add(times::Duration::min()), first);
    // The true distance is about 2^64 seconds, so even the plain difference of the two seconds
    // values would overflow.
    EXPECT_EQ(last.Sub(first), times::Duration::max());
    EXPECT_EQ(first.Sub(last), times::Duration::min());
    // Fields of the extreme instants still come out without overflow, in any offset.
    EXPECT_GT(last.In(Zone::Fixed(14 * 3600, "XT")).Year(), 292'000'000'000);
    // The signs matter: an eastern offset is added at the top end and a western one taken off at
    // the bottom, so each sum leaves the 64-bit range.
    EXPECT_LT(first.In(Zone::Fixed(-12 * 3600, "YT")).Year(), -292'000'000'000);
}

TEST(Add, CarriesNanosecondsBothWays) {
    const Time t = Time::Unix(100, 999'999'999);
    EXPECT_EQ(t.Add(1ns).UnixSeconds(), 101);
    EXPECT_EQ(t.Add(1ns).Nanos(), 0);
    // 100.999999999 s less 1.999999999 s is exactly 99 s.
    EXPECT_EQ(t.Add(-1'999'999'999ns).UnixSeconds(), 99);
    EXPECT_EQ(t.Add(-1'999'999'999ns).Nanos(), 0);
    EXPECT_EQ(t.Add(-2s).Sub(t), -2s);
    // Nanos stays within 0 to 999,999,999, so a negative count borrows a whole second: 5 s less 1
    // ns is 4 s and 999,999,999 ns.
    EXPECT_EQ(Time::Unix(5, -1).UnixSeconds(), 4);
    EXPECT_EQ(Time::Unix(5, -1).Nanos(), 999'999'999);
}

TEST(Text, DateStringAndRfc3339InTheOwnZone) {
    const Time t = Time::Date(2011, 8, 19, 23, 45, 30, 120'000'000, Zone::UTC());
    EXPECT_EQ(t.DateText(), "2011-08-19");
    EXPECT_EQ(t.String(), "2011-08-19 23:45:30.12 +0000 UTC");
    EXPECT_EQ(t.RFC3339(), "2011-08-19T23:45:30.12Z");
    const Time india = t.In(Zone::Fixed(5 * 3600 + 1800, "IST"));
    EXPECT_EQ(india.DateText(), "2011-08-20");
    EXPECT_EQ(india.String(), "2011-08-20 05:15:30.12 +0530 IST");
    EXPECT_EQ(india.RFC3339(), "2011-08-20T05:15:30.12+05:30");
    // With an empty abbreviation, String ends after the offset, without a trailing space.
    const Time west = Time::Date(2011, 8, 19, 1, 0, 0, 0, Zone::Fixed(-9 * 3600 - 1800, ""));
    EXPECT_EQ(west.String(), "2011-08-19 01:00:00 -0930");
    EXPECT_EQ(west.RFC3339(), "2011-08-19T01:00:00-09:30");
    EXPECT_EQ(Time::Date(12345, 1, 2, 0, 0, 0, 0, Zone::UTC()).DateText(), "12345-01-02");
    EXPECT_EQ(Time::Date(-44, 3, 15, 0, 0, 0, 0, Zone::UTC()).DateText(), "-0044-03-15");
}

TEST(Zones, InKeepsTheInstantAndEqualityNeedsTheZone) {
    const Time t = Time::Date(2011, 8, 19, 12, 0, 0, 0, Zone::UTC());
    const Time f = t.In(Zone::Fixed(-3600, "WAT"));
    EXPECT_TRUE(f.Equal(t));
    EXPECT_NE(f, t);
    EXPECT_EQ(f.UTC(), t);
    EXPECT_EQ(f.Hour(), 11);
    EXPECT_EQ(f.Offset(), (times::ZoneOffset{-3600, "WAT"}));
    EXPECT_EQ(Zone::Fixed(0, "UTC").Name(), "UTC");
    // Equality and IsUTC go by the kind of zone, so a fixed zone with UTC's offset and name is
    // still not UTC.
    EXPECT_FALSE(Zone::Fixed(0, "UTC").IsUTC());
    EXPECT_TRUE(Zone().IsUTC());
    EXPECT_EQ(Zone::Local().Name(), "Local");
}

TEST(LocalZone, FollowsTzAsItChanges) {
    const Time winter = Time::Date(2021, 1, 15, 12, 0, 0, 0, Zone::UTC());
    const Time summer = Time::Date(2021, 7, 15, 12, 0, 0, 0, Zone::UTC());
    struct Case {
        // POSIX offsets count west as positive, so "<+0530>-5:30" is five and a half hours east.
        const char* tz;
        times::ZoneOffset winter, summer;
    };
    // clang-format off
    const Case cases[] = {
        {"UTC0", {0, "UTC"}, {0, "UTC"}},
        {support::westRules, {-5 * 3600, "EST"}, {-4 * 3600, "EDT"}},
        {support::eastRules, {3600, "CET"}, {7200, "CEST"}},
        {"<+0530>-5:30", {5 * 3600 + 1800, "+0530"}, {5 * 3600 + 1800, "+0530"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        ScopedZone zone(c.tz);
        // Both instants were made before TZ was set. Local only marks the point as local, and
        // Offset then does the lookup under the current rules.
        EXPECT_EQ(winter.Local().Offset(), c.winter) << c.tz;
        EXPECT_EQ(summer.Local().Offset(), c.summer) << c.tz;
        EXPECT_TRUE(Time::Now().GetZone().IsLocal());
    }
}

TEST(LocalZone, ClockTimesAroundChangesOfOffset) {
    ScopedZone zone(support::westRules);
    struct Case {
        int month, day, hour, minute;
        // The clocks go back at 06:00 UTC on November 7, so 01:30 (first time, -4) and 02:30 (-5)
        // lie two hours apart: 05:30 and 07:30 UTC.
        std::string_view want;  // the instant in UTC
    };
    // clang-format off
    const Case cases[] = {
        {1, 15, 12, 0, "2021-01-15 17:00:00 +0000 UTC"},
        {7, 15, 12, 0, "2021-07-15 16:00:00 +0000 UTC"},
        // 02:30 on March 14 does not exist: read with the winter offset it is 03:30 summer time.
        {3, 14, 2, 30, "2021-03-14 07:30:00 +0000 UTC"},
        // 01:30 on November 7 happens twice: the first, in summer time.
        {11, 7, 1, 30, "2021-11-07 05:30:00 +0000 UTC"},
        {11, 7, 2, 30, "2021-11-07 07:30:00 +0000 UTC"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Time t = Time::Date(2021, c.month, c.day, c.hour, c.minute, 0, 0, Zone::Local());
        EXPECT_EQ(t.UTC().String(), c.want);
        EXPECT_TRUE(t.GetZone().IsLocal());
    }
    EXPECT_EQ(Time::Date(2021, 3, 14, 2, 30, 0, 0, Zone::Local()).String(), "2021-03-14 03:30:00 -0400 EDT");
}

TEST(LocalZone, AddDateLooksTheOffsetUpAgain) {
    ScopedZone zone(support::eastRules);
    const Time before = Time::Date(2021, 3, 27, 12, 0, 0, 0, Zone::Local());
    const Time after = before.AddDate(0, 0, 1);
    EXPECT_EQ(after.String(), "2021-03-28 12:00:00 +0200 CEST");
    // Noon to noon is 23 hours across the spring change; adding 24 hours instead would land on
    // 13:00.
    EXPECT_EQ(after.Sub(before), 23h);
    EXPECT_EQ(after.AddDate(0, 8, 0).String(), "2021-11-28 12:00:00 +0100 CET");
}

TEST(LocalZone, FarYearsUseTheRules) {
    {
        // The inner block ends this zone before the next one is set up below.
        ScopedZone zone(support::westRules);
        const Time t = Time::Date(0, 1, 1, 10, 30, 0, 0, Zone::Local());
        EXPECT_EQ(t.String(), "0000-01-01 10:30:00 -0500 EST");
        EXPECT_EQ(Time::Date(1, 1, 1, 0, 0, 0, 0, Zone::Local()).UTC().String(), "0001-01-01 05:00:00 +0000 UTC");
    }
    // Leaves the test here when the zone data is absent; the checks by rule above have already
    // run.
    if (!support::HaveZoneData("America/New_York")) GTEST_SKIP() << "no zone database";
    ScopedZone zone("America/New_York");
    // Before standard time the database gives local mean time, 4:56:02 west.
    const Time t = Time::Date(0, 1, 1, 10, 30, 0, 0, Zone::Local());
    EXPECT_EQ(t.Offset(), (times::ZoneOffset{-(4 * 3600 + 56 * 60 + 2), "LMT"}));
    // The offset of 17,762 seconds is not a whole number of minutes, yet the clock must still read
    // the hour that was asked for.
    EXPECT_EQ(t.Fields().Hour, 10);
    EXPECT_EQ(Time::Date(2021, 7, 1, 10, 30, 0, 0, Zone::Local()).String(), "2021-07-01 10:30:00 -0400 EDT");
    EXPECT_EQ(Time::Date(2021, 1, 1, 10, 30, 0, 0, Zone::Local()).String(), "2021-01-01 10:30:00 -0500 EST");
}

}  // namespace
