/*
 * Pins down which values an argument takes, what it stores and how its refusals are worded. The
 * conversion tests list rows of type, offered value and expected outcome and hand them to one
 * shared runner, which builds a fresh argument per row, so no row depends on an earlier one. After
 * a success the runner compares the stored value; after a failure it checks the message and that
 * the old value is still there. The getter tests mainly read arguments that still hold their raw
 * default, where type and kind may disagree.
 */
#include "args/arg.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace args {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Neither of these has an integer equivalent, and casting either to a 64-bit integer is undefined,
// so the conversion must refuse them before it casts.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The defaults deliberately do not fit their types: the text "12" under INT must stay text,
// because conversion is left to Set. A type outside the enumeration is accepted here too and is
// refused later by Set. The hyphen of "dry-run" survives in Env as DRY-RUN; the underscore form is
// made when the environment is read.
TEST(NewArg, MapsTheKeyAndKeepsTheDefaultUnconverted) {
    struct Case {
        Type type;
        std::string key;
        Value def;
        std::string env, flag;
    };
    // clang-format off
    const Case cases[] = {
        {INT, "Limit", Value("12"), "LIMIT", "limit"},
        {STRING, "imap", Value(5), "IMAP", "imap"},
        {BOOL, "dry-run", Value(), "DRY-RUN", "dry-run"},
        {static_cast<Type>(9), "n", Value(List{}), "N", "n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Arg arg = NewArg(c.type, c.key, "help text", c.def);
        EXPECT_EQ(arg.Env, c.env);
        EXPECT_EQ(arg.Flag, c.flag);
        EXPECT_EQ(arg.Help, "help text");
        EXPECT_EQ(arg.Default, c.def) << c.key;
        EXPECT_EQ(arg.Value, c.def) << c.key;
        EXPECT_EQ(arg.ArgType, c.type);
        EXPECT_FALSE(arg.HideDefault);
    }
}

// The refusal for an argument with key n: Env N, Flag n.
std::string incompatible(const std::string& kind, const std::string& type) {
    // Spelled out in full rather than built by the code under test, so a change of wording there
    // fails the rows that use it.
    return "incompatible set of type " + kind + " for arg $N/-n type " + type;
}

// One offer to an argument of the given type. A row with entries in `error` expects a failure, and
// its `want` is then ignored, which is why those rows leave it as {}.
struct SetCase {
    Type type;
    Value offered;
    Value want;                      // what Value holds afterwards when the set succeeds
    std::vector<std::string> error;  // parts of the failure text; empty when the set succeeds
};

// Must return void, because a failing ASSERT leaves the function with a plain return. That also
// skips the remaining rows of the table, while a failing EXPECT lets them run.
void runSetCases(const std::vector<SetCase>& cases) {
    // A text that no row offers or expects, so a value that was overwritten can be told from one
    // left alone.
    const Value before("value before");
    for (const SetCase& c : cases) {
        Arg arg = NewArg(c.type, "n", "", before);
        const std::string label = String(c.type) + " offered " + KindName(c.offered) + " " + Format(c.offered);
        auto r = arg.Set(c.offered);
        if (c.error.empty()) {
            // The message operands are evaluated only when the assertion fails. This matters
            // because error() may not be called on a result that succeeded.
            ASSERT_TRUE(r) << label << ": " << r.error().Text();
            EXPECT_EQ(arg.Value, c.want) << label << " gave " << KindName(arg.Value) << " " << arg.String();
            continue;
        }
        ASSERT_FALSE(r) << label << " gave " << KindName(arg.Value) << " " << arg.String();
        // A refusal by kind has one fixed text and is compared whole. Errors from the text readers
        // are checked by fragments, so their exact layout stays free.
        if (c.error.size() == 1 && c.error[0].starts_with("incompatible")) {
            EXPECT_EQ(r.error().Text(), c.error[0]) << label;
        }
        for (const std::string& part : c.error) EXPECT_THAT(r.error().Text(), HasSubstr(part)) << label;
        EXPECT_EQ(arg.Value, before) << label << ": a failed set changed the value";
    }
}

// Numbers must convert without loss: 2.5 truncates to 2, which differs from 2.5, so it is refused.
// The range is half open: -2^63 is the smallest integer and passes, while 2^63 is one above the
// largest and fails. Text is read as plain decimal, so "4.0" fails although the number 3.0 is
// taken. A 32-bit 3.0f is refused because the converter looks for the 64-bit kind.
TEST(Set, Int) {
    // clang-format off
    runSetCases({
        {INT, Value(5), Value(5), {}},
        {INT, Value(std::numeric_limits<std::int64_t>::min()), Value(std::numeric_limits<std::int64_t>::min()), {}},
        {INT, Value("+7"), Value(7), {}},
        {INT, Value("-7"), Value(-7), {}},
        {INT, Value("0042"), Value(42), {}},
        {INT, Value("9223372036854775807"), Value(std::numeric_limits<std::int64_t>::max()), {}},
        {INT, Value("-9223372036854775808"), Value(std::numeric_limits<std::int64_t>::min()), {}},
        {INT, Value("4.0"), {}, {"Atoi", "\"4.0\"", "invalid syntax"}},
        {INT, Value(" 42"), {}, {"Atoi", "\" 42\"", "invalid syntax"}},
        {INT, Value("1_000"), {}, {"Atoi", "invalid syntax"}},
        {INT, Value("0x10"), {}, {"Atoi", "invalid syntax"}},
        {INT, Value(""), {}, {"Atoi", "\"\"", "invalid syntax"}},
        {INT, Value("9223372036854775808"), {}, {"Atoi", "\"9223372036854775808\"", "value out of range"}},
        {INT, Value("-99999999999999999999"), {}, {"Atoi", "value out of range"}},
        {INT, Value(3.0), Value(3), {}},
        {INT, Value(-0.0), Value(0), {}},
        {INT, Value(-0x1p63), Value(std::numeric_limits<std::int64_t>::min()), {}},
        {INT, Value(2.5), {}, {incompatible("float64", "int")}},
        {INT, Value(-0.5), {}, {incompatible("float64", "int")}},
        {INT, Value(0x1p63), {}, {incompatible("float64", "int")}},
        {INT, Value(1e300), {}, {incompatible("float64", "int")}},
        {INT, Value(inf), {}, {incompatible("float64", "int")}},
        {INT, Value(nan), {}, {incompatible("float64", "int")}},
        {INT, Value(3.0f), {}, {incompatible("float32", "int")}},
        {INT, Value(std::uint64_t{3}), {}, {incompatible("uint64", "int")}},
        {INT, Value(true), {}, {incompatible("bool", "int")}},
        {INT, Value(times::Duration(5s)), {}, {incompatible("duration", "int")}},
        {INT, Value(times::Time()), {}, {incompatible("time", "int")}},
        {INT, Value(List{Value(1)}), {}, {incompatible("list", "int")}},
        {INT, Value(Map{{"n", Value(1)}}), {}, {incompatible("map", "int")}},
        {INT, Value(), {}, {incompatible("<nil>", "int")}},
    });
    // clang-format on
}

// No kind is turned into text, so 5 does not become "5". An empty text is a proper value and
// replaces the old one.
TEST(Set, String) {
    // clang-format off
    runSetCases({
        {STRING, Value("imap.example.org:993"), Value("imap.example.org:993"), {}},
        {STRING, Value(""), Value(""), {}},
        {STRING, Value(5), {}, {incompatible("int", "string")}},
        {STRING, Value(std::uint64_t{5}), {}, {incompatible("uint64", "string")}},
        {STRING, Value(2.5), {}, {incompatible("float64", "string")}},
        {STRING, Value(true), {}, {incompatible("bool", "string")}},
        {STRING, Value(List{Value("a")}), {}, {incompatible("list", "string")}},
        {STRING, Value(), {}, {incompatible("<nil>", "string")}},
    });
    // clang-format on
}

// Text goes through a fixed word list and other kinds are not read as truth values: "1" is true,
// but the integer 1 is refused.
TEST(Set, Bool) {
    std::vector<SetCase> cases;
    for (const char* word : {"1", "t", "T", "TRUE", "true", "True"})
        cases.push_back({BOOL, Value(word), Value(true), {}});
    for (const char* word : {"0", "f", "F", "FALSE", "false", "False"})
        cases.push_back({BOOL, Value(word), Value(false), {}});
    // Near misses: mixed case inside a word, leading space, empty text and a number other than 0
    // or 1. The reader's error quotes the text as it was given.
    for (const char* word : {"yes", "on", "tRUE", "", " true", "2"})
        cases.push_back({BOOL, Value(word), {}, {"ParseBool", "\"" + std::string(word) + "\"", "invalid syntax"}});
    cases.push_back({BOOL, Value(true), Value(true), {}});
    cases.push_back({BOOL, Value(false), Value(false), {}});
    cases.push_back({BOOL, Value(1), {}, {incompatible("int", "bool")}});
    cases.push_back({BOOL, Value(1.0), {}, {incompatible("float64", "bool")}});
    cases.push_back({BOOL, Value(), {}, {incompatible("<nil>", "bool")}});
    runSetCases(cases);
}

// Different spellings of one length store the same value: "90m" and "1h30m" are both 90 minutes. A
// bare "0" needs no unit but "10" does, and a plain number is refused because it carries none.
TEST(Set, Duration) {
    // clang-format off
    runSetCases({
        {DURATION, Value(times::Duration(90min)), Value(times::Duration(90min)), {}},
        {DURATION, Value("90m"), Value(times::Duration(90min)), {}},
        {DURATION, Value("1h30m"), Value(times::Duration(90min)), {}},
        {DURATION, Value("-2.5s"), Value(times::Duration(-2500ms)), {}},
        {DURATION, Value("0"), Value(times::Duration(0)), {}},
        {DURATION, Value("10"), {}, {"missing unit in duration", "\"10\""}},
        {DURATION, Value("3x"), {}, {"unknown unit", "\"x\"", "\"3x\""}},
        {DURATION, Value(""), {}, {"invalid duration", "\"\""}},
        {DURATION, Value(5), {}, {incompatible("int", "duration")}},
        {DURATION, Value(5.0), {}, {incompatible("float64", "duration")}},
        {DURATION, Value(times::Time()), {}, {incompatible("time", "duration")}},
        {DURATION, Value(), {}, {incompatible("<nil>", "duration")}},
    });
    // clang-format on
}

// Numbers round to the nearest 32-bit float, ties to even: 16777217 lies halfway between 16777216
// and 16777218 and becomes 16777216. Near the top the spacing is 2^104, so adding 2^102 to the
// largest float rounds back down, while adding 2^103 reaches the halfway point and gives infinity.
// Size is treated differently by source: the number 1e39 becomes infinity, but the text "1e39"
// fails.
TEST(Set, Float) {
    // clang-format off
    runSetCases({
        {FLOAT, Value(2.5f), Value(2.5f), {}},
        {FLOAT, Value(0.1), Value(0.1f), {}},
        {FLOAT, Value(2.5), Value(2.5f), {}},
        {FLOAT, Value(1e39), Value(std::numeric_limits<float>::infinity()), {}},
        {FLOAT, Value(-1e39), Value(-std::numeric_limits<float>::infinity()), {}},
        // Just above the largest float but nearer to it than to 2^128.
        {FLOAT, Value(static_cast<double>(FLT_MAX) + 0x1p102), Value(FLT_MAX), {}},
        {FLOAT, Value(static_cast<double>(FLT_MAX) + 0x1p103), Value(std::numeric_limits<float>::infinity()), {}},
        {FLOAT, Value(3), Value(3.0f), {}},
        {FLOAT, Value(16777217), Value(16777216.0f), {}},
        {FLOAT, Value("2.5"), Value(2.5f), {}},
        {FLOAT, Value("3"), Value(3.0f), {}},
        {FLOAT, Value("0.1"), Value(0.1f), {}},
        {FLOAT, Value("-1e-3"), Value(-1e-3f), {}},
        {FLOAT, Value("abc"), {}, {"Atoi", "\"abc\"", "invalid syntax"}},
        // Beyond the 32-bit range the float reading fails and the integer reading's error is
        // the one returned.
        {FLOAT, Value("1e39"), {}, {"Atoi", "\"1e39\"", "invalid syntax"}},
        {FLOAT, Value("99999999999999999999999999999999999999999"), {}, {"Atoi", "value out of range"}},
        {FLOAT, Value(""), {}, {"Atoi", "invalid syntax"}},
        {FLOAT, Value(std::uint64_t{3}), {}, {incompatible("uint64", "float32")}},
        {FLOAT, Value(true), {}, {incompatible("bool", "float32")}},
        {FLOAT, Value(times::Duration(1s)), {}, {incompatible("duration", "float32")}},
        {FLOAT, Value(), {}, {incompatible("<nil>", "float32")}},
    });
    // clang-format on
}

// Kept out of the table because NaN is unequal to itself, so comparing stored and wanted values
// cannot prove anything.
TEST(Set, FloatNotANumberStaysNotANumber) {
    for (const Value& offered : {Value(nan), Value("nan"), Value("NaN")}) {
        Arg arg = NewArg(FLOAT, "f", "", Value(1.0f));
        ASSERT_TRUE(arg.Set(offered)) << Format(offered);
        // Stops the test before the next line, which would otherwise dereference a null pointer if
        // another kind were stored.
        ASSERT_TRUE(arg.Value.Holds<float>());
        EXPECT_TRUE(std::isnan(*arg.Value.If<float>()));
    }
}

// The conversion switch has no branch for such a type and falls through to the refusal, before any
// text is read: "5" is reported as a wrong kind, not as bad syntax. The type's own name prints as
// "<nil>".
TEST(Set, TypeOutsideTheSixRefusesEverything) {
    const Type six = static_cast<Type>(6);
    // clang-format off
    runSetCases({
        {six, Value(5), {}, {incompatible("int", "<nil>")}},
        {six, Value("5"), {}, {incompatible("string", "<nil>")}},
        {six, Value(true), {}, {incompatible("bool", "<nil>")}},
        {six, Value(), {}, {incompatible("<nil>", "<nil>")}},
    });
    // clang-format on
}

// Here the kind is right and the text is wrong, so the failure comes from the word reader, after a
// first Set has already stored a converted value.
TEST(Set, FailureKeepsTheEarlierValue) {
    Arg arg = NewArg(BOOL, "json", "", Value(true));
    ASSERT_TRUE(arg.Set(arg.Default));
    EXPECT_FALSE(arg.Set(Value("maybe")));
    EXPECT_EQ(arg.Value, Value(true));
    EXPECT_TRUE(arg.GetBool());
}

// The arguments are never Set, so their values can be of a kind their type would not store. A
// getter answers only when both agree: INT holding the text "7" gives -1, not 7. The fallbacks
// equal possible real values, so a result of false or "" does not tell a mismatch from a stored
// false or empty text.
TEST(Getters, TestTypeFirstAndKindSecondWithoutConverting) {
    struct Case {
        Type type;
        Value held;
        std::string str;
        std::int64_t i;
        bool b;
    };
    // clang-format off
    const Case cases[] = {
        {INT, Value(5), "", 5, false},
        {INT, Value("7"), "", -1, false},  // a text default never set
        {INT, Value(5.0), "", -1, false},
        {STRING, Value("x"), "x", -1, false},
        {STRING, Value(5), "", -1, false},
        {STRING, Value(""), "", -1, false},
        {BOOL, Value(true), "", -1, true},
        {BOOL, Value(false), "", -1, false},
        {BOOL, Value("true"), "", -1, false},
        {FLOAT, Value(1.5f), "", -1, false},
        {DURATION, Value(times::Duration(1s)), "", -1, false},
        {static_cast<Type>(6), Value(true), "", -1, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Arg arg = NewArg(c.type, "k", "", c.held);
        const std::string label = String(c.type) + " holding " + KindName(c.held) + " " + Format(c.held);
        EXPECT_EQ(arg.GetString(), c.str) << label;
        EXPECT_EQ(arg.GetInt(), c.i) << label;
        EXPECT_EQ(arg.GetBool(), c.b) << label;
    }
}

// A text default that looks like a date still gives the zero time until Set has converted it, and
// a real time under another type does so as well.
TEST(Getters, TimeAndPlainText) {
    const times::Time t = times::Time::Date(2007, 12, 5, 10, 30, 0, 0, times::Zone::Fixed(3600, "CET"));
    EXPECT_EQ(NewArg(TIME, "t", "", Value(t)).GetTime(), t);
    EXPECT_TRUE(NewArg(TIME, "t", "", Value("2007-12-05")).GetTime().IsZero());
    EXPECT_TRUE(NewArg(STRING, "t", "", Value(t)).GetTime().IsZero());

    // The plain text follows whatever is stored: first the default as written, then, after Set,
    // the duration in its normal form, where 90m reads 1h30m0s.
    Arg arg = NewArg(DURATION, "d", "", Value("90m"));
    EXPECT_EQ(arg.String(), "90m");
    ASSERT_TRUE(arg.Set(arg.Default));
    EXPECT_EQ(arg.String(), "1h30m0s");
    EXPECT_EQ(arg.Get(), Value(times::Duration(90min)));
}

}  // namespace
}  // namespace args
