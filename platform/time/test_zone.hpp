#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace times::testing {

// Sets TZ for the life of the object and restores the previous value (or its absence).
class ScopedZone {
public:
    explicit ScopedZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            saved = old;
            hadValue = true;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedZone() {
        if (hadValue)
            ::setenv("TZ", saved.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    std::string saved;
    bool hadValue = false;
};

// Whether the system's zone database holds `name` (for example "America/New_York").
inline bool HaveZoneData(const std::string& name) { return std::filesystem::exists("/usr/share/zoneinfo/" + name); }

// Zones written as rules, which need no zone database: five hours west with summer time
// from the second Sunday of March to the first Sunday of November, and one hour east with
// summer time from the last Sunday of March to the last Sunday of October.
inline constexpr const char* westRules = "EST5EDT,M3.2.0,M11.1.0";
inline constexpr const char* eastRules = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace times::testing
