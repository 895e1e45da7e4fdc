#include "platform/time/time.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>

namespace times {

namespace {

__extension__ using Wide = __int128;

constexpr std::int64_t secondsPerDay = 86'400;
constexpr std::int64_t nanosPerSecond = 1'000'000'000;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// Seconds from 1970-01-01 to 0001-01-01, both UTC.
constexpr std::int64_t zeroInstant = -62'135'596'800;

// Years far beyond what 64 bits of seconds can hold are clamped before the calendar
// arithmetic, so it never overflows; the result saturates anyway.
constexpr std::int64_t yearLimit = 1'000'000'000'000;

template <class T>
T floorDiv(T a, T b) {
    T q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

template <class T>
T floorMod(T a, T b) {
    T r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

std::int64_t saturate(Wide v) {
    if (v > int64Max) return int64Max;
    if (v < int64Min) return int64Min;
    return static_cast<std::int64_t>(v);
}

struct Ymd {
    std::int64_t Year;
    int Month;
    int Day;
};

Ymd civilFromDays(std::int64_t z) {
    z += 719'468;
    const std::int64_t era = floorDiv<std::int64_t>(z, 146'097);
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// The local zone's offset at `t`, from the C library. Far outside the range that the C
// library's broken-down time can hold, the offset at the nearest instant it can hold is used.
ZoneOffset localOffset(std::int64_t t) {
    ::tzset();                                             // picks up a changed TZ
    constexpr std::int64_t reach = std::int64_t{1} << 55;  // about a billion years
    std::time_t tt = static_cast<std::time_t>(std::clamp(t, -reach, reach));
    std::tm tm{};
    if (::localtime_r(&tt, &tm) == nullptr) return {0, "UTC"};
    return {static_cast<int>(tm.tm_gmtoff), tm.tm_zone != nullptr ? tm.tm_zone : ""};
}

// The instant whose local clock reads `clock` (seconds since 1970 of that clock read as UTC).
// Looks at the offsets a day before and a day after: a clock time valid under both gives the
// earlier instant; one valid under neither (skipped by a change) takes the earlier offset.
std::int64_t resolveLocal(std::int64_t clock) {
    const auto offsetAt = [](std::int64_t t) { return localOffset(t).Seconds; };
    const std::int64_t before = offsetAt(saturate(Wide{clock} - secondsPerDay));
    const std::int64_t after = offsetAt(saturate(Wide{clock} + secondsPerDay));
    const std::int64_t tBefore = saturate(Wide{clock} - before);
    const std::int64_t tAfter = saturate(Wide{clock} - after);
    const bool beforeFits = offsetAt(tBefore) == before;
    const bool afterFits = offsetAt(tAfter) == after;
    if (beforeFits && afterFits) return std::min(tBefore, tAfter);
    if (beforeFits) return tBefore;
    if (afterFits) return tAfter;
    // Neither neighbour's offset holds (more than one change within the two days): try the
    // offset found at the first guess once more.
    const std::int64_t again = offsetAt(tBefore);
    const std::int64_t tAgain = saturate(Wide{clock} - again);
    if (offsetAt(tAgain) == again) return tAgain;
    return tBefore;
}

std::string padded(std::int64_t v, int width) {
    std::string digits = std::to_string(v < 0 ? -v : v);
    if (digits.size() < static_cast<std::size_t>(width))
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return v < 0 ? "-" + digits : digits;
}

std::string yearText(std::int64_t year) { return padded(year, 4); }

// ".fraction" without trailing zeros, or nothing for whole seconds.
std::string fractionText(int nanos) {
    if (nanos == 0) return "";
    std::string digits = padded(nanos, 9);
    digits.erase(digits.find_last_not_of('0') + 1);
    return "." + digits;
}

// The instant whose clock in `zone` reads the given fields, each of any size: months beyond
// 1-12 carry into the year; everything below the month is counted from the first of the
// month, so days, hours, minutes, seconds and nanoseconds carry by addition.
Time dateFromFields(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
                    std::int64_t second, std::int64_t nanosecond, const Zone& zone) {
    const std::int64_t y =
        std::clamp<std::int64_t>(year, -yearLimit, yearLimit) + floorDiv<std::int64_t>(month - 1, 12);
    const int m = static_cast<int>(floorMod<std::int64_t>(month - 1, 12)) + 1;
    const Wide days = Wide{DaysFromCivil(std::clamp(y, -yearLimit, yearLimit), m, 1)} + day - 1;
    const Wide clock = days * secondsPerDay + Wide{hour} * 3'600 + Wide{minute} * 60 + second +
                       floorDiv<std::int64_t>(nanosecond, nanosPerSecond);
    const std::int64_t ns = floorMod<std::int64_t>(nanosecond, nanosPerSecond);
    const std::int64_t secs = zone.IsLocal() ? resolveLocal(saturate(clock)) : saturate(clock - zone.Lookup(0).Seconds);
    return Time::Unix(secs, ns, zone);
}

}  // namespace

Zone Zone::UTC() { return Zone(); }

Zone Zone::Local() {
    Zone z;
    z.kind = Kind::Local;
    return z;
}

Zone Zone::Fixed(int offsetSeconds, std::string abbreviation) {
    Zone z;
    z.kind = Kind::Fixed;
    z.offset = offsetSeconds;
    z.abbreviation = std::move(abbreviation);
    return z;
}

ZoneOffset Zone::Lookup(std::int64_t unixSeconds) const {
    switch (kind) {
    case Kind::Utc: return {0, "UTC"};
    case Kind::Fixed: return {offset, abbreviation};
    case Kind::Local: return localOffset(unixSeconds);
    }
    return {0, "UTC"};
}

std::string Zone::Name() const {
    switch (kind) {
    case Kind::Utc: return "UTC";
    case Kind::Fixed: return abbreviation;
    case Kind::Local: return "Local";
    }
    return "UTC";
}

bool IsLeap(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv<std::int64_t>(y, 400);
    const auto yoe = static_cast<std::int64_t>(y - era * 400);
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

int DaysIn(std::int64_t year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeap(year)) return 29;
    return days[static_cast<std::size_t>(month - 1)];
}

Time::Time() : seconds(zeroInstant) {}

Time Time::Now() {
    std::timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return Unix(ts.tv_sec, ts.tv_nsec, Zone::Local());
}

Time Time::Unix(std::int64_t secs, std::int64_t nanosIn, Zone z) {
    Time t;
    const Wide total = Wide{secs} + floorDiv<std::int64_t>(nanosIn, nanosPerSecond);
    t.seconds = saturate(total);
    t.nanos = static_cast<std::int32_t>(floorMod<std::int64_t>(nanosIn, nanosPerSecond));
    if (total > int64Max)
        t.nanos = nanosPerSecond - 1;
    else if (total < int64Min)
        t.nanos = 0;
    t.zone = std::move(z);
    return t;
}

Time Time::Date(std::int64_t year, int month, int day, int hour, int minute, int second, int nanosecond,
                const Zone& zone) {
    return dateFromFields(year, month, day, hour, minute, second, nanosecond, zone);
}

bool Time::IsZero() const { return seconds == zeroInstant && nanos == 0; }

Civil Time::Fields() const {
    Civil c;
    c.Offset = zone.Lookup(seconds);
    // Days and the second of the day separately, so that the offset cannot overflow.
    std::int64_t days = floorDiv<std::int64_t>(seconds, secondsPerDay);
    std::int64_t secOfDay = floorMod<std::int64_t>(seconds, secondsPerDay) + c.Offset.Seconds;
    days += floorDiv<std::int64_t>(secOfDay, secondsPerDay);
    secOfDay = floorMod<std::int64_t>(secOfDay, secondsPerDay);
    const Ymd ymd = civilFromDays(days);
    c.Year = ymd.Year;
    c.Month = ymd.Month;
    c.Day = ymd.Day;
    c.Hour = static_cast<int>(secOfDay / 3'600);
    c.Minute = static_cast<int>(secOfDay / 60 % 60);
    c.Second = static_cast<int>(secOfDay % 60);
    c.Nanosecond = nanos;
    c.Weekday = static_cast<int>(floorMod<std::int64_t>(days + 4, 7));  // 1970-01-01 was a Thursday
    c.YearDay = static_cast<int>(days - DaysFromCivil(ymd.Year, 1, 1)) + 1;
    return c;
}

Time Time::In(const Zone& z) const {
    Time t = *this;
    t.zone = z;
    return t;
}

Time Time::Add(Duration d) const {
    const std::int64_t n = d.count();
    const std::int64_t ns = std::int64_t{nanos} + n % nanosPerSecond;
    const Wide secs = Wide{seconds} + n / nanosPerSecond + floorDiv<std::int64_t>(ns, nanosPerSecond);
    if (secs > int64Max) return Unix(int64Max, nanosPerSecond - 1, zone);
    if (secs < int64Min) return Unix(int64Min, 0, zone);
    return Unix(static_cast<std::int64_t>(secs), floorMod<std::int64_t>(ns, nanosPerSecond), zone);
}

Duration Time::Sub(const Time& other) const {
    const Wide diff = (Wide{seconds} - other.seconds) * nanosPerSecond + (nanos - other.nanos);
    return Duration(saturate(diff));
}

Time Time::AddDate(int years, int months, int days) const {
    const Civil c = Fields();
    return dateFromFields(c.Year + years, std::int64_t{c.Month} + months, std::int64_t{c.Day} + days, c.Hour, c.Minute,
                          c.Second, nanos, zone);
}

bool Time::Before(const Time& other) const {
    return seconds < other.seconds || (seconds == other.seconds && nanos < other.nanos);
}

std::string Time::DateText() const {
    const Civil c = Fields();
    return yearText(c.Year) + "-" + padded(c.Month, 2) + "-" + padded(c.Day, 2);
}

std::string Time::String() const {
    const Civil c = Fields();
    const std::int64_t off = c.Offset.Seconds;
    const std::int64_t a = off < 0 ? -off : off;
    std::string out = DateText() + " " + padded(c.Hour, 2) + ":" + padded(c.Minute, 2) + ":" + padded(c.Second, 2) +
                      fractionText(c.Nanosecond) + " " + (off < 0 ? "-" : "+") + padded(a / 3'600, 2) +
                      padded(a / 60 % 60, 2);
    if (!c.Offset.Abbreviation.empty()) out += " " + c.Offset.Abbreviation;
    return out;
}

std::string Time::RFC3339() const {
    const Civil c = Fields();
    std::string out = DateText() + "T" + padded(c.Hour, 2) + ":" + padded(c.Minute, 2) + ":" + padded(c.Second, 2) +
                      fractionText(c.Nanosecond);
    const std::int64_t off = c.Offset.Seconds;
    if (off == 0) return out + "Z";
    const std::int64_t a = off < 0 ? -off : off;
    return out + (off < 0 ? "-" : "+") + padded(a / 3'600, 2) + ":" + padded(a / 60 % 60, 2);
}

}  // namespace times
