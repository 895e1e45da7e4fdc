#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// A message to seed, with the header values that a test checks in what a reader printed.
// Line ends are LF, as a local delivery writes them; the server sends CR LF.
struct TestMessage {
    std::string From;       // the From header value
    std::string Subject;    // the Subject header value as written (encoded words kept)
    std::string Date;       // the Date header value
    std::string MessageId;  // the Message-ID header value, unique per n
    std::string Text;       // the whole message
};

// The kinds below take a number n that makes the message distinct: its subject, date (n
// hours after 2023-11-14 22:00 UTC, in one of a few zones) and message id.

// A plain text message in US-ASCII.
TestMessage PlainMessage(int n);
// multipart/alternative: a text/plain part in quoted-printable with non-ASCII text and a
// long line, and a text/html part in base64.
TestMessage AlternativeMessage(int n);
// UTF-8 text sent as 8bit, with an encoded-word subject and a non-ASCII display name.
TestMessage Utf8Message(int n);
// A plain text message of at least `bodyBytes` bytes of body in lines of 72 characters.
TestMessage LargeMessage(int n, std::size_t bodyBytes);
// `count` messages numbered 1..count that cycle through plain, alternative and UTF-8.
std::vector<TestMessage> Assortment(int count);

// Encodings used by the messages, in lines of at most 76 characters joined by LF.
std::string Base64(std::string_view bytes);
std::string QuotedPrintable(std::string_view text);

}  // namespace e2e
