#include "platform/base/logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace logging {

namespace {

// Trivially destructible, so a thread still logging while the process ends never uses a
// destroyed object.
std::mutex writeMutex;

void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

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
    writeAll(line);
}

}  // namespace logging
