// The flag parser with the usage listing: NUL-separated arguments against a fixed set of
// flags of every kind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flag/flag.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    // Splits at each NUL, to at most 64 arguments: "a\0\0b" gives "a", "" and "b", while a
    // trailing NUL adds no empty argument.
    while (!rest.empty() && arguments.size() < 64) {
        const std::size_t cut = rest.find('\0');
        arguments.emplace_back(rest.substr(0, cut));
        // Without this break, `cut + 1` would wrap to 0, `rest` would never shrink, and the last
        // argument would repeat until the list held 64.
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    flag::FlagSet set("ferrow");
    // Discards whatever the set prints, so a run stays quiet.
    set.SetOutput([](std::string_view) {});
    set.Int("n", 10, "limit (<1 for inf)");
    set.String("imap", "host:993", "imap `server:port`");
    set.Bool("json", false, "output as json");
    set.Duration("wait", std::chrono::seconds(90), "how long");
    set.Float64("ratio", 0.1, "a ratio\nover lines");
    set.String("p", "secret", "password");
    set.HideDefault("p");
    (void)set.Parse(arguments);
    (void)set.Usage();
    return 0;
}
