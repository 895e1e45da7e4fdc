// The media-type parser, as rendering hands it a Content-Type value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/mail/media_type.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const mail::MediaType m = mail::ParseMediaType(std::string_view(reinterpret_cast<const char*>(data), size));
    // A refused value has no type; a type comes without parameters when they were unreadable.
    if (m.Type.empty() && !m.Params.empty()) std::abort();
    return 0;
}
