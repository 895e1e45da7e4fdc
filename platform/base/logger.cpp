#include "platform/base/logger.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/base/standard_error.hpp"

namespace logging {

namespace {

// Trivially destructible, so a thread still logging while the process ends never uses a
// destroyed object.
std::mutex writeMutex;

}  // namespace

std::string FormatLine(long long unixSeconds, std::string_view text) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    const int n = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string line(stamp, n > 0 ? static_cast<std::size_t>(n) : 0);
    line.append(text);
    line.push_back('\n');
    return line;
}

void Line(std::string_view text) {
    const std::string line = FormatLine(static_cast<long long>(std::time(nullptr)), text);
    std::lock_guard lock(writeMutex);
    // A standard error that cannot be written loses the line; logging never fails the caller.
    base::WriteStderr(line);
}

}  // namespace logging
