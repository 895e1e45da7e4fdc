#include "platform/mail/quoted_printable.hpp"

#include <algorithm>
#include <cstring>

#include "platform/base/ascii.hpp"
#include "platform/mail/header_block.hpp"

namespace mail {

namespace {

using base::HexValue;
using detail::IsWsp;

constexpr std::size_t pullSize = 16 * 1024;

// What follows a run of white space: nothing yet (more bytes must come first), the end of
// the whole text, a line end, or other text.
enum class RunEnd { More, End, LineEnd, Text };

struct SpaceRun {
    RunEnd Ends;
    std::size_t End;           // the first byte after the run
    std::size_t LineEndWidth;  // 1 or 2 when the run ends at a line end
};

// Where the run of white space at `from` ends and what follows it. `scanned` remembers how
// far an earlier call already looked, so that a long run arriving in pieces is read once.
SpaceRun classifySpaceRun(std::string_view in, std::size_t from, std::size_t& scanned, bool final) {
    std::size_t j = std::max(from, scanned);
    while (j < in.size() && IsWsp(in[j])) ++j;
    scanned = j;
    if (j == in.size()) return {final ? RunEnd::End : RunEnd::More, j, 0};
    if (in[j] == '\n') return {RunEnd::LineEnd, j, 1};
    if (in[j] == '\r' && j + 1 < in.size() && in[j + 1] == '\n') return {RunEnd::LineEnd, j, 2};
    if (in[j] == '\r' && j + 1 == in.size() && !final) return {RunEnd::More, j, 0};
    return {RunEnd::Text, j, 0};
}

}  // namespace

base::ReadResult QuotedPrintableReader::Read(std::span<char> buf) {
    if (buf.empty()) return {};
    for (;;) {
        const std::size_t n = decode(buf);
        if (n > 0) return {n, std::nullopt};
        if (sourceDone && pos >= in.size()) return {0, sourceErr ? *sourceErr : base::EofError()};
        pull();
    }
}

void QuotedPrintableReader::pull() {
    if (pos > 0) {
        in.erase(0, pos);
        spaceEnd = spaceEnd > pos ? spaceEnd - pos : 0;
        pos = 0;
    }
    const std::size_t old = in.size();
    in.resize(old + pullSize);
    base::ReadResult r = source.Read(std::span<char>(in.data() + old, pullSize));
    in.resize(old + r.N);
    if (!r.Err) return;
    sourceDone = true;
    if (!r.Err->Is(base::Error::Kind::Eof)) sourceErr = std::move(r.Err);
}

// Decodes as much of the pending input as fits in `out` and can be decided without the
// bytes still to come. At the end of the source everything pending is decided.
std::size_t QuotedPrintableReader::decode(std::span<char> out) {
    const bool final = sourceDone;
    std::size_t o = 0;
    while (o < out.size() && pos < in.size()) {
        if (keepSpace > 0) {
            o += copyKeptSpace(out.subspan(o));
            continue;
        }
        const char c = in[pos];
        if (c == '=') {
            if (!decodeEscape(out, o, final)) break;
        } else if (IsWsp(c)) {
            if (!decideSpace(final)) break;
        } else {
            o += copyPlain(out.subspan(o));
        }
    }
    return o;
}

std::size_t QuotedPrintableReader::copyKeptSpace(std::span<char> out) {
    const std::size_t n = std::min(keepSpace, out.size());
    std::memcpy(out.data(), in.data() + pos, n);
    pos += n;
    keepSpace -= n;
    return n;
}

bool QuotedPrintableReader::decodeEscape(std::span<char> out, std::size_t& o, bool final) {
    const std::size_t left = in.size() - pos;
    if (left < 3 && !final) return false;
    // An "=" that ends the text is a soft line break with the line end cut off.
    if (left == 1) {
        ++pos;
        return true;
    }
    if (left >= 2 && in[pos + 1] == '\n') {
        pos += 2;
        return true;
    }
    if (left >= 3 && in[pos + 1] == '\r' && in[pos + 2] == '\n') {
        pos += 3;
        return true;
    }
    if (left >= 3) {
        const int hi = HexValue(in[pos + 1]);
        const int lo = HexValue(in[pos + 2]);
        if (hi >= 0 && lo >= 0) {
            out[o++] = static_cast<char>(hi * 16 + lo);
            pos += 3;
            return true;
        }
    }
    if (left >= 2 && IsWsp(in[pos + 1])) {
        // "=" and white space before a line end is still a soft line break.
        const SpaceRun run = classifySpaceRun(in, pos + 1, spaceEnd, final);
        if (run.Ends == RunEnd::More) return false;
        if (run.Ends != RunEnd::Text) {
            pos = run.End + run.LineEndWidth;
            return true;
        }
    }
    out[o++] = '=';
    ++pos;
    return true;
}

bool QuotedPrintableReader::decideSpace(bool final) {
    // White space at the end of a line or of the text is dropped; the line end stays.
    const SpaceRun run = classifySpaceRun(in, pos, spaceEnd, final);
    if (run.Ends == RunEnd::More) return false;
    if (run.Ends != RunEnd::Text)
        pos = run.End;
    else
        keepSpace = run.End - pos;
    return true;
}

std::size_t QuotedPrintableReader::copyPlain(std::span<char> out) {
    // The byte at `pos` is neither "=" nor white space and is copied. So is everything after
    // it up to the next "=" or LF, found with two scans: white space stays unless a line end
    // follows it, and an "=" decides nothing before it. Only the white space and CRs just
    // before the LF, or before the end of what is pending, are left to the steps that decide
    // them.
    const std::size_t limit = std::min(in.size(), pos + out.size());
    const std::size_t from = pos + 1;
    std::size_t end = limit;
    if (const void* lf = std::memchr(in.data() + from, '\n', limit - from))
        end = static_cast<std::size_t>(static_cast<const char*>(lf) - in.data());
    if (const void* eq = std::memchr(in.data() + from, '=', end - from)) {
        end = static_cast<std::size_t>(static_cast<const char*>(eq) - in.data());
    } else {
        while (end > from && (IsWsp(in[end - 1]) || in[end - 1] == '\r')) --end;
    }
    const std::size_t n = end - pos;
    std::memcpy(out.data(), in.data() + pos, n);
    pos = end;
    return n;
}

}  // namespace mail
