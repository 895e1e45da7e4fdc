/*
 * Lets a value stand bare only if each byte is from 0x21 to 0x7e and not a double quote;
 * strconv::Quote takes the rest.
 */
#include "cmd/ferrow/shown.hpp"

#include <algorithm>

#include "platform/strconv/strconv.hpp"

namespace ferrow {

std::string Shown(std::string_view s) {
    // Empty text is quoted too, since it would otherwise leave no trace in the line.
    const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != '"';
    });
    return plain ? std::string(s) : strconv::Quote(s);
}

}  // namespace ferrow
