// The message parser and its date reader, as the readers and rendering use them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/byte_stream.hpp"
#include "platform/mail/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    (void)mail::ParseDate(text);
    auto message = mail::ReadMessage(std::move(text));
    if (!message) return 0;
    (void)mail::MessageDate(message->Header);
    (void)message->Header.Get("From");
    (void)base::ReadAll(message->Body);
    return 0;
}
