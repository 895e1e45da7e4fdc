/*
 * Turns argument types and dynamic values into printable text. String works from the declared type
 * alone, while KindName and Format visit the variant inside a Value with one lambda per
 * alternative, so a new alternative that no lambda accepts stops the build. Format calls itself
 * for list items, map entries and the content of a flag cell. Nothing here keeps state.
 */
#include "args/type.hpp"

#include "platform/strconv/strconv.hpp"

namespace args {

namespace {

// Joins several lambdas into one overload set; without the using-declaration, a call would be
// ambiguous between the bases. Overload resolution prefers an exact match, so a bool reaches the
// bool lambda although it also converts to the number types.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string String(Type t) {
    switch (t) {
    case INT: return "int";
    case STRING: return "string";
    case BOOL: return "bool";
    case DURATION: return "duration";
    case TIME: return "time";
    case FLOAT: return "float32";
    }
    // Reached for numbers outside the enumerators, such as 6 or -1, which the fixed underlying
    // type can represent.
    return "<nil>";
}

std::string KindName(const Value& v) {
    return std::visit(Overloaded{
                          [](std::monostate) -> std::string { return "<nil>"; },
                          [](std::int64_t) -> std::string { return "int"; },
                          [](std::uint64_t) -> std::string { return "uint64"; },
                          [](double) -> std::string { return "float64"; },
                          [](float) -> std::string { return "float32"; },
                          [](const std::string&) -> std::string { return "string"; },
                          [](bool) -> std::string { return "bool"; },
                          [](times::Duration) -> std::string { return "duration"; },
                          [](const times::Time&) -> std::string { return "time"; },
                          [](const List&) -> std::string { return "list"; },
                          [](const Map&) -> std::string { return "map"; },
                          [](const std::shared_ptr<flag::Cell>&) -> std::string { return "flag"; },
                      },
                      v.V);
}

// Strings are written without quotes or escapes, so the result cannot be parsed back: a list of "a
// b" and a list of "a" and "b" both give [a b].
std::string Format(const Value& v) {
    // The width passed to FormatFloat matters: a float 0.1 formatted as 64 bits would show its
    // widening error instead of 0.1.
    return std::visit(Overloaded{
                          [](std::monostate) -> std::string { return "<nil>"; },
                          [](std::int64_t i) { return std::to_string(i); },
                          [](std::uint64_t u) { return std::to_string(u); },
                          [](double d) { return strconv::FormatFloat(d, 64); },
                          [](float f) { return strconv::FormatFloat(f, 32); },
                          [](const std::string& s) { return s; },
                          [](bool b) -> std::string { return b ? "true" : "false"; },
                          [](times::Duration d) { return times::FormatDuration(d); },
                          [](const times::Time& t) { return t.String(); },
                          [](const List& items) {
                              std::string out = "[";
                              for (std::size_t i = 0; i < items.size(); ++i) {
                                  if (i > 0) out += ' ';
                                  out += Format(items[i]);
                              }
                              return out + "]";
                          },
                          [](const Map& entries) {
                              std::string out = "map[";
                              bool first = true;
                              for (const auto& [key, item] : entries) {
                                  if (!first) out += ' ';
                                  first = false;
                                  out += key + ":" + Format(item);
                              }
                              return out + "]";
                          },
                          [](const std::shared_ptr<flag::Cell>& cell) -> std::string {
                              // An empty pointer is a legal flag value and must be caught before
                              // the dereference below.
                              if (cell == nullptr) return "<nil>";
                              // Wrapping the held content in a Value sends it back through Format,
                              // so a cell holding 42 prints as a plain 42.
                              return std::visit([](const auto& held) { return Format(Value(held)); }, cell->Value);
                          },
                      },
                      v.V);
}

}  // namespace args
