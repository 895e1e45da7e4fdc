#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args/arg.hpp"
#include "args/type.hpp"
#include "platform/base/error.hpp"

namespace args {

// A program's typed arguments and the configuration files to read. Parse fills every
// argument once, each source overriding the earlier ones: the declared default, each
// configuration file in order, the environment, the command line. Used by one thread.
class ArgSet {
public:
    explicit ArgSet(std::vector<std::string> configFiles = {}) : configFiles(std::move(configFiles)) {}

    // Adds an argument made by NewArg at the end and returns it, so the caller can mark it
    // (HideDefault). Nothing is checked until Parse. The reference stays valid while the
    // set lives, also when the set is moved.
    Arg& Append(Type argType, std::string key, std::string help, Value def);

    // The first argument whose Env, then whose Flag, equals `key` exactly; nullptr before
    // Parse has run or when none matches.
    Arg* Get(std::string_view key);
    const Arg* Get(std::string_view key) const;

    // The getters of the argument that Get finds; "", -1 and false when it finds none.
    std::string GetString(std::string_view key) const;
    std::int64_t GetInt(std::string_view key) const;
    bool GetBool(std::string_view key) const;

    // Runs the sources once and returns the first failure unchanged. The set counts as
    // parsed afterwards, also after a failure, and a second Parse does nothing.
    [[nodiscard]] base::Result<> Parse();

    // The process argument vector the command-line source reads, argument 0 (the program
    // name) first. Without it the process's own vector is read from /proc/self/cmdline.
    void SetCommandLine(std::vector<std::string> argv) { commandLine = std::move(argv); }

    // Where the command-line parser writes its messages and usage listing; standard error
    // unless replaced.
    void SetOutput(std::function<void(std::string_view)> out) { output = std::move(out); }

    // The command-line words that the flags left unread, after a Parse that succeeded: the
    // word that ended the flags and all after it ("--" itself is consumed). The set ignores
    // them; the program may tell its user so. Empty before Parse and after a failure.
    const std::vector<std::string>& Unread() const { return unread; }

private:
    [[nodiscard]] base::Result<> setValueFromDefaults();
    [[nodiscard]] base::Result<> setValueFromFiles();
    [[nodiscard]] base::Result<> setValueFromFile(const std::string& path);
    [[nodiscard]] base::Result<> setValueFromEnv();
    [[nodiscard]] base::Result<> setValueFromFlags();

    bool parsed = false;
    std::vector<std::unique_ptr<Arg>> args;
    std::vector<std::string> configFiles;
    std::optional<std::vector<std::string>> commandLine;
    std::function<void(std::string_view)> output;
    std::vector<std::string> unread;
};

// A new, unparsed set without arguments that reads `configFiles` in the order given.
template <class... Paths>
ArgSet NewArgSet(Paths&&... configFiles) {
    return ArgSet(std::vector<std::string>{std::string(std::forward<Paths>(configFiles))...});
}

}  // namespace args
