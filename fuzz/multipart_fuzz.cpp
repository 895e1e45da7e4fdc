// The multipart reader through the body flattener. The first byte picks the caller's buffer
// size, and the flattened bytes must be the same whatever that size is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/ferrow/multipart_reader_reader.hpp"
#include "platform/base/byte_stream.hpp"
#include "platform/mail/multipart.hpp"

namespace {

std::string flatten(const std::string& body, std::size_t bufSize) {
    base::StringStream stream(body);
    mail::MultipartReader parts(stream, "frontier");
    ferrow::MultipartReaderReader flat(parts);
    std::vector<char> buf(bufSize);
    std::string out;
    for (int i = 0; i < 100000; ++i) {
        auto [n, err] = flat.Read(buf);
        out.append(buf.data(), n);
        if (err) break;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t bufSize = 1 + data[0] % 64;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (flatten(body, bufSize) != flatten(body, 65536)) std::abort();
    return 0;
}
