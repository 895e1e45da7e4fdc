#pragma once

#include <cstddef>
#include <string_view>

namespace base {

struct DecodedRune {
    char32_t Rune;      // U+FFFD when the sequence is not valid
    std::size_t Width;  // bytes taken: the sequence's length, or 1 when it is not valid
    bool Valid;
};

// Decodes the UTF-8 sequence at the start of `s`, which must not be empty. Stray
// continuation bytes, overlong forms, surrogates, values above U+10FFFF and sequences cut
// short by the end of `s` are not valid; each such start counts as one byte, so a caller
// that steps by Width sees every byte once. The JSON writer and the quoting of text both
// decide validity here, so the two always agree on the same bytes.
inline DecodedRune DecodeRune(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1, true};
    constexpr DecodedRune invalid{0xfffd, 1, false};
    std::size_t width = 0;
    char32_t rune = 0;
    char32_t minimum = 0;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        width = 2, rune = b0 & 0x1f, minimum = 0x80;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        width = 3, rune = b0 & 0x0f, minimum = 0x800;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        width = 4, rune = b0 & 0x07, minimum = 0x10000;
    } else {
        return invalid;
    }
    if (s.size() < width) return invalid;
    for (std::size_t i = 1; i < width; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xc0) != 0x80) return invalid;
        rune = (rune << 6) | (b & 0x3f);
    }
    if (rune < minimum || rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) return invalid;
    return {rune, width, true};
}

}  // namespace base
