/*
 * Pins down what TerminalSafe replaces and what it keeps, first with chosen texts, then with every
 * byte value. C0 controls and DEL turn into caret pairs and C1 controls into U+FFFD, while TAB,
 * LF, valid characters and other invalid bytes stay.
 */
#include "cmd/ferrow/terminal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TerminalSafe, ControlsAreShownNotObeyed) {
    struct Case {
        std::string name;
        // Some literals are split because a hex escape takes in every hex digit after it: "\x9b"
        // "2J" in one piece would read \x9b2. The s suffix keeps the text after a NUL.
        std::string in;
        // In "\xe2\x9b" "x" the first byte needs two continuation bytes and finds one, so it stays
        // as an invalid byte and \x9b counts as a stray C1 control.
        std::string want;
    };
    using namespace std::string_literals;
    // clang-format off
    const std::vector<Case> cases = {
        {"plain text, tabs and line feeds", "a\tb\nc d ~!", "a\tb\nc d ~!"},
        {"terminal title", "\x1b]0;owned\x07rest", "^[]0;owned^Grest"},
        {"clear screen", "\x1b[2J\x1b[H", "^[[2J^[[H"},
        {"bare CR overwrites a line", "paid\rnot paid", "paid^Mnot paid"},
        {"NUL, unit separator and DEL", "a\0b\x1f\x7f"s, "a^@b^_^?"},
        {"backspace and form feed", "x\b\f", "x^H^L"},
        {"C1 controls as UTF-8", "\xc2\x80\xc2\x9b" "31m\xc2\x9d", "\xef\xbf\xbd\xef\xbf\xbd" "31m\xef\xbf\xbd"},
        {"stray C1 bytes", "\x9b" "2J\x80\x9f", "\xef\xbf\xbd" "2J\xef\xbf\xbd\xef\xbf\xbd"},
        {"C1 byte after a cut sequence", "\xe2\x9b" "x", "\xe2\xef\xbf\xbd" "x"},
        {"first character past the C1 range", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
        {"continuation bytes 80-9F inside valid characters", "\xe2\x80\x9c\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xe2\x80\x9c\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"other invalid bytes stay", "\xc0\xaf\xff\xfe", "\xc0\xaf\xff\xfe"},
        {"a cut character at the end", "ok \xc3", "ok \xc3"},
        {"empty", "", ""},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(ferrow::TerminalSafe(c.in), c.want) << c.name;
}

TEST(TerminalSafe, EveryControlByteHasItsCaret) {
    for (int c = 0; c < 0x20; ++c) {
        if (c == '\t' || c == '\n') continue;
        // The caret letter is the byte plus 0x40: ESC, 0x1b, gives 0x5b, which is "[".
        const std::string want = {'^', static_cast<char>('@' + c)};
        EXPECT_EQ(ferrow::TerminalSafe(std::string(1, static_cast<char>(c))), want) << "byte " << c;
    }
    // The result holds no control character but TAB and LF, and no C1 control, whatever
    // the input.
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    // In the run of all bytes \xc2 is followed by \xc3, so the two-byte C1 forms have to be added
    // here.
    for (int c = 0x80; c < 0xa0; ++c) all += std::string("\xc2") + static_cast<char>(c);
    const std::string safe = ferrow::TerminalSafe(all);
    for (std::size_t i = 0; i < safe.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(safe[i]);
        EXPECT_FALSE((b < 0x20 && b != '\t' && b != '\n') || b == 0x7f) << "control byte at " << i;
        // A \xc2 alone is no fault, as invalid bytes of that kind are kept; only a following byte
        // from 80 to 9F makes it a C1 control.
        EXPECT_FALSE(b == 0xc2 && i + 1 < safe.size() && static_cast<unsigned char>(safe[i + 1]) < 0xa0 &&
                     static_cast<unsigned char>(safe[i + 1]) >= 0x80)
            << "C1 control at " << i;
    }
}

}  // namespace
