#include "platform/flag/flag.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/base/scope_exit.hpp"
#include "platform/base/standard_error.hpp"
#include "platform/strconv/strconv.hpp"

namespace flag {

struct FlagSet::Flag {
    std::string name;
    std::string help;
    Kind kind;
    // The default written out when the flag was declared; the usage listing shows it.
    std::string defText;
    std::shared_ptr<Cell> cell;
};

namespace {

std::string_view rangeOrParse(const base::Error& err) {
    return err.Is(base::Error::Kind::Range) ? "value out of range" : "parse error";
}

// A duration that does not read is a parse error, whatever the reason.
std::string_view parseError(const base::Error&) { return "parse error"; }

base::Result<double> parseFloat64(std::string_view s) { return strconv::ParseFloat(s, 64); }

// A flag's name and the value written after "=" in the same argument, if any. The name
// always has at least one character, so "=" is looked for after it.
std::pair<std::string_view, std::optional<std::string_view>> splitFlag(std::string_view text) {
    const std::size_t eq = text.find('=', 1);
    if (eq == std::string_view::npos) return {text, std::nullopt};
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// Stores in `cell` what `read` makes of `value`; when it fails, leaves the cell alone and
// returns the reason shown for it.
template <class Read>
std::optional<std::string_view> store(Cell& cell, std::string_view value, Read read,
                                      std::string_view (*reason)(const base::Error&)) {
    auto parsed = read(value);
    if (!parsed) return reason(parsed.error());
    cell.Value = *parsed;
    return std::nullopt;
}

}  // namespace

FlagSet::FlagSet(std::string name) : name(std::move(name)), output(base::WriteStderr) {}

std::shared_ptr<Cell> FlagSet::declare(std::string flagName, std::string help, Kind kind, Cell start,
                                       std::string defText) {
    auto cell = std::make_shared<Cell>(std::move(start));
    std::string refused;
    if (find(flagName) != nullptr)
        refused = "flag redefined: " + flagName;
    else if (flagName.starts_with('-'))
        refused = "flag " + strconv::Quote(flagName) + " begins with -";
    else if (flagName.find('=') != std::string::npos)
        refused = "flag " + strconv::Quote(flagName) + " contains =";
    if (!refused.empty()) {
        // Only the first refusal is reported; the program has to be mended either way.
        if (refusal.empty()) refusal = std::move(refused);
        return cell;
    }
    flags.push_back(std::make_shared<Flag>(Flag{std::move(flagName), std::move(help), kind, std::move(defText), cell}));
    return cell;
}

std::shared_ptr<Cell> FlagSet::Int(std::string flagName, std::int64_t def, std::string help) {
    return declare(std::move(flagName), std::move(help), Kind::Int, Cell{def}, std::to_string(def));
}

std::shared_ptr<Cell> FlagSet::String(std::string flagName, std::string def, std::string help) {
    std::string defText = def;
    return declare(std::move(flagName), std::move(help), Kind::Text, Cell{std::move(def)}, std::move(defText));
}

std::shared_ptr<Cell> FlagSet::Bool(std::string flagName, bool def, std::string help) {
    return declare(std::move(flagName), std::move(help), Kind::Bool, Cell{def}, def ? "true" : "false");
}

std::shared_ptr<Cell> FlagSet::Duration(std::string flagName, times::Duration def, std::string help) {
    return declare(std::move(flagName), std::move(help), Kind::Duration, Cell{def}, times::FormatDuration(def));
}

std::shared_ptr<Cell> FlagSet::Float64(std::string flagName, double def, std::string help) {
    return declare(std::move(flagName), std::move(help), Kind::Float, Cell{def}, strconv::FormatFloat(def, 64));
}

void FlagSet::HideDefault(std::string_view flagName) {
    if (std::find(hidden.begin(), hidden.end(), flagName) == hidden.end()) hidden.emplace_back(flagName);
}

FlagSet::Flag* FlagSet::find(std::string_view flagName) const {
    for (const auto& f : flags)
        if (f->name == flagName) return f.get();
    return nullptr;
}

void FlagSet::SetOutput(std::function<void(std::string_view)> out) {
    // An empty function would throw when called; it restores standard error instead.
    output = out ? std::move(out) : base::WriteStderr;
}

bool FlagSet::Given(std::string_view flagName) const {
    return std::find(given.begin(), given.end(), flagName) != given.end();
}

std::span<const std::string> FlagSet::Rest() const { return rest; }

base::Result<> FlagSet::fail(std::string text, const std::string& badFlag) {
    output(text + "\n");
    output(Usage());
    base::Error err(std::move(text), badFlag.empty() ? base::Cause::Usage : base::Cause::BadValue);
    if (!badFlag.empty()) {
        err.MutableFacts().From = base::Source::Flag;
        err.MutableFacts().Name = badFlag;
    }
    return base::Fail(std::move(err));
}

base::Result<> FlagSet::Parse(std::span<const std::string> arguments) {
    // A copy, so the caller may pass a span over Rest() itself.
    const std::vector<std::string> all(arguments.begin(), arguments.end());
    std::span<const std::string> left = all;
    base::ScopeExit keepRest([&] { rest.assign(left.begin(), left.end()); });
    if (!refusal.empty()) return fail(refusal);
    for (bool done = false; !done;) RETURN_IF_ERROR(parseOne(left, done));
    return {};
}

// Reads one flag from the front of `arguments`, consuming what it reads, and sets `done`
// when the flags have ended.
base::Result<> FlagSet::parseOne(std::span<const std::string>& arguments, bool& done) {
    if (arguments.empty()) {
        done = true;
        return {};
    }
    const std::string& arg = arguments.front();
    if (arg.size() < 2 || arg[0] != '-') {
        done = true;
        return {};
    }
    std::size_t dashes = 1;
    if (arg[1] == '-') {
        dashes = 2;
        if (arg.size() == 2) {
            arguments = arguments.subspan(1);
            done = true;
            return {};
        }
    }
    // From here on the argument is read, also when it fails: after a failure the arguments
    // after the failing one are left.
    arguments = arguments.subspan(1);
    const auto [flagName, inlineValue] = splitFlag(std::string_view(arg).substr(dashes));
    if (flagName.empty() || flagName[0] == '-' || flagName[0] == '=') return fail("bad flag syntax: " + arg);

    Flag* f = find(flagName);
    if (f == nullptr) {
        if (flagName == "help" || flagName == "h") {
            output(Usage());
            return base::Fail("flag: help requested", base::Cause::Help);
        }
        return fail("flag provided but not defined: -" + std::string(flagName));
    }

    if (f->kind == Kind::Bool) {
        bool v = true;
        if (inlineValue) {
            auto parsed = strconv::ParseBool(*inlineValue);
            if (!parsed)
                return fail("invalid boolean value " + strconv::Quote(*inlineValue) + " for -" + f->name +
                                ": parse error",
                            f->name);
            v = *parsed;
        }
        f->cell->Value = v;
    } else {
        std::string_view value;
        if (inlineValue) {
            value = *inlineValue;
        } else {
            if (arguments.empty()) return fail("flag needs an argument: -" + f->name);
            value = arguments.front();
            arguments = arguments.subspan(1);
        }
        if (const auto reason = setFromText(*f, value))
            return fail("invalid value " + strconv::Quote(value) + " for flag -" + f->name + ": " +
                            std::string(*reason),
                        f->name);
    }
    if (!Given(f->name)) given.push_back(f->name);
    return {};
}

// Reads `value` as the flag's kind into its cell; on failure the cell keeps what it held and
// the reason for the message is returned. Booleans are read by parseOne, which takes no
// separate argument for them; here they would be kept as text.
std::optional<std::string_view> FlagSet::setFromText(Flag& f, std::string_view value) {
    Cell& cell = *f.cell;
    switch (f.kind) {
    case Kind::Int: return store(cell, value, strconv::ParseIntAnyBase, rangeOrParse);
    case Kind::Float: return store(cell, value, parseFloat64, rangeOrParse);
    case Kind::Duration: return store(cell, value, times::ParseDuration, parseError);
    case Kind::Text:
    case Kind::Bool: cell.Value = std::string(value); return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// The word shown after the name, and the help as shown: the first word between back quotes
// in the help (the quotes dropped from the help), else the kind's own word.
std::pair<std::string, std::string> kindWordAndHelp(std::string_view kindWord, const std::string& help) {
    const std::size_t open = help.find('`');
    if (open != std::string::npos) {
        const std::size_t close = help.find('`', open + 1);
        if (close != std::string::npos) {
            std::string word = help.substr(open + 1, close - open - 1);
            return {word, help.substr(0, open) + word + help.substr(close + 1)};
        }
    }
    return {std::string(kindWord), help};
}

}  // namespace

// The word naming a kind in the usage listing, and the text of its zero value, whose default
// is not shown.
std::pair<std::string_view, std::string_view> FlagSet::kindTexts(Kind kind) {
    switch (kind) {
    case Kind::Int: return {"int", "0"};
    case Kind::Text: return {"string", ""};
    case Kind::Bool: return {"", "false"};
    case Kind::Duration: return {"duration", "0s"};
    case Kind::Float: return {"float", "0"};
    }
    return {"", ""};
}

std::string FlagSet::Usage() const {
    std::string out = name.empty() ? "Usage:\n" : "Usage of " + name + ":\n";
    std::vector<const Flag*> sorted;
    sorted.reserve(flags.size());
    for (const auto& f : flags) sorted.push_back(f.get());
    // std::string compares bytes as unsigned values, which is the order wanted.
    std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });

    for (const Flag* f : sorted) {
        const auto [kindWord, zeroText] = kindTexts(f->kind);
        auto [word, help] = kindWordAndHelp(kindWord, f->help);

        std::string entry = "  -" + f->name;
        if (!word.empty()) entry += " " + word;
        entry += entry.size() <= 4 ? "\t" : "\n    \t";
        for (const char c : help) {
            entry.push_back(c);
            if (c == '\n') entry += "    \t";
        }
        const bool hide = std::find(hidden.begin(), hidden.end(), f->name) != hidden.end();
        if (!hide && f->defText != zeroText) {
            entry += " (default ";
            entry += f->kind == Kind::Text ? strconv::Quote(f->defText) : f->defText;
            entry += ")";
        }
        entry += "\n";
        out += entry;
    }
    return out;
}

}  // namespace flag
