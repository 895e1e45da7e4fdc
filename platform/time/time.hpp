#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/time/duration.hpp"

// Points in time with a zone, calendar arithmetic in the proleptic Gregorian calendar, and
// reading text by a fixed set of date and time layouts. Civil dates are computed here for
// any year; the C library is asked only for the offset of the local zone at an instant, so
// the TZ variable is honoured (it is re-read on every local lookup).
namespace times {

// The offset east of UTC and the abbreviation that a zone uses at one instant.
struct ZoneOffset {
    int Seconds = 0;
    std::string Abbreviation;

    friend bool operator==(const ZoneOffset&, const ZoneOffset&) = default;
};

// UTC, the process's local zone, or a fixed offset east of UTC that carries an abbreviation
// as its name. Cheap to copy.
class Zone {
public:
    Zone() = default;  // UTC

    static Zone UTC();
    static Zone Local();
    static Zone Fixed(int offsetSeconds, std::string abbreviation);

    bool IsUTC() const { return kind == Kind::Utc; }
    bool IsLocal() const { return kind == Kind::Local; }
    bool IsFixed() const { return kind == Kind::Fixed; }

    // The offset and abbreviation in effect at `unixSeconds` (seconds since 1970-01-01 UTC).
    ZoneOffset Lookup(std::int64_t unixSeconds) const;

    // "UTC", "Local", or a fixed zone's abbreviation.
    std::string Name() const;

    // Same kind, and for fixed zones the same offset and abbreviation.
    friend bool operator==(const Zone&, const Zone&) = default;

private:
    enum class Kind { Utc, Local, Fixed };

    Kind kind = Kind::Utc;
    int offset = 0;
    std::string abbreviation;
};

// Calendar fields of a point read in its zone. Month 1-12, Day 1-31, Weekday 0 (Sunday) to
// 6, YearDay 1-366.
struct Civil {
    std::int64_t Year = 1;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Nanosecond = 0;
    int Weekday = 1;
    int YearDay = 1;
    ZoneOffset Offset;
};

// An instant with nanosecond precision and the zone its calendar fields are read in. The
// default value is the zero instant, 00:00 UTC on 1 January of year 1. Instants saturate at
// the ends of the signed 64-bit range of seconds since 1970 instead of wrapping.
class Time {
public:
    Time();

    // The current time in the local zone.
    static Time Now();

    // `seconds` since 1970-01-01 UTC plus `nanos` (any value, normalised), held in `zone`.
    static Time Unix(std::int64_t seconds, std::int64_t nanos = 0, Zone zone = Zone());

    // The instant whose clock reads the given fields in `zone`. Fields outside their usual
    // ranges are normalised (month 13 is January of the next year, day 0 the last day of the
    // previous month, hour 24 the next day). A local clock time that occurs twice gives the
    // earlier instant; one skipped by a change of offset is read with the offset in effect
    // before the change, so it lands just after it.
    static Time Date(std::int64_t year, int month, int day, int hour, int minute, int second, int nanosecond,
                     const Zone& zone);

    std::int64_t UnixSeconds() const { return seconds; }
    int Nanos() const { return nanos; }  // 0 to 999999999
    const Zone& GetZone() const { return zone; }
    bool IsZero() const;

    // Calendar fields in the point's own zone.
    Civil Fields() const;
    std::int64_t Year() const { return Fields().Year; }
    int Month() const { return Fields().Month; }
    int Day() const { return Fields().Day; }
    int Hour() const { return Fields().Hour; }
    int Minute() const { return Fields().Minute; }
    int Second() const { return Fields().Second; }
    int Nanosecond() const { return nanos; }
    ZoneOffset Offset() const { return zone.Lookup(seconds); }

    // The same instant held in another zone.
    Time In(const Zone& z) const;
    Time Local() const { return In(Zone::Local()); }
    Time UTC() const { return In(Zone::UTC()); }

    // The instant `d` later (earlier when negative), in the same zone.
    Time Add(Duration d) const;

    // The span from `other` to this instant, saturated to the range of Duration.
    Duration Sub(const Time& other) const;

    // Adds years, months and days to the calendar date in the point's zone, keeping its
    // clock time, then normalises (January 31 plus one month is March 3, or March 2 in a
    // leap year). For the local zone the offset is looked up again at the new date.
    Time AddDate(int years, int months, int days) const;

    bool Equal(const Time& other) const { return seconds == other.seconds && nanos == other.nanos; }
    bool Before(const Time& other) const;
    bool After(const Time& other) const { return other.Before(*this); }

    // Same instant and same zone.
    friend bool operator==(const Time&, const Time&) = default;

    // "YYYY-MM-DD" in the point's zone (years below 0 with a leading "-").
    std::string DateText() const;

    // "YYYY-MM-DD hh:mm:ss[.fraction] +hhmm ABBR" in the point's zone, the fraction without
    // trailing zeros; for diagnostics and tests.
    std::string String() const;

    // "YYYY-MM-DDThh:mm:ss[.fraction]Z" or with "+hh:mm" / "-hh:mm" for other offsets.
    std::string RFC3339() const;

private:
    std::int64_t seconds;
    std::int32_t nanos = 0;
    Zone zone;
};

// Days in `month` (1-12) of `year` in the proleptic Gregorian calendar.
int DaysIn(std::int64_t year, int month);
bool IsLeap(std::int64_t year);

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar (month 1-12,
// day 1-31), negative before it, for any year within ±10^12. Years before year 1 count
// back without a gap: year 0 is 1 BC, a leap year.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);

// One element of a date and time layout.
enum class Element {
    Month,         // exactly two digits, 01-12
    Day,           // exactly two digits, a day of its month and year
    Year4,         // exactly four digits
    Year2,         // exactly two digits: 69-99 are 1969-1999, 00-68 are 2000-2068
    Hour,          // one or two digits, 0-23
    Minute,        // exactly two digits, 00-59
    Second,        // exactly two digits, 00-59
    Fraction,      // optional: '.' or ',' and one or more digits (nanoseconds; more are cut)
    Offset,        // '+' or '-', two-digit hours and two-digit minutes
    Abbreviation,  // three capitals, four or five capitals ending in T, or GMT+h / GMT-hh
    Dash,          // '-'
    Slash,         // '/'
    Colon,         // ':'
    Space,         // ' '
};

struct Layout {
    std::string_view Name;  // how errors name the layout, for example "hour:minute"
    std::span<const Element> Elements;
};

// The thirteen layouts that date and time texts are tried against, in order: month-first
// dates with four- then two-digit years, year-first dates likewise, a full date and time with
// offset and abbreviation, then times of day with and without zone.
extern const std::span<const Layout> layouts;

// Reads `text` by one layout; the whole text must be consumed. A text without zone gives a
// point in UTC. With an offset the point is in the local zone when the local zone has that
// offset and abbreviation at that instant, in UTC for "+0000 UTC", and otherwise in a fixed
// zone of that offset named by the abbreviation. A date alone gives midnight; a time of day
// alone gives that clock time on January 1 of year 0. Errors:
//   parsing time "TEXT" as "LAYOUT": cannot parse "REST" as "ELEMENT"
//   parsing time "TEXT": extra text: "REST"
//   parsing time "TEXT": FIELD out of range
[[nodiscard]] base::Result<Time> ParseLayout(const Layout& layout, std::string_view text);

// Tries `layouts` in order: the point read by the first layout that reads `text`, or the
// error of the last layout.
[[nodiscard]] base::Result<Time> ParseAnyLayout(std::string_view text);

}  // namespace times
