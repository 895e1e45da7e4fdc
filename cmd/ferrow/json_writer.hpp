#pragma once

#include <string>
#include <string_view>

namespace ferrow {

// One message as it is shown, as a text block or as a JSON record: the date text, the
// first From and Subject values, and the body to show.
struct Record {
    std::string T;
    std::string From;
    std::string Subject;
    std::string Body;
};

// Which characters are written as \u escapes beyond those every JSON text escapes. For a
// terminal, DEL and the C1 controls (U+0080 to U+009F) are escaped too, since a terminal
// obeys them as it obeys ESC; a parser reads the same value either way.
enum class JSONEscapes { Standard, Terminal };

// Appends `s` as a JSON string: quotation mark and backslash escaped, \n \r \t \b \f,
// other control bytes as \u00XX, "<" ">" "&" and U+2028 U+2029 as \u escapes, and each
// byte that is not part of a valid UTF-8 sequence as \ufffd; with JSONEscapes::Terminal
// also DEL as \u007f and U+0080 to U+009F as \u0080 to \u009f.
void AppendJSONString(std::string& out, std::string_view s, JSONEscapes escapes = JSONEscapes::Standard);

// The records as one indented JSON array (three spaces per level, keys in byte order)
// followed by a line break, "[]\n" for none, written piece by piece as the records come, so
// that none of them need be held until the last. Nothing is given before the first record,
// since no text begins both "[]" and an array with records.
class RecordsJSONWriter {
public:
    explicit RecordsJSONWriter(JSONEscapes escapes = JSONEscapes::Standard) : escapes(escapes) {}

    // Appends to `out` what `r` adds to the array: "[" before the first record, a comma
    // after the one before it, and the record without what follows it.
    void Add(std::string& out, const Record& r);
    // Appends the end of the array: "[]" and a line break when no record came, otherwise
    // the end of the last record and of the array.
    void End(std::string& out) const;

private:
    JSONEscapes escapes;
    bool any = false;
};

}  // namespace ferrow
