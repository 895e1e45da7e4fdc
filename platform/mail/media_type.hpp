#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace mail {

// A Content-Type value read into its media type (lower-cased, surrounding white space
// removed) and its parameters (names lower-cased; RFC 2231 continuations joined).
struct MediaType {
    std::string Type;
    std::map<std::string, std::string> Params;
    // Why the value was refused (Type is then empty), or why its parameter list could not
    // be read (Type is then set and Params empty). Empty when everything was read.
    std::optional<base::Error> Err;
};

MediaType ParseMediaType(std::string_view value);

}  // namespace mail
