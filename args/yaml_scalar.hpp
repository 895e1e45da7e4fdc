#pragma once

#include <string_view>

#include "args/type.hpp"

namespace args {

// The YAML 1.1 reading of one plain scalar: a signed or, above the signed range, unsigned
// 64-bit integer (a larger one as a 64-bit float), a 64-bit float, a boolean, no value, or
// the text itself.
Value ResolvePlainScalar(std::string_view text);

}  // namespace args
