/*
 * Turns text into a Time by matching it against fixed layouts, each a name and a sequence of
 * elements. A Reader walks the elements in order, takes each one off the front of the unread text
 * and stores its value. Once the text is used up, it checks the day against the month, builds the
 * clock time and moves it by the offset, if one was read. ParseAnyLayout tries the layouts in
 * table order and returns the first success or the last error, so the order decides how an
 * ambiguous text is read.
 */
#include "platform/time/time.hpp"

#include <array>
#include <optional>

#include "platform/base/ascii.hpp"
#include "platform/strconv/strconv.hpp"

namespace times {

namespace {

using base::IsDigit;

using E = Element;

constexpr std::array monthDayYear{E::Month, E::Dash, E::Day, E::Dash, E::Year4};
constexpr std::array monthDayYearSlash{E::Month, E::Slash, E::Day, E::Slash, E::Year4};
constexpr std::array monthDayYy{E::Month, E::Dash, E::Day, E::Dash, E::Year2};
constexpr std::array monthDayYySlash{E::Month, E::Slash, E::Day, E::Slash, E::Year2};
constexpr std::array yearMonthDay{E::Year4, E::Dash, E::Month, E::Dash, E::Day};
constexpr std::array yearMonthDaySlash{E::Year4, E::Slash, E::Month, E::Slash, E::Day};
constexpr std::array yyMonthDay{E::Year2, E::Dash, E::Month, E::Dash, E::Day};
constexpr std::array yyMonthDaySlash{E::Year2, E::Slash, E::Month, E::Slash, E::Day};
// Fraction has no separator before it because fraction() takes its own point and may match
// nothing.
constexpr std::array dateTimeZone{E::Year4, E::Dash,   E::Month,  E::Dash,        E::Day,    E::Space,
                                  E::Hour,  E::Colon,  E::Minute, E::Colon,       E::Second, E::Fraction,
                                  E::Space, E::Offset, E::Space,  E::Abbreviation};
// With the fraction absent this reads whatever clockSecondsZone reads. It stands earlier in the
// table, so ParseAnyLayout settles such texts here.
constexpr std::array clockFractionZone{E::Hour,     E::Colon, E::Minute, E::Colon, E::Second,
                                       E::Fraction, E::Space, E::Offset, E::Space, E::Abbreviation};
constexpr std::array clockSecondsZone{E::Hour,  E::Colon,  E::Minute, E::Colon,       E::Second,
                                      E::Space, E::Offset, E::Space,  E::Abbreviation};
constexpr std::array clockZone{E::Hour, E::Colon, E::Minute, E::Space, E::Offset, E::Space, E::Abbreviation};
constexpr std::array hourMinute{E::Hour, E::Colon, E::Minute};

// clang-format off
constexpr std::array<Layout, 13> layoutTable{{
    {"month-day-year", monthDayYear},
    {"month/day/year", monthDayYearSlash},
    {"month-day-yy", monthDayYy},
    {"month/day/yy", monthDayYySlash},
    {"year-month-day", yearMonthDay},
    {"year/month/day", yearMonthDaySlash},
    {"yy-month-day", yyMonthDay},
    {"yy/month/day", yyMonthDaySlash},
    {"year-month-day hour:minute:second[.fraction] offset zone", dateTimeZone},
    {"hour:minute:second[.fraction] offset zone", clockFractionZone},
    {"hour:minute:second offset zone", clockSecondsZone},
    {"hour:minute offset zone", clockZone},
    {"hour:minute", hourMinute},
}};
// clang-format on

std::string_view elementName(Element e) {
    switch (e) {
    case E::Month: return "month";
    case E::Day: return "day";
    case E::Year4: return "year";
    case E::Year2: return "yy";
    case E::Hour: return "hour";
    case E::Minute: return "minute";
    case E::Second: return "second";
    case E::Fraction: return ".fraction";
    case E::Offset: return "offset";
    case E::Abbreviation: return "zone";
    case E::Dash: return "-";
    case E::Slash: return "/";
    case E::Colon: return ":";
    case E::Space: return " ";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "?";
}

bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }

// Exactly `n` digits at the start of `s`, or nothing.
std::optional<int> digits(std::string_view s, std::size_t n) {
    // The length check comes first so that the loop can index freely. Digits beyond `n` are left
    // for the caller: four digits of "20201" give 2020 and leave "1".
    if (s.size() < n) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!IsDigit(s[i])) return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// The length of a zone abbreviation at the start of `s`, or 0: three capitals, four or five
// capitals ending in T, or GMT followed by a signed hour from 1 to 23 (GMT+3, GMT-11).
std::size_t abbreviationLength(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && isCapital(s[n])) ++n;
    // A size above 4 guarantees that s[4] exists. A bare "GMT+" fails this test and counts as
    // plain GMT, which leaves the "+" unread.
    if (n == 3 && s.substr(0, 3) == "GMT" && s.size() > 4 && (s[3] == '+' || s[3] == '-') && IsDigit(s[4])) {
        std::size_t end = 5;
        int hour = s[4] - '0';
        // Takes at most one more digit, so the hour stays below 100.
        if (end < s.size() && IsDigit(s[end])) hour = hour * 10 + (s[end++] - '0');
        if (hour >= 1 && hour <= 23 && s[4] != '0') return end;
        // A bad hour refuses the whole abbreviation and does not fall back to GMT: "GMT+24" and
        // "GMT+03" both give 0.
        return 0;
    }
    if (n == 3) return 3;
    if ((n == 4 || n == 5) && s[n - 1] == 'T') return n;
    return 0;
}

// Good for one Read(): the call uses up `rest`, and fraction() adds to `nanosecond`. The layout
// and the characters behind `text` must outlive the object, which copies neither.
class Reader {
public:
    Reader(const Layout& layout, std::string_view text) : layout(layout), text(text), rest(text) {}

    base::Result<Time> Read() {
        for (Element e : layout.Elements) RETURN_IF_ERROR(element(e));
        if (!rest.empty())
            return base::Fail("parsing time " + strconv::Quote(text) + ": extra text: " + strconv::Quote(rest));
        // Checked only now because the year can follow the day in the text. February 29 passes for
        // 2020 and fails for 2021.
        if (day > DaysIn(year, month)) return outOfRange("day");

        const Time clockTime = Time::Date(year, month, day, hour, minute, second, nanosecond, Zone::UTC());
        if (!hasZone) return clockTime;
        // The fields were read as if they were UTC, so the offset is taken away to get the true
        // instant: 10:00 at -0400 becomes 14:00 UTC.
        const Time instant = clockTime.Add(-std::chrono::seconds(offset));
        const ZoneOffset local = Zone::Local().Lookup(instant.UnixSeconds());
        // Both must agree at that very instant, or a summer date marked with the winter offset
        // would print with a different clock time. This test precedes the UTC one, so a local zone
        // that is itself UTC gives a local Time.
        if (local.Seconds == offset && local.Abbreviation == abbreviation) return instant.Local();
        if (offset == 0 && abbreviation == "UTC") return instant;
        return instant.In(Zone::Fixed(offset, abbreviation));
    }

private:
    std::unexpected<base::Error> cannotParse(Element e) const {
        // Quotes `rest` as it stands, so the message shows where reading stopped.
        return base::Fail("parsing time " + strconv::Quote(text) + " as " + strconv::Quote(layout.Name) +
                          ": cannot parse " + strconv::Quote(rest) + " as " + strconv::Quote(elementName(e)));
    }

    std::unexpected<base::Error> outOfRange(std::string_view field) const {
        return base::Fail("parsing time " + strconv::Quote(text) + ": " + std::string(field) + " out of range");
    }

    // Exactly `n` digits as the field of `e`, which must lie in [lo, hi].
    base::Result<int> number(Element e, std::size_t n, int lo, int hi, std::string_view field) {
        const auto v = digits(rest, n);
        if (!v) return cannotParse(e);
        if (*v < lo || *v > hi) return outOfRange(field);
        // Removed only after both checks, so that a failed parse still quotes the field itself.
        rest.remove_prefix(n);
        return *v;
    }

    base::Result<> literal(Element e, char c) {
        if (rest.empty() || rest[0] != c) return cannotParse(e);
        rest.remove_prefix(1);
        return {};
    }

    base::Result<> element(Element e) {
        switch (e) {
        case E::Month: {
            ASSIGN_OR_RETURN(month, number(e, 2, 1, 12, "month"));
            return {};
        }
        case E::Day: {
            ASSIGN_OR_RETURN(day, number(e, 2, 1, 31, "day"));
            return {};
        }
        case E::Year4: {
            ASSIGN_OR_RETURN(year, number(e, 4, 0, 9999, "year"));
            return {};
        }
        case E::Year2: {
            ASSIGN_OR_RETURN(const int yy, number(e, 2, 0, 99, "year"));
            // Two digits cover 1969 to 2068: 69 gives 1969 and 68 gives 2068.
            year = yy >= 69 ? 1900 + yy : 2000 + yy;
            return {};
        }
        case E::Hour: {
            // Takes two digits whenever there are two, so "25:00" is out of range and not read as
            // hour 2. Otherwise one is tried, which reads "9:05" and fails on empty text.
            const std::size_t n = rest.size() >= 2 && IsDigit(rest[0]) && IsDigit(rest[1]) ? 2 : 1;
            ASSIGN_OR_RETURN(hour, number(e, n, 0, 23, "hour"));
            return {};
        }
        case E::Minute: {
            ASSIGN_OR_RETURN(minute, number(e, 2, 0, 59, "minute"));
            return {};
        }
        case E::Second: {
            ASSIGN_OR_RETURN(second, number(e, 2, 0, 59, "second"));
            return {};
        }
        case E::Fraction: return fraction();
        case E::Offset: return zoneOffset(e);
        case E::Abbreviation: {
            const std::size_t n = abbreviationLength(rest);
            if (n == 0) return cannotParse(e);
            abbreviation = std::string(rest.substr(0, n));
            rest.remove_prefix(n);
            return {};
        }
        case E::Dash: return literal(e, '-');
        case E::Slash: return literal(e, '/');
        case E::Colon: return literal(e, ':');
        case E::Space: return literal(e, ' ');
        }
        return cannotParse(e);
    }

    // '.' or ',' and one or more digits; the first nine count. Absent is fine.
    base::Result<> fraction() {
        // A point without a digit stays unread, and the Space element that follows then reports
        // it.
        if (rest.size() < 2 || (rest[0] != '.' && rest[0] != ',') || !IsDigit(rest[1])) return {};
        std::size_t i = 1;
        // The first digit is worth 100,000,000 ns, so ".25" gives 200,000,000 + 50,000,000. After
        // nine digits the scale has dropped to 0, and further digits are consumed without effect.
        int scale = 100'000'000;
        for (; i < rest.size() && IsDigit(rest[i]); ++i) {
            nanosecond += (rest[i] - '0') * scale;
            scale /= 10;
        }
        rest.remove_prefix(i);
        return {};
    }

    // A sign, two-digit hours and two-digit minutes.
    base::Result<> zoneOffset(Element e) {
        // Five characters are the sign and four digits; the size check also keeps both substr
        // calls below within bounds.
        if (rest.size() < 5 || (rest[0] != '+' && rest[0] != '-')) return cannotParse(e);
        const auto hh = digits(rest.substr(1), 2);
        const auto mm = digits(rest.substr(3), 2);
        if (!hh || !mm) return cannotParse(e);
        if (*hh > 23 || *mm > 59) return outOfRange("zone offset");
        // The sign covers hours and minutes together: "-0530" gives -(18,000 + 1,800) = -19,800
        // seconds.
        offset = (*hh * 3'600 + *mm * 60) * (rest[0] == '-' ? -1 : 1);
        // Needed because an offset of 0 is valid, so the number alone cannot tell "+0000" from no
        // offset.
        hasZone = true;
        rest.remove_prefix(5);
        return {};
    }

    const Layout& layout;
    std::string_view text;
    std::string_view rest;
    // A time of day alone falls on January 1 of year 0; a date alone at midnight.
    int year = 0;
    // Month and day start at 1 because DaysIn and Time::Date also run for layouts that hold only a
    // time of day.
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int nanosecond = 0;
    bool hasZone = false;
    int offset = 0;
    std::string abbreviation;
};

}  // namespace

// Month-first layouts precede year-first ones, so "07-12-05" is July 12, 2005.
const std::span<const Layout> layouts(layoutTable);

base::Result<Time> ParseLayout(const Layout& layout, std::string_view text) { return Reader(layout, text).Read(); }

base::Result<Time> ParseAnyLayout(std::string_view text) {
    std::optional<base::Error> last;
    for (const Layout& layout : layouts) {
        auto t = ParseLayout(layout, text);
        if (t) return t;
        // Overwritten on each failure, so a text that no layout reads is reported in terms of
        // "hour:minute", even when an earlier layout came closer.
        last = std::move(t).error();
    }
    // The table is not empty, so a loop that ends without returning has set `last`.
    return base::Fail(std::move(*last));
}

}  // namespace times
