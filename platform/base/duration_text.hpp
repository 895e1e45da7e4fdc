#pragma once

#include <chrono>
#include <string>

namespace base {

// A bound as failure texts write it: "30s", or "250ms" when it is not whole seconds.
inline std::string DurationText(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

}  // namespace base
