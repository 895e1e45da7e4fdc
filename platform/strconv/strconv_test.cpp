/*
 * Table-driven checks of the number, boolean and quoting functions. Integer and boolean readings,
 * and the float readings that == can judge, go through one shared template that calls the reader
 * on a text and compares either the value or the exact error text and kind. NaN and negative zero,
 * which == cannot judge, have loops of their own. The writers are compared with literal text, and
 * a round trip feeds FormatFloat's output back into ParseFloat at both widths. The tests share
 * constants but no mutable state, so they can run in any order.
 */
#include "platform/strconv/strconv.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>

namespace {

using base::Error;

// One reading: the value expected, or the error text and kind expected.
template <class T>
struct ReadCase {
    // A view, so the characters must outlive the table; the rows use string literals, which do.
    std::string_view text;
    // Engaged when the reading must succeed. A row that expects a failure writes {} here, which
    // leaves it empty.
    std::optional<T> value;
    // Compared only when value is empty, so rows that succeed leave it out.
    std::string_view error = {};
    // Defaults to Syntax, so only the out-of-range rows have to name a kind.
    Error::Kind kind = Error::Kind::Syntax;
};

// Callers must name T themselves, because it cannot be deduced from a braced table; F is deduced
// from the reader, which may be a plain function or a lambda that fixes the bit size.
template <class T, class F>
void checkReads(const std::vector<ReadCase<T>>& cases, F read) {
    for (const auto& c : cases) {
        const auto got = read(c.text);
        // Asks whether a value is expected, not what it is: for bool, the row {"0", false} also
        // takes this branch.
        if (c.value) {
            // A fatal failure leaves this function, so the remaining rows are skipped and *got
            // below is not reached without a value. The error text is evaluated only if the
            // assertion fails, when an error exists.
            ASSERT_TRUE(got) << "text " << strconv::Quote(c.text) << ": " << got.error().Text();
            // Plain ==, under which NaN equals nothing and -0.0 equals 0.0; results of those two
            // sorts need the separate tests further down.
            EXPECT_EQ(*got, *c.value) << "text " << strconv::Quote(c.text);
            continue;
        }
        // Must come before the two uses of error(), which are valid only once the reading is known
        // to have failed.
        ASSERT_FALSE(got) << "text " << strconv::Quote(c.text) << " read as " << *got;
        // Compares the whole message, so the operation name, the quoting of the input and the
        // reason are all fixed by the row.
        EXPECT_EQ(got.error().Text(), c.error) << "text " << strconv::Quote(c.text);
        EXPECT_EQ(got.error().GetKind(), c.kind) << "text " << strconv::Quote(c.text);
    }
}

// The negative range reaches one further than the positive: 9223372036854775808 is readable with a
// minus sign and out of range without it. The integer tables check both sides of each edge.
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Leading zeros do not switch to octal here, so "007" is 7, and the prefixes and underscores that
// ParseIntAnyBase takes are malformed. The range rows step one past each limit, then use twenty
// nines, which overflow even an unsigned 64-bit accumulator.
TEST(Atoi, DecimalDigitsWithOptionalSignOnly) {
    // clang-format off
    checkReads<std::int64_t>(
        {
            {"0", 0},
            {"+7", 7},
            {"-5", -5},
            {"007", 7},
            {"9223372036854775807", int64Max},
            {"-9223372036854775808", int64Min},
            {"4.0", {}, R"(strconv.Atoi: parsing "4.0": invalid syntax)"},
            {" 42", {}, R"(strconv.Atoi: parsing " 42": invalid syntax)"},
            {"42 ", {}, R"(strconv.Atoi: parsing "42 ": invalid syntax)"},
            {"", {}, R"(strconv.Atoi: parsing "": invalid syntax)"},
            {"+", {}, R"(strconv.Atoi: parsing "+": invalid syntax)"},
            {"--1", {}, R"(strconv.Atoi: parsing "--1": invalid syntax)"},
            {"1_000", {}, R"(strconv.Atoi: parsing "1_000": invalid syntax)"},
            {"0x10", {}, R"(strconv.Atoi: parsing "0x10": invalid syntax)"},
            {"abc", {}, R"(strconv.Atoi: parsing "abc": invalid syntax)"},
            {"9223372036854775808", {}, R"(strconv.Atoi: parsing "9223372036854775808": value out of range)",
             Error::Kind::Range},
            {"-9223372036854775809", {}, R"(strconv.Atoi: parsing "-9223372036854775809": value out of range)",
             Error::Kind::Range},
            {"99999999999999999999", {}, R"(strconv.Atoi: parsing "99999999999999999999": value out of range)",
             Error::Kind::Range},
            // A bad character anywhere makes the text malformed, however long the digits run.
            {"99999999999999999999x", {}, R"(strconv.Atoi: parsing "99999999999999999999x": invalid syntax)"},
        },
        strconv::Atoi);
    // clang-format on
}

// A leading zero acts as a prefix: "010" is 8, "08" is malformed because 8 is no octal digit, and
// "0_7" is accepted since the underscore follows that prefix. Underscores at the start, at the end
// or doubled are refused. The sign counts in the range check, so -0x8000000000000000 is the
// minimum while the same digits unsigned are out of range.
TEST(ParseIntAnyBase, PrefixesUnderscoresAndRange) {
    // clang-format off
    checkReads<std::int64_t>(
        {
            {"0", 0},
            {"7", 7},
            {"-5", -5},
            {"+5", 5},
            {"010", 8},
            {"-010", -8},
            {"0x10", 16},
            {"0XfF", 255},
            {"0b101", 5},
            {"0B11", 3},
            {"0o17", 15},
            {"0O17", 15},
            {"1_000", 1000},
            {"0x_1F", 31},
            {"0_7", 7},
            {"0b1_0_1", 5},
            {"0x7fffffffffffffff", int64Max},
            {"-0x8000000000000000", int64Min},
            {"", {}, R"(strconv.ParseInt: parsing "": invalid syntax)"},
            {"-", {}, R"(strconv.ParseInt: parsing "-": invalid syntax)"},
            {"08", {}, R"(strconv.ParseInt: parsing "08": invalid syntax)"},
            {"0x", {}, R"(strconv.ParseInt: parsing "0x": invalid syntax)"},
            {"0b2", {}, R"(strconv.ParseInt: parsing "0b2": invalid syntax)"},
            {"0o8", {}, R"(strconv.ParseInt: parsing "0o8": invalid syntax)"},
            {"abc", {}, R"(strconv.ParseInt: parsing "abc": invalid syntax)"},
            {"_1", {}, R"(strconv.ParseInt: parsing "_1": invalid syntax)"},
            {"1_", {}, R"(strconv.ParseInt: parsing "1_": invalid syntax)"},
            {"1__0", {}, R"(strconv.ParseInt: parsing "1__0": invalid syntax)"},
            {"0x__1", {}, R"(strconv.ParseInt: parsing "0x__1": invalid syntax)"},
            {"1.0", {}, R"(strconv.ParseInt: parsing "1.0": invalid syntax)"},
            {" 1", {}, R"(strconv.ParseInt: parsing " 1": invalid syntax)"},
            {"9223372036854775808", {}, R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)",
             Error::Kind::Range},
            {"0x8000000000000000", {}, R"(strconv.ParseInt: parsing "0x8000000000000000": value out of range)",
             Error::Kind::Range},
            {"0b11111111111111111111111111111111111111111111111111111111111111111", {},
             R"(strconv.ParseInt: parsing "0b11111111111111111111111111111111111111111111111111111111111111111": )"
             R"(value out of range)",
             Error::Kind::Range},
        },
        strconv::ParseIntAnyBase);
    // clang-format on
}

// The accepted spellings are matched as they stand, not by folding case: "True" and "TRUE" pass
// but "tRUE" fails, and surrounding space is not trimmed.
TEST(ParseBool, TwelveWordsOnly) {
    // clang-format off
    checkReads<bool>(
        {
            {"1", true},
            {"t", true},
            {"T", true},
            {"TRUE", true},
            {"true", true},
            {"True", true},
            {"0", false},
            {"f", false},
            {"F", false},
            {"FALSE", false},
            {"false", false},
            {"False", false},
            {"yes", {}, R"(strconv.ParseBool: parsing "yes": invalid syntax)"},
            {"on", {}, R"(strconv.ParseBool: parsing "on": invalid syntax)"},
            {"tRUE", {}, R"(strconv.ParseBool: parsing "tRUE": invalid syntax)"},
            {"", {}, R"(strconv.ParseBool: parsing "": invalid syntax)"},
            {" true", {}, R"(strconv.ParseBool: parsing " true": invalid syntax)"},
        },
        strconv::ParseBool);
    // clang-format on
}

// Range depends on the value and not on the size of the exponent: "0e99999999999" is zero, while
// "-1e99999999999" is out of range. In "0x1e3" the e is a hexadecimal digit, so the text lacks the
// required p exponent and is malformed. A sign is accepted before inf but not before nan.
TEST(ParseFloat, SixtyFourBits) {
    const double inf = std::numeric_limits<double>::infinity();
    // clang-format off
    checkReads<double>(
        {
            {"2.5", 2.5},
            {"-2.5", -2.5},
            {"+3", 3.0},
            {".5", 0.5},
            {"5.", 5.0},
            {"1e3", 1000.0},
            {"1E-2", 0.01},
            {"1_000.5", 1000.5},
            {"0x1p-2", 0.25},
            {"0X1.8P1", 3.0},
            {"0x_1p4", 16.0},
            {"-0x1p-1074", -0x1p-1074},
            {"1.7976931348623157e308", std::numeric_limits<double>::max()},
            {"1e-400", 0.0},  // below the smallest subnormal: zero, not an error
            {"0e99999999999", 0.0},
            {"inf", inf},
            {"+Inf", inf},
            {"-INFINITY", -inf},
            {"iNfInItY", inf},
            {"1e309", {}, R"(strconv.ParseFloat: parsing "1e309": value out of range)", Error::Kind::Range},
            {"-1e99999999999", {}, R"(strconv.ParseFloat: parsing "-1e99999999999": value out of range)",
             Error::Kind::Range},
            {"abc", {}, R"(strconv.ParseFloat: parsing "abc": invalid syntax)"},
            {"", {}, R"(strconv.ParseFloat: parsing "": invalid syntax)"},
            {".", {}, R"(strconv.ParseFloat: parsing ".": invalid syntax)"},
            {"1e", {}, R"(strconv.ParseFloat: parsing "1e": invalid syntax)"},
            {"1e+", {}, R"(strconv.ParseFloat: parsing "1e+": invalid syntax)"},
            {"0x1", {}, R"(strconv.ParseFloat: parsing "0x1": invalid syntax)"},  // no binary exponent
            {"0x1e3", {}, R"(strconv.ParseFloat: parsing "0x1e3": invalid syntax)"},
            {"1p3", {}, R"(strconv.ParseFloat: parsing "1p3": invalid syntax)"},
            {"1_.5", {}, R"(strconv.ParseFloat: parsing "1_.5": invalid syntax)"},
            {"1._5", {}, R"(strconv.ParseFloat: parsing "1._5": invalid syntax)"},
            {"1__0", {}, R"(strconv.ParseFloat: parsing "1__0": invalid syntax)"},
            {"1.5.5", {}, R"(strconv.ParseFloat: parsing "1.5.5": invalid syntax)"},
            {" 1", {}, R"(strconv.ParseFloat: parsing " 1": invalid syntax)"},
            {"infin", {}, R"(strconv.ParseFloat: parsing "infin": invalid syntax)"},
            {"+nan", {}, R"(strconv.ParseFloat: parsing "+nan": invalid syntax)"},
        },
        [](std::string_view s) { return strconv::ParseFloat(s, 64); });
    // clang-format on

    for (std::string_view word : {"nan", "NaN", "NAN"}) {
        // NaN differs from itself, so a table row could not match it; these spellings are checked
        // with isnan instead.
        const auto got = strconv::ParseFloat(word, 64);
        ASSERT_TRUE(got) << word;
        EXPECT_TRUE(std::isnan(*got)) << word;
    }
}

// The result is a float widened to double, so "0.1" must equal 0.1f and not 0.1. Floats just above
// 1 are 2^-23 apart, which puts the tie at 1 + 2^-24 = 1.000000059604644775390625. The extra 1e-36
// in the next row is far below the spacing of doubles there, so rounding to double first would
// land on the tie and wrongly give 1.
TEST(ParseFloat, ThirtyTwoBitsRoundsTheTextDirectly) {
    const double inf = std::numeric_limits<double>::infinity();
    // clang-format off
    checkReads<double>(
        {
            {"2.5", 2.5},
            {"0.1", static_cast<double>(0.1f)},
            {"3.4028234663852886e38", static_cast<double>(std::numeric_limits<float>::max())},
            {"0x1p-149", static_cast<double>(std::numeric_limits<float>::denorm_min())},
            {"1e-50", 0.0},
            // Exactly halfway between 1 and the next float: ties to even gives 1. Just above
            // halfway, by an amount that a detour through 64 bits would lose, rounds up.
            {"1.000000059604644775390625", 1.0},
            {"1.000000059604644775390625000000000001", static_cast<double>(std::nextafter(1.0f, 2.0f))},
            {"-inf", -inf},
            {"1e39", {}, R"(strconv.ParseFloat: parsing "1e39": value out of range)", Error::Kind::Range},
            // Past the halfway point between the largest float and 2^128 rounds to infinity.
            {"3.40282357e38", {}, R"(strconv.ParseFloat: parsing "3.40282357e38": value out of range)",
             Error::Kind::Range},
            {"0x1p128", {}, R"(strconv.ParseFloat: parsing "0x1p128": value out of range)", Error::Kind::Range},
            {"abc", {}, R"(strconv.ParseFloat: parsing "abc": invalid syntax)"},
        },
        [](std::string_view s) { return strconv::ParseFloat(s, 32); });
    // clang-format on
}

TEST(ParseFloat, NegativeZeroKeepsItsSign) {
    // Three ways to reach zero: written as zero, rounded down from a value too small to hold, and
    // a hexadecimal zero.
    for (std::string_view text : {"-0", "-1e-400", "-0x0p0"}) {
        const auto got = strconv::ParseFloat(text, 64);
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(*got, 0.0) << text;
        // The comparison above passes for either zero; only the sign bit tells them apart.
        EXPECT_TRUE(std::signbit(*got)) << text;
    }
}

// The first two rows hold the same double, yet 64 bits need 17 digits to identify it and 32 bits
// need one. The rows around the switch of form are 100000 and 123456 (exponent 5, plain) against
// 1e6 and 1234567 (exponent 6), and 1e-4 (plain) against 1e-5.
TEST(FormatFloat, ShortestDigitsForTheBitSize) {
    struct Case {
        // Float inputs are widened to double, which is exact, so one field serves both widths.
        double value;
        // The width whose neighbouring values decide how few digits are enough.
        int bits;
        std::string_view text;
    };
    // clang-format off
    const Case cases[] = {
        {static_cast<double>(0.1f), 64, "0.10000000149011612"},
        {static_cast<double>(0.1f), 32, "0.1"},
        {0.1, 64, "0.1"},
        {1e6, 64, "1e+06"},
        {1e-5, 64, "1e-05"},
        {1e-4, 64, "0.0001"},
        {123456, 64, "123456"},
        {1234567, 64, "1.234567e+06"},
        {100000, 64, "100000"},
        {0, 64, "0"},
        {-0.0, 64, "-0"},
        {2.5, 64, "2.5"},
        {-2.5, 32, "-2.5"},
        {3, 64, "3"},
        {1.5e300, 64, "1.5e+300"},
        {5e-324, 64, "5e-324"},
        {123.456, 64, "123.456"},
        {std::numeric_limits<double>::max(), 64, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), 64, "+Inf"},
        {-std::numeric_limits<double>::infinity(), 32, "-Inf"},
        {std::numeric_limits<double>::quiet_NaN(), 64, "NaN"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(strconv::FormatFloat(c.value, c.bits), c.text) << c.text;
}

TEST(FormatFloat, ReadsBackAsTheSameValue) {
    // The text need not match the literal, only the value: 4.9e-324 reads as the smallest
    // subnormal, which FormatFloat writes as 5e-324.
    const double values[] = {0.1, 1.0 / 3, 2.0 / 3 * 1e-7, 6.02214076e23, 1e21, 4.9e-324, 1e100};
    for (double v : values) {
        const auto back = strconv::ParseFloat(strconv::FormatFloat(v, 64), 64);
        ASSERT_TRUE(back) << v;
        // Comparing bit patterns is stricter than ==, which would accept a zero of the wrong sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(v)) << v;
        const float f = static_cast<float>(v);
        // Passing f widens it to double without loss; the 32 on both calls makes writer and reader
        // agree on the rounding.
        const auto back32 = strconv::ParseFloat(strconv::FormatFloat(f, 32), 32);
        ASSERT_TRUE(back32) << v;
        EXPECT_EQ(static_cast<float>(*back32), f) << v;
    }
}

// Invalid UTF-8 is escaped byte by byte, so the surrogate \xed\xa0\x80 gives three \x escapes.
// Valid but unprintable text is escaped by code point: \xc2\x85 decodes to U+0085 and takes four
// digits, while U+E0001 does not fit four and takes the \U form with eight.
TEST(Quote, EscapesWhatIsNotPrintable) {
    struct Case {
        // The row with a zero byte passes an explicit length of 4, since a view built from the
        // bare literal would stop at that byte and be empty.
        std::string_view in;
        std::string_view out;
    };
    // clang-format off
    const Case cases[] = {
        {"", R"("")"},
        {"abc", R"("abc")"},
        {"a \"b\" \\c", R"("a \"b\" \\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string_view("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"\xff", R"("\xff")"},
        {"a\xc3", R"("a\xc3")"},                   // cut sequence
        {"\xc0\xaf", R"("\xc0\xaf")"},             // overlong form
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},     // surrogate
        {"\xc2\x85", R"("\u0085")"},               // C1 control
        {"\xc2\xa0", R"("\u00a0")"},               // no-break space
        {"\xe2\x80\x8b", R"("\u200b")"},           // zero-width space
        {"\xef\xbb\xbf", R"("\ufeff")"},           // byte order mark
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},   // language tag
        {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},   // noncharacter
        {"'", R"("'")"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(strconv::Quote(c.in), c.out) << c.out;
}

}  // namespace
