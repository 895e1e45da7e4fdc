/*
 * Builds numbered test messages as complete RFC 5322 texts, along with the two transfer encodings
 * they need. Each kind first fixes its header values, then renders those same values into the
 * header block and appends a blank line and the body, so the fields a test compares are the
 * strings that stand in the text. Nothing depends on the clock, on chance or on shared state: the
 * same number gives the same message on each run.
 */
#include "tests/e2e/messages.hpp"

#include <cstdio>
#include <ctime>
#include <iterator>

namespace e2e {

namespace {

// Zones the dates are written in, so readers meet more than UTC.
struct Zone {
    // Offset east of UTC in minutes. Text has to state the same offset: 330 is 5 * 60 + 30, hence
    // "+0530".
    int Minutes;
    const char* Text;
};
constexpr Zone zones[] = {{0, "+0000"}, {60, "+0100"}, {-300, "-0500"}, {330, "+0530"}};

std::string rfc5322Date(int n) {
    // The cast to unsigned keeps the index in range for a negative n too.
    const Zone& z = zones[static_cast<unsigned>(n) % std::size(zones)];
    // The zone's offset is added to the instant so that gmtime_r, which knows only UTC, yields the
    // local clock time to print beside the zone. For n = 1 that is one hour for n and one for
    // "+0100", giving "Wed, 15 Nov 2023 00:00:00 +0100", which is 23:00 UTC on the 14th.
    const std::time_t at = 1699999200 + static_cast<std::time_t>(n) * 3600 + z.Minutes * 60;
    std::tm tm{};
    gmtime_r(&at, &tm);
    // Fixed English names, as mail dates require; strftime would take them from the locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %s", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, z.Text);
    return buf;
}

// Fills in everything but Text, which the caller builds from the result. The id depends on n
// alone, so two kinds made with the same n share it.
TestMessage base(int n, std::string from, std::string subject) {
    TestMessage m;
    m.From = std::move(from);
    m.Subject = std::move(subject);
    m.Date = rfc5322Date(n);
    m.MessageId = "<e2e-" + std::to_string(n) + "@ferrow.test>";
    return m;
}

std::string headers(const TestMessage& m, int n, std::string_view extra) {
    std::string h;
    h += "Return-Path: <sender@ferrow.test>\n";
    // A line that starts with a tab continues the header above it, so these three lines are one
    // folded Received header.
    h += "Received: from mx.ferrow.test (mx.ferrow.test [192.0.2.25])\n\tby mail.ferrow.test with ESMTPS id e2e" +
         std::to_string(n) + "\n\tfor <reader@ferrow.test>; " + m.Date + "\n";
    h += "From: " + m.From + "\n";
    h += "To: Reader <reader@ferrow.test>\n";
    h += "Subject: " + m.Subject + "\n";
    h += "Date: " + m.Date + "\n";
    h += "Message-ID: " + m.MessageId + "\n";
    h += "MIME-Version: 1.0\n";
    // `extra` holds complete header lines, each with its LF. The blank line that ends the headers
    // is left to the caller.
    h += extra;
    return h;
}

}  // namespace

std::string Base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t lineLen = 0;
    auto put = [&](char c) {
        // The break is written only when a 77th character is due, so the output never ends in a
        // newline. Callers add their own.
        if (lineLen == 76) {
            out += '\n';
            lineLen = 0;
        }
        out += c;
        ++lineLen;
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended over their
        // neighbours. The 24 bits are then cut into four groups of six: "Man" is 0x4D616E, giving
        // 19, 22, 5 and 46, or "TWFu".
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        put(alphabet[(v >> 18) & 63]);
        put(alphabet[(v >> 12) & 63]);
        put(alphabet[(v >> 6) & 63]);
        put(alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One or two leftover bytes are padded with zero bits, and "=" fills the group up to four
    // characters: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        put(alphabet[(v >> 18) & 63]);
        put(alphabet[(v >> 12) & 63]);
        put(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

std::string QuotedPrintable(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t lineLen = 0;
    // A soft line break keeps every encoded line within 76 characters, the "=" included.
    auto emit = [&](std::string_view piece) {
        // Pieces stop at column 75 to leave room for the "=" of a soft break. A piece is placed
        // whole, so an escape is never split: at length 73 a three-character escape would reach 76
        // and moves to the next line.
        if (lineLen + piece.size() > 75) {
            out += "=\n";
            lineLen = 0;
        }
        out += piece;
        lineLen += piece.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A newline in the text stays a real line break and starts the count again.
        if (c == '\n') {
            out += '\n';
            lineLen = 0;
            continue;
        }
        // A space or tab at the end of a line is written as an escape, since mail transports may
        // strip trailing white space: "space " before a newline becomes "space=20".
        const bool lineEnds = i + 1 == text.size() || text[i + 1] == '\n';
        const bool literal = (c >= 33 && c <= 126 && c != '=') || (c == ' ' && !lineEnds) || (c == '\t' && !lineEnds);
        if (literal) {
            // Neither this array nor the one below has a terminating NUL, so the length is passed
            // explicitly.
            const char s[1] = {static_cast<char>(c)};
            emit(std::string_view(s, 1));
            continue;
        }
        // Works byte by byte, so a UTF-8 character becomes several escapes: "é" gives "=C3=A9".
        const char s[3] = {'=', hex[c >> 4], hex[c & 15]};
        emit(std::string_view(s, 3));
    }
    return out;
}

TestMessage PlainMessage(int n) {
    TestMessage m = base(n, "Alice Example <alice@ferrow.test>", "Plain message " + std::to_string(n));
    m.Text = headers(m, n, "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n") + "\n" +
             "Hello,\n\nthis is plain message number " + std::to_string(n) +
             ".\nIt has a few lines of text.\n\n> A quoted line from an earlier message.\n\n-- \nAlice\n";
    return m;
}

TestMessage AlternativeMessage(int n) {
    TestMessage m = base(n, "\"Bob B. Example\" <bob@ferrow.test>", "Alternative message " + std::to_string(n));
    // "=_" cannot occur in either encoded part: quoted-printable follows "=" with a hex digit or a
    // line break, and base64 uses "=" only as padding. The boundary therefore cannot turn up
    // inside a part.
    const std::string boundary = "=_ferrow_alt_" + std::to_string(n);
    const std::string plain = "Hello Reader,\n\nthe caf\xc3\xa9 on the corner costs 3 \xe2\x82\xac now, "
                              "and this line is long enough that quoted-printable must break it "
                              "with a soft line break somewhere in the middle.\n"
                              "A line with =equals= and trailing space \n\nBob\n";
    const std::string html = "<html><body><p>Hello Reader,</p><p>the caf\xc3\xa9 on the corner costs 3 "
                             "&euro; now.</p><p>Message " +
                             std::to_string(n) + "</p></body></html>\n";
    // clang-format off
    m.Text = headers(m, n, "Content-Type: multipart/alternative;\n\tboundary=\"" + boundary + "\"\n") + "\n" +
             "This is a multi-part message in MIME format.\n\n" +
             "--" + boundary + "\n" +
             "Content-Type: text/plain; charset=utf-8\n"
             "Content-Transfer-Encoding: quoted-printable\n\n" +
             QuotedPrintable(plain) + "\n" +
             "--" + boundary + "\n" +
             "Content-Type: text/html; charset=utf-8\n"
             "Content-Transfer-Encoding: base64\n\n" +
             Base64(html) + "\n" +
             "--" + boundary + "--\n";
    // clang-format on
    return m;
}

// In the headers "_" stands for a space, as the Q encoding defines. In the body the literal is
// split after \x9f because the "e" that follows would otherwise be read as part of the hex escape.
TestMessage Utf8Message(int n) {
    // "Grüße aus Köln n" as an encoded word.
    TestMessage m = base(n, "=?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@ferrow.test>",
                         "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln_" + std::to_string(n) + "?=");
    // clang-format off
    m.Text = headers(m, n, "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n") + "\n" +
             "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln!\n"
             "\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\x8b\xe3\x82\x89\xe3\x81\x93"
             "\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf\n"
             "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, "
             "\xce\xba\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 "
             "\xf0\x9f\x99\x82\n"
             "Message " + std::to_string(n) + "\n";
    // clang-format on
    return m;
}

TestMessage LargeMessage(int n, std::size_t bodyBytes) {
    TestMessage m = base(n, "Archive <archive@ferrow.test>", "Large message " + std::to_string(n));
    std::string body;
    body.reserve(bodyBytes + 80);
    // Whole lines of 73 bytes, LF included, are added until the size is reached, so the body may
    // run over by less than one line: 100 bytes asked for gives two lines, 146 bytes. Zero gives
    // an empty body.
    for (std::size_t line = 0; body.size() < bodyBytes; ++line) {
        std::string l = "line " + std::to_string(line) + " ";
        while (l.size() < 72) l += static_cast<char>('a' + (line + l.size()) % 26);
        body += l + "\n";
    }
    m.Text = headers(m, n, "Content-Type: text/plain; charset=us-ascii\n") + "\n" + body;
    return m;
}

std::vector<TestMessage> Assortment(int count) {
    std::vector<TestMessage> out;
    for (int n = 1; n <= count; ++n) {
        // Four messages come out as plain, alternative, UTF-8, plain. A count of zero or less
        // gives an empty vector.
        switch (n % 3) {
        case 1: out.push_back(PlainMessage(n)); break;
        case 2: out.push_back(AlternativeMessage(n)); break;
        default: out.push_back(Utf8Message(n)); break;
        }
    }
    return out;
}

}  // namespace e2e
