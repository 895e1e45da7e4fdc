// The configuration readers: the first byte picks JSON or YAML. Every refusal must carry
// its reader's prefix, so a failure always says which file format it comes from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "args/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool yaml = data[0] & 1;
    auto decoded = yaml ? args::DecodeYAML(text) : args::DecodeJSON(text);
    if (!decoded && !decoded.error().Text().starts_with(yaml ? "yaml: " : "json: ")) std::abort();
    return 0;
}
