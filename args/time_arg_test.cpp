#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "args/arg.hpp"
#include "platform/time/time.hpp"
#include "tests/support/scoped_env.hpp"

namespace args {
namespace {

using namespace std::chrono_literals;
using support::ScopedEnv;
using ::testing::HasSubstr;

// Zones that need no zone database: a zone five hours west of UTC, one an hour east, and one
// whose summer time is in effect today, whatever day the test runs on.
std::string summerTimeToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::gmtime_r(&now, &local);
    const int first = local.tm_yday > 1 ? local.tm_yday - 1 : 0;
    const int last = local.tm_yday < 364 ? local.tm_yday + 2 : 365;
    char rule[64];
    std::snprintf(rule, sizeof rule, "XST-1XDT,%d/0,%d/24", first, last);
    return rule;
}

class TimeArg : public ::testing::Test {
protected:
    void SetZone(const std::string& tz) { env.Set("TZ", tz); }

    // Offers `text` to a TIME argument, in a day that does not change during the call, and
    // returns the result together with today's local date.
    struct Outcome {
        base::Result<> result;
        Value value;
        times::Civil today;
    };
    Outcome Offer(const Value& offered) {
        // Past midnight during the call, once more: the next call cannot cross midnight too.
        for (int attempt = 0;; ++attempt) {
            const times::Civil before = times::Time::Now().Fields();
            Arg arg = NewArg(TIME, "t", "", Value("before"));
            auto r = arg.Set(offered);
            const times::Civil after = times::Time::Now().Fields();
            if (before.Day == after.Day || attempt == 1) return {std::move(r), arg.Value, after};
        }
    }

    ScopedEnv env;
};

TEST_F(TimeArg, OffsetsCountFromNowInTheLocalZone) {
    SetZone("EST5");
    struct Case {
        Value offered;
        times::Duration offset;
    };
    // clang-format off
    const Case cases[] = {
        {Value("-2h"), -2h}, {Value("0"), 0s}, {Value("1h30m"), 90min}, {Value(times::Duration(30min)), 30min},
    };
    // clang-format on
    for (const Case& c : cases) {
        const times::Time before = times::Time::Now();
        Arg arg = NewArg(TIME, "t", "", Value());
        ASSERT_TRUE(arg.Set(c.offered)) << Format(c.offered);
        const times::Time after = times::Time::Now();
        const times::Time got = arg.GetTime();
        EXPECT_TRUE(got.GetZone().IsLocal()) << Format(c.offered);
        EXPECT_FALSE(got.Before(before.Add(c.offset))) << Format(c.offered) << " gave " << got.String();
        EXPECT_FALSE(got.After(after.Add(c.offset))) << Format(c.offered) << " gave " << got.String();
    }
}

TEST_F(TimeArg, PointsInTimeAreStoredUnchanged) {
    SetZone("CET-1");
    const times::Time early = times::Time::Date(1975, 6, 1, 12, 0, 0, 5, times::Zone::Fixed(-3 * 3600, "BRT"));
    auto outcome = Offer(Value(early));
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.value, Value(early));
}

// Dates from 1980 on, and full dates with a zone, read as the first layout that takes them.
TEST_F(TimeArg, DatesAndFullTimesReadByTheFirstLayoutThatTakesThem) {
    SetZone("CET-1");
    const times::Zone utc = times::Zone::UTC();
    const times::Zone mst = times::Zone::Fixed(-7 * 3600, "MST");
    struct Case {
        std::string text;
        times::Time want;
    };
    // clang-format off
    const Case cases[] = {
        {"12-05-2007", times::Time::Date(2007, 12, 5, 0, 0, 0, 0, utc)},
        {"12/05/2007", times::Time::Date(2007, 12, 5, 0, 0, 0, 0, utc)},
        {"12-05-07", times::Time::Date(2007, 12, 5, 0, 0, 0, 0, utc)},  // month first wins
        {"07-12-05", times::Time::Date(2005, 7, 12, 0, 0, 0, 0, utc)},
        {"07/12/05", times::Time::Date(2005, 7, 12, 0, 0, 0, 0, utc)},
        {"2007-12-05", times::Time::Date(2007, 12, 5, 0, 0, 0, 0, utc)},
        {"2007/12/05", times::Time::Date(2007, 12, 5, 0, 0, 0, 0, utc)},
        {"13-05-07", times::Time::Date(2013, 5, 7, 0, 0, 0, 0, utc)},  // no month 13: year first
        {"07/13/05", times::Time::Date(2005, 7, 13, 0, 0, 0, 0, utc)},
        {"01-02-80", times::Time::Date(1980, 1, 2, 0, 0, 0, 0, utc)},
        {"01-02-68", times::Time::Date(2068, 1, 2, 0, 0, 0, 0, utc)},
        {"01-02-1980", times::Time::Date(1980, 1, 2, 0, 0, 0, 0, utc)},
        // A full date and time keeps its own offset as its zone.
        {"2007-12-05 10:30:15 -0700 MST", times::Time::Date(2007, 12, 5, 10, 30, 15, 0, mst)},
        {"2007-12-05 10:30:15.25 -0700 MST", times::Time::Date(2007, 12, 5, 10, 30, 15, 250000000, mst)},
        {"2007-12-05 10:30:15 +0100 CET", times::Time::Date(2007, 12, 5, 10, 30, 15, 0, times::Zone::Local())},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto outcome = Offer(Value(c.text));
        ASSERT_TRUE(outcome.result) << c.text << ": " << outcome.result.error().Text();
        ASSERT_TRUE(outcome.value.Holds<times::Time>()) << c.text;
        const times::Time& got = *outcome.value.If<times::Time>();
        EXPECT_EQ(got, c.want) << c.text << " gave " << got.String() << ", want " << c.want.String();
    }
}

TEST_F(TimeArg, TextNoLayoutReadsFailsWithTheLastLayoutsError) {
    SetZone("UTC0");
    const times::Layout& last = times::layouts.back();
    struct Case {
        std::string text;
        std::string part;
    };
    // clang-format off
    const Case cases[] = {
        {"10:30:15", "extra text: \":15\""},
        {"", "cannot parse"},
        {"2007-12-05 10:30", "cannot parse"},
        {"25:00", "out of range"},
        {"02-30-2020", "cannot parse"},
        {" 10:30", "cannot parse"},
        {"10:30 ", "extra text"},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto outcome = Offer(Value(c.text));
        ASSERT_FALSE(outcome.result) << '"' << c.text << "\" gave " << Format(outcome.value);
        EXPECT_EQ(outcome.result.error().Text(), times::ParseLayout(last, c.text).error().Text()) << c.text;
        EXPECT_THAT(outcome.result.error().Text(), HasSubstr(c.part)) << c.text;
        EXPECT_EQ(outcome.value, Value("before")) << c.text;
    }
}

TEST_F(TimeArg, RefusesOtherKinds) {
    for (const Value& offered : {Value(5), Value(1.5), Value(true), Value(), Value(List{})}) {
        auto outcome = Offer(offered);
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().Text(),
                  "incompatible set of type " + KindName(offered) + " for arg $T/-t type time");
        EXPECT_EQ(outcome.value, Value("before"));
    }
}

// A time of day, or a date before 1980, moves to today's local date with its clock time: a
// text without zone as local clock time, a text with an offset as that clock time at that
// offset. The result is held in the local zone.
TEST_F(TimeArg, EarlyPointsMoveToTodayKeepingTheirClockTime) {
    struct Case {
        std::string zone;
        std::string text;
        std::optional<int> ownOffset;             // seconds east of UTC that the text names
        int localHour, localMinute, localSecond;  // the clock read in the local zone
        int utcHour, utcMinute;                   // the same instant read in UTC
    };
    const std::string summer = summerTimeToday();
    // clang-format off
    const Case cases[] = {
        {"UTC0", "09:30", {}, 9, 30, 0, 9, 30},
        {"EST5", "09:30", {}, 9, 30, 0, 14, 30},
        {"CET-1", "09:30", {}, 9, 30, 0, 8, 30},
        {summer, "09:30", {}, 9, 30, 0, 7, 30},
        {"UTC0", "01-02-79", {}, 0, 0, 0, 0, 0},
        {"EST5", "01-02-79", {}, 0, 0, 0, 5, 0},
        {"CET-1", "1975-06-01", {}, 0, 0, 0, 23, 0},
        {summer, "06/01/1975", {}, 0, 0, 0, 22, 0},
        {"EST5", "09:30 +0530 IST", 19800, 23, 0, 0, 4, 0},
        {"CET-1", "09:30 +0100 CET", 3600, 9, 30, 0, 8, 30},
        {"CET-1", "09:30:15 -0500 EST", -18000, 15, 30, 15, 14, 30},
        {"UTC0", "09:30:15.5 +0200 EET", 7200, 7, 30, 15, 7, 30},
        {summer, "09:30 +0100 XST", 3600, 10, 30, 0, 8, 30},
        {"EST5", "1975-06-01 10:30:15 +0100 CET", 3600, 4, 30, 15, 9, 30},
    };
    // clang-format on
    for (const Case& c : cases) {
        SetZone(c.zone);
        const std::string label = c.text + " in " + c.zone;
        auto outcome = Offer(Value(c.text));
        ASSERT_TRUE(outcome.result) << label << ": " << outcome.result.error().Text();
        ASSERT_TRUE(outcome.value.Holds<times::Time>()) << label;
        const times::Time& got = *outcome.value.If<times::Time>();
        EXPECT_TRUE(got.GetZone().IsLocal()) << label << " gave " << got.String();
        const times::Civil local = got.Fields();
        EXPECT_EQ(local.Hour, c.localHour) << label << " gave " << got.String();
        EXPECT_EQ(local.Minute, c.localMinute) << label << " gave " << got.String();
        EXPECT_EQ(local.Second, c.localSecond) << label << " gave " << got.String();
        const times::Civil utc = got.UTC().Fields();
        EXPECT_EQ(utc.Hour, c.utcHour) << label << " gave " << got.String();
        EXPECT_EQ(utc.Minute, c.utcMinute) << label << " gave " << got.String();

        // The calendar date is today's local date, read at the text's own offset if it has one.
        const times::Civil date = c.ownOffset ? got.In(times::Zone::Fixed(*c.ownOffset, "OWN")).Fields() : local;
        EXPECT_EQ(date.Year, outcome.today.Year) << label << " gave " << got.String();
        EXPECT_EQ(date.Month, outcome.today.Month) << label << " gave " << got.String();
        EXPECT_EQ(date.Day, outcome.today.Day) << label << " gave " << got.String();
    }
}

}  // namespace
}  // namespace args
