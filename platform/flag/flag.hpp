#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/time/duration.hpp"

namespace flag {

// The storage of one flag's value. It starts at the default; parsing overwrites it when the
// flag is given. Shared, so it can outlive the parser.
struct Cell {
    std::variant<std::int64_t, std::string, bool, times::Duration, double> Value;
};

// A command-line flag parser with a fixed syntax, messages and usage listing. Failures are
// written to the output (standard error unless replaced) followed by the usage listing, and
// returned; the parser never ends the process.
class FlagSet {
public:
    explicit FlagSet(std::string name);

    // Each declares a flag and returns its value cell, holding the default until Parse
    // overwrites it. A name that is already declared, begins with "-" or holds "=" is
    // refused: the returned cell holds the default but is never written, the flag is not
    // listed, and Parse fails with the refusal before reading anything.
    std::shared_ptr<Cell> Int(std::string name, std::int64_t def, std::string help);
    std::shared_ptr<Cell> String(std::string name, std::string def, std::string help);
    std::shared_ptr<Cell> Bool(std::string name, bool def, std::string help);
    std::shared_ptr<Cell> Duration(std::string name, times::Duration def, std::string help);
    std::shared_ptr<Cell> Float64(std::string name, double def, std::string help);

    // Leaves the default of `name` out of the usage listing, whatever it holds; also for a
    // flag declared later.
    void HideDefault(std::string_view name);

    // Parses the arguments that follow the program name. Fails with "flag: help requested"
    // after -h or -help, or with the message of the first bad argument.
    [[nodiscard]] base::Result<> Parse(std::span<const std::string> arguments);

    // Whether `name` was given on the command line during Parse.
    bool Given(std::string_view name) const;

    // The arguments left after the flags; after a failure, those after the failing argument.
    std::span<const std::string> Rest() const;

    // The usage listing as Parse writes it.
    std::string Usage() const;

    // Where messages and the usage listing go; standard error by default and when `out` is
    // empty. Each message line and each listing is one call, so one write to standard error.
    void SetOutput(std::function<void(std::string_view)> out);

private:
    enum class Kind { Int, Text, Bool, Duration, Float };
    struct Flag;

    std::shared_ptr<Cell> declare(std::string name, std::string help, Kind kind, Cell start, std::string defText);
    static std::pair<std::string_view, std::string_view> kindTexts(Kind kind);
    Flag* find(std::string_view name) const;
    [[nodiscard]] base::Result<> parseOne(std::span<const std::string>& arguments, bool& done);
    static std::optional<std::string_view> setFromText(Flag& f, std::string_view value);
    // Writes `text` and the usage listing, and fails with `text`: of cause Usage, or of cause
    // BadValue from the flag `badFlag` when that is given.
    [[nodiscard]] base::Result<> fail(std::string text, const std::string& badFlag = {});

    std::string name;
    std::vector<std::shared_ptr<Flag>> flags;
    std::vector<std::string> given;
    std::vector<std::string> rest;
    std::function<void(std::string_view)> output;
    std::vector<std::string> hidden;
    std::string refusal;
};

}  // namespace flag
