/*
 * Checks the configuration readers directly, and malformed YAML also through ArgSet. The tables
 * cover what each kind of scalar and collection decodes to, which documents are refused and at
 * what position, and where nesting and alias expansion stop. One test drives the libyaml event
 * parser itself, to pin down the scalar properties that separate typed values from text. The last
 * part reads real files and compares the bytes and the system's error messages.
 */
#include "args/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "args/argset.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace args {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The kind comes first so that a failure message tells the text "123" from the number 123.
std::string show(const Value& v) { return KindName(v) + " " + Format(v); }

// Decodes "v: TEXT" and returns what v holds.
Value yamlValue(const std::string& text) {
    // The text starts on the same line as the key, so block scalars and sequences in the tables
    // bring their own line breaks and indentation.
    auto decoded = DecodeYAML("v: " + text + "\n");
    // A failure becomes a text value, so it appears in the caller's mismatch message and the
    // remaining rows still run.
    if (!decoded) return Value("decoding failed: " + decoded.error().Text());
    const auto found = decoded->find("v");
    if (found == decoded->end()) return Value("no key v");
    return found->second;
}

// Plain scalars are typed by ResolvePlainScalar (its own table is beside it); what the
// decoder adds is that quoted, block and tagged scalars stay text and collections nest.
TEST(DecodeYAML, QuotedBlockAndTaggedScalarsAreTextCollectionsNest) {
    // Quoting alone decides between '123', which is text, and a plain number. In the nested row,
    // [1, 'a', [yes], {k: ~}] gives an integer, a text, a list holding true and a map whose k has
    // no value.
    struct Case {
        std::string text;
        Value want;
    };
    // clang-format off
    const Case cases[] = {
        {"'123'", Value("123")},
        {"\"true\"", Value("true")},
        {"'null'", Value("null")},
        {"''", Value("")},
        {"'.inf'", Value(".inf")},
        {"!!str 123", Value("123")},
        {"|\n  123\n", Value("123\n")},
        {"[1, 'a', [yes], {k: ~}]",
         Value(List{Value(1), Value("a"), Value(List{Value(true)}), Value(Map{{"k", Value()}})})},
        {"{a: 0x10, b: 'x'}", Value(Map{{"a", Value(16)}, {"b", Value("x")}})},
        {"\n  - 1.0\n  - off", Value(List{Value(1.0), Value(false)})},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Value got = yamlValue(c.text);
        EXPECT_EQ(got, c.want) << "v: " << c.text << " gave " << show(got) << ", want " << show(c.want);
    }
}

// Empty input, a lone comment and null give an empty map, but a scalar or a sequence at the top is
// refused. An entry with a null, sequence or mapping key is dropped together with its value, so
// the last row keeps only c. A quoted '1' is a usual text key.
TEST(DecodeYAML, Documents) {
    struct Case {
        std::string text;
        std::string error;  // the start of the failure; empty when it decodes
        Map want;
    };
    // clang-format off
    const Case cases[] = {
        {"", "", {}},
        {"# only a comment\n", "", {}},
        {"---\n", "", {}},
        {"~\n", "", {}},
        {"null\n", "", {}},
        {"a: 1\nb: x\n", "", {{"a", Value(1)}, {"b", Value("x")}}},
        {"a: 1\na: 2\n", "", {{"a", Value(2)}}},
        {"yes: no\n'1': 2\n", "", {{"yes", Value(false)}, {"1", Value(2)}}},
        {"a: &x 5\nb: *x\n", "", {{"a", Value(5)}, {"b", Value(5)}}},
        {"5\n", "yaml: the top level is not a mapping", {}},
        {"'a: 1'\n", "yaml: the top level is not a mapping", {}},
        {"- a\n- b\n", "yaml: the top level is not a mapping", {}},
        {"{a: 1\n", "yaml: line 2, column 1: end of map flow not found", {}},
        {"a: [1, 2\n", "yaml: line ", {}},
        {"a: *nowhere\n", "yaml: line 1", {}},
        {"? [a, b]\n: 1\nc: 2\n", "", {{"c", Value(2)}}},
        {"null: 1\n~: 2\n? {k: v}\n: 3\nc: 4\n", "", {{"c", Value(4)}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto decoded = DecodeYAML(c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(decoded) << c.text;
            // Only the start is compared, since some rows give no more than the prefix and the
            // line.
            EXPECT_THAT(decoded.error().Text(), StartsWith(c.error)) << c.text;
            continue;
        }
        ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().Text();
        EXPECT_EQ(*decoded, c.want) << c.text;
    }
}

// A few hundred bytes whose aliases would expand to a thousand million values.
std::string billionLaughs() {
    // The list a has ten values, and each of the eight lines b to i repeats the one before it ten
    // times. Fully expanded, i alone would hold 10 * 10^8 = 1,000,000,000 values.
    std::string doc = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (char name = 'b'; name <= 'i'; ++name) {
        const char prev = static_cast<char>(name - 1);
        doc += std::string(1, name) + ": &" + name + " [";
        // Adds "*a" for the first item and ", *a" for the others, so b becomes [*a, *a, ...] with
        // ten aliases.
        for (int i = 0; i < 10; ++i) doc += std::string(i ? ", *" : "*") + prev;
        doc += "]\n";
    }
    return doc;
}

std::string rep(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The top mapping is a level too, so a depth of 98 makes 99 levels and decodes, while 150 makes
// 151 and fails.
std::string nested(int depth) { return "v: " + std::string(depth, '[') + std::string(depth, ']') + "\n"; }

// Two separate limits are at work. Repeated aliases run into the limit on the number of values. An
// alias inside its own anchor would expand without end, each round one level deeper, and so it
// meets the depth limit first.
TEST(DecodeYAML, ExpansionAndDepthAreBounded) {
    struct Case {
        std::string name;
        std::string text;
        // Part of the message. The last row asks only for the prefix, which leaves open which
        // bound stops the document.
        std::string error;
    };
    // clang-format off
    const Case cases[] = {
        {"billion laughs", billionLaughs(), "more than 100000 values after expanding aliases"},
        {"self-referring alias", "a: &x [1, *x]\n", "nesting deeper than 100 levels"},
        {"deep sequences", nested(150), "nesting deeper than 100 levels"},
        {"deep mappings", [] {
             std::string doc;
             for (int i = 0; i < 150; ++i) doc += "{k: ";
             return doc + "1" + std::string(150, '}') + "\n";
         }(),
         "nesting deeper than 100 levels"},
        {"deeper than the reader's own bound", nested(100000), "yaml: "},
    };
    // clang-format on
    ASSERT_LT(billionLaughs().size(), 500u);
    for (const Case& c : cases) {
        auto decoded = DecodeYAML(c.text);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_THAT(decoded.error().Text(), StartsWith("yaml: ")) << c.name;
        EXPECT_THAT(decoded.error().Text(), HasSubstr(c.error)) << c.name;
    }
    // Within the bounds, nesting and shared values decode.
    ASSERT_TRUE(DecodeYAML(nested(98)));
    // Using a small list three times is accepted: sharing is refused only when the expanded size
    // or depth passes a limit.
    auto shared = DecodeYAML("a: &a [1, 2, 3]\nb: [*a, *a, *a]\n");
    ASSERT_TRUE(shared) << shared.error().Text();
    EXPECT_EQ(shared->at("b").If<List>()->size(), 3u);
}

// The reader of configuration files tells typed from text scalars by the parser's scalar
// events: a plain style and no tag. The bare tag "!" leaves the style plain (and the
// parser even calls the scalar "plain implicit"), so the tag must be looked at too.
TEST(YamlEvents, TellPlainScalarsFromQuotedAndTaggedOnes) {
    // Five keys with five values, so the parser reports ten scalars, each key directly before its
    // value.
    const std::string doc = "plain: 123\nsingle: '123'\ndouble: \"123\"\nblock: |\n  123\nbang: ! 123\n";
    yaml_parser_t parser;
    ASSERT_TRUE(yaml_parser_initialize(&parser));
    // The parser reads from this memory while it runs and does not take a copy, so doc has to
    // outlive it.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(doc.data()), doc.size());
    struct Scalar {
        std::string value;
        yaml_scalar_style_t style;
        bool tagged;
        bool plainImplicit;
    };
    std::vector<Scalar> scalars;
    for (bool done = false; !done;) {
        yaml_event_t event;
        ASSERT_TRUE(yaml_parser_parse(&parser, &event)) << (parser.problem ? parser.problem : "");
        if (event.type == YAML_SCALAR_EVENT) {
            const auto& s = event.data.scalar;
            // The text is copied by its length, and before the event is deleted, because deleting
            // it frees the memory it points to.
            scalars.push_back({std::string(reinterpret_cast<const char*>(s.value), s.length), s.style, s.tag != nullptr,
                               s.plain_implicit != 0});
        }
        // The type is read first, because the event must not be used once it is deleted.
        done = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);

    ASSERT_EQ(scalars.size(), 10u);
    // clang-format off
    const struct {
        // The rows stand in the order of the keys in doc, since the loop below pairs them by
        // position.
        yaml_scalar_style_t style;
        bool tagged;
        bool plainImplicit;
    } want[] = {
        {YAML_PLAIN_SCALAR_STYLE, false, true},          // plain
        {YAML_SINGLE_QUOTED_SCALAR_STYLE, false, false},  // single
        {YAML_DOUBLE_QUOTED_SCALAR_STYLE, false, false},  // double
        {YAML_LITERAL_SCALAR_STYLE, false, false},        // block
        {YAML_PLAIN_SCALAR_STYLE, true, true},            // bang
    };
    // clang-format on
    for (std::size_t i = 0; i < std::size(want); ++i) {
        // Keys have even positions and values odd ones: for i = 3 these are 6, the key "block",
        // and 7, its value "123\n". The literal block keeps its final line break, unlike the other
        // four.
        const Scalar& key = scalars[2 * i];
        const Scalar& value = scalars[2 * i + 1];
        EXPECT_EQ(value.value, i == 3 ? "123\n" : "123") << key.value;
        EXPECT_EQ(value.style, want[i].style) << key.value;
        EXPECT_EQ(value.tagged, want[i].tagged) << key.value;
        EXPECT_EQ(value.plainImplicit, want[i].plainImplicit) << key.value;
    }
}

// A tag turns a plain scalar into text even when it names a type, so "!!int 5" gives the text "5".
// An alias takes the value as its anchor was read: *a is the number 12, but *q is the text "5". An
// alias works as a key as well. In "&k x: 1" followed by "*k : 2" both keys are x, so 2 wins.
TEST(DecodeYAML, OnlyUntaggedPlainScalarsAreTyped) {
    struct Case {
        std::string text;
        Map want;
    };
    // clang-format off
    const Case cases[] = {
        {"v: ! 123\n", {{"v", Value("123")}}},
        {"v: !!int 5\n", {{"v", Value("5")}}},
        {"v: !!null ~\n", {{"v", Value("~")}}},
        {"v: \"\"\n", {{"v", Value("")}}},
        {"v: &a 12\nw: *a\n", {{"v", Value(12)}, {"w", Value(12)}}},
        {"a: &q '5'\nv: *q\n", {{"a", Value("5")}, {"v", Value("5")}}},
        // Keys are text as written; only a plain key that reads as no value is left out.
        {"'~': 1\n'': 2\nyes: 3\n0x10: 4\n", {{"~", Value(1)}, {"", Value(2)}, {"yes", Value(3)}, {"0x10", Value(4)}}},
        {"&k x: 1\n*k : 2\n", {{"x", Value(2)}}},
        {"? &s [1]\n: 1\n*s : 2\nc: 3\n", {{"c", Value(3)}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto decoded = DecodeYAML(c.text);
        ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().Text();
        EXPECT_EQ(*decoded, c.want) << c.text;
    }
}

// Of a key given twice the last occurrence counts, whatever either value is; a repeated key
// is no failure.
TEST(DecodeYAML, RepeatedKeyLastWins) {
    // Quotes do not make a different key: n, 'n' and "n" are the same, so the third value counts.
    // The rule also holds inside nested mappings, and the later value may be of another kind than
    // the earlier one.
    struct Case {
        std::string text;
        Map want;
    };
    // clang-format off
    const Case cases[] = {
        {"n: 1\nn: 2\n", {{"n", Value(2)}}},
        {"n: 1\n'n': 2\n\"n\": 3\n", {{"n", Value(3)}}},
        {"n: [1]\nn: {a: 1}\nn: x\n", {{"n", Value("x")}}},
        {"v: {k: 1, k: 2}\n", {{"v", Value(Map{{"k", Value(2)}})}}},
        {"v:\n  k: 1\n  j: 0\n  k: 2\n", {{"v", Value(Map{{"j", Value(0)}, {"k", Value(2)}})}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto decoded = DecodeYAML(c.text);
        ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().Text();
        EXPECT_EQ(*decoded, c.want) << c.text;
    }
}

// Text that is no YAML, or more than one document, fails Parse as a whole: the error names
// the line and column of the fault, and no setting of the file is applied.
class MalformedYaml : public ::testing::Test {
protected:
    // Clears the variables that belong to the keys n and u, so the final checks compare against
    // the declared defaults.
    void SetUp() override {
        env.Unset("N");
        env.Unset("U");
        ASSERT_FALSE(dir.empty());
    }

    support::ScopedEnv env;
    support::TempDir tmp;
    // Has to follow tmp, which it is initialised from.
    const std::string dir = tmp.Path();
};

TEST_F(MalformedYaml, FailsParseNamingTheLine) {
    struct Case {
        std::string name;
        std::string text;
        // Only the position is given here. The error must also start with "yaml: line ", which is
        // checked for each row.
        std::string where;  // the position the error must name
        std::string what;   // part of the reason
    };
    // clang-format off
    const Case cases[] = {
        {"unterminated single quote", "u: 'abc\nn: 7\n", "line 1, column 4", "quoted scalar"},
        {"unterminated double quote", "u: \"abc\nn: 7\n", "line 1, column 4", "quoted scalar"},
        {"missing colon", "n: 1\nn 2\n", "line 2, column 1", "could not find expected ':'"},
        {"key indented less than its mapping", "u: x\nv:\n  a: 1\n b: 2\n", "line 4, column 2",
         "did not find expected key"},
        {"key indented more than its mapping", "n: 1\n  u: 2\n", "line 2, column 4", "mapping values are not allowed"},
        {"tab for indentation", "u:\n\tn: 1\n", "line 2, column 1", "a tab"},
        {"tab after spaces", "v:\n  a: 1\n  \tb: 2\n", "line 3, column 3", "a tab"},
        {"unclosed flow sequence", "n: [1, 2\nu: x\n", "line 2, column 2", "end of sequence flow not found"},
        {"unclosed flow sequence at the end", "n: [1, 2\n", "line 1, column 4", "end of sequence flow not found"},
        {"unclosed flow mapping", "u: {a: 1\n", "line 1, column 4", "end of map flow not found"},
        {"unknown escape", "u: \"a\\qb\"\n", "line 1, column 6", "found unknown escape character"},
        {"short hexadecimal escape", "u: \"\\x4\"\n", "line 1, column 4", "hexdecimal number"},
        {"two documents", "n: 1\n---\nu: x\n", "line 2, column 1", "a second document"},
        {"two documents with an end marker", "n: 1\n...\n---\nu: x\n", "line 3, column 1", "a second document"},
        {"empty second document", "n: 1\n---\n", "line 2, column 1", "a second document"},
        {"invalid UTF-8", "n: 1\nu: caf\xe9\n", "line 2, column 7", "UTF-8"},
        {"control character", "n: 1\nu: a\x01z\n", "line 2, column 5", "control characters are not allowed"},
        {"value after a quoted scalar", "u: 'x' y\n", "line 1, column 8", "did not find expected key"},
        {"nested mapping on one line", "u: a: b\n", "line 1, column 5", "mapping values are not allowed"},
        {"undefined alias", "n: *nowhere\n", "line 1, column 4", "*nowhere"},
        {"undefined tag handle", "u: !e!x 1\n", "line 1, column 4", "undefined tag handle"},
        {"sequence entry after a mapping", "- a\nn: 1\n", "line 2, column 1", "did not find expected '-'"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string path = dir + "/c.yaml";
        // The stream is a temporary that is destroyed at the end of the statement, so the file is
        // written and closed before Parse opens it. Binary mode passes bytes such as 0xE9 and 0x01
        // through as they are, and truncation lets the rows reuse one file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        ArgSet set({path});
        set.SetCommandLine({"./ferrow"});
        set.Append(INT, "n", "", Value(1));
        set.Append(STRING, "u", "", Value("default"));
        auto r = set.Parse();
        ASSERT_FALSE(r) << c.name;
        EXPECT_THAT(r.error().Text(), StartsWith("yaml: line ")) << c.name;
        EXPECT_THAT(r.error().Text(), HasSubstr(c.where)) << c.name << ": " << r.error().Text();
        EXPECT_THAT(r.error().Text(), HasSubstr(c.what)) << c.name << ": " << r.error().Text();
        // Decoding fails before a single key is applied, so well-formed lines ahead of the fault
        // have no effect. A value refused by its argument is different: there the keys accepted
        // earlier stay.
        EXPECT_EQ(set.GetInt("n"), 1) << c.name;
        EXPECT_EQ(set.GetString("u"), "default") << c.name;
    }
}

// Documents of `levels` levels, the top mapping included. The first node on level 101 is at
// `where` (in the flow mapping, the key of the 100th mapping), whatever the depth below it.
TEST(DecodeYAML, NestingFailsAtTheFirstNodeTooDeepAtEveryDepth) {
    // In the flow sequence "v: " takes three columns and bracket number k opens level k + 1, so
    // level 101 is the 100th bracket at column 103. In the flow mapping each "{k: " is four wide,
    // so the 100th starts at column 397 and its key is at 398. In the block sequence the 100th
    // item position is 2 + 2 * 99 + 1 = 201.
    struct Kind {
        std::string name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        std::string (*make)(int levels);
        std::string where;
    };
    // clang-format off
    const Kind kinds[] = {
        {"flow sequence",
         [](int levels) { return "v: " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "\n"; },
         "line 1, column 103"},
        {"flow mapping", [](int levels) { return rep("{k: ", levels - 1) + "1" + std::string(levels - 1, '}') + "\n"; },
         "line 1, column 398"},
        {"block sequence", [](int levels) { return "v:\n  " + rep("- ", levels - 2) + "1\n"; }, "line 2, column 201"},
    };
    // clang-format on
    for (const Kind& k : kinds) {
        // Exactly 100 levels still decode, so the limit itself is allowed and 101 is the first
        // depth to fail.
        auto deepest = DecodeYAML(k.make(100));
        EXPECT_TRUE(deepest) << k.name << ": " << deepest.error().Text();
        for (int levels : {101, 1000, 100000}) {
            // With a fault after the deep part the answer is the same: the nesting is counted
            // as it opens, before the parser reads on. (The parser looks up to 1,024
            // characters ahead for a possible implicit key, so only longer documents show it.)
            for (const std::string tail : {"", "'unterminated\n"}) {
                if (levels < 1000 && !tail.empty()) continue;
                auto decoded = DecodeYAML(k.make(levels) + tail);
                ASSERT_FALSE(decoded) << k.name << " " << levels;
                // The whole text is compared, so the reported place must be the same for 101
                // levels as for 100,000.
                EXPECT_EQ(decoded.error().Text(), "yaml: " + k.where + ": nesting deeper than 100 levels")
                    << k.name << " " << levels << (tail.empty() ? "" : " with a fault after it");
            }
        }
        // When the depth is allowed, the parser reads on and reaches the open quote, so that fault
        // is the one reported.
        EXPECT_THAT(DecodeYAML(k.make(100) + "'unterminated\n").error().Text(), HasSubstr("quoted scalar")) << k.name;
    }
    // An alias expands to its whole value where it stands, so a value of 60 levels used 60
    // levels down is too deep, though the text nests only 61 levels.
    const std::string sixty = std::string(59, '[') + std::string(59, ']');
    // The 59 lists of b take levels 2 to 60, so *a starts on level 61 and its own 59 lists would
    // reach level 119. Read where it is defined, a ends at level 60 and is accepted.
    auto aliased = DecodeYAML("a: &a " + sixty + "\nb: " + std::string(59, '[') + "*a" + std::string(59, ']') + "\n");
    ASSERT_FALSE(aliased);
    EXPECT_THAT(aliased.error().Text(), HasSubstr("nesting deeper than 100 levels"));
}

// Integers too become floats, whatever their size. 18446744073709551615 is rounded to the nearest
// double, 18446744073709551616, and the 30-digit number, too long for a 64-bit integer, is
// accepted as well. Quoted numbers and words stay text.
TEST(DecodeJSON, EveryNumberIsA64BitFloat) {
    struct Case {
        std::string text;
        Value want;
    };
    // clang-format off
    const Case cases[] = {
        {"10", Value(10.0)},
        {"-3", Value(-3.0)},
        {"10.5", Value(10.5)},
        {"1e3", Value(1000.0)},
        {"18446744073709551615", Value(18446744073709551615.0)},
        {"123456789012345678901234567890", Value(123456789012345678901234567890.0)},
        {"\"10\"", Value("10")},
        {"\"yes\"", Value("yes")},
        {"true", Value(true)},
        {"false", Value(false)},
        {"null", Value()},
        {"[1, \"a\", [true], {}]", Value(List{Value(1.0), Value("a"), Value(List{Value(true)}), Value(Map{})})},
        {"{\"k\": {\"x\": null}}", Value(Map{{"k", Value(Map{{"x", Value()}})}})},
    };
    // clang-format on
    for (const Case& c : cases) {
        // JSON is accepted only with an object at the top, so each value is wrapped in one and
        // looked up again by its key.
        auto decoded = DecodeJSON("{\"v\": " + c.text + "}");
        ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().Text();
        EXPECT_EQ(decoded->at("v"), c.want) << c.text << " gave " << show(decoded->at("v"));
    }
}

// Blank input is a failure here, while the YAML reader gives an empty map for it. Keys that differ
// in case stay separate. 1e999 is above the largest double, about 1.8e308, and is refused instead
// of becoming infinity. The rows with 150 and 100,000 brackets get past the parser and fail in the
// copying walk, which counts the levels.
TEST(DecodeJSON, Documents) {
    struct Case {
        std::string text;
        std::string error;  // the start of the failure; empty when it decodes
        Map want;
    };
    // clang-format off
    const Case cases[] = {
        {"null", "", {}},
        {" {} ", "", {}},
        {"{\"n\": 1, \"n\": 2}", "", {{"n", Value(2.0)}}},
        {"{\"N\": 1, \"n\": \"x\"}", "", {{"N", Value(1.0)}, {"n", Value("x")}}},
        {"", "json: parse error at line 1, column 1", {}},
        {"   \n", "json: parse error", {}},
        {"{", "json: parse error", {}},
        {"{} x", "json: parse error", {}},
        {"{\"n\": 1e999}", "json: number overflow", {}},
        {"{\"n\": \"\xff\"}", "json: parse error", {}},
        {"[1]", "json: the top level is array, not an object", {}},
        {"5", "json: the top level is number, not an object", {}},
        {"\"x\"", "json: the top level is string, not an object", {}},
        {"{\"v\": " + std::string(150, '[') + std::string(150, ']') + "}", "json: nesting deeper than 100 levels", {}},
        {"{\"v\": " + std::string(100000, '[') + std::string(100000, ']') + "}", "json: nesting deeper than 100 levels",
         {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto decoded = DecodeJSON(c.text);
        // One row is more than 200,000 characters long, so messages show only the first 40.
        const std::string label = c.text.substr(0, 40);
        if (!c.error.empty()) {
            ASSERT_FALSE(decoded) << label;
            EXPECT_THAT(decoded.error().Text(), StartsWith(c.error)) << label;
            continue;
        }
        ASSERT_TRUE(decoded) << label << ": " << decoded.error().Text();
        EXPECT_EQ(*decoded, c.want) << label;
    }
}

class ReadWholeFileTest : public ::testing::Test {
protected:
    // Without a directory the paths below would point at the root, so the test stops here.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    std::string Write(const std::string& name, const std::string& content) { return tmp.Write(name, content); }

    support::TempDir tmp;
    const std::string dir = tmp.Path();
};

// 200,000 bytes are more than three full buffers of 65,536, which make 196,608, so the content has
// to be joined from at least four reads.
TEST_F(ReadWholeFileTest, ReadsEveryByteOrSaysWhyNot) {
    std::string big(200000, 'x');
    // A zero byte near the start would cut the content short if it were handled as a C string, and
    // the different last byte shows that the end arrives.
    big[5] = '\0';
    big.back() = 'z';
    const std::string path = Write("big.yaml", big);
    auto content = ReadWholeFile(path);
    ASSERT_TRUE(content) << content.error().Text();
    EXPECT_EQ(*content, big);

    auto missing = ReadWholeFile(dir + "/missing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "open " + dir + "/missing.json: No such file or directory");

    // A directory can be opened for reading, and only the read itself fails. That is why this
    // message starts with "read" and the one above with "open".
    auto directory = ReadWholeFile(dir);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().Text(), "read " + dir + ": Is a directory");
}

}  // namespace
}  // namespace args
