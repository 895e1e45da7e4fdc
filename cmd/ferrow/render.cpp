#include "cmd/ferrow/render.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "cmd/ferrow/multipart_reader_reader.hpp"
#include "platform/base/byte_stream.hpp"
#include "platform/base/terminal.hpp"
#include "platform/mail/media_type.hpp"
#include "platform/mail/multipart.hpp"
#include "platform/time/time.hpp"

namespace ferrow {

std::string DateText(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return "01-01-01T00:00Z";
    const long year = (static_cast<long>(local.tm_year) + 1900) % 100;
    char text[32];
    int n = std::snprintf(text, sizeof text, "%02ld-%02d-%02dT%02d:%02d", year < 0 ? -year : year, local.tm_mon + 1,
                          local.tm_mday, local.tm_hour, local.tm_min);
    const long offset = local.tm_gmtoff;
    if (offset == 0) {
        n += std::snprintf(text + n, sizeof text - n, "Z");
    } else {
        n += std::snprintf(text + n, sizeof text - n, "%c%02ld", offset < 0 ? '-' : '+',
                           (offset < 0 ? -offset : offset) / 3600);
    }
    return std::string(text, static_cast<std::size_t>(n));
}

std::string ReadBody(mail::Message& message, std::int64_t bodyLimit) {
    // The body is in memory already: what is shown of it is taken in one copy. Only the
    // parts of a multipart body are read through a stream, since they are decoded.
    const std::string_view raw = message.Body.Rest();
    if (bodyLimit >= 0) return std::string(raw.substr(0, static_cast<std::size_t>(bodyLimit)));
    const mail::MediaType media = mail::ParseMediaType(message.Header.Get("Content-Type"));
    if (!media.Type.starts_with("multipart/")) return std::string(raw);

    const auto boundary = media.Params.find("boundary");
    mail::MultipartReader parts(message.Body, boundary == media.Params.end() ? "" : boundary->second);
    MultipartReaderReader flattened(parts);
    return base::ReadAll(flattened).Data;
}

std::string NormalizeBody(std::string text) {
    // Rewritten in place: each CR becomes LF, and the LF after it is dropped, so the text
    // only shrinks; the stretches between CRs are moved in one go.
    char* data = text.data();
    const std::size_t size = text.size();
    const void* cr = std::memchr(data, '\r', size);
    if (cr != nullptr) {
        std::size_t in = static_cast<std::size_t>(static_cast<const char*>(cr) - data);
        // `out` never passes `in`, so no unread byte is overwritten: "a\r\nb\rc d" becomes
        // "a\nb\nc d", 8 bytes shrinking to 7.
        std::size_t out = in;
        while (in < size) {
            // data[in] is a CR here.
            data[out++] = '\n';
            in += (in + 1 < size && data[in + 1] == '\n') ? 2 : 1;
            const void* next = std::memchr(data + in, '\r', size - in);
            const std::size_t end =
                next != nullptr ? static_cast<std::size_t>(static_cast<const char*>(next) - data) : size;
            std::memmove(data + out, data + in, end - in);
            out += end - in;
            in = end;
        }
        text.resize(out);
    }
    // A body without a single space, the empty one included, is shown as three dots; tabs and line
    // breaks do not count.
    if (text.find(' ') == std::string::npos) return "...";
    return text;
}

Record RenderMessage(mail::Message& message, std::int64_t bodyLimit) {
    std::string s = NormalizeBody(ReadBody(message, bodyLimit));
    const auto date = mail::MessageDate(message.Header);
    // A message without a readable Date shows the zero time, 0001-01-01 00:00 UTC.
    return Record{DateText(date ? *date : times::Time{}.UnixSeconds()), message.Header.Get("From"),
                  message.Header.Get("Subject"), std::move(s)};
}

void AppendBlock(std::string& out, const Record& r, bool terminal) {
    // Only the values can hold control characters; the text around them is plain.
    const auto value = [&](std::string_view text) {
        if (terminal)
            base::AppendTerminalSafe(out, text);
        else
            out.append(text);
    };
    out.reserve(out.size() + r.T.size() + r.From.size() + r.Subject.size() + r.Body.size() + 12);
    out += '@';
    value(r.T);
    out += " @";
    value(r.From);
    out += ": \n\t";
    value(r.Subject);
    out += ": \n\t";
    value(r.Body);
    out += '\n';
}

}  // namespace ferrow
