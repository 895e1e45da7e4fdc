/*
 * Copies text while replacing the control characters a terminal would act on. Bytes below 0x80 are
 * judged alone; from 0x80 on, DecodeRune tells which bytes belong together.
 */
#include "platform/base/terminal.hpp"

#include "platform/base/utf8.hpp"

namespace base {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool plainAscii(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n'; }

}  // namespace

std::string TerminalSafe(std::string_view text) {
    std::string out;
    AppendTerminalSafe(out, text);
    return out;
}

void AppendTerminalSafe(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    // Bytes that stay as they are go out in runs, not one by one.
    std::size_t run = 0;
    std::size_t i = 0;
    const auto flush = [&] { out.append(text.substr(run, i - run)); };
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (plainAscii(c)) {
            ++i;
            continue;
        }
        if (c < 0x80) {
            flush();
            out += '^';
            // ESC is 0x1B, and 0x1B + 0x40 is 0x5B, '['. DEL would leave ASCII that way, so it has
            // its own sign.
            out += c == 0x7F ? '?' : static_cast<char>(c + 0x40);
            run = ++i;
            continue;
        }
        const DecodedRune d = DecodeRune(text.substr(i));
        const bool c1 = d.Valid && d.Rune >= 0x80 && d.Rune <= 0x9F;
        // Here c is at least 0x80. The pair 0xC2 0x9B decodes to U+009B and becomes one
        // replacement; a lone 0x9B is stray, while a lone 0xFF stays.
        const bool strayC1 = !d.Valid && c <= 0x9F;
        if (!c1 && !strayC1) {
            i += d.Width;
            continue;
        }
        flush();
        out += replacement;
        i += d.Width;
        run = i;
    }
    flush();
}

}  // namespace base
