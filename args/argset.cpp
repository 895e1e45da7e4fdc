/*
 * Gathers argument values from four sources that write to the same Value, so whichever runs last
 * wins. Defaults, files and environment pass through one helper that converts the value and
 * records its origin in any error. The command line works differently: a flag is declared per
 * argument, seeded with the current value, and after parsing the given flags are copied back. The
 * first failing source ends the run, and values already stored by then stay.
 */
#include "args/argset.hpp"

#include <cstdlib>
#include <span>

#include "args/config.hpp"
#include "platform/base/scope_exit.hpp"
#include "platform/flag/flag.hpp"

namespace args {

namespace {

// The process's own argument vector: NUL-terminated texts, argument 0 first. Empty when it
// cannot be read.
std::vector<std::string> processArguments() {
    std::vector<std::string> argv;
    auto content = ReadWholeFile("/proc/self/cmdline");
    if (!content) return argv;
    std::string_view rest = *content;
    while (!rest.empty()) {
        // An empty argument is kept: two NULs in a row put the end at 0 and add "". A last piece
        // without NUL is taken whole, and the loop must then stop, since npos + 1 wraps to 0 and
        // would remove nothing.
        const std::size_t end = rest.find('\0');
        argv.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return argv;
}

// Converts `value` into `arg`; a failure is marked as a bad value with where the value came
// from (`from`, the flag, variable or key `name`, the file `path`) and the type it must have.
base::Result<> setFrom(Arg& arg, const Value& value, base::Source from, std::string name, std::string path = {}) {
    // On failure Set has left the argument alone, so just the error needs completing.
    auto set = arg.Set(value);
    if (set) return {};
    set.error().SetCause(base::Cause::BadValue);
    base::Facts& f = set.error().MutableFacts();
    f.From = from;
    f.Name = std::move(name);
    f.Path = std::move(path);
    f.Type = String(arg.ArgType);
    return set;
}

// The copy of the held value when its kind is T, else `fallback`, so callers need no null check.
template <class T>
T heldOr(const Value& v, T fallback) {
    const T* held = v.If<T>();
    return held != nullptr ? *held : fallback;
}

}  // namespace

// Each argument has its own allocation, so growing the vector moves pointers and not the arguments
// behind them.
Arg& ArgSet::Append(Type argType, std::string key, std::string help, Value def) {
    args.push_back(std::make_unique<Arg>(NewArg(argType, std::move(key), std::move(help), std::move(def))));
    return *args.back();
}

// as_const selects the const overload; without it this function would call itself forever. Casting
// the const away is allowed because the set owns its arguments as non-const objects.
Arg* ArgSet::Get(std::string_view key) { return const_cast<Arg*>(std::as_const(*this).Get(key)); }

// Comparison is exact, so "Limit" misses an argument stored as LIMIT and limit. Of two arguments
// with the same key, the one appended first hides the other.
const Arg* ArgSet::Get(std::string_view key) const {
    if (!parsed) return nullptr;
    for (const auto& arg : args)
        if (arg->Env == key || arg->Flag == key) return arg.get();
    return nullptr;
}

std::string ArgSet::GetString(std::string_view key) const {
    const Arg* arg = Get(key);
    return arg != nullptr ? arg->GetString() : "";
}

// A result of -1 can also be a real value, or mean that the argument is not of type INT.
std::int64_t ArgSet::GetInt(std::string_view key) const {
    const Arg* arg = Get(key);
    return arg != nullptr ? arg->GetInt() : -1;
}

bool ArgSet::GetBool(std::string_view key) const {
    const Arg* arg = Get(key);
    return arg != nullptr && arg->GetBool();
}

base::Result<> ArgSet::Parse() {
    if (parsed) return {};
    // Set up before the first source, so the early returns below also mark the set as parsed.
    base::ScopeExit markParsed([this] { parsed = true; });
    RETURN_IF_ERROR(setValueFromDefaults());
    RETURN_IF_ERROR(setValueFromFiles());
    RETURN_IF_ERROR(setValueFromEnv());
    RETURN_IF_ERROR(setValueFromFlags());
    return {};
}

// Defaults take the same conversion as other values: "12" for an INT becomes 12 in Value, and a
// default that does not fit stops Parse before any file is read.
base::Result<> ArgSet::setValueFromDefaults() {
    for (const auto& arg : args) {
        const Value def = arg->Default;
        RETURN_IF_ERROR(setFrom(*arg, def, base::Source::Default, arg->Flag));
    }
    return {};
}

base::Result<> ArgSet::setValueFromFiles() {
    for (const std::string& path : configFiles) RETURN_IF_ERROR(setValueFromFile(path));
    return {};
}

// A file that cannot be read is a failure, not a skipped source. The suffix test is case-sensitive
// and comes after the read, so an unreadable file reports the read error whatever its name.
base::Result<> ArgSet::setValueFromFile(const std::string& path) {
    ASSIGN_OR_RETURN(const std::string content, ReadWholeFile(path));
    base::Result<Map> decoded;
    if (path.ends_with(".json"))
        decoded = DecodeJSON(content);
    else if (path.ends_with(".yaml"))
        decoded = DecodeYAML(content);
    else
        return base::Fail("unknown config file suffix: " + path);
    if (!decoded) return base::Fail(std::move(decoded.error()));

    // The loop runs over the arguments, so a file key that belongs to none is passed over. A bad
    // value ends it midway, with earlier arguments already updated.
    for (const auto& arg : args) {
        const auto found = decoded->find(arg->Flag);
        if (found == decoded->end()) continue;
        RETURN_IF_ERROR(setFrom(*arg, found->second, base::Source::File, arg->Flag, path));
    }
    return {};
}

base::Result<> ArgSet::setValueFromEnv() {
    for (const auto& arg : args) {
        // Changed on a copy, so Env keeps its hyphens: DRY-RUN is looked up as DRY_RUN.
        std::string name = arg->Env;
        for (char& c : name)
            if (c == '-') c = '_';
        // A variable that is set but empty is a value like any other.
        const char* text = std::getenv(name.c_str());
        if (text == nullptr) continue;
        RETURN_IF_ERROR(setFrom(*arg, Value(std::string(text)), base::Source::Variable, name));
    }
    return {};
}

base::Result<> ArgSet::setValueFromFlags() {
    const std::vector<std::string> argv = commandLine ? *commandLine : processArguments();
    flag::FlagSet flags(argv.empty() ? std::string() : argv.front());
    if (output) flags.SetOutput(output);

    // Runs parallel to `args`: the cell at index i belongs to the argument at i, which the copying
    // loop relies on.
    std::vector<std::shared_ptr<flag::Cell>> cells;
    cells.reserve(args.size());
    for (const auto& arg : args) {
        const Value& v = arg->Value;
        std::shared_ptr<flag::Cell> cell;
        switch (arg->ArgType) {
        case INT: cell = flags.Int(arg->Flag, heldOr<std::int64_t>(v, 0), arg->Help); break;
        case STRING: cell = flags.String(arg->Flag, heldOr<std::string>(v, ""), arg->Help); break;
        case BOOL: cell = flags.Bool(arg->Flag, heldOr<bool>(v, false), arg->Help); break;
        case DURATION: cell = flags.Duration(arg->Flag, heldOr<times::Duration>(v, {}), arg->Help); break;
        // A time travels as text and a float as 64 bits, to be converted after parsing. The seed
        // here is a date alone, so copying it back for a flag that was not given would lose the
        // time of day.
        case TIME: cell = flags.String(arg->Flag, heldOr<times::Time>(v, {}).DateText(), arg->Help); break;
        case FLOAT: cell = flags.Float64(arg->Flag, static_cast<double>(heldOr<float>(v, 0)), arg->Help); break;
        default: return base::Fail("unknown type, cannot set from flag");
        }
        if (arg->HideDefault) flags.HideDefault(arg->Flag);
        // The cell is shared with Default before the pointer is moved into `cells`; the other
        // order would store a null pointer.
        arg->Default = cell;
        cells.push_back(std::move(cell));
    }

    // subspan(1) on an empty span is undefined, hence the separate case.
    const std::span<const std::string> rest =
        argv.empty() ? std::span<const std::string>() : std::span<const std::string>(argv).subspan(1);
    if (auto parsedFlags = flags.Parse(rest); !parsedFlags) {
        // The parser names the flag whose value did not convert; the type is the argument's.
        base::Error& err = parsedFlags.error();
        for (const auto& arg : args)
            if (err.Cause() == base::Cause::BadValue && arg->Flag == err.Facts().Name)
                err.MutableFacts().Type = String(arg->ArgType);
        return parsedFlags;
    }
    unread.assign(flags.Rest().begin(), flags.Rest().end());

    // Only flags given on the command line are copied back; every other argument keeps the
    // value the earlier sources left, its time of day and zone included.
    std::optional<base::Error> firstFailure;
    for (std::size_t i = 0; i < args.size(); ++i) {
        Arg& arg = *args[i];
        if (!flags.Given(arg.Flag)) continue;
        const auto& held = cells[i]->Value;
        // The same type chose the cell above, so std::get finds the alternative it asks for.
        switch (arg.ArgType) {
        case INT: arg.Value = std::get<std::int64_t>(held); break;
        case STRING: arg.Value = std::get<std::string>(held); break;
        case BOOL: arg.Value = std::get<bool>(held); break;
        case DURATION: arg.Value = std::get<times::Duration>(held); break;
        case TIME:
        case FLOAT: {
            // The raw text or 64-bit float stays when the conversion fails.
            arg.Value = std::visit([](const auto& raw) { return Value(raw); }, held);
            const Value raw = arg.Value;
            auto converted = setFrom(arg, raw, base::Source::Flag, arg.Flag);
            // Unlike the earlier sources, this loop goes on after a failure, so later flags are
            // still stored and the first error is reported at the end. A 64-bit float does
            // convert, with infinity for what is too large, so the failures come from TIME texts.
            if (!converted && !firstFailure) firstFailure = std::move(converted.error());
            break;
        }
        default: break;
        }
    }
    if (firstFailure) return base::Fail(std::move(*firstFailure));
    return {};
}

}  // namespace args
