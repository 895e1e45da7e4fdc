// Throughput of the multipart reader with quoted-printable decoding, alone and behind the
// body flattener, on a fixed synthetic body.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/ferrow/multipart_reader_reader.hpp"
#include "platform/base/byte_stream.hpp"
#include "platform/mail/multipart.hpp"
#include "platform/mail/quoted_printable.hpp"

namespace {

constexpr std::string_view boundary = "=_000000000000abcdef0123456789";

// Quoted-printable text of about `size` bytes: soft line breaks at 76 columns, encoded
// 8-bit characters and an encoded "=" now and then, CR LF line ends.
std::string quotedPrintable(std::size_t size) {
    static constexpr std::string_view words[] = {
        "Gr=C3=BC=C3=9Fe ", "the ", "quarterly ", "numbers ", "are ",  "in ", "=3D ",
        "caf=C3=A9 ",       "see ", "below ",     "and ",     "reply "};
    std::string out;
    std::size_t column = 0;
    std::size_t w = 0;
    while (out.size() < size) {
        const std::string_view word = words[w++ % std::size(words)];
        if (column + word.size() > 75) {
            out += (w % 5 == 0) ? "\r\n" : "=\r\n";
            column = 0;
        }
        out += word;
        column += word.size();
    }
    out += "\r\n";
    return out;
}

std::string base64Lines(std::size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t x = 12345;
    while (out.size() < size) {
        for (int i = 0; i < 76; ++i) {
            x = x * 1103515245u + 12345u;
            out += alphabet[(x >> 16) & 63];
        }
        out += "\r\n";
    }
    return out;
}

// A multipart/mixed body: a quoted-printable text part, a quoted-printable HTML part and
// a base64 attachment.
std::string multipartBody() {
    const std::string dash = "--" + std::string(boundary);
    std::string b = "This is a multi-part message in MIME format.\r\n\r\n";
    b += dash + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    b += quotedPrintable(6 * 1024);
    b += dash + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n<p>";
    b += quotedPrintable(8 * 1024);
    b += "</p>\r\n";
    b += dash + "\r\nContent-Type: application/octet-stream; name=\"report.bin\"\r\nContent-Transfer-Encoding: "
                "base64\r\nContent-Disposition: attachment; filename=\"report.bin\"\r\n\r\n";
    b += base64Lines(16 * 1024);
    b += dash + "--\r\n";
    return b;
}

const std::string& body() {
    static const std::string b = multipartBody();
    return b;
}

// Every part read to its end through the reader's own part streams.
void MultipartParts(benchmark::State& state) {
    const std::string& text = body();
    char buf[16384];
    for (auto _ : state) {
        base::ViewStream stream(text);
        mail::MultipartReader parts(stream, std::string(boundary));
        for (;;) {
            auto part = parts.NextPart();
            if (!part) break;
            for (;;) {
                auto [n, err] = (*part)->Read(buf);
                benchmark::DoNotOptimize(buf[0]);
                if (err) break;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(MultipartParts);

// The body flattened into one text, as rendering with a negative body limit does it.
void MultipartFlattened(benchmark::State& state) {
    const std::string& text = body();
    for (auto _ : state) {
        base::ViewStream stream(text);
        mail::MultipartReader parts(stream, std::string(boundary));
        ferrow::MultipartReaderReader flat(parts);
        base::ReadAllResult all = base::ReadAll(flat);
        benchmark::DoNotOptimize(all.Data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(MultipartFlattened);

// Quoted-printable decoding alone.
void QuotedPrintableDecode(benchmark::State& state) {
    const std::string text = quotedPrintable(64 * 1024);
    char buf[16384];
    for (auto _ : state) {
        base::ViewStream stream(text);
        mail::QuotedPrintableReader qp(stream);
        for (;;) {
            auto [n, err] = qp.Read(buf);
            benchmark::DoNotOptimize(buf[0]);
            if (err) break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(QuotedPrintableDecode);

}  // namespace
