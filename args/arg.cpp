#include "args/arg.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "platform/base/ascii.hpp"
#include "platform/strconv/strconv.hpp"
#include "platform/time/duration.hpp"

namespace args {

namespace {

// The nearest 32-bit float, ties to even, with magnitudes beyond the 32-bit range becoming
// infinities. Written out because converting an out-of-range double is undefined in C++.
float narrow(double v) {
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    // Halfway between the largest float and 2^128; from here on the nearest is infinity.
    constexpr double roundsToInfinity = static_cast<double>(FLT_MAX) + 0x1p103;
    const double magnitude = std::fabs(v);
    constexpr float infinity = std::numeric_limits<float>::infinity();
    if (magnitude >= roundsToInfinity) return std::signbit(v) ? -infinity : infinity;
    if (magnitude > static_cast<double>(FLT_MAX)) return std::signbit(v) ? -FLT_MAX : FLT_MAX;
    return static_cast<float>(v);
}

// The integer that `v` holds exactly, if any: no fraction, finite and within 64 bits.
std::optional<std::int64_t> exactInteger(double v) {
    if (!std::isfinite(v) || v < -0x1p63 || v >= 0x1p63) return std::nullopt;
    const auto i = static_cast<std::int64_t>(v);
    if (static_cast<double>(i) - v != 0) return std::nullopt;
    return i;
}

bool hasZone(const times::Layout& layout) {
    return std::ranges::find(layout.Elements, times::Element::Offset) != layout.Elements.end();
}

// Moves a point read from text with a year before 1980 (every time of day, which carries no
// date, and any earlier date) to today's local date, keeping its clock time. A text without
// zone is read as local clock time; a text with an offset keeps that clock time at that
// offset. Either way the result is held in the local zone.
times::Time repairEarly(const times::Time& t, bool zoned) {
    const times::Civil today = times::Time::Now().Fields();
    const times::Civil clock = t.Fields();
    const times::Zone zone =
        zoned ? times::Zone::Fixed(clock.Offset.Seconds, clock.Offset.Abbreviation) : times::Zone::Local();
    return times::Time::Date(today.Year, today.Month, today.Day, clock.Hour, clock.Minute, clock.Second,
                             clock.Nanosecond, zone)
        .Local();
}

// Text for a TIME argument: an offset from now in duration syntax, or the first of the date
// and time layouts that reads it; otherwise the error of the last layout.
base::Result<times::Time> timeFromText(std::string_view text) {
    if (auto offset = times::ParseDuration(text)) return times::Time::Now().Add(*offset);
    std::optional<base::Error> last;
    for (const times::Layout& layout : times::layouts) {
        auto t = times::ParseLayout(layout, text);
        if (!t) {
            last = std::move(t.error());
            continue;
        }
        if (t->Year() >= 1980) return *t;
        return repairEarly(*t, hasZone(layout));
    }
    return base::Fail(std::move(*last));
}

// Builds the failure for a value whose kind the argument's type does not take.
using Incompatible = std::function<std::unexpected<base::Error>()>;

// One converter per argument type: the value as that type would hold it, or the failure.
// None of them touches the argument, so a failed Set leaves its value as it was.

base::Result<args::Value> toInt(const args::Value& value, const Incompatible& incompatible) {
    if (const auto* i = value.If<std::int64_t>()) return args::Value(*i);
    if (const auto* text = value.If<std::string>()) {
        ASSIGN_OR_RETURN(std::int64_t i, strconv::Atoi(*text));
        return args::Value(i);
    }
    if (const auto* d = value.If<double>()) {
        const auto i = exactInteger(*d);
        if (!i) return incompatible();
        return args::Value(*i);
    }
    return incompatible();
}

base::Result<args::Value> toString(const args::Value& value, const Incompatible& incompatible) {
    if (const auto* text = value.If<std::string>()) return args::Value(*text);
    return incompatible();
}

base::Result<args::Value> toBool(const args::Value& value, const Incompatible& incompatible) {
    if (const auto* b = value.If<bool>()) return args::Value(*b);
    const auto* text = value.If<std::string>();
    if (text == nullptr) return incompatible();
    ASSIGN_OR_RETURN(bool b, strconv::ParseBool(*text));
    return args::Value(b);
}

base::Result<args::Value> toDuration(const args::Value& value, const Incompatible& incompatible) {
    if (const auto* d = value.If<times::Duration>()) return args::Value(*d);
    const auto* text = value.If<std::string>();
    if (text == nullptr) return incompatible();
    ASSIGN_OR_RETURN(times::Duration d, times::ParseDuration(*text));
    return args::Value(d);
}

base::Result<args::Value> toTime(const args::Value& value, const Incompatible& incompatible) {
    if (const auto* d = value.If<times::Duration>()) return args::Value(times::Time::Now().Add(*d));
    if (const auto* t = value.If<times::Time>()) return args::Value(*t);
    const auto* text = value.If<std::string>();
    if (text == nullptr) return incompatible();
    ASSIGN_OR_RETURN(times::Time t, timeFromText(*text));
    return args::Value(std::move(t));
}

base::Result<args::Value> toFloat(const args::Value& value, const Incompatible& incompatible) {
    if (const auto* f = value.If<float>()) return args::Value(*f);
    if (const auto* d = value.If<double>()) return args::Value(narrow(*d));
    if (const auto* i = value.If<std::int64_t>()) return args::Value(static_cast<float>(*i));
    const auto* text = value.If<std::string>();
    if (text == nullptr) return incompatible();
    if (auto f = strconv::ParseFloat(*text, 32)) return args::Value(narrow(*f));
    // A text that is no float may still be a decimal integer; if it is neither, the
    // integer reading's failure is the one reported.
    ASSIGN_OR_RETURN(std::int64_t i, strconv::Atoi(*text));
    return args::Value(static_cast<float>(i));
}

base::Result<args::Value> convert(Type type, const args::Value& value, const Incompatible& incompatible) {
    switch (type) {
    case INT: return toInt(value, incompatible);
    case STRING: return toString(value, incompatible);
    case BOOL: return toBool(value, incompatible);
    case DURATION: return toDuration(value, incompatible);
    case TIME: return toTime(value, incompatible);
    case FLOAT: return toFloat(value, incompatible);
    }
    return incompatible();
}

}  // namespace

Arg NewArg(Type argType, std::string key, std::string help, args::Value def) {
    Arg arg;
    arg.Env = base::ToUpper(key);
    arg.Flag = base::ToLower(key);
    arg.Help = std::move(help);
    arg.Default = def;
    arg.Value = std::move(def);
    arg.ArgType = argType;
    return arg;
}

base::Result<> Arg::Set(const args::Value& value) {
    const Incompatible incompatible = [&] {
        return base::Fail("incompatible set of type " + KindName(value) + " for arg $" + Env + "/-" + Flag + " type " +
                          args::String(ArgType));
    };
    ASSIGN_OR_RETURN(args::Value converted, convert(ArgType, value, incompatible));
    Value = std::move(converted);
    return {};
}

std::string Arg::GetString() const {
    if (ArgType != STRING) return "";
    const auto* s = Value.If<std::string>();
    return s != nullptr ? *s : "";
}

std::int64_t Arg::GetInt() const {
    if (ArgType != INT) return -1;
    const auto* i = Value.If<std::int64_t>();
    return i != nullptr ? *i : -1;
}

bool Arg::GetBool() const {
    if (ArgType != BOOL) return false;
    const auto* b = Value.If<bool>();
    return b != nullptr && *b;
}

times::Time Arg::GetTime() const {
    if (ArgType != TIME) return {};
    const auto* t = Value.If<times::Time>();
    return t != nullptr ? *t : times::Time();
}

std::string Arg::String() const { return Format(Value); }

}  // namespace args
