/*
 * Checks the ASCII helpers byte by byte against expectations worked out from integer codes, then
 * on whole texts and on pairs of texts compared in both orders.
 */
#include "platform/base/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every byte, so that a locale's idea of letters or a sign-extended byte shows up.
TEST(Ascii, OnlyAsciiLettersAndDigitsAreTouched) {
    // The counter is an int because a char could not reach 256; the ranges below test it rather
    // than `c`, which is negative from 128 up where char is signed.
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        const bool digit = i >= '0' && i <= '9';
        const bool upper = i >= 'A' && i <= 'Z';
        const bool lower = i >= 'a' && i <= 'z';
        EXPECT_EQ(base::IsDigit(c), digit) << "byte " << i;
        EXPECT_EQ(base::IsLetter(c), upper || lower) << "byte " << i;
        EXPECT_EQ(base::ToLower(c), upper ? static_cast<char>(i + 32) : c) << "byte " << i;
        EXPECT_EQ(base::ToUpper(c), lower ? static_cast<char>(i - 32) : c) << "byte " << i;
        // Folding capitals first lets one lower-case table serve both cases: 'F' (70) becomes 'f',
        // found at index 15, while 'G' becomes 'g' and gives -1. Byte 0 gives -1 too, since the
        // view excludes the terminator.
        const std::size_t hex = std::string_view("0123456789abcdef").find(upper ? static_cast<char>(i + 32) : c);
        EXPECT_EQ(base::HexValue(c), hex == std::string_view::npos ? -1 : static_cast<int>(hex)) << "byte " << i;
    }
}

TEST(Ascii, WholeTextCaseMappingKeepsOtherBytes) {
    // The letter after an escape must not be a hex digit, or the escape would absorb it.
    EXPECT_EQ(base::ToUpper("body[header.fields] \xc3\xa9z"), "BODY[HEADER.FIELDS] \xc3\xa9Z");
    EXPECT_EQ(base::ToLower("Content-Type: \xc3\x89X"), "content-type: \xc3\x89x");
    EXPECT_EQ(base::ToLower(""), "");
}

TEST(Ascii, EqualsIgnoreCase) {
    struct Case {
        // Views carry their length, so a case can hold a zero byte.
        std::string_view a, b;
        bool equal;
    };
    // clang-format off
    const Case cases[] = {
        {"", "", true},
        {"NIL", "nil", true},
        {"Content-Transfer-Encoding", "content-transfer-encoding", true},
        {"iNfInItY", "InFiNiTy", true},
        {"nil", "nil ", false},
        {"nil", "ni", false},
        {"", "a", false},
        {"[", "{", false},  // 0x5B and 0x7B differ by the case bit but are not letters
        {"@", "`", false},
        {"\xc0", "\xe0", false},  // Latin-1 letters are not ASCII
        {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(base::EqualsIgnoreCase(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(base::EqualsIgnoreCase(c.b, c.a), c.equal) << "swapped: \"" << c.b << "\" vs \"" << c.a << '"';
    }
}

}  // namespace
