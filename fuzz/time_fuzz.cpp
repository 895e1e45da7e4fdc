// The time layouts and the duration reader and writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/time/duration.hpp"
#include "platform/time/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto d = times::ParseDuration(text)) {
        // What the writer writes, the reader reads back as the same duration.
        auto again = times::ParseDuration(times::FormatDuration(*d));
        if (!again || *again != *d) std::abort();
    }
    if (auto t = times::ParseAnyLayout(text)) {
        (void)t->String();
        (void)t->AddDate(1, 1, 1).DateText();
    }
    return 0;
}
