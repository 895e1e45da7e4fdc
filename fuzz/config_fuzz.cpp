// The configuration readers: the first byte picks JSON or YAML.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "args/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        (void)args::DecodeYAML(text);
    else
        (void)args::DecodeJSON(text);
    return 0;
}
