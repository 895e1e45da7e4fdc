#pragma once

#include <filesystem>
#include <string>

#include "tests/support/scoped_env.hpp"

namespace support {

// Sets TZ for the life of the object and restores the previous value (or its absence).
class ScopedZone {
public:
    explicit ScopedZone(const std::string& tz) { env.Set("TZ", tz); }

private:
    ScopedEnv env;
};

// Whether the system's zone database holds `name` (for example "America/New_York").
inline bool HaveZoneData(const std::string& name) { return std::filesystem::exists("/usr/share/zoneinfo/" + name); }

// Zones written as rules, which need no zone database: five hours west with summer time
// from the second Sunday of March to the first Sunday of November, and one hour east with
// summer time from the last Sunday of March to the last Sunday of October.
inline constexpr const char* westRules = "EST5EDT,M3.2.0,M11.1.0";
inline constexpr const char* eastRules = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace support
