#include "args/arg.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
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
    auto incompatible = [&] {
        return base::Fail("incompatible set of type " + KindName(value) + " for arg $" + Env + "/-" + Flag +
                          " type " + args::String(ArgType));
    };
    const std::string* text = value.If<std::string>();

    switch (ArgType) {
    case INT: {
        if (const auto* i = value.If<std::int64_t>()) {
            Value = *i;
            return {};
        }
        if (text != nullptr) {
            ASSIGN_OR_RETURN(std::int64_t i, strconv::Atoi(*text));
            Value = i;
            return {};
        }
        if (const auto* d = value.If<double>()) {
            const auto i = exactInteger(*d);
            if (!i) return incompatible();
            Value = *i;
            return {};
        }
        return incompatible();
    }
    case STRING:
        if (text == nullptr) return incompatible();
        Value = *text;
        return {};
    case BOOL: {
        if (const auto* b = value.If<bool>()) {
            Value = *b;
            return {};
        }
        if (text == nullptr) return incompatible();
        ASSIGN_OR_RETURN(bool b, strconv::ParseBool(*text));
        Value = b;
        return {};
    }
    case DURATION: {
        if (const auto* d = value.If<times::Duration>()) {
            Value = *d;
            return {};
        }
        if (text == nullptr) return incompatible();
        ASSIGN_OR_RETURN(times::Duration d, times::ParseDuration(*text));
        Value = d;
        return {};
    }
    case TIME: {
        if (const auto* d = value.If<times::Duration>()) {
            Value = times::Time::Now().Add(*d);
            return {};
        }
        if (const auto* t = value.If<times::Time>()) {
            Value = *t;
            return {};
        }
        if (text == nullptr) return incompatible();
        ASSIGN_OR_RETURN(times::Time t, timeFromText(*text));
        Value = std::move(t);
        return {};
    }
    case FLOAT: {
        if (const auto* f = value.If<float>()) {
            Value = *f;
            return {};
        }
        if (const auto* d = value.If<double>()) {
            Value = narrow(*d);
            return {};
        }
        if (const auto* i = value.If<std::int64_t>()) {
            Value = static_cast<float>(*i);
            return {};
        }
        if (text == nullptr) return incompatible();
        if (auto f = strconv::ParseFloat(*text, 32)) {
            Value = narrow(*f);
            return {};
        }
        // A text that is no float may still be a decimal integer; if it is neither, the
        // integer reading's failure is the one reported.
        ASSIGN_OR_RETURN(std::int64_t i, strconv::Atoi(*text));
        Value = static_cast<float>(i);
        return {};
    }
    }
    return incompatible();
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
