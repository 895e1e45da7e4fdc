#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

// One message as the JSON output shows it.
struct Record {
    std::string T;
    std::string From;
    std::string Subject;
    std::string Body;
};

// Appends `s` as a JSON string: quotation mark and backslash escaped, \n \r \t \b \f,
// other control bytes as \u00XX, "<" ">" "&" and U+2028 U+2029 as \u escapes, and each
// byte that is not part of a valid UTF-8 sequence as \ufffd.
void AppendJSONString(std::string& out, std::string_view s);

// The records as one indented JSON array (three spaces per level, keys in byte order)
// followed by a line break; "[]\n" for none.
std::string RecordsJSON(const std::vector<Record>& records);

}  // namespace ferrow
