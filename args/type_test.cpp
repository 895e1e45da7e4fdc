#include "args/type.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace args {
namespace {

using namespace std::chrono_literals;

TEST(Type, PrintsTheNameOfTheKindItStores) {
    struct Case {
        Type type;
        std::string name;
    };
    // clang-format off
    const Case cases[] = {
        {INT, "int"},           {STRING, "string"}, {BOOL, "bool"},
        {DURATION, "duration"}, {TIME, "time"},     {FLOAT, "float32"},
        {static_cast<Type>(6), "<nil>"}, {static_cast<Type>(-1), "<nil>"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(String(c.type), c.name) << static_cast<std::int64_t>(c.type);
}

TEST(Value, EveryKindHasItsFixedName) {
    struct Case {
        Value value;
        std::string kind;
    };
    // clang-format off
    const Case cases[] = {
        {Value(), "<nil>"},
        {Value(std::int64_t{-3}), "int"},
        {Value(7), "int"},
        {Value(std::uint64_t{3}), "uint64"},
        {Value(2.5), "float64"},
        {Value(2.5f), "float32"},
        {Value("text"), "string"},
        {Value(std::string()), "string"},
        {Value(false), "bool"},
        {Value(times::Duration(90min)), "duration"},
        {Value(times::Time()), "time"},
        {Value(List{}), "list"},
        {Value(Map{}), "map"},
        {Value(std::make_shared<flag::Cell>()), "flag"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(KindName(c.value), c.kind) << Format(c.value);
}

TEST(Value, FormatsInPlainForm) {
    auto cell = std::make_shared<flag::Cell>();
    // The cell gets a number so that its row shows the content being printed, not the pointer.
    cell->Value = std::int64_t{42};
    struct Case {
        Value value;
        std::string text;
    };
    // clang-format off
    const Case cases[] = {
        {Value(), "<nil>"},
        {Value(-12), "-12"},
        {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Value(0.1), "0.1"},
        {Value(0.1f), "0.1"},
        {Value(1e21), "1e+21"},
        {Value("a b"), "a b"},
        {Value(true), "true"},
        {Value(times::Duration(90min)), "1h30m0s"},
        {Value(List{Value(1), Value("x"), Value(List{Value(true)})}), "[1 x [true]]"},
        {Value(Map{{"b", Value(2)}, {"a", Value("z")}}), "map[a:z b:2]"},
        {Value(cell), "42"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(Format(c.value), c.text) << KindName(c.value);
}

TEST(Value, ComparesKindAndContent) {
    EXPECT_EQ(Value(3), Value(std::int64_t{3}));
    // Equality checks the kind before the content, so numerically equal values of different kinds
    // differ.
    EXPECT_NE(Value(3), Value(3.0));
    EXPECT_NE(Value(3), Value(std::uint64_t{3}));
    EXPECT_NE(Value(3.0), Value(3.0f));
    EXPECT_NE(Value(), Value(false));
    EXPECT_EQ(Value(List{Value("a")}), Value(List{Value("a")}));
    EXPECT_NE(Value(std::numeric_limits<double>::quiet_NaN()), Value(std::numeric_limits<double>::quiet_NaN()));
    auto cell = std::make_shared<flag::Cell>();
    EXPECT_EQ(Value(cell), Value(cell));
    // Two separate cells with the same default content are unequal, because the shared pointers
    // are compared, not what they point to.
    EXPECT_NE(Value(cell), Value(std::make_shared<flag::Cell>()));
}

}  // namespace
}  // namespace args
