#pragma once

#include <cstdint>
#include <string>

#include "args/type.hpp"
#include "platform/base/error.hpp"
#include "platform/time/time.hpp"

namespace args {

// One named setting of a fixed type. Value starts as the default, unconverted; every
// successful Set leaves in it a value of the kind that ArgType names ("int", "string",
// "bool", a duration, a point in time, "float32"), and a failed Set leaves it unchanged.
// An argument is filled from one thread at a time and read afterwards.
struct Arg {
    std::string Env;   // the key in upper case; the environment variable is formed from it
    std::string Flag;  // the key in lower case: the command-line flag and the config-file key
    std::string Help;
    args::Value Default;  // after the command-line step, the flag's value cell
    args::Value Value;
    Type ArgType = INT;

    // Keeps the default out of the usage listing of the command-line flags, for settings
    // such as a password whose default must never be shown.
    bool HideDefault = false;

    // Converts `value` to ArgType and stores it in Value. A kind that the type does not
    // accept fails with
    //   incompatible set of type KIND for arg $ENV/-FLAG type TYPE
    // and a text that does not read as the type fails with its reader's error.
    [[nodiscard]] base::Result<> Set(const args::Value& value);

    // The text when ArgType is STRING and Value holds text, otherwise "".
    std::string GetString() const;
    // The integer when ArgType is INT and Value holds an "int", otherwise -1.
    std::int64_t GetInt() const;
    // True when ArgType is BOOL and Value holds true.
    bool GetBool() const;
    // The point in time when ArgType is TIME and Value holds one, otherwise the zero time.
    times::Time GetTime() const;
    // The current value as it is.
    const args::Value& Get() const { return Value; }
    // The current value in its plain form (see Format).
    std::string String() const;
};

// An argument of `argType` whose Env is `key` upper-cased and Flag `key` lower-cased, with
// Default and Value both `def`, unconverted.
Arg NewArg(Type argType, std::string key, std::string help, args::Value def);

}  // namespace args
