/*
 * Decodes JSON text in two steps: the library parses it into its own tree, then a recursive walk
 * copies that tree into dynamic values. Exceptions from the parser are caught and turned into
 * error results, and an error deep in the walk is passed up unchanged.
 */
#include "args/config.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

namespace args {

namespace {

using Json = nlohmann::json;

base::Result<Value> fromJson(const Json& j, int depth) {
    // Checked before the kind of value, so scalars count as a level too. The top object is level
    // 1. An empty array on level 100 passes, but a number inside it is on level 101 and fails.
    if (depth > MaxConfigDepth)
        return base::Fail("json: nesting deeper than " + std::to_string(MaxConfigDepth) + " levels");
    switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return Value();
    case Json::value_t::boolean: return Value(j.get<bool>());
    // Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case Json::value_t::number_integer: return Value(static_cast<double>(j.get<std::int64_t>()));
    case Json::value_t::number_unsigned: return Value(static_cast<double>(j.get<std::uint64_t>()));
    case Json::value_t::number_float: return Value(j.get<double>());
    case Json::value_t::string: return Value(j.get_ref<const std::string&>());
    case Json::value_t::array: {
        List items;
        items.reserve(j.size());
        for (const Json& item : j) {
            ASSIGN_OR_RETURN(Value v, fromJson(item, depth + 1));
            items.push_back(std::move(v));
        }
        return Value(std::move(items));
    }
    case Json::value_t::object: {
        Map entries;
        for (const auto& [key, item] : j.items()) {
            ASSIGN_OR_RETURN(Value v, fromJson(item, depth + 1));
            entries.insert_or_assign(key, std::move(v));
        }
        return Value(std::move(entries));
    }
    case Json::value_t::binary: break;
    }
    return base::Fail(std::string("json: unexpected ") + j.type_name() + " value");
}

// The reader's message without its bracketed identifier, for example
// "json: parse error at line 1, column 1: syntax error while parsing value - ...".
std::string describe(const std::exception& e) {
    std::string_view text = e.what();
    // Cuts up to and including the first "] ". A message without that form is kept whole.
    if (text.starts_with('[')) {
        const auto close = text.find("] ");
        if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return "json: " + std::string(text);
}

}  // namespace

base::Result<Map> DecodeJSON(std::string_view text) {
    Json doc;
    try {
        // Duplicate keys keep the last value: the parser assigns each member in turn.
        doc = Json::parse(text.begin(), text.end());
    } catch (const std::exception& e) {
        return base::Fail(describe(e));
    }
    if (doc.is_null()) return Map();
    if (!doc.is_object())
        return base::Fail(std::string("json: the top level is ") + doc.type_name() + ", not an object");
    ASSIGN_OR_RETURN(Value top, fromJson(doc, 1));
    // The top level was checked to be an object, so the value holds a map and the pointer is not
    // null.
    return std::move(*top.If<Map>());
}

}  // namespace args
