#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/flag/flag.hpp"
#include "platform/time/duration.hpp"
#include "platform/time/time.hpp"

namespace args {

// The type of an argument: what its value holds after a successful Set.
enum Type : std::int64_t {
    INT = 0,       // a signed 64-bit integer
    STRING = 1,    // text
    BOOL = 2,      // a boolean
    DURATION = 3,  // a signed 64-bit count of nanoseconds
    TIME = 4,      // a point in time with its zone
    FLOAT = 5,     // a 32-bit float
};

// The printed name of the kind that `t` stores: "int", "string", "bool", "duration",
// "time", "float32", and "<nil>" for a number outside the six.
std::string String(Type t);

struct Value;

using List = std::vector<Value>;
using Map = std::map<std::string, Value>;

// A dynamic value: one value of any kind, tagged with its kind, or no value at all. Lists
// and maps come from configuration files; the flag cell is what the command-line source
// leaves in an argument's Default.
struct Value {
    using Storage = std::variant<std::monostate, std::int64_t, std::uint64_t, double, float, std::string, bool,
                                 times::Duration, times::Time, List, Map, std::shared_ptr<flag::Cell>>;

    Storage V;

    Value() = default;
    Value(std::monostate) {}
    template <std::signed_integral T>
    requires(!std::same_as<T, bool>) Value(T v) : V(static_cast<std::int64_t>(v)) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) Value(T v) : V(static_cast<std::uint64_t>(v)) {}
    Value(double v) : V(v) {}
    Value(float v) : V(v) {}
    Value(std::string v) : V(std::move(v)) {}
    Value(std::string_view v) : V(std::string(v)) {}
    Value(const char* v) : V(std::string(v)) {}
    Value(bool v) : V(v) {}
    Value(times::Duration v) : V(v) {}
    Value(times::Time v) : V(std::move(v)) {}
    Value(List v) : V(std::move(v)) {}
    Value(Map v) : V(std::move(v)) {}
    Value(std::shared_ptr<flag::Cell> v) : V(std::move(v)) {}

    // Whether the value holds the kind T, and a pointer to it or nullptr.
    template <class T>
    bool Holds() const {
        return std::holds_alternative<T>(V);
    }
    template <class T>
    const T* If() const {
        return std::get_if<T>(&V);
    }
    template <class T>
    T* If() {
        return std::get_if<T>(&V);
    }

    bool IsNil() const { return Holds<std::monostate>(); }

    // Same kind and equal content; flag cells compare by identity, a NaN equals nothing.
    friend bool operator==(const Value&, const Value&) = default;
};

// The fixed name of the kind that `v` holds, as %T prints it: "<nil>", "int", "uint64",
// "float64", "float32", "string", "bool", "duration", "time", "list", "map" or "flag".
std::string KindName(const Value& v);

// `v` in its plain form, as %v prints it: numbers in decimal (floats with the fewest digits
// that read back), text unchanged, booleans as true or false, durations as 1h30m0s, points
// in time with their offset and zone, lists as their items between square brackets
// separated by spaces, maps as map[key:value ...] in key order, a flag cell as what it
// holds, and no value as "<nil>".
std::string Format(const Value& v);

}  // namespace args
