#include "platform/mail/multipart.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/base/ascii.hpp"
#include "platform/mail/header_block.hpp"
#include "platform/mail/quoted_printable.hpp"

namespace mail {

namespace {

constexpr std::size_t chunkSize = 32 * 1024;
// Reads of the body that bring neither a byte nor a signal; after this many in a row the
// body is taken as stuck.
constexpr int maxEmptyReads = 64;

}  // namespace

// The body is read in chunks into `buf`. Bytes from `pos` up to `safeEnd` are known to
// belong to the current stretch (the preamble or a part); `ends` says that the stretch stops
// at `safeEnd`, where the line break before a boundary line (or the boundary line itself)
// begins.
struct MultipartReader::State {
    // What stands at a line start: a boundary line, not one, or too few bytes to tell.
    enum class Delim { No, Yes, More };
    struct DelimLine {
        Delim Kind = Delim::No;
        bool Close = false;
        std::size_t End = 0;  // just after the boundary line's line end
    };

    class PartStream final : public base::ByteStream {
    public:
        explicit PartStream(State& s) : s(s) {}
        base::ReadResult Read(std::span<char> out) override { return s.readPart(out); }

    private:
        State& s;
    };

    enum class Phase { Start, InPart, Done };

    State(base::ByteStream& body, std::string boundary)
        : body(body), emptyBoundary(boundary.empty()), dashBoundary("--" + boundary) {}

    base::ByteStream& body;
    const bool emptyBoundary;
    const std::string dashBoundary;

    std::string buf;
    std::size_t pos = 0;
    bool eof = false;
    std::optional<base::Error> failure;
    Phase phase = Phase::Start;

    std::size_t safeEnd = 0;
    bool ends = false;
    bool checkStart = true;  // `pos` is a line start that has not been checked for a boundary
    DelimLine delim;

    PartStream raw{*this};
    std::optional<QuotedPrintableReader> decoded;

    base::Result<base::ByteStream*> next();
    base::Result<> readPartHeader(std::string& text, detail::HeaderBlock& block);
    base::ReadResult readPart(std::span<char> out);
    base::Result<std::size_t> available();
    base::Result<> skipStretch();
    void scan();
    DelimLine delimAt(std::size_t q) const;
    base::Result<> fill();

    base::Error fail(base::Error err) {
        failure = err;
        return err;
    }
};

MultipartReader::MultipartReader(base::ByteStream& body, std::string boundary)
    : state(std::make_unique<State>(body, std::move(boundary))) {}

MultipartReader::~MultipartReader() = default;

base::Result<base::ByteStream*> MultipartReader::NextPart() { return state->next(); }

base::Result<base::ByteStream*> MultipartReader::State::next() {
    if (emptyBoundary) return base::Fail("mail: empty multipart boundary");
    if (failure) return base::Fail(*failure);
    if (phase == Phase::Done) return base::Fail(base::EofError());

    // The preamble, or what is left of the current part, is passed over up to the boundary.
    RETURN_IF_ERROR(skipStretch());
    pos = delim.End;
    if (delim.Close) {
        phase = Phase::Done;
        return base::Fail(base::EofError());
    }
    phase = Phase::InPart;
    safeEnd = pos;
    ends = false;
    checkStart = true;

    // The header reads its fields from the text, which lives as long as it.
    std::string text;
    detail::HeaderBlock block;
    RETURN_IF_ERROR(readPartHeader(text, block));
    if (base::EqualsIgnoreCase(block.Header.Get("Content-Transfer-Encoding"), "quoted-printable")) {
        decoded.emplace(raw);
        return &*decoded;
    }
    decoded.reset();
    return &raw;
}

// Takes the part's header lines up to the empty line that ends them, or up to the part's
// end when there is none, into `text`, and reads them.
base::Result<> MultipartReader::State::readPartHeader(std::string& text, detail::HeaderBlock& block) {
    for (;;) {
        const std::size_t lineStart = text.size();
        bool whole = false;
        for (;;) {
            ASSIGN_OR_RETURN(std::size_t n, available());
            if (n == 0) break;
            const char* at = buf.data() + pos;
            const void* nl = std::memchr(at, '\n', n);
            const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - at) + 1 : n;
            text.append(at, take);
            pos += take;
            if (nl) {
                whole = true;
                break;
            }
        }
        std::string_view line = std::string_view(text).substr(lineStart);
        if (!whole || line == "\n" || line == "\r\n") break;
    }
    auto parsed = detail::ParseHeaderBlock(text);
    if (!parsed) return base::Fail(fail(parsed.error()));
    block = std::move(*parsed);
    return {};
}

base::ReadResult MultipartReader::State::readPart(std::span<char> out) {
    if (out.empty()) return {};
    if (phase != Phase::InPart) return {0, base::EofError()};
    auto n = available();
    if (!n) return {0, n.error()};
    if (*n == 0) return {0, base::EofError()};
    const std::size_t take = std::min(*n, out.size());
    std::memcpy(out.data(), buf.data() + pos, take);
    pos += take;
    return {take, std::nullopt};
}

base::Result<> MultipartReader::State::skipStretch() {
    for (;;) {
        ASSIGN_OR_RETURN(std::size_t n, available());
        if (n == 0) return {};
        pos += n;
    }
}

// The count of bytes at `pos` known to belong to the current stretch; 0 at its end.
base::Result<std::size_t> MultipartReader::State::available() {
    for (;;) {
        if (failure) return base::Fail(*failure);
        if (pos < safeEnd) return safeEnd - pos;
        if (ends) return 0;
        scan();
        if (pos < safeEnd || ends) continue;
        if (eof) {
            if (phase == Phase::Start)
                return base::Fail(fail(base::Error("mail: multipart boundary " +
                                                   detail::QuoteForError(dashBoundary.substr(2)) + " not found")));
            return base::Fail(fail(base::Error("mail: unexpected EOF in multipart body")));
        }
        RETURN_IF_ERROR(fill());
    }
}

// Moves `safeEnd` on from `pos` over every byte that the buffered bytes show to belong to
// the stretch. A line end is held back until the start of the next line shows whether a
// boundary line follows, as the line end then belongs to the boundary.
void MultipartReader::State::scan() {
    const char* data = buf.data();
    const std::size_t size = buf.size();
    std::size_t p = pos;
    if (checkStart) {
        DelimLine d = delimAt(p);
        if (d.Kind == Delim::More) return;
        if (d.Kind == Delim::Yes) {
            ends = true;
            delim = d;
            return;
        }
        checkStart = false;
    }
    for (;;) {
        const void* found = std::memchr(data + p, '\n', size - p);
        if (found == nullptr) {
            std::size_t e = size;
            if (!eof && e > p && data[e - 1] == '\r') --e;
            safeEnd = e;
            return;
        }
        const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        const std::size_t lineBreak = (nl > pos && data[nl - 1] == '\r') ? nl - 1 : nl;
        DelimLine d = delimAt(nl + 1);
        if (d.Kind == Delim::Yes) {
            safeEnd = lineBreak;
            ends = true;
            delim = d;
            return;
        }
        if (d.Kind == Delim::More) {
            safeEnd = lineBreak;
            return;
        }
        p = nl + 1;
    }
}

// Whether a boundary line starts at `q`: "--", the boundary, "--" for the closing one, then
// optional white space up to the line end or the end of the body.
MultipartReader::State::DelimLine MultipartReader::State::delimAt(std::size_t q) const {
    const std::size_t size = buf.size();
    const std::size_t have = size - q;
    const std::size_t cmp = std::min(have, dashBoundary.size());
    if (std::memcmp(buf.data() + q, dashBoundary.data(), cmp) != 0) return {};
    if (cmp < dashBoundary.size()) return {eof ? Delim::No : Delim::More};
    std::size_t i = q + dashBoundary.size();
    bool close = false;
    if (i < size && buf[i] == '-') {
        if (i + 1 == size) return {eof ? Delim::No : Delim::More};
        if (buf[i + 1] != '-') return {};
        close = true;
        i += 2;
    }
    while (i < size && detail::IsWsp(buf[i])) ++i;
    if (i == size) return {eof ? Delim::Yes : Delim::More, close, size};
    if (buf[i] == '\n') return {Delim::Yes, close, i + 1};
    if (buf[i] != '\r') return {};
    if (i + 1 == size) return {eof ? Delim::Yes : Delim::More, close, size};
    if (buf[i + 1] == '\n') return {Delim::Yes, close, i + 2};
    return {};
}

// Reads one more chunk of the body, first dropping the bytes already used once they make up
// half of the buffer.
base::Result<> MultipartReader::State::fill() {
    if (pos > 0 && pos >= buf.size() / 2) {
        buf.erase(0, pos);
        safeEnd -= pos;
        pos = 0;
    }
    for (int tries = 0; tries < maxEmptyReads; ++tries) {
        const std::size_t old = buf.size();
        buf.resize(old + chunkSize);
        base::ReadResult r = body.Read(std::span<char>(buf.data() + old, chunkSize));
        buf.resize(old + r.N);
        if (r.Err) {
            if (!r.Err->Is(base::Error::Kind::Eof)) return base::Fail(fail(std::move(*r.Err)));
            eof = true;
            return {};
        }
        if (r.N > 0) return {};
    }
    return base::Fail(fail(base::Error("mail: multipart body stream makes no progress")));
}

}  // namespace mail
