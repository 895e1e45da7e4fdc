#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "args/type.hpp"
#include "platform/base/error.hpp"

// Readers of configuration files: the whole file, then its content decoded into a map from
// text keys to dynamic values.
namespace args {

// Bounds on what one configuration file may decode into: nesting deeper than MaxConfigDepth
// levels fails, and so does a YAML document whose aliases expand into more than
// MaxConfigValues values, so a small file cannot exhaust memory or the stack.
inline constexpr int MaxConfigDepth = 100;
inline constexpr std::size_t MaxConfigValues = 100000;

// The whole content of the file at `path`. Fails with "open PATH: REASON" or
// "read PATH: REASON", the reason from the operating system.
[[nodiscard]] base::Result<std::string> ReadWholeFile(const std::string& path);

// A JSON text whose top level is an object (or null, giving an empty map). Every number
// becomes a 64-bit float, null no value, arrays lists and objects maps; of a repeated key
// the last counts. Failures start with "json: ".
[[nodiscard]] base::Result<Map> DecodeJSON(std::string_view text);

// A YAML document whose top level is a mapping (an empty document or null gives an empty
// map). Quoted and block scalars are text; plain scalars are typed by the YAML 1.1 rules
// (integers, floats, booleans, null, otherwise text); sequences become lists and mappings
// maps; of a repeated key the last counts, and entries whose key is not a scalar (null, a
// sequence or a mapping) are left out. The text must be one well-formed document: a
// malformed one, or a second document, fails. Failures start with "yaml: " and, where the
// fault has a place, "line L, column C: ".
[[nodiscard]] base::Result<Map> DecodeYAML(std::string_view text);

}  // namespace args
