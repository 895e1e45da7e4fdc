#include "platform/base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DecodeRune, ValidAndInvalidSequences) {
    struct Case {
        std::string_view in;
        char32_t rune;
        std::size_t width;
        bool valid;
    };
    // clang-format off
    const Case cases[] = {
        {std::string_view("\0", 1), 0, 1, true},
        {"a", 'a', 1, true},
        {"\x7f", 0x7f, 1, true},
        {"\xc2\x80", 0x80, 2, true},  // shortest two-byte form
        {"\xdf\xbf", 0x7ff, 2, true},
        {"\xe0\xa0\x80", 0x800, 3, true},         // shortest three-byte form
        {"\xed\x9f\xbf", 0xd7ff, 3, true},        // just below the surrogates
        {"\xee\x80\x80", 0xe000, 3, true},        // just above them
        {"\xef\xbf\xbd", 0xfffd, 3, true},        // the replacement character itself
        {"\xf0\x90\x80\x80", 0x10000, 4, true},   // shortest four-byte form
        {"\xf4\x8f\xbf\xbf", 0x10ffff, 4, true},  // the largest code point
        {"\xc3\xa9x", 0xe9, 2, true},             // bytes after the sequence are left alone
        // Not valid: each counts as one byte.
        {"\x80", 0xfffd, 1, false},  // stray continuation byte
        {"\xbf", 0xfffd, 1, false},
        {"\xc0\x80", 0xfffd, 1, false},  // overlong forms
        {"\xc1\xbf", 0xfffd, 1, false},
        {"\xe0\x9f\xbf", 0xfffd, 1, false},
        {"\xf0\x8f\xbf\xbf", 0xfffd, 1, false},
        {"\xed\xa0\x80", 0xfffd, 1, false},  // surrogates
        {"\xed\xbf\xbf", 0xfffd, 1, false},
        {"\xf4\x90\x80\x80", 0xfffd, 1, false},  // beyond U+10FFFF
        {"\xf5\x80\x80\x80", 0xfffd, 1, false},
        {"\xff", 0xfffd, 1, false},
        {"\xc3", 0xfffd, 1, false},  // cut by the end of the text
        {"\xe2\x82", 0xfffd, 1, false},
        {"\xf0\x9f\x98", 0xfffd, 1, false},
        {"\xe2(\xa1", 0xfffd, 1, false},  // a continuation byte missing
        {"\xe2\x82(", 0xfffd, 1, false},
        {"\xc3\xc3\xa9", 0xfffd, 1, false},  // a lead byte where a continuation belongs
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string hex;
        for (unsigned char b : c.in) hex += std::to_string(b) + " ";
        const base::DecodedRune d = base::DecodeRune(c.in);
        EXPECT_EQ(d.Valid, c.valid) << hex;
        EXPECT_EQ(d.Rune, c.rune) << hex;
        EXPECT_EQ(d.Width, c.width) << hex;
    }
}

// Every code point encodes and decodes back, each from its shortest form only.
TEST(DecodeRune, EveryScalarValueRoundTrips) {
    for (char32_t r = 0; r <= 0x10ffff; ++r) {
        if (r >= 0xd800 && r <= 0xdfff) continue;
        std::string s;
        if (r < 0x80) {
            s += static_cast<char>(r);
        } else if (r < 0x800) {
            s += static_cast<char>(0xc0 | (r >> 6));
            s += static_cast<char>(0x80 | (r & 0x3f));
        } else if (r < 0x10000) {
            s += static_cast<char>(0xe0 | (r >> 12));
            s += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
            s += static_cast<char>(0x80 | (r & 0x3f));
        } else {
            s += static_cast<char>(0xf0 | (r >> 18));
            s += static_cast<char>(0x80 | ((r >> 12) & 0x3f));
            s += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
            s += static_cast<char>(0x80 | (r & 0x3f));
        }
        const base::DecodedRune d = base::DecodeRune(s);
        ASSERT_TRUE(d.Valid) << "U+" << std::hex << static_cast<std::uint32_t>(r);
        ASSERT_EQ(d.Rune, r);
        ASSERT_EQ(d.Width, s.size());
    }
}

}  // namespace
