/*
 * Checks which texts the time layouts read, which layout wins, what point in time and zone result,
 * and the exact wording of each refusal. Some tests go through ParseAnyLayout, where table order
 * matters; others pick one layout by position to reach errors that a later layout's error would
 * hide. Tests whose results depend on the local zone set it first with a ScopedZone.
 */
#include "platform/time/time.hpp"

#include <gtest/gtest.h>

#include "tests/support/scoped_zone.hpp"

namespace {

using support::ScopedZone;
using times::Time;
using times::Zone;

// The 1-based order of the first layout that reads `text`, or 0.
std::size_t firstReader(std::string_view text) {
    // Stops at the first success, as ParseAnyLayout does, but keeps the position, which that
    // function does not report.
    for (std::size_t i = 0; i < times::layouts.size(); ++i)
        if (times::ParseLayout(times::layouts[i], text)) return i + 1;
    return 0;
}

TEST(Layouts, ThirteenInTheirOrder) {
    // The other tests name layouts by position, so adding or moving one changes what their numbers
    // mean.
    ASSERT_EQ(times::layouts.size(), 13u);
    EXPECT_EQ(times::layouts.back().Name, "hour:minute");
}

// Each text, the layout that reads it first, and the point it gives (in UTC as the local zone).
TEST(Layouts, FirstLayoutThatReadsTheText) {
    // Fixes the local zone so that the result does not depend on the machine. The object needs a
    // name: an unnamed temporary would be gone before the first row.
    ScopedZone zone("UTC0");
    struct Case {
        std::string_view text;
        // Number 11 is missing from the rows because layout 10, whose fraction is optional, reads
        // the same texts first.
        std::size_t layout;
        std::string_view want;
    };
    // clang-format off
    const Case cases[] = {
        {"12-05-2007", 1, "2007-12-05 00:00:00 +0000 UTC"},
        {"02-29-2020", 1, "2020-02-29 00:00:00 +0000 UTC"},
        {"12/05/2007", 2, "2007-12-05 00:00:00 +0000 UTC"},
        // Month first before year first: both of these would also read as year-month-day.
        {"12-05-07", 3, "2007-12-05 00:00:00 +0000 UTC"},
        {"07-12-05", 3, "2005-07-12 00:00:00 +0000 UTC"},
        {"01-02-79", 3, "1979-01-02 00:00:00 +0000 UTC"},
        {"01-02-80", 3, "1980-01-02 00:00:00 +0000 UTC"},
        {"01-02-68", 3, "2068-01-02 00:00:00 +0000 UTC"},
        {"01-02-69", 3, "1969-01-02 00:00:00 +0000 UTC"},
        {"01-02-00", 3, "2000-01-02 00:00:00 +0000 UTC"},
        {"01-02-99", 3, "1999-01-02 00:00:00 +0000 UTC"},
        {"12/05/07", 4, "2007-12-05 00:00:00 +0000 UTC"},
        {"2007-12-05", 5, "2007-12-05 00:00:00 +0000 UTC"},
        {"0000-02-29", 5, "0000-02-29 00:00:00 +0000 UTC"},
        {"2007/12/05", 6, "2007-12-05 00:00:00 +0000 UTC"},
        // A month of 13 or more sends a two-digit text on to the year-first layouts.
        {"13-12-05", 7, "2013-12-05 00:00:00 +0000 UTC"},
        {"99-12-31", 7, "1999-12-31 00:00:00 +0000 UTC"},
        {"13/12/05", 8, "2013-12-05 00:00:00 +0000 UTC"},
        {"2007-12-05 10:30:15 -0500 EST", 9, "2007-12-05 10:30:15 -0500 EST"},
        {"2007-12-05 10:30:15.123456789 +0530 IST", 9, "2007-12-05 10:30:15.123456789 +0530 IST"},
        {"2007-12-05 10:30:15,25 +0100 CET", 9, "2007-12-05 10:30:15.25 +0100 CET"},
        {"2007-12-05 10:30:15.1234567891 +0100 CET", 9, "2007-12-05 10:30:15.123456789 +0100 CET"},
        {"2007-12-05 9:30:15 +0100 CEST", 9, "2007-12-05 09:30:15 +0100 CEST"},
        {"2007-12-05 10:30:15 +0300 GMT+3", 9, "2007-12-05 10:30:15 +0300 GMT+3"},
        {"10:30:15 +0100 CET", 10, "0000-01-01 10:30:15 +0100 CET"},
        {"9:05:00.25 -0800 PST", 10, "0000-01-01 09:05:00.25 -0800 PST"},
        {"10:30 +0200 EET", 12, "0000-01-01 10:30:00 +0200 EET"},
        {"10:30", 13, "0000-01-01 10:30:00 +0000 UTC"},
        {"9:05", 13, "0000-01-01 09:05:00 +0000 UTC"},
        {"0:00", 13, "0000-01-01 00:00:00 +0000 UTC"},
        {"23:59", 13, "0000-01-01 23:59:00 +0000 UTC"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Checks the position apart from the value, since two layouts can give the same point in
        // time. "13-12-05" fails layout 3 on month 13 and reaches layout 7, which reads it as
        // 2013-12-05.
        EXPECT_EQ(firstReader(c.text), c.layout) << c.text;
        const auto t = times::ParseAnyLayout(c.text);
        ASSERT_TRUE(t) << c.text << ": " << t.error().Text();
        // The printed form covers the date, the clock, the fraction and the zone at once. A tenth
        // fraction digit is dropped, so ".1234567891" prints as ".123456789".
        EXPECT_EQ(t->String(), c.want) << c.text;
    }
}

TEST(Layouts, TextsWithoutZoneAreInUtcWhateverTheLocalZone) {
    // A zone east of UTC, so that a text wrongly taken as local time would not come out as UTC.
    ScopedZone zone(support::eastRules);
    for (std::string_view text : {"12-05-2007", "10:30", "07-12-05"}) {
        const auto t = times::ParseAnyLayout(text);
        ASSERT_TRUE(t) << text;
        EXPECT_TRUE(t->GetZone().IsUTC()) << text;
    }
}

// "hour:minute" is tried last, so its error is the one that remains. For "2007-12-05 10:30" it
// takes "20" as the hour and then finds "07-12-05 10:30" where the colon belongs.
TEST(Layouts, RefusalsGiveTheLastLayoutsError) {
    ScopedZone zone("UTC0");
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // clang-format off
    const Case cases[] = {
        {"10:30:15", R"(parsing time "10:30:15": extra text: ":15")"},
        {"", R"(parsing time "" as "hour:minute": cannot parse "" as "hour")"},
        {"25:00", R"(parsing time "25:00": hour out of range)"},
        {"10:60", R"(parsing time "10:60": minute out of range)"},
        {"10:30 ", R"(parsing time "10:30 ": extra text: " ")"},
        {" 10:30", R"(parsing time " 10:30" as "hour:minute": cannot parse " 10:30" as "hour")"},
        {"1:5", R"(parsing time "1:5" as "hour:minute": cannot parse "5" as "minute")"},
        {"10.30", R"(parsing time "10.30" as "hour:minute": cannot parse ".30" as ":")"},
        // A date with a time of day but without seconds and zone.
        {"2007-12-05 10:30",
         R"(parsing time "2007-12-05 10:30" as "hour:minute": cannot parse "07-12-05 10:30" as ":")"},
        // February 30 is refused by the date layouts, and no later layout reads it.
        {"02-30-2020", R"(parsing time "02-30-2020" as "hour:minute": cannot parse "-30-2020" as ":")"},
        {"12-5-2007", R"(parsing time "12-5-2007" as "hour:minute": cannot parse "-5-2007" as ":")"},
        {"10:30 +0100 ABCD", R"(parsing time "10:30 +0100 ABCD": extra text: " +0100 ABCD")"},
        {"10:30\n", R"(parsing time "10:30\n": extra text: "\n")"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto t = times::ParseAnyLayout(c.text);
        // The message is built only when the assertion fails, which is when `t` holds a Time to
        // print.
        ASSERT_FALSE(t) << c.text << " read as " << t->String();
        // The expected texts are raw strings, so the "\n" in the last row is a backslash and an n:
        // the message must escape the newline.
        EXPECT_EQ(t.error().Text(), c.error);
    }
}

// Runs one layout at a time, so that range errors which ParseAnyLayout would replace become
// visible. The leap year rows cover each rule: 2020 has a February 29, 1900 does not, 2000 does.
// In layout 7, "00-02-29" is in 2000 and passes, while "01-02-29" is in 2001 and fails.
TEST(Layouts, FieldRangesOfSingleLayouts) {
    struct Case {
        std::size_t layout;  // 1-based
        std::string_view text;
        std::string_view error;  // empty when the text is read
    };
    // clang-format off
    const Case cases[] = {
        {1, "02-29-2020", ""},
        {1, "02-29-2021", R"(parsing time "02-29-2021": day out of range)"},
        {1, "02-30-2020", R"(parsing time "02-30-2020": day out of range)"},
        {1, "04-31-2020", R"(parsing time "04-31-2020": day out of range)"},
        {1, "12-31-2020", ""},
        {1, "12-32-2020", R"(parsing time "12-32-2020": day out of range)"},
        {1, "12-00-2020", R"(parsing time "12-00-2020": day out of range)"},
        {1, "13-01-2020", R"(parsing time "13-01-2020": month out of range)"},
        {1, "00-01-2020", R"(parsing time "00-01-2020": month out of range)"},
        {1, "1-01-2020", R"(parsing time "1-01-2020" as "month-day-year": cannot parse "1-01-2020" as "month")"},
        {1, "01-01-20", R"(parsing time "01-01-20" as "month-day-year": cannot parse "20" as "year")"},
        {1, "01-01-20201", R"(parsing time "01-01-20201": extra text: "1")"},
        {5, "1900-02-29", R"(parsing time "1900-02-29": day out of range)"},
        {5, "2000-02-29", ""},
        {7, "00-02-29", ""},  // 2000
        {7, "01-02-29", R"(parsing time "01-02-29": day out of range)"},
        {9, "2007-12-05 10:30:15 +2400 XYZ",
         R"(parsing time "2007-12-05 10:30:15 +2400 XYZ": zone offset out of range)"},
        {9, "2007-12-05 10:30:15 +0160 XYZ",
         R"(parsing time "2007-12-05 10:30:15 +0160 XYZ": zone offset out of range)"},
        {9, "2007-12-05 10:30:15 +01 XYZ",
         R"(parsing time "2007-12-05 10:30:15 +01 XYZ" as "year-month-day hour:minute:second[.fraction] offset zone": )"
         R"(cannot parse "+01 XYZ" as "offset")"},
        {9, "2007-12-05 10:30:15. +0100 XYZ",
         R"(parsing time "2007-12-05 10:30:15. +0100 XYZ" as )"
         R"("year-month-day hour:minute:second[.fraction] offset zone": cannot parse ". +0100 XYZ" as " ")"},
        {9, "2007-12-05 10:30:60 +0100 XYZ", R"(parsing time "2007-12-05 10:30:60 +0100 XYZ": second out of range)"},
        {11, "10:30:15 +0100 CET", ""},
        {11, "10:30:15.5 +0100 CET",
         R"(parsing time "10:30:15.5 +0100 CET" as "hour:minute:second offset zone": )"
         R"(cannot parse ".5 +0100 CET" as " ")"},
        {12, "24:00 +0100 CET", R"(parsing time "24:00 +0100 CET": hour out of range)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The rows count from 1 and the span from 0. No local zone is set here because it affects
        // neither the errors nor whether a text is read.
        const auto t = times::ParseLayout(times::layouts[c.layout - 1], c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(t) << c.text << ": " << t.error().Text();
            // Skips the checks below, which expect a failure and would call error() on a good
            // result.
            continue;
        }
        ASSERT_FALSE(t) << c.text << " read as " << t->String();
        EXPECT_EQ(t.error().Text(), c.error);
    }
}

// The abbreviation ends the text, so a partial match fails too: "GMT+" is read as GMT and leaves
// "+" as extra text. "ABCDET" has six capitals, one more than the longest accepted form.
TEST(Layouts, ZoneAbbreviations) {
    struct Case {
        std::string_view abbreviation;
        bool read;
    };
    // clang-format off
    const Case cases[] = {
        {"CET", true},     {"UTC", true},     {"CEST", true},   {"AEST", true},  {"ABCDT", true},
        {"GMT+3", true},   {"GMT-11", true},  {"GMT+23", true}, {"GMT", true},   {"ABCD", false},
        {"ABCDE", false},  {"ABCDET", false}, {"UT", false},    {"cet", false},  {"Cet", false},
        {"GMT+03", false}, {"GMT+24", false}, {"GMT+0", false}, {"GMT+", false}, {"", false},
    };
    // clang-format on
    const times::Layout& layout = times::layouts[11];  // hour:minute offset zone
    for (const Case& c : cases) {
        // The offset stays +0100 even beside "GMT+3" or "UTC", because the reader does not compare
        // the abbreviation with the offset.
        const std::string text = "10:30 +0100 " + std::string(c.abbreviation);
        const auto t = times::ParseLayout(layout, text);
        EXPECT_EQ(bool(t), c.read) << text << (t ? "" : ": " + t.error().Text());
        if (t) {
            // Holds under any local zone: the local zone is chosen only if its abbreviation is the
            // same, and otherwise the fixed zone carries the one from the text.
            EXPECT_EQ(t->Offset().Abbreviation, c.abbreviation);
        }
    }
}

// A text with an offset is in the local zone when that zone has the same offset and
// abbreviation at that instant; otherwise in a fixed zone, always at the same instant.
TEST(Layouts, OffsetsMatchTheLocalZoneOnlyWhenBothAgree) {
    // The rows differ in one part at a time. In the western zone in January, "-0500 EST" is local,
    // while "-0500 XST" has the right offset but the wrong name and becomes fixed. With "UTC0",
    // "+0000 UTC" counts as local and not as UTC, because the local zone is compared first.
    struct Case {
        const char* tz;
        std::string_view text;
        enum { Local, Utc, Fixed } zone;
        std::string_view utc;
    };
    // clang-format off
    const Case cases[] = {
        {support::westRules, "2021-07-15 10:00:00 -0400 EDT", Case::Local, "2021-07-15 14:00:00 +0000 UTC"},
        {support::westRules, "2021-01-15 10:00:00 -0500 EST", Case::Local, "2021-01-15 15:00:00 +0000 UTC"},
        // Standard time's offset and name in summer: not what the local zone uses then.
        {support::westRules, "2021-07-15 10:00:00 -0500 EST", Case::Fixed, "2021-07-15 15:00:00 +0000 UTC"},
        {support::westRules, "2021-01-15 10:00:00 -0500 XST", Case::Fixed, "2021-01-15 15:00:00 +0000 UTC"},
        {support::westRules, "2021-01-15 10:00:00 +0000 UTC", Case::Utc, "2021-01-15 10:00:00 +0000 UTC"},
        {support::westRules, "10:30 -0500 EST", Case::Local, "0000-01-01 15:30:00 +0000 UTC"},
        {support::eastRules, "2021-07-15 10:00:00 +0200 CEST", Case::Local, "2021-07-15 08:00:00 +0000 UTC"},
        {support::eastRules, "2021-07-15 10:00:00 +0100 CET", Case::Fixed, "2021-07-15 09:00:00 +0000 UTC"},
        {"UTC0", "2021-01-15 10:00:00 +0000 UTC", Case::Local, "2021-01-15 10:00:00 +0000 UTC"},
        {"UTC0", "2021-01-15 10:00:00 +0000 GMT", Case::Fixed, "2021-01-15 10:00:00 +0000 UTC"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Made anew for each row, so that every text is read under its own zone. The rules carry
        // no history, so the row with only a time of day finds EST even in year 0.
        ScopedZone zone(c.tz);
        const auto t = times::ParseAnyLayout(c.text);
        ASSERT_TRUE(t) << c.text << ": " << t.error().Text();
        // Converting to UTC compares the instant alone, whichever zone was chosen: 10:00 -0400
        // must print as 14:00.
        EXPECT_EQ(t->UTC().String(), c.utc) << c.tz << " " << c.text;
        const Zone& z = t->GetZone();
        // All three are checked so that exactly one kind of zone holds for each row.
        EXPECT_EQ(z.IsLocal(), c.zone == Case::Local) << c.tz << " " << c.text;
        EXPECT_EQ(z.IsUTC(), c.zone == Case::Utc) << c.tz << " " << c.text;
        EXPECT_EQ(z.IsFixed(), c.zone == Case::Fixed) << c.tz << " " << c.text;
    }
}

// Repeats the local match with a named zone, whose abbreviations come from the system's zone
// database and not from a rule string in TZ.
TEST(Layouts, ZoneDatabaseAbbreviationsMatchTheLocalZone) {
    // Skipping leaves the test here, so a machine without the database reports a skip and not a
    // failure.
    if (!support::HaveZoneData("Europe/Berlin")) GTEST_SKIP() << "no zone database";
    ScopedZone zone("Europe/Berlin");
    const auto summer = times::ParseAnyLayout("2021-07-15 10:00:00 +0200 CEST");
    ASSERT_TRUE(summer);
    EXPECT_TRUE(summer->GetZone().IsLocal());
    // The clock and abbreviation now come from the local zone's own lookup, so equal text shows
    // that the zone agrees with what was read.
    EXPECT_EQ(summer->String(), "2021-07-15 10:00:00 +0200 CEST");
}

}  // namespace
