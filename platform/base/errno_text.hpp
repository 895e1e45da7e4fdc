#pragma once

#include <string>

namespace base {

// The system's text for the error number `err` ("No space left on device"); safe from any
// thread.
std::string ErrnoText(int err);

}  // namespace base
