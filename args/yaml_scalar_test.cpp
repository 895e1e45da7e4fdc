#include "args/yaml_scalar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace args {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

std::string show(const Value& v) { return KindName(v) + " " + Format(v); }

TEST(ResolvePlainScalar, TypesTheYaml11Way) {
    struct Case {
        std::string text;
        Value want;
    };
    // clang-format off
    const Case cases[] = {
        {"123", Value(123)},
        {"-123", Value(-123)},
        {"+123", Value(123)},
        {"0", Value(0)},
        {"-0", Value(0)},
        {"1_000_000", Value(1000000)},
        {"0x1F", Value(31)},
        {"0x_1f", Value(31)},
        {"-0x10", Value(-16)},
        {"0o17", Value(15)},
        {"017", Value(15)},
        {"0_17", Value(15)},
        {"0b101", Value(5)},
        {"0b1_01", Value(5)},
        {"9223372036854775807", Value(std::numeric_limits<std::int64_t>::max())},
        {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775808", Value(std::uint64_t{9223372036854775808u})},
        {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
        {"0xFFFFFFFFFFFFFFFF", Value(std::numeric_limits<std::uint64_t>::max())},
        {"18446744073709551616", Value(18446744073709551616.0)},
        {"-9223372036854775809", Value(-9223372036854775809.0)},
        {"0x1_0000_0000_0000_0001", Value(0x1p64)},
        {"0o3777777777777777777777", Value(0x1p65)},
        {"0b1_0000000000000000000000000000000000000000000000000000000000000001", Value(0x1p64)},
        {"1.5", Value(1.5)},
        {"-1.5", Value(-1.5)},
        {".5", Value(0.5)},
        {"5.", Value(5.0)},
        {"1e3", Value(1000.0)},
        {"1.5E-3", Value(1.5e-3)},
        {"1_000.25", Value(1000.25)},
        {"1e999", Value(inf)},
        {"-1e999", Value(-inf)},
        {".inf", Value(inf)},
        {".Inf", Value(inf)},
        {"+.INF", Value(inf)},
        {"-.inf", Value(-inf)},
        {"y", Value(true)},     {"Y", Value(true)},     {"yes", Value(true)},   {"Yes", Value(true)},
        {"YES", Value(true)},   {"true", Value(true)},  {"True", Value(true)},  {"TRUE", Value(true)},
        {"on", Value(true)},    {"On", Value(true)},    {"ON", Value(true)},
        {"n", Value(false)},    {"N", Value(false)},    {"no", Value(false)},   {"No", Value(false)},
        {"NO", Value(false)},   {"false", Value(false)}, {"False", Value(false)}, {"FALSE", Value(false)},
        {"off", Value(false)},  {"Off", Value(false)},  {"OFF", Value(false)},
        {"~", Value()},         {"null", Value()},      {"Null", Value()},      {"NULL", Value()},
        {"", Value()},
        // Everything else is text.
        {"yEs", Value("yEs")},
        {"nULL", Value("nULL")},
        {"inf", Value("inf")},
        {"nan", Value("nan")},
        {"08", Value("08")},
        {"0x", Value("0x")},
        {"0X10", Value("0X10")},
        {"_1", Value("_1")},
        {"1.2.3", Value("1.2.3")},
        {"1e", Value("1e")},
        {".", Value(".")},
        {"1:20", Value("1:20")},
        {"2001-12-14", Value("2001-12-14")},
        {"12h", Value("12h")},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Value got = ResolvePlainScalar(c.text);
        EXPECT_EQ(got, c.want) << c.text << " gave " << show(got) << ", want " << show(c.want);
    }
}

TEST(ResolvePlainScalar, NotANumberWords) {
    for (const char* word : {".nan", ".NaN", ".NAN"}) {
        const Value got = ResolvePlainScalar(word);
        ASSERT_TRUE(got.Holds<double>()) << word << " gave " << show(got);
        EXPECT_TRUE(std::isnan(*got.If<double>())) << word;
    }
    EXPECT_EQ(ResolvePlainScalar("-.nan"), Value("-.nan"));
}

}  // namespace
}  // namespace args
