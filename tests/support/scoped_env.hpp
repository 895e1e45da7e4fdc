#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

// For tests: sets or unsets environment variables and puts every one it touched back as it
// was when it ends. Changes of TZ take effect at once.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    ~ScopedEnv() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
        ::tzset();
    }

    void Set(const std::string& name, const std::string& value) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
        ::tzset();
    }

    void Unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
        ::tzset();
    }

    // Set to `value`, or unset when there is none.
    void Put(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            Set(name, *value);
        else
            Unset(name);
    }

private:
    void save(const std::string& name) {
        const char* old = ::getenv(name.c_str());
        saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

}  // namespace support
