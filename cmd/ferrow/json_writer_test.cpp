#include "cmd/ferrow/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/strconv/strconv.hpp"

namespace {

using ferrow::Record;

// The whole array of `records`, written record by record.
std::string array(const std::vector<Record>& records, ferrow::JSONEscapes escapes = ferrow::JSONEscapes::Standard) {
    ferrow::RecordsJSONWriter writer(escapes);
    std::string out;
    for (const Record& r : records) writer.Add(out, r);
    writer.End(out);
    return out;
}

TEST(JSONWriter, EmptyListIsBracketsAndALineBreak) { EXPECT_EQ(array({}), "[]\n"); }

TEST(JSONWriter, RecordsAreIndentedWithKeysInByteOrder) {
    const std::vector<Record> one = {{"23-03-14T14:26Z", "Ann <ann@example.org>", "Hi", "a b"}};
    EXPECT_EQ(array(one), "[\n"
                          "   {\n"
                          "      \"body\": \"a b\",\n"
                          "      \"from\": \"Ann \\u003cann@example.org\\u003e\",\n"
                          "      \"subject\": \"Hi\",\n"
                          "      \"t\": \"23-03-14T14:26Z\"\n"
                          "   }\n"
                          "]\n");

    const std::vector<Record> two = {{"1", "f1", "s1", "b1"}, {"2", "f2", "s2", "b2"}};
    EXPECT_EQ(array(two), "[\n"
                          "   {\n"
                          "      \"body\": \"b1\",\n"
                          "      \"from\": \"f1\",\n"
                          "      \"subject\": \"s1\",\n"
                          "      \"t\": \"1\"\n"
                          "   },\n"
                          "   {\n"
                          "      \"body\": \"b2\",\n"
                          "      \"from\": \"f2\",\n"
                          "      \"subject\": \"s2\",\n"
                          "      \"t\": \"2\"\n"
                          "   }\n"
                          "]\n");
}

// Each piece leaves the text so far a beginning of the array: nothing before the first
// record, nothing that the next record or the end would have to take back.
TEST(JSONWriter, RecordByRecordGivesTheArrayAsItGrows) {
    const std::vector<Record> all = {{"1", "f1", "s1", "b1"}, {"2", "f<2>", "s2", "b\n2"}, {"3", "f3", "", ""}};
    // What each record adds, in order.
    const std::string pieces[] = {
        "[\n   {\n      \"body\": \"b1\",\n      \"from\": \"f1\",\n      \"subject\": \"s1\",\n      \"t\": \"1\"\n   "
        "}",
        ",\n   {\n      \"body\": \"b\\n2\",\n      \"from\": \"f\\u003c2\\u003e\",\n      \"subject\": \"s2\",\n"
        "      \"t\": \"2\"\n   }",
        ",\n   {\n      \"body\": \"\",\n      \"from\": \"f3\",\n      \"subject\": \"\",\n      \"t\": \"3\"\n   }",
    };
    for (std::size_t n = 0; n <= all.size(); ++n) {
        ferrow::RecordsJSONWriter writer;
        std::string text, want;
        for (std::size_t i = 0; i < n; ++i) {
            writer.Add(text, all[i]);
            want += pieces[i];
            EXPECT_EQ(text, want) << n << " records, after record " << i + 1;
        }
        writer.End(text);
        EXPECT_EQ(text, n == 0 ? "[]\n" : want + "\n]\n") << n << " records";
    }
}

TEST(JSONWriter, StringEscaping) {
    struct Case {
        std::string in, want;
    };
    // clang-format off
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"<a&b>", R"("\u003ca\u0026b\u003e")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        // A multi-byte character cut after its first byte, a stray continuation byte, an
        // overlong form, an encoded surrogate, and a lead byte at the very end.
        {"\xc3" "x", R"("\ufffdx")"},
        {"\x80", R"("\ufffd")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"ok\xe2\x82", R"("ok\ufffd\ufffd")"},
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        // Escapes between runs of plain and multi-byte text, at both ends of the text.
        {"\"caf\xc3\xa9\x80<\xe2\x80\xa8\xe2\x82\xac\n\\",
         "\"\\\"caf\xc3\xa9\\ufffd\\u003c\\u2028\xe2\x82\xac\\n\\\\\""},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string out;
        ferrow::AppendJSONString(out, c.in);
        EXPECT_EQ(out, c.want) << "input of " << c.in.size() << " bytes";
    }
}

// For a terminal DEL and the C1 controls become escapes; the bytes on either side of them
// and every other character stay as the standard form writes them.
TEST(JSONWriter, TerminalFormEscapesDelAndC1Controls) {
    struct Case {
        std::string name, in, standard, terminal;
    };
    // clang-format off
    const Case cases[] = {
        {"DEL", "a\x7f" "b", "\"a\x7f" "b\"", R"("a\u007fb")"},
        {"first and last C1 control", "\xc2\x80\xc2\x9f", "\"\xc2\x80\xc2\x9f\"", R"("\u0080\u009f")"},
        {"CSI between words", "x\xc2\x9b" "31my", "\"x\xc2\x9b" "31my\"", R"("x\u009b31my")"},
        {"characters next to the range stay", "~\xc2\xa0\xc3\xa9\xe2\x80\x9c", "\"~\xc2\xa0\xc3\xa9\xe2\x80\x9c\"",
         "\"~\xc2\xa0\xc3\xa9\xe2\x80\x9c\""},
        {"stray C1 byte is invalid in both", "\x9b" "2J", R"("\ufffd2J")", R"("\ufffd2J")"},
        {"C0 and markup as always", "\x1b<&\n", R"("\u001b\u003c\u0026\n")", R"("\u001b\u003c\u0026\n")"},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string standard, terminal;
        ferrow::AppendJSONString(standard, c.in);
        ferrow::AppendJSONString(terminal, c.in, ferrow::JSONEscapes::Terminal);
        EXPECT_EQ(standard, c.standard) << c.name;
        EXPECT_EQ(terminal, c.terminal) << c.name;
    }
    // Whatever the input, the terminal form holds no byte that a terminal obeys: no C0
    // control, no DEL, no C1 control as UTF-8 (stray bytes are \ufffd already).
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    for (int c = 0x80; c < 0xa0; ++c) all += std::string("\xc2") + static_cast<char>(c);
    std::string safe;
    ferrow::AppendJSONString(safe, all, ferrow::JSONEscapes::Terminal);
    for (std::size_t i = 0; i < safe.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(safe[i]);
        EXPECT_FALSE(b < 0x20 || b == 0x7f) << "control byte at " << i;
        EXPECT_FALSE(b == 0xc2 && i + 1 < safe.size() && static_cast<unsigned char>(safe[i + 1]) < 0xa0)
            << "C1 control at " << i;
    }
    // The records carry the form into every value.
    const std::vector<Record> one = {{"t\x7f", "f\xc2\x85", "s\x7f", "b\xc2\x9b"}};
    const std::string want = "[\n"
                             "   {\n"
                             "      \"body\": \"b\\u009b\",\n"
                             "      \"from\": \"f\\u0085\",\n"
                             "      \"subject\": \"s\\u007f\",\n"
                             "      \"t\": \"t\\u007f\"\n"
                             "   }\n"
                             "]\n";
    EXPECT_EQ(array(one, ferrow::JSONEscapes::Terminal), want);
}

// The JSON output and quoted text must not disagree about which bytes are UTF-8: every
// byte the writer replaces by U+FFFD is one that quoting writes as \x with a value of 0x80
// or more, and the other way round. Two- and three-byte texts after an ASCII letter cover
// every lead byte with every next byte, cuts included.
TEST(JSONWriter, ReplacesExactlyTheBytesQuotingCallsInvalid) {
    const auto count = [](std::string_view text, std::string_view what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const auto invalidInQuote = [&](std::string_view quoted) {
        std::size_t n = 0;
        for (const char high : std::string_view("89abcdef")) n += count(quoted, std::string("\\x") + high);
        return n;
    };
    const char thirds[] = {'\x00', '\x7f', '\x80', '\xbf', '\xc0'};
    for (int lead = 0x80; lead < 0x100; ++lead) {
        for (int next = 0; next < 0x100; ++next) {
            for (const char third : thirds) {
                for (const std::size_t len : {2u, 3u}) {
                    const std::string text =
                        std::string{'a', static_cast<char>(lead), static_cast<char>(next), third}.substr(0, len + 1);
                    std::string json;
                    ferrow::AppendJSONString(json, text);
                    ASSERT_EQ(count(json, "\\ufffd"), invalidInQuote(strconv::Quote(text)))
                        << "bytes " << lead << " " << next << " " << static_cast<int>(static_cast<unsigned char>(third))
                        << " (" << len << " after the letter)";
                }
            }
        }
    }
}

}  // namespace
